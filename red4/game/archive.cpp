// Archive index reader: one 40-byte header read, the bounds checks, then one read of the
// index block; no entry is touched before the block and the entry count are known to fit.
#include "red4/game/archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "red4/game/depot_path.h"

namespace tvl::red4 {

namespace {

constexpr char kArchiveMagic[4] = {'R', 'D', 'A', 'R'};

uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// Closes the descriptor on every path out.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `size` bytes at `offset`; returns the count read (short only at end of file)
// or -1 with errno set.
ssize_t read_at(int fd, unsigned char* out, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

Red4Error damaged(const std::filesystem::path& path) {
  return Red4Error::format(display_path(path) + ": damaged archive index");
}

}  // namespace

ArchiveIndex::ArchiveIndex(std::vector<uint64_t> hashes) : hashes_(std::move(hashes)) {
  std::sort(hashes_.begin(), hashes_.end());
  hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
}

bool ArchiveIndex::contains(uint64_t hash) const { return std::binary_search(hashes_.begin(), hashes_.end(), hash); }

bool ArchiveIndex::contains_path(std::string_view depot_path) const { return contains(depot_path_hash(depot_path)); }

Red4Result<ArchiveIndex> read_archive_index(const std::filesystem::path& path) {
  // open and learn the length
  FileDescriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return std::unexpected(Red4Error::io_errno(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(Red4Error::io_errno(errno));
  // A folder opens for reading on Linux; it is no file to read an index from.
  if (S_ISDIR(info.st_mode)) return std::unexpected(Red4Error::io_errno(EISDIR));
  const uint64_t file_length = static_cast<uint64_t>(info.st_size);

  // header
  unsigned char header[kArchiveHeaderSize];
  if (read_at(file.fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
    return std::unexpected(Red4Error::format(display_path(path) + " is too short"));
  if (std::memcmp(header, kArchiveMagic, sizeof kArchiveMagic) != 0)
    return std::unexpected(Red4Error::format(display_path(path) + " is not a game archive"));

  // index bounds, all before anything of the block is read
  const uint64_t index_offset = le64(header + 8);
  const uint32_t index_size = le32(header + 16);
  if (index_size < kArchiveIndexHeaderSize || index_size > kArchiveIndexSizeMax) return std::unexpected(damaged(path));
  if (index_offset > UINT64_MAX - index_size) return std::unexpected(damaged(path));
  if (index_offset + index_size > file_length) return std::unexpected(damaged(path));

  // index block
  std::vector<unsigned char> block(index_size);
  const ssize_t got = read_at(file.fd, block.data(), block.size(), index_offset);
  if (got < 0) return std::unexpected(Red4Error::io_errno(errno));
  // The file shrank after its length was taken: the block cannot be read whole.
  if (static_cast<size_t>(got) != block.size()) return std::unexpected(Red4Error::io_errno(EIO));

  const uint64_t count = le32(block.data() + 16);
  if (count * kArchiveFileEntrySize + kArchiveIndexHeaderSize > index_size) return std::unexpected(damaged(path));

  // entries: the hash is the first 8 bytes of each
  std::vector<uint64_t> hashes;
  hashes.reserve(count);
  for (uint64_t i = 0; i < count; ++i)
    hashes.push_back(le64(block.data() + kArchiveIndexHeaderSize + kArchiveFileEntrySize * i));
  block = {};
  return ArchiveIndex(std::move(hashes));
}

}  // namespace tvl::red4
