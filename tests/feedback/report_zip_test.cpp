// Saved feedback report: report.md and system.json against golden texts, the archive read back
// by python3's zipfile and `unzip -t`, saving through a temporary file, attachment names.
#include "feedback/report_zip.h"

#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "feedback_fixtures.h"
#include "feedback/zip_writer.h"
#include "testkit/lib/config_fixtures.h"
#include "tests/feedback/peer_tools.h"

namespace tvl::feedback {
namespace {

using namespace std::chrono;

// The path starts at the source folder, so the tests don't depend on the directory they are
// started in. If the file can't be read, the expectation fails here and the empty text lets the
// calling test go on.
std::string golden(std::string_view name) {
  auto bytes = read_file_bytes(std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/feedback/golden" / name);
  EXPECT_TRUE(bytes) << name;
  return bytes.value_or("");
}

// The cast matters for bytes from 0x80 up: where char is signed they would be negative and not
// come out as two digits. Lower case matches Python's bytes.hex(), which the archive test compares
// with.
std::string hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += fmt::format("{:02x}", static_cast<uint8_t>(c));
  return out;
}

// A fixed moment makes the archives' timestamps predictable. ZIP's classic time field counts in
// steps of two seconds, and 0 seconds survives that unchanged.
const sys_seconds kMoment = sys_days{2026y / December / 13} + 3h + 30min;

TEST(ReportMarkdown, FullReportMatchesTheGoldenText) {
  const FeedbackReport report = build_feedback_report(fixtures::full_form());
  EXPECT_EQ(report_markdown(report), golden("report.md"));
}

// The title becomes one line: its line break turns into a space and the tab at the end is trimmed.
// The description loses only its outer whitespace, so the indent of its second line stays. With
// include_system off there is no System section at all.
TEST(ReportMarkdown, ABareReportEndsAfterTheVersionLine) {
  FeedbackForm form = new_feedback_form();
  form.kind = FeedbackKind::Other;
  form.title = "Line\nbreak\t";
  form.description = "  keep\n  inner\n";
  form.contact = " me@example.org ";
  form.include_system = false;
  EXPECT_EQ(report_markdown(build_feedback_report(form)),
            "# [other] Line break\n\nkeep\n  inner\n\n- Contact: me@example.org\n- Version: 0.2.0 [Preview Build]\n");

  form.include_system = true;  // before the context was gathered: null
  EXPECT_EQ(report_markdown(build_feedback_report(form)),
            "# [other] Line break\n\nkeep\n  inner\n\n- Contact: me@example.org\n- Version: 0.2.0 [Preview Build]\n"
            "\n## System\n\n```json\nnull\n```\n");
}

// Other programs read the archive, so a mistake shared by our writer and our own reading code
// can't hide. Python sends the contents as hex because JSON can't carry raw bytes. Names, order,
// method, CRC, time, flags and content are all compared.
TEST(WriteReportZip, Python3ZipfileAndUnzipReadTheFullArchive) {
  const FeedbackReport report = build_feedback_report(fixtures::full_form());
  testkit::TempFolder dir;
  const auto file = dir.write("report.zip", write_report_zip(report, kMoment));

  const tvl::test::ToolRun python = tvl::test::run_tool(
      "python3", {"-c",
                  "import json, sys, zipfile, zlib\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "print(json.dumps({'bad': z.testzip(), 'entries': [[i.filename, i.compress_type, i.CRC, "
                  "zlib.crc32(z.read(i.filename)), list(i.date_time), i.flag_bits, z.read(i.filename).hex()] "
                  "for i in z.infolist()]}))\n",
                  file.string()});
  // A machine without python3 skips the test instead of failing it. This leaves the test, so the
  // unzip check isn't reached either.
  if (!python.started) GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(python.exit_code, 0) << python.err;
  const Json read = Json::parse(python.out);
  EXPECT_TRUE(read["bad"].is_null());

  // Method 8 is deflate and 0 is stored: the texts are compressed, while PNG and JPEG data,
  // compressed already, goes in as it is. Images are numbered from 1 and get their extension from
  // their type, so the original names don't appear.
  const std::vector<std::tuple<std::string, int, std::string>> expected = {
      {"report.md", 8, golden("report.md")},
      {"system.json", 8, golden("system.json")},
      {"screenshot.png", 0, *report.screenshot->bytes},
      {"image-1.png", 0, *report.images[0].bytes},
      {"image-2.jpg", 0, *report.images[1].bytes},
      {"log.txt", 8, *report.log},
  };
  ASSERT_EQ(read["entries"].size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Json& entry = read["entries"][i];
    const auto& [name, method, content] = expected[i];
    EXPECT_EQ(entry[0], name);
    EXPECT_EQ(entry[1], method) << name;
    EXPECT_EQ(entry[2], entry[3]) << name << ": the stored CRC is the content's";
    // The previous check compares Python's two figures with each other; this one ties them to
    // zip_crc32, so our own function is tested as well.
    EXPECT_EQ(entry[2], zip_crc32(content)) << name;
    EXPECT_EQ(entry[4], Json::parse("[2026, 12, 13, 3, 30, 0]")) << name;
    // Bit 11 marks names as UTF-8. Equality also means that bit 3 is clear, so the sizes stand in
    // the local header and not in a descriptor after the data.
    EXPECT_EQ(entry[5], 0x0800) << name;
    EXPECT_EQ(entry[6], hex(content)) << name;
  }

  // By now the Python checks have passed, so a skip here only drops the second opinion.
  const tvl::test::ToolRun unzip = tvl::test::run_tool("unzip", {"-t", file.string()});
  if (!unzip.started) GTEST_SKIP() << "unzip is not available";
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out;
  EXPECT_NE(unzip.out.find("No errors detected in compressed data"), std::string::npos) << unzip.out;
}

// Writing doesn't validate, so a form without a title is enough for the smallest archive.
TEST(WriteReportZip, ABareReportIsOneEntryAndAJpegScreenshotIsNamedSo) {
  FeedbackForm form = new_feedback_form();
  form.include_system = false;
  FeedbackReport report = build_feedback_report(form);
  const std::string bare = write_report_zip(report, kMoment);
  // one local header with its data, one central header, the end record
  uint32_t compressed = 0;
  // The compressed size sits at offset 18 of the local header, in four little-endian bytes.
  // Copying them avoids a misaligned read but takes the host's byte order, so this expects a
  // little-endian machine.
  std::memcpy(&compressed, bare.data() + 18, sizeof compressed);
  // The local header has 30 bytes, the central one 46 and the end record 22; each 9 is the length
  // of "report.md". An exact sum leaves no room for extra fields or comments.
  EXPECT_EQ(bare.size(), 30 + 9 + compressed + 46 + 9 + 22);
  EXPECT_EQ(bare.substr(30, 9), "report.md");

  // The name says .png but the picture is flagged as JPEG. The flag decides the entry's name, and
  // since names are stored uncompressed in the archive, a plain search finds them.
  report.screenshot = fixtures::picture("screenshot.png", true, 20);
  const std::string with_jpeg = write_report_zip(report, kMoment);
  EXPECT_NE(with_jpeg.find("screenshot.jpg"), std::string::npos);
  EXPECT_EQ(with_jpeg.find("screenshot.png"), std::string::npos);
}

TEST(SaveReportZip, WritesExactlyThePathThroughATemporaryFile) {
  testkit::TempFolder dir;
  const FeedbackReport report = build_feedback_report(fixtures::full_form());
  const auto path = dir.path() / "Corvane-feedback-20261213-033000";  // no ".zip" added
  ASSERT_TRUE(save_report_zip(report, path));
  const auto written = read_file_bytes(path);
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->starts_with("PK\x03\x04"));
  // Once the save has succeeded, the temporary file next to the target must be gone. The listing
  // below goes further: nothing but the target is in the folder, whatever a leftover might be
  // called.
  EXPECT_FALSE(std::filesystem::exists(temporary_sibling(path, "zip.tmp")));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{path.filename()});

  // replacing an existing file
  ASSERT_TRUE(save_report_zip(build_feedback_report(new_feedback_form()), path));
  // The second report has no attachments, so its archive must be smaller. Had the old file been
  // kept or written over only in part, the size wouldn't shrink.
  EXPECT_LT(read_file_bytes(path)->size(), written->size());

  // Missing parent folders aren't created. The error joins a fixed opening with the system's
  // reason.
  const auto failed = save_report_zip(report, dir.path() / "missing" / "report.zip");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not save the report: ")) << failed.error();
  EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos) << failed.error();
}

// One underscore stands for a character, not a byte: the four-byte emoji gives a single one.
// Slashes and backslashes are replaced too, while dots stay. The result is cut to 100 characters
// after replacing: 99 letters and two e acutes become 99 letters and one underscore. An empty name
// stays empty.
TEST(SafeAttachmentName, KeepsSafeAsciiAndReplacesEveryOtherCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"Screenshot (2).png", "Screenshot (2).png"},
      {"caf\xC3\xA9.png", "caf_.png"},
      {"a:b?.jpg", "a_b_.jpg"},
      {"\xC3\x9Cn\xC3\xAF" "code name?.png", "_n_code name_.png"},
      {"emoji \xF0\x9F\x98\x80.png", "emoji _.png"},
      {"tab\there/..\\x", "tab_here_.._x"},
      {std::string(150, 'n'), std::string(100, 'n')},
      {std::string(99, 'n') + "\xC3\xA9\xC3\xA9", std::string(99, 'n') + "_"},
      {"", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(safe_attachment_name(name), expected) << name;
}

}  // namespace
}  // namespace tvl::feedback
