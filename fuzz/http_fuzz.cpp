// libFuzzer target over the agent server's reading of a request: the HTTP/1.1 head as the
// server's parser takes it (the same parser and limits), the checks in their fixed order
// (Origin, path, bearer token, Host, method, declared length) and the body under its limit.
#include <cstdint>
#include <limits>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "fuzz/fuzz_input.h"
#include "mcp/http.h"
#include "mcp/http_checks.h"

namespace {

namespace http = boost::beast::http;

constexpr std::string_view kToken = "fuzz-token-0123456789abcdef";
constexpr std::uint16_t kPort = 47900;

std::string_view text_of(boost::beast::string_view text) { return {text.data(), text.size()}; }

// Feeds `bytes` to the parser until it has what it asked for (its head, or its whole message),
// has failed, or wants more than there is. Returns the bytes it took.
template <typename Parser>
std::size_t feed(Parser& parser, std::string_view bytes, bool head_only, boost::beast::error_code& ec) {
  std::size_t used = 0;
  while (used < bytes.size() && !(head_only ? parser.is_header_done() : parser.is_done())) {
    const std::size_t took = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += took;
    if (ec || took == 0) break;
  }
  return used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tvl;
  const std::string_view bytes = fuzz::as_text(data, size);

  // the head, with the body limit left to the checks as the server leaves it
  http::request_parser<http::empty_body> head;
  head.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::beast::error_code ec;
  const std::size_t used = feed(head, bytes, true, ec);
  if (ec || !head.is_header_done()) return 0;  // malformed, oversized or cut short: closed unanswered

  const auto& fields = head.get();
  const std::uint64_t declared = head.content_length().value_or(0);
  const auto refusal = mcp::refuse_head(fields, declared, kToken, kPort);
  if (refusal) {
    if (refusal->status < 400 || refusal->status > 499 || refusal->text.empty())
      fuzz::broken("http", "a refusal that is no client error");
    return 0;
  }
  // what passing promises
  const auto authorization = fields.find(http::field::authorization);
  if (fields.method() != http::verb::post || declared > mcp::kMcpMaxBodyBytes || authorization == fields.end() ||
      !mcp::bearer_token_matches(text_of(authorization->value()), kToken) ||
      !text_of(fields.target()).starts_with("/mcp"))
    fuzz::broken("http", "a request passed the checks that should not");

  // the body, under its limit
  http::request_parser<http::string_body> body(std::move(head));
  body.body_limit(mcp::kMcpMaxBodyBytes);
  feed(body, bytes.substr(used), false, ec);
  if (!ec && body.is_done() && body.get().body().size() > mcp::kMcpMaxBodyBytes)
    fuzz::broken("http", "a body past the limit read whole");
  return 0;
}
