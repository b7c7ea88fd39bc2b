// Moving mods aside and restoring them on temporary game folders: round trips with identical
// SHA-256, the files listed and skipped, failures part way (rename, cross-device copies), the
// restore's kept, dropped and left-over files, backup folders never reused, and restore.json's
// bytes against python3's json module.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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

// The second the fixed clock reports. Backup folders are named after it, so tests can state the
// path backup_root/1700000000 before the move runs.
constexpr std::int64_t kSecond = 1'700'000'000;

// Lets a replaced rename or copy fail with a chosen errno, as the system call would.
std::error_code errc(int number) { return std::error_code(number, std::system_category()); }

// A file that cannot be read fails the test here and yields an empty string, so the caller can go
// on comparing.
std::string sha(const fs::path& path) {
  auto digest = file_sha256(path);
  EXPECT_TRUE(digest.has_value()) << path;
  return digest ? *digest : std::string();
}

// Does not follow links, so a link whose target is gone still counts as present. A path that
// cannot be examined counts as absent.
bool on_disk(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// Every regular file below a folder (relative path), for proving nothing else is left.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  // Goes through the error code, so a missing folder gives an empty list instead of an exception.
  // The sort below is needed because directories are read in no fixed order.
  for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path().lexically_relative(folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

// add() writes a file into the game and appends its row, and move() hands pointers to the rows to
// the code under test. Some tests point `game` and `backup_root` at other folders, which works
// because both are read at each call.
class MovedModsTest : public ::testing::Test {
 protected:
  testkit::GameTree tree;
  // Members are initialised in the order they are declared, so `tree` has to stay above the two
  // paths taken from it.
  fs::path game = tree.game();
  fs::path backup_root = tree.root() / "data" / "moved_mods";
  std::vector<ConflictingMod> rows;
  // The fixed clock is not the default of move(), which uses the system's. A test that expects a
  // certain folder name has to pass `seams`.
  MoveSeams seams = fixed_clock(kSecond);

  // Replaces just the clock; renames and copies remain the real ones.
  static MoveSeams fixed_clock(std::int64_t seconds) {
    MoveSeams with_clock = system_move_seams();
    with_clock.now_seconds = [seconds] { return seconds; };
    return with_clock;
  }

  // Rows are appended, so the order of the calls is the order in which files are moved. Giving
  // `vortex` a value makes a row that the move has to pass over.
  fs::path add(const fs::path& relative, std::string_view bytes, std::optional<std::string> vortex = std::nullopt) {
    const fs::path path = tree.write(game / relative, bytes);
    rows.push_back({path, relative.stem().string(), std::move(vortex), {"replaces Player body (feminine)"},
                    ModVerdict::InTheWay});
    return path;
  }
  // The pointers go into `rows` and would dangle once it grows, so they are collected anew for
  // each move.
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
    // Keeps the manifest's order, which is the order of the move, so results can be compared as
    // plain lists.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Json& entry : Json::parse(manifest_of(folder)))
      entries.emplace_back(entry["from"].get<std::string>(), entry["to"].get<std::string>());
    return entries;
  }
};

// [SECTION] Moving aside

TEST_F(MovedModsTest, RoundTripPutsEveryFileBackWithItsBytes) {
  // Two plain files and two archives of one REDmod, deliberately interleaved, so the expected
  // order shows where the shared info.json goes.
  const fs::path plain = add("archive/pc/mod/body.archive", "plain body");
  const fs::path first = add("mods/BodyPlus/archives/a.archive", "first archive");
  // Written without a row: the move has to find it by itself from the archive beside it.
  tree.write(game / "mods/BodyPlus/info.json", R"({"name": "Body Plus"})");
  const fs::path xl = add("archive/pc/mod/sub/types.xl", "player:\n  bodyTypes: [A]\n");
  const fs::path second = add("mods/BodyPlus/archives/b.archive", "second archive");
  const fs::path info = game / "mods/BodyPlus/info.json";
  std::map<fs::path, std::string> digests;
  // Taken before the move, as the originals are gone afterwards.
  for (const fs::path& file : {plain, first, info, xl, second}) digests[file] = sha(file);

  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  EXPECT_EQ(moved->folder, backup_root / "1700000000");
  // the REDmod's info.json follows its first archive, once
  std::vector<std::pair<fs::path, fs::path>> expected;
  // Below the backup folder each file keeps its path relative to the game, so files of the same
  // name from different folders cannot collide.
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
  // Four rows and the info.json. With nothing left to restore, the backup folder is removed as
  // well.
  EXPECT_EQ(*restored, 5u);
  for (const auto& [file, digest] : digests) EXPECT_EQ(sha(file), digest) << file;
  EXPECT_FALSE(on_disk(moved->folder));
  EXPECT_TRUE(list_moved_mod_backups(backup_root).empty());
}

// The marker has no row. It is found by its name, the archive's with .tavrel.json added, and has
// to travel with the archive in both directions.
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

// Three reasons to skip are mixed with one good row: a row with a vortex value, a file deleted
// after its row was made, and a repeat of the first row. None of them is an error or worth a log
// line.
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

// Skipping all rows still makes a restore point with an empty array. Restoring it puts back
// nothing and clears the folder away.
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

TEST_F(MovedModsTest, FailureAtTheThirdFileMovesTheFirstTwoBack) {
  const fs::path a = add("archive/pc/mod/a.archive", "a");
  const fs::path b = add("archive/pc/mod/b.archive", "b");
  const fs::path c = add("archive/pc/mod/c.archive", "c");
  MoveSeams failing = seams;
  // The counter is shared because the function object may be copied; with a plain captured int
  // each copy would count for itself.
  auto calls = std::make_shared<int>(0);
  // The original rename is copied into the lambda, so the calls that should work go to the real
  // function. Calls 1 and 2 move a and b, call 3 fails on c, and the next two take b and a back.
  failing.rename = [calls, rename = seams.rename](const fs::path& from, const fs::path& to) {
    return ++*calls == 3 ? errc(EACCES) : rename(from, to);
  };
  auto moved = move(failing);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), Red4Error::io_errno(EACCES));
  // every file is where it was, and no restore point is left to list
  for (const fs::path& file : {a, b, c}) EXPECT_TRUE(on_disk(file)) << file;
  EXPECT_TRUE(list_moved_mod_backups(backup_root).empty());
  EXPECT_FALSE(on_disk(backup_root / "1700000000"));
}

