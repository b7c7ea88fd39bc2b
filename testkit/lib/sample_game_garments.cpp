// The sample game's garments: tops (one with two levels of detail), a loose flared skirt,
// pants, caps, shoes, an unmarked unskinned bandana, for female V (_pwa_) and male V (_pma_),
// and the expansion's crop vests; each with its entity file beside it. Both kinds also get
// garments whose cloth hangs: a long flared skirt, a long coat, a full dress, a skirt rigged
// with dangle joints, one with two levels of detail, and a pencil skirt that hugs the legs.
// Most garments are cut from the player body's surface and moved off the skin, so they fit it as
// the game's garments do; female V's jacket and trousers are shells of their own, lofted around
// the body's softened outline, so its bulges cross them as they cross an artist's garment. The
// tank top, the cargo pants, the sneaker and the two shells carry what the game's meshes do
// beside their geometry (tangents, colours, a second joint and weight set, a morph target and
// their material).
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>

#include <fmt/format.h>

#include "red4/game/depot_path.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

namespace {
constexpr float kFullCircle = 2.0f * std::numbers::pi_v<float>;

void finish(std::vector<MeshPart>& parts, const SampleWearer& wearer) {
  smooth_normals(parts);
  for (std::uint32_t i = 0; i < parts.size(); ++i) {
    parts[i].name = submesh_name(i, i + 1);
    parts[i].influences = skin_influences(wearer.body.skeleton, parts[i].positions);
  }
}
}  // namespace

SampleWearer sample_wearer(const SampleGameBuilder& builder, bool feminine) {
  SampleWearer wearer;
  wearer.shape = sample_player_shape(builder, feminine);
  HumanoidDetail detail = sample_player_detail();
  detail.lods = 2;
  wearer.body = humanoid_body(wearer.shape, detail);
  wearer.layout = body_layout(detail.lods);
  return wearer;
}

std::vector<MeshPart> sample_top(const SampleWearer& wearer, float bottom, float offset, std::uint32_t lods) {
  const HumanoidSurface surface(wearer.shape);
  const float low = bottom * wearer.shape.height, high = surface.neck_z() - 0.025f * wearer.shape.height;
  std::vector<MeshPart> parts;
  for (std::uint32_t lod = 0; lod < lods; ++lod) {
    MeshPart part = crop_part(wearer.body.parts[wearer.layout.torso[lod]], [&](glm::vec3 p) { return p.z >= low && p.z <= high; });
    offset_part(part, offset);
    parts.push_back(std::move(part));
  }
  finish(parts, wearer);
  return parts;
}

std::vector<MeshPart> sample_skirt(const SampleWearer& wearer, float hem, float flare, float offset, std::uint32_t rows,
                                   std::uint32_t columns) {
  const HumanoidSurface surface(wearer.shape);
  const float h = wearer.shape.height;
  const float waist = 1.0f * h, hips = 0.88f * h, bottom = hem * h;
  std::vector<MeshPart> parts(1);
  parts[0] = grid_part(
      rows, columns,
      [&](std::uint32_t r, std::uint32_t c) {
        const float theta = kFullCircle * static_cast<float>(c % columns) / static_cast<float>(columns);
        const float f = static_cast<float>(r) / static_cast<float>(rows);
        const float z = waist + (bottom - waist) * f;
        const glm::vec2 uv{static_cast<float>(c) / static_cast<float>(columns), f};
        if (z >= hips) return GridVertex{surface.torso_point(z, theta) + surface.torso_normal(z, theta) * offset, uv};
        // below the hips the skirt leaves the body: the hip ring widening toward the hem
        const glm::vec3 hip = surface.torso_point(hips, theta) + surface.torso_normal(hips, theta) * offset;
        const float spread = 1.0f + flare * (hips - z) / (hips - bottom);
        return GridVertex{{hip.x * spread, hip.y * spread, z}, uv};
      },
      nullptr, [](glm::vec3 p) { return glm::vec3(p.x, p.y, 0.0f); });
  finish(parts, wearer);
  return parts;
}

