/*
 * Drives the atomic writers, the bounded readers and the sweep of stray temporaries against real
 * files in a temporary folder. A write puts its bytes in a temporary beside the target and renames
 * that over the target, so a failed write must leave the old content in place and no temporary of
 * its own. Reads open a file under a FileSizeLimit and refuse what is too large or not regular.
 * Some tests lean on Linux itself: /dev/full, /dev/zero, /proc and a small tmpfs bring about
 * conditions that plain files cannot, and the expected texts hold Linux error numbers.
 */
#include "core/base/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testkit/lib/ended_process.h"
#include "testkit/lib/odd_files.h"
#include "testkit/lib/temp_folder.h"

namespace tvl {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  // Dereferences the result directly, so the file must exist and be readable; tests of refused
  // reads call read_file_bytes themselves.
  std::string read(const fs::path& p) { return *read_file_bytes(p); }
  const testkit::TempFolder folder_;
  // Taken from folder_, which must stay declared above it, since members are initialised in order
  // of declaration.
  const fs::path dir_ = folder_.path();
};

// The second write meets a target that already exists, so both creation and replacement are
// covered. The last argument is the whole new ending: settings.toml with "toml.tmp" gives
// settings.toml.tmp, not settings.toml.toml.tmp.
TEST_F(AtomicFileTest, WritesThroughTemporarySibling) {
  const fs::path target = dir_ / "settings.toml";
  EXPECT_EQ(temporary_sibling(target, "toml.tmp"), dir_ / "settings.toml.tmp");
  ASSERT_TRUE(write_file_atomically(target, "one", "toml.tmp"));
  ASSERT_TRUE(write_file_atomically(target, "two", "toml.tmp"));
  EXPECT_EQ(read(target), "two");
  EXPECT_FALSE(fs::exists(dir_ / "settings.toml.tmp"));
}

// The temporary is a new file of a name of its own: whatever waits at the plain sibling name
// (a leftover, a folder, a link planted towards another file) is neither written nor removed.
TEST_F(AtomicFileTest, TheTemporaryIsANewFileNeverOneThatWasThere) {
  const fs::path target = dir_ / "project.corv";
  const fs::path fixed = dir_ / "project.corv.tmp";
  const fs::path precious = dir_ / "precious";
  // Each plant puts a different kind of entry at the plain sibling name, between a first write and
  // a second one that has to succeed regardless.
  const std::pair<const char*, std::function<void()>> plants[] = {
      {"leftover file", [&] { std::ofstream(fixed) << "leftover"; }},
      {"folder", [&] { fs::create_directories(fixed / "inside"); }},
      {"link to another file", [&] { fs::create_symlink(precious, fixed); }},
  };
  for (const auto& [name, plant] : plants) {
    SCOPED_TRACE(name);
    // Starts every round from an empty folder, because the entry planted in one round would be in
    // the way of the next plant.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(precious) << "keep me";
    ASSERT_TRUE(write_file_atomically(target, "old", "corv.tmp"));
    plant();
    ASSERT_TRUE(write_file_atomically(target, "new", "corv.tmp"));
    EXPECT_EQ(read(target), "new");
    // In the link round this shows that the write did not go through the link; in the other rounds
    // nothing points at this file.
    EXPECT_EQ(read(precious), "keep me");
    // symlink_status looks at the entry itself, so a planted link counts as present without being
    // followed.
    EXPECT_TRUE(fs::exists(fs::symlink_status(fixed)));
    const auto left = testkit::temporaries_below(dir_);
    // The planted entry has exactly the plain name and is left out of the count; anything else
    // found would be a temporary the write left behind.
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n != "project.corv.tmp"; }), 0);
  }
  const fs::path unique = unique_temporary_sibling(target, "corv.tmp");
  // The process id in the name is what later lets the sweep tell whether the writer has ended. Two
  // calls for the same target in one process must still differ, so a further part follows the id.
  EXPECT_TRUE(unique.filename().string().starts_with("project.corv.tmp-" + std::to_string(::getpid()) + "-"))
      << unique;
  EXPECT_NE(unique, unique_temporary_sibling(target, "corv.tmp"));
}