// A failed way back must not be hidden: the move then returns a value with `stopped` set, and the
// restore point lists just what is still in the backup.
TEST_F(MovedModsTest, FilesThatCannotGoBackAfterAFailureStayListedForRestore) {
  const fs::path a = add("archive/pc/mod/a.archive", "a");
  const fs::path b = add("archive/pc/mod/b.archive", "b");
  const fs::path c = add("archive/pc/mod/c.archive", "c");
  MoveSeams failing = seams;
  auto calls = std::make_shared<int>(0);
  // the third file's rename fails, and so does moving the second back
  failing.rename = [calls, rename = seams.rename](const fs::path& from, const fs::path& to) {
    ++*calls;
    // Call 3 is c on its way out and call 4 is b on its way back. Call 5 returns a, so the files
    // go back in reverse order and one failure does not end the undoing.
    return *calls == 3 || *calls == 4 ? errc(EACCES) : rename(from, to);
  };
  auto moved = move(failing);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  ASSERT_TRUE(moved->stopped);
  EXPECT_EQ(*moved->stopped, Red4Error::io_errno(EACCES));
  const fs::path folder = backup_root / "1700000000";
  EXPECT_EQ(moved->moved, (std::vector<std::pair<fs::path, fs::path>>{{b, folder / "archive/pc/mod/b.archive"}}));
  EXPECT_TRUE(on_disk(a) && on_disk(c));
  EXPECT_EQ(list_moved_mod_backups(backup_root), std::vector<fs::path>{folder});
  // The manifest was written with all three files before the first rename, so it has to be
  // rewritten to name b alone.
  EXPECT_EQ(entries_of(folder), (std::vector<std::pair<std::string, std::string>>{
                                    {b.string(), (folder / "archive/pc/mod/b.archive").string()}}));
  // The remaining file can be restored in the usual way once renames work again.
  const RestoreOutcome restored = restore_moved_mods(folder);
  ASSERT_TRUE(restored.has_value()) << restored.error().display();
  EXPECT_EQ(*restored, 1u);
  EXPECT_TRUE(on_disk(b));
}

