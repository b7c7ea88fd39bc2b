// V's player entities in the sample game: the big third-person entity with its compiled
// "breasts" component, the layouts the other entities show, handles shared between the
// component list and the compiled chunks; and the Unique V rig framework of `unique_v` with its
// .xl files and the damaged archives around it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/process.h"
#include "red4/game/installed_mods.h"
#include "testkit/lib/rdar_writer.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::testkit::sample_game_players_cases {
namespace {

using sample_game_test::document_of;
using sample_game_test::shared_game;

const std::string kFolder(kSamplePlayerFolder);

using Names = std::array<const char*, 5>;
// The order matters. The framework test below takes indexes 0 to 3 for the entities the framework
// holds and leaves out index 4, the first-person one. `kMale` must keep the same order.
const Names kFemale = {"player_wa_tpp.ent", "player_wa_tpp_reflexion.ent", "player_wa_tpp_cutscene.ent",
                               "player_wa_tpp_cutscene_no_impostor.ent", "player_wa_fpp.ent"};
const Names kMale = {"player_ma_tpp.ent", "player_ma_tpp_reflexion.ent", "player_ma_tpp_cutscene.ent",
                             "player_ma_tpp_cutscene_no_impostor.ent", "player_ma_fpp.ent"};

const Json& root_of(const Json& entity) { return entity["Data"]["RootChunk"]; }
// Gives a reference into the document passed in, so the document must outlive its use. A temporary
// is fine only within the same full expression.
const Json& chunks_of(const Json& entity) { return root_of(entity)["compiledData"]["Data"]["Chunks"]; }

// Each comparison adds 0 or 1, so the result also tells a doubled name from a single one.
std::size_t named(const Json& list, std::string_view name) {
  std::size_t found = 0;
  for (const Json& item : list) found += item["name"]["$value"] == name;
  return found;
}

// The handle ids a value defines and refers to, in document order.
void handles_in(const Json& value, std::vector<std::string>& defined, std::vector<std::string>& referred) {
  // An object counts as a definition or as a reference, never both. The search then goes on into
  // every member, since a definition's own data may hold further handles. Results are appended and
  // the lists are not cleared, so one list can gather several calls.
  if (value.is_object()) {
    if (value.contains("HandleId")) defined.push_back(value["HandleId"].get<std::string>());
    else if (value.contains("HandleRefId")) referred.push_back(value["HandleRefId"].get<std::string>());
  }
  if (value.is_structured())
    for (const Json& member : value) handles_in(member, defined, referred);
}

TEST(SamplePlayers, TheTenEntitiesAndTheirComponentLayouts) {
  const SampleGame& game = shared_game().game;
  const SampleArchive* gamedata = game.archive(kSampleGamedataArchive);
  ASSERT_NE(gamedata, nullptr);
  std::size_t total = 0;
  for (const Names& names : {kFemale, kMale}) {
    for (const char* name : names) {
      SCOPED_TRACE(name);
      const SampleFile* file = game.find(kFolder + name);
      ASSERT_NE(file, nullptr);
      total += file->bytes.size();
      const Json entity = document_of(game, kFolder + name);
      // one definition per handle, before its references; some defined in "components" and
      // referred to from the chunks
      std::vector<std::string> defined, referred, in_components, from_chunks;
      handles_in(entity, defined, referred);
      // A set drops repeats, so equal sizes mean that no id is defined twice: ids 0, 1, 1 would
      // give 2 against 3.
      EXPECT_EQ(std::set<std::string>(defined.begin(), defined.end()).size(), defined.size());
      // This call and the next append to `referred` and `defined` again, which spoils both for
      // further counting. They must stay after the uniqueness check; from here on `in_components`
      // and `from_chunks` are the lists that count.
      handles_in(root_of(entity)["components"], in_components, referred);
      handles_in(chunks_of(entity), defined, from_chunks);
      // Passes when at least one handle the chunks refer to is defined in the component list.
      // Taking the list out without moving such definitions would leave the chunks with dangling
      // references.
      EXPECT_THAT(from_chunks, ::testing::Contains(::testing::AnyOfArray(in_components)));
      const bool dictionary = root_of(entity)["compiledData"]["Data"].contains("CruidDict");
      // The female first-person entity alone lacks the dictionary; the male one has it. The
      // string_view makes this a comparison of text instead of pointers.
      EXPECT_EQ(dictionary, std::string_view(name) != "player_wa_fpp.ent");
      if (dictionary) {
        EXPECT_EQ(root_of(entity)["compiledData"]["Data"]["CruidDict"].size(), chunks_of(entity).size());
      }
    }
  }
  // The total covers all ten entities. One of them is over 400,000 bytes by itself, as checked
  // below, so the other nine share less than 900,000.
  EXPECT_GT(total, 700'000u);
  EXPECT_LT(total, 1'300'000u);

  auto entity = [&](std::string_view name) { return document_of(game, kFolder + std::string(name)); };
  const Json tpp = entity("player_wa_tpp.ent");
  EXPECT_GT(game.find(kFolder + "player_wa_tpp.ent")->bytes.size(), 400'000u);
  EXPECT_GE(root_of(tpp)["components"].size(), 200u);
  // the template: a compiled breasts component with its own handles, running the game's graph and rig
  ASSERT_EQ(named(chunks_of(tpp), "breasts"), 1u);
  EXPECT_EQ(named(root_of(tpp)["components"], "breasts"), 0u);
  EXPECT_EQ(named(chunks_of(tpp), "glutes") + named(root_of(tpp)["components"], "glutes"), 0u);
  for (const Json& chunk : chunks_of(tpp)) {
    if (chunk["name"]["$value"] != "breasts") continue;
    EXPECT_EQ(chunk["graph"]["DepotPath"]["$value"], kSampleBreastGraph);
    EXPECT_EQ(chunk["rig"]["DepotPath"]["$value"], kSampleBreastRig);
    std::vector<std::string> defined, referred;
    handles_in(chunk, defined, referred);
    // Two definitions and no reference at all: the chunk depends on no handle defined elsewhere in
    // the entity.
    EXPECT_EQ(defined.size(), 2u);
    EXPECT_TRUE(referred.empty());
  }
  const Json reflexion = entity("player_wa_tpp_reflexion.ent");
  // Three layouts are told apart here: the third-person entity has the component in the chunks
  // alone, this one in both places, and the cutscene one in the component list alone.
  EXPECT_EQ(named(chunks_of(reflexion), "breasts"), 1u);
  EXPECT_EQ(named(root_of(reflexion)["components"], "breasts"), 1u);
  const Json cutscene = entity("player_wa_tpp_cutscene.ent");
  EXPECT_EQ(named(chunks_of(cutscene), "breasts") + named(chunks_of(cutscene), "glutes"), 0u);
  EXPECT_EQ(named(root_of(cutscene)["components"], "breasts"), 1u);
  EXPECT_EQ(named(root_of(cutscene)["components"], "glutes"), 1u);
  // The remaining seven entities must have neither component in either place, so a search has to
  // cope with finding nothing.
  for (const char* name : {"player_wa_tpp_cutscene_no_impostor.ent", "player_wa_fpp.ent", kMale[0], kMale[1], kMale[2],
                           kMale[3], kMale[4]}) {
    const Json other = entity(name);
    for (std::string_view component : {"breasts", "glutes"})
      EXPECT_EQ(named(chunks_of(other), component) + named(root_of(other)["components"], component), 0u) << name;
  }
}

TEST(SamplePlayers, UniqueVFrameworkAndTheGameWithoutTheBreastsChunk) {
  SampleGameOptions options;
  options.seed = sample_game_test::kSharedSeed;
  options.unique_v = true;
  options.breasts_chunk = false;
  const auto game = build_sample_game(options);
  ASSERT_TRUE(game.has_value()) << game.error();
  // The temporary document lives until the end of this statement, which is long enough for the
  // reference `chunks_of` takes from it.
  EXPECT_EQ(named(chunks_of(document_of(*game, kFolder + "player_wa_tpp.ent")), "breasts"), 0u);
  // nothing else of the game changes
  for (const char* name : kMale)
    EXPECT_TRUE(game->find(kFolder + name)->bytes == shared_game().game.find(kFolder + name)->bytes) << name;

  const SampleArchive* framework = game->archive(kSampleUniqueVArchive);
  ASSERT_NE(framework, nullptr);
  std::vector<std::string> paths;
  for (const SampleFile& file : framework->files) paths.push_back(file.depot_path);
  std::vector<std::string> expected = {
      "base\\characters\\base_entities\\woman_base\\deformations_rigs\\female_plr_deformations.rig",
      "base\\characters\\base_entities\\man_base\\deformations_rigs\\male_plr_deformations.rig"};
  for (const Names& names : {kFemale, kMale})
    for (std::size_t i = 0; i < 4; ++i) expected.push_back(kFolder + names[i]);
  // These three are outside the two name lists. With the two rigs and the eight entities from the
  // loop the archive holds 13 files, compared in this order.
  expected.push_back(kFolder + "player_wa_lifepaths.ent");
  expected.push_back(kFolder + "photo_mode\\player_wa_photomode.ent");
  expected.push_back("ep1\\characters\\entities\\player\\player_wa_tpp_ep1.ent");
  EXPECT_EQ(paths, expected);
  // each of its entities carries a component the game's lack
  for (const SampleFile& file : framework->files) {
    // Skips the two rigs, which have no component list.
    if (!file.depot_path.ends_with(".ent")) continue;
    auto document = parse_resource(file.bytes);
    ASSERT_TRUE(document.has_value()) << file.depot_path;
    EXPECT_EQ(named(root_of(*document)["components"], "unique_v_body_rig"), 1u) << file.depot_path;
    // `find` gives null for a path the plain game doesn't have, and then there is nothing to
    // compare. A search of the raw bytes rules the name out anywhere in the file, not just in the
    // component list.
    if (const SampleFile* own = shared_game().game.find(file.depot_path)) {
      EXPECT_EQ(own->bytes.find("unique_v_body_rig"), std::string::npos) << file.depot_path;
    }
  }
  // its .xl beside it by name, the rig patch elsewhere by content; damaged archives around it
  std::map<std::string, std::string> loose;
  for (const SampleLooseFile& file : game->loose_files) loose[file.path] = file.bytes;
  ASSERT_TRUE(loose.contains("archive/pc/mod/nut_Unique_v_axl.xl"));
  // The file named after the framework must not mention the rigs, so its name alone can't lead to
  // the patch. The other .xl spells the rig in capitals, unlike the depot path in the archive, so
  // a search by content has to ignore case.
  EXPECT_EQ(loose.at("archive/pc/mod/nut_Unique_v_axl.xl").find("_plr_deformations"), std::string::npos);
  EXPECT_THAT(loose.at("archive/pc/mod/rig_fixes/Rig_Fixes.xl"), ::testing::HasSubstr("_PLR_DEFORMATIONS.RIG"));
  EXPECT_THAT(loose.at("archive/pc/mod/rig_fixes/Rig_Fixes.xl"), ::testing::HasSubstr("PATCH"));
  for (const char* damaged : {"archive/pc/mod/Broken_Hair.archive", "archive/pc/mod/vivid_eyes.archive"}) {
    ASSERT_TRUE(loose.contains(damaged));
    EXPECT_FALSE(parse_rdar(loose.at(damaged)).has_value()) << damaged;
  }
  const std::filesystem::path mod("archive/pc/mod");
  // The framework stands between the two damaged archives in load order, so a walk through the
  // mods meets a refused archive both before and after it.
  EXPECT_TRUE(red4::archive_loads_before(mod / "Broken_Hair.archive", kSampleUniqueVArchive));
  EXPECT_TRUE(red4::archive_loads_before(kSampleUniqueVArchive, mod / "vivid_eyes.archive"));
  // without the option: no framework
  EXPECT_EQ(shared_game().game.archive(kSampleUniqueVArchive), nullptr);
}

TEST(SamplePlayers, ProgramNamesTheUniqueVOption) {
  platform::ProcessCommand command;
  // Runs the built program from the build folder, so that program must have been built before this
  // test runs.
  command.program = std::filesystem::path(CORVANE_BUILD_DIR) / "testkit/samplegame/corvane-sample-game";
  command.args = {"--help"};
  auto run = platform::run_captured(command, std::chrono::minutes(1));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status.code, 0);
  EXPECT_THAT(run->out, ::testing::HasSubstr("[--unique-v]"));
  // The two leading spaces tie this to the option's own line in the help, apart from the bracketed
  // form in the usage line.
  EXPECT_THAT(run->out, ::testing::HasSubstr("  --unique-v  add the Unique V rig framework"));
}

}  // namespace
}  // namespace tvl::testkit::sample_game_players_cases
