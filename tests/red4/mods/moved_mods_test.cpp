// Moving mods aside and restoring them on temporary game folders: round trips with identical
// SHA-256, the files listed and skipped, failures part way (rename, cross-device copies), the
// restore's kept, dropped and left-over files, backup folders never reused, and restore.json's
// bytes against python3's json module.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/file_sha256.h"
#include "core/base/json.h"
#include "platform/process.h"
#include "red4/mods/moved_mods.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/log_capture.h"

namespace tvl::red4::moved_mods_cases {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSecond = 1'700'000'000;

std::error_code errc(int number) { return std::error_code(number, std::system_category()); }

std::string sha(const fs::path& path) {
  auto digest = file_sha256(path);
  EXPECT_TRUE(digest.has_value()) << path;
  return digest ? *digest : std::string();
}

bool on_disk(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// Every regular file below a folder (relative path), for proving nothing else is left.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path().lexically_relative(folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

class MovedModsTest : public ::testing::Test {
 protected:
  testkit::GameTree tree;
  fs::path game = tree.game();
  fs::path backup_root = tree.root() / "data" / "moved_mods";
  std::vector<ConflictingMod> rows;
  MoveSeams seams = fixed_clock(kSecond);

  static MoveSeams fixed_clock(std::int64_t seconds) {
    MoveSeams with_clock = system_move_seams();
    with_clock.now_seconds = [seconds] { return seconds; };
    return with_clock;
  }

  fs::path add(const fs::path& relative, std::string_view bytes, std::optional<std::string> vortex = std::nullopt) {
    const fs::path path = tree.write(game / relative, bytes);
    rows.push_back({path, relative.stem().string(), std::move(vortex), {"replaces Player body (feminine)"},
                    ModVerdict::InTheWay});
    return path;
  }
  std::vector<const ConflictingMod*> row_refs() const {
    std::vector<const ConflictingMod*> refs;
    for (const ConflictingMod& row : rows) refs.push_back(&row);
    return refs;
  }
  Red4Result<MovedMods> move(const MoveSeams& with = system_move_seams()) {
    return move_mods_aside(game, row_refs(), backup_root, with);
  }
  std::string manifest_of(const fs::path& folder) {
    auto bytes = read_file_bytes(folder / "restore.json");
    EXPECT_TRUE(bytes.has_value());
    return bytes ? *bytes : std::string();
  }
  // (from, to) of each manifest entry
  std::vector<std::pair<std::string, std::string>> entries_of(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Json& entry : Json::parse(manifest_of(folder)))
      entries.emplace_back(entry["from"].get<std::string>(), entry["to"].get<std::string>());
    return entries;
  }
};

// [SECTION] Moving aside

TEST_F(MovedModsTest, RoundTripPutsEveryFileBackWithItsBytes) {
  const fs::path plain = add("archive/pc/mod/body.archive", "plain body");
  const fs::path first = add("mods/BodyPlus/archives/a.archive", "first archive");
  tree.write(game / "mods/BodyPlus/info.json", R"({"name": "Body Plus"})");
  const fs::path xl = add("archive/pc/mod/sub/types.xl", "player:\n  bodyTypes: [A]\n");
  const fs::path second = add("mods/BodyPlus/archives/b.archive", "second archive");
  const fs::path info = game / "mods/BodyPlus/info.json";
  std::map<fs::path, std::string> digests;
  for (const fs::path& file : {plain, first, info, xl, second}) digests[file] = sha(file);

  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  EXPECT_EQ(moved->folder, backup_root / "1700000000");
  // the REDmod's info.json follows its first archive, once
  std::vector<std::pair<fs::path, fs::path>> expected;
  for (const fs::path& file : {plain, first, info, xl, second})
    expected.emplace_back(file, moved->folder / file.lexically_relative(game));
  EXPECT_EQ(moved->moved, expected);
  EXPECT_EQ(manifest_of(moved->folder), restore_manifest_text(expected));
  for (const auto& [from, to] : expected) {
    EXPECT_FALSE(on_disk(from)) << from;
    EXPECT_EQ(sha(to), digests[from]);
  }
  EXPECT_EQ(list_moved_mod_backups(backup_root), std::vector<fs::path>{moved->folder});

  const RestoreOutcome restored = restore_moved_mods(moved->folder);
  ASSERT_TRUE(restored.has_value()) << restored.error().display();
  EXPECT_EQ(*restored, 5u);
  for (const auto& [file, digest] : digests) EXPECT_EQ(sha(file), digest) << file;
  EXPECT_FALSE(on_disk(moved->folder));
  EXPECT_TRUE(list_moved_mod_backups(backup_root).empty());
}

TEST_F(MovedModsTest, AnEarlierOwnBuildTakesItsOwnershipMarkerAlong) {
  const fs::path archive = add("archive/pc/mod/corvane-mod.archive", "our earlier build");
  const fs::path marker = tree.write(game / "archive/pc/mod/corvane-mod.archive.tavrel.json", "{}");
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  const std::vector<std::pair<fs::path, fs::path>> expected = {
      {archive, moved->folder / "archive/pc/mod/corvane-mod.archive"},
      {marker, moved->folder / "archive/pc/mod/corvane-mod.archive.tavrel.json"}};
  EXPECT_EQ(moved->moved, expected);
  EXPECT_FALSE(on_disk(marker));
  const RestoreOutcome restored = restore_moved_mods(moved->folder);
  ASSERT_TRUE(restored.has_value()) << restored.error().display();
  EXPECT_EQ(*restored, 2u);
  EXPECT_TRUE(on_disk(archive) && on_disk(marker));
}

TEST_F(MovedModsTest, VortexRowsVanishedFilesAndRepeatsAreSkippedSilently) {
  const fs::path kept = add("archive/pc/mod/kept.archive", "k");
  const fs::path vortex = add("archive/pc/mod/vortex.archive", "v", "Some Body-1234-1-0-1700000000");
  const fs::path gone = add("archive/pc/mod/gone.archive", "g");
  fs::remove(gone);
  rows.push_back(rows.front());
  testkit::LogCapture capture;
  auto moved = move();
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  ASSERT_EQ(moved->moved.size(), 1u);
  EXPECT_EQ(moved->moved[0].first, kept);
  EXPECT_TRUE(on_disk(vortex));
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(MovedModsTest, RowsThatAllSkipLeaveAnEmptyManifestThatRestoresToNothing) {
  add("archive/pc/mod/managed.archive", "m", "Managed-1-2");
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  EXPECT_TRUE(moved->moved.empty());
  EXPECT_EQ(manifest_of(moved->folder), "[]");
  EXPECT_EQ(list_moved_mod_backups(backup_root), std::vector<fs::path>{moved->folder});
  const RestoreOutcome restored = restore_moved_mods(moved->folder);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(*restored, 0u);
  EXPECT_FALSE(on_disk(moved->folder));
}

TEST_F(MovedModsTest, FailureAtTheThirdFileKeepsTheFirstTwoRestorable) {
  const fs::path a = add("archive/pc/mod/a.archive", "a");
  const fs::path b = add("archive/pc/mod/b.archive", "b");
  const fs::path c = add("archive/pc/mod/c.archive", "c");
  MoveSeams failing = seams;
  auto calls = std::make_shared<int>(0);
  failing.rename = [calls, rename = seams.rename](const fs::path& from, const fs::path& to) {
    return ++*calls == 3 ? errc(EACCES) : rename(from, to);
  };
  auto moved = move(failing);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), Red4Error::io_errno(EACCES));
  EXPECT_TRUE(on_disk(c));
  const fs::path folder = backup_root / "1700000000";
  EXPECT_EQ(entries_of(folder),
            (std::vector<std::pair<std::string, std::string>>{{a.string(), (folder / "archive/pc/mod/a.archive").string()},
                                                              {b.string(), (folder / "archive/pc/mod/b.archive").string()}}));
  const RestoreOutcome restored = restore_moved_mods(folder);
  ASSERT_TRUE(restored.has_value()) << restored.error().display();
  EXPECT_EQ(*restored, 2u);
  EXPECT_TRUE(on_disk(a) && on_disk(b));
}

