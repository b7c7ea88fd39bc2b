// Saved feedback report archive: report.md, system.json, pictures and log.txt.
#include "feedback/report_zip.h"

#include <vector>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "feedback/zip_writer.h"

namespace tvl::feedback {

namespace {

// Packs a report into a ZIP archive in memory and saves it. write_report_zip first makes the texts
// and entry names, then lists entries that merely point at them and at the report's shared
// buffers, and hands the list to the archive writer; save_report_zip puts the result on disk.
// Which optional entries appear depends on which report fields are present. safe_attachment_name
// stands apart and cleans a name for sending.
constexpr size_t kAttachmentNameMaxChars = 100;
constexpr std::string_view kAttachmentNameExtras = " ._()-";

// Relies on is_jpeg alone and does not look at the bytes.
std::string_view picture_extension(const FeedbackImage& picture) { return picture.is_jpeg ? "jpg" : "png"; }

std::string_view shared_bytes_view(const SharedBytes& bytes) { return bytes ? std::string_view(*bytes) : std::string_view(); }

// Pictures are compressed already: stored when the name ends in ".png" or ".jpg" (exact case).
ZipMethod method_for(std::string_view name) {
  // Works because picture entries get their names from picture_extension; a new kind of compressed
  // entry would be deflated unless its ending is added here.
  return name.ends_with(".png") || name.ends_with(".jpg") ? ZipMethod::Stored : ZipMethod::Deflated;
}

}  // namespace

std::string report_markdown(const FeedbackReport& report) {
  const std::string_view contact = trim_white_space(report.contact);
  // The title is flattened because a line break would end the Markdown heading early; the
  // description keeps its line breaks.
  std::string text = fmt::format("# [{}] {}\n\n{}\n\n- Contact: {}\n- Version: {}\n", feedback_kind_text(report.kind),
                                 single_line(trim_white_space(report.title)),
                                 trim_white_space(report.description), contact.empty() ? "none" : contact,
                                 report.app_version);
  if (report.windows) text += fmt::format("- Windows: {}\n", *report.windows);
  if (report.system) text += fmt::format("\n## System\n\n```json\n{}\n```\n", dump_pretty(*report.system));
  return text;
}

std::string write_report_zip(const FeedbackReport& report, std::chrono::system_clock::time_point moment) {
  const DosDateTime when = dos_date_time(moment);
  // owned texts and names first, so the entries can borrow them
  const std::string markdown = report_markdown(report);
  const std::string system_json = report.system ? dump_pretty(*report.system) : std::string();
  const std::string screenshot_name =
      report.screenshot ? fmt::format("screenshot.{}", picture_extension(*report.screenshot)) : std::string();
  // Filled completely before any entry views it: a growing vector moves its strings, and views of
  // short strings held inside the string objects would then dangle.
  std::vector<std::string> image_names;
  for (size_t i = 0; i < report.images.size(); ++i)
    image_names.push_back(fmt::format("image-{}.{}", i + 1, picture_extension(report.images[i])));

  std::vector<ZipEntry> entries;
  const auto add = [&](std::string_view name, std::string_view bytes) {
    entries.push_back({name, bytes, method_for(name)});
  };
  add("report.md", markdown);
  if (report.system) add("system.json", system_json);
  if (report.screenshot) add(screenshot_name, shared_bytes_view(report.screenshot->bytes));
  // Numbered from 1 in attachment order. The images' own names are not used, so two files both
  // called "a.png" become "image-1.png" and "image-2.png".
  for (size_t i = 0; i < report.images.size(); ++i) add(image_names[i], shared_bytes_view(report.images[i].bytes));
  if (report.log) add("log.txt", *report.log);
  return write_zip_archive(entries, when);
}

std::string write_report_zip(const FeedbackReport& report) {
  return write_report_zip(report, std::chrono::system_clock::now());
}

std::expected<void, std::string> save_report_zip(const FeedbackReport& report, const std::filesystem::path& path) {
  auto written = write_file_atomically(path, write_report_zip(report), "zip.tmp");
  if (!written) return std::unexpected(fmt::format("Could not save the report: {}", written.error()));
  return {};
}

std::string safe_attachment_name(std::string_view name) {
  std::string out;
  size_t chars = 0;
  // Each pass takes one character, not one byte, and appends exactly one byte, so the result has
  // at most 100 bytes. An empty name stays empty.
  for (size_t i = 0; i < name.size() && chars < kAttachmentNameMaxChars; ++chars) {
    size_t end = i + 1;
    while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
    const char c = name[i];
    // A character of several bytes is never kept: "naïve.png" becomes "na_ve.png", with one "_"
    // for the two bytes of "ï".
    const bool kept = end == i + 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                       kAttachmentNameExtras.find(c) != std::string_view::npos);
    out.push_back(kept ? c : '_');
    i = end;
  }
  return out;
}

}  // namespace tvl::feedback
