// Archive index reader: one 40-byte header read, the bounds checks, then the index block's
// entries read in pieces into a buffer of fixed size; no entry is touched before the block and
// the entry count are known to fit. The hashes are put in order by a radix sort, unless the
// index was written in order already.
#include "red4/game/archive.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <cerrno>
#include <cstring>
#include <memory>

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

// Entries read per piece of the index block: 57 KiB, below malloc's mmap threshold so the
// buffer is reused memory rather than fresh pages.
constexpr size_t kEntriesPerPiece = 1024;
// Fewer hashes than this are sorted by comparison; the radix passes pay off above.
constexpr size_t kRadixSortMinimum = 2048;
// The radix passes sort by this many more top bits than the hash count has bits: about one
// hash in 16 then shares its top bits with another (the hashes are FNV-1a, spread evenly).
constexpr int kExtraTopBits = 4;
// The widest radix digit: its 2048 counters (8 KiB) stay in the first-level cache. Sorting
// all 64 bits in digits (six passes of 11 bits) measured 1.8x slower on 200k hashes.
constexpr int kMaxDigitBits = 11;
// Hashes sharing their top bits are put in order by insertion up to this many.
constexpr size_t kInsertionSortMaximum = 16;

void insertion_sort(uint64_t* begin, uint64_t* end) {
  for (uint64_t* i = begin + 1; i < end; ++i) {
    const uint64_t value = *i;
    uint64_t* j = i;
    for (; j > begin && *(j - 1) > value; --j) *j = *(j - 1);
    *j = value;
  }
}

// `hashes` ascending: a least-significant-digit radix sort over the top bits only (two passes
// of 11 bits for 200k hashes), then each run of hashes sharing those bits sorted on its own.
// The values are the same as a comparison sort gives.
void radix_sort(std::vector<uint64_t>& hashes) {
  const size_t n = hashes.size();
  const int top_bits = std::min(64, static_cast<int>(std::bit_width(n)) + kExtraTopBits);
  const int passes = (top_bits + kMaxDigitBits - 1) / kMaxDigitBits;
  const int digit_bits = (top_bits + passes - 1) / passes;
  const int covered = digit_bits * passes;  // at least top_bits, at most 64
  const int lowest = 64 - covered;
  const size_t digit_values = size_t{1} << digit_bits;
  const uint64_t mask = digit_values - 1;

  // count every digit in one pass
  std::vector<uint32_t> counts(static_cast<size_t>(passes) * digit_values, 0);
  for (uint64_t h : hashes)
    for (int p = 0; p < passes; ++p) ++counts[p * digit_values + ((h >> (lowest + p * digit_bits)) & mask)];

  // one stable scatter per digit, the lowest first
  std::vector<uint64_t> scratch(n);
  for (int p = 0; p < passes; ++p) {
    const int shift = lowest + p * digit_bits;
    uint32_t* digit_counts = counts.data() + p * digit_values;
    uint32_t start = 0;
    for (size_t v = 0; v < digit_values; ++v) start += std::exchange(digit_counts[v], start);
    for (uint64_t h : hashes) scratch[digit_counts[(h >> shift) & mask]++] = h;
    hashes.swap(scratch);
  }
  if (lowest == 0) return;

  // runs sharing the sorted top bits: by insertion while short, else by comparison
  size_t run = 0;
  for (size_t i = 1; i <= n; ++i) {
    if (i < n && hashes[i] >> lowest == hashes[run] >> lowest) continue;
    if (i - run > kInsertionSortMaximum) std::sort(hashes.begin() + run, hashes.begin() + i);
    else if (i - run > 1) insertion_sort(hashes.data() + run, hashes.data() + i);
    run = i;
  }
}