TEST_F(MovedModsTest, FirstFileFailingWritesNoManifest) {
  add("archive/pc/mod/a.archive", "a");
  MoveSeams failing = seams;
  failing.rename = [](const fs::path&, const fs::path&) { return errc(EPERM); };
  auto moved = move(failing);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().kind(), Red4Error::Kind::Io);
  EXPECT_FALSE(on_disk(backup_root / "1700000000" / "restore.json"));
  EXPECT_TRUE(list_moved_mod_backups(backup_root).empty());
}

TEST_F(MovedModsTest, FileOutsideTheGameFolderStopsTheMove) {
  const fs::path outside = tree.write("elsewhere/b.archive", "b");
  for (const fs::path& row_path : {outside, game / "../elsewhere/b.archive"}) {
    SCOPED_TRACE(row_path.string());
    rows.clear();
    const fs::path inside = add("archive/pc/mod/a.archive", "a");
    rows.push_back({row_path, "b", std::nullopt, {}, ModVerdict::InTheWay});
    auto moved = move(system_move_seams());
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(),
              Red4Error::unsupported(fmt::format("{} is not inside the game folder", row_path.string())));
    EXPECT_TRUE(on_disk(outside));
    const std::vector<fs::path> backups = list_moved_mod_backups(backup_root);
    ASSERT_FALSE(backups.empty());
    EXPECT_EQ(entries_of(backups.back()),
              (std::vector<std::pair<std::string, std::string>>{
                  {inside.string(), (backups.back() / "archive/pc/mod/a.archive").string()}}));
  }
}

