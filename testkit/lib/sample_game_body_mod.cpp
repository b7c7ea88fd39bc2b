// The sample game's body mod with dependencies (only with `body_mod`): the installed mods an
// imported body needs, across mods and the game.
//   A  archive/pc/mod/inked_skin.archive: female V's body mesh at its game depot path with its
//      morphtarget beside it; the mesh names A's two materials, a material of the game, a
//      texture no archive holds, a placeholder path and the morphtarget. A's materials name
//      A's textures and a third material of A naming B's material setup (one round later, so
//      that B's 41 detail textures, named by A's nails material, are a round of their own).
//   B  mods/SkinDetails (a REDmod named "Skin Details"): the material setup, which names B's
//      material template and a microblend texture of the game, the template and the textures.
//   C  archive/pc/mod/tattoo_patch.archive, later in load order: one texture A holds as well.
//   ArchiveXL files: Inked_Skin.xl beside A (its stem differs only in letter case); in
//   archive/pc/mod/patches one naming a file of B as a dash item with backslashes, one naming
//   it with forward slashes only, and one with an ownership marker beside it.
#include <fmt/format.h>

#include "red4/shared_types.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

namespace {

constexpr std::string_view kModA = "archive/pc/mod/inked_skin.archive";
constexpr std::string_view kModC = "archive/pc/mod/tattoo_patch.archive";
constexpr std::string_view kModBFolder = "mods/SkinDetails";
constexpr std::string_view kModBArchive = "mods/SkinDetails/archives/skin_details.archive";

constexpr std::string_view kAFolder = "base\\characters\\common\\player_base_bodies\\inked_skin\\";
constexpr std::string_view kBFolder = "base\\surfaces\\skin_details\\";

// Textures of B that A's nails material names one by one.
constexpr int kDetailTextures = 41;

// A small texture resource of one colour.
ResourceResult<Json> flat_texture(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 4 * 4; ++i) pixels.insert(pixels.end(), {red, green, blue});
  return xbm_document(encode_png_rgb(4, 4, pixels));
}

SampleResult add_texture(SampleGameBuilder& builder, std::string_view archive, const std::string& depot_path,
                         SampleRng& rng) {
  auto texture = flat_texture(static_cast<std::uint8_t>(rng.next()), static_cast<std::uint8_t>(rng.next()),
                              static_cast<std::uint8_t>(rng.next()));
  if (!texture) return std::unexpected(fmt::format("{}: {}", depot_path, texture.error()));
  builder.add_resource(archive, depot_path, *texture);
  return {};
}

}  // namespace