// A copy from outside reads its source as the bounded reader does: what is not a regular file
// never blocks the copy and makes no temporary, and a file past the limit is refused unread.
TEST_F(AtomicFileTest, ACopyRefusesPipesDevicesSocketsAndFilesPastItsLimit) {
  const fs::path target = dir_ / "body.mesh";
  std::ofstream(target) << "old";
  const fs::path fifo = dir_ / "pipe.mesh";
  ASSERT_TRUE(testkit::make_fifo(fifo));
  const fs::path socket = dir_ / "socket.mesh";
  ASSERT_TRUE(testkit::make_socket(socket));
  const fs::path big = dir_ / "big.mesh";
  // A sparse file claims 32 GiB without occupying that space on disk, which is 128 times the 256
  // MiB limit below.
  ASSERT_TRUE(testkit::make_sparse_file(big, (std::uint64_t{32} << 30)));
  // The second field names the kind of file and ends up in the refusal text, as in "the 256 MiB
  // limit for body meshes".
  const FileSizeLimit limit{std::uint64_t{256} << 20, "body meshes"};
  const std::pair<fs::path, std::string> cases[] = {
      {fifo, fifo.string() + " is not a regular file"},
      {socket, socket.string() + " is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {big, big.string() + " is larger than the 256 MiB limit for body meshes"},
  };
  for (const auto& [source, text] : cases) {
    SCOPED_TRACE(source.string());
    auto copied = copy_file_atomically(source, target, "mesh.tmp", limit);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), text);
    EXPECT_EQ(read(target), "old");
    EXPECT_TRUE(testkit::temporaries_below(dir_).empty());
  }
  // The call one level down returns the failed step as well. OpenSource shows that the pipe is
  // turned away while the source is opened, before a temporary is created.
  auto refused = replace_with_copy(fifo, target, new_temporary_sibling(target, "mesh.tmp"), limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, ReplaceStep::OpenSource);

  // a regular file within the limit is copied whole
  std::ofstream(dir_ / "small.mesh") << "mesh bytes";
  ASSERT_TRUE(copy_file_atomically(dir_ / "small.mesh", target, "mesh.tmp", limit));
  EXPECT_EQ(read(target), "mesh bytes");
  EXPECT_TRUE(testkit::temporaries_below(dir_).empty());
}

// A file cannot be renamed over a folder, so everything up to the rename succeeds and only the
// last step fails. The folder and what it holds must survive.
TEST_F(AtomicFileTest, FailedRenameRemovesTheTemporary) {
  const fs::path target = dir_ / "mod.archive";
  fs::create_directories(target / "inside");  // a non-empty folder in the way of the rename
  auto result = write_file_atomically(target, "bytes", "archive.tmp");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("could not rename"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "mod.archive.tmp"));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

// The rename puts a new file in the target's place, so the mode 0600 lasts only if the temporary
// is given the old target's permissions. Without that, the umask would decide who may read the new
// content.
TEST_F(AtomicFileTest, KeepsAPrivateFilePrivate) {
  const fs::path target = dir_ / "secret.toml";
  { std::ofstream(target) << "x"; }
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_file_atomically(target, "y", "toml.tmp"));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // st_mode also holds the file type; the mask leaves just the nine permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// [SECTION] Bounded reads

TEST(ByteSizeText, LargestUnitThatDivides) {
  // The unit is the largest one that divides the count without a remainder, so the text is exact:
  // 64 << 20 is "64 MiB", but one byte over 1 GiB divides by no unit and is spelt out in bytes.
  // Zero would divide by all of them and is still "0 bytes", and one byte takes the singular.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {64ull << 20, "64 MiB"}, {1ull << 30, "1 GiB"},        {512ull << 20, "512 MiB"}, {4096, "4 KiB"},
      {1000, "1000 bytes"},    {(1ull << 30) + 1, "1073741825 bytes"}, {1, "1 byte"},  {0, "0 bytes"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byte_size_text(bytes), text) << bytes;
}