// [SECTION] Across file systems

// A rename seam that refuses (EXDEV) every rename between the game and the backup root, as the
// system does when they lie on two file systems; renames on one side go through.
MoveSeams cross_device(MoveSeams seams, const fs::path& game) {
  seams.rename = [game, rename = seams.rename](const fs::path& from, const fs::path& to) {
    const bool from_game = from.string().starts_with(game.string() + "/");
    const bool to_game = to.string().starts_with(game.string() + "/");
    return from_game != to_game ? errc(EXDEV) : rename(from, to);
  };
  return seams;
}

TEST_F(MovedModsTest, CrossDeviceMovesCopyCheckAndDeleteBothWays) {
  const fs::path a = add("archive/pc/mod/a.archive", std::string(600'000, 'a'));
  const fs::path b = add("mods/M/archives/b.archive", "b");
  tree.write(game / "mods/M/info.json", "{}");
  const std::string digest_a = sha(a), digest_b = sha(b);
  ::chmod(a.c_str(), 0640);
  const MoveSeams crossing = cross_device(seams, game);
  auto moved = move(crossing);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  ASSERT_EQ(moved->moved.size(), 3u);
  for (const auto& [from, to] : moved->moved) EXPECT_FALSE(on_disk(from)) << from;
  EXPECT_EQ(sha(moved->moved[0].second), digest_a);
  EXPECT_EQ(fs::status(moved->moved[0].second).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries_of(moved->folder).size(), 3u);
  EXPECT_EQ(files_below(moved->folder), (std::vector<std::string>{"archive/pc/mod/a.archive", "mods/M/archives/b.archive",
                                                                  "mods/M/info.json", "restore.json"}));

  const RestoreOutcome restored = restore_moved_mods(moved->folder, crossing);
  ASSERT_TRUE(restored.has_value()) << restored.error().display();
  EXPECT_EQ(*restored, 3u);
  EXPECT_EQ(sha(a), digest_a);
  EXPECT_EQ(sha(b), digest_b);
  EXPECT_FALSE(on_disk(moved->folder));
  EXPECT_EQ(files_below(game / "archive/pc/mod"), std::vector<std::string>{"a.archive"});  // no copy left behind
}

TEST_F(MovedModsTest, CrossDeviceCopyThatFailsOrDiffersLeavesTheSource) {
  struct Case {
    const char* what;
    std::function<std::error_code(const fs::path&, const fs::path&)> copy;
    Red4Error error;
  };
  const Case cases[] = {
      {"the copy fails part way",
       [](const fs::path&, const fs::path& to) {
         (void)write_file_atomically(to, "half", "tmp.tmp");
         return errc(ENOSPC);
       },
       Red4Error::io_errno(ENOSPC)},
      {"the copy differs",
       [](const fs::path& from, const fs::path& to) {
         auto bytes = read_file_bytes(from);
         std::string changed = bytes ? *bytes : std::string();
         changed[0] ^= 1;
         (void)write_file_atomically(to, changed, "tmp.tmp");
         return std::error_code();
       },
       Red4Error::io_errno(EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::GameTree local;
    game = local.game();
    backup_root = local.root() / "moved_mods";
    rows.clear();
    const fs::path first = local.write(game / "archive/pc/mod/a.archive", "first");
    const fs::path second = local.write(game / "archive/pc/mod/b.archive", "second");
    for (const fs::path& file : {first, second}) rows.push_back({file, "x", std::nullopt, {}, ModVerdict::InTheWay});
    MoveSeams crossing = cross_device(seams, game);
    auto copies = std::make_shared<int>(0);
    crossing.copy = [copies, fail = c.copy, copy = seams.copy](const fs::path& from, const fs::path& to) {
      return ++*copies == 2 ? fail(from, to) : copy(from, to);
    };
    auto moved = move(crossing);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), c.error);
    EXPECT_EQ(sha(second), sha(local.write(local.root() / "expected", "second")));
    const fs::path folder = backup_root / "1700000000";
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"archive/pc/mod/a.archive", "restore.json"}));
    EXPECT_EQ(entries_of(folder),
              (std::vector<std::pair<std::string, std::string>>{
                  {first.string(), (folder / "archive/pc/mod/a.archive").string()}}));
  }
}

