// The client configuration, the pulled POST body, Retry-After, and the two small requests.
#include "net/http.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/base/text.h"
#include "net/transfer.h"
#include "net/url.h"

namespace tvl::net {

namespace {

// A POST answer costs at most this much memory, however long it is.
constexpr size_t kPostAnswerBytes = 65'536;

constexpr std::chrono::milliseconds kPostTimeout{300'000};
constexpr std::chrono::milliseconds kGetTextTimeout{30'000};

// Joins the two directions of a POST: upload_ feeds the request body out while answer_ and body_
// collect what comes back. The body, the progress function and the cancel flag are borrowed, so
// they must outlive the exchange.
class PostExchange final : public ExchangeHandler {
 public:
  PostExchange(std::string_view body, const TransferProgress& progress, const CancelFlag& cancel)
      : upload_(body, progress, cancel), upload_length_(body.size()) {}

  HandlerStep on_head(const AnswerHead& head) override {
    answer_.status = head.status;
    if (const auto value = head.find("retry-after")) answer_.retry_after = parse_retry_after(*value);
    return HandlerStep::go_on();
  }

  HandlerStep on_body(std::string_view bytes) override {
    // The subtraction cannot wrap, because body_ never grows past the cap. With 65,000 bytes held
    // and a piece of 1,000, room is 536: that much is appended and the exchange finishes early as
    // a success.
    const size_t room = kPostAnswerBytes - body_.size();
    body_.append(bytes.substr(0, room));
    // The rest of a long answer is left unread; that is no failure.
    return body_.size() == kPostAnswerBytes ? HandlerStep::finish() : HandlerStep::go_on();
  }

  std::expected<size_t, std::string> read_upload(char* room, size_t room_size) override {
    return upload_.read(room, room_size);
  }

  // Position falls back to 0, so reported progress starts over and on_tick heeds the cancel flag
  // again until the body is handed over once more.
  void rewind_upload() override { upload_.rewind(); }

  // A cancel also stops an upload the server has stopped reading (the client then asks for no
  // further piece); once the whole body is handed over, the exchange ends as it goes.
  HandlerStep on_tick() override {
    // With an empty body this compares 0 < 0, so a tick never cancels such a POST.
    return upload_.position() < upload_length_ && upload_.cancelled() ? HandlerStep::fail("cancelled")
                                                                      : HandlerStep::go_on();
  }

  // Call once, after the exchange completed: the answer is moved out. Decoding waits until here
  // because a multi-byte character may be split between two pieces; one cut by the cap ends in
  // U+FFFD.
  HttpPostAnswer take_answer() {
    answer_.body = decode_utf8_lossy(body_);
    return std::move(answer_);
  }

 private:
  UploadBody upload_;
  uint64_t upload_length_;
  HttpPostAnswer answer_;
  std::string body_;
};

class GetTextExchange final : public ExchangeHandler {
 public:
  explicit GetTextExchange(uint64_t limit) : limit_(limit) {}

  // A refusal finishes the exchange instead of failing it, so http_get_text can report the status
  // itself rather than a read failure.
  HandlerStep on_head(const AnswerHead& head) override {
    if (head.status != 200) {
      refused_status_ = head.status;
      return HandlerStep::finish();
    }
    return HandlerStep::go_on();
  }

  HandlerStep on_body(std::string_view bytes) override {
    // Comparing with the space left avoids an overflowing sum, and text_ never exceeds the limit.
    // With limit 100 and 90 bytes held, a piece of 10 fits and one of 11 fails whole.
    if (bytes.size() > limit_ - text_.size()) {
      return HandlerStep::fail(fmt::format("the answer is longer than {} bytes", limit_));
    }
    text_.append(bytes);
    return HandlerStep::go_on();
  }

  std::optional<uint16_t> refused_status() const { return refused_status_; }
  std::string& text() { return text_; }

 private:
  uint64_t limit_;
  std::optional<uint16_t> refused_status_;
  std::string text_;
};

}  // namespace

HttpAgent http_agent(std::optional<std::chrono::milliseconds> overall_timeout) {
  HttpAgent agent;
  agent.overall_timeout = overall_timeout;
  return agent;
}

std::expected<size_t, std::string> UploadBody::read(char* room, size_t room_size) {
  if (cancel_.load(std::memory_order_relaxed)) return std::unexpected(std::string("cancelled"));
  // A body of 150,000 bytes read into a large enough room goes out as 65,536, 65,536, 18,928 and
  // then 0 bytes.
  const size_t count = std::min({room_size, static_cast<size_t>(data_.size() - position_), kPieceBytes});
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (count > 0) std::memcpy(room, data_.data() + position_, count);
  position_ += count;
  if (progress_) progress_(position_, data_.size());
  return count;
}

// Surrounding blanks are dropped first, so " 120" gives 120 here, while parse_content_length
// refuses the same text.
std::optional<uint64_t> parse_retry_after(std::string_view value) { return header_decimal(trim_blanks(value)); }

std::expected<HttpPostAnswer, std::string> http_post(std::string_view url, const std::vector<HttpHeader>& headers,
                                                     std::string_view body, const TransferProgress& progress,
                                                     const CancelFlag& cancel) {
  return http_post(http_agent(kPostTimeout), url, headers, body, progress, cancel);
}

std::expected<HttpPostAnswer, std::string> http_post(const HttpAgent& agent, std::string_view url,
                                                     const std::vector<HttpHeader>& headers, std::string_view body,
                                                     const TransferProgress& progress, const CancelFlag& cancel) {
  ExchangeRequest request;
  request.url = url;
  request.post = true;
  request.upload_length = body.size();
  request.headers.push_back({"content-length", std::to_string(body.size())});
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());

  PostExchange exchange(body, progress, cancel);
  ExchangeOutcome outcome = run_exchange(agent, request, exchange);
  if (!outcome.complete) {
    if (outcome.head_arrived) {
      return std::unexpected(
          fmt::format("could not read the answer from {}: {}", url_host_for_messages(url), outcome.failure));
    }
    // The flag is consulted, not the failure text, so whatever broke before the head arrived
    // counts as cancelled once the flag is set. A completed exchange never gets here and returns
    // its answer even if the flag was set late.
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(std::string("cancelled"));
    return std::unexpected(fmt::format("could not reach {}: {}", url_host_for_messages(url), outcome.failure));
  }
  return exchange.take_answer();
}

std::expected<std::string, std::string> http_get_text(std::string_view url, uint64_t limit) {
  return http_get_text(http_agent(kGetTextTimeout), url, limit);
}

std::expected<std::string, std::string> http_get_text(const HttpAgent& agent, std::string_view url, uint64_t limit) {
  ExchangeRequest request;
  request.url = url;
  request.headers = {{"accept", "application/json, text/plain"}, {"cache-control", "no-cache"}};

  GetTextExchange exchange(limit);
  ExchangeOutcome outcome = run_exchange(agent, request, exchange);
  const std::string_view server = url_host_for_messages(url);
  if (!outcome.complete) {
    if (outcome.head_arrived) return std::unexpected(fmt::format("could not read from {}: {}", server, outcome.failure));
    return std::unexpected(fmt::format("could not reach {}: {}", server, outcome.failure));
  }
  // Must come before the text is used: a refused exchange also counts as complete, so without this
  // check a 404 would be returned as a success.
  if (const auto status = exchange.refused_status()) return std::unexpected(fmt::format("{} answered {}", server, *status));
  if (!is_valid_utf8(exchange.text())) {
    return std::unexpected(fmt::format("could not read from {}: stream did not contain valid UTF-8", server));
  }
  return std::move(exchange.text());
}

}  // namespace tvl::net
