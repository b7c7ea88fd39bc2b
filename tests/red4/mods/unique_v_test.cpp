// Finding the Unique V rig framework over small game folders: which archive qualifies (rig and
// entity both needed, load order, unreadable indexes skipped and logged), which .xl files belong
// to it, and the deploy warnings about it.
#include <gtest/gtest.h>

#include <algorithm>

#include "red4/mods/unique_v.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/log_capture.h"

namespace tvl::red4::unique_v_cases {
namespace {

namespace fs = std::filesystem;

// Held as std::string so that the rig paths can stand beside the entity paths in the lists given
// to mod_archive.
const std::string kFemaleRig{kUniqueVFemaleRig};
const std::string kMaleRig{kUniqueVMaleRig};
const std::string kWaTpp = "base\\characters\\entities\\player\\player_wa_tpp.ent";
const std::string kMaTpp = "base\\characters\\entities\\player\\player_ma_tpp.ent";
// Unlike the other three entity paths, this one neither qualifies an archive nor appears in the
// entities found.
const std::string kWaFpp = "base\\characters\\entities\\player\\player_wa_fpp.ent";
const std::string kEp1Photo = "ep1\\characters\\entities\\player\\photo_mode\\player_wa_photomode_ep1.ent";

UniqueVFramework find(const testkit::GameTree& tree) { return find_unique_v_framework(GameInstall{tree.game()}); }

// Picks out the messages logged under this one name, so the tests can count them exactly.
std::vector<std::string> unique_v_log(const testkit::LogCapture& capture) {
  return capture.messages("tvl_red4::unique_v");
}

// One sex is enough: a male rig with a male entity qualifies, and female stays false. The
// unrelated mesh is not listed as an entity but remains in the index.
TEST(UniqueVSearch, MaleOnlyFrameworkIsFound) {
  testkit::GameTree tree;
  const fs::path archive = tree.mod_archive("UniqueV.archive", {kMaleRig, kMaTpp, "base\\other.mesh"});
  const UniqueVFramework found = find(tree);
  ASSERT_TRUE(found.legacy.has_value());
  EXPECT_EQ(found.legacy->mod, "UniqueV");
  EXPECT_EQ(found.legacy->archive, archive);
  EXPECT_FALSE(found.legacy->female);
  EXPECT_TRUE(found.legacy->male);
  EXPECT_EQ(found.legacy->entities, std::vector<std::string>{kMaTpp});
  // Looked up with a forward slash and capitals although it was stored as "base\other.mesh", so
  // the lookup must ignore both differences.
  EXPECT_TRUE(archive_holds(found.legacy->index, "base/other.MESH"));
  EXPECT_TRUE(found.archivexl.empty());
}

// The archive lists its files in a different order from the expected result. kEp1Photo goes in
// first and must come out last, so the order cannot come from the archive.
TEST(UniqueVSearch, EntitiesInTableOrderAndFpLeftOut) {
  testkit::GameTree tree;
  tree.mod_archive("Framework.archive", {kEp1Photo, kWaFpp, kMaTpp, kFemaleRig, kMaleRig, kWaTpp});
  const UniqueVFramework found = find(tree);
  ASSERT_TRUE(found.legacy.has_value());
  EXPECT_TRUE(found.legacy->female);
  EXPECT_TRUE(found.legacy->male);
  EXPECT_EQ(found.legacy->entities, (std::vector<std::string>{kWaTpp, kMaTpp, kEp1Photo}));
}

// B.archive always qualifies, so a first archive that falls short must not end the search: the
// result moves on to B. When A qualifies, it wins by loading earlier.
TEST(UniqueVSearch, ArchiveNeedsRigAndEntity) {
  struct Case {
    const char* what;
    std::vector<std::string> first;  // loads before "B.archive"
    bool first_found;
  };
  const Case cases[] = {
      {"rig without entity", {kFemaleRig, kWaFpp}, false},
      {"entities without rig", {kWaTpp, kMaTpp}, false},
      {"both", {kFemaleRig, kWaTpp}, true},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case keeps the archives of one case out of the next.
    testkit::GameTree tree;
    const fs::path first = tree.mod_archive("A.archive", c.first);
    const fs::path second = tree.mod_archive("B.archive", {kMaleRig, kMaTpp});
    const UniqueVFramework found = find(tree);
    ASSERT_TRUE(found.legacy.has_value()) << c.what;
    EXPECT_EQ(found.legacy->archive, c.first_found ? first : second) << c.what;
  }
  // The two halves are spread over two archives here. They must not be added together, so nothing
  // is found.
  testkit::GameTree tree;
  tree.mod_archive("A.archive", {kFemaleRig});
  tree.mod_archive("B.archive", {kWaTpp});
  EXPECT_FALSE(find(tree).legacy.has_value());
}

// A_damaged sorts before Plain and is tried, which gives one log line. Z_damaged sorts after it,
// and a second line would show that the search had read on past the match. The REDmod qualifies as
// well but loses on load order.
TEST(UniqueVSearch, FirstInLoadOrderWinsAndLaterIndexesAreNotRead) {
  testkit::GameTree tree;
  const fs::path bad_first = tree.write("game/archive/pc/mod/A_damaged.archive", "not an archive at all");
  const fs::path redmod = tree.redmod("framework_redmod", std::nullopt, {"fw.archive"}, {kFemaleRig, kWaTpp});
  const fs::path plain = tree.mod_archive("Plain.archive", {kMaleRig, kMaTpp});
  tree.write("game/archive/pc/mod/Z_damaged.archive", "also not an archive");
  // Has to exist before the search runs, or the skip message would be missed.
  const testkit::LogCapture capture;
  const UniqueVFramework found = find(tree);
  ASSERT_TRUE(found.legacy.has_value());
  // plain archives load before REDmods
  EXPECT_EQ(found.legacy->archive, plain);
  const std::vector<std::string> log = unique_v_log(capture);
  // An assertion rather than an expectation, because log[0] is read next.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("skipping ")) << log[0];
  EXPECT_NE(log[0].find("A_damaged.archive: "), std::string::npos) << log[0];
  (void)bad_first;
  (void)redmod;
}

TEST(UniqueVSearch, UnreadableArchiveBeforeTheFrameworkIsSkipped) {
  testkit::GameTree tree;
  // The count constructor is needed for eight zero bytes; a text literal would end at the first
  // one. The leading digit makes this archive sort before Framework.
  tree.write("game/archive/pc/mod/0broken.archive", std::string(8, '\0'));
  const fs::path framework = tree.mod_archive("Framework.archive", {kFemaleRig, kWaTpp});
  const testkit::LogCapture capture;
  const UniqueVFramework found = find(tree);
  ASSERT_TRUE(found.legacy.has_value());
  EXPECT_EQ(found.legacy->archive, framework);
  EXPECT_EQ(unique_v_log(capture).size(), 1u);
}

// A matching name settles it without reading, which is why the first case can hold bytes that are
// not UTF-8. Otherwise the text must contain both the patch word and the rig word, in either case.
// The last file has both but ends in a lone \xc3 byte, so it is rejected.
TEST(UniqueVSearch, ArchiveXlFilesByNameOrContent) {
  struct Case {
    const char* what;
    const char* path;
    std::string text;
    bool belongs;
  };
  const Case cases[] = {
      {"name in other case, not read", "game/archive/pc/mod/nut_UNIQUE_v_axl.XL", "\xff\xfe not text", true},
      {"content in capitals", "game/mods/some/archives/rigs.xl",
       "RESOURCE:\n  PATCH:\n    BASE\\X\\FEMALE_PLR_DEFORMATIONS.RIG: [a]\n", true},
      {"only the rig word", "game/archive/pc/mod/other.xl", "base\\female_plr_deformations.rig\n", false},
      {"only the patch word", "game/archive/pc/mod/other2.xl", "resource:\n  patch: {}\n", false},
      {"not UTF-8", "game/archive/pc/mod/bad.xl", "patch _plr_deformations.rig \xc3", false},
  };
  for (const Case& c : cases) {
    testkit::GameTree tree;
    const fs::path xl = tree.write(c.path, c.text);
    const UniqueVFramework found = find(tree);
    // An .xl file fills only archivexl and never counts as the legacy archive.
    EXPECT_FALSE(found.legacy.has_value()) << c.what;
    EXPECT_EQ(found.archivexl, c.belongs ? std::vector<fs::path>{xl} : std::vector<fs::path>{}) << c.what;
    EXPECT_EQ(is_unique_v_xl(xl), c.belongs) << c.what;
  }
  // A file that cannot be opened gives false instead of an exception.
  EXPECT_FALSE(is_unique_v_xl("/nonexistent/folder/file.xl"));
}

TEST(UniqueVWarnings, Table) {
  testkit::GameTree tree;
  const fs::path framework_archive = tree.mod_archive("UniqueV_Framework.archive", {kFemaleRig, kWaTpp});
  const UniqueVFramework found = find(tree);
  ASSERT_TRUE(found.legacy.has_value());
  const std::string rig_off =
      "Physics replaces V's player files that the Unique V rig framework also replaces; turn on Use Unique V body "
      "rig (UniqueV_Framework)";
  // Names are compared within plain archives, where "0" sorts before "U". "MyBody" would also sort
  // before "UniqueV", so the REDmod case warns because of its folder: REDmods load after plain
  // archives.
  const std::string load_order =
      "UniqueV_Framework.archive loads before MyBody.archive, so the framework's player files would win and V would "
      "have no physics; give the mod a name that sorts before it in ASCII order (a digit first, for example) and "
      "deploy as a plain archive";
  // Neither this archive nor the REDmod one is written to disk, so the warnings must be worked out
  // from the path alone.
  const fs::path plain_digit = tree.game() / "archive/pc/mod/0MyBody.archive";
  const fs::path redmod = tree.game() / "mods/MyBody/archives/MyBody.archive";
  struct Case {
    const char* what;
    // A pointer lets several rows share one search result without copying its index; the objects
    // pointed to outlive the table.
    const UniqueVFramework* framework;
    bool physics, rig;
    // Without a path there is no load order to compare, so no warning is expected even with
    // physics and rig on.
    std::optional<fs::path> mod_archive;
    std::vector<std::string> warnings;
  };
  const UniqueVFramework none{};
  // With only .xl files found there is no archive to clash with, so physics without the rig stays
  // silent.
  UniqueVFramework xl_only;
  xl_only.archivexl.push_back(tree.game() / "archive/pc/mod/NUT_unique_V_AXL.xl");
  const Case cases[] = {
      {"no physics", &found, false, false, redmod, {}},
      {"rig off", &found, true, false, plain_digit, {rig_off}},
      {"rig on, digit-led plain archive", &found, true, true, plain_digit, {}},
      {"rig on, REDmod", &found, true, true, redmod, {load_order}},
      {"rig on, no archive path", &found, true, true, std::nullopt, {}},
      {"only .xl files", &xl_only, true, false, redmod, {}},
      {"no framework", &none, true, false, redmod, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unique_v_warnings(*c.framework, c.physics, c.rig, c.mod_archive), c.warnings) << c.what;
  }
  // Dereferencing legacy relies on the assertion near the top of this test. The source must carry
  // a usable index along with the path, which the lookup of kWaTpp confirms.
  const UniqueVSource source = unique_v_archive_for_build(*found.legacy);
  EXPECT_EQ(source.archive, framework_archive);
  EXPECT_TRUE(archive_holds(source.index, kWaTpp));
}

}  // namespace
}  // namespace tvl::red4::unique_v_cases
