// Feedback report model: the fresh form, kinds, building a report, the size estimate, every
// validation limit at ±1, attaching image files, and the report file stamp.
#include "feedback/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "feedback_fixtures.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/odd_files.h"

namespace tvl::feedback {
namespace {

using fixtures::picture;
using fixtures::picture_bytes;

// Counts pieces, not bytes: 120 times the two-byte e acute gives 240 bytes but 120 characters,
// which is what the title limit is tested with.
std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The smallest report that passes validation: a title and a description, with no contact and no
// attachments. The limit cases each start from a fresh one, so a failure comes from their own
// change.
FeedbackReport valid_report() {
  FeedbackForm form = new_feedback_form();
  form.title = "Title";
  form.description = "Description";
  return build_feedback_report(form);
}

// The defaults matter to the other tests, which start from this form and change only what they
// need. System is a JSON null until the context is gathered, while the log and the OS text are
// simply absent.
TEST(NewFeedbackForm, IsAnEmptyBugReportWithEverythingIncluded) {
  const FeedbackForm form = new_feedback_form();
  EXPECT_EQ(form.kind, FeedbackKind::Bug);
  EXPECT_TRUE(form.title.empty() && form.description.empty() && form.contact.empty());
  EXPECT_TRUE(form.include_screenshot && form.include_log && form.include_system);
  EXPECT_TRUE(form.images.empty());
  EXPECT_FALSE(form.screenshot || form.screenshot_requested_at || form.screenshot_error);
  EXPECT_FALSE(form.log || form.windows);
  EXPECT_TRUE(form.system.is_null());
  EXPECT_TRUE(std::holds_alternative<FeedbackEditing>(form.state));
  EXPECT_FALSE(form.send_when_ready || form.note || form.saved_to);
  EXPECT_EQ(form.whats_sent_scroll_frames, 0);
  ASSERT_TRUE(form.cancel_flag);
  EXPECT_FALSE(*form.cancel_flag);
  // This compares the pointers, not the flags' values. With a shared flag, cancelling one form's
  // sending would cancel another's too.
  EXPECT_NE(new_feedback_form().cancel_flag, form.cancel_flag) << "every form has a flag of its own";
  EXPECT_GT(form.serial, 0u);
  // The second form is made later and must get the larger serial, so serials grow and don't only
  // differ. Zero isn't given to a form.
  EXPECT_GT(new_feedback_form().serial, form.serial) << "every form has a serial of its own";
}

// Whitespace is dropped at the ends only, so "b ug" stays unknown, and the word must match as a
// whole, so "bugs" does too. An unknown or empty text gives nothing rather than a default kind.
TEST(ParseFeedbackKind, TrimsAndFoldsAsciiCaseOnly) {
  const std::pair<const char*, std::optional<FeedbackKind>> cases[] = {
      {"bug", FeedbackKind::Bug},   {" IDEA ", FeedbackKind::Idea}, {"\tOther\n", FeedbackKind::Other},
      {"Bug", FeedbackKind::Bug},   {"bugs", std::nullopt},         {"", std::nullopt},
      {"b ug", std::nullopt},       {"\xC4\xB1" "dea", std::nullopt},  // dotless i is no I
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(parse_feedback_kind(text), kind) << text;
}

// Building takes over the form's values unchanged. Trimming belongs to later steps: the contact of
// three spaces is still there in the report, and the preview is what turns it into "none
// (anonymous)".
TEST(BuildFeedbackReport, CopiesByTheIncludeFlagsWithoutCopyingPictures) {
  FeedbackForm form = fixtures::full_form();
  const FeedbackReport report = build_feedback_report(form);
  EXPECT_EQ(report.kind, FeedbackKind::Bug);
  EXPECT_EQ(report.title, form.title) << "texts stay as typed";
  EXPECT_EQ(report.contact, "   ");
  EXPECT_EQ(report.app_version, "0.2.0 [Preview Build]");
  EXPECT_EQ(report.windows, form.windows);
  EXPECT_EQ(report.system, form.system);
  ASSERT_TRUE(report.screenshot);
  EXPECT_EQ(report.screenshot->name, "screenshot.png");
  EXPECT_FALSE(report.screenshot->is_jpeg);
  // Both sides are shared pointers, so equality means the same buffer and not just equal bytes. A
  // report with large pictures therefore costs no second copy of them.
  EXPECT_EQ(report.screenshot->bytes, form.screenshot->png) << "the same shared buffer";
  ASSERT_EQ(report.images.size(), 2u);
  EXPECT_EQ(report.images[1].name, form.images[1].name);
  EXPECT_EQ(report.images[1].bytes, form.images[1].bytes);
  EXPECT_TRUE(report.images[1].is_jpeg);
  EXPECT_EQ(report.log, form.log);

  // include_system governs two fields, the system JSON and the OS text in windows. With the flag
  // off, system holds no value at all, which differs from holding a JSON null.
  form.include_system = form.include_screenshot = form.include_log = false;
  const FeedbackReport bare = build_feedback_report(form);
  EXPECT_FALSE(bare.windows || bare.system || bare.screenshot || bare.log);
  EXPECT_EQ(bare.images.size(), 2u) << "images are not behind a flag";

  // before the context was gathered: system present and null, no OS text
  const FeedbackReport fresh = build_feedback_report(new_feedback_form());
  // Two levels are checked here: the optional has a value, and that value is null. The Markdown
  // writer relies on the difference, as it prints a System section for a null but none for a
  // missing system.
  ASSERT_TRUE(fresh.system);
  EXPECT_TRUE(fresh.system->is_null());
  EXPECT_FALSE(fresh.windows);
  EXPECT_FALSE(fresh.screenshot);
}

// Only attachments count. The valid report has a title and a description and still estimates 0
// bytes, and the 2,048 bytes the preview adds to its total are not part of this figure.
TEST(EstimatedReportBytes, CountsPicturesAndTheLog) {
  FeedbackReport report = build_feedback_report(fixtures::full_form());
  EXPECT_EQ(estimated_report_bytes(report), 64u + 40u + 30u + report.log->size());
  EXPECT_EQ(estimated_report_bytes(valid_report()), 0u);
}

// The limits are inclusive: the value at the bound passes and one more fails. Title, description
// and contact are measured in characters after trimming, which is why spaces around 120 or 200
// characters don't count. Only the first problem found is returned, so the order of the checks is
// part of what the cases fix.
TEST(ValidateFeedback, LimitsAtTheirBoundsAndOneBeyond) {
  // The change is applied to a fresh valid report. An expected value of nullopt means that
  // validation finds no problem.
  struct Case {
    const char* rule;
    std::function<void(FeedbackReport&)> change;
    std::optional<std::string> expected;
  };
  const std::string e_acute = "\xC3\xA9";
  const Case cases[] = {
      {"valid", [](FeedbackReport&) {}, std::nullopt},
      {"title of spaces", [](FeedbackReport& r) { r.title = " \t\xE2\x80\x83 "; }, "Give the report a title"},
      {"title of 120 with spaces around", [&](FeedbackReport& r) { r.title = "  " + repeat(e_acute, 120) + "\n"; },
       std::nullopt},
      {"title of 121", [&](FeedbackReport& r) { r.title = repeat(e_acute, 121); }, "The title is over 120 characters"},
      {"title first whatever else", [](FeedbackReport& r) { r.title = ""; r.description = ""; r.images.resize(9); },
       "Give the report a title"},
      {"description empty", [](FeedbackReport& r) { r.description = "\n\n"; },
       "Describe what happened or what you'd like"},
      {"description of 20000", [](FeedbackReport& r) { r.description = repeat("x", 20000); }, std::nullopt},
      {"description of 20001", [](FeedbackReport& r) { r.description = repeat("x", 20001); },
       "The description is over 20000 characters"},
      {"empty contact", [](FeedbackReport& r) { r.contact = ""; }, std::nullopt},
      {"contact of 200", [](FeedbackReport& r) { r.contact = " " + repeat("c", 200) + " "; }, std::nullopt},
      {"contact of 201", [](FeedbackReport& r) { r.contact = repeat("c", 201); }, "The contact is over 200 characters"},
      {"five images", [](FeedbackReport& r) { r.images.assign(5, picture("a.png", false, 100)); }, std::nullopt},
      {"six images", [](FeedbackReport& r) { r.images.assign(6, picture("a.png", false, 100)); }, "Add at most 5 images"},
      {"image of 5 MB", [](FeedbackReport& r) { r.images = {picture("big.png", false, 5'242'880)}; }, std::nullopt},
      {"image of 5 MB + 1", [](FeedbackReport& r) { r.images = {picture("big.png", false, 5'242'881)}; },
       "big.png is over 5 MB"},
      {"JPEG flagged PNG", [](FeedbackReport& r) { r.images = {FeedbackImage{"x.png", picture_bytes(true, 50), false}}; },
       "x.png is not a PNG or JPEG"},
      {"PNG flagged JPEG", [](FeedbackReport& r) { r.images = {FeedbackImage{"x.jpg", picture_bytes(false, 50), true}}; },
       "x.jpg is not a PNG or JPEG"},
      {"two bytes", [](FeedbackReport& r) { r.images = {FeedbackImage{"tiny", std::make_shared<const std::string>("\xFF\xD8"), true}}; },
       "tiny is not a PNG or JPEG"},
      {"screenshot before images",
       [](FeedbackReport& r) {
         // Both pictures are bad here, the image by its content and the screenshot by its size.
         // Getting the screenshot's message shows that it is checked before the images.
         r.images = {FeedbackImage{"bad.png", std::make_shared<const std::string>("nope"), false}};
         r.screenshot = picture("screenshot.png", false, 5'242'881);
       },
       "screenshot.png is over 5 MB"},
      {"log of 1 MiB", [](FeedbackReport& r) { r.log = std::make_shared<const std::string>(1'048'576, 'l'); }, std::nullopt},
      {"log of 1 MiB + 1", [](FeedbackReport& r) { r.log = std::make_shared<const std::string>(1'048'577, 'l'); },
       "The log is over 1 MB"},
      {"report of 20 MiB",
       [](FeedbackReport& r) {
         // Four pictures of 5,242,880 bytes make 20,971,520, exactly 20 MiB. Each is also at its
         // own limit of 5 MB, so the case passes only if both bounds are inclusive.
         r.screenshot = picture("screenshot.png", false, 5'242'880);
         r.images.assign(3, picture("a.png", false, 5'242'880));
       },
       std::nullopt},
      {"report of 20 MiB + 1",
       [](FeedbackReport& r) {
         r.screenshot = picture("screenshot.png", false, 5'242'880);
         r.images.assign(3, picture("a.png", false, 5'242'880));
         // A log of one byte takes the total to 20,971,521. With one decimal that still reads 20.0
         // MB, so the message looks as if the report were at the limit although it is over.
         r.log = std::make_shared<const std::string>("x");
       },
       "The report is 20.0 MB; it can be 20 MB at most"},
      {"report of 21 MiB",
       [](FeedbackReport& r) {
         r.screenshot = picture("screenshot.png", false, 5'242'880);
         r.images.assign(3, picture("a.png", false, 5'242'880));
         // Every part is within its own limit: four pictures of 5 MiB and a log of 1 MiB. Only
         // their sum of 22,020,096 bytes is too much, so this is the rule for the total and not
         // the one for the log.
         r.log = std::make_shared<const std::string>(1'048'576, 'l');
       },
       "The report is 21.0 MB; it can be 20 MB at most"},
  };
  // The rule text names the failing case, since all of them share this one expectation.
  for (const Case& c : cases) {
    FeedbackReport report = valid_report();
    c.change(report);
    EXPECT_EQ(validate_feedback(report), c.expected) << c.rule;
  }
}

// Googletest builds a new fixture object for each test, so each starts with an empty folder and a
// form without images or a note.
class LoadFeedbackImages : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const SharedBytes& bytes) { return dir.write(name, *bytes); }
  testkit::TempFolder dir;
  FeedbackForm form = new_feedback_form();
};

// A bad file doesn't stop the load: limit.png comes last in the list, after four paths of which
// three fail, and is still attached. Problems are returned in the order of the paths, and the
// attached images keep that order as well.
TEST_F(LoadFeedbackImages, AttachesByContentAndReportsEachProblem) {
  const auto png = file("a.png", picture_bytes(false, 100));
  const auto jpeg_named_png = file("photo.png", picture_bytes(true, 80));
  const auto tiny = file("tiny.jpg", std::make_shared<const std::string>("\xFF\xD8"));
  const auto limit = file("limit.png", picture_bytes(false, 5'242'880));
  // One byte over the limit. The size is shown with one decimal, so 5,242,881 bytes read 5.0 MB in
  // the message.
  const auto over = file("over.png", picture_bytes(false, 5'242'881));
  const auto missing = dir.path() / "missing.png";
  // An older note must not survive: the load replaces it with its own problems instead of
  // appending to it.
  form.note = "earlier problem";

  const auto problems = load_feedback_images(form, {png, jpeg_named_png, tiny, over, missing, limit});
  const std::vector<std::string> expected = {
      "tiny.jpg is not a PNG or JPEG",
      "over.png is 5.0 MB; images can be 5 MB at most",
      "missing.png: No such file or directory (os error 2)",
  };
  EXPECT_EQ(problems, expected);
  // The note holds the same texts as the returned list, joined with "; ", so it must be expected
  // in the same order.
  EXPECT_EQ(form.note, expected[0] + "; " + expected[1] + "; " + expected[2]);
  ASSERT_EQ(form.images.size(), 3u);
  EXPECT_EQ(form.images[0].name, "a.png");
  EXPECT_FALSE(form.images[0].is_jpeg);
  EXPECT_EQ(form.images[1].name, "photo.png");
  EXPECT_TRUE(form.images[1].is_jpeg) << "the content decides, not the name";
  EXPECT_EQ(form.images[2].bytes->size(), 5'242'880u);

  // Attaching the same file again is not a problem: nothing is compared with the images already
  // there. Images are appended, so this is the fourth.
  EXPECT_TRUE(load_feedback_images(form, {png}).empty());
  EXPECT_FALSE(form.note) << "all attached clears the note";
}

// The type and the size have to be checked before reading. Opening a pipe without a writer can
// block forever, /dev/zero never ends, and the third file would need 3 GiB of memory. A regression
// here may show as a hang and not as a failed expectation.
TEST_F(LoadFeedbackImages, PipesDevicesAndOversizedFilesAreRefusedUnread) {
  const auto pipe = dir.path() / "pipe.png";
  ASSERT_TRUE(testkit::make_fifo(pipe));
  const auto huge = dir.path() / "huge.png";
  // 3 << 30 bytes are 3 GiB, or 3072.0 MB in the message. A sparse file has that size without
  // taking up the disk space.
  ASSERT_TRUE(testkit::make_sparse_file(huge, 3ull << 30));
  const auto problems = load_feedback_images(form, {pipe, "/dev/zero", huge});
  const std::vector<std::string> expected = {
      "pipe.png is not a regular file",
      "zero is not a regular file",
      "huge.png is 3072.0 MB; images can be 5 MB at most",
  };
  EXPECT_EQ(problems, expected);
  EXPECT_TRUE(form.images.empty());
}

// Seven files for five places: 0.png to 4.png are attached, and the two left over give a single
// message, not one each.
TEST_F(LoadFeedbackImages, StopsAtFiveImagesAndMentionsTheFirstFileLeftOut) {
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 7; ++i) paths.push_back(file(fmt::format("{}.png", i), picture_bytes(false, 20)));
  const auto problems = load_feedback_images(form, paths);
  EXPECT_EQ(problems, std::vector<std::string>{"Only 5 images can be added"});
  EXPECT_EQ(form.images.size(), 5u);
  EXPECT_EQ(form.images[4].name, "4.png");