TEST_F(AtomicFileTest, BoundedReadRefusesWhatIsNotARegularFileOrTooLargeBeforeReading) {
  // The two sparse files below stand on either side of this limit: one holds exactly 67,108,864
  // bytes and is read, the other has one more and is refused.
  constexpr FileSizeLimit kLimit{64ull << 20, "slider sets"};
  const fs::path fifo = dir_ / "pipe.corvs";
  ASSERT_TRUE(testkit::make_fifo(fifo));
  const fs::path over = dir_ / "over.corvs";
  ASSERT_TRUE(testkit::make_sparse_file(over, kLimit.bytes + 1));
  const fs::path at = dir_ / "at.corvs";
  ASSERT_TRUE(testkit::make_sparse_file(at, kLimit.bytes, "head"));
  // os_error is 0 when the reader refuses by its own rules and holds errno when the system call
  // failed. In the second group the text is the system's reason alone, without the path.
  struct Case {
    fs::path path;
    FileReadError::Reason reason;
    int os_error;
    std::string text;
  };
  // A folder is not a regular file either, yet it is reported as the system error EISDIR and not
  // as NotRegular. The pipe has no writer, so an open or read that waited for one would hang the
  // test here.
  const Case cases[] = {
      {fifo, FileReadError::Reason::NotRegular, 0, fifo.string() + " is not a regular file"},
      {"/dev/zero", FileReadError::Reason::NotRegular, 0, "/dev/zero is not a regular file"},
      {over, FileReadError::Reason::TooLarge, 0, over.string() + " is larger than the 64 MiB limit for slider sets"},
      {dir_, FileReadError::Reason::System, EISDIR, "Is a directory (os error 21)"},
      {dir_ / "missing", FileReadError::Reason::System, ENOENT, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto read = read_file_bytes(c.path, kLimit);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().reason, c.reason) << c.path;
    EXPECT_EQ(read.error().os_error, c.os_error) << c.path;
    EXPECT_EQ(read.error().text, c.text);
  }
  auto too_large = read_file_bytes(over, kLimit);
  // The error carries the size that was found, so a caller can tell how far over the limit the
  // file is.
  EXPECT_EQ(too_large.error().size, kLimit.bytes + 1);

  // exactly at the limit is read whole
  auto whole = read_file_bytes(at, kLimit);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->size(), kLimit.bytes);
  EXPECT_EQ(whole->substr(0, 4), "head");
}

// The size taken at open cannot be relied on here, so the limit has to hold for the bytes that
// actually arrive as well.
TEST(BoundedRead, AFileThatGrowsPastTheLimitWhileReadIsRefused) {
  // a /proc file claims size 0 and then gives far more than 16 bytes
  auto small = read_file_bytes("/proc/self/maps", FileSizeLimit{16, "tests"});
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().reason, FileReadError::Reason::TooLarge);
  // Only "more than the limit" can be checked, as the length of the process's memory map differs
  // from run to run.
  EXPECT_GT(small.error().size, 16u);
  EXPECT_EQ(small.error().text, "/proc/self/maps is larger than the 16 bytes limit for tests");
  auto whole = read_file_bytes("/proc/self/maps", FileSizeLimit{1 << 20, "tests"});
  ASSERT_TRUE(whole);
  // The map names special regions in brackets, such as [stack], so finding one shows that real
  // content came back despite the claimed size of 0.
  EXPECT_NE(whole->find("["), std::string::npos);
}

