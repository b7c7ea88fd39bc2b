// The file index of a game archive (.archive, "RDAR"): the set of its entries' depot-path
// hashes, read from the header and the index block only; the rest is never touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "red4/error.h"

namespace tvl::red4 {

// Header and index bounds of the archive layout (all numbers little-endian).
inline constexpr size_t kArchiveHeaderSize = 40;
inline constexpr size_t kArchiveIndexHeaderSize = 28;
inline constexpr size_t kArchiveFileEntrySize = 56;
inline constexpr uint32_t kArchiveIndexSizeMax = 0x4000000;  // 64 MiB: the largest index block read

// The depot-path hashes of one archive's file entries (duplicates collapsed). A sorted flat
// array: one allocation, binary-search membership.
class ArchiveIndex {
 public:
  ArchiveIndex() = default;
  // Takes any hashes; sorts them and drops duplicates.
  explicit ArchiveIndex(std::vector<uint64_t> hashes);

  // True when an entry has this hash.
  bool contains(uint64_t hash) const;
  // True when an entry has the depot_path_hash of this depot path.
  bool contains_path(std::string_view depot_path) const;
  // All hashes, ascending; for uniting several indexes.
  std::span<const uint64_t> hashes() const { return hashes_; }
  // Number of distinct hashes.
  size_t size() const { return hashes_.size(); }
  bool empty() const { return hashes_.empty(); }

 private:
  std::vector<uint64_t> hashes_;
};

// Reads the index of the archive at `path`; the header's offset, size and entry count are
// checked against the file's size before the block is allocated. Format errors: "{} is too
// short", "{} is not a game archive", "{}: damaged archive index"; a file that is not regular
// is Unsupported "{} is not a regular file"; open, size and read failures are Io.
Red4Result<ArchiveIndex> read_archive_index(const std::filesystem::path& path);

// The same over an archive's bytes (or its first bytes, as far as they hold the header and the
// index block); the format errors name `name`.
Red4Result<ArchiveIndex> read_archive_index_bytes(std::span<const std::uint8_t> bytes,
                                                  const std::filesystem::path& name);

}  // namespace tvl::red4
