// The sample game's bodies: female V's three player bodies (equal topology, the breast size
// differing) with their morphtarget, male V's body, the fifteen NPC bodies, the meshes that
// follow the player bodies (arms and their pieces, companions, nipple overlays, female V's
// first-person meshes) and the skin textures each body reaches through its materials.
//
// [SECTION] Shapes
// [SECTION] Following meshes
// [SECTION] Skins
// [SECTION] Player bodies
// [SECTION] NPC bodies
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "red4/shared_types.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

namespace {

constexpr std::string_view kFemaleFolder = "base\\characters\\common\\player_base_bodies\\player_female_average\\";
constexpr std::string_view kMaleFolder = "base\\characters\\common\\player_base_bodies\\player_man_average\\";
constexpr float kHalfTurn = std::numbers::pi_v<float>;
// The master material every skin instance derives from (not part of the sample game).
constexpr std::string_view kBodySkinMaster = "base\\characters\\common\\skin\\skin.mt";

std::string in_folder(std::string_view folder, std::string_view file) { return fmt::format("{}{}", folder, file); }

// The file name of a depot path without its extension.
std::string_view stem_of(std::string_view depot_path) {
  depot_path = depot_path.substr(depot_path.rfind('\\') + 1);
  return depot_path.substr(0, depot_path.rfind('.'));
}
std::string_view folder_of(std::string_view depot_path) { return depot_path.substr(0, depot_path.rfind('\\') + 1); }

SampleResult add_mesh(SampleGameBuilder& builder, std::string_view archive, std::string_view depot_path,
                      std::span<const MeshPart> parts, std::span<const HumanoidJoint> skeleton,
                      const std::optional<std::string>& material, const std::optional<MeshGridBox>& grid = std::nullopt) {
  auto document = parts_mesh_document(parts, skeleton, material, grid);
  if (!document) return std::unexpected(fmt::format("{}: {}", depot_path, document.error()));
  builder.add_resource(archive, depot_path, *document);
  return {};
}

}  // namespace

// [SECTION] Shapes

HumanoidDetail sample_player_detail() { return HumanoidDetail{}; }

HumanoidShape sample_player_shape(const SampleGameBuilder& builder, bool feminine) {
  HumanoidShape shape = feminine ? feminine_humanoid() : masculine_humanoid();
  SampleRng rng = builder.rng(feminine ? "player body feminine" : "player body masculine");
  shape.height = rng.jitter(shape.height, 0.015f);
  shape.shoulders = rng.jitter(shape.shoulders, 0.02f);
  shape.waist = rng.jitter(shape.waist, 0.03f);
  shape.hips = rng.jitter(shape.hips, 0.03f);
  shape.breast = rng.jitter(shape.breast, 0.08f);
  shape.glute = rng.jitter(shape.glute, 0.08f);
  shape.thigh = rng.jitter(shape.thigh, 0.03f);
  return shape;
}

namespace {

// [SECTION] Following meshes

// Parts renamed as the n-th submesh of their level: "submesh_00_LOD_1", "submesh_01_LOD_2", ...
std::vector<MeshPart> numbered(std::vector<MeshPart> parts) {
  for (std::uint32_t i = 0; i < parts.size(); ++i) parts[i].name = submesh_name(i, i + 1);
  return parts;
}

}  // namespace

