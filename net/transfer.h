// The one libcurl exchange under http_post, http_get_text and http_download: a request with
// our own redirect following (https only, loopback http only from loopback), the answer's head
// handed over once complete, its body streamed to a handler, the body and inactivity limits
// watched, and the failure told apart by whether the final head had arrived.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_agent.h"

namespace tvl::net {

// The head of the final answer (not a redirect, not 1xx).
struct AnswerHead {
  uint16_t status = 0;
  std::vector<HttpHeader> headers;  // in arrival order; values without surrounding blanks

  // The value of the first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string_view> find(std::string_view name) const;
};

// What a handler wants after one of its calls.
struct HandlerStep {
  enum class Kind { Continue, Finish, Fail };
  Kind kind = Kind::Continue;
  std::string text;  // the failure's description for Fail

  static HandlerStep go_on() { return {}; }
  // Stop reading; the exchange counts as complete.
  static HandlerStep finish() { return {Kind::Finish, {}}; }
  static HandlerStep fail(std::string text) { return {Kind::Fail, std::move(text)}; }
};

// The caller's side of one exchange. Every call runs on the calling thread, from inside libcurl.
class ExchangeHandler {
 public:
  virtual ~ExchangeHandler() = default;
  // The final answer's head has arrived.
  virtual HandlerStep on_head(const AnswerHead& head) = 0;
  // A piece of the answer's body (at most 262,144 bytes).
  virtual HandlerStep on_body(std::string_view bytes) = 0;
  // Called about once a second and whenever bytes move.
  virtual HandlerStep on_tick() { return HandlerStep::go_on(); }
  // Fills `room` with the next bytes of the request body; an error ends the exchange.
  virtual std::expected<size_t, std::string> read_upload(char*, size_t) { return 0; }
  // The request is sent again with its body from the start (a 307 or 308 redirect).
  virtual void rewind_upload() {}
};

// What to send.
struct ExchangeRequest {
  std::string_view url;
  bool post = false;
  uint64_t upload_length = 0;       // POST: the body's length, pulled through read_upload
  std::vector<HttpHeader> headers;  // after the client's own, in this order
  bool ask_compression = true;      // "accept-encoding" with what the client can decode
};

// How an exchange ended.
struct ExchangeOutcome {
  bool complete = false;      // the body was read to its end, or the handler finished early
  bool head_arrived = false;  // the final head reached the handler
  bool by_handler = false;    // `failure` is a handler's own text
  bool partial_body = false;  // the connection closed before the declared body length
  std::string failure;        // why it did not complete
};

// Runs one exchange under `agent`.
ExchangeOutcome run_exchange(const HttpAgent& agent, const ExchangeRequest& request, ExchangeHandler& handler);

}  // namespace tvl::net
