// The feedback endpoint's side of a report: the multipart/form-data framing of the request
// body, the request headers, the answer mapping (receipt or classed error, with one log line)
// and the user-facing error texts; plus the two small text helpers the feedback code shares.
// What goes into the parts is decided by the report code (feedback/send).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/http.h"

namespace tvl::feedback {

// Log target of the feedback sender.
inline constexpr std::string_view kFeedbackLogTarget = "tavrel::feedback";

// The whole request body, closing line included, may be at most this long (20 MiB).
inline constexpr uint64_t kFeedbackBodyLimit = 20'971'520;

// [SECTION] Texts

// The number of characters (Unicode scalar values) of a UTF-8 text.
size_t char_count(std::string_view text);

// `text` with every carriage return, line feed and tab replaced by one space; nothing else.
std::string single_line(std::string_view text);

// "{} KB" (1,024-byte units, rounded up, at least 1) below 1,048,576 bytes, else "{:.1} MB"
// (half to even on the exact value): 0 -> "1 KB", 1,048,575 -> "1024 KB", 1,310,720 -> "1.2 MB".
std::string report_size_text(uint64_t bytes);

// [SECTION] Request

// One part of a multipart/form-data body. A text part has no file name and no content type.
struct MultipartPart {
  std::string_view name;
  std::string_view value;                  // the bytes as sent (borrowed)
  std::optional<std::string_view> file_name;  // present for a file part
  std::string_view content_type;           // file parts only
};

// "----Corvane" followed by 32 lower-case hex digits of 16 bytes from the system's
// cryptographic random source; a new one for every send. Fails only when that source does.
std::expected<std::string, std::string> draw_multipart_boundary();

// The body: each part as "--boundary", its Content-Disposition (and Content-Type for a file),
// an empty line and its value, every line ending in CR LF; then "--boundary--" CR LF. The
// buffer is sized exactly once, so every value is copied into it once.
std::string write_multipart_body(std::string_view boundary, std::span<const MultipartPart> parts);

// The four request headers, in order: user-agent "Corvane/0.2.0", x-app-key, content-type
// "multipart/form-data; boundary={}", accept "application/json".
std::vector<net::HttpHeader> feedback_request_headers(std::string_view boundary, std::string_view access_key);

// [SECTION] Outcome

// The endpoint's receipt of a stored report.
struct SentReport {
  std::string id;             // 1 to 63 bytes
  uint64_t issue_number = 0;  // the issue opened for the report

  bool operator==(const SentReport&) const = default;
};

// Why a report was not sent.
struct FeedbackSendError {
  struct Offline {  // no answer: the transport's text (logged, not shown)
    std::string transport_error;
    bool operator==(const Offline&) const = default;
  };
  struct RateLimited {  // 429
    std::optional<uint64_t> retry_after;  // seconds
    std::string message;                  // the server's, or empty
    bool operator==(const RateLimited&) const = default;
  };
  struct Rejected {  // 4xx other than 429
    uint16_t status = 0;
    std::string reason;
    bool operator==(const Rejected&) const = default;
  };
  struct Server {  // every other status, and a 200/201 without a usable receipt
    uint16_t status = 0;
    std::string detail;
    bool operator==(const Server&) const = default;
  };
  struct Invalid {  // refused before anything was sent
    std::string message;
    bool operator==(const Invalid&) const = default;
  };
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };

  std::variant<Offline, RateLimited, Rejected, Server, Invalid, Cancelled> value;

  bool operator==(const FeedbackSendError&) const = default;
};

using FeedbackSendResult = std::expected<SentReport, FeedbackSendError>;

// "offline", "rate_limited", "rejected", "server", "invalid" or "cancelled".
std::string_view feedback_error_kind(const FeedbackSendError& error);

// The error's user-facing text (its display form everywhere it is shown or logged).
std::string format_feedback_error(const FeedbackSendError& error);

// Turns the outcome of http_post into a receipt or an error, logging "feedback sent: report {}
// (#{})" (info), "feedback not sent: {}" or "feedback: {}" (warn); a cancel logs nothing.
FeedbackSendResult map_feedback_answer(const std::expected<net::HttpPostAnswer, std::string>& outcome);

}  // namespace tvl::feedback
