// What the sample game's content modules share: the seeded random streams, the builder that
// collects files into archives, the glTF and resource documents of meshes, and the modules
// themselves (sample_game_bodies.cpp, sample_game_heads.cpp, sample_game_garments.cpp, sample_game_animations.cpp,
// sample_game_physics.cpp, sample_game_players.cpp, sample_game_mods.cpp,
// sample_game_body_mod.cpp, sample_game_cloth.cpp, sample_game_mods_in_the_way.cpp,
// sample_game_cyberware.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>

#include "core/base/json.h"
#include "testkit/lib/humanoid_mesh.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_game_grid.h"

namespace tvl::testkit {

// Results of the generator: the error names what failed.
using SampleResult = std::expected<void, std::string>;

// splitmix64: a small generator whose output is the same on every platform.
class SampleRng {
 public:
  explicit SampleRng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [low, high).
  float uniform(float low, float high);
  // `value` scaled by a factor in [1 - spread, 1 + spread).
  float jitter(float value, float spread) { return value * uniform(1.0f - spread, 1.0f + spread); }

 private:
  std::uint64_t state_;
};

// Collects the game's files.
class SampleGameBuilder {
 public:
  SampleGameBuilder(const SampleGameOptions& options, SampleGame& game) : options_(options), game_(game) {}

  const SampleGameOptions& options() const { return options_; }
  // The random stream of the thing named `name`: the seed and the name decide it alone.
  SampleRng rng(std::string_view name) const;

  // Adds a file to an archive (made on first use; the depot path is normalised).
  void add(std::string_view archive, std::string_view depot_path, std::string bytes,
           std::vector<std::string> references = {});
  // Adds a resource document; its references are the depot paths it names.
  void add_resource(std::string_view archive, std::string_view depot_path, const Json& document);
  // Adds a file outside the archives (path relative to the game folder).
  void add_loose(std::string_view path, std::string bytes);

 private:
  SampleArchive& archive(std::string_view path);

