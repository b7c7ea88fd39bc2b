// ZIP writer: DOS time and date, header layouts byte by byte, CRC-32, raw deflate, and whole
// archives read back by python3's zipfile and `unzip -t`.
#include "feedback/zip_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>

#include "core/base/json.h"
#include "peer_tools.h"
#include "testkit/lib/config_fixtures.h"

namespace tvl::feedback {
namespace {

using namespace std::chrono;

// Builds the moment from calendar fields in UTC, so the expected values do not depend on the time
// zone of the machine.
sys_seconds utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// ZIP numbers are little-endian. The bytes go through uint8_t first, because a char may be signed
// and 0x8D would then fill the upper bits with ones.
uint16_t read16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t read32(std::string_view bytes, size_t at) { return read16(bytes, at) | uint32_t{read16(bytes, at + 2)} << 16; }

// size must be the exact original length. If the data is longer, inflate cannot finish and the
// check for Z_STREAM_END fails; if it is shorter, the result keeps zero bytes at its end and
// differs from the original.
std::string inflate_raw(std::string_view data, size_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  // Negative window bits tell zlib to expect raw deflate data, without the zlib header and
  // checksum, which is the form that ZIP entries hold.
  inflateInit2(&stream, -15);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  EXPECT_EQ(result, Z_STREAM_END);
  return out;
}

TEST(DosDateTime, UtcMomentsGiveTheirTimeAndDate) {
  struct Case {
    sys_seconds moment;
    DosDateTime expected;
  };
  // 03:30:00 packs as 3 << 11 | 30 << 5 = 0x1BC0, and 2026-12-13 as 46 << 9 | 12 << 5 | 13 =
  // 0x5D8D, with years counted from 1980. Outside 1980 to 2107 the year bits are held at 0 or 127
  // while month and day are kept, so 1975-06-01 still reads as 1 June.
  const Case cases[] = {
      {utc(2026, 12, 13, 3, 30, 0), {0x1BC0, 0x5D8D}},
      {utc(2026, 12, 13, 3, 30, 59), {0x1BC0 | 29, 0x5D8D}},  // seconds halved, rounded down
      {utc(1980, 1, 1, 0, 0, 0), {0, 0x0021}},
      {utc(1975, 6, 1, 12, 0, 0), {12 << 11, 6 << 5 | 1}},  // before 1980: year bits 0
      {utc(1969, 12, 31, 23, 59, 59), {0, 0x0021}},          // before 1970 counts as 1970-01-01 00:00:00
      {utc(2107, 12, 31, 23, 59, 58), {23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31}},
      {utc(2150, 2, 28, 0, 0, 0), {0, 127 << 9 | 2 << 5 | 28}},  // after 2107: year bits 127
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_date_time(c.moment), c.expected) << c.moment.time_since_epoch().count();
  }
}

TEST(ZipCrc32, IsTheCrcOfZip) {
  EXPECT_EQ(zip_crc32(""), 0u);
  // The published check value of CRC-32 for these nine digits; another polynomial or bit order
  // would give a different number.
  EXPECT_EQ(zip_crc32("123456789"), 0xCBF43926u);
}

TEST(DeflateRaw, GivesOneRawStreamThatInflatesBack) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += fmt::format("[2026-12-13 03:30:00] INFO line {}\n", i);
  const auto deflated = deflate_raw(text, 6);
  ASSERT_TRUE(deflated);
  // The lines differ just in their number, so they must shrink to less than a quarter. Data merely
  // stored in deflate blocks would fail here.
  EXPECT_LT(deflated->size(), text.size() / 4);
  EXPECT_NE(static_cast<uint8_t>((*deflated)[0]), 0x78) << "no zlib header";
  EXPECT_EQ(inflate_raw(*deflated, text.size()), text);
  // Even empty input has to give a complete stream with an end marker, or a deflated empty entry
  // could not be read back.
  const auto empty = deflate_raw("", 6);
  ASSERT_TRUE(empty);
  EXPECT_EQ(inflate_raw(*empty, 0), "");
}

