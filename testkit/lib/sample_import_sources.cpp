// The import sources: a body mod folder with a loose body and its morphtarget, a body pack of
// two archives (three bodies, two for the same game body, each with its own skin texture) under
// a REDmod-style info.json, and two loose meshes in a plain folder. Every body is a humanoid of
// the test kit shaped a little apart from the game's, so an import is visibly not the game body.
// Beside them the garment mod archives.
#include "testkit/lib/sample_import_sources.h"

#include <fmt/format.h>

#include "red4/shared_types.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

namespace {

constexpr std::string_view kPackMaterialFolder = "base\\characters\\common\\player_base_bodies\\body_pack\\";
constexpr std::string_view kSkinMaster = "base\\characters\\common\\skin\\skin.mt";
constexpr std::uint32_t kPackTextureSize = 256;
constexpr size_t kMaleRow = 3;
constexpr size_t kNpcWomanRow = 4;

// One body of the pack: its mesh at `body_path` in `archive`, naming `<name>.mi`, which derives
// from `<name>_skin.mi`, whose Albedo is `texture` (a skin of `tone` with the body's areolas).
SampleResult add_pack_body(SampleGameBuilder& builder, std::string_view archive, std::string_view body_path,
                           const HumanoidShape& shape, const HumanoidBody& body, std::string_view name,
                           std::string_view texture, const std::array<std::uint8_t, 3>& tone) {
  const HumanoidSurface surface(shape);
  std::vector<glm::vec2> areolas;
  for (int side : {1, -1}) {
    const glm::vec2 apex = surface.breast_apex(side);
    areolas.push_back(surface.torso_uv(apex.x, apex.y));
  }
  const std::vector<std::uint8_t> png =
      skin_texture_png(kPackTextureSize, tone, areolas, 0.011f, builder.rng(texture));
  auto xbm = xbm_document(png);
  if (!xbm) return std::unexpected(fmt::format("{}: {}", texture, xbm.error()));

  const std::string material = fmt::format("{}{}.mi", kPackMaterialFolder, name);
  const std::string skin_material = fmt::format("{}{}_skin.mi", kPackMaterialFolder, name);
  auto mesh = parts_mesh_document(body.parts, body.skeleton, material);
  if (!mesh) return std::unexpected(fmt::format("{}: {}", body_path, mesh.error()));
  builder.add_resource(archive, body_path, *mesh);
  const MaterialTexture albedo[] = {{"Albedo", std::string(texture)}};
  builder.add_resource(archive, skin_material, material_instance_document(kSkinMaster, albedo));
  builder.add_resource(archive, material, material_instance_document(skin_material, {}));
  builder.add_resource(archive, texture, *xbm);
  return {};
}

SampleResult add_my_body(SampleGameBuilder& builder) {
  HumanoidShape shape = sample_player_shape(builder, true);
  shape.waist *= 0.94f;
  shape.breast *= 1.25f;
  const std::vector<HumanoidBody> bodies = breast_variant_bodies(shape, sample_player_detail());
  const std::string_view body_path = red4::GAME_BODIES[0].depot_path;
  auto mesh = parts_mesh_document(bodies[0].parts, bodies[0].skeleton, sample_body_material(true));
  if (!mesh) return std::unexpected(fmt::format("{}: {}", kImportMyBodyMesh, mesh.error()));
  builder.add_loose(kImportMyBodyMesh, resource_bytes(*mesh));
  auto morph = breast_morphtarget(body_path, bodies);
  if (!morph) return std::unexpected(fmt::format("{}: {}", kImportMyBodyMorphtarget, morph.error()));
  builder.add_loose(kImportMyBodyMorphtarget, resource_bytes(*morph));
  return {};
}

SampleResult add_body_pack(SampleGameBuilder& builder) {
  builder.add_loose(kImportPackInfo, fmt::format("{{\n  \"name\": \"{}\",\n  \"version\": \"1.2.0\",\n"
                                                 "  \"description\": \"Three bodies for the import\"\n}}\n",
                                                 kImportPackName));
  const std::string_view female_path = red4::GAME_BODIES[0].depot_path;

  // the main archive: female V with fuller hips and her morphtarget, then male V broader
  HumanoidShape female = sample_player_shape(builder, true);
  female.hips *= 1.1f;
  female.glute *= 1.4f;
  const std::vector<HumanoidBody> females = breast_variant_bodies(female, sample_player_detail());
  const std::string main(kImportPackMain);
  if (auto done = add_pack_body(builder, main, female_path, female, females[0], "pack_female", kImportPackFemaleTexture,
                                kImportPackFemaleTone);
      !done)
    return done;
  auto morph = breast_morphtarget(female_path, females);
  if (!morph) return std::unexpected(fmt::format("{}: {}", kSampleFemaleMorphtarget, morph.error()));
  builder.add_resource(main, kSampleFemaleMorphtarget, *morph);

  HumanoidShape male = sample_player_shape(builder, false);
  male.shoulders *= 1.12f;
  male.arm *= 1.2f;
  if (auto done = add_pack_body(builder, main, red4::GAME_BODIES[kMaleRow].depot_path, male,
                                humanoid_body(male, sample_player_detail()), "pack_male", kImportPackMaleTexture,
                                kImportPackMaleTone);
      !done)
    return done;

  // the second archive: female V again, slimmer, without a morphtarget
  HumanoidShape slim = sample_player_shape(builder, true);
  slim.girth = 0.9f;
  return add_pack_body(builder, kImportPackMore, female_path, slim, humanoid_body(slim, sample_player_detail()),
                       "pack_more", kImportPackMoreTexture, kImportPackMoreTone);
}

SampleResult add_loose_meshes(SampleGameBuilder& builder) {
  HumanoidShape npc = feminine_humanoid();
  npc.height = 0.97f;
  npc.hips *= 1.06f;
  HumanoidDetail detail;
  detail.lods = 2;
  const HumanoidBody woman = humanoid_body(npc, detail);
  // the NPC woman's own materials, so the game's skin shows on her
  const std::string npc_material = [] {
    std::string_view path = red4::GAME_BODIES[kNpcWomanRow].depot_path;
    const size_t slash = path.rfind('\\');
    const std::string_view stem = path.substr(slash + 1, path.rfind('.') - slash - 1);
    return fmt::format("{}materials\\{}.mi", path.substr(0, slash + 1), stem);
  }();
  auto npc_mesh = parts_mesh_document(woman.parts, woman.skeleton, npc_material);
  if (!npc_mesh) return std::unexpected(fmt::format("{}: {}", kImportNpcMesh, npc_mesh.error()));
  builder.add_loose(kImportNpcMesh, resource_bytes(*npc_mesh));

  HumanoidShape own = masculine_humanoid();
  own.girth = 1.1f;
  const HumanoidBody body = humanoid_body(own, detail);
  auto own_mesh = parts_mesh_document(body.parts, body.skeleton, std::nullopt);
  if (!own_mesh) return std::unexpected(fmt::format("{}: {}", kImportUnmatchedMesh, own_mesh.error()));
  builder.add_loose(kImportUnmatchedMesh, resource_bytes(*own_mesh));
  return {};
}

// The three archives whose mod names come out equal, one garment each, and the archive of
// body parts only.
SampleResult add_garment_archives(SampleGameBuilder& builder) {
  const SampleWearer wearer = sample_wearer(builder, true);
  const SampleGarment garments[] = {
      {std::string(kImportGarmentsNightMesh), sample_top(wearer, 0.8f, 0.012f, 1), wearer.body.skeleton},
      {std::string(kImportGarmentsNeonMesh), sample_top(wearer, 1.2f, 0.005f, 1), wearer.body.skeleton},
      {std::string(kImportGarmentsRainMesh), sample_skirt(wearer, 0.5f, 0.5f, 0.008f, 12, 32), wearer.body.skeleton},
      {std::string(kImportGarmentsBodyPartsMesh), sample_top(wearer, 1.0f, 0.002f, 1), wearer.body.skeleton}};
  const std::string_view archives[] = {kImportGarmentsNight, kImportGarmentsNeon, kImportGarmentsRain,
                                       kImportGarmentsBodyParts};
  for (size_t i = 0; i < std::size(garments); ++i)
    if (auto done = add_garment_files(builder, archives[i], garments[i]); !done) return done;
  return add_street_threads_garments(builder, kImportGarmentsStreetThreads);
}

}  // namespace

std::expected<void, std::string> write_import_sources(const std::filesystem::path& out, std::uint64_t seed) {
  if (auto written = write_skin_fixtures(out, seed); !written) return written;
  SampleGameOptions options;
  options.seed = seed;
  SampleGame files;
  SampleGameBuilder builder(options, files);
  for (auto add : {add_my_body, add_body_pack, add_loose_meshes, add_garment_archives})
    if (auto done = add(builder); !done) return done;
  return write_sample_game(out, files);
}

}  // namespace tvl::testkit