TEST_F(MovedModsTest, TheManifestListsEveryFileOnDiskBeforeTheFirstRename) {
  const fs::path a = add("archive/pc/mod/a.archive", "a");
  const fs::path b = add("mods/M/archives/b.archive", "b");
  tree.write(game / "mods/M/info.json", "{}");
  const fs::path folder = backup_root / "1700000000";
  MoveSeams watching = seams;
  auto seen = std::make_shared<std::vector<std::vector<std::pair<std::string, std::string>>>>();
  watching.rename = [this, seen, folder, rename = seams.rename](const fs::path& from, const fs::path& to) {
    // Reads restore.json at the moment a rename is about to happen. That is why the folder must be
    // known beforehand, from the fixed clock.
    seen->push_back(entries_of(folder));
    return rename(from, to);
  };
  auto moved = move(watching);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  // Three renames for two rows, since the REDmod's info.json is moved too. Each of them has to
  // find the complete list, or a run cut short could leave a moved file unlisted.
  ASSERT_EQ(seen->size(), 3u);
  const std::vector<std::pair<std::string, std::string>> all = {
      {a.string(), (folder / "archive/pc/mod/a.archive").string()},
      {b.string(), (folder / "mods/M/archives/b.archive").string()},
      {(game / "mods/M/info.json").string(), (folder / "mods/M/info.json").string()}};
  for (const auto& listed : *seen) EXPECT_EQ(listed, all);
  EXPECT_EQ(entries_of(folder), all);
}

TEST_F(MovedModsTest, KilledAtAnyMomentEveryFileIsInTheGameOrListedForRestore) {
  std::map<fs::path, std::string> digests;
  // The digests are left blank here and filled in below, once all four files have been written.
  for (const char* name : {"a", "b", "c", "d"})
    digests[add(fmt::format("archive/pc/mod/{}.archive", name), std::string(1000, name[0]))] = "";
  for (auto& [file, digest] : digests) digest = sha(file);
  // the kill comes before the n-th rename, or just after it
  for (int kill_at = 1; kill_at <= 9; ++kill_at) {
    SCOPED_TRACE(kill_at);
    // The child has its own copy of the fixture's memory but works on the same folders, so what it
    // did on disk is what the parent examines.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A second of its own for each round gives each child a backup folder of its own name.
      MoveSeams dying = fixed_clock(kSecond + kill_at);
      auto calls = std::make_shared<int>(0);
      dying.rename = [calls, kill_at](const fs::path& from, const fs::path& to) {
        const int call = ++*calls;
        // _exit ends the child without running destructors. A normal exit path could clean up the
        // temporary tree that the parent still needs.
        if (2 * call - 1 == kill_at) ::_exit(9);
        std::error_code ec;
        fs::rename(from, to, ec);
        if (2 * call == kill_at) ::_exit(9);
        return ec;
      };
      (void)move_mods_aside(game, row_refs(), backup_root, dying);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Both the kill's code 9 and a normal 0 pass; a child that crashed on a signal does not.
    ASSERT_TRUE(WIFEXITED(status));
    // what left the game is listed; a restore of every listed backup puts it all back
    for (const auto& [file, digest] : digests) {
      // A file still in the game needs no entry. For one that has gone, an entry must name it and
      // the copy it points to must exist.
      if (on_disk(file)) continue;
      bool listed = false;
      for (const fs::path& backup : list_moved_mod_backups(backup_root))
        for (const auto& [from, to] : entries_of(backup)) listed |= from == file.string() && on_disk(to);
      EXPECT_TRUE(listed) << file;
    }
    // The restore is both a check and the reset for the next round. After a kill before the first
    // rename, all four entries point to copies that were never made, and they are dropped without
    // an error.
    for (const fs::path& backup : list_moved_mod_backups(backup_root)) {
      const RestoreOutcome restored = restore_moved_mods(backup);
      EXPECT_TRUE(restored.has_value()) << restored.error().display();
    }
    for (const auto& [file, digest] : digests) EXPECT_EQ(sha(file), digest) << file;
    EXPECT_TRUE(list_moved_mod_backups(backup_root).empty());
  }
}

