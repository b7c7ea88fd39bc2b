/*
 * Checks the listing of mod archives and .xl files in a game folder, and the order in which
 * archives load. The listing takes archive/pc/mod first and then the archives folders of the
 * REDmods, names a REDmod by its info.json or else its folder, and leaves out archives this tool
 * built itself. Listing and loading sort differently: the listing compares plain file names
 * without regard to case, while archive_loads_before compares bytes. The load order test works on
 * path strings alone; the others build real folder trees.
 */
#include "red4/game/installed_mods.h"

#include <gtest/gtest.h>

#include "red4/game/mod_output.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/odd_files.h"

namespace tvl::red4 {
namespace {

namespace fs = std::filesystem;

// Contents for archives whose entries do not matter. The path does not mark an own build, so these
// archives stay in the listing.
const std::vector<std::string> kGarment = {"base\\characters\\garment\\top.mesh"};

std::vector<std::string> names_of(const std::vector<InstalledArchive>& archives) {
  std::vector<std::string> names;
  for (const InstalledArchive& archive : archives) names.push_back(archive.name);
  return names;
}

std::vector<std::string> file_names_of(const std::vector<InstalledArchive>& archives) {
  std::vector<std::string> names;
  for (const InstalledArchive& archive : archives) names.push_back(archive.path.filename().string());
  return names;
}

// The sort key is the lower-cased file name without its subfolder. "Zed.ARCHIVE" therefore comes
// last, where byte order would put 'Z' (90) before the 'a' (97) of "alpha.archive".
TEST(InstalledMods, PlainArchivesByLowerCasedNameThroughSubfolders) {
  testkit::GameTree tree;
  tree.mod_archive("sub/A.archive", kGarment);
  tree.mod_archive("b.archive", kGarment);
  tree.mod_archive("Zed.ARCHIVE", kGarment);
  tree.mod_archive("alpha.archive", kGarment);
  tree.mod_archive("deep/er/still/c.archive", kGarment);
  tree.write(tree.game() / "archive/pc/mod/readme.txt", "not an archive");
  tree.write(tree.game() / "archive/pc/mod/noext", "x");
  tree.folder(tree.game() / "archive/pc/mod/folder.archive");  // a real folder is walked, not listed
  const auto archives = list_installed_archives(tree.game());
  EXPECT_EQ(file_names_of(archives),
            (std::vector<std::string>{"A.archive", "alpha.archive", "b.archive", "c.archive", "Zed.ARCHIVE"}));
  EXPECT_EQ(names_of(archives), (std::vector<std::string>{"A", "alpha", "b", "c", "Zed"}));
  EXPECT_EQ(archives[0].path, tree.game() / "archive/pc/mod/sub/A.archive");
}

TEST(InstalledMods, SameNameInTwoSubfoldersBothListed) {
  testkit::GameTree tree;
  const fs::path one = tree.mod_archive("one/same.archive", kGarment);
  const fs::path two = tree.mod_archive("two/same.archive", kGarment);
  const auto archives = list_installed_archives(tree.game());
  ASSERT_EQ(archives.size(), 2u);
  // The sort keys are equal here, so either order is accepted.
  EXPECT_TRUE((archives[0].path == one && archives[1].path == two) ||
              (archives[0].path == two && archives[1].path == one));
}

TEST(InstalledMods, RedmodsAfterPlainArchivesNamedByInfoJson) {
  testkit::GameTree tree;
  tree.mod_archive("plain.archive", kGarment);
  // A name is taken when info.json parses as an object whose "name" is a string that is not blank
  // after trimming, Unicode spaces included. Otherwise the folder name stands in, which also
  // covers a byte order mark, text after the object and invalid UTF-8.
  const struct {
    const char* folder;
    std::optional<std::string> info;
    const char* name;
  } cases[] = {
      {"a_named", R"({"name": "  Fancy Mod\t", "version": "2"})", "Fancy Mod"},
      {"b_no_info", std::nullopt, "b_no_info"},
      {"c_blank", R"({"name": "   "})", "c_blank"},
      {"d_number", R"({"name": 5})", "d_number"},
      {"e_bom", "\xEF\xBB\xBF{\"name\": \"Bom\"}", "e_bom"},
      {"f_garbage_after", R"({"name": "X"} x)", "f_garbage_after"},
      {"g_not_utf8", "{\"name\": \"\xFF\"}", "g_not_utf8"},
      {"h_array", R"(["name"])", "h_array"},
      {"i_trailing_space", "{\"name\": \"Spaced\"}\n\n  ", "Spaced"},
      {"j_unicode_space", "{\"name\": \"\xE2\x80\x83Wide\xC2\xA0\"}", "Wide"},
  };
  // The letter in front of each folder name keeps the listing in the order of the table, since
  // REDmods are sorted by folder and not by display name.
  for (const auto& c : cases) tree.redmod(c.folder, c.info, {"x.archive"}, kGarment);
  tree.folder(tree.game() / "mods/k_no_archives");
  tree.write(tree.game() / "mods/loose.archive", "a file directly in mods is no REDmod");

  const auto archives = list_installed_archives(tree.game());
  std::vector<std::string> expected = {"plain"};
  for (const auto& c : cases) expected.push_back(c.name);
  EXPECT_EQ(names_of(archives), expected);
  EXPECT_EQ(archives[1].path, tree.game() / "mods/a_named/archives/x.archive");
}

TEST(InstalledMods, ManifestsThatAreNotRegularOrTooLargeAreNotRead) {
  testkit::GameTree tree;
  tree.redmod("a_pipe", std::nullopt, {"x.archive"}, kGarment);
  ASSERT_TRUE(testkit::make_fifo(tree.game() / "mods/a_pipe/info.json"));  // never waited on
  // The limit is 1 << 20 = 1048576 bytes. This file has 17 bytes of JSON plus that many spaces, so
  // it is 17 over and the folder name is used.
  tree.redmod("b_large", R"({"name": "Large"})" + std::string(1 << 20, ' '), {"x.archive"}, kGarment);
  // The JSON is 20 bytes long, and 1048576 - 20 spaces bring the file to exactly the limit, which
  // is still read.
  tree.redmod("c_at_limit", R"({"name": "At Limit"})" + std::string((1 << 20) - 20, ' '), {"x.archive"}, kGarment);
  EXPECT_EQ(names_of(list_installed_archives(tree.game())),
            (std::vector<std::string>{"a_pipe", "b_large", "At Limit"}));
}

// Byte order puts folder "B" (66) before "b" (98). A REDmod gives one entry per archive, so "b"
// appears twice; "a" gives none, as its archive lies outside the archives folder.
TEST(InstalledMods, RedmodFoldersInByteOrderWithTheirArchivesSorted) {
  testkit::GameTree tree;
  tree.redmod("b", std::nullopt, {"z.archive", "sub/Y.archive"}, kGarment);
  tree.redmod("B", std::nullopt, {"only.archive"}, kGarment);
  tree.redmod("a", std::nullopt, {}, kGarment);
  tree.archive(tree.game() / "mods/a/other/not-in-archives.archive", kGarment);
  const auto archives = list_installed_archives(tree.game());
  EXPECT_EQ(names_of(archives), (std::vector<std::string>{"B", "b", "b"}));
  EXPECT_EQ(file_names_of(archives), (std::vector<std::string>{"only.archive", "Y.archive", "z.archive"}));
}

TEST(InstalledMods, LinksAreNeverEnteredButModFolderLinksCount) {
  testkit::GameTree tree;
  const fs::path outside = tree.archive("outside/hidden.archive", kGarment).parent_path();
  // This linked folder is not walked, so hidden.archive does not show up among the plain mods,
  // while the link to a file below is listed under the link's own name.
  tree.link(outside, tree.game() / "archive/pc/mod/linked-folder");
  tree.link(outside / "hidden.archive", tree.game() / "archive/pc/mod/linked.archive");
  tree.archive("elsewhere/linkedmod/archives/m.archive", kGarment);
  tree.link(tree.root() / "elsewhere/linkedmod", tree.game() / "mods/linkedmod");
  // the folders a walk starts from are taken as they are, links included
  tree.link(outside, tree.game() / "mods/linkedmod-start/archives");
  const auto archives = list_installed_archives(tree.game());
  EXPECT_EQ(file_names_of(archives), (std::vector<std::string>{"linked.archive", "m.archive", "hidden.archive"}));
  EXPECT_EQ(names_of(archives), (std::vector<std::string>{"linked", "linkedmod", "linkedmod-start"}));
}

TEST(InstalledMods, OwnBuildsAreDropped) {
  testkit::GameTree tree;
  // The marker file beside an archive is enough to drop it, even though the archive itself cannot
  // be read.
  const fs::path marked = tree.write(tree.game() / "archive/pc/mod/marked.archive", "unreadable");
  tree.write(ownership_marker_path(marked), "{}");
  // With no marker beside it, an archive is known by the entry built_with_corvane.bin inside it.
  // The REDmod below spells that path in other case and with forward slashes and is dropped too.
  tree.mod_archive("built.archive", {"base\\tavrel\\built_with_corvane.bin", "base\\x.mesh"});
  // Neither sign can be found, so the archive counts as someone else's and stays.
  tree.write(tree.game() / "archive/pc/mod/damaged.archive", "unreadable, no marker");
  tree.mod_archive("other.archive", kGarment);
  tree.redmod("ours", std::nullopt, {"ours.archive"}, {"BASE/Tavrel/Built_With_Corvane.bin"});
  const auto archives = list_installed_archives(tree.game());
  EXPECT_EQ(names_of(archives), (std::vector<std::string>{"damaged", "other"}));

  EXPECT_TRUE(is_own_build(marked));
  EXPECT_FALSE(is_own_build(tree.root() / "missing.archive"));
  std::vector<InstalledArchive> list = {{"x", marked}, {"y", tree.game() / "archive/pc/mod/other.archive"}};
  drop_own_mod_archives(list);
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"y"}));
}

