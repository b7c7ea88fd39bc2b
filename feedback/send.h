// Sending a feedback report: the endpoint and report checks, the multipart body of the report
// and one POST to the feedback endpoint, mapped to a receipt or a classed error. Runs on the
// feedback send thread and blocks it until the request is over.
#pragma once

#include <string>
#include <string_view>

#include "feedback/report.h"
#include "feedback/request.h"
#include "net/http.h"

namespace tvl::feedback {

// Compact system JSON longer than this is replaced by a short note.
inline constexpr size_t kSystemPartMaxBytes = 8192;

// The refusal when the build has no access key for the feedback endpoint.
inline constexpr std::string_view kNoAccessKeyMessage =
    "This build has no feedback access key, so reports cannot be sent; save the report instead";

// The multipart body of a report: kind, title, description, contact (when not blank),
// app_version, os, system, then the screenshot, the images and the log as files.
std::string feedback_request_body(const FeedbackReport& report, std::string_view boundary);

// Sends `report` to `endpoint` with the build's access key (feedback_access_token). Checks
// first, sending nothing on a problem: the endpoint rules, an access key at all, then
// validate_feedback, then the random source of the multipart boundary, then the 20 MiB body
// limit (each an Invalid error).
FeedbackSendResult send_feedback_report(std::string_view endpoint, const FeedbackReport& report,
                                              const net::TransferProgress& progress, const net::CancelFlag& cancel);

// The same with a given access key (an empty key is refused like a build without one).
FeedbackSendResult send_feedback_report(std::string_view endpoint, std::string_view access_key,
                                              const FeedbackReport& report, const net::TransferProgress& progress,
                                              const net::CancelFlag& cancel);

}  // namespace tvl::feedback
