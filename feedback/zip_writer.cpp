// ZIP archive writer: headers after APPNOTE 6.3 section 4.3, raw DEFLATE and CRC-32 from zlib.
#include "feedback/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <limits>

namespace tvl::feedback {

namespace {

constexpr uint16_t kVersion20 = 20;       // version made by and needed: 2.0, plain deflate
constexpr uint16_t kUtf8NameFlag = 0x0800;  // general purpose bit 11: the name is UTF-8
constexpr int kDeflateLevel = 6;
constexpr int kRawDeflateWindowBits = -15;  // negative: no zlib header or trailer
constexpr int kDeflateMemoryLevel = 8;      // zlib's default

void put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t checked32(uint64_t value) {
  assert(value <= std::numeric_limits<uint32_t>::max());
  return static_cast<uint32_t>(value);
}

}  // namespace

DosDateTime dos_date_time(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const sys_seconds seconds = std::max(floor<std::chrono::seconds>(moment), sys_seconds{});
  const sys_days day = floor<days>(seconds);
  const year_month_day ymd{day};
  const hh_mm_ss<std::chrono::seconds> clock{seconds - day};
  const int year_bits = std::clamp(static_cast<int>(ymd.year()) - 1980, 0, 127);
  DosDateTime out;
  out.time = static_cast<uint16_t>(clock.hours().count() << 11 | clock.minutes().count() << 5 |
                                   clock.seconds().count() / 2);
  out.date = static_cast<uint16_t>(year_bits << 9 | static_cast<unsigned>(ymd.month()) << 5 |
                                   static_cast<unsigned>(ymd.day()));
  return out;
}

uint32_t zip_crc32(std::string_view bytes) {
  uLong crc = crc32_z(0L, Z_NULL, 0);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  return static_cast<uint32_t>(crc);
}

std::optional<std::string> deflate_raw(std::string_view bytes, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, kRawDeflateWindowBits, kDeflateMemoryLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return std::nullopt;
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  // zlib's next_in is not const in its older signature; it never writes through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // deflateBound leaves room for the whole stream, so one Z_FINISH call ends it.
  const int result = deflate(&stream, Z_FINISH);
  const size_t produced = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

std::string write_zip_header(ZipMethod method, DosDateTime when, uint32_t crc32, uint32_t compressed_size,
                             uint32_t uncompressed_size, std::string_view name, uint32_t local_header_offset,
                             uint32_t signature, bool central) {
  std::string out;
  out.reserve((central ? 46 : 30) + name.size());
  put32(out, signature);
  if (central) put16(out, kVersion20);
  put16(out, kVersion20);
  put16(out, kUtf8NameFlag);
  put16(out, static_cast<uint16_t>(method));
  put16(out, when.time);
  put16(out, when.date);
  put32(out, crc32);
  put32(out, compressed_size);
  put32(out, uncompressed_size);
  assert(name.size() <= std::numeric_limits<uint16_t>::max());
  put16(out, static_cast<uint16_t>(name.size()));
  put16(out, 0);  // extra field length
  if (central) {
    put16(out, 0);  // file comment length
    put16(out, 0);  // disk number start
    put16(out, 0);  // internal file attributes
    put32(out, 0);  // external file attributes
    put32(out, local_header_offset);
  }
  out.append(name);
  return out;
}

std::string write_zip_archive(std::span<const ZipEntry> entries, DosDateTime when) {
  assert(entries.size() <= std::numeric_limits<uint16_t>::max());
  size_t capacity = 22;
  for (const ZipEntry& entry : entries) capacity += 76 + 2 * entry.name.size() + entry.bytes.size();
  std::string archive;
  archive.reserve(capacity);
  std::string central_directory;

  for (const ZipEntry& entry : entries) {
    const uint32_t crc = zip_crc32(entry.bytes);
    ZipMethod method = entry.method;
    std::optional<std::string> deflated;
    if (method == ZipMethod::Deflated) {
      deflated = deflate_raw(entry.bytes, kDeflateLevel);
      if (!deflated) method = ZipMethod::Stored;  // never an entry whose data does not match its CRC
    }
    const std::string_view data = deflated ? std::string_view(*deflated) : entry.bytes;
    const uint32_t offset = checked32(archive.size());
    const uint32_t compressed_size = checked32(data.size());
    const uint32_t uncompressed_size = checked32(entry.bytes.size());

    archive += write_zip_header(method, when, crc, compressed_size, uncompressed_size, entry.name, offset,
                                kZipLocalHeaderSignature, false);
    archive.append(data);
    central_directory += write_zip_header(method, when, crc, compressed_size, uncompressed_size, entry.name, offset,
                                          kZipCentralHeaderSignature, true);
  }

  // end of central directory record
  const uint32_t directory_offset = checked32(archive.size());
  archive += central_directory;
  put32(archive, kZipEndOfCentralDirectorySignature);
  put16(archive, 0);  // number of this disk
  put16(archive, 0);  // disk where the central directory starts
  put16(archive, static_cast<uint16_t>(entries.size()));
  put16(archive, static_cast<uint16_t>(entries.size()));
  put32(archive, checked32(central_directory.size()));
  put32(archive, directory_offset);
  put16(archive, 0);  // comment length
  return archive;
}

}  // namespace tvl::feedback
