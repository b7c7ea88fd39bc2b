// corvane-dev conflicts, move-aside, backups and restore end to end on the sample game with its
// mods in the way, the body mod with its dependencies and the plain mods: the rows against a
// golden text, the own archive's name deciding a provider's verdict, and a move and restore
// that give back every file with its bytes.
#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/file_sha256.h"
#include "core/base/text.h"
#include "platform/process.h"
#include "red4/mods/conflicts.h"
#include "red4/shared_types.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_game_cache.h"

namespace tvl::red4::conflicts_command_cases {
namespace {

namespace fs = std::filesystem;

platform::CapturedOutput dev(std::vector<std::string> args) {
  platform::ProcessCommand command{fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev", std::move(args), {}};
  auto run = platform::run_captured(command, std::chrono::minutes(1));
  EXPECT_TRUE(run.has_value());
  return run ? *run : platform::CapturedOutput{};
}

// The game with mods in the way (generated once per build folder), a private copy of links for
// the tests below, which move its mods aside and back.
class ConflictsCommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new testkit::GameTree(false);
    const testkit::CachedGame shared = testkit::cached_sample_game(
        {.phantom_liberty = false, .mods = true, .body_mod = true, .mods_in_the_way = true});
    testkit::private_game_copy(shared.game, tree_->root() / "game");
  }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }
  static fs::path game() { return tree_->root() / "game"; }

  // The shaped paths: female V's three bodies and her morphtarget; the providers: what the body
  // dependency check finds for the body mod.
  static std::vector<std::string> search_args(std::string_view own_archive) {
    std::vector<std::string> args = {game().string(), "--shaped"};
    for (size_t row = 0; row < 3; ++row) args.emplace_back(GAME_BODIES[row].depot_path);
    args.emplace_back(testkit::kSampleFemaleMorphtarget);
    for (std::string_view provider : {"archive/pc/mod/inked_skin.archive", "mods/SkinDetails/archives/skin_details.archive",
                                      "archive/pc/mod/Inked_Skin.xl", "archive/pc/mod/patches/detail_patch.xl"}) {
      args.emplace_back("--provider");
      args.push_back((game() / provider).string());
    }
    args.emplace_back("--own-archive");
    args.push_back((game() / own_archive).string());
    return args;
  }

  static std::string golden(std::string_view name) {
    auto text = read_file_bytes(fs::path(CORVANE_SOURCE_DIR) / "tests/red4/mods/golden" / name);
    EXPECT_TRUE(text.has_value()) << name;
    return replace_all(text ? *text : std::string(), "<game>", game().string());
  }

  static testkit::GameTree* tree_;
};

testkit::GameTree* ConflictsCommandTest::tree_ = nullptr;

std::vector<std::string> with_command(std::string_view command, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(command));
  return args;
}

TEST_F(ConflictsCommandTest, RowsManifestsAndFiltersMatchTheGoldenText) {
  const platform::CapturedOutput run = dev(with_command("conflicts", search_args("archive/pc/mod/my_body.archive")));
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, golden("conflicts_sample_game.txt"));
  // the 169-byte text, exactly
  EXPECT_NE(run.out.find(fmt::format("    reason: {}\n", kKeepButRenameReason)), std::string::npos);
}

TEST_F(ConflictsCommandTest, AnOwnArchiveNamedToLoadFirstKeepsTheProviderAsInstalled) {
  const platform::CapturedOutput first = dev(with_command("conflicts", search_args("archive/pc/mod/my_body.archive")));
  const platform::CapturedOutput renamed = dev(with_command("conflicts", search_args("archive/pc/mod/a_body.archive")));
  ASSERT_EQ(renamed.status.code, 0) << renamed.err;
  const std::string inked = (game() / "archive/pc/mod/inked_skin.archive").string();
  const std::string row_before = fmt::format(
      "  {}\n    name: inked_skin\n    vortex: none\n    reason: replaces Player body (feminine), {}\n"
      "    reason: {}\n    verdict: KeepButRename\n",
      inked, testkit::kSampleFemaleMorphtarget, kKeepButRenameReason);
  const std::string row_after = fmt::format(
      "  {}\n    name: inked_skin\n    vortex: none\n    reason: replaces Player body (feminine), {}\n"
      "    verdict: UsedAsInstalled\n",
      inked, testkit::kSampleFemaleMorphtarget);
  EXPECT_NE(first.out.find(row_before), std::string::npos) << first.out;
  EXPECT_NE(renamed.out.find(row_after), std::string::npos) << renamed.out;
  EXPECT_EQ(renamed.out.find("KeepButRename"), std::string::npos);
  // the provider moves from the rows in the way to the ones used as installed
  EXPECT_NE(renamed.out.find(fmt::format("used_as_installed: 4\n  {}\n  {}\n", (game() / "archive/pc/mod/Inked_Skin.xl").string(),
                                         inked)),
            std::string::npos)
      << renamed.out;
}