TEST(WriteZipHeader, LocalAndCentralFormsHoldEveryFieldInPlace) {
  const std::string text(1000, 'a');
  const auto deflated = deflate_raw(text, 6);
  ASSERT_TRUE(deflated);
  const uint32_t crc = zip_crc32(text);
  const DosDateTime when{0x1BC0, 0x5D8D};
  const auto compressed = static_cast<uint32_t>(deflated->size());

  // The offset 1234 is passed here too, but the local form has no field for it: the length is 30
  // fixed bytes plus the 7 of the name.
  const std::string local = write_zip_header(ZipMethod::Deflated, when, crc, compressed, 1000, "log.txt", 1234,
                                             kZipLocalHeaderSignature, false);
  ASSERT_EQ(local.size(), 37u);
  EXPECT_EQ(read32(local, 0), 0x04034B50u);
  // Version 2.0, the lowest that covers deflate.
  EXPECT_EQ(read16(local, 4), 20);
  // Flag bit 11, which marks the name as UTF-8.
  EXPECT_EQ(read16(local, 6), 0x0800);
  EXPECT_EQ(read16(local, 8), 8);
  EXPECT_EQ(read16(local, 10), 0x1BC0);
  EXPECT_EQ(read16(local, 12), 0x5D8D);
  EXPECT_EQ(read32(local, 14), crc);
  EXPECT_EQ(read32(local, 18), compressed);
  EXPECT_EQ(read32(local, 22), 1000u);
  EXPECT_EQ(read16(local, 26), 7);
  EXPECT_EQ(read16(local, 28), 0);
  EXPECT_EQ(local.substr(30), "log.txt");

  const std::string central = write_zip_header(ZipMethod::Deflated, when, crc, compressed, 1000, "log.txt", 1234,
                                               kZipCentralHeaderSignature, true);
  // 46 fixed bytes plus the 7 of the name.
  ASSERT_EQ(central.size(), 53u);
  EXPECT_EQ(read32(central, 0), 0x02014B50u);
  EXPECT_EQ(read16(central, 4), 20);
  // The central form has one more two-byte version field in front, so the shared run of 24 bytes
  // starts at 6 instead of 4.
  EXPECT_EQ(central.substr(6, 24), local.substr(4, 24)) << "version needed .. extra length as in the local form";
  // Comment length, disk number and internal attributes; the external attributes follow at 38.
  for (size_t at : {32u, 34u, 36u}) EXPECT_EQ(read16(central, at), 0) << at;
  EXPECT_EQ(read32(central, 38), 0u);
  EXPECT_EQ(read32(central, 42), 1234u);
  EXPECT_EQ(central.substr(46), "log.txt");

  const std::string name = "caf\xC3\xA9.png";  // UTF-8: 9 bytes for 8 characters
  const std::string stored =
      write_zip_header(ZipMethod::Stored, when, 0, 5, 5, name, 0, kZipLocalHeaderSignature, false);
  EXPECT_EQ(read16(stored, 8), 0);
  EXPECT_EQ(read32(stored, 18), read32(stored, 22));
  // The length counts bytes. Counting the 8 characters would make a reader cut the name short and
  // take its last byte for data.
  EXPECT_EQ(read16(stored, 26), 9);
  EXPECT_EQ(stored.substr(30), name);
}

TEST(WriteZipArchive, OffsetsAndTheEndRecordAddUp) {
  const std::string first = "first entry, stored";
  const std::string second(3000, 'b');
  const ZipEntry entries[] = {{"a.png", first, ZipMethod::Stored}, {"b.txt", second, ZipMethod::Deflated}};
  const std::string archive = write_zip_archive(entries, {0x1BC0, 0x5D8D});

  // 30 header bytes, 5 of name and 19 of data put the second entry at 54.
  const size_t second_offset = 30 + 5 + first.size();
  EXPECT_EQ(read32(archive, second_offset), kZipLocalHeaderSignature);
  // The deflated length depends on zlib, so it is read from the entry's own header and the later
  // offsets are worked out from it.
  const size_t second_data = read32(archive, second_offset + 18);
  const size_t directory = second_offset + 30 + 5 + second_data;
  EXPECT_EQ(read32(archive, directory), kZipCentralHeaderSignature);
  EXPECT_EQ(read32(archive, directory + 42), 0u);
  // A central record with a 5-byte name takes 51 bytes, so this is the offset field of the second
  // one.
  EXPECT_EQ(read32(archive, directory + 51 + 42), second_offset);
  const size_t end = directory + 2 * (46 + 5);
  // The end record is 22 bytes with no comment and must be the last thing in the archive. Fatal,
  // since the reads below would otherwise leave the string.
  ASSERT_EQ(archive.size(), end + 22);
  EXPECT_EQ(read32(archive, end), kZipEndOfCentralDirectorySignature);
  EXPECT_EQ(read16(archive, end + 8), 2);
  EXPECT_EQ(read16(archive, end + 10), 2);
  EXPECT_EQ(read32(archive, end + 12), 2u * (46 + 5));
  EXPECT_EQ(read32(archive, end + 16), directory);
  EXPECT_EQ(read16(archive, end + 20), 0);
}

