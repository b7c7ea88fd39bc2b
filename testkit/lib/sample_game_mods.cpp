// The sample game's mods (only with `mods`): in archive/pc/mod a body mod that replaces
// female V's plain body and brings its own morphtarget, with an ArchiveXL file registering a
// body type, and a garment mod that adds garments and replaces one of the game's, deployed by
// Vortex (its deployment manifest lies beside it); in mods/ a REDmod with its info.json adding
// a garment for male V.
#include <fmt/format.h>

#include "red4/shared_types.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

namespace {

constexpr std::string_view kBodyMod = "archive/pc/mod/curvy_body.archive";
constexpr std::string_view kGarmentMod = "archive/pc/mod/street_threads.archive";
constexpr std::string_view kRedmodFolder = "mods/SleekSuits";

// The body mod: female V's plain body with fuller hips and breasts, same topology, and the
// morphtarget drawing the game's two breast sizes over it.
SampleResult add_body_mod(SampleGameBuilder& builder) {
  HumanoidShape shape = sample_player_shape(builder, true);
  SampleRng rng = builder.rng(kBodyMod);
  shape.hips = rng.jitter(shape.hips * 1.08f, 0.02f);
  shape.glute *= 1.3f;
  shape.breast *= 1.2f;
  const std::vector<HumanoidBody> bodies = breast_variant_bodies(shape, sample_player_detail());
  const std::string_view body_path = red4::GAME_BODIES[0].depot_path;
  auto mesh = parts_mesh_document(bodies[0].parts, bodies[0].skeleton, sample_body_material(true));
  if (!mesh) return std::unexpected(fmt::format("{}: {}", body_path, mesh.error()));
  builder.add_resource(kBodyMod, body_path, *mesh);
  auto morph = breast_morphtarget(body_path, bodies);
  if (!morph) return std::unexpected(fmt::format("{}: {}", kSampleFemaleMorphtarget, morph.error()));
  builder.add_resource(kBodyMod, kSampleFemaleMorphtarget, *morph);

  // ArchiveXL: the body type it registers for the player, and the file it patches
  builder.add_loose("archive/pc/mod/curvy_body.xl", fmt::format("# Curvy Body: body type for V\n"
                                                                "player:\n"
                                                                "  bodyTypes: [ CurvyBody ]\n"
                                                                "resource:\n"
                                                                "  patch:\n"
                                                                "    base\\characters\\common\\player_base_bodies\\patch.mesh:\n"
                                                                "      - {}\n",
                                                                body_path));
  return {};
}

}  // namespace

SampleResult add_street_threads_garments(SampleGameBuilder& builder, std::string_view archive) {
  const SampleWearer wearer = sample_wearer(builder, true);
  const SampleGarment garments[] = {
      {"base\\characters\\garment\\street_threads\\torso\\t1_200_crop__mesh\\t1_200_pwa_crop__mesh.mesh",
       sample_top(wearer, 1.15f, 0.004f, 1), wearer.body.skeleton},
      {"base\\characters\\garment\\street_threads\\legs\\l1_210_skirt__long\\l1_210_pwa_skirt__long.mesh",
       sample_skirt(wearer, 0.42f, 0.7f, 0.009f), wearer.body.skeleton},
      {"base\\characters\\garment\\player_equipment\\torso\\t1_001_tank__basic\\t1_001_pwa_tank__basic.mesh",
       sample_top(wearer, 0.95f, 0.007f, 2), wearer.body.skeleton}};
  for (const SampleGarment& garment : garments)
    if (auto done = add_garment_files(builder, archive, garment); !done) return done;
  return {};
}

namespace {

// The garment mod: its garments, deployed by Vortex.
SampleResult add_garment_mod(SampleGameBuilder& builder) {
  if (auto done = add_street_threads_garments(builder, kGarmentMod); !done) return done;
  // Vortex deployed it: the manifest in the folder it deployed to, paths relative to it
  const Json manifest = {
      {"instance", "sample"},
      {"version", 1},
      {"deploymentMethod", "hardlink"},
      {"deploymentTime", 1700000000},
      {"files", Json::array({Json{{"relPath", "street_threads.archive"},
                                  {"source", "Street Threads-4321-1-2-1700000000"},
                                  {"target", ""}}})}};
  builder.add_loose("archive/pc/mod/vortex.deployment.json", dump_pretty(manifest) + "\n");
  return {};
}

// The REDmod: a jacket for male V, named in info.json.
SampleResult add_redmod(SampleGameBuilder& builder) {
  const SampleWearer wearer = sample_wearer(builder, false);
  const std::string archive = fmt::format("{}/archives/sleek_suits.archive", kRedmodFolder);
  const SampleGarment jacket{"base\\characters\\garment\\sleek_suits\\torso\\t2_300_jacket__sleek\\t2_300_pma_jacket__sleek.mesh",
                             sample_top(wearer, 0.90f, 0.012f, 2), wearer.body.skeleton};
  if (auto done = add_garment_files(builder, archive, jacket); !done) return done;
  const Json info = {{"name", "Sleek Suits"},
                     {"version", "1.1.0"},
                     {"description", "Tailored jackets for V."},
                     {"customSounds", Json::array()}};
  builder.add_loose(fmt::format("{}/info.json", kRedmodFolder), dump_pretty(info) + "\n");
  return {};
}

}  // namespace

SampleResult add_sample_mods(SampleGameBuilder& builder) {
  if (!builder.options().mods) return {};
  if (auto done = add_body_mod(builder); !done) return done;
  if (auto done = add_garment_mod(builder); !done) return done;
  return add_redmod(builder);
}

}  // namespace tvl::testkit