// A regular file changed between the open and the read: grown is read on (refused once past
// the limit), shrunk gives what it still holds; each at sizes around the one taken at open.
TEST_F(AtomicFileTest, ReadAllFollowsAFileThatChangedSinceItWasOpened) {
  const fs::path file = dir_ / "changing";
  // at_open is the length when the file is opened, at_read the length when read_all runs. The
  // limit applies at both moments, so a refused case has to pass the open first.
  struct Case {
    size_t at_open;
    size_t at_read;
    uint64_t limit;
    bool refused;
  };
  // The pairs sit one byte to either side of a boundary. With 10 at open and a limit of 100,
  // growing to 100 is still read whole and growing to 101 is refused. The cases in the tens of
  // thousands make the file grow or shrink by far more or far less than its size at open.
  const Case cases[] = {
      {0, 0, 100, false},       {0, 1, 100, false},        {10, 10, 100, false}, {10, 11, 100, false},
      {10, 9, 100, false},      {10, 0, 100, false},       {10, 100, 100, false}, {10, 101, 100, true},
      {100, 101, 100, true},    {10, 70'000, 200'000, false}, {10, 150'000, 100'000, true},
      {70'000, 69'999, 100'000, false},
  };
  for (const Case& c : cases) {
    // One buffer serves both lengths, so the earlier and later contents share a prefix. The
    // pattern repeats every 23 bytes, which makes a piece that is lost or read twice show up in
    // the comparison.
    std::string bytes(std::max(c.at_open, c.at_read), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
    // This write renames a new file into place, so it has to come before the open. Used for the
    // change afterwards, it would leave the open file on the old content.
    ASSERT_TRUE(write_file_atomically(file, std::string_view(bytes).substr(0, c.at_open), "tmp"));
    auto open = BoundedFile::open(file, FileSizeLimit{c.limit, "tests"});
    ASSERT_TRUE(open);
    ASSERT_EQ(::truncate(file.c_str(), 0), 0);  // same inode: the open file sees the change
    {
      // Opened by path without O_CREAT, so it reaches the very file that was just cut to length 0
      // and fills it from the start.
      const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, bytes.data(), c.at_read), static_cast<ssize_t>(c.at_read));
      ::close(fd);
    }
    auto read = open->read_all();
    const std::string label = std::to_string(c.at_open) + " -> " + std::to_string(c.at_read);
    if (c.refused) {
      ASSERT_FALSE(read) << label;
      EXPECT_EQ(read.error().reason, FileReadError::Reason::TooLarge) << label;
      // The size reported is one seen while reading, as the size at open was within the limit.
      EXPECT_GT(read.error().size, c.limit) << label;
    } else {
      ASSERT_TRUE(read) << label;
      EXPECT_EQ(*read, std::string_view(bytes).substr(0, c.at_read)) << label;
    }
  }
}

// A limit equal to the size lets the file open, and one byte less refuses it at open. Reading 4
// bytes at offset 8 of 10 returns a count of 2, so callers must go by the count and not by the
// buffer's length.
TEST_F(AtomicFileTest, BoundedFileReadsAtAnOffset) {
  const fs::path file = dir_ / "data";
  ASSERT_TRUE(write_file_atomically(file, "0123456789", "tmp"));
  auto open = BoundedFile::open(file, FileSizeLimit{10, "tests"});
  ASSERT_TRUE(open);
  EXPECT_EQ(open->size(), 10u);
  char out[4];
  auto got = open->read_at(8, out);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(out, *got), "89");  // short at the end of the file
  EXPECT_FALSE(BoundedFile::open(file, FileSizeLimit{9, "tests"}));
}

// [SECTION] Replacing writes