TEST_F(MovedModsTest, EntriesAtTheOldFixedTemporaryNamesAreNeverTouched) {
  // a killed run's copy beside a file going back into the game, and a folder where the
  // rewritten restore.json's temporary of a fixed name would go: both stay, the restore goes on
  const fs::path a = add("archive/pc/mod/a.archive", std::string(70'000, 'a'));
  const fs::path b = add("archive/pc/mod/b.archive", "b");
  const std::string digest_a = sha(a);
  const MoveSeams crossing = cross_device(seams, game);
  auto moved = move(crossing);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  tree.write(b, "reinstalled");
  tree.write(game / "archive/pc/mod/a.archive.tmp", "a killed run's copy");
  tree.write(moved->folder / "restore.json.tmp" / "inside", "in the way");

  const RestoreOutcome restored = restore_moved_mods(moved->folder, crossing);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error(), Red4Error::unsupported(fmt::format("restored 1; still in the way: {}", b.string())));
  EXPECT_EQ(sha(a), digest_a);
  EXPECT_EQ(*read_file_bytes(game / "archive/pc/mod/a.archive.tmp"), "a killed run's copy");
  EXPECT_EQ(files_below(game / "archive/pc/mod"), (std::vector<std::string>{"a.archive", "a.archive.tmp", "b.archive"}));
  EXPECT_EQ(entries_of(moved->folder),
            (std::vector<std::pair<std::string, std::string>>{{b.string(), moved->moved[1].second.string()}}));
  EXPECT_EQ(files_below(moved->folder),
            (std::vector<std::string>{"archive/pc/mod/b.archive", "restore.json", "restore.json.tmp/inside"}));
}

TEST_F(MovedModsTest, CrossDeviceForRealThroughDevShm) {
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(tree.root().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "/dev/shm is not another file system here";
  static std::atomic<int> counter{0};
  const fs::path shm_root = fs::path("/dev/shm") / fmt::format("corvane-moved-{}-{}", ::getpid(), counter++);
  backup_root = shm_root / "moved_mods";
  const fs::path a = add("archive/pc/mod/a.archive", std::string(300'000, 'z'));
  const std::string digest = sha(a);
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  EXPECT_FALSE(on_disk(a));
  EXPECT_EQ(sha(moved->moved[0].second), digest);
  const RestoreOutcome restored = restore_moved_mods(moved->folder);
  ASSERT_TRUE(restored.has_value()) << restored.error().display();
  EXPECT_EQ(sha(a), digest);
  std::error_code ec;
  fs::remove_all(shm_root, ec);
}

// [SECTION] Restoring

TEST_F(MovedModsTest, FileReinstalledByHandStaysInTheBackup) {
  const fs::path a = add("archive/pc/mod/a.archive", "a");
  const fs::path b = add("archive/pc/mod/b.archive", "b");
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value());
  tree.write(b, "reinstalled");
  const RestoreOutcome restored = restore_moved_mods(moved->folder);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error(), Red4Error::unsupported(fmt::format("restored 1; still in the way: {}", b.string())));
  EXPECT_EQ(sha(a), sha(tree.write("expected_a", "a")));
  EXPECT_EQ(*read_file_bytes(b), "reinstalled");
  EXPECT_EQ(entries_of(moved->folder),
            (std::vector<std::pair<std::string, std::string>>{{b.string(), moved->moved[1].second.string()}}));
  EXPECT_EQ(list_moved_mod_backups(backup_root), std::vector<fs::path>{moved->folder});
}

TEST_F(MovedModsTest, FileDeletedFromTheBackupIsDropped) {
  const fs::path a = add("archive/pc/mod/a.archive", "a");
  add("archive/pc/mod/b.archive", "b");
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value());
  fs::remove(moved->moved[1].second);
  const RestoreOutcome restored = restore_moved_mods(moved->folder);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(*restored, 1u);
  EXPECT_TRUE(on_disk(a));
  EXPECT_FALSE(on_disk(moved->folder));
}

TEST_F(MovedModsTest, DamagedManifestMovesNothing) {
  const fs::path a = add("archive/pc/mod/a.archive", "a");
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value());
  tree.write(moved->folder / "restore.json", "[{\"from\": ");
  const RestoreOutcome restored = restore_moved_mods(moved->folder);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().kind(), Red4Error::Kind::Format);
  EXPECT_TRUE(restored.error().text().starts_with(moved->folder.string() + ": parse error")) << restored.error().text();
  EXPECT_FALSE(on_disk(a));
  EXPECT_EQ(list_moved_mod_backups(backup_root), std::vector<fs::path>{moved->folder});
}

