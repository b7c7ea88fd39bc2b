// An exclusive lock on a file, held while the object lives: the sample games and the warm caches are
// made once per key while parallel test programs wait on it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

namespace tvl::testkit {

class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::runtime_error(fmt::format("cannot open the lock file {}", path.string()));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        throw std::runtime_error(fmt::format("cannot lock {}", path.string()));
      }
    }
  }
  ~FileLock() { ::close(fd_); }  // closing releases the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// The build folder the tests run from (CORVANE_BUILD_DIR, else the working folder when it holds the
// sample-game generator, as CTest runs the test programs there).
std::filesystem::path test_build_folder();

}  // namespace tvl::testkit
