// Delta-file decoding: header checks, then the exact length, then records one by one. The
// length is checked before any record is decoded, so a damaged count never reads past the end.
#include "core/config/delta_file.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>

#include "core/base/atomic_file.h"

namespace tvl::config {

namespace {

// Turns the raw bytes of a delta file into records. read_delta_file loads the bytes under the size
// limit and passes them to parse_delta_bytes, which knows no path and reports plain text;
// read_delta_file then adds the path to that text. A failure at any step discards the records
// decoded so far.
constexpr std::string_view kMagic = "TVLD";
constexpr uint32_t kVersion = 1;
constexpr uint64_t kHeaderBytes = 12;
constexpr uint64_t kRecordBytes = 20;

// Builds the value byte by byte, so host byte order and alignment don't matter: 01 02 00 00 gives
// 513. The caller must ensure that offset + 4 bytes exist.
uint32_t u32_at(std::string_view bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
  return value;
}

float f32_at(std::string_view bytes, size_t offset) { return std::bit_cast<float>(u32_at(bytes, offset)); }

}  // namespace

std::expected<std::vector<DeltaRecord>, std::string> parse_delta_bytes(std::string_view bytes) {
  // The size test comes first so that the reads at 4 and 8 stay in range.
  if (bytes.size() < kHeaderBytes || bytes.substr(0, 4) != kMagic) return std::unexpected("bad magic");
  const uint32_t version = u32_at(bytes, 4);
  if (version != kVersion) return std::unexpected(fmt::format("unsupported version {}", version));
  const uint32_t count = u32_at(bytes, 8);
  const uint64_t expected = kHeaderBytes + kRecordBytes * count;  // at most about 86 GB: no overflow in 64 bits
  // Trailing bytes are refused like missing ones: two records need exactly 52 bytes. This also
  // ties the reserve below to the real input size.
  if (bytes.size() != expected)
    return std::unexpected(fmt::format("expected {} bytes for {} records, got {}", expected, count, bytes.size()));

  std::vector<DeltaRecord> records;
  records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = kHeaderBytes + kRecordBytes * i;
    DeltaRecord record{u32_at(bytes, at), u32_at(bytes, at + 4),
                       {f32_at(bytes, at + 8), f32_at(bytes, at + 12), f32_at(bytes, at + 16)}};
    // Only offsets are checked; submesh and vertex numbers pass through as read.
    if (!std::isfinite(record.offset[0]) || !std::isfinite(record.offset[1]) || !std::isfinite(record.offset[2]))
      return std::unexpected(fmt::format("record {} has a NaN or infinite offset", i));
    records.push_back(record);
  }
  return records;
}

std::expected<std::vector<DeltaRecord>, ConfigError> read_delta_file(const std::filesystem::path& path) {
  std::expected<std::string, FileReadError> bytes = read_file_bytes(path, kDeltaFileLimit);
  if (!bytes) return std::unexpected(ConfigError{ConfigError::Io{path, std::move(bytes.error().text)}});
  auto records = parse_delta_bytes(*bytes);
  if (!records) return std::unexpected(ConfigError{ConfigError::DeltaFile{path, std::move(records.error())}});
  return std::move(*records);
}

}  // namespace tvl::config
