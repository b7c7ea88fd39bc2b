// A small ZIP archive writer after PKWARE's APPNOTE: our own local and central headers, no
// ZIP64, no data descriptors, no extra fields or comments; entries stored or raw-deflated
// (zlib, level 6) with the CRC-32 of ZIP. The whole archive is built in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tvl::feedback {

inline constexpr uint32_t kZipLocalHeaderSignature = 0x04034B50;
inline constexpr uint32_t kZipCentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t kZipEndOfCentralDirectorySignature = 0x06054B50;

// Compression method numbers of the format.
enum class ZipMethod : uint16_t { Stored = 0, Deflated = 8 };

// One file of an archive: its UTF-8 name, its uncompressed bytes (borrowed) and how it is kept.
struct ZipEntry {
  std::string_view name;
  std::string_view bytes;
  ZipMethod method = ZipMethod::Deflated;
};

// MS-DOS time and date of an entry: time = hour << 11 | minute << 5 | second / 2,
// date = (year - 1980) << 9 | month << 5 | day.
struct DosDateTime {
  uint16_t time = 0;
  uint16_t date = 0;

  bool operator==(const DosDateTime&) const = default;
};

// The DOS time and date of a moment in UTC (no time zone applied); a moment before 1970 counts
// as 1970-01-01 00:00:00, years before 1980 give year bits 0 and years after 2107 give 127.
DosDateTime dos_date_time(std::chrono::system_clock::time_point moment);

// The CRC-32 of ZIP and zlib.
uint32_t zip_crc32(std::string_view bytes);

// One raw DEFLATE stream (no zlib header or trailer) of `bytes` at the given level (0..9);
// nothing when zlib reports a failure.
std::optional<std::string> deflate_raw(std::string_view bytes, int level);

// One entry header, little-endian: the local form (30 bytes then the name) or, with `central`,
// the central directory form (46 bytes then the name, with `local_header_offset`). The
// signature is written as given; `central` alone decides the layout.
std::string write_zip_header(ZipMethod method, DosDateTime when, uint32_t crc32, uint32_t compressed_size,
                             uint32_t uncompressed_size, std::string_view name, uint32_t local_header_offset,
                             uint32_t signature, bool central);

// A complete archive: for each entry its local header and data, then the central directory in
// the same order, then the end record. Every entry carries `when`. Deflated entries use
// level 6; an entry that zlib cannot deflate is stored instead. Sizes and offsets must fit 32 bits and the entry count 16 bits (no ZIP64): callers
// keep archives far below 4 GB.
std::string write_zip_archive(std::span<const ZipEntry> entries, DosDateTime when);

}  // namespace tvl::feedback