TEST(WriteZipArchive, Python3ZipfileAndUnzipReadEveryEntryBack) {
  std::string log;
  for (int i = 0; i < 500; ++i) log += fmt::format("line {} of the log\n", i);
  std::string binary;
  // 70,000 bytes do not fit in 16 bits, so the upper halves of the size fields are put to use. The
  // largest product is about 554 million and fits in an int.
  for (int i = 0; i < 70'000; ++i) binary.push_back(static_cast<char>((i * 7919) >> 3));
  const std::string utf8_name = "r\xC3\xA9sum\xC3\xA9.txt";
  // Covers both methods, an empty entry and a name outside ASCII, all in one archive.
  const ZipEntry entries[] = {
      {"report.md", "# [bug] Title\n\ntext\n", ZipMethod::Deflated},
      {"screenshot.png", binary, ZipMethod::Stored},
      {"empty.txt", "", ZipMethod::Deflated},
      {utf8_name, "accented name", ZipMethod::Deflated},
      {"log.txt", log, ZipMethod::Deflated},
  };
  testkit::TempFolder dir;
  // The seconds are even, so the two-second steps of DOS time lose nothing and the date reads back
  // exactly.
  const auto file = dir.write("archive.zip", write_zip_archive(entries, dos_date_time(utc(2026, 12, 13, 3, 30, 0))));

  // testzip returns None, printed as null, when every entry matches its CRC. Contents come back as
  // hex so that any byte survives the JSON.
  const test::ToolRun python = test::run_tool(
      "python3", {"-c",
                  "import json, sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "print(json.dumps({'bad': z.testzip(), 'entries': [[i.filename, i.compress_type, i.CRC, "
                  "i.file_size, list(i.date_time), z.read(i.filename).hex()] for i in z.infolist()]}))\n",
                  file.string()});
  // This ends the whole test, so without python3 the unzip check below does not run either.
  if (!python.started) GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(python.exit_code, 0) << python.err;
  const Json read = Json::parse(python.out);
  EXPECT_TRUE(read["bad"].is_null());
  ASSERT_EQ(read["entries"].size(), std::size(entries));
  for (size_t i = 0; i < std::size(entries); ++i) {
    const Json& entry = read["entries"][i];
    const ZipEntry& expected = entries[i];
    EXPECT_EQ(entry[0], std::string(expected.name));
    // Compares the enum's number with the one python3 read, so the values of ZipMethod must stay
    // the method numbers of the ZIP format.
    EXPECT_EQ(entry[1], static_cast<int>(expected.method)) << expected.name;
    EXPECT_EQ(entry[2], zip_crc32(expected.bytes)) << expected.name;
    EXPECT_EQ(entry[3], expected.bytes.size()) << expected.name;
    EXPECT_EQ(entry[4], Json::parse("[2026, 12, 13, 3, 30, 0]")) << expected.name;
    std::string hex;
    // The cast keeps bytes from 0x80 up at two digits; a negative char would be printed with a
    // minus sign.
    for (char c : expected.bytes) hex += fmt::format("{:02x}", static_cast<uint8_t>(c));
    EXPECT_EQ(entry[5], hex) << expected.name;
  }

  // A second, independent reader, which may object to things that zipfile lets pass.
  const test::ToolRun unzip = test::run_tool("unzip", {"-t", file.string()});
  if (!unzip.started) GTEST_SKIP() << "unzip is not available";
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out;
  EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;
}

}  // namespace
}  // namespace tvl::feedback
