// libFuzzer target over what the program reads of servers and addresses: URLs (the parts, the
// loopback rule, the https rule, redirects, the feedback endpoint, the update host and its
// download address), the numbers of HTTP headers (Retry-After, Content-Length) and the
// feedback server's answers (status, Retry-After and body) turned into a receipt or an error.
// The first byte picks the reader, the rest is its input.
#include <cstdint>
#include <string>

#include "feedback/request.h"
#include "fuzz/fuzz_input.h"
#include "net/download.h"
#include "net/http.h"
#include "net/url.h"
#include "net/url_checks.h"

namespace {

using namespace tvl;

void url(std::string_view text) {
  const auto parsed = net::parse_url(text);
  (void)net::is_loopback_url(text);
  (void)net::url_host_for_messages(text);
  if (!parsed) return;
  if (parsed->scheme.empty() || parsed->authority.empty()) fuzz::broken("net", "a URL read with an empty part");
  const std::string_view host = net::url_host(parsed->authority);
  if (net::is_loopback_host(host) != net::is_loopback_url(text)) fuzz::broken("net", "two loopback answers");
  (void)net::require_https(parsed->authority, parsed->scheme, text);
  // the parts written together read as the same parts
  const std::string joined = parsed->scheme + "://" + parsed->authority + parsed->rest;
  const auto again = net::parse_url(joined);
  if (!again || *again != *parsed) fuzz::broken("net", "a URL's parts read differently: " + joined);
}

void update_addresses(fuzz::InputReader& input) {
  const std::string manifest = input.text(128);
  const std::string_view download = input.rest();
  const auto host = net::expected_update_host(manifest);
  if (!host) return;
  const auto checked = net::check_download_url(*host, download);
  if (checked && !net::parse_url(download)) fuzz::broken("net", "a download address that is no URL passed");
}

void header_numbers(std::string_view value) {
  const auto decimal = net::header_decimal(value);
  const auto retry = net::parse_retry_after(value);
  const auto length = net::parse_content_length(value);
  if (decimal && value.find_first_of("\r\n") != std::string_view::npos) fuzz::broken("net", "a number across lines");
  (void)retry;
  (void)length;
}

void feedback_answer(fuzz::InputReader& input) {
  const std::uint8_t shape = input.byte();
  std::expected<net::HttpPostAnswer, std::string> outcome;
  if (shape % 8 == 0) {
    outcome = std::unexpected(std::string(input.rest()));
  } else {
    net::HttpPostAnswer answer;
    answer.status = input.bits<std::uint16_t>();
    if (shape & 8) answer.retry_after = input.bits<std::uint64_t>();
    answer.body = std::string(input.rest());
    outcome = std::move(answer);
  }
  const feedback::FeedbackSendResult result = feedback::map_feedback_answer(outcome);
  if (result) {
    if (result->id.empty() || result->id.size() > 63) fuzz::broken("net", "a report id of the wrong size");
    if (!outcome || (outcome->status != 200 && outcome->status != 201)) fuzz::broken("net", "a receipt without 200");
    return;
  }
  if (feedback::feedback_error_kind(result.error()).empty() || feedback::format_feedback_error(result.error()).empty())
    fuzz::broken("net", "an error without a kind or a text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input({data, size});
  switch (input.below(6)) {
    case 0:
      url(input.rest());
      break;
    case 1: {
      const std::string original = input.text(128);
      (void)net::check_redirect_target(original, input.rest());
      break;
    }
    case 2:
      (void)net::check_feedback_endpoint(input.rest());
      break;
    case 3:
      update_addresses(input);
      break;
    case 4:
      header_numbers(input.rest());
      break;
    default:
      feedback_answer(input);
      break;
  }
  return 0;
}