// Depth counts the folders below the starting one: mods/mod/archive/pc/mod is mod, archive, pc,
// mod, so four, and one more is out of reach. The extension matches in any case but in full, so
// .xml fails. Results come sorted by path, archive before mods.
TEST(InstalledMods, ArchiveXlFilesDownToFourLevels) {
  testkit::GameTree tree;
  const fs::path game = tree.game();
  tree.write(game / "mods/mod/archive/pc/mod/found.xl");        // folder 4 levels below mods
  tree.write(game / "mods/mod/archive/pc/mod/deep/lost.xl");    // 5 levels
  tree.write(game / "archive/pc/mod/a/b/c/d/Found.XL");         // 4 levels below archive/pc/mod
  tree.write(game / "archive/pc/mod/a/b/c/d/e/lost.xl");
  tree.write(game / "archive/pc/mod/top.xl");
  tree.write(game / "archive/pc/mod/top.xml");
  tree.link(game / "archive/pc/mod/top.xl", game / "mods/linked.xl");
  EXPECT_EQ(list_archivexl_files(game), (std::vector<fs::path>{
                                            game / "archive/pc/mod/a/b/c/d/Found.XL",
                                            game / "archive/pc/mod/top.xl",
                                            game / "mods/linked.xl",
                                            game / "mods/mod/archive/pc/mod/found.xl",
                                        }));
}