// A small tmpfs of the test's own (root only; skipped elsewhere), unmounted at the end.
class SmallFileSystem {
 public:
  // A failed mount is remembered rather than reported, so the test can ask mounted() and skip
  // itself where it lacks the rights.
  explicit SmallFileSystem(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    const std::string options = "size=256k";
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    // MNT_DETACH takes the mount out of the tree even while something on it is still in use, so
    // the folder can be cleaned up afterwards.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills it with 4 KiB files until nothing more fits, then frees `pages` of them.
  void fill_leaving(int pages) const {
    int count = 0;
    for (;; ++count) {
      const fs::path filler = at_ / fmt::format("filler-{}", count);
      const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) break;
      const std::string page(4096, 'f');
      // A short or failed write means that no whole page was left. That last file is removed
      // again, so `count` is the number of complete fillers.
      const bool full = ::write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size());
      ::close(fd);
      if (full) {
        ::unlink(filler.c_str());
        break;
      }
    }
    // Deletes from the newest filler down: with 50 fillers and `pages` 1, filler-49 goes. The
    // second condition ends the loop when there are fewer fillers than asked for.
    for (int i = 0; i < pages && count - 1 - i >= 0; ++i) ::unlink((at_ / fmt::format("filler-{}", count - 1 - i)).c_str());
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_F(MovedModsTest, OnAFullFileSystemNothingIsLostAndTheOutcomeIsTrue) {
  // No free page means the restore point cannot be written at all. One free page is enough to
  // write it once, but not to rewrite it later.
  for (const int free_pages : {0, 1}) {
    SCOPED_TRACE(free_pages);
    testkit::GameTree local(false);
    // Declared after `local`, so it is destroyed first and the disk is unmounted before the tree
    // around it is removed.
    SmallFileSystem small(local.root() / "disk");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    // Game and backup both lie on the small disk, so moving a file is a plain rename that needs no
    // room for a copy.
    game = local.root() / "disk" / "game";
    backup_root = local.root() / "disk" / "data" / "moved_mods";
    rows.clear();
    std::map<fs::path, std::string> digests;
    for (const char* name : {"a", "b", "c"}) {
      const fs::path file = local.write(game / fmt::format("archive/pc/mod/{}.archive", name), std::string(100, name[0]));
      rows.push_back({file, name, std::nullopt, {}, ModVerdict::InTheWay});
      digests[file] = sha(file);
    }
    // Made while there is still room, so that the filled disk affects the move itself and not the
    // preparation.
    fs::create_directories(backup_root);
    small.fill_leaving(free_pages);

    auto moved = move(seams);
    if (free_pages == 0) {
      // no room for the restore point: nothing moves, and the error says why
      ASSERT_FALSE(moved.has_value());
      EXPECT_EQ(moved.error(), Red4Error::io_errno(ENOSPC));
      // Comparing contents, not just presence, shows that no file was cut short by the full disk.
      for (const auto& [file, digest] : digests) EXPECT_EQ(sha(file), digest) << file;
      EXPECT_TRUE(list_moved_mod_backups(backup_root).empty());
      continue;
    }
    // room for the restore point written first: the renames need none, and it stays listed
    // though rewriting it afterwards found no room
    ASSERT_TRUE(moved.has_value()) << moved.error().display();
    // Failing to rewrite the manifest is no reason to report a stopped move: the list written
    // first already names all three files.
    EXPECT_FALSE(moved->stopped);
    EXPECT_EQ(moved->moved.size(), 3u);
    EXPECT_EQ(list_moved_mod_backups(backup_root), std::vector<fs::path>{moved->folder});
    const RestoreOutcome restored = restore_moved_mods(moved->folder);
    ASSERT_TRUE(restored.has_value()) << restored.error().display();
    EXPECT_EQ(*restored, 3u);
    for (const auto& [file, digest] : digests) EXPECT_EQ(sha(file), digest) << file;
  }
}

// The first rename fails, so there is nothing to take back, but the restore point already on disk
// has to be removed or it would be offered for restoring.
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
  // The second path begins with the game folder as text but leaves it through "..", so comparing
  // the start of the string would not be enough.
  for (const fs::path& row_path : {outside, game / "../elsewhere/b.archive"}) {
    SCOPED_TRACE(row_path.string());
    rows.clear();
    // This good row comes first. That it stays in place shows that all rows are checked before the
    // first file is moved.
    const fs::path inside = add("archive/pc/mod/a.archive", "a");
    rows.push_back({row_path, "b", std::nullopt, {}, ModVerdict::InTheWay});
    auto moved = move(system_move_seams());
    ASSERT_FALSE(moved.has_value());
    // The message repeats the path as the row gave it, with its "..", not a cleaned-up form.
    EXPECT_EQ(moved.error(),
              Red4Error::unsupported(fmt::format("{} is not inside the game folder", row_path.string())));
    // found before anything moved: both files stay, and no restore point is left
    EXPECT_TRUE(on_disk(outside));
    EXPECT_TRUE(on_disk(inside));
    EXPECT_TRUE(list_moved_mod_backups(backup_root).empty());
  }
}