  const SampleGameOptions& options_;
  SampleGame& game_;
};

// The depot paths a document names (every "DepotPath" "$value"), in document order, once each.
std::vector<std::string> document_references(const Json& document);

// The glTF binary of `parts` in one file, one glTF mesh per part (named as the part), in glTF
// axes, positions on the game's grid over their own bounding box or over `grid` (glTF axes).
// With a skeleton, every part carrying influences is skinned to it.
std::vector<std::uint8_t> parts_glb(std::span<const MeshPart> parts, std::span<const HumanoidJoint> skeleton,
                                    const std::optional<MeshGridBox>& grid = std::nullopt);

// Gives `parts` what the game's own meshes carry beside their geometry, which a write-back must
// keep: tangents, a vertex colour set (in steps of 1/255), when skinned up to eight influences
// (a second joint and weight set), one glTF morph target (the surface breathing out along its
// normals, most at the chest) and the material `material`. Normals and texture coordinates must
// be set.
void add_game_mesh_detail(std::span<MeshPart> parts, std::span<const HumanoidJoint> skeleton, std::string_view material);

// The bounding box of the parts' positions in glTF axes (the grid parts_glb writes them on).
std::optional<MeshGridBox> parts_grid_box(std::span<const MeshPart> parts);

// The .mesh document of `parts`: one appearance "default" whose chunks all use the material
// "skin" or the local material "cloth", and the external material `material` (a .mi depot path)
// when given.
ResourceResult<Json> parts_mesh_document(std::span<const MeshPart> parts, std::span<const HumanoidJoint> skeleton,
                                         const std::optional<std::string>& material,
                                         const std::optional<MeshGridBox>& grid = std::nullopt);

// A PNG of 8-bit RGB pixels, row by row from the top (written with libpng, no time stamps).
std::vector<std::uint8_t> encode_png_rgb(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb);

// A skin texture: a skin tone with soft shading and, at each of `areolas` (texture coordinates
// of the body), a darker areola of `areola_radius` texture units.
std::vector<std::uint8_t> skin_texture_png(std::uint32_t size, const std::array<std::uint8_t, 3>& tone,
                                           std::span<const glm::vec2> areolas, float areola_radius, SampleRng rng);

// [SECTION] Content modules, in the order the generator runs them

SampleResult add_sample_executable(SampleGameBuilder& builder);
SampleResult add_sample_bodies(SampleGameBuilder& builder);
SampleResult add_sample_heads(SampleGameBuilder& builder);
SampleResult add_sample_garments(SampleGameBuilder& builder);
SampleResult add_sample_animations(SampleGameBuilder& builder);
SampleResult add_sample_physics(SampleGameBuilder& builder);
SampleResult add_sample_player_entities(SampleGameBuilder& builder);
SampleResult add_sample_mods(SampleGameBuilder& builder);
SampleResult add_sample_body_mod(SampleGameBuilder& builder);
SampleResult add_sample_unique_v(SampleGameBuilder& builder);
SampleResult add_sample_cloth(SampleGameBuilder& builder);
SampleResult add_sample_mods_in_the_way(SampleGameBuilder& builder);
SampleResult add_sample_cyberware(SampleGameBuilder& builder);

// Pieces the modules share.

// The player bodies' shapes and detail (the mods' replacement body starts from them).
HumanoidShape sample_player_shape(const SampleGameBuilder& builder, bool feminine);
HumanoidDetail sample_player_detail();
// The .mi depot path a player body's mesh names.
std::string sample_body_material(bool feminine);

// The nipple overlay of a body: per level of detail one primitive holding two round patches
// of `rings` rings of `segments` quads (halved at the second level) 0.8 mm above the breasts'
// apexes, skinned to `skeleton`. Its first texture set is its own layout (left patch around
// (0.25, 0.5), right around (0.75, 0.5)); the second maps it onto the body's skin.
std::vector<MeshPart> nipple_overlay(const HumanoidSurface& surface, std::span<const HumanoidJoint> skeleton,
                                     std::uint32_t rings = 6, std::uint32_t segments = 24);

// Female V's breast sizes: the depot-path and target-name suffix, and the factor on the
// breasts' bulge.
struct BreastVariant {
  std::string_view name;
  float factor;
};
inline constexpr BreastVariant kBreastVariants[] = {{"breast_small", 0.7f}, {"breast_big", 1.35f}};
// A feminine body and its breast-size variants, in that order: one topology.
std::vector<HumanoidBody> breast_variant_bodies(const HumanoidShape& shape, const HumanoidDetail& detail);
// The body morphtarget over bodies[0] (the depot path `base_mesh`) whose targets
// "t0_000_pwa_base__full_<variant>" move it to each further body: every moved vertex a diff.
ResourceResult<Json> breast_morphtarget(std::string_view base_mesh, std::span<const HumanoidBody> bodies);
// The morphtarget over variants[0] (the depot path `base_mesh`, one mesh's parts per variant in
// kBreastVariants order after the plain one) whose targets "<prefix>_<variant>" move it to each
// further variant: every moved vertex a diff.
ResourceResult<Json> variant_morphtarget(std::string_view base_mesh, std::string_view prefix,
                                         std::span<const std::vector<MeshPart>> variants,
                                         std::span<const HumanoidJoint> skeleton);

// A plain player base head (sample_game_heads.cpp): at the first level of detail a face and a
// scalp primitive meeting on one ring, at the second one primitive; the open neck ring at the
// un-jittered player body's neck height, 6 % wider than its neck opening; skinned to Root..Head
// of the body's skeleton and a "Jaw".
struct SampleHead {
  std::vector<MeshPart> parts;
  std::vector<HumanoidJoint> skeleton;
};
SampleHead sample_base_head(bool feminine);

// A player body that garments are made to fit.
struct SampleWearer {
  HumanoidShape shape;
  HumanoidBody body;
  BodyLayout layout;
};
SampleWearer sample_wearer(const SampleGameBuilder& builder, bool feminine);

// Garment geometry over a wearer, one primitive per level of detail (`lods`, at most 2), moved
// `offset` metres off the skin: a top covering the torso from height `bottom` (a fraction of
// the figure's unit height, 1.0 = the waist) up to below the neck; a skirt from the waist that
// leaves the legs and flares out to height `hem`, `rows` rings of `columns` quads.
std::vector<MeshPart> sample_top(const SampleWearer& wearer, float bottom, float offset, std::uint32_t lods);
std::vector<MeshPart> sample_skirt(const SampleWearer& wearer, float hem, float flare, float offset,
                                   std::uint32_t rows = 28, std::uint32_t columns = 64);

// A garment: its .mesh depot path, primitives and whether they are skinned to the wearer.
struct SampleGarment {
  std::string depot_path;
  std::vector<MeshPart> parts;
  std::vector<HumanoidJoint> skeleton;  // empty: unskinned
};
// One mesh component of a garment entity: the mesh's depot path as the entity writes it,
// whether it is skinned, and whether "components" lists it (the compiled chunks always do).
struct EntityMeshComponent {
  std::string mesh_path;
  bool skinned = true;
  bool in_components = true;
};
// A garment entity showing `meshes`: each a mesh component with its "skinning" (skinned only)
// and "parentTransform" bindings to "root" as handles, defined where the document first meets
// them ("components" before the compiled chunks) and referenced after.
Json garment_entity_document(std::span<const EntityMeshComponent> meshes);
// Adds the garment's .mesh and, beside it, its .ent (same stem).
SampleResult add_garment_files(SampleGameBuilder& builder, std::string_view archive, const SampleGarment& garment);

// The installed garment mod's garments (two new feminine garments and a replacement of the
// game's basic tank top) into `archive`; the same bytes for the same seed wherever they go.
SampleResult add_street_threads_garments(SampleGameBuilder& builder, std::string_view archive);

}  // namespace tvl::testkit