  // This file doesn't exist, yet the answer is the limit and not a missing file. With five images
  // attached, the count is checked before the path is touched.
  EXPECT_EQ(load_feedback_images(form, {dir.path() / "not-read.png"}), std::vector<std::string>{"Only 5 images can be added"});
  EXPECT_EQ(form.note, "Only 5 images can be added");
}

// The image's name is the last part of the path with its UTF-8 bytes intact. A folder passes the
// name check but gets the system's own error text, unlike pipes and devices, which are reported as
// not being regular files.
TEST_F(LoadFeedbackImages, NamesFromThePathAndUnreadableFiles) {
  const auto png = file("d\xC3\xA9j\xC3\xA0.png", picture_bytes(false, 20));
  const auto folder = dir.path() / "folder.png";
  std::filesystem::create_directory(folder);
  const auto problems = load_feedback_images(form, {png, folder});
  EXPECT_EQ(problems, std::vector<std::string>{"folder.png: Is a directory (os error 21)"});
  ASSERT_EQ(form.images.size(), 1u);
  EXPECT_EQ(form.images[0].name, "d\xC3\xA9j\xC3\xA0.png");
  EXPECT_EQ(form.images[0].bytes->size(), 20u);
}

// A trailing slash is ignored, so a folder's path gives the folder's name. A byte that isn't valid
// UTF-8 becomes U+FFFD, which keeps the result printable. The root, an empty path and one ending
// in ".." have no name to give, and the caller gets nothing instead of an empty string.
TEST(LastPathComponent, IsTheFileNameOrNone) {
  EXPECT_EQ(last_path_component("/home/marie"), "marie");
  EXPECT_EQ(last_path_component("/home/marie/"), "marie");
  EXPECT_EQ(last_path_component("a/b.png"), "b.png");
  EXPECT_EQ(last_path_component("bad\xFF"), "bad\xEF\xBF\xBD");
  EXPECT_EQ(last_path_component("/"), std::nullopt);
  EXPECT_EQ(last_path_component(""), std::nullopt);
  EXPECT_EQ(last_path_component("a/.."), std::nullopt);
}

// Fractions of a second are cut off, not rounded: 900 ms past 09:05:02 is still 090502. A time
// before 1970 is raised to the epoch. Without an argument only the length can be checked, 8
// digits, a dash and 6 digits.
TEST(ReportFileStamp, IsTheUtcDateAndTime) {
  using namespace std::chrono;
  const sys_seconds march = sys_days{2025y / March / 7} + 9h + 5min + 2s;
  EXPECT_EQ(report_file_stamp(march), "20250307-090502");
  EXPECT_EQ(report_file_stamp(march + 900ms), "20250307-090502");
  EXPECT_EQ(report_file_stamp(sys_days{1969y / December / 31} + 23h), "19700101-000000");
  EXPECT_EQ(report_file_stamp().size(), 15u);
}

}  // namespace
}  // namespace tvl::feedback