TEST_F(ConflictsCommandTest, WithoutAPlayerBodyNoArchiveXlFileIsRead) {
  const platform::CapturedOutput run =
      dev({"conflicts", game().string(), "--shaped", std::string(GAME_BODIES[4].depot_path)});
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("conflicts: 0\nmanifests: 5\n")) << run.out;
  EXPECT_EQ(run.out.find(".xl\n"), std::string::npos);
}

TEST_F(ConflictsCommandTest, MoveAsideAndRestoreGiveEveryFileBack) {
  // every file below the game folder with its SHA-256
  const auto digests = [] {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(game()))
      if (entry.is_regular_file()) files[entry.path().string()] = *file_sha256(entry.path());
    return files;
  };
  const std::map<std::string, std::string> before = digests();
  const fs::path backup_root = tree_->root() / "moved_mods";

  std::vector<std::string> args = with_command("move-aside", search_args("archive/pc/mod/my_body.archive"));
  args.insert(args.begin() + 2, {"--backup-root", backup_root.string()});
  const platform::CapturedOutput moved = dev(args);
  ASSERT_EQ(moved.status.code, 0) << moved.err;
  const std::vector<std::string> moved_files = {
      "archive/pc/mod/LOUD_BODY.ARCHIVE", "archive/pc/mod/alt_body.archive", "archive/pc/mod/body_types.xl",
      "archive/pc/mod/curvy_body.archive", "archive/pc/mod/curvy_body.xl", "archive/pc/mod/inked_skin.archive",
      // an earlier build of ours under another name, with its ownership marker
      "archive/pc/mod/tavrel_body.archive", "archive/pc/mod/tavrel_body.archive.tavrel.json",
      "mods/BodyPlus/archives/body_plus.archive", "mods/BodyPlus/info.json", "mods/NoName/archives/no_name.archive",
      "mods/NoName/info.json"};
  const std::string first_line = moved.out.substr(0, moved.out.find('\n'));
  ASSERT_TRUE(first_line.starts_with(fmt::format("moved {} files to {}/", moved_files.size(), backup_root.string())))
      << moved.out;
  const std::string folder = first_line.substr(first_line.find(" to ") + 4);
  std::string expected = first_line + "\n";
  for (const std::string& file : moved_files)
    expected += fmt::format("  {} -> {}\n", (game() / file).string(), (fs::path(folder) / file).string());
  EXPECT_EQ(moved.out, expected);
  for (const std::string& file : moved_files) EXPECT_FALSE(fs::exists(game() / file)) << file;
  EXPECT_TRUE(fs::exists(game() / "archive/pc/mod/some_body.archive"));  // Vortex's stays

  // nothing in the way any more but Vortex's mod
  const platform::CapturedOutput after = dev(with_command("conflicts", search_args("archive/pc/mod/my_body.archive")));
  EXPECT_NE(after.out.find("installed_by_hand: 0\n"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("managed_by_vortex: 1\n"), std::string::npos) << after.out;

  const platform::CapturedOutput listed = dev({"backups", backup_root.string()});
  EXPECT_EQ(listed.out, fmt::format("backups: 1\n  {}\n", folder));
  const platform::CapturedOutput restored = dev({"restore", folder});
  ASSERT_EQ(restored.status.code, 0) << restored.err;
  EXPECT_EQ(restored.out, fmt::format("restored {} files from {}\n", moved_files.size(), folder));
  EXPECT_EQ(digests(), before);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(dev({"backups", backup_root.string()}).out, "backups: 0\n");

  // a second restore of the removed backup fails
  const platform::CapturedOutput again = dev({"restore", folder});
  EXPECT_EQ(again.status.code, 1);
  EXPECT_EQ(again.err, "io: No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace tvl::red4::conflicts_command_cases
