// corvane-dev glb info and slider-set check on files that would make a reader allocate what
// the file claims: devices, pipes, sparse files past the limits and a GLB whose chunk claims
// more than the file holds. Run under prlimit with the address space limited as `ulimit -v`
// does, so a read sized by such a file fails loudly instead of passing on a large machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/process.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/odd_files.h"

namespace tvl::testkit::dev_hostile_files {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// An AddressSanitizer build reserves terabytes of address space up front: no limit there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// `ulimit -v 1500000`, in bytes.
constexpr std::uint64_t kUlimit1500000 = 1'500'000ull * 1024;

// A glTF 2.0 header for a file of `total` bytes whose first chunk is JSON of `json_length`.
std::string glb_head(std::uint32_t total, std::uint32_t json_length) {
  const std::uint32_t words[] = {0x46546C67, 2, total, json_length, 0x4E4F534A};
  std::string head(sizeof words, '\0');
  std::memcpy(head.data(), words, sizeof words);
  return head;
}

TEST(DevCommandsOnHostileFiles, RefuseBeforeAllocatingAndNameTheFile) {
  TempFolder dir;
  const fs::path dev = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
  const fs::path fifo = dir.path() / "pipe.glb";
  ASSERT_TRUE(make_fifo(fifo));
  const fs::path big_glb = dir.path() / "big.glb";
  ASSERT_TRUE(make_sparse_file(big_glb, (std::uint64_t{1} << 30) + 1, glb_head(0, 0)));
  const fs::path big_set = dir.path() / "big.corvs";
  ASSERT_TRUE(make_sparse_file(big_set, (std::uint64_t{64} << 20) + 1));
  // 900 MB holding a header that claims a 2 GB JSON chunk: within the GLB limit, so only the
  // check of the chunk against the file's size keeps it from being read (the address space
  // given is less than the file)
  const fs::path lying_glb = dir.path() / "lying.glb";
  ASSERT_TRUE(make_sparse_file(lying_glb, 900'000'000, glb_head(900'000'000, 2'000'000'000)));

  struct Case {
    std::vector<std::string> args;
    std::uint64_t address_space;
    std::string message;
  };
  const Case cases[] = {
      {{"glb", "info", "/dev/zero"}, kUlimit1500000, "/dev/zero is not a regular file\n"},
      {{"slider-set", "check", "/dev/zero"}, kUlimit1500000,
       "io error reading /dev/zero: /dev/zero is not a regular file\n"},
      {{"glb", "info", fifo.string()}, kUlimit1500000, fifo.string() + " is not a regular file\n"},
      {{"slider-set", "check", fifo.string()}, kUlimit1500000,
       "io error reading " + fifo.string() + ": " + fifo.string() + " is not a regular file\n"},
      {{"glb", "info", big_glb.string()}, kUlimit1500000,
       big_glb.string() + " is larger than the 1 GiB limit for glTF binary files\n"},
      {{"slider-set", "check", big_set.string()}, kUlimit1500000,
       "io error reading " + big_set.string() + ": " + big_set.string() +
           " is larger than the 64 MiB limit for slider sets\n"},
      {{"glb", "info", lying_glb.string()}, 512ull << 20, lying_glb.string() + ": bad format: truncated chunk\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    platform::ProcessCommand command;
    if (kSanitized) {
      command.program = dev;
    } else {
      command.program = "/usr/bin/prlimit";
      command.args = {"--as=" + std::to_string(c.address_space), "--", dev.string()};
    }
    command.args.insert(command.args.end(), c.args.begin(), c.args.end());
    auto run = platform::run_captured(command, std::chrono::minutes(1));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status, (platform::ExitStatus{false, 1})) << run->out << run->err;
    EXPECT_THAT(run->out + run->err, HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace tvl::testkit::dev_hostile_files