std::vector<MeshPart> nipple_overlay(const HumanoidSurface& surface, std::span<const HumanoidJoint> skeleton,
                                     std::uint32_t rings, std::uint32_t segments) {
  constexpr float kRadius = 0.022f;  // metres on the skin
  std::vector<MeshPart> parts;
  for (std::uint32_t lod = 1; lod <= 2; ++lod) {
    const std::uint32_t level_rings = rings / lod, level_segments = segments / lod;
    MeshPart part;
    for (int side : {1, -1}) {
      const glm::vec2 apex = surface.breast_apex(side);
      const float around = glm::length(glm::vec2(surface.torso_point(apex.x, apex.y))) + 0.01f;
      const std::uint32_t base = static_cast<std::uint32_t>(part.positions.size());
      const glm::vec2 layout_center{side > 0 ? 0.25f : 0.75f, 0.5f};
      for (std::uint32_t q = 0; q <= level_rings; ++q) {
        const float rho = kRadius * static_cast<float>(q) / static_cast<float>(level_rings);
        for (std::uint32_t s = 0; s < (q == 0 ? 1 : level_segments); ++s) {
          const float phi = 2.0f * kHalfTurn * static_cast<float>(s) / static_cast<float>(level_segments);
          const float z = apex.x + rho * std::sin(phi), theta = apex.y + rho * std::cos(phi) / around;
          part.positions.push_back(surface.torso_point(z, theta) + surface.torso_normal(z, theta) * 0.0008f);
          part.uv1.push_back(surface.torso_uv(z, theta));
          part.uv0.push_back(layout_center + 0.2f * (rho / kRadius) * glm::vec2(std::cos(phi), std::sin(phi)));
        }
      }
      auto ring_vertex = [&](std::uint32_t q, std::uint32_t s) { return base + 1 + (q - 1) * level_segments + s % level_segments; };
      std::vector<std::uint32_t> triangles;
      for (std::uint32_t s = 0; s < level_segments; ++s) triangles.insert(triangles.end(), {base, ring_vertex(1, s), ring_vertex(1, s + 1)});
      for (std::uint32_t q = 1; q < level_rings; ++q)
        for (std::uint32_t s = 0; s < level_segments; ++s)
          triangles.insert(triangles.end(), {ring_vertex(q, s), ring_vertex(q + 1, s), ring_vertex(q + 1, s + 1),
                                             ring_vertex(q, s), ring_vertex(q + 1, s + 1), ring_vertex(q, s + 1)});
      // face outward, like the skin below
      const glm::vec3 a = part.positions[triangles[0]], b = part.positions[triangles[1]], c = part.positions[triangles[2]];
      if (glm::dot(glm::cross(b - a, c - a), surface.torso_normal(apex.x, apex.y)) < 0.0f)
        for (std::size_t i = 0; i < triangles.size(); i += 3) std::swap(triangles[i + 1], triangles[i + 2]);
      part.indices.insert(part.indices.end(), triangles.begin(), triangles.end());
    }
    std::vector<MeshPart> one(1, std::move(part));
    smooth_normals(one);
    parts.push_back(std::move(one[0]));
  }
  for (MeshPart& part : parts) part.influences = skin_influences(skeleton, part.positions);
  return numbered(std::move(parts));
}

