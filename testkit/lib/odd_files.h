// Files that readers and writers must survive, made cheaply for tests: named pipes, sparse
// files of any size, and a small tmpfs that is full.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tvl::testkit {

// A named pipe at `path`; false when the system refuses one.
bool make_fifo(const std::filesystem::path& path);

// A listening Unix socket bound at `path` (the socket itself closed again: the entry stays);
// false when the system refuses one or the path is too long for a socket address.
bool make_socket(const std::filesystem::path& path);

// A file of `size` bytes with no data written (ftruncate): it costs no disk. When `head`
// is not empty it is written at the start. False on failure.
bool make_sparse_file(const std::filesystem::path& path, std::uint64_t size, const std::string& head = {});

// The names of the files below `folder` (links not followed) whose name contains ".tmp".
std::vector<std::string> temporaries_below(const std::filesystem::path& folder);

// A tmpfs of `bytes` mounted on an existing empty folder for the life of the value; it needs
// root. mounted() says whether it worked, why_not() why not (for GTEST_SKIP).
class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& folder, std::uint64_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  // Fills the file system with a file named ".filler" until at most `left` bytes are free
  // (tmpfs hands out whole pages, so a little less may be).
  void fill(std::uint64_t left = 0) const;

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace tvl::testkit
