// The sample game's mods in the way (`mods_in_the_way`): which archives hold which bodies, the
// REDmod names, the Vortex manifests, the own build's marker and the files meant to be passed over.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/base/json.h"
#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "red4/shared_types.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/rdar_writer.h"
#include "testkit/lib/sample_game.h"

namespace tvl::testkit::sample_mods_in_the_way_cases {
namespace {

// Finds a loose file by its exact path, capitals included. The pointer leads into
// `game.loose_files`, so it is good only while that list lives unchanged. A path not in the list
// gives nullptr, which the tests use to check absence as well as presence.
const SampleLooseFile* loose(const SampleGame& game, std::string_view path) {
  for (const SampleLooseFile& file : game.loose_files)
    if (file.path == path) return &file;
  return nullptr;
}

// Keeps the archive's stored order, so the comparisons below check the order of the files as well
// as their names. A missing archive records a failure and gives an empty list, which lets the
// remaining checks of the test still run.
std::vector<std::string> depot_paths(const SampleGame& game, std::string_view archive) {
  std::vector<std::string> paths;
  const SampleArchive* found = game.archive(archive);
  EXPECT_NE(found, nullptr) << archive;
  if (found)
    for (const SampleFile& file : found->files) paths.push_back(file.depot_path);
  return paths;
}

// `row` indexes GAME_BODIES and isn't range-checked. The path is normalized because the archives
// are compared by normalized depot paths.
std::string body(size_t row) { return red4::normalize_depot_path(red4::GAME_BODIES[row].depot_path); }

TEST(SampleModsInTheWay, OnlyWithTheOption) {
  SampleGameOptions options;
  options.phantom_liberty = false;
  auto without = build_sample_game(options);
  ASSERT_TRUE(without.has_value()) << without.error();
  // Both paths are ones the next test expects to find, so their absence here is down to the option
  // and not to a misspelt path.
  EXPECT_EQ(without->archive("archive/pc/mod/alt_body.archive"), nullptr);
  EXPECT_EQ(loose(*without, "vortex.deployment.json"), nullptr);
}

TEST(SampleModsInTheWay, BodiesManifestsAndOddFiles) {
  SampleGameOptions options;
  options.phantom_liberty = false;
  options.mods_in_the_way = true;
  options.mods = true;
  options.body_mod = true;
  GameTree tree(false);
  // Writes the folder to disk and also returns the game in memory. `loose` and `depot_paths` look
  // at the memory side; the index reads near the end look at the written files.
  auto game = make_sample_game(tree.root() / "game", options);
  ASSERT_TRUE(game.has_value()) << game.error();

  EXPECT_EQ(depot_paths(*game, "archive/pc/mod/alt_body.archive"), std::vector<std::string>{body(0)});
  EXPECT_EQ(depot_paths(*game, "mods/BodyPlus/archives/body_plus.archive"), (std::vector<std::string>{body(0), body(1)}));
  EXPECT_EQ(depot_paths(*game, "mods/NoName/archives/no_name.archive"), std::vector<std::string>{body(2)});
  EXPECT_EQ(depot_paths(*game, "archive/pc/mod/some_body.archive"), std::vector<std::string>{body(0)});
  EXPECT_EQ(depot_paths(*game, "archive/pc/mod/LOUD_BODY.ARCHIVE"), std::vector<std::string>{body(0)});
  EXPECT_EQ(depot_paths(*game, "archive/pc/mod/tavrel_body.archive"),
            (std::vector<std::string>{body(0), "base\\tavrel\\built_with_corvane.bin"}));
  // each body a mesh of its own shape, all three of one topology
  const std::string plain = game->archive("archive/pc/mod/alt_body.archive")->files[0].bytes;
  EXPECT_NE(plain, game->find(red4::GAME_BODIES[0].depot_path)->bytes);  // the game's own comes first

  // Uses EXPECT and an empty fallback because gtest's ASSERT macros can't be used in a lambda that
  // returns a value. The empty string differs from both names expected below, so a missing file
  // can't pass.
  const auto name_of = [&](std::string_view path) {
    const SampleLooseFile* file = loose(*game, path);
    EXPECT_NE(file, nullptr) << path;
    return file ? Json::parse(file->bytes)["name"].get<std::string>() : std::string();
  };
  // The spaces around the name and the blank-only name after it must reach the JSON untrimmed, so
  // that whoever reads the names has to deal with them.
  EXPECT_EQ(name_of("mods/BodyPlus/info.json"), "  Body Plus  ");
  EXPECT_EQ(name_of("mods/NoName/info.json"), " \t ");
  ASSERT_NE(loose(*game, "archive/pc/mod/tavrel_body.archive.tavrel.json"), nullptr);

  // the Vortex deployment: a Windows drive targetPath, the file relative to the game folder
  const Json vortex = Json::parse(loose(*game, "vortex.deployment.json")->bytes);
  EXPECT_TRUE(vortex["targetPath"].get<std::string>().starts_with("Z:\\"));
  EXPECT_EQ(vortex["files"][0]["relPath"], "archive\\pc\\mod\\some_body.archive");
  EXPECT_EQ(vortex["files"][0]["source"], "Some Body-1234-1-0-1700000000");
  for (std::string_view manifest :
       {"mods/BodyPlus/archives/vortex.deployment.redmod.json", "mods/BodyPlus/archives/deep/vortex.deployment.json",
        "archive/pc/content/vortex.deployment.json", "archive/VORTEX.DEPLOYMENT.SOUND.JSON"})
    EXPECT_NO_THROW(Json::parse(loose(*game, manifest)->bytes).size()) << manifest;
  // The throw has to come from parsing the text, so the file must be present and its content must
  // be malformed JSON.
  EXPECT_THROW(Json::parse(loose(*game, "bin/vortex.deployment.broken.json")->bytes).size(), Json::exception);

  // as written: the .bak a real archive, the damaged one refused, the capitals kept
  const std::filesystem::path mod = tree.root() / "game/archive/pc/mod";
  auto bak = red4::read_archive_index(mod / "old_body.archive.bak");
  ASSERT_TRUE(bak.has_value());
  EXPECT_TRUE(bak->contains_path(red4::GAME_BODIES[0].depot_path));
  EXPECT_FALSE(red4::read_archive_index(mod / "damaged_body.archive").has_value());
  // On a file system that tells capitals apart, this passes only if the name was written in
  // capitals.
  EXPECT_TRUE(std::filesystem::is_regular_file(mod / "LOUD_BODY.ARCHIVE"));
  // One list mixes a bare, a single-quoted and a double-quoted entry and names Lush twice, so the
  // text has to be matched literally, quotes and repeat included.
  EXPECT_NE(loose(*game, "archive/pc/mod/body_types.xl")->bytes.find("bodyTypes: [ Lush, 'Athletic', \"Petite\", Lush ]"),
            std::string::npos);
  // --mods' own manifest is still there
  EXPECT_NE(loose(*game, "archive/pc/mod/vortex.deployment.json"), nullptr);
}

}  // namespace
}  // namespace tvl::testkit::sample_mods_in_the_way_cases
