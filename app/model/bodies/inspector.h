// The Inspector: picking vertices of the loaded body, collecting a selection, and the sphere
// or box region (optionally mirrored across x = 0) whose text pastes into a slider set as a
// [[profile.region]] block. Every stored position is a base (unshaped) position, the
// coordinates slider sets are written in; only the preview markers use shaped positions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/config/slider_config.h"
#include "core/morph/submesh.h"

namespace tvl::app::bodies {

// A vertex of the loaded body's base submeshes.
struct VertexRef {
  size_t submesh = 0;
  uint32_t vertex = 0;

  bool operator==(const VertexRef&) const = default;
};

// The region centre: a submesh and a base position, metres.
struct InspectorCenter {
  size_t submesh = 0;
  morph::Vec3 position{0.0f};

  bool operator==(const InspectorCenter&) const = default;
};

enum class InspectorShape : uint8_t { Sphere, Box };

// The Inspector's state in the App; pick, center and selection are cleared with every body.
struct InspectorState {
  std::optional<VertexRef> pick;
  std::optional<InspectorCenter> center;
  std::vector<VertexRef> selection;  // in the order added, no duplicates
  std::string region_id = "region";  // as typed; trimmed where used
  float radius = 0.08f;              // metres
  std::array<float, 3> half{0.1f, 0.1f, 0.1f};  // the box's half size, metres
  float falloff = 0.04f;             // width of the soft edge, metres
  InspectorShape shape = InspectorShape::Sphere;
  bool mirror = false;
  bool show_weights = true;

  bool operator==(const InspectorState&) const = default;
};

// The agent tool's arguments, parsed; every one optional.
struct InspectorArgs {
  std::optional<VertexRef> pick{};
  std::optional<VertexRef> select{};
  bool clear_selection = false;
  std::optional<InspectorShape> shape{};
  std::optional<float> radius{};
  std::optional<std::array<float, 3>> half{};
  std::optional<float> falloff{};
  std::optional<bool> mirror{};
  std::optional<bool> show_weights{};
  std::optional<std::string> region_id{};
  bool center_on_pick = false;
};

// One preview marker: a shaped position; `selected` for a selection entry, false for the pick.
struct InspectorMarker {
  morph::Vec3 position{0.0f};
  bool selected = false;

  bool operator==(const InspectorMarker&) const = default;
};

// Clears pick, centre and selection (a body was applied or unloaded); the rest stays.
void clear_inspector_body(InspectorState& state);

// A click on the body: with Shift the hit toggles in the selection; without it picks the
// vertex and centres on it (no hit: drops the pick, keeps the centre). Whether it changed.
bool inspector_pick(InspectorState& state, std::optional<VertexRef> hit, bool shift,
                    std::span<const morph::Submesh> base);

// Applies the arguments in order (clamping sizes); stops at the first bad reference with its
// text, leaving earlier steps applied. Whether anything changed.
std::expected<bool, std::string> apply_inspector_args(InspectorState& state, const InspectorArgs& args,
                                                      std::span<const morph::Submesh> base);

// The main region and, with mirror, its copy across x = 0; empty without a centre.
std::vector<config::Region> inspector_regions(const InspectorState& state);

// The regions' weights on their submesh (the larger where they overlap); none with Show
// weights off, no centre, or the centre's submesh out of range.
std::optional<std::pair<size_t, std::vector<float>>> region_weights(const InspectorState& state,
                                                                    std::span<const morph::Submesh> base);

// The selection as an index region "{id}_verts"; none when empty or across submeshes.
std::optional<config::Region> selection_region(const InspectorState& state);

// Selection markers in order, then the pick, at their shaped positions; references the
// positions lack are left out.
std::vector<InspectorMarker> inspector_markers(const InspectorState& state,
                                               std::span<const std::vector<morph::Vec3>> shaped);

// The state as the agents see it; `affects` needs the base submeshes.
Json inspector_state_json(const InspectorState& state, std::optional<std::span<const morph::Submesh>> base);

}  // namespace tvl::app::bodies
