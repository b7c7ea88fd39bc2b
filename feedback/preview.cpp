// What's sent preview lines.
#include "feedback/preview.h"

#include <fmt/format.h>

#include "core/base/text.h"

namespace tvl::feedback {

namespace {

// Turns a finished report into the lines a user reads before sending it, in a fixed order from
// kind to total. whats_sent_text leaves out the description's text and the bytes of pictures and
// log, giving their length or size instead. While it adds attachment lines it sums their sizes, so
// the closing total covers just what was listed above it.
uint64_t byte_count(const SharedBytes& bytes) { return bytes ? bytes->size() : 0; }

}  // namespace

std::vector<std::string> whats_sent_text(const FeedbackReport& report) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Kind: {}", feedback_kind_label(report.kind)));
  lines.push_back(fmt::format("Title: {}", single_line(trim_white_space(report.title))));
  lines.push_back(fmt::format("Description: {} characters", char_count(trim_white_space(report.description))));
  // A contact of white space alone trims to empty and so counts as anonymous.
  const std::string_view contact = trim_white_space(report.contact);
  lines.push_back(contact.empty() ? std::string("Contact: none (anonymous)")
                                  : fmt::format("Contact: {}", single_line(contact)));
  lines.push_back(fmt::format("App version: {}", report.app_version));
  if (report.windows) lines.push_back(fmt::format("{}: {}", kOsLineLabel, *report.windows));
  // The system field can be present yet hold null when nothing was gathered; the object check then
  // drops these lines.
  if (report.system && report.system->is_object()) {
    for (const auto& [key, value] : report.system->items())
      lines.push_back(fmt::format("System: {} = {}", key, value.is_string() ? value.get<std::string>() : dump_compact(value)));
  }
  // Starts at 2048, so a report without attachments shows "2 KB"; with a 3,000-byte log the sum is
  // 5,048, shown as "5 KB".
  uint64_t total = kWhatsSentTextAllowance;
  if (report.screenshot) {
    const uint64_t size = byte_count(report.screenshot->bytes);
    total += size;
    lines.push_back(fmt::format("Screenshot of the app ({})", report_size_text(size)));
  }
  for (const FeedbackImage& image : report.images) {
    const uint64_t size = byte_count(image.bytes);
    total += size;
    lines.push_back(fmt::format("Image: {} ({})", image.name, report_size_text(size)));
  }
  if (report.log) {
    total += report.log->size();
    lines.push_back(
        fmt::format("Log: the last {} of the app's log, user name and keys removed", report_size_text(report.log->size())));
  }
  lines.push_back(fmt::format("Total: {}", report_size_text(total)));
  return lines;
}

}  // namespace tvl::feedback