// [SECTION] Across file systems

// A rename seam that refuses (EXDEV) every rename between the game and the backup root, as the
// system does when they lie on two file systems; renames on one side go through.
MoveSeams cross_device(MoveSeams seams, const fs::path& game) {
  seams.rename = [game, rename = seams.rename](const fs::path& from, const fs::path& to) {
    // The added slash keeps a neighbour such as game2 from counting as part of the game folder.
    const bool from_game = from.string().starts_with(game.string() + "/");
    const bool to_game = to.string().starts_with(game.string() + "/");
    // Refuses when exactly one end lies in the game. The original rename was copied into the
    // lambda before being replaced, so renames on one side still reach the system.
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
  // Refusing the rename makes the move fall back to copying a file, checking the copy and deleting
  // the source.
  const MoveSeams crossing = cross_device(seams, game);
  auto moved = move(crossing);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  ASSERT_EQ(moved->moved.size(), 3u);
  for (const auto& [from, to] : moved->moved) EXPECT_FALSE(on_disk(from)) << from;
  EXPECT_EQ(sha(moved->moved[0].second), digest_a);
  // The copy has to carry over the mode 0640 set above, since a new file would otherwise get
  // default permissions. The mask limits the comparison to the read, write and execute bits.
  EXPECT_EQ(fs::status(moved->moved[0].second).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries_of(moved->folder).size(), 3u);
  // The full listing also proves that no temporary file of the copying remains in the backup.
  EXPECT_EQ(files_below(moved->folder), (std::vector<std::string>{"archive/pc/mod/a.archive", "mods/M/archives/b.archive",
                                                                  "mods/M/info.json", "restore.json"}));

  // The same seams are passed again, as the restore would otherwise use a plain rename and the
  // copying back would go untested.
  const RestoreOutcome restored = restore_moved_mods(moved->folder, crossing);
  ASSERT_TRUE(restored.has_value()) << restored.error().display();
  EXPECT_EQ(*restored, 3u);
  EXPECT_EQ(sha(a), digest_a);
  EXPECT_EQ(sha(b), digest_b);
  EXPECT_FALSE(on_disk(moved->folder));
  EXPECT_EQ(files_below(game / "archive/pc/mod"), std::vector<std::string>{"a.archive"});  // no copy left behind
}

// Two ways for a copy to go wrong: an error after part of the data is written, and a copy that
// claims success with other contents. In both the source must survive and the bad copy must go.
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
         // A partial file now lies at the destination, so the empty backup checked at the end
         // means it was cleaned up.
         return errc(ENOSPC);
       },
       Red4Error::io_errno(ENOSPC)},
      {"the copy differs",
       [](const fs::path& from, const fs::path& to) {
         auto bytes = read_file_bytes(from);
         std::string changed = bytes ? *bytes : std::string();
         // Flips one bit, which leaves the size the same. Comparing sizes would miss it; the
         // contents have to be compared.
         changed[0] ^= 1;
         (void)write_file_atomically(to, changed, "tmp.tmp");
         // Reports success, so the difference can be found only by the check after the copy, which
         // answers with EIO.
         return std::error_code();
       },
       Red4Error::io_errno(EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tree for each case, with `game`, `backup_root` and `rows` pointed at it, so leftovers
    // of one case cannot affect the next.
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
      // Copy 1 takes a.archive out, copy 2 is the faulty one for b.archive, and copy 3, which
      // works again, brings a.archive back.
      return ++*copies == 2 ? fail(from, to) : copy(from, to);
    };
    auto moved = move(crossing);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), c.error);
    // The expected digest comes from a scratch file with the same text; the file is overwritten
    // for the next comparison.
    EXPECT_EQ(sha(second), sha(local.write(local.root() / "expected", "second")));
    // the first file came back across the same way, and the backup holds nothing
    EXPECT_EQ(sha(first), sha(local.write(local.root() / "expected", "first")));
    EXPECT_EQ(files_below(game / "archive/pc/mod"), (std::vector<std::string>{"a.archive", "b.archive"}));
    EXPECT_EQ(files_below(backup_root), std::vector<std::string>{});
    EXPECT_TRUE(list_moved_mod_backups(backup_root).empty());
  }
}

