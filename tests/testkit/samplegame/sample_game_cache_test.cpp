// The build folder's sample games, over a build folder of the test's own whose generator is a
// small script: generated once per option set and generator, read-only, checked against the
// manifest, a failing generator reported; private copies link what they do not change.
#include "testkit/lib/sample_game_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/lib/env_override.h"
#include "testkit/lib/game_tree.h"

namespace tvl::testkit::sample_game_cache_test {

namespace fs = std::filesystem;

// A generator that counts its runs beside itself and writes two game files and a slider set.
constexpr std::string_view kGenerator = R"(#!/bin/sh
echo "$*" >> "$(dirname "$0")/runs"
out=$2
sets=$4
mkdir -p "$out/archive/pc/content" "$out/bin/x64" "$sets"
echo "archive of $*" > "$out/archive/pc/content/base.archive"
echo "exe" > "$out/bin/x64/Cyberpunk2077.exe"
echo "set" > "$sets/sample_v_bodies.corvs"
)";

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts newline characters, so a last line without one is not counted; the generator's echo ends
// each run's line with one.
int lines(const fs::path& path) {
  const std::string text = read(path);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A build folder holding a generator script, named by CORVANE_BUILD_DIR while it lives.
class FakeBuild {
 public:
  // Members are initialised in declaration order, so tree_ has to stay declared above env_: the
  // variable's value is the root of a folder that must already exist. Destruction runs the other
  // way and restores the environment before the folder goes.
  explicit FakeBuild(std::string_view script = kGenerator)
      : env_("CORVANE_BUILD_DIR", tree_.root().c_str()) {
    write_generator(script);
  }
  // Also used in mid-test to swap the script. The runs file beside it is left alone, so the count
  // carries on across generators. The mode is replaced as a whole by owner read, write and
  // execute, since the script has to be runnable.
  void write_generator(std::string_view script) const {
    const fs::path path = generator();
    fs::create_directories(path.parent_path());
    fs::remove(path);
    tree_.write(path, script);
    fs::permissions(path, fs::perms::owner_all);
  }
  fs::path generator() const { return tree_.root() / "testkit" / "samplegame" / "corvane-sample-game"; }
  fs::path games() const { return tree_.root() / "sample-games"; }
  // The runs file appears with the first run of kGenerator, so no file means 0. A script that
  // doesn't write it, such as the failing one below, is not counted.
  int runs() const { return fs::exists(generator().parent_path() / "runs") ? lines(generator().parent_path() / "runs") : 0; }

 private:
  GameTree tree_{false};
  EnvOverride env_;
};

TEST(CachedSampleGame, GeneratedOnceReadOnlyAndAgainForAnotherGenerator) {
  FakeBuild build;
  const CachedGame first = cached_sample_game({});
  const CachedGame again = cached_sample_game({});
  EXPECT_EQ(build.runs(), 1);
  EXPECT_EQ(first.game, again.game);
  // The game lies at key/seed1/game, so two steps up is the folder that stands for the generator.
  const fs::path key = first.game.parent_path().parent_path();
  EXPECT_EQ(key.parent_path(), build.games());
  EXPECT_TRUE(std::regex_match(key.filename().string(), std::regex("[0-9a-f]{16}"))) << key;
  EXPECT_EQ(first.game, key / "seed1" / "game");
  EXPECT_EQ(first.slider_sets, key / "seed1" / "configs");
  // The script writes its own arguments into the archive, so the text shows where it was told to
  // write: seed1.tmp, though the finished game is found under seed1. A generator run therefore
  // never writes straight into the final folder name.
  EXPECT_EQ(read(first.game / "archive/pc/content/base.archive"),
            "archive of --out " + (key / "seed1.tmp/game").string() + " --slider-sets " + (key / "seed1.tmp/configs").string() +
                " --seed 1\n");
  EXPECT_TRUE(fs::is_regular_file(first.slider_sets / "sample_v_bodies.corvs"));
  const fs::perms perms = fs::status(first.game / "archive/pc/content/base.archive").permissions();
  EXPECT_EQ(perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write), fs::perms::none);

  // each option set is its own game
  EXPECT_EQ(cached_sample_game({.seed = 7, .mods = true}).game, key / "seed7-mods" / "game");
  // Two new option sets after the first make three runs in all.
  EXPECT_EQ(cached_sample_game({.phantom_liberty = false}).game, key / "seed1-no-ep1" / "game");
  EXPECT_EQ(build.runs(), 3);
  EXPECT_THAT(read(key / "seed1-no-ep1/game/archive/pc/content/base.archive"), ::testing::HasSubstr(" --no-ep1"));
  EXPECT_THAT(read(key / "seed7-mods/game/archive/pc/content/base.archive"), ::testing::HasSubstr("--seed 7 --mods"));
  // Only works out the folder name and runs no generator, which is why the count below goes from 3
  // to 4 and not to 5.
  EXPECT_EQ(cached_game_name({.phantom_liberty = false, .mods = true, .body_mod = true, .mods_in_the_way = true}),
            "seed1-no-ep1-mods-body-mod-mods-in-the-way");

  // a rebuilt generator makes a new game and the older generator's games go
  build.write_generator(std::string(kGenerator) + "# rebuilt\n");
  const CachedGame rebuilt = cached_sample_game({});
  EXPECT_EQ(build.runs(), 4);
  EXPECT_NE(rebuilt.game, first.game);
  EXPECT_FALSE(fs::exists(key));
  // Counts the entries left in the games folder: the new key alone, with no leftovers beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(build.games()), fs::directory_iterator()), 1);
}