TEST_F(MovedModsTest, SecondRestoreOfARemovedBackupIsAnIoError) {
  add("archive/pc/mod/a.archive", "a");
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value());
  ASSERT_TRUE(restore_moved_mods(moved->folder).has_value());
  const RestoreOutcome again = restore_moved_mods(moved->folder);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), Red4Error::io_errno(ENOENT));
}

TEST_F(MovedModsTest, RestoreNeverDeletesWhatItsManifestDoesNotList) {
  struct Case {
    const char* what;
    std::string manifest;  // empty: the one the move wrote
  };
  const Case cases[] = {{"a finished restore", ""}, {"a manifest that is not an array", R"({"from": "x"})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rows.clear();
    const fs::path a = add("archive/pc/mod/a.archive", "a");
    auto moved = move(system_move_seams());
    ASSERT_TRUE(moved.has_value());
    const fs::path stray = tree.write(moved->folder / "archive/pc/mod/stray.archive", "not listed");
    tree.folder(moved->folder / "empty/below");
    if (!c.manifest.empty()) tree.write(moved->folder / "restore.json", c.manifest);
    testkit::LogCapture capture;
    const RestoreOutcome restored = restore_moved_mods(moved->folder);
    ASSERT_TRUE(restored.has_value()) << restored.error().display();
    EXPECT_EQ(*restored, c.manifest.empty() ? 1u : 0u);
    EXPECT_EQ(*read_file_bytes(stray), "not listed");
    EXPECT_FALSE(on_disk(moved->folder / "restore.json"));
    EXPECT_FALSE(on_disk(moved->folder / "empty"));
    EXPECT_TRUE(list_moved_mod_backups(backup_root).empty());
    EXPECT_EQ(capture.messages("tvl_red4::conflicts"),
              std::vector<std::string>{fmt::format("keeping {}: it still holds files its restore.json did not list",
                                                   moved->folder.string())});
    std::error_code ec;
    fs::remove_all(moved->folder, ec);
    if (!c.manifest.empty()) fs::remove(a, ec);
  }
}

TEST_F(MovedModsTest, APlantedManifestMovesNothingOutsideItsBackup) {
  const fs::path folder = tree.folder(backup_root / "1700000000");
  const fs::path victim = tree.write("home/notes.txt", "mine");
  const fs::path target = tree.root() / "home/elsewhere.txt";
  tree.write(folder / "restore.json", dump_pretty(Json::array({Json{{"from", target.string()}, {"to", victim.string()}},
                                                               Json{{"from", "relative.txt"}, {"to", (folder / "x").string()}}})));
  tree.write(folder / "x", "x");
  const RestoreOutcome restored = restore_moved_mods(folder);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error(),
            Red4Error::unsupported(fmt::format("restored 0; still in the way: {}, relative.txt", target.string())));
  EXPECT_EQ(*read_file_bytes(victim), "mine");
  EXPECT_FALSE(on_disk(target));
  EXPECT_EQ(entries_of(folder).size(), 2u);
}

// [SECTION] Backup folders