Json garment_entity_document(std::span<const EntityMeshComponent> meshes) {
  Json components = Json::array(), chunks = Json::array();
  std::map<std::string, Json, std::less<>> handles;
  for (const EntityMeshComponent& mesh : meshes) {
    const std::string normalized = red4::normalize_depot_path(mesh.mesh_path);
    const std::string file = normalized.substr(normalized.rfind('\\') + 1);
    const std::string stem = file.substr(0, file.find('.'));
    Json component = {{"$type", mesh.skinned ? "entGarmentSkinnedMeshComponent" : "entMeshComponent"},
                      {"name", cname(stem)},
                      {"id", std::to_string(red4::fnv1a64(normalized))},
                      {"mesh", resource_reference(mesh.mesh_path)},
                      {"meshAppearance", cname("default")}};
    // bound to the entity's root: what the cloth build re-binds to its dangle component
    const auto bind = [&](std::string_view key, std::string_view type) {
      const std::string id = std::to_string(handles.size() + 1);
      handles.emplace(id, Json{{"$type", type}, {"bindName", cname("root")}});
      component[std::string(key)] = handle_ref(id);
    };
    if (mesh.skinned) bind("skinning", "entSkinningBinding");
    bind("parentTransform", "entHardTransformBinding");
    if (mesh.in_components) components.push_back(component);
    chunks.push_back(std::move(component));
  }
  // the first occurrence in document order ("components" comes first) defines each binding
  Json document = entity_document(components, chunks);
  define_handles_at_first_use(document, handles);
  return document;
}

SampleResult add_garment_files(SampleGameBuilder& builder, std::string_view archive, const SampleGarment& garment) {
  auto document = parts_mesh_document(garment.parts, garment.skeleton, std::nullopt);
  if (!document) return std::unexpected(fmt::format("{}: {}", garment.depot_path, document.error()));
  builder.add_resource(archive, garment.depot_path, *document);

  // the entity beside the mesh: one mesh component, listed again in the compiled data
  const std::string mesh_path = red4::normalize_depot_path(garment.depot_path);
  const std::string entity = mesh_path.substr(0, mesh_path.rfind('.')) + ".ent";
  const EntityMeshComponent component{mesh_path, !garment.skeleton.empty(), true};
  builder.add_resource(archive, entity, garment_entity_document(std::span(&component, 1)));
  return {};
}

