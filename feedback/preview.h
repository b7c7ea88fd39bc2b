// The What's sent preview: the lines that describe, without reproducing, what a report carries.
// The Send Feedback window shows them one label a line; the agents' snapshot lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "feedback/report.h"

namespace tvl::feedback {

// The overhead the Total line adds for the texts and the request's framing.
inline constexpr uint64_t kWhatsSentTextAllowance = 2048;

// Kind, title, description length, contact, app version, then the OS line, one System line per
// entry, the screenshot, each image and the log when the report has them, and the Total line.
std::vector<std::string> whats_sent_text(const FeedbackReport& report);

// The name of the operating system's line in what is sent and in the system-info tick: the
// report's field holds the Windows version on Windows and the OS release's name elsewhere.
#if defined(_WIN32)
inline constexpr std::string_view kOsLineLabel = "Windows";
#else
inline constexpr std::string_view kOsLineLabel = "System";
#endif

}  // namespace tvl::feedback