namespace {

// A body part's triangles between two heights, moved `offset` metres out.
MeshPart band(const MeshPart& part, float low, float high) {
  return crop_part(part, [&](glm::vec3 p) { return p.z >= low && p.z <= high; });
}

// The companions every player body of the same topology has: seam fix, censored and
// cyberware doll (Followers), all cut from the body's first level of detail.
struct Companions {
  std::vector<MeshPart> seamfix, censored, doll;
};
Companions companions_of(const HumanoidSurface& surface, const HumanoidBody& body, const BodyLayout& layout) {
  const float crotch = surface.crotch_z(), h = surface.shape().height;
  const MeshPart& torso = body.parts[layout.torso[0]];
  const MeshPart& legs = body.parts[layout.legs[0]];
  auto shell = [&](float torso_top, float legs_bottom, float offset) {
    MeshPart part = band(torso, crotch - 1.0f, crotch + torso_top * h);
    append_part(part, band(legs, crotch - legs_bottom * h, crotch + 1.0f));
    offset_part(part, offset);
    part.name = submesh_name(0, 1);
    part.influences = skin_influences(body.skeleton, part.positions);
    return std::vector<MeshPart>{std::move(part)};
  };
  Companions companions;
  companions.seamfix = shell(0.03f, 0.03f, 0.0005f);
  companions.censored = shell(0.09f, 0.05f, 0.0015f);
  MeshPart doll = torso;
  offset_part(doll, 0.001f);
  doll.name = submesh_name(0, 1);
  doll.influences = skin_influences(body.skeleton, doll.positions);
  companions.doll.push_back(std::move(doll));
  return companions;
}

// [SECTION] Skins

struct SkinPaths {
  std::string mesh_material;  // the .mi the mesh names
};

// Writes a body's textures and materials: the mesh's .mi, and for player bodies a second .mi
// that holds the diffuse texture (the mesh's .mi reaches it through baseMaterial). Without
// `diffuse` the .mi names the normal map only, so its materials lead to no skin texture. The
// areola of the left breast (at -x) is painted `areola_offset` (texture units) off its apex.
std::expected<SkinPaths, std::string> add_skin(SampleGameBuilder& builder, std::string_view body_path, const HumanoidSurface& surface,
                   bool player, std::uint32_t size, bool diffuse_texture = true, glm::vec2 areola_offset = glm::vec2(0.0f)) {
  const std::string folder(folder_of(body_path));
  const std::string stem(stem_of(body_path));
  const std::string diffuse = fmt::format("{}textures\\{}_d01.xbm", folder, stem);
  const std::string normal = fmt::format("{}textures\\{}_n01.xbm", folder, stem);
  const std::string material = fmt::format("{}materials\\{}.mi", folder, stem);

  SampleRng rng = builder.rng(diffuse);
  const std::array<std::uint8_t, 3> tone = {static_cast<std::uint8_t>(rng.uniform(150.0f, 232.0f)),
                                            static_cast<std::uint8_t>(rng.uniform(110.0f, 178.0f)),
                                            static_cast<std::uint8_t>(rng.uniform(90.0f, 148.0f))};
  std::vector<glm::vec2> areolas;
  for (int side : {1, -1}) {
    const glm::vec2 apex = surface.breast_apex(side);
    areolas.push_back(surface.torso_uv(apex.x, apex.y) + (side > 0 ? areola_offset : glm::vec2(0.0f)));
  }
  const auto png = skin_texture_png(size, tone, areolas, 0.011f, rng);
  std::vector<std::uint8_t> normal_pixels;
  for (int i = 0; i < 16 * 16; ++i) normal_pixels.insert(normal_pixels.end(), {128, 128, 255});
  const std::string archive(kSampleEngineArchive);
  for (const auto& [path, texture] : {std::pair{diffuse, png}, std::pair{normal, encode_png_rgb(16, 16, normal_pixels)}}) {
    if (!diffuse_texture && path == diffuse) continue;
    auto xbm = xbm_document(texture);
    if (!xbm) return std::unexpected(fmt::format("{}: {}", path, xbm.error()));
    builder.add_resource(archive, path, *xbm);
  }

  if (player) {
    // mesh .mi -> skin .mi (Albedo) -> the skin master material
    const std::string skin = fmt::format("{}materials\\{}_skin.mi", folder, stem);
    const MaterialTexture albedo[] = {{"Albedo", diffuse}};
    builder.add_resource(archive, skin, material_instance_document(kBodySkinMaster, albedo));
    const MaterialTexture normals[] = {{"Normal", normal}};
    builder.add_resource(archive, material, material_instance_document(skin, normals));
  } else if (diffuse_texture) {
    const MaterialTexture slots[] = {{"Normal", normal}, {"DiffuseTexture", diffuse}};
    builder.add_resource(archive, material, material_instance_document(kBodySkinMaster, slots));
  } else {
    const MaterialTexture slots[] = {{"Normal", normal}};
    builder.add_resource(archive, material, material_instance_document(kBodySkinMaster, slots));
  }
  return SkinPaths{material};
}

}  // namespace

std::string sample_body_material(bool feminine) {
  const std::string_view folder = feminine ? kFemaleFolder : kMaleFolder;
  return fmt::format("{}materials\\{}.mi", folder, feminine ? "t0_000_pwa_base__full" : "t0_000_pma_base__full");
}

std::vector<HumanoidBody> breast_variant_bodies(const HumanoidShape& shape, const HumanoidDetail& detail) {
  std::vector<HumanoidBody> bodies;
  bodies.push_back(humanoid_body(shape, detail));
  for (const BreastVariant& variant : kBreastVariants) {
    HumanoidShape variant_shape = shape;
    variant_shape.breast *= variant.factor;
    bodies.push_back(humanoid_body(variant_shape, detail));
  }
  return bodies;
}

ResourceResult<Json> variant_morphtarget(std::string_view base_mesh, std::string_view prefix,
                                         std::span<const std::vector<MeshPart>> variants,
                                         std::span<const HumanoidJoint> skeleton) {
  const std::vector<MeshPart>& base = variants[0];
  MorphTargetResource morphtarget;
  morphtarget.base_mesh = base_mesh;
  morphtarget.base_glb = parts_glb(base, skeleton);
  for (std::size_t b = 1; b < variants.size(); ++b) {
    MorphTargetSpec target{fmt::format("{}_{}", prefix, kBreastVariants[b - 1].name), "breasts", {}};
    for (std::size_t c = 0; c < base.size(); ++c) {
      const auto& from = base[c].positions;
      const auto& to = variants[b][c].positions;
      auto& diffs = target.chunks.emplace_back();
      for (std::size_t v = 0; v < from.size(); ++v) {
        const glm::vec3 delta = to[v] - from[v];
        if (std::max({std::abs(delta.x), std::abs(delta.y), std::abs(delta.z)}) <= 1e-6f) continue;
        ResourceMorphDiff diff;
        diff.delta = delta;
        diff.vertex = static_cast<std::uint16_t>(v);
        diffs.push_back(diff);
      }
    }
    morphtarget.targets.push_back(std::move(target));
  }
  return morphtarget_document(morphtarget);
}