TEST_F(MovedModsTest, EntriesAtTheOldFixedTemporaryNamesAreNeverTouched) {
  // a killed run's copy beside a file going back into the game, and a folder where the
  // rewritten restore.json's temporary of a fixed name would go: both stay, the restore goes on
  const fs::path a = add("archive/pc/mod/a.archive", std::string(70'000, 'a'));
  // This file will be blocked during the restore. One entry then remains, which forces the restore
  // to rewrite restore.json next to the folder planted below.
  const fs::path b = add("archive/pc/mod/b.archive", "b");
  const std::string digest_a = sha(a);
  // Crossing file systems makes the restore write a copy into the game, which is the case where a
  // temporary file beside a.archive is needed.
  const MoveSeams crossing = cross_device(seams, game);
  auto moved = move(crossing);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  tree.write(b, "reinstalled");
  tree.write(game / "archive/pc/mod/a.archive.tmp", "a killed run's copy");
  // A folder of this name that is not empty could be neither overwritten nor replaced by a file,
  // so a temporary of the fixed name would fail here.
  tree.write(moved->folder / "restore.json.tmp" / "inside", "in the way");

  const RestoreOutcome restored = restore_moved_mods(moved->folder, crossing);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error(), Red4Error::unsupported(fmt::format("restored 1; still in the way: {}", b.string())));
  EXPECT_EQ(sha(a), digest_a);
  EXPECT_EQ(*read_file_bytes(game / "archive/pc/mod/a.archive.tmp"), "a killed run's copy");
  // a.archive is back, the planted copy is unchanged, and no further temporary file is left beside
  // them.
  EXPECT_EQ(files_below(game / "archive/pc/mod"), (std::vector<std::string>{"a.archive", "a.archive.tmp", "b.archive"}));
  EXPECT_EQ(entries_of(moved->folder),
            (std::vector<std::pair<std::string, std::string>>{{b.string(), moved->moved[1].second.string()}}));
  EXPECT_EQ(files_below(moved->folder),
            (std::vector<std::string>{"archive/pc/mod/b.archive", "restore.json", "restore.json.tmp/inside"}));
}

TEST_F(MovedModsTest, CrossDeviceForRealThroughDevShm) {
  // The test makes sense only where /dev/shm and the temporary tree have different device numbers;
  // otherwise the rename would simply work.
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(tree.root().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "/dev/shm is not another file system here";
  static std::atomic<int> counter{0};
  // The process id and the counter keep the name unique between parallel test processes and
  // between repeats within one.
  const fs::path shm_root = fs::path("/dev/shm") / fmt::format("corvane-moved-{}-{}", ::getpid(), counter++);
  backup_root = shm_root / "moved_mods";
  const fs::path a = add("archive/pc/mod/a.archive", std::string(300'000, 'z'));
  const std::string digest = sha(a);
  // Here the real rename fails because of the two file systems, not a replaced one, so this covers
  // the system's own behaviour both ways.
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  EXPECT_FALSE(on_disk(a));
  EXPECT_EQ(sha(moved->moved[0].second), digest);
  const RestoreOutcome restored = restore_moved_mods(moved->folder);
  ASSERT_TRUE(restored.has_value()) << restored.error().display();
  EXPECT_EQ(sha(a), digest);
  std::error_code ec;
  // This folder lies outside the test tree, so it is removed by hand. With the error code a failed
  // removal does not throw.
  fs::remove_all(shm_root, ec);
}

// [SECTION] Restoring

TEST_F(MovedModsTest, FileReinstalledByHandStaysInTheBackup) {
  const fs::path a = add("archive/pc/mod/a.archive", "a");
  const fs::path b = add("archive/pc/mod/b.archive", "b");
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value());
  // A new file now occupies the old place. The restore must not overwrite it, as it may be newer
  // than the one in the backup.
  tree.write(b, "reinstalled");
  const RestoreOutcome restored = restore_moved_mods(moved->folder);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error(), Red4Error::unsupported(fmt::format("restored 1; still in the way: {}", b.string())));
  EXPECT_EQ(sha(a), sha(tree.write("expected_a", "a")));
  EXPECT_EQ(*read_file_bytes(b), "reinstalled");
  // The entry for a.archive is gone and b.archive's remains, so another restore would try just the
  // file that was held back.
  EXPECT_EQ(entries_of(moved->folder),
            (std::vector<std::pair<std::string, std::string>>{{b.string(), moved->moved[1].second.string()}}));
  EXPECT_EQ(list_moved_mod_backups(backup_root), std::vector<fs::path>{moved->folder});
}

TEST_F(MovedModsTest, FileDeletedFromTheBackupIsDropped) {
  const fs::path a = add("archive/pc/mod/a.archive", "a");
  add("archive/pc/mod/b.archive", "b");
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value());
  // The entry now points to nothing. There is nothing to put back, so it is left out of the count
  // and does not keep the backup alive.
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
  // Cut off in the middle of an entry. The whole manifest has to be parsed before a file is moved,
  // so a.archive stays in the backup.
  tree.write(moved->folder / "restore.json", "[{\"from\": ");
  const RestoreOutcome restored = restore_moved_mods(moved->folder);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().kind(), Red4Error::Kind::Format);
  EXPECT_TRUE(restored.error().text().starts_with(moved->folder.string() + ": parse error")) << restored.error().text();
  EXPECT_FALSE(on_disk(a));
  // A backup is listed because its restore.json is there, not because it can be read, so the user
  // still sees it.
  EXPECT_EQ(list_moved_mod_backups(backup_root), std::vector<fs::path>{moved->folder});
}