// The ways a replacing write can fail, each made to happen for real.
TEST_F(AtomicFileTest, EveryFailedStepLeavesNoTemporaryAndKeepsTheTarget) {
  const fs::path target = dir_ / "mod.archive";
  const fs::path tmp = dir_ / "mod.archive.tmp";
  const fs::path source = dir_ / "packed.archive";
  const fs::path precious = dir_ / "precious";
  // One failure: setup prepares the folder, run makes the call, and the rest is what must come
  // back. The texts name the path concerned and the system's reason.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::function<std::expected<void, ReplaceError>()> run;
    ReplaceStep step;
    int os_error;
    std::string text;
    bool temporary_stays;  // an entry that was there before is not the call's to remove
  };
  // Three ways to open the temporary. As it stands, plain follows a link, which the /dev/full
  // cases depend on. With exclusive set, an existing entry gives EEXIST; with follow_links off, a
  // link gives ELOOP.
  TemporaryFile plain{tmp};
  TemporaryFile exclusive{tmp};
  exclusive.exclusive = true;
  exclusive.follow_links = false;
  TemporaryFile no_links{tmp};
  no_links.follow_links = false;
  // The returned lambda runs after this one has ended, so it copies the temporary and the text.
  // The target is held by reference and outlives it.
  const auto bytes = [&](const TemporaryFile& temporary, std::string_view text = "new") {
    return [&, temporary, text] { return replace_with_bytes(target, text, temporary); };
  };
  const auto copy = [&](const TemporaryFile& temporary, fs::path from) {
    return [&, temporary, from] { return replace_with_copy(from, target, temporary); };
  };
  // The cases go through the steps in order: opening the source, creating the temporary, writing
  // and flushing. /dev/full answers a write with ENOSPC. An empty text has nothing to write, so
  // that case gets as far as the flush, which the device refuses with EINVAL.
  const Case cases[] = {
      {"source missing", [] {}, copy(plain, dir_ / "missing"), ReplaceStep::OpenSource, ENOENT,
       "could not open " + (dir_ / "missing").string() + ": No such file or directory (os error 2)", false},
      {"source a folder", [&] { fs::create_directory(dir_ / "folder"); }, copy(plain, dir_ / "folder"),
       ReplaceStep::OpenSource, EISDIR, "could not open " + (dir_ / "folder").string() + ": Is a directory (os error 21)",
       false},
      {"folder in the temporary's place", [&] { fs::create_directory(tmp); }, bytes(plain), ReplaceStep::Create, EISDIR,
       "could not create " + tmp.string() + ": Is a directory (os error 21)", true},
      {"unique temporary taken", [&] { std::ofstream(tmp) << "someone's"; }, copy(exclusive, source),
       ReplaceStep::Create, EEXIST, "could not create " + tmp.string() + ": File exists (os error 17)", true},
      {"link in the temporary's place", [&] { fs::create_symlink(precious, tmp); }, bytes(no_links),
       ReplaceStep::Create, ELOOP, "could not create " + tmp.string() + ": Too many levels of symbolic links (os error 40)",
       true},
      {"write fails", [&] { fs::create_symlink("/dev/full", tmp); }, bytes(plain), ReplaceStep::Write, ENOSPC,
       "could not write " + tmp.string() + ": No space left on device (os error 28)", false},
      {"copy's write fails", [&] { fs::create_symlink("/dev/full", tmp); }, copy(plain, source), ReplaceStep::Write,
       ENOSPC, "could not write " + tmp.string() + ": No space left on device (os error 28)", false},
      {"flush fails", [&] { fs::create_symlink("/dev/full", tmp); }, bytes(plain, ""), ReplaceStep::Flush, EINVAL,
       "could not flush " + tmp.string() + ": Invalid argument (os error 22)", false},
  };
  // Some cases write through a link to /dev/full: the target is 0666, so the temporary's mode
  // is never set (which would set the device's).
  struct stat device_before {};
  ASSERT_EQ(::stat("/dev/full", &device_before), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Setup and earlier runs leave links and folders behind, so the folder is built anew before
    // each case.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms(0666));
    std::ofstream(source) << "packed";
    std::ofstream(precious) << "keep me";
    c.setup();
    auto result = c.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, c.step);
    EXPECT_EQ(result.error().os_error, c.os_error);
    EXPECT_EQ(result.error().text(), c.text);
    // Checks the entry itself and not what it points at. In the /dev/full cases the link must be
    // gone, although it was there before the call, because the call had opened it as its
    // temporary.
    EXPECT_EQ(fs::exists(fs::symlink_status(tmp)), c.temporary_stays);
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(read(precious), "keep me");
    EXPECT_EQ(read(source), "packed");
  }
  struct stat device_after {};
  ASSERT_EQ(::stat("/dev/full", &device_after), 0);
  // Shows that no case changed the mode of the shared device through the link.
  EXPECT_EQ(device_after.st_mode, device_before.st_mode);

  // the rename: a non-empty folder where the target belongs
  fs::remove_all(dir_);
  // Stands apart from the table because the target is a folder here, while the table's checks read
  // it as a file holding "old".
  fs::create_directories(target / "inside");
  std::ofstream(source) << "packed";
  auto renamed = replace_with_copy(source, target, plain);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().step, ReplaceStep::Rename);
  EXPECT_EQ(renamed.error().text(),
            "could not rename " + tmp.string() + " to " + target.string() + ": Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST_F(AtomicFileTest, CopiesThroughTheTemporary) {
  const fs::path source = dir_ / "packed.archive";
  // The odd 17 bytes keep the length from being a multiple of a larger power of two, so the end of
  // the copy is tested with a short piece too.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');  // more than one piece of the copy
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(write_file_atomically(source, bytes, "tmp"));
  const fs::path target = dir_ / "out" / "mod.archive";
  fs::create_directories(target.parent_path());
  std::ofstream(target) << "old";
  TemporaryFile temporary{dir_ / "out" / "mod.archive.tmp"};
  // With nothing at that name, the strict settings must not stand in the way of an ordinary copy.
  temporary.exclusive = true;
  temporary.follow_links = false;
  ASSERT_TRUE(replace_with_copy(source, target, temporary));
  EXPECT_EQ(read(target), bytes);
  EXPECT_EQ(read(source), bytes);
  EXPECT_TRUE(testkit::temporaries_below(dir_).empty());
}

