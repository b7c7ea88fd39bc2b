// The Inspector's state and region tool.
#include "app/model/bodies/inspector.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/config/region_text.h"
#include "core/morph/selection_weights.h"

namespace tvl::app::bodies {

namespace {

// Size limits of the region tool, metres.
constexpr float kRegionRadiusMin = 0.005f;
constexpr float kRegionRadiusMax = 0.6f;
constexpr float kRegionHalfMin = 0.005f;
constexpr float kRegionHalfMax = 1.0f;

// Used by inspector_regions when the typed id trims to nothing, so the region still gets a name.
constexpr std::string_view kDefaultRegionId = "region";

// The submesh is tested first because the second test reads base[ref.submesh]. An index equal to
// the size is already out of range: with 100 positions the last valid vertex is 99.
bool vertex_exists(std::span<const morph::Submesh> base, VertexRef ref) {
  return ref.submesh < base.size() && ref.vertex < base[ref.submesh].positions.size();
}

std::string missing_vertex_text(VertexRef ref) {
  return fmt::format("no vertex {} in submesh {}", ref.vertex, ref.submesh);
}

// The reference must exist in `base`, as neither lookup here is checked; apply_inspector_args
// tests an argument before it calls this. The centre stores the position itself, not the
// reference, so it can stay when the pick is dropped later.
void pick_vertex(InspectorState& state, VertexRef ref, std::span<const morph::Submesh> base) {
  state.pick = ref;
  state.center = InspectorCenter{ref.submesh, base[ref.submesh].positions[ref.vertex]};
}

// Adding only after a failed search keeps the selection free of duplicates. Erasing keeps the
// order of the rest: toggling B in A, B, C leaves A, C, and toggling it again gives A, C, B.
void toggle_selected(InspectorState& state, VertexRef ref) {
  const auto found = std::find(state.selection.begin(), state.selection.end(), ref);
  if (found != state.selection.end()) {
    state.selection.erase(found);
  } else {
    state.selection.push_back(ref);
  }
}

config::Float3 to_float3(const morph::Vec3& v) { return {v.x, v.y, v.z}; }

Json vec3_json(float x, float y, float z) { return Json::array({json_f32(x), json_f32(y), json_f32(z)}); }

}  // namespace

// These three refer to the vertices of one body and would point at the wrong ones, or at none, on
// the next. Shape, sizes and region id hold for any body.
void clear_inspector_body(InspectorState& state) {
  state.pick.reset();
  state.center.reset();
  state.selection.clear();
}

bool inspector_pick(InspectorState& state, std::optional<VertexRef> hit, bool shift,
                    std::span<const morph::Submesh> base) {
  if (hit && shift) {
    toggle_selected(state, *hit);
    return true;
  }
  if (hit) {
    pick_vertex(state, *hit, base);
    return true;
  }
  // A Shift+click that misses the body leaves the pick and the selection alone, so a slip while
  // collecting vertices loses nothing.
  if (shift) return false;
  // Read before the reset, so that a miss reports a change only when there was a pick to drop.
  const bool had_pick = state.pick.has_value();
  state.pick.reset();
  return had_pick;
}

// The order matters when arguments are combined: `pick` runs before `center_on_pick`, so both work
// in one call, while `clear_selection` runs after `select`, so a call with both ends with an empty
// selection. Shape, mirror and show_weights count as a change only when they differ from the
// state; a given radius, half size or falloff counts even when it equals the stored value.
std::expected<bool, std::string> apply_inspector_args(InspectorState& state, const InspectorArgs& args,
                                                      std::span<const morph::Submesh> base) {
  bool changed = false;
  if (args.pick) {
    if (!vertex_exists(base, *args.pick)) return std::unexpected(missing_vertex_text(*args.pick));
    pick_vertex(state, *args.pick, base);
    changed = true;
  }
  if (args.select) {
    if (!vertex_exists(base, *args.select)) return std::unexpected(missing_vertex_text(*args.select));
    toggle_selected(state, *args.select);
    changed = true;
  }
  if (args.clear_selection && !state.selection.empty()) {
    state.selection.clear();
    changed = true;
  }
  if (args.shape && *args.shape != state.shape) {
    state.shape = *args.shape;
    changed = true;
  }
  if (args.radius) {
    // A size out of range is pulled in, not refused: 2.0 is stored as 0.6 and 0.001 as 0.005.
    state.radius = std::clamp(*args.radius, kRegionRadiusMin, kRegionRadiusMax);
    changed = true;
  }
  if (args.half) {
    for (size_t axis = 0; axis < 3; ++axis) state.half[axis] = std::clamp((*args.half)[axis], kRegionHalfMin, kRegionHalfMax);
    changed = true;
  }
  if (args.falloff) {
    state.falloff = std::max(*args.falloff, 0.0f);
    changed = true;
  }
  if (args.mirror && *args.mirror != state.mirror) {
    state.mirror = *args.mirror;
    changed = true;
  }
  if (args.show_weights && *args.show_weights != state.show_weights) {
    state.show_weights = *args.show_weights;
    changed = true;
  }
  // A new id alone changes no weight, so it asks for no refresh.
  if (args.region_id) state.region_id = *args.region_id;
  if (args.center_on_pick) {
    if (!state.pick) return std::unexpected(std::string("no vertex is picked"));
    pick_vertex(state, *state.pick, base);
    changed = true;
  }
  return changed;
}

std::vector<config::Region> inspector_regions(const InspectorState& state) {
  if (!state.center) return {};
  std::string id(trim_white_space(state.region_id));
  if (id.empty()) id = kDefaultRegionId;
  const config::Float3 center = to_float3(state.center->position);
  const auto submesh = static_cast<uint32_t>(state.center->submesh);

  config::Region main{id, submesh, {}};
  if (state.shape == InspectorShape::Sphere) {
    // The soft edge of a sphere is capped at its radius: radius 0.03 with falloff 0.04 gives 0.03.
    // Only the region gets the capped value; the state keeps 0.04, which applies again once the
    // radius grows.
    main.select.kind = config::Selection::Sphere{center, state.radius, std::min(state.falloff, state.radius)};
  } else {
    config::Selection::Box box;
    for (size_t axis = 0; axis < 3; ++axis) {
      // The half size extends to both sides of the centre: centre x 0.2 with half 0.1 spans 0.1 to
      // 0.3.
      box.min[axis] = center[axis] - state.half[axis];
      box.max[axis] = center[axis] + state.half[axis];
    }
    box.falloff = state.falloff;
    main.select.kind = box;
  }
  std::vector<config::Region> regions{main};
  if (!state.mirror) return regions;

  config::Region mirrored = main;
  mirrored.id = fmt::format("{}_mirror", id);
  if (auto* sphere = std::get_if<config::Selection::Sphere>(&mirrored.select.kind)) {
    sphere->center[0] = -sphere->center[0];
  } else if (auto* box = std::get_if<config::Selection::Box>(&mirrored.select.kind)) {
    // Negating x swaps the two ends, so the old minimum is saved before it is overwritten: 0.1 to
    // 0.3 becomes -0.3 to -0.1. Negating each end in place would leave the minimum above the
    // maximum.
    const float min_x = box->min[0];
    box->min[0] = -box->max[0];
    box->max[0] = -min_x;
  }
  regions.push_back(std::move(mirrored));
  return regions;
}

std::optional<std::pair<size_t, std::vector<float>>> region_weights(const InspectorState& state,
                                                                    std::span<const morph::Submesh> base) {
  if (!state.show_weights) return std::nullopt;
  const std::vector<config::Region> regions = inspector_regions(state);
  if (regions.empty()) return std::nullopt;
  // The mirrored region is a copy of the main one, so the first region's submesh holds for both.
  const size_t submesh = regions.front().submesh;
  if (submesh >= base.size()) return std::nullopt;
  const std::vector<morph::Vec3>& positions = base[submesh].positions;
  std::vector<float> weights(positions.size(), 0.0f);
  for (const config::Region& region : regions) {
    for (const morph::VertexWeight& covered : morph::selection_weights(region.select, positions)) {
      // Taking the larger weight, not the sum, keeps an overlap within what one region gives: 0.4
      // and 0.7 make 0.7. Vertices that no region covers stay at 0.
      if (covered.vertex < weights.size()) weights[covered.vertex] = std::max(weights[covered.vertex], covered.weight);
    }
  }
  return std::pair(submesh, std::move(weights));
}

std::optional<config::Region> selection_region(const InspectorState& state) {
  if (state.selection.empty()) return std::nullopt;
  const size_t submesh = state.selection.front().submesh;
  config::Selection::Indices indices;
  for (const VertexRef& ref : state.selection) {
    // Vertex numbers mean something only within their submesh and a region names just one, so a
    // single stray reference rejects the whole selection.
    if (ref.submesh != submesh) return std::nullopt;
    indices.indices.push_back(ref.vertex);
  }
  // The selection is in click order; sorting makes the result the same for the same set of
  // vertices.
  std::sort(indices.indices.begin(), indices.indices.end());
  config::Region region{fmt::format("{}_verts", trim_white_space(state.region_id)), static_cast<uint32_t>(submesh), {}};
  region.select.kind = std::move(indices);
  return region;
}

std::vector<InspectorMarker> inspector_markers(const InspectorState& state,
                                               std::span<const std::vector<morph::Vec3>> shaped) {
  // Tests against the shaped positions, not the base submeshes, because those are what the markers
  // index.
  const auto exists = [shaped](VertexRef ref) {
    return ref.submesh < shaped.size() && ref.vertex < shaped[ref.submesh].size();
  };
  std::vector<InspectorMarker> markers;
  for (const VertexRef& ref : state.selection) {
    if (exists(ref)) markers.push_back({shaped[ref.submesh][ref.vertex], true});
  }
  if (state.pick && exists(*state.pick)) markers.push_back({shaped[state.pick->submesh][state.pick->vertex], false});
  return markers;
}

Json inspector_state_json(const InspectorState& state, std::optional<std::span<const morph::Submesh>> base) {
  Json object = Json::object();
  object["pick"] = state.pick ? Json::array({state.pick->submesh, state.pick->vertex}) : Json(nullptr);
  Json selection = Json::array();
  for (const VertexRef& ref : state.selection) selection.push_back(Json::array({ref.submesh, ref.vertex}));
  object["selection"] = std::move(selection);
  object["shape"] = state.shape == InspectorShape::Sphere ? "sphere" : "box";
  if (state.center) {
    Json center = Json::object();
    center["submesh"] = state.center->submesh;
    const morph::Vec3& p = state.center->position;
    center["pos"] = vec3_json(p.x, p.y, p.z);
    object["center"] = std::move(center);
  } else {
    object["center"] = nullptr;
  }
  object["radius"] = json_f32(state.radius);
  object["half"] = vec3_json(state.half[0], state.half[1], state.half[2]);
  object["falloff"] = json_f32(state.falloff);
  object["mirror"] = state.mirror;
  object["show_weights"] = state.show_weights;
  object["region_id"] = state.region_id;
  std::optional<std::pair<size_t, std::vector<float>>> weights;
  // Without `base`, or when region_weights has nothing to give, `affects` is null; 0 means that
  // the weights were computed and the region reaches no vertex.
  if (base) weights = region_weights(state, *base);
  if (weights) {
    object["affects"] = static_cast<uint64_t>(
        std::count_if(weights->second.begin(), weights->second.end(), [](float w) { return w > 0.0f; }));
  } else {
    object["affects"] = nullptr;
  }
  std::vector<std::string> blocks;
  // Without a centre there are no regions, and `region_toml` is an empty string.
  for (const config::Region& region : inspector_regions(state)) blocks.push_back(config::region_to_toml(region));
  object["region_toml"] = fmt::format("{}", fmt::join(blocks, "\n"));
  return object;
}

}  // namespace tvl::app::bodies
