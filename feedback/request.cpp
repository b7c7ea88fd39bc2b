// Multipart framing, request headers and the answer mapping of feedback reports.
#include "feedback/request.h"

#include <algorithm>
#include <array>

#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/base/text.h"
#include "platform/random.h"

namespace tvl::feedback {

namespace {

// Frames a report as a multipart request and turns what comes back into a receipt or a typed
// error. The boundary is drawn once and must be the same in the body and in the content-type
// header, or the server cannot split the parts. Afterwards map_feedback_answer sorts transport
// failures from server answers, map_answer reads status and JSON, and format_feedback_error words
// the error for the user and the log. The text helpers for counting, flattening and sizes also
// serve the preview, the checks and the archive.
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kBoundaryPrefix = "----Corvane";
constexpr size_t kBoundaryRandomBytes = 16;
constexpr size_t kMaxReportIdBytes = 63;
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1'048'576;

// Both texts end in a full stop because another sentence can follow: "The feedback server had a
// problem (500): no reason given. Try again later."
constexpr std::string_view kNoReason = "no reason given.";
constexpr std::string_view kNoReportId = "the answer has no report id.";

// The parts' header lines before the value, without the leading "--boundary" line.
size_t part_head_length(const MultipartPart& part) {
  // Must mirror what write_multipart_body appends, as it feeds the size reserved there. The
  // literal already counts both quotes, and the 2 is the line end: a part named "kind" without a
  // file takes 39 + 4 + 2 + 2 = 47 bytes.
  size_t length = std::string_view("Content-Disposition: form-data; name=\"\"").size() + part.name.size() + 2;
  if (part.file_name) {
    length += std::string_view("; filename=\"\"").size() + part.file_name->size();
    length += std::string_view("Content-Type: ").size() + part.content_type.size() + 2;
  }
  return length + 2;  // the empty line
}

// The server's message: error.message when it is a non-empty string.
std::string server_message(const Json& body) {
  // Each level's type is checked before it is used, since get throws on a wrong type and the body
  // is whatever the server sent. Any mismatch gives an empty message.
  if (!body.is_object()) return {};
  const auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return {};
  const auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return {};
  return message->get<std::string>();
}

// The receipt of a 200/201 answer: a string id of 1 to 63 bytes and an unsigned issue number.
std::optional<SentReport> receipt(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto id = body.find("id");
  const auto issue = body.find("issue_number");
  // A negative number, a fraction or a number in quotes is no valid issue number, so the whole
  // receipt is refused.
  if (id == body.end() || !id->is_string() || issue == body.end() || !issue->is_number_unsigned())
    return std::nullopt;
  std::string text = id->get<std::string>();
  if (text.empty() || text.size() > kMaxReportIdBytes) return std::nullopt;
  return SentReport{std::move(text), issue->get<uint64_t>()};
}

FeedbackSendResult map_answer(const net::HttpPostAnswer& answer) {
  // parsed before the status is looked at; a body that is not JSON counts as null
  Json body = Json::parse(answer.body, nullptr, false);
  if (body.is_discarded()) body = nullptr;
  std::string message = server_message(body);
  const uint16_t status = answer.status;
  using Error = FeedbackSendError;
  if (status == 200 || status == 201) {
    // A success status alone is not enough: without a usable receipt the outcome is a server
    // error, as there is no report id to show.
    if (auto sent = receipt(body)) return *sent;
    return std::unexpected(Error{Error::Server{status, std::string(kNoReportId)}});
  }
  // Has to come before the 4xx range, which would otherwise take 429 as a rejection, and before
  // the default reason is filled in: an empty message is what makes format_feedback_error compute
  // the waiting time.
  if (status == 429) return std::unexpected(Error{Error::RateLimited{answer.retry_after, std::move(message)}});
  if (message.empty()) message = kNoReason;
  if (status >= 400 && status <= 499) return std::unexpected(Error{Error::Rejected{status, std::move(message)}});
  // Takes every status left over, so an unexpected 204 or a redirect counts as a server problem
  // just like a 500.
  return std::unexpected(Error{Error::Server{status, std::move(message)}});
}

}  // namespace

size_t char_count(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é" is two bytes but one
  // character. A letter followed by a combining accent counts as two.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string single_line(std::string_view text) {
  std::string out(text);
  // Replaces byte for byte, so the length stays the same and "\r\n" turns into two spaces. UTF-8
  // text stays intact, as these byte values do not occur inside longer sequences.
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return out;
}

std::string report_size_text(uint64_t bytes) {
  // Rounds up and shows at least 1: 0 bytes give "1 KB", 1,025 give "2 KB". Adding the remainder
  // test after the division avoids the overflow that adding 1023 first could cause.
  if (bytes < kMiB) return fmt::format("{} KB", std::max<uint64_t>(1, bytes / kKiB + (bytes % kKiB != 0)));
  return fixed_text(static_cast<double>(bytes) / static_cast<double>(kMiB), 1) + " MB";
}

std::expected<std::string, std::string> draw_multipart_boundary() {
  std::array<uint8_t, kBoundaryRandomBytes> random{};
  // A failed random source is reported to the caller; there is no fallback to a fixed boundary.
  if (auto filled = platform::fill_random_bytes(random); !filled) return std::unexpected(std::move(filled.error()));
  std::string boundary(kBoundaryPrefix);
  append_hex_bytes(random, boundary);
  return boundary;
}

std::string write_multipart_body(std::string_view boundary, std::span<const MultipartPart> parts) {
  // The closing line is "--", the boundary, "--" and a line end.
  size_t length = 2 + boundary.size() + 4;  // closing line
  for (const MultipartPart& part : parts) length += 2 + boundary.size() + 2 + part_head_length(part) + part.value.size() + 2;
  std::string body;
  body.reserve(length);
  for (const MultipartPart& part : parts) {
    // Values are copied unchanged and not searched for the boundary; its random part is what keeps
    // the two from colliding. Names are not escaped either, so they must hold no quotes or line
    // breaks.
    body.append("--").append(boundary).append(kCrLf);
    body.append("Content-Disposition: form-data; name=\"").append(part.name).append("\"");
    if (part.file_name) body.append("; filename=\"").append(*part.file_name).append("\"");
    body.append(kCrLf);
    if (part.file_name) body.append("Content-Type: ").append(part.content_type).append(kCrLf);
    // The empty line ends the part's headers; without it the value would be read as more headers.
    body.append(kCrLf);
    body.append(part.value).append(kCrLf);
  }
  body.append("--").append(boundary).append("--").append(kCrLf);
  return body;
}

std::vector<net::HttpHeader> feedback_request_headers(std::string_view boundary, std::string_view access_key) {
  return {
      {"user-agent", fmt::format("Corvane/{}", net::kProgramVersion)},
      {"x-app-key", std::string(access_key)},
      {"content-type", fmt::format("multipart/form-data; boundary={}", boundary)},
      {"accept", "application/json"},
  };
}

std::string_view feedback_error_kind(const FeedbackSendError& error) {
  constexpr std::array<std::string_view, 6> kKinds = {"offline", "rate_limited", "rejected",
                                                      "server",  "invalid",      "cancelled"};
  // Looks the name up by the variant's index, so the array must keep the order of the variant's
  // alternatives and grow with them.
  return kKinds[error.value.index()];
}

std::string format_feedback_error(const FeedbackSendError& error) {
  using Error = FeedbackSendError;
  struct Text {
    // The transport's reason is not shown here; it goes to the log in map_feedback_answer.
    std::string operator()(const Error::Offline&) const {
      return "Could not reach the feedback server. Check your internet connection and try again.";
    }
    std::string operator()(const Error::RateLimited& e) const {
      if (!e.message.empty()) return e.message;
      // Seconds are rounded up to minutes, so 61 gives 1 + 1 = 2 and nobody is told to retry too
      // early. Without a value from the server, 60 minutes are assumed.
      const uint64_t minutes = e.retry_after ? *e.retry_after / 60 + (*e.retry_after % 60 != 0) : 60;
      return fmt::format("Too many reports from your connection; try again in {} minutes.", minutes);
    }
    std::string operator()(const Error::Rejected& e) const {
      return fmt::format("The feedback server refused the report ({}): {}", e.status, e.reason);
    }
    std::string operator()(const Error::Server& e) const {
      return fmt::format("The feedback server had a problem ({}): {} Try again later.", e.status, e.detail);
    }
    std::string operator()(const Error::Invalid& e) const { return e.message; }
    std::string operator()(const Error::Cancelled&) const { return "Cancelled"; }
  };
  // visit needs an overload for every alternative, so a new error type does not compile until it
  // has a text here.
  return std::visit(Text{}, error.value);
}

FeedbackSendResult map_feedback_answer(const std::expected<net::HttpPostAnswer, std::string>& outcome) {
  using Error = FeedbackSendError;
  if (!outcome) {
    // Matched against the exact text "cancelled", so the HTTP layer's wording must not change on
    // its own. A cancelled send is the user's choice and is not logged as a warning.
    if (outcome.error() == "cancelled") return std::unexpected(Error{Error::Cancelled{}});
    TVL_WARN(kFeedbackLogTarget, "feedback: {}", outcome.error());
    return std::unexpected(Error{Error::Offline{outcome.error()}});
  }
  FeedbackSendResult result = map_answer(*outcome);
  if (result) TVL_INFO(kFeedbackLogTarget, "feedback sent: report {} (#{})", result->id, result->issue_number);
  else TVL_WARN(kFeedbackLogTarget, "feedback not sent: {}", format_feedback_error(result.error()));
  return result;
}

}  // namespace tvl::feedback