// Ascending and without duplicates; an already ascending list (an index written sorted) is
// only thinned.
void sort_and_drop_duplicates(std::vector<uint64_t>& hashes) {
  if (!std::is_sorted(hashes.begin(), hashes.end())) {
    // (radix offsets are 32-bit; an index block holds at most about 1.2 million entries)
    if (hashes.size() < kRadixSortMinimum || hashes.size() > UINT32_MAX) std::sort(hashes.begin(), hashes.end());
    else radix_sort(hashes);
  }
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
}

}  // namespace

ArchiveIndex::ArchiveIndex(std::vector<uint64_t> hashes) : hashes_(std::move(hashes)) {
  sort_and_drop_duplicates(hashes_);
}

bool ArchiveIndex::contains(uint64_t hash) const { return std::binary_search(hashes_.begin(), hashes_.end(), hash); }

bool ArchiveIndex::contains_path(std::string_view depot_path) const { return contains(depot_path_hash(depot_path)); }

namespace {

// An archive held in memory, read like the file.
struct ArchiveBytes {
  std::span<const std::uint8_t> bytes;

  std::expected<size_t, FileReadError> read_at(uint64_t offset, std::span<char> out) const {
    if (offset >= bytes.size()) return 0;
    const size_t n = std::min<uint64_t>(out.size(), bytes.size() - offset);
    std::memcpy(out.data(), bytes.data() + offset, n);
    return n;
  }
};

// The index of an archive of `file_length` bytes read through `file.read_at`; errors name `path`.
template <typename Source>
Red4Result<ArchiveIndex> read_index(const Source& file, const uint64_t file_length, const std::filesystem::path& path) {
  // header
  unsigned char header[kArchiveHeaderSize];
  auto got = file.read_at(0, as_chars(header, sizeof header));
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

  // index header: the entry count, checked against the block before anything is allocated
  unsigned char index_header[kArchiveIndexHeaderSize];
  got = file.read_at(index_offset, as_chars(index_header, sizeof index_header));
  if (!got) return std::unexpected(file_read_error(got.error()));
  // The file shrank after its length was taken: the block cannot be read whole.
  if (*got != sizeof index_header) return std::unexpected(Red4Error::io_errno(EIO));
  const uint64_t count = le32(index_header + 16);
  if (count * kArchiveFileEntrySize + kArchiveIndexHeaderSize > index_size) return std::unexpected(damaged(path));

  // entries in pieces: the hash is the first 8 bytes of each
  std::vector<uint64_t> hashes;
  hashes.reserve(count);
  const auto piece = std::make_unique_for_overwrite<unsigned char[]>(kEntriesPerPiece * kArchiveFileEntrySize);
  for (uint64_t done = 0; done < count;) {
    const uint64_t entries = std::min<uint64_t>(count - done, kEntriesPerPiece);
    const size_t bytes = static_cast<size_t>(entries * kArchiveFileEntrySize);
    got = file.read_at(index_offset + kArchiveIndexHeaderSize + done * kArchiveFileEntrySize,
                       as_chars(piece.get(), bytes));
    if (!got) return std::unexpected(file_read_error(got.error()));
    if (*got != bytes) return std::unexpected(Red4Error::io_errno(EIO));
    for (uint64_t i = 0; i < entries; ++i) hashes.push_back(le64(piece.get() + kArchiveFileEntrySize * i));
    done += entries;
  }
  return ArchiveIndex(std::move(hashes));
}

}  // namespace

Red4Result<ArchiveIndex> read_archive_index(const std::filesystem::path& path) {
  // open and learn the length; the archive's own size is not limited, its index block is
  auto file = BoundedFile::open(path, kAnyArchiveSize);
  if (!file) return std::unexpected(file_read_error(file.error()));
  return read_index(*file, file->size(), path);
}

Red4Result<ArchiveIndex> read_archive_index_bytes(std::span<const std::uint8_t> bytes,
                                                  const std::filesystem::path& name) {
  return read_index(ArchiveBytes{bytes}, bytes.size(), name);
}

}  // namespace tvl::red4