TEST_F(MovedModsTest, SecondRestoreOfARemovedBackupIsAnIoError) {
  add("archive/pc/mod/a.archive", "a");
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value());
  // A complete restore deletes the folder, so the second call finds no restore.json to read and
  // reports ENOENT.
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
  // The first case restores normally and leaves a stray file. The second is valid JSON but no
  // array, which counts as a list with no entries, so nothing is restored.
  const Case cases[] = {{"a finished restore", ""}, {"a manifest that is not an array", R"({"from": "x"})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rows.clear();
    const fs::path a = add("archive/pc/mod/a.archive", "a");
    auto moved = move(system_move_seams());
    ASSERT_TRUE(moved.has_value());
    const fs::path stray = tree.write(moved->folder / "archive/pc/mod/stray.archive", "not listed");
    // Empty folders hold nothing to lose and are cleared away; the stray file and the folders
    // leading to it stay.
    tree.folder(moved->folder / "empty/below");
    if (!c.manifest.empty()) tree.write(moved->folder / "restore.json", c.manifest);
    testkit::LogCapture capture;
    const RestoreOutcome restored = restore_moved_mods(moved->folder);
    ASSERT_TRUE(restored.has_value()) << restored.error().display();
    EXPECT_EQ(*restored, c.manifest.empty() ? 1u : 0u);
    EXPECT_EQ(*read_file_bytes(stray), "not listed");
    // Without restore.json the folder is no longer a restore point, so it leaves the list even
    // though it remains on disk.
    EXPECT_FALSE(on_disk(moved->folder / "restore.json"));
    EXPECT_FALSE(on_disk(moved->folder / "empty"));
    EXPECT_TRUE(list_moved_mod_backups(backup_root).empty());
    EXPECT_EQ(capture.messages("tvl_red4::conflicts"),
              std::vector<std::string>{fmt::format("keeping {}: it still holds files its restore.json did not list",
                                                   moved->folder.string())});
    std::error_code ec;
    // The folder was kept on purpose, so the test has to delete it before the next case.
    fs::remove_all(moved->folder, ec);
    if (!c.manifest.empty()) fs::remove(a, ec);
  }
}

TEST_F(MovedModsTest, APlantedManifestMovesNothingOutsideItsBackup) {
  const fs::path folder = tree.folder(backup_root / "1700000000");
  const fs::path victim = tree.write("home/notes.txt", "mine");
  const fs::path target = tree.root() / "home/elsewhere.txt";
  // The first entry would take a file from outside the backup, and the second would put one at a
  // path that is not absolute. Neither may be carried out.
  tree.write(folder / "restore.json", dump_pretty(Json::array({Json{{"from", target.string()}, {"to", victim.string()}},
                                                               Json{{"from", "relative.txt"}, {"to", (folder / "x").string()}}})));
  // The second entry's source really exists in the backup, so its relative target is the one thing
  // that can hold it back.
  tree.write(folder / "x", "x");
  const RestoreOutcome restored = restore_moved_mods(folder);
  ASSERT_FALSE(restored.has_value());
  // Refused entries are reported like blocked ones, in manifest order and separated by commas, and
  // both stay in the manifest.
  EXPECT_EQ(restored.error(),
            Red4Error::unsupported(fmt::format("restored 0; still in the way: {}, relative.txt", target.string())));
  EXPECT_EQ(*read_file_bytes(victim), "mine");
  EXPECT_FALSE(on_disk(target));
  EXPECT_EQ(entries_of(folder).size(), 2u);
}