namespace {

// Parts of the wearer's body between two heights, off the skin.
std::vector<MeshPart> sleeve_of(const SampleWearer& wearer, std::span<const std::uint32_t> indices, float low, float high,
                                float offset) {
  std::vector<MeshPart> parts(1);
  for (std::uint32_t index : indices)
    append_part(parts[0], crop_part(wearer.body.parts[index], [&](glm::vec3 p) { return p.z >= low && p.z <= high; }));
  offset_part(parts[0], offset);
  finish(parts, wearer);
  return parts;
}

// A dome over the head: a cap's crown (or, open at both ends, a band around the head).
MeshPart head_shell(const SampleWearer& wearer, float from_latitude, float to_latitude, std::uint32_t rows) {
  const float h = wearer.shape.height;
  const glm::vec3 center{0.0f, 0.01f, 1.46f * h + 0.11f * h};
  const glm::vec3 radii = glm::vec3(0.086f, 0.103f, 0.123f) * h;
  constexpr std::uint32_t kColumns = 40;
  return grid_part(
      rows, kColumns,
      [&](std::uint32_t r, std::uint32_t c) {
        const float latitude = from_latitude + (to_latitude - from_latitude) * static_cast<float>(r) / rows;
        const float theta = kFullCircle * static_cast<float>(c % kColumns) / kColumns;
        const glm::vec3 p = center + glm::vec3(-radii.x * std::cos(latitude) * std::sin(theta),
                                               -radii.y * std::cos(latitude) * std::cos(theta), radii.z * std::sin(latitude));
        return GridVertex{p, {static_cast<float>(c) / kColumns, static_cast<float>(r) / rows}};
      },
      nullptr, [center](glm::vec3 p) { return p - center; });
}


// [SECTION] Shells of their own

constexpr std::uint32_t kOutlineBins = 180;     // 2 degrees each
constexpr std::uint32_t kOutlineSamples = 720;  // points taken around a section

// The body's outline at one height: the centre of the section's box and, per bin of angle
// around it (bin k around the angle 2 pi k / kOutlineBins from +x toward +y), the distance of
// the farthest section point in that bin.
struct Outline {
  glm::vec2 center{0.0f};
  std::vector<float> radius;
};

// The outline of the section `point(t)`, t from 0 to 2 pi; a bin no point falls in takes the
// mean of its filled neighbours.
Outline outline_of(const std::function<glm::vec3(float)>& point) {
  std::vector<glm::vec2> points(kOutlineSamples);
  glm::vec2 lo(INFINITY), hi(-INFINITY);
  for (std::uint32_t i = 0; i < kOutlineSamples; ++i) {
    points[i] = glm::vec2(point(kFullCircle * static_cast<float>(i) / kOutlineSamples));
    lo = glm::min(lo, points[i]);
    hi = glm::max(hi, points[i]);
  }
  Outline outline{(lo + hi) * 0.5f, std::vector<float>(kOutlineBins, -1.0f)};
  for (const glm::vec2& p : points) {
    const glm::vec2 d = p - outline.center;
    const float angle = std::atan2(d.y, d.x);
    const auto bin = static_cast<std::uint32_t>(std::lround((angle < 0.0f ? angle + kFullCircle : angle) / kFullCircle * kOutlineBins)) % kOutlineBins;
    outline.radius[bin] = std::max(outline.radius[bin], glm::length(d));
  }
  const std::vector<float> found = outline.radius;
  for (std::uint32_t k = 0; k < kOutlineBins; ++k) {
    if (found[k] >= 0.0f) continue;
    std::uint32_t before = 1, after = 1;
    while (found[(k + kOutlineBins - before) % kOutlineBins] < 0.0f) ++before;
    while (found[(k + after) % kOutlineBins] < 0.0f) ++after;
    outline.radius[k] = 0.5f * (found[(k + kOutlineBins - before) % kOutlineBins] + found[(k + after) % kOutlineBins]);
  }
  return outline;
}

// Each value the mean of the values within `reach` places of it, twice over (a triangle filter),
// around a ring (`ring`) or along a row whose ends stay put.
std::vector<float> softened(std::vector<float> values, std::uint32_t reach, bool ring) {
  const auto n = static_cast<std::int64_t>(values.size());
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<float> from = values;
    for (std::int64_t i = 0; i < n; ++i) {
      float sum = 0.0f;
      int count = 0;
      for (std::int64_t k = i - reach; k <= i + static_cast<std::int64_t>(reach); ++k) {
        if (!ring && (k < 0 || k >= n)) continue;
        sum += from[static_cast<std::size_t>(((k % n) + n) % n)];
        ++count;
      }
      values[static_cast<std::size_t>(i)] = sum / static_cast<float>(count);
    }
  }
  return values;
}

// How a shell follows the body: the sections it is lofted around, how far their outlines are
// softened and how far out it stands.
struct ShellForm {
  std::function<glm::vec3(float z, float t)> section;  // the body's section at height z, t from 0 to 2 pi
  float top = 0.0f, bottom = 0.0f;                     // heights of the first and the last ring
  std::uint32_t rows = 0, columns = 0;
  std::uint32_t around = 0;  // bins each side an outline is averaged over
  float along = 0.0f;        // metres up and down the outlines are averaged over
  float clearance = 0.0f;    // metres the softened outline is moved out
  glm::vec2 uv_origin{0.0f}, uv_size{1.0f};
};