ResourceResult<Json> breast_morphtarget(std::string_view base_mesh, std::span<const HumanoidBody> bodies) {
  std::vector<std::vector<MeshPart>> variants;
  variants.reserve(bodies.size());
  for (const HumanoidBody& body : bodies) variants.push_back(body.parts);
  return variant_morphtarget(base_mesh, "t0_000_pwa_base__full", variants, bodies[0].skeleton);
}

namespace {

// [SECTION] Player bodies

SampleResult add_female_v(SampleGameBuilder& builder) {
  const std::string archive(kSampleAppearanceArchive);
  const HumanoidShape shape = sample_player_shape(builder, true);
  const HumanoidDetail detail = sample_player_detail();
  const BodyLayout layout = body_layout(detail.lods);
  const HumanoidSurface surface(shape);
  // one areola painted off the overlay's centre, so the areola search has to move to find it
  const auto skin = add_skin(builder, red4::GAME_BODIES[0].depot_path, surface, true, 512, true, kSampleAreolaOffset);
  if (!skin) return std::unexpected(skin.error());

  // the plain body and its breast-size variants: one topology, the breasts' bulge differing
  const std::vector<HumanoidBody> bodies = breast_variant_bodies(shape, detail);
  // their meshes carry what the game's do beside the geometry (tangents, colours, a second joint
  // and weight set, a morph target, the material); what is cut from them keeps the plain parts
  std::vector<HumanoidBody> stored = bodies;
  for (HumanoidBody& body : stored) add_game_mesh_detail(body.parts, body.skeleton, "skin");
  std::vector<std::vector<MeshPart>> overlays;  // the plain nipple overlay of each variant
  for (std::size_t b = 0; b < bodies.size(); ++b) {
    const std::string suffix = b == 0 ? "" : fmt::format("_{}", kBreastVariants[b - 1].name);
    HumanoidShape variant_shape = shape;
    if (b > 0) variant_shape.breast *= kBreastVariants[b - 1].factor;
    const std::string path = in_folder(kFemaleFolder, fmt::format("t0_000_pwa_base__full{}.mesh", suffix));
    if (auto done = add_mesh(builder, archive, path, stored[b].parts, stored[b].skeleton, skin->mesh_material); !done)
      return done;

    // companions that follow this variant
    const HumanoidSurface variant_surface(variant_shape);
    const HumanoidBody& body = bodies[b];
    const Companions companions = companions_of(variant_surface, body, layout);
    const std::string doll = in_folder(kFemaleFolder, fmt::format("t0_000_pwa_doll__cyberware{}.mesh", suffix));
    if (auto done = add_mesh(builder, archive, doll, companions.doll, body.skeleton, skin->mesh_material); !done) return done;
    const std::string nipple = in_folder(kFemaleFolder, fmt::format("genitals\\i0_000_pwa_base__nipple{}.mesh", suffix));
    overlays.push_back(nipple_overlay(variant_surface, body.skeleton));
    if (auto done = add_mesh(builder, archive, nipple, overlays.back(), body.skeleton, skin->mesh_material); !done)
      return done;
    if (b == 0) {
      if (auto done = add_mesh(builder, archive, in_folder(kFemaleFolder, "t0_000_pwa_base__full_seamfix.mesh"),
                               companions.seamfix, body.skeleton, skin->mesh_material);
          !done)
        return done;
      if (auto done = add_mesh(builder, archive, in_folder(kFemaleFolder, "i0_000_pwa_base_full_censored.mesh"),
                               companions.censored, body.skeleton, skin->mesh_material);
          !done)
        return done;
    }
  }
  const HumanoidBody& plain = bodies[0];

  // the flat legs: a twin of the body's legs (same texture layout), a little inside them
  std::vector<MeshPart> flat_legs;
  for (std::uint32_t index : layout.legs) {
    MeshPart legs = plain.parts[index];
    offset_part(legs, -0.0003f);
    flat_legs.push_back(std::move(legs));
  }
  if (auto done = add_mesh(builder, archive, in_folder(kFemaleFolder, "l0_000_pwa_base__cs_flat.mesh"), numbered(flat_legs),
                           plain.skeleton, skin->mesh_material);
      !done)
    return done;

  // the morphtarget draws the two variants over the plain body
  auto morph_document = breast_morphtarget(red4::GAME_BODIES[0].depot_path, stored);
  if (!morph_document) return std::unexpected(fmt::format("{}: {}", kSampleFemaleMorphtarget, morph_document.error()));
  builder.add_resource(archive, kSampleFemaleMorphtarget, *morph_document);
  // and the plain overlay's morphtarget draws its two variants over it
  const std::string overlay_path = in_folder(kFemaleFolder, "genitals\\i0_000_pwa_base__nipple.mesh");
  auto overlay_document = variant_morphtarget(overlay_path, "i0_000_pwa_base__nipple", overlays, plain.skeleton);
  if (!overlay_document) return std::unexpected(fmt::format("{}: {}", kSampleNippleMorphtarget, overlay_document.error()));
  builder.add_resource(archive, kSampleNippleMorphtarget, *overlay_document);

  // arms: the whole arms and the two pieces, all starting at the body's arm holes; like every
  // mesh cut from the body they are stored on the body's grid, so shared points stay equal
  const std::optional<MeshGridBox> body_grid = parts_grid_box(plain.parts);
  const std::string arms_folder = in_folder(kFemaleFolder, "arms_hq\\");
  const std::vector<MeshPart> left = humanoid_arms(shape, detail, 1), right = humanoid_arms(shape, detail, -1);
  for (const auto& [file, parts] : {std::pair{"a0_000_pwa_base_hq__full.mesh", humanoid_arms(shape, detail, 0)},
                                    std::pair{"a0_000_pwa_base_hq__l.mesh", left},
                                    std::pair{"a0_000_pwa_base_hq__r.mesh", right}})
    if (auto done = add_mesh(builder, archive, arms_folder + file, parts, plain.skeleton, skin->mesh_material, body_grid);
        !done)
      return done;

  // first person: arms equal to the pieces, the torso a twin of the body's torso whose
  // texture coordinates lie one unit further in v, and its own nipple overlay
  const std::string fpp = in_folder(kFemaleFolder, "fpp\\");
  std::vector<MeshPart> torso;
  for (std::uint32_t index : layout.torso) {
    MeshPart part = plain.parts[index];
    for (glm::vec2& uv : part.uv0) uv.y += 1.0f;
    torso.push_back(std::move(part));
  }
  const std::pair<const char*, const std::vector<MeshPart>*> first_person[] = {
      {"a0_000_pwa_fpp__full_l.mesh", &left}, {"a0_000_pwa_fpp__full_r.mesh", &right}, {"t0_000_pwa_fpp__torso.mesh", &torso}};
  for (const auto& [file, parts] : first_person)
    if (auto done = add_mesh(builder, archive, fpp + file, *parts, plain.skeleton, skin->mesh_material, body_grid); !done)
      return done;
  return add_mesh(builder, archive, fpp + "i0_000_pwa_fpp__nipple.mesh", nipple_overlay(surface, plain.skeleton),
                  plain.skeleton, skin->mesh_material);
}

SampleResult add_male_v(SampleGameBuilder& builder) {
  const std::string archive(kSampleAppearanceArchive);
  const HumanoidShape shape = sample_player_shape(builder, false);
  const HumanoidDetail detail = sample_player_detail();
  const BodyLayout layout = body_layout(detail.lods);
  const HumanoidSurface surface(shape);
  const auto skin = add_skin(builder, red4::GAME_BODIES[3].depot_path, surface, true, 512);
    if (!skin) return std::unexpected(skin.error());
  const HumanoidBody body = humanoid_body(shape, detail);
  if (auto done = add_mesh(builder, archive, red4::GAME_BODIES[3].depot_path, body.parts, body.skeleton, skin->mesh_material);
      !done)
    return done;
  const Companions companions = companions_of(surface, body, layout);
  const std::pair<const char*, std::vector<MeshPart>> files[] = {
      {"t0_000_pma_base__full_seamfix.mesh", companions.seamfix},
      {"i0_000_pma_base_full_censored.mesh", companions.censored},
      {"t0_000_pma_doll__cyberware.mesh", companions.doll},
      {"genitals\\i0_000_pma_base__nipple.mesh", nipple_overlay(surface, body.skeleton)}};
  for (const auto& [file, parts] : files)
    if (auto done = add_mesh(builder, archive, in_folder(kMaleFolder, file), parts, body.skeleton, skin->mesh_material); !done)
      return done;
  // his whole arms carry the number 001, the pieces 000; stored on his body's grid
  const std::string arms_folder = in_folder(kMaleFolder, "arms_hq\\");
  const std::optional<MeshGridBox> body_grid = parts_grid_box(body.parts);
  const std::pair<const char*, int> arms[] = {
      {"a0_001_pma_base_hq__full.mesh", 0}, {"a0_000_pma_base_hq__l.mesh", 1}, {"a0_000_pma_base_hq__r.mesh", -1}};
  for (const auto& [file, sides] : arms)
    if (auto done = add_mesh(builder, archive, arms_folder + file, humanoid_arms(shape, detail, sides), body.skeleton,
                             skin->mesh_material, body_grid);
        !done)
      return done;
  return {};
}

// [SECTION] NPC bodies

// The shape of an NPC body, from its file name.
HumanoidShape npc_shape(std::string_view stem) {
  const bool feminine = stem.find("_wa_") != std::string_view::npos || stem.find("_wba_") != std::string_view::npos;
  HumanoidShape s = feminine ? feminine_humanoid() : masculine_humanoid();
  if (!feminine) s.breast = 0.008f;
  if (stem.ends_with("breast_big")) s.breast *= 1.4f;
  if (stem.find("prostitute") != std::string_view::npos) {
    s.waist *= 0.94f;
    s.breast *= 1.15f;
  }
  if (stem.ends_with("slim")) s.girth = 0.93f;
  if (stem.find("_wba_") != std::string_view::npos) s.height = 1.03f, s.girth = 1.18f;
  if (stem.find("_maf_") != std::string_view::npos) s.shoulders *= 0.96f, s.waist *= 1.04f;
  if (stem.find("muscular") != std::string_view::npos) s.shoulders *= 1.1f, s.arm *= 1.2f, s.chest *= 1.06f;
  if (stem.find("_mao_") != std::string_view::npos) s.belly = 0.02f, s.depth *= 1.05f, s.glute *= 0.7f;
  if (stem.find("_mb_") != std::string_view::npos || stem.find("_mba_") != std::string_view::npos)
    s.height = 1.12f, s.girth = 1.18f;
  if (stem.find("_mba_") != std::string_view::npos) s.girth = 1.28f;
  if (stem.find("sumo") != std::string_view::npos) s.girth = 1.55f, s.belly = 0.06f;
  if (stem.find("boxer") != std::string_view::npos) s.shoulders *= 1.12f, s.arm *= 1.25f;
  if (stem.find("_mf_") != std::string_view::npos) s.girth = 1.4f, s.belly = 0.05f;
  if (stem.find("_mm_") != std::string_view::npos) s.height = 1.15f, s.girth = 1.35f, s.head = true;
  return s;
}

SampleResult add_npc_bodies(SampleGameBuilder& builder) {
  const std::string archive(kSampleAppearanceArchive);
  HumanoidDetail detail;
  detail.columns = 48;
  detail.torso_rows = 48;
  detail.leg_rows = 64;
  detail.foot_rows = 16;
  detail.lods = 2;
  for (std::size_t row = 4; row < red4::GAME_BODIES.size(); ++row) {
    const std::string_view path = red4::GAME_BODIES[row].depot_path;
    HumanoidShape shape = npc_shape(stem_of(path));
    SampleRng rng = builder.rng(path);
    shape.height = rng.jitter(shape.height, 0.02f);
    shape.girth = rng.jitter(shape.girth, 0.03f);
    const HumanoidSurface surface(shape);
    const auto skin = add_skin(builder, path, surface, false, 256, path != kSampleUntexturedBody);
    if (!skin) return std::unexpected(skin.error());
    const HumanoidBody body = humanoid_body(shape, detail);
    if (auto done = add_mesh(builder, archive, path, body.parts, body.skeleton, skin->mesh_material); !done) return done;
  }
  return {};
}

}  // namespace

SampleResult add_sample_bodies(SampleGameBuilder& builder) {
  if (auto done = add_female_v(builder); !done) return done;
  if (auto done = add_male_v(builder); !done) return done;
  return add_npc_bodies(builder);
}

}  // namespace tvl::testkit
