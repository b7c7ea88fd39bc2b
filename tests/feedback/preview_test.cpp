// What's sent preview lines.
#include "feedback/preview.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "feedback_fixtures.h"

namespace tvl::feedback {
namespace {

using fixtures::picture;

// The fixture's screenshot and two images of 64, 40 and 30 bytes, the added image, the log and a
// fixed 2,048 bytes make 2,361,477 bytes, or 2.25 MiB, which prints as 2.3 MB. The order of the
// lines counts too, because the whole vector is compared.
TEST(WhatsSentText, DescribesAFullReportLineByLine) {
  FeedbackForm form = fixtures::full_form();
  // This log is 1.25 MiB, above the 1 MiB that validate_feedback accepts. The preview only
  // describes a report and doesn't validate it, so the size still gets its line.
  form.log = std::make_shared<const std::string>(1'310'720, 'l');
  form.images.push_back(picture("photo one.png", false, 1'048'575));
  const std::vector<std::string> expected = {
      "Kind: Bug",
      "Title: Crash when saving  project",
      "Description: 22 characters",
      "Contact: none (anonymous)",
      "App version: 0.2.0 [Preview Build]",
      fmt::format("{}: Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)", kOsLineLabel),
      "System: arch = x86_64",
      "System: gpu = llvmpipe (LLVM 15.0.6, 256 bits)",
      "System: ui_scale = 1.100000023841858",
      "System: game_found = true",
      "System: phantom_liberty = false",
      "System: wolvenkit_found = true",
      "System: wolvenkit_version = 8.14.0",
      "System: body = Female V (average)",
      "Screenshot of the app (1 KB)",
      "Image: photo one.png (1 KB)",
      "Image: \xC3\x9Cn\xC3\xAF" "code name?.jpg (1 KB)",
      "Image: photo one.png (1024 KB)",
      "Log: the last 1.2 MB of the app's log, user name and keys removed",
      "Total: 2.3 MB",  // 64 + 40 + 30 + 1,048,575 + 1,310,720 + 2,048 bytes
  };
  EXPECT_EQ(whats_sent_text(build_feedback_report(form)), expected);
}

// Title and Description keep their lines when there is little or nothing to show. The description
// is trimmed and then counted in characters: the two-byte e acute and "abcd" make 5. The line
// break in the contact turns into a space, so one field can't take two lines. The total is the
// fixed 2,048 bytes alone.
TEST(WhatsSentText, AnEmptyDraftHasSixLines) {
  FeedbackForm form = new_feedback_form();
  form.kind = FeedbackKind::Idea;
  form.contact = "me@example.org\nsecond line";
  form.description = "  \xC3\xA9" "abcd\t";
  const std::vector<std::string> expected = {
      "Kind: Idea",  "Title: ", "Description: 5 characters", "Contact: me@example.org second line",
      "App version: 0.2.0 [Preview Build]", "Total: 2 KB",
  };
  EXPECT_EQ(whats_sent_text(build_feedback_report(form)), expected) << "system is null: no System line";
}

// Five text lines, the two images and the total make the 8 lines; images have no include flag. The
// 2,118 bytes are rounded up to 3 KB.
TEST(WhatsSentText, IncludeFlagsDecideWhatHasALine) {
  FeedbackForm form = fixtures::full_form();
  form.include_system = form.include_screenshot = form.include_log = false;
  const auto lines = whats_sent_text(build_feedback_report(form));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[5], "Image: photo one.png (1 KB)");
  EXPECT_EQ(lines[7], "Total: 3 KB");  // 40 + 30 + 2,048 bytes
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.starts_with("Windows:") || line.starts_with("System:") || line.starts_with("Screenshot") ||
                 line.starts_with("Log:"))
        << line;
  }

  // A null inside the system object still gets a line, unlike a system that is null as a whole.
  // The keys come out in the order they were inserted, and 1.0 keeps its decimal. Dropping the OS
  // text puts the first System line at index 5.
  form.system = Json{{"wolvenkit_version", nullptr}, {"ui_scale", 1.0}};
  form.include_system = true;
  form.windows.reset();
  const auto system_lines = whats_sent_text(build_feedback_report(form));
  EXPECT_EQ(system_lines[5], "System: wolvenkit_version = null");
  EXPECT_EQ(system_lines[6], "System: ui_scale = 1.0");
}

// Sizes below 1 MiB round up to whole KB, so 1,048,575 bytes read 1024 KB. From 1,048,576 on they
// are MB with one decimal, where 1.25 becomes 1.2. A fresh form has five lines ahead of the
// screenshot, hence index 5.
TEST(WhatsSentText, SizeTextsOfTheScreenshot) {
  const std::pair<size_t, const char*> sizes[] = {
      {8, "1 KB"}, {1'048'575, "1024 KB"}, {1'048'576, "1.0 MB"}, {1'310'720, "1.2 MB"}};
  for (const auto& [size, text] : sizes) {
    FeedbackReport report = build_feedback_report(new_feedback_form());
    report.screenshot = picture("screenshot.png", false, size);
    EXPECT_EQ(whats_sent_text(report)[5], std::string("Screenshot of the app (") + text + ")");
  }
}

}  // namespace
}  // namespace tvl::feedback