// A tube of form.rows rings of form.columns quads: its own surface, not the body's, so where a
// bulge of the body stands out of the softened outline by more than the clearance the body
// crosses the shell.
MeshPart shell_tube(const ShellForm& form) {
  std::vector<Outline> rings(form.rows + 1);
  for (std::uint32_t r = 0; r <= form.rows; ++r) {
    const float z = form.top + (form.bottom - form.top) * static_cast<float>(r) / static_cast<float>(form.rows);
    rings[r] = outline_of([&](float t) { return form.section(z, t); });
  }
  // soften along the height, bin by bin, then around each ring
  const float spacing = std::abs(form.top - form.bottom) / static_cast<float>(form.rows);
  const auto rows_along = static_cast<std::uint32_t>(std::lround(form.along / spacing));
  for (std::uint32_t k = 0; k < kOutlineBins; ++k) {
    std::vector<float> column(form.rows + 1);
    for (std::uint32_t r = 0; r <= form.rows; ++r) column[r] = rings[r].radius[k];
    column = softened(std::move(column), rows_along, false);
    for (std::uint32_t r = 0; r <= form.rows; ++r) rings[r].radius[k] = column[r];
  }
  for (Outline& ring : rings) ring.radius = softened(std::move(ring.radius), form.around, true);

  glm::vec2 middle(0.0f);
  for (const Outline& ring : rings) middle += ring.center / static_cast<float>(rings.size());
  return grid_part(
      form.rows, form.columns,
      [&](std::uint32_t r, std::uint32_t c) {
        const float z = form.top + (form.bottom - form.top) * static_cast<float>(r) / static_cast<float>(form.rows);
        const float phi = kFullCircle * static_cast<float>(c % form.columns) / static_cast<float>(form.columns);
        const float bin = phi / kFullCircle * kOutlineBins;
        const auto k0 = static_cast<std::uint32_t>(bin) % kOutlineBins, k1 = (k0 + 1) % kOutlineBins;
        const float f = bin - std::floor(bin);
        const float radius = rings[r].radius[k0] * (1.0f - f) + rings[r].radius[k1] * f + form.clearance;
        const glm::vec2 at = rings[r].center + radius * glm::vec2(std::cos(phi), std::sin(phi));
        const glm::vec2 uv = form.uv_origin + form.uv_size * glm::vec2(static_cast<float>(c) / static_cast<float>(form.columns),
                                                                        static_cast<float>(r) / static_cast<float>(form.rows));
        return GridVertex{{at.x, at.y, z}, uv};
      },
      nullptr, [middle](glm::vec3 p) { return glm::vec3(p.x - middle.x, p.y - middle.y, 0.0f); });
}

// A jacket from below the waist to the base of the neck, 1.2 cm off the outline softened over
// 30 degrees and 6 cm: the breasts and shoulder blades stand through it.
std::vector<MeshPart> sample_jacket(const SampleWearer& wearer) {
  const HumanoidSurface surface(wearer.shape);
  const float h = wearer.shape.height;
  ShellForm form;
  form.section = [&](float z, float t) { return surface.torso_point(z, t); };
  form.top = surface.neck_z() - 0.03f * h;
  form.bottom = 0.90f * h;
  form.rows = 40;
  form.columns = 72;
  form.around = 15;
  form.along = 0.06f;
  form.clearance = 0.012f;
  std::vector<MeshPart> parts(1, shell_tube(form));
  finish(parts, wearer);
  return parts;
}

// Trousers of three pieces that overlap as sewn panels do: the seat from the waist to below the
// crotch around both legs, and a leg from the crotch to above the ankle on each side, each
// 0.8 to 1 cm off outlines softened over 6 to 12 cm of height: the buttocks and calves stand
// through them, the knees and ankles have room.
std::vector<MeshPart> sample_trousers(const SampleWearer& wearer) {
  const HumanoidSurface surface(wearer.shape);
  const float h = wearer.shape.height;
  const float crotch = surface.crotch_z();
  ShellForm seat;
  // below the crotch the seat keeps the crotch's section: it hangs around both legs
  seat.section = [&](float z, float t) {
    glm::vec3 p = surface.torso_point(std::max(z, crotch + 0.002f * h), t);
    p.z = z;
    return p;
  };
  seat.top = 1.0f * h;
  seat.bottom = crotch - 0.03f * h;
  seat.rows = 14;
  seat.columns = 72;
  seat.around = 12;
  seat.along = 0.06f;
  seat.clearance = 0.008f;
  seat.uv_size = {1.0f, 0.3f};
  std::vector<MeshPart> parts(1, shell_tube(seat));
  for (int side : {1, -1}) {
    ShellForm leg;
    leg.section = [&surface, side](float z, float t) { return surface.leg_point(side, z, t); };
    leg.top = crotch - 0.005f * h;
    leg.bottom = surface.ankle_z() + 0.04f * h;
    leg.rows = 60;
    leg.columns = 36;
    leg.around = 8;
    leg.along = 0.12f;
    leg.clearance = 0.010f;
    leg.uv_origin = {side > 0 ? 0.0f : 0.5f, 0.3f};
    leg.uv_size = {0.5f, 0.7f};
    append_part(parts[0], shell_tube(leg));
  }
  finish(parts, wearer);
  return parts;
}

