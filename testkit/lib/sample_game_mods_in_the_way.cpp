// The sample game's mods in the way of a body mod (only with `mods_in_the_way`), and the files
// the deploy check must pass over:
//   archive/pc/mod/alt_body.archive        female V's plain body
//   mods/BodyPlus (info.json name "  Body Plus  ")  the plain and the big-breast bodies
//   mods/NoName   (info.json name blank)   the small-breast body
//   archive/pc/mod/some_body.archive       female V's plain body, deployed by Vortex: listed in
//                                          vortex.deployment.json in the game folder, whose
//                                          targetPath is the Windows drive path Vortex writes under Wine
//   archive/pc/mod/body_types.xl           a player block registering body types in a bracketed list
//   archive/pc/mod/tavrel_body.archive     the program's own build, its .tavrel.json marker beside it
//   archive/pc/mod/LOUD_BODY.ARCHIVE       female V's plain body, the extension in capitals
//   archive/pc/mod/old_body.archive.bak    a body archive put away by hand (not an archive)
//   archive/pc/mod/damaged_body.archive    an archive whose index points past its end
//   Vortex manifests: in the game folder, three levels below it, four levels below it (too deep),
//   in archive/pc/content (never looked at), one named in capitals and one that is not JSON.
#include <fmt/format.h>

#include "red4/shared_types.h"
#include "testkit/lib/rdar_writer.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

namespace {

constexpr std::string_view kPlainBody = "archive/pc/mod/alt_body.archive";
constexpr std::string_view kRedmodArchive = "mods/BodyPlus/archives/body_plus.archive";
constexpr std::string_view kBlankRedmodArchive = "mods/NoName/archives/no_name.archive";
constexpr std::string_view kVortexBody = "archive/pc/mod/some_body.archive";
constexpr std::string_view kOwnBuild = "archive/pc/mod/tavrel_body.archive";
constexpr std::string_view kCapitalBody = "archive/pc/mod/LOUD_BODY.ARCHIVE";

// An archive whose header points its index past the end of the file.
std::string damaged_archive(std::string_view depot_path) {
  std::string bytes = build_rdar({rdar_file(depot_path, "x")});
  put_le64(bytes, 8, 0xFFFFFFFFull);
  return bytes;
}

// A manifest listing `files` (relPath, source) with an optional targetPath.
std::string vortex_manifest(std::optional<std::string_view> target_path,
                            std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
  Json manifest = {{"instance", "sample"}, {"version", 1}, {"deploymentMethod", "hardlink"}};
  if (target_path) manifest["targetPath"] = *target_path;
  Json list = Json::array();
  for (const auto& [relative, source] : files) list.push_back(Json{{"relPath", relative}, {"source", source}, {"target", ""}});
  manifest["files"] = std::move(list);
  return dump_pretty(manifest) + "\n";
}

}  // namespace

SampleResult add_sample_mods_in_the_way(SampleGameBuilder& builder) {
  if (!builder.options().mods_in_the_way) return {};

  // female V's three bodies, a little fuller than the game's, made once and packed into each mod
  HumanoidShape shape = sample_player_shape(builder, true);
  SampleRng rng = builder.rng("mods in the way");
  shape.breast = rng.jitter(shape.breast * 1.15f, 0.02f);
  const std::vector<HumanoidBody> bodies = breast_variant_bodies(shape, sample_player_detail());
  std::vector<std::string> meshes;  // plain, big breasts, small breasts: the GAME_BODIES order
  for (const size_t body : {size_t{0}, size_t{2}, size_t{1}}) {
    auto mesh = parts_mesh_document(bodies[body].parts, bodies[body].skeleton, sample_body_material(true));
    if (!mesh) return std::unexpected(fmt::format("{}: {}", red4::GAME_BODIES[meshes.size()].depot_path, mesh.error()));
    meshes.push_back(resource_bytes(*mesh));
  }
  const auto add_body = [&](std::string_view archive, size_t row) {
    builder.add(archive, red4::GAME_BODIES[row].depot_path, meshes[row]);
  };

  add_body(kPlainBody, 0);
  add_body(kRedmodArchive, 0);
  add_body(kRedmodArchive, 1);
  builder.add_loose("mods/BodyPlus/info.json", dump_pretty(Json{{"name", "  Body Plus  "}, {"version", "1.0.0"}}) + "\n");
  add_body(kBlankRedmodArchive, 2);
  builder.add_loose("mods/NoName/info.json", dump_pretty(Json{{"name", " \t "}, {"version", "0.1.0"}}) + "\n");
  add_body(kVortexBody, 0);
  add_body(kOwnBuild, 0);
  builder.add(kOwnBuild, "base\\tavrel\\built_with_corvane.bin", "built with Corvane\n");
  builder.add_loose(fmt::format("{}.tavrel.json", kOwnBuild), "{\n  \"tool\": \"Corvane 0.2.0\"\n}\n");
  add_body(kCapitalBody, 0);
  builder.add_loose("archive/pc/mod/old_body.archive.bak",
                    build_rdar({rdar_file(red4::GAME_BODIES[0].depot_path, meshes[0])}));
  builder.add_loose("archive/pc/mod/damaged_body.archive", damaged_archive(red4::GAME_BODIES[0].depot_path));
  builder.add_loose("archive/pc/mod/body_types.xl", "# body types for V\n"
                                                    "player:\n"
                                                    "  bodyTypes: [ Lush, 'Athletic', \"Petite\", Lush ]  # three\n"
                                                    "resource:\n"
                                                    "  patch: {}\n");

  // Vortex's manifests; the one in the game folder deploys some_body.archive
  builder.add_loose("vortex.deployment.json",
                    vortex_manifest("Z:\\home\\player\\Games\\cyberpunk-2077\\drive_c\\Cyberpunk 2077",
                                    {{"archive\\pc\\mod\\some_body.archive", "Some Body-1234-1-0-1700000000"}}));
  builder.add_loose("mods/BodyPlus/archives/vortex.deployment.redmod.json",
                    vortex_manifest(std::nullopt, {{"gone.archive", "Gone-1-1-0"}}));
  builder.add_loose("mods/BodyPlus/archives/deep/vortex.deployment.json",
                    vortex_manifest(std::nullopt, {{"too_deep.archive", "Too Deep-2-1-0"}}));
  builder.add_loose("archive/pc/content/vortex.deployment.json",
                    vortex_manifest(std::nullopt, {{"basegame_1_engine.archive", "Never-3-1-0"}}));
  builder.add_loose("archive/VORTEX.DEPLOYMENT.SOUND.JSON", vortex_manifest(std::nullopt, {}));
  builder.add_loose("bin/vortex.deployment.broken.json", "{\"files\": [\n");
  return {};
}

}  // namespace tvl::testkit
