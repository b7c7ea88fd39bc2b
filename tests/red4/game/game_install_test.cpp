/*
 * Checks on scratch folder trees how a Cyberpunk 2077 install is opened, how its vanilla archive
 * folders are listed and how the game is found. Opening looks for the executable and settles the
 * expansion flag; the folder listing then relies on that flag instead of looking again. Detection
 * goes through candidate folders in a fixed order: the environment variable, the Steam roots, the
 * libraries named in Steam's vdf file, then Heroic. The detection tests share a fixture that
 * points HOME into the scratch tree, so the search starts from folders the test controls.
 */
#include "red4/game/install.h"

#include <gtest/gtest.h>

#include "testkit/lib/env_override.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/odd_files.h"

namespace tvl::red4 {
namespace {

namespace fs = std::filesystem;

TEST(GameInstall, AcceptsAFolderWithTheExecutableFile) {
  testkit::GameTree tree;
  auto install = open_game_install(tree.game());
  ASSERT_TRUE(install) << install.error().display();
  EXPECT_EQ(install->dir, tree.game());
  EXPECT_FALSE(install->phantom_liberty);

  // a link to the executable counts; the folder is kept exactly as given
  testkit::GameTree linked(false);
  linked.link(tree.game() / "bin" / "x64" / "Cyberpunk2077.exe", "g/bin/x64/Cyberpunk2077.exe");
  // The spelling ends in "g/./". Comparing native() checks the exact bytes, since path equality
  // goes element by element and would let a doubled slash pass.
  const fs::path spelled = linked.root() / "g" / "." / "";
  auto via_link = open_game_install(spelled);
  ASSERT_TRUE(via_link);
  EXPECT_EQ(via_link->dir.native(), spelled.native());
}

TEST(GameInstall, RefusesFoldersWithoutTheExecutableFile) {
  testkit::GameTree tree(false);
  // A directory at the executable's path fails, so existence alone is not enough. The lower-case
  // file needs a scratch folder on a case-sensitive file system.
  tree.folder("as-folder/bin/x64/Cyberpunk2077.exe");
  tree.write("wrong-case/bin/x64/cyberpunk2077.exe");
  for (const fs::path& dir : {tree.root() / "as-folder", tree.root() / "wrong-case", tree.root() / "missing"}) {
    auto install = open_game_install(dir);
    ASSERT_FALSE(install) << dir;
    EXPECT_EQ(install.error().kind(), Red4Error::Kind::NotFound);
    EXPECT_EQ(install.error().display(), "not found: " + dir.string() + " is not a Cyberpunk 2077 install");
  }
}

TEST(GameInstall, PhantomLibertyIsAnEp1ArchiveOfAnyCase) {
  // The extension matches in any case but in full, so "ep1_x.archives" fails. "ep1.archive" has
  // the right extension and fails too, as it lacks the underscore both accepted names have after
  // "ep1".
  const struct {
    std::vector<std::string> entries;  // below archive/pc/ep1; a trailing '/' makes a folder
    bool expected;
  } cases[] = {
      {{"EP1_Patch.ARCHIVE"}, true},
      {{"ep1_x.archive/"}, true},  // a folder of that name counts too
      {{"ep1.archive", "ep1_x.archives", "readme.txt"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    testkit::GameTree tree;
    tree.folder(tree.game() / "archive" / "pc" / "ep1");
    for (const std::string& entry : c.entries) {
      const fs::path at = tree.game() / "archive" / "pc" / "ep1" / entry;
      if (entry.ends_with('/')) tree.folder(at);
      else tree.write(at, "x");
    }
    EXPECT_EQ(has_phantom_liberty(tree.game()), c.expected) << ::testing::PrintToString(c.entries);
    EXPECT_EQ(open_game_install(tree.game())->phantom_liberty, c.expected);
  }
  testkit::GameTree no_ep1;
  EXPECT_FALSE(has_phantom_liberty(no_ep1.game()));
}

TEST(GameInstall, VanillaArchiveDirsThatExistInOrder) {
  testkit::GameTree tree;
  const fs::path content = tree.content_archive("basegame_1.archive", {"base\\a.mesh"}).parent_path();
  const fs::path ep1 = tree.ep1_archive("ep1_1.archive", {"ep1\\a.mesh"}).parent_path();
  // The expansion flag is settled here, so the ep1 archive has to be in place before this call.
  const GameInstall install = *open_game_install(tree.game());
  ASSERT_TRUE(install.phantom_liberty);
  EXPECT_EQ(vanilla_archive_dirs(install), (std::vector<fs::path>{content, ep1}));
  // the expansion is not looked at again; a removed folder just drops out
  fs::remove_all(ep1);
  EXPECT_EQ(vanilla_archive_dirs(install), (std::vector<fs::path>{content}));
  // an install opened without the expansion never lists its folder
  EXPECT_EQ(vanilla_archive_dirs(GameInstall{tree.game(), false}), (std::vector<fs::path>{content}));
  fs::remove_all(content);
  EXPECT_TRUE(vanilla_archive_dirs(install).empty());
}

TEST(GameInstall, SteamLibraryFoldersOfBothVdfForms) {
  // In this form a library is a numbered block with a "path". The numbered key inside "apps" must
  // not be taken for a library, and the comment line and the other keys are skipped.
  const std::string current = R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/v/.local/share/Steam"
		"label"		""
		"apps"
		{
			"1091500"		"70000000000"
		}
	}
	// a second drive
	"1"
	{
		"path"		"/mnt/games/Steam \"Library\""
		"contentid"		"123"
	}
}
)";
  EXPECT_EQ(steam_library_folders(current),
            (std::vector<std::string>{"/home/v/.local/share/Steam", "/mnt/games/Steam \"Library\""}));
  // The older form gives the folder directly as the value of a numbered key, so
  // "TimeNextStatsReport" is passed over. Four backslashes here are two in the vdf text and one in
  // the result.
  const std::string older = "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\"1\"\n\t\"1\"\t\"D:\\\\SteamLibrary\"\n}\n";
  EXPECT_EQ(steam_library_folders(older), (std::vector<std::string>{"D:\\SteamLibrary"}));
  EXPECT_TRUE(steam_library_folders("").empty());
  // A string cut off before its closing quote yields no folder rather than half a path.
  EXPECT_TRUE(steam_library_folders("\"libraryfolders\" { \"0\" { \"path\" \"/cut").empty());
}

class DetectGameDir : public ::testing::Test {
 protected:
  // A game install at `dir` (below the scratch root).
  fs::path game_at(const fs::path& dir) {
    tree.write(dir / "bin" / "x64" / "Cyberpunk2077.exe", "MZ");
    return tree.root() / dir;
  }
  fs::path home() const { return tree.root() / "home"; }
  testkit::GameTree tree{false};
  // Declared after the tree because members are initialised in declaration order and this one
  // reads tree.root().
  testkit::EnvOverride home_env{"HOME", (tree.root() / "home").c_str()};
  testkit::EnvOverride game_env{"CP2077_GAME_DIR", nullptr};
};

// Installs are added from the lowest rank upwards and the earlier ones stay, so a changed answer
// proves rank and not the absence of the others.
TEST_F(DetectGameDir, EnvironmentFirstThenSteamLibrariesThenHeroic) {
  EXPECT_FALSE(detect_game_dir());
  const fs::path heroic = game_at("home/Games/Heroic/Cyberpunk 2077");
  EXPECT_EQ(detect_game_dir()->dir, heroic);

  // a library listed by the vdf comes before Heroic
  const fs::path library = tree.root() / "drive2" / "SteamLibrary";
  // Entry "0" names the Steam root itself, which holds no game yet, so the search has to go on to
  // entry "1".
  tree.write("home/.local/share/Steam/steamapps/libraryfolders.vdf",
             "\"libraryfolders\" { \"0\" { \"path\" \"" + home().string() +
                 "/.local/share/Steam\" } \"1\" { \"path\" \"" + library.string() + "\" } }");
  const fs::path listed = game_at("drive2/SteamLibrary/steamapps/common/Cyberpunk 2077");
  EXPECT_EQ(detect_game_dir()->dir, listed);

  // the Steam roots come before the libraries they list; ~/.local/share/Steam first
  const fs::path second_root = game_at("home/.steam/steam/steamapps/common/Cyberpunk 2077");
  EXPECT_EQ(detect_game_dir()->dir, second_root);
  const fs::path first_root = game_at("home/.local/share/Steam/steamapps/common/Cyberpunk 2077");
  EXPECT_EQ(detect_game_dir()->dir, first_root);

  // the environment wins; one that names no install does not stop the search
  const fs::path env_game = game_at("env-game");
  {
    testkit::EnvOverride env("CP2077_GAME_DIR", env_game.c_str());
    EXPECT_EQ(detect_game_dir()->dir, env_game);
  }
  {
    testkit::EnvOverride env("CP2077_GAME_DIR", (tree.root() / "nothing").c_str());
    EXPECT_EQ(detect_game_dir()->dir, first_root);
  }
}

TEST_F(DetectGameDir, ALibraryListThatIsNoFileIsPassedOver) {
  const fs::path heroic = game_at("home/Games/Heroic/Cyberpunk 2077");
  tree.folder("home/.local/share/Steam/steamapps");
  // A plain read of a pipe would block for want of a writer and hang the test.
  ASSERT_TRUE(testkit::make_fifo(home() / ".local/share/Steam/steamapps/libraryfolders.vdf"));  // never waited on
  EXPECT_EQ(detect_game_dir()->dir, heroic);
}

TEST_F(DetectGameDir, LinkedSteamRootsAreTriedOnce) {
  tree.folder("home/.local/share/Steam");
  tree.link(home() / ".local" / "share" / "Steam", "home/.steam/steam");
  // Candidates are listed without checking that they exist: neither game folder here does. Both
  // spellings of the Steam root lead to one folder, and the earlier spelling is kept.
  const std::vector<fs::path> candidates = game_dir_candidates();
  EXPECT_EQ(candidates, (std::vector<fs::path>{home() / ".local/share/Steam/steamapps/common/Cyberpunk 2077",
                                               home() / "Games/Heroic/Cyberpunk 2077"}));
}

}  // namespace
}  // namespace tvl::red4