TEST(InstalledMods, LoadOrder) {
  // A plain archive is keyed by its file name, a REDmod by the folder after "mods". In the ninth
  // case "z.archive" is compared with "y.archive"; a key of "mods/z.archive" would give the
  // opposite answer. Equal keys give false, as sorting needs a strict order.
  const struct {
    const char* a;
    const char* b;
    bool a_first;
  } cases[] = {
      {"/g/archive/pc/mod/Zed.archive", "/g/archive/pc/mod/alpha.archive", true},  // bytes: 'Z' < 'a'
      {"/g/archive/pc/mod/alpha.archive", "/g/archive/pc/mod/Zed.archive", false},
      {"/g/archive/pc/mod/ab.archive", "/g/archive/pc/mod/ab.archivex", true},     // a proper prefix is smaller
      {"/g/archive/pc/mod/x/z.archive", "/g/mods/a/archives/a.archive", true},     // plain before REDmod
      {"/g/mods/a/archives/a.archive", "/g/archive/pc/mod/z.archive", false},
      {"/g/mods/B/archives/z.archive", "/g/MODS/a/archives/a.archive", true},      // REDmods by folder
      {"/g/mods/a/archives/z.archive", "/g/mods/a/archives/a.archive", false},     // same key
      {"/g/archive/pc/mod/mods/z.archive", "/g/mods/a/archives/a.archive", true},  // "archive" before "mods": plain
      {"/g/archive/pc/mod/mods/z.archive", "/g/archive/pc/mod/y.archive", false},
      {"/g/mods", "/g/archive/pc/mod/a.archive", false},                          // "mods" last: plain, key "mods"
  };
  for (const auto& c : cases) EXPECT_EQ(archive_loads_before(c.a, c.b), c.a_first) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace tvl::red4