TEST(CachedSampleGame, AChangedFileAndAFailingGeneratorAreReported) {
  FakeBuild build;
  const CachedGame game = cached_sample_game({});
  const fs::path archive = game.game / "archive/pc/content/base.archive";
  // The shared files are read-only. Without this the stream below would fail to open without
  // throwing, and the file would stay unchanged.
  fs::permissions(archive, fs::perms::owner_write, fs::perm_options::add);
  // The temporary stream is closed at the end of the statement, so the longer file is on disk
  // before the next call checks it.
  std::ofstream(archive, std::ios::app) << "written by a test\n";
  try {
    cached_sample_game({});
    ADD_FAILURE() << "a changed game passed";
  } catch (const std::runtime_error& error) {
    // The message names the option set's folder, one above the game, and the changed file is given
    // relative to that folder, hence the leading "game/" below.
    EXPECT_THAT(error.what(), ::testing::HasSubstr("the shared sample game " + game.game.parent_path().string() +
                                                   " was changed since it was generated"));
    EXPECT_THAT(error.what(), ::testing::HasSubstr(" game/archive/pc/content/base.archive"));
  }

  // Writes to the error stream and exits with 3; both must reach the message of the exception.
  build.write_generator("#!/bin/sh\necho 'no room left' >&2\nexit 3\n");
  try {
    cached_sample_game({.seed = 2});
    ADD_FAILURE() << "a failing generator passed";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("corvane-sample-game failed (exit 3): no room left"));
  }
}

TEST(CachedSampleGame, TheManifestListsSizeModificationTimeAndPathInPathOrder) {
  GameTree tree(false);
  // Written in the reverse of path order, so the expected text holds only if the manifest sorts
  // its lines.
  tree.write("b/z.archive", "12345");
  tree.write("a.txt", "");
  tree.write("manifest", "left out");
  // The first entry leaves the access time as it is; the second sets the modification time to
  // 1700000000 s and 123456789 ns, which the manifest writes as the single number
  // 1700000000123456789.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  for (const char* file : {"b/z.archive", "a.txt"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree.root() / file).c_str(), times, 0), 0);
  EXPECT_EQ(folder_manifest(tree.root()), "0 1700000000123456789 a.txt\n5 1700000000123456789 b/z.archive\n");
}

TEST(PrivateGameCopy, LinksEveryFileButTheChangedOnes) {
  FakeBuild build;
  const CachedGame game = cached_sample_game({});
  GameTree tree(false);
  const fs::path copy = tree.root() / "game";
  private_game_copy(game.game, copy, std::vector<fs::path>{"archive/pc/content/base.archive"});
  struct stat shared_exe {}, copied_exe {}, shared_archive {}, copied_archive {};
  ASSERT_EQ(::stat((game.game / "bin/x64/Cyberpunk2077.exe").c_str(), &shared_exe), 0);
  ASSERT_EQ(::stat((copy / "bin/x64/Cyberpunk2077.exe").c_str(), &copied_exe), 0);
  ASSERT_EQ(::stat((game.game / "archive/pc/content/base.archive").c_str(), &shared_archive), 0);
  ASSERT_EQ(::stat((copy / "archive/pc/content/base.archive").c_str(), &copied_archive), 0);
  // The same inode number means a hard link to the shared file; a different one means a file with
  // bytes of its own.
  EXPECT_EQ(shared_exe.st_ino, copied_exe.st_ino);
  EXPECT_NE(shared_archive.st_ino, copied_archive.st_ino);
  EXPECT_TRUE(copied_archive.st_mode & S_IWUSR);
  std::ofstream(copy / "archive/pc/content/base.archive", std::ios::app) << "changed\n";
  // Removing a hard link takes away one name only; the shared game's name still leads to the same
  // file.
  fs::remove(copy / "bin/x64/Cyberpunk2077.exe");
  // The call throws when the shared game differs from its manifest, so it would catch a write or
  // removal that reached through the copy.
  EXPECT_NO_THROW(cached_sample_game({})) << "the shared game is as generated";
}

}  // namespace tvl::testkit::sample_game_cache_test