// "t1_001_tank__basic" in `folder`\t1_001_tank__basic\ as t1_001_pwa_tank__basic.mesh (marker "pwa").
std::string garment_depot_path(std::string_view folder, std::string_view name, std::string_view marker) {
  const std::size_t cut = name.find('_', name.find('_') + 1);
  return fmt::format("{}\\{}\\{}_{}_{}.mesh", folder, name, name.substr(0, cut), marker, name.substr(cut + 1));
}

// One primitive of several garment pieces of the wearer, skinned and named again.
std::vector<MeshPart> joined(const SampleWearer& wearer, const std::vector<std::vector<MeshPart>>& pieces) {
  std::vector<MeshPart> parts(1);
  for (const std::vector<MeshPart>& piece : pieces) append_part(parts[0], piece[0]);
  finish(parts, wearer);
  return parts;
}

// Garments whose cloth hangs (or, for the pencil skirt, hugs the legs): a flared skirt of about
// 10,000 vertices reaching below the knee, a long coat, a full dress, a pencil skirt, a skirt
// whose skin already holds dangle joints and a skirt with a coarser second level of detail.
std::vector<SampleGarment> hanging_garments(const SampleWearer& wearer, std::string_view marker) {
  const float h = wearer.shape.height;
  constexpr std::string_view kLegs = "base\\characters\\garment\\citizen_casual\\legs";
  constexpr std::string_view kTorso = "base\\characters\\garment\\citizen_formal\\torso";
  std::vector<SampleGarment> garments;
  auto add = [&](std::string_view folder, std::string_view name, std::vector<MeshPart> parts) {
    garments.push_back({garment_depot_path(folder, name, marker), std::move(parts), wearer.body.skeleton});
  };
  // 100 rings of 101 vertices from the waist to below the knee (the knee is at 0.47)
  add(kLegs, "l0_031_skirt__circle", sample_skirt(wearer, 0.40f, 0.45f, 0.008f, 99, 100));
  add(kTorso, "t2_040_coat__long",
      joined(wearer, {sample_top(wearer, 0.98f, 0.012f, 1), sample_skirt(wearer, 0.38f, 0.35f, 0.014f, 36, 64)}));
  add(kTorso, "t1_041_dress__full",
      joined(wearer, {sample_top(wearer, 0.98f, 0.006f, 1), sample_skirt(wearer, 0.50f, 0.5f, 0.008f, 32, 64)}));
  // the torso and the legs from the waist to above the knee, 8 mm off the skin
  add(kLegs, "l1_042_skirt__pencil",
      sleeve_of(wearer, std::array{wearer.layout.torso[0], wearer.layout.legs[0]}, 0.52f * h, 1.0f * h, 0.008f));

  // a skirt rigged with dangle joints of its own around the hips
  std::vector<HumanoidJoint> rigged = wearer.body.skeleton;
  const auto hips = std::ranges::find(rigged, std::string_view("Hips"), &HumanoidJoint::name) - rigged.begin();
  for (int i = 0; i < 4; ++i) {
    const float theta = kFullCircle * static_cast<float>(i) / 4.0f;
    rigged.push_back({fmt::format("dyng_skirt_{:02}", i + 1), static_cast<int>(hips),
                      glm::vec3(-0.2f * std::sin(theta), -0.2f * std::cos(theta), 0.7f * h)});
  }
  garments.push_back({garment_depot_path(kLegs, "l1_043_skirt__dangle", marker), sample_skirt(wearer, 0.52f, 0.5f, 0.008f),
                      std::move(rigged)});

  // a skirt with a coarser second level of detail (submesh_01_LOD_2)
  std::vector<MeshPart> tiers = sample_skirt(wearer, 0.50f, 0.55f, 0.008f, 28, 64);
  tiers.push_back(std::move(sample_skirt(wearer, 0.50f, 0.55f, 0.008f, 14, 32)[0]));
  finish(tiers, wearer);
  add(kLegs, "l1_044_skirt__tiered", std::move(tiers));
  return garments;
}
}  // namespace

