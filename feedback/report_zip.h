// The saved feedback report: a ZIP archive holding report.md, system.json, the screenshot, the
// images and log.txt, built in memory and written through a temporary file and a rename.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "feedback/report.h"

namespace tvl::feedback {

// report.md: "# [kind] title", the description, the contact ("none" when empty), the version,
// the OS line when present and the System block (pretty JSON in a json fence) when present.
std::string report_markdown(const FeedbackReport& report);

// The whole archive; every entry carries the DOS time of `moment` in UTC. Pictures are stored,
// everything else deflated. Validates nothing and cannot fail.
std::string write_report_zip(const FeedbackReport& report, std::chrono::system_clock::time_point moment);
// The same at the current time.
std::string write_report_zip(const FeedbackReport& report);

// Writes the archive of `report` to `path` exactly as chosen, through "<path>.zip.tmp"-style
// temporary sibling and a rename. Error: "Could not save the report: {}" with the reason.
std::expected<void, std::string> save_report_zip(const FeedbackReport& report, const std::filesystem::path& path);

// A file name safe to send: the first 100 characters, each ASCII letter, digit or one of
// " ._()-" kept and every other character replaced by one "_".
std::string safe_attachment_name(std::string_view name);

}  // namespace tvl::feedback