// [SECTION] Backup folders

TEST_F(MovedModsTest, BackupsAreListedOldestFirst) {
  add("archive/pc/mod/a.archive", "a");
  // The later second is moved first, so the order in which the folders were made is the reverse of
  // the order expected in the list.
  auto later = move(fixed_clock(kSecond + 100));
  ASSERT_TRUE(later.has_value());
  rows.clear();
  add("archive/pc/mod/b.archive", "b");
  auto earlier = move(fixed_clock(kSecond));
  ASSERT_TRUE(earlier.has_value());
  // Neither a folder without restore.json nor a plain file is a restore point, so both are left
  // out of the list.
  tree.folder(backup_root / "no_manifest");
  tree.write(backup_root / "a_file", "x");
  EXPECT_EQ(list_moved_mod_backups(backup_root), (std::vector<fs::path>{earlier->folder, later->folder}));
  EXPECT_TRUE(list_moved_mod_backups(tree.root() / "missing").empty());
  EXPECT_EQ(restore_point_of_folder(later->folder), later->folder);
  // A folder without a manifest gives no value, while one with a manifest gives itself back.
  EXPECT_EQ(restore_point_of_folder(backup_root / "no_manifest"), std::nullopt);
}

TEST_F(MovedModsTest, TwoMovesInOneSecondUseTwoFoldersAndLoseNothing) {
  const fs::path a = add("archive/pc/mod/a.archive", "a");
  auto first = move(seams);
  ASSERT_TRUE(first.has_value());
  // The rows start afresh before each move, so each backup holds a single file of its own.
  rows.clear();
  const fs::path b = add("archive/pc/mod/b.archive", "b");
  auto second = move(seams);
  ASSERT_TRUE(second.has_value());
  rows.clear();
  const fs::path c = add("archive/pc/mod/c.archive", "c");
  auto third = move(seams);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(first->folder, backup_root / "1700000000");
  // The name of that second is taken, so -1 is added, and -2 for the third. Writing into the
  // existing folder would replace the first move's restore.json and lose track of its file.
  EXPECT_EQ(second->folder, backup_root / "1700000000-1");
  EXPECT_EQ(third->folder, backup_root / "1700000000-2");
  tree.folder(backup_root / "1700000001");
  tree.write(backup_root / "1700000001/restore.json", "[]");
  // The numbered folders of one second come before the next second, so oldest first also holds
  // between moves made within the same second.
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
  // The byte 0xff occurs nowhere in valid UTF-8, while Linux accepts it in a file name. JSON text
  // could not carry the path back exactly, so the file has to stay where it is.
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
  // This skip is logged, since the file still stands in the way. The message uses the display
  // form, as the raw bytes are not valid text.
  EXPECT_EQ(log[0], fmt::format("skipping {}: its path is not valid UTF-8, so restore.json could not name it",
                                display_path(odd)));
}

TEST_F(MovedModsTest, ManifestBytesMatchPythonsJsonModule) {
  add("archive/pc/mod/plain.archive", "1");
  // Quotes and backslashes need escaping, while letters outside ASCII have to be written as they
  // are. The name after it contains a real tab, which JSON must escape too.
  add("archive/pc/mod/Körper \"weit\" \\ 体.archive", "2");
  add("archive/pc/mod/tab\there.archive", "3");
  auto moved = move(seams);
  ASSERT_TRUE(moved.has_value());
  ASSERT_EQ(moved->moved.size(), 3u);
  // The script takes the paths as arguments in pairs, from and then to, and prints the list with
  // an indent of 2. Writing bytes to the buffer avoids any re-encoding by Python's text output.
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
    // An EXPECT, as the lambda returns a value. The -1 stands for a run without a result, so that
    // case fails here as well instead of reading a missing status.
    EXPECT_EQ(run ? run->status.code : -1, 0) << (run ? run->err : "");
    return run ? run->out : std::string();
  };
  EXPECT_EQ(manifest_of(moved->folder), python(args));
  // Keeps just "-c" and the script. Without paths Python prints an empty list, which has to match
  // the text for no entries.
  args.resize(2);
  EXPECT_EQ(restore_manifest_text({}), python(args));
}

}  // namespace
}  // namespace tvl::red4::moved_mods_cases