// A file system that is full: the system's own reason, and nothing left behind.
TEST_F(AtomicFileTest, AFullFileSystemLeavesNoTemporaryAndSaysSo) {
  const fs::path mount = dir_ / "small";
  fs::create_directories(mount);
  testkit::SmallTmpfs tmpfs(mount, 64 * 1024);
  // Mounting may not be possible where the tests run; the test is then skipped with the reason and
  // does not fail.
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not();
  const fs::path source = dir_ / "packed.archive";
  // The source lies outside the mount. Its 200 KiB cannot fit into 64 KiB, while the three bytes
  // of the old target can, so creating the temporary works and the write is what fails.
  ASSERT_TRUE(write_file_atomically(source, std::string(200 * 1024, 'a'), "tmp"));
  const fs::path target = mount / "mod.archive";
  ASSERT_TRUE(write_file_atomically(target, "old", "archive.tmp"));

  TemporaryFile temporary{mount / "mod.archive.tmp"};
  auto copied = replace_with_copy(source, target, temporary);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().step, ReplaceStep::Write);
  EXPECT_NE(copied.error().text().find("No space left on device"), std::string::npos) << copied.error().text();

  auto written = write_file_atomically(target, std::string(200 * 1024, 'b'), "archive.tmp");
  ASSERT_FALSE(written);
  // write_file_atomically picks a unique name, so only the part up to the dash after
  // "mod.archive.tmp" is known beforehand.
  EXPECT_TRUE(written.error().starts_with("could not write " + temporary.path.string() + "-")) << written.error();
  EXPECT_TRUE(written.error().ends_with(": No space left on device (os error 28)")) << written.error();

  EXPECT_TRUE(testkit::temporaries_below(mount).empty());
  EXPECT_EQ(read(target), "old");
}