TEST_F(MovedModsTest, BackupsAreListedOldestFirst) {
  add("archive/pc/mod/a.archive", "a");
  auto later = move(fixed_clock(kSecond + 100));
  ASSERT_TRUE(later.has_value());
  rows.clear();
  add("archive/pc/mod/b.archive", "b");
  auto earlier = move(fixed_clock(kSecond));
  ASSERT_TRUE(earlier.has_value());
  tree.folder(backup_root / "no_manifest");
  tree.write(backup_root / "a_file", "x");
  EXPECT_EQ(list_moved_mod_backups(backup_root), (std::vector<fs::path>{earlier->folder, later->folder}));
  EXPECT_TRUE(list_moved_mod_backups(tree.root() / "missing").empty());
  EXPECT_EQ(restore_point_of_folder(later->folder), later->folder);
  EXPECT_EQ(restore_point_of_folder(backup_root / "no_manifest"), std::nullopt);
}

TEST_F(MovedModsTest, TwoMovesInOneSecondUseTwoFoldersAndLoseNothing) {
  const fs::path a = add("archive/pc/mod/a.archive", "a");
  auto first = move(seams);
  ASSERT_TRUE(first.has_value());
  rows.clear();
  const fs::path b = add("archive/pc/mod/b.archive", "b");
  auto second = move(seams);
  ASSERT_TRUE(second.has_value());
  rows.clear();
  const fs::path c = add("archive/pc/mod/c.archive", "c");
  auto third = move(seams);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(first->folder, backup_root / "1700000000");
  EXPECT_EQ(second->folder, backup_root / "1700000000-1");
  EXPECT_EQ(third->folder, backup_root / "1700000000-2");
  tree.folder(backup_root / "1700000001");
  tree.write(backup_root / "1700000001/restore.json", "[]");
  EXPECT_EQ(list_moved_mod_backups(backup_root), (std::vector<fs::path>{first->folder, second->folder, third->folder,
                                                                        backup_root / "1700000001"}));
  for (const auto* moved : {&*first, &*second, &*third}) {
    const RestoreOutcome restored = restore_moved_mods(moved->folder);
    ASSERT_TRUE(restored.has_value()) << restored.error().display();
    EXPECT_EQ(*restored, 1u);
  }
  EXPECT_TRUE(on_disk(a) && on_disk(b) && on_disk(c));
}

// [SECTION] Paths as text

TEST_F(MovedModsTest, ANameThatIsNotUtf8IsSkippedAndStaysInTheGame) {
  const fs::path odd = add(fs::path("archive/pc/mod") / std::string("bad\xff.archive"), "odd");
  const fs::path fine = add("archive/pc/mod/fine.archive", "fine");
  testkit::LogCapture capture;
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value());
  ASSERT_EQ(moved->moved.size(), 1u);
  EXPECT_EQ(moved->moved[0].first, fine);
  EXPECT_TRUE(on_disk(odd));
  const std::vector<std::string> log = capture.messages("tvl_red4::conflicts");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], fmt::format("skipping {}: its path is not valid UTF-8, so restore.json could not name it",
                                display_path(odd)));
}

TEST_F(MovedModsTest, ManifestBytesMatchPythonsJsonModule) {
  add("archive/pc/mod/plain.archive", "1");
  add("archive/pc/mod/Körper \"weit\" \\ 体.archive", "2");
  add("archive/pc/mod/tab\there.archive", "3");
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value());
  ASSERT_EQ(moved->moved.size(), 3u);
  std::vector<std::string> args = {"-c",
                                   "import json, sys\n"
                                   "p = sys.argv[1:]\n"
                                   "entries = [{'from': p[i], 'to': p[i + 1]} for i in range(0, len(p), 2)]\n"
                                   "sys.stdout.buffer.write(json.dumps(entries, indent=2, ensure_ascii=False).encode())\n"};
  for (const auto& [from, to] : moved->moved) {
    args.push_back(from.string());
    args.push_back(to.string());
  }
  const auto python = [](std::vector<std::string> arguments) {
    auto run = platform::run_captured(platform::ProcessCommand{"/usr/bin/python3", std::move(arguments), {}},
                                      std::chrono::minutes(1));
    EXPECT_TRUE(run.has_value());
    EXPECT_EQ(run ? run->status.code : -1, 0) << (run ? run->err : "");
    return run ? run->out : std::string();
  };
  EXPECT_EQ(manifest_of(moved->folder), python(args));
  args.resize(2);
  EXPECT_EQ(restore_manifest_text({}), python(args));
}

}  // namespace
}  // namespace tvl::red4::moved_mods_cases