SampleResult add_sample_body_mod(SampleGameBuilder& builder) {
  if (!builder.options().body_mod) return {};
  SampleRng rng = builder.rng(kModA);

  const std::string body_material = fmt::format("{}inked_body.mi", kAFolder);
  const std::string base_material = fmt::format("{}inked_base.mi", kAFolder);
  const std::string nails_material = fmt::format("{}inked_nails.mi", kAFolder);
  const std::string body_diffuse = fmt::format("{}inked_body_d.xbm", kAFolder);
  const std::string body_normal = fmt::format("{}inked_body_n.xbm", kAFolder);
  const std::string nails_diffuse = fmt::format("{}inked_nails_d.xbm", kAFolder);
  const std::string setup = fmt::format("{}skin_details.mlsetup", kBFolder);
  const std::string layer = fmt::format("{}skin_pores.mltemplate", kBFolder);
  const std::string microblend = "base\\surfaces\\microblends\\skin_pores.xbm";
  const std::string game_material = fmt::format("{}materials\\t0_000_pwa_base__full_skin.mi",
                                                "base\\characters\\common\\player_base_bodies\\player_female_average\\");

  // A: the body, its morphtarget, materials and textures
  HumanoidShape shape = sample_player_shape(builder, true);
  shape.breast *= 1.1f;
  const std::vector<HumanoidBody> bodies = breast_variant_bodies(shape, sample_player_detail());
  const std::string_view body_path = red4::GAME_BODIES[0].depot_path;
  auto mesh = parts_mesh_document(bodies[0].parts, bodies[0].skeleton, body_material);
  if (!mesh) return std::unexpected(fmt::format("{}: {}", body_path, mesh.error()));
  Json& external = (*mesh)["Data"]["RootChunk"]["externalMaterials"];
  external.push_back(resource_reference(nails_material));
  external.push_back(resource_reference(game_material));
  external.push_back(resource_reference(fmt::format("{}inked_body_lost_d.xbm", kAFolder)));
  external.push_back(resource_reference(fmt::format("{}{{gender}}\\inked_variant.mi", kAFolder)));
  (*mesh)["Data"]["RootChunk"]["morphtarget"] = resource_reference(kSampleFemaleMorphtarget);
  builder.add_resource(kModA, body_path, *mesh);
  auto morph = breast_morphtarget(body_path, bodies);
  if (!morph) return std::unexpected(fmt::format("{}: {}", kSampleFemaleMorphtarget, morph.error()));
  builder.add_resource(kModA, kSampleFemaleMorphtarget, *morph);

  // body .mi -> base .mi (the setup of B) -> the game's body material
  const MaterialTexture body_slots[] = {{"Albedo", body_diffuse}, {"Normal", body_normal}};
  builder.add_resource(kModA, body_material, material_instance_document(base_material, body_slots));
  const MaterialTexture base_slots[] = {{"MultilayerSetup", setup}};
  builder.add_resource(kModA, base_material, material_instance_document(sample_body_material(true), base_slots));
  std::vector<MaterialTexture> nails_slots = {{"Albedo", nails_diffuse}};
  std::vector<std::string> details;
  for (int i = 0; i < kDetailTextures; ++i) {
    details.push_back(fmt::format("{}detail_{:02}.xbm", kBFolder, i));
    nails_slots.push_back({fmt::format("Detail{:02}", i), details.back()});
  }
  builder.add_resource(kModA, nails_material, material_instance_document(sample_body_material(true), nails_slots));
  for (const std::string& texture : {body_diffuse, body_normal, nails_diffuse})
    if (auto done = add_texture(builder, kModA, texture, rng); !done) return done;

  // B: the material setup, its template and the detail textures, as a REDmod
  const MaterialSetupLayer layers[] = {{layer, microblend}};
  builder.add_resource(kModBArchive, setup, material_setup_document(layers));
  builder.add_resource(kModBArchive, layer, material_template_document(details.front()));
  for (const std::string& texture : details)
    if (auto done = add_texture(builder, kModBArchive, texture, rng); !done) return done;
  const Json info = {{"name", "Skin Details"}, {"version", "2.0.0"}, {"description", "Pores and freckles for V."}};
  builder.add_loose(fmt::format("{}/info.json", kModBFolder), dump_pretty(info) + "\n");

  // the game's microblend
  if (auto done = add_texture(builder, kSampleEngineArchive, microblend, rng); !done) return done;

  // C: a tattoo patch that also holds A's body normal map
  if (auto done = add_texture(builder, kModC, body_normal, rng); !done) return done;

  // ArchiveXL files
  builder.add_loose("archive/pc/mod/Inked_Skin.xl", "# Inked Skin\nresource:\n  patch: {}\n");
  builder.add_loose("archive/pc/mod/patches/detail_patch.xl",
                    fmt::format("resource:\n  patch:\n    {}:\n      - {}\n", layer, details[3]));
  std::string slashed = details[4];
  for (char& c : slashed)
    if (c == '\\') c = '/';
  builder.add_loose("archive/pc/mod/patches/slash_patch.xl", fmt::format("resource:\n  patch:\n    - {}\n", slashed));
  builder.add_loose("archive/pc/mod/patches/tavrel_patch.xl", fmt::format("resource:\n  patch:\n    - {}\n", details[5]));
  builder.add_loose("archive/pc/mod/patches/tavrel_patch.xl.tavrel.json", "{}\n");
  return {};
}

}  // namespace tvl::testkit