TEST_F(AtomicFileTest, StrayTemporariesOfEndedProcessesAreSweptAndNothingElse) {
  // Three kinds of process id: one that has ended, this process, and the parent, which is still
  // running while the test does.
  const long dead = testkit::ended_process_id(), own = ::getpid(), running = ::getppid();
  // the writer's own temporaries carry the pattern
  EXPECT_EQ(unique_temporary_pid(unique_temporary_sibling(dir_ / "Body.corv", "corv.tmp").filename().native()), own);
  EXPECT_EQ(unique_temporary_pid(unique_temporary_sibling(dir_ / "Set", "tmp").filename().native()), own);

  // A swept name is a non-empty stem, ".tmp-", a process id and a number, both in plain digits
  // with nothing after them. Signs, a lacking number, id 0 and an id too long for an integer all
  // rule a name out, and so does an id that belongs to another running process.
  struct Case {
    std::string name;
    bool swept;
  } cases[] = {
      {fmt::format("settings.toml.tmp-{}-7", dead), true},
      {fmt::format("Body.corv.tmp-{}-4294967295", dead), true},
      {fmt::format("Body.corv.tmp-{}-12", own), true},  // an earlier run with this process's id
      {fmt::format("Set.tmp-{}-3", dead), true},
      {fmt::format("Body.corv.tmp-{}-1", running), false},
      {fmt::format("Body.corv.tmp-{}-", dead), false},
      {fmt::format("Body.corv.tmp-{}-1x", dead), false},
      {fmt::format("Body.corv.tmp-{}", dead), false},
      {fmt::format("Body.corv-{}-1", dead), false},
      {fmt::format("Body.corvtmp-{}-1", dead), false},
      {fmt::format(".tmp-{}-1", dead), false},
      {fmt::format("Body.corv.tmp--{}-1", dead), false},
      {fmt::format("Body.corv.tmp-+{}-1", dead), false},
      {"Body.corv.tmp-0-1", false},
      {"Body.corv.tmp-99999999999999999999-1", false},
      {"Body.corv", false},
      {"Body.corv.tmp", false},
  };
  for (const Case& c : cases) std::ofstream(dir_ / c.name) << "x";
  // a link and a folder of such a name stay, and so does what a link points at
  const fs::path pointed = dir_ / "pointed.txt";
  std::ofstream(pointed) << "kept";
  // Both names fit the pattern with an ended process, so only the kind of entry can save them: the
  // sweep takes regular files.
  fs::create_symlink(pointed, dir_ / fmt::format("link.corv.tmp-{}-1", dead));
  fs::create_directories(dir_ / fmt::format("folder.corv.tmp-{}-1", dead));
  const fs::path below = dir_ / "sub" / fmt::format("below.toml.tmp-{}-1", dead);
  fs::create_directories(below.parent_path());
  std::ofstream(below) << "x";

  std::vector<fs::path> swept = remove_stray_temporaries(dir_);
  std::vector<fs::path> expected;
  for (const Case& c : cases)
    if (c.swept) expected.push_back(dir_ / c.name);
  // Folder entries come in no fixed order, so both lists are sorted before they are compared.
  std::sort(swept.begin(), swept.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(swept, expected);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.swept) << c.name;
  EXPECT_TRUE(fs::is_symlink(dir_ / fmt::format("link.corv.tmp-{}-1", dead)));
  EXPECT_EQ(read(pointed), "kept");
  EXPECT_TRUE(fs::is_directory(dir_ / fmt::format("folder.corv.tmp-{}-1", dead)));
  EXPECT_TRUE(fs::exists(below));

  // with the folders below, and none at all in a missing folder
  EXPECT_EQ(remove_stray_temporaries(dir_, true), std::vector<fs::path>{below});
  EXPECT_FALSE(fs::exists(below));
  EXPECT_TRUE(remove_stray_temporaries(dir_ / "missing", true).empty());
}

}  // namespace
}  // namespace tvl
