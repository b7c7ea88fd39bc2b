// Feedback report request: what goes into the parts, the checks before sending, the POST.
#include "feedback/send.h"

#include <vector>

#include <fmt/format.h>

#include "feedback/context.h"
#include "feedback/report_zip.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/base/text.h"
#include "net/url_checks.h"

namespace tvl::feedback {

namespace {

// Turns a report into one multipart body and posts it once. The send_feedback_report that takes a
// key does the work; the other only supplies the build's token. Every check returns an Invalid
// error before http_post is reached, so a refused report causes no traffic. feedback_request_body
// makes no checks itself and only lays out the parts, which borrow their bytes from the report and
// from local strings until write_multipart_body copies them.
constexpr std::string_view kSystemTooLongNote = R"({"note":"system info too long, left out"})";

// A null pointer gives an empty view, so its part is still written, with no content. The view
// borrows from `bytes` and must not outlive it.
std::string_view bytes_of(const SharedBytes& bytes) { return bytes ? std::string_view(*bytes) : std::string_view(); }

std::string_view picture_content_type(const FeedbackImage& picture) {
  return picture.is_jpeg ? "image/jpeg" : "image/png";
}

FeedbackSendError invalid(std::string message) {
  return FeedbackSendError{FeedbackSendError::Invalid{std::move(message)}};
}

}  // namespace

std::string feedback_request_body(const FeedbackReport& report, std::string_view boundary) {
  // owned values first, so the parts can borrow them
  const std::string title = single_line(trim_white_space(report.title));
  // Kept apart from `contact` because it decides below whether the part is sent at all.
  const std::string_view contact_trimmed = trim_white_space(report.contact);
  const std::string contact = single_line(contact_trimmed);
  const std::string os = report.windows ? single_line(*report.windows) : std::string();
  std::string system = report.system ? dump_compact(*report.system) : std::string();
  // Replaced as a whole rather than cut, since cut JSON would no longer parse. Exactly 8192 bytes
  // still go out unchanged.
  if (system.size() > kSystemPartMaxBytes) system = kSystemTooLongNote;
  // Filled completely before any part borrows from it: a later push_back could move the strings
  // and leave the views in `parts` dangling.
  std::vector<std::string> image_names;
  for (const FeedbackImage& image : report.images) {
    std::string name = safe_attachment_name(image.name);
    // A file part needs a usable name, so one that is blank after cleaning becomes "image".
    image_names.push_back(trim_white_space(name).empty() ? std::string("image") : std::move(name));
  }

  std::vector<MultipartPart> parts;
  parts.push_back({"kind", feedback_kind_text(report.kind), {}, {}});
  parts.push_back({"title", title, {}, {}});
  // Only trimmed, not passed through single_line, so line breaks inside the description are sent.
  parts.push_back({"description", trim_white_space(report.description), {}, {}});
  if (!contact_trimmed.empty()) parts.push_back({"contact", contact, {}, {}});
  parts.push_back({"app_version", report.app_version, {}, {}});
  // From here on, presence of the optional decides, not its content: an empty system or log value
  // still gives a part.
  if (report.windows) parts.push_back({"os", os, {}, {}});
  if (report.system) parts.push_back({"system", system, {}, {}});
  if (report.screenshot) {
    const FeedbackImage& shot = *report.screenshot;
    parts.push_back({"screenshot", bytes_of(shot.bytes), shot.is_jpeg ? "screenshot.jpg" : "screenshot.png",
                     picture_content_type(shot)});
  }
  for (size_t i = 0; i < report.images.size(); ++i) {
    const FeedbackImage& image = report.images[i];
    // All attached images share the part name "image"; they differ by file name, and image_names
    // has the same order as report.images.
    parts.push_back({"image", bytes_of(image.bytes), image_names[i], picture_content_type(image)});
  }
  if (report.log) parts.push_back({"log", *report.log, "log.txt", "text/plain; charset=utf-8"});
  return write_multipart_body(boundary, parts);
}

FeedbackSendResult send_feedback_report(std::string_view endpoint, const FeedbackReport& report,
                                              const net::TransferProgress& progress, const net::CancelFlag& cancel) {
  return send_feedback_report(endpoint, feedback_access_token(), report, progress, cancel);
}

FeedbackSendResult send_feedback_report(std::string_view endpoint, std::string_view access_key,
                                              const FeedbackReport& report, const net::TransferProgress& progress,
                                              const net::CancelFlag& cancel) {
  if (auto checked = net::check_feedback_endpoint(endpoint); !checked)
    return std::unexpected(invalid(std::move(checked.error())));
  if (access_key.empty()) return std::unexpected(invalid(std::string(kNoAccessKeyMessage)));
  if (auto problem = validate_feedback(report)) return std::unexpected(invalid(std::move(*problem)));

  auto drawn = draw_multipart_boundary();
  if (!drawn) return std::unexpected(invalid(std::move(drawn.error())));
  // One boundary serves both the body and the content-type header; the receiver splits the parts
  // by the header's value, so the two must be equal.
  const std::string boundary = std::move(*drawn);
  const std::string body = feedback_request_body(report, boundary);
  // Measured on the finished body, so framing and text parts count along with the files.
  if (body.size() > kFeedbackBodyLimit) {
    // always the MB form here: the body is over 20 MiB
    return std::unexpected(invalid(fmt::format("The report is {} MB; it can be 20 MB at most",
                                               fixed_text(static_cast<double>(body.size()) / 1'048'576.0, 1))));
  }
  const std::vector<net::HttpHeader> headers = feedback_request_headers(boundary, access_key);
  // Logged after every check has passed, so this line means that a POST follows. It names the
  // kind, size and endpoint, not the report's text or the key.
  TVL_INFO(kFeedbackLogTarget, "sending feedback ({}, {} bytes) to {}", feedback_kind_text(report.kind),
           body.size(), endpoint);
  return map_feedback_answer(net::http_post(endpoint, headers, body, progress, cancel));
}

}  // namespace tvl::feedback
