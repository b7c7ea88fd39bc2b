// The peer of the file-reading benchmarks: open, fstat, one buffer of that size (not
// cleared), read until it is full or the file ends, close. What any reader of a whole file
// costs at the least.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace tvl::bench {

struct PlainRead {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

inline PlainRead plain_sized_read(const std::filesystem::path& path) {
  PlainRead out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat info {};
  ::fstat(fd, &info);
  const auto size = static_cast<size_t>(info.st_size);
  out.bytes = std::make_unique_for_overwrite<char[]>(size);
  while (out.size < size) {
    const ssize_t n = ::read(fd, out.bytes.get() + out.size, size - out.size);
    if (n <= 0) break;
    out.size += static_cast<size_t>(n);
  }
  ::close(fd);
  return out;
}

}  // namespace tvl::bench
