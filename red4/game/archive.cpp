// Archive index reader: one 40-byte header read, the bounds checks, then one read of the
// index block; no entry is touched before the block and the entry count are known to fit.
#include "red4/game/archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/atomic_file.h"
#include "red4/game/depot_path.h"

namespace tvl::red4 {

namespace {

constexpr char kArchiveMagic[4] = {'R', 'D', 'A', 'R'};

uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// Archives are as large as the game makes them (tens of GB); only a regular file is read, and
// of it only the header and the index block that the header bounds.
constexpr FileSizeLimit kAnyArchiveSize{UINT64_MAX, "game archives"};

std::span<char> as_chars(unsigned char* bytes, size_t size) { return {reinterpret_cast<char*>(bytes), size}; }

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
  // open and learn the length; the archive's own size is not limited, its index block is
  auto file = BoundedFile::open(path, kAnyArchiveSize);
  if (!file) return std::unexpected(file_read_error(file.error()));
  const uint64_t file_length = file->size();

  // header
  unsigned char header[kArchiveHeaderSize];
  auto got = file->read_at(0, as_chars(header, sizeof header));
  if (!got) return std::unexpected(file_read_error(got.error()));
  if (*got != sizeof header) return std::unexpected(Red4Error::format(display_path(path) + " is too short"));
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
  got = file->read_at(index_offset, as_chars(block.data(), block.size()));
  if (!got) return std::unexpected(file_read_error(got.error()));
  // The file shrank after its length was taken: the block cannot be read whole.
  if (*got != block.size()) return std::unexpected(Red4Error::io_errno(EIO));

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