SampleResult add_sample_garments(SampleGameBuilder& builder) {
  const std::string archive(kSampleGamedataArchive);
  const std::string ep1(kSampleEp1Archive);
  for (bool feminine : {true, false}) {
    const SampleWearer wearer = sample_wearer(builder, feminine);
    const std::string marker = feminine ? "pwa" : "pma";
    const float h = wearer.shape.height;
    const HumanoidSurface surface(wearer.shape);
    std::vector<SampleGarment> garments;
    auto add = [&](std::string folder, std::string name, std::vector<MeshPart> parts) {
      garments.push_back({garment_depot_path(folder, name, marker), std::move(parts), wearer.body.skeleton});
    };
    // a garment whose mesh carries what the game's do beside the geometry
    auto add_detailed = [&](std::string folder, std::string name, std::vector<MeshPart> parts) {
      add_game_mesh_detail(parts, wearer.body.skeleton, "cloth");
      add(std::move(folder), std::move(name), std::move(parts));
    };
    add_detailed("base\\characters\\garment\\player_equipment\\torso", "t1_001_tank__basic", sample_top(wearer, 0.98f, 0.006f, 2));
    add_detailed("base\\characters\\garment\\citizen_casual\\legs", "l1_005_pants__cargo",
                 sleeve_of(wearer, std::array{wearer.layout.torso[0], wearer.layout.legs[0]}, surface.ankle_z() + 0.04f * h,
                           1.0f * h, 0.005f));
    std::vector<MeshPart> cap(1, head_shell(wearer, 0.05f, 1.45f, 10));
    finish(cap, wearer);
    add("base\\characters\\garment\\player_equipment\\head", "h1_003_cap__baseball", std::move(cap));
    if (feminine) {
      add("base\\characters\\garment\\citizen_casual\\legs", "l1_020_skirt__flared", sample_skirt(wearer, 0.56f, 0.55f, 0.008f));
      add_detailed("base\\characters\\garment\\citizen_casual\\feet", "s1_002_shoes__sneaker",
                   sleeve_of(wearer, std::array{wearer.layout.feet[0], wearer.layout.legs[0]}, -1.0f,
                             surface.ankle_z() + 0.05f * h, 0.004f));
      // shells of their own that the body crosses
      add_detailed("base\\characters\\garment\\citizen_casual\\torso", "t2_060_jacket__sleeveless", sample_jacket(wearer));
      add_detailed("base\\characters\\garment\\citizen_casual\\legs", "l1_061_trousers__straight", sample_trousers(wearer));
    }
    for (SampleGarment& garment : hanging_garments(wearer, marker)) garments.push_back(std::move(garment));
    for (const SampleGarment& garment : garments)
      if (auto done = add_garment_files(builder, archive, garment); !done) return done;

    if (builder.options().phantom_liberty) {
      SampleGarment vest{fmt::format("ep1\\characters\\garment\\player_equipment\\torso\\t1_100_vest__crop\\t1_100_{}_vest__crop.mesh",
                                     marker),
                         sample_top(wearer, 1.10f, 0.005f, 1), wearer.body.skeleton};
      if (auto done = add_garment_files(builder, ep1, vest); !done) return done;
    }

    if (feminine) {
      // a garment of no body kind: a band around the head, not skinned at all
      std::vector<MeshPart> band(1, head_shell(wearer, -0.25f, 0.15f, 4));
      smooth_normals(band);
      band[0].name = submesh_name(0, 1);
      const SampleGarment bandana{"base\\characters\\garment\\gang_nomad\\head\\h1_050_bandana\\h1_050_bandana.mesh",
                                  std::move(band), {}};
      if (auto done = add_garment_files(builder, archive, bandana); !done) return done;
    }
  }
  return {};
}

}  // namespace tvl::testkit
