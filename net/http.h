// The small HTTP layer under feedback reports and updates: one client configuration
// (`http_agent`), a POST that pulls its body in pieces with upload progress and a cancel flag
// and returns every status as an answer, and a GET of a small text that accepts status 200
// only. Every call blocks, builds its own client (libcurl, system CA store) and drops it at the
// end; nothing is retried or logged. Failures are one message text naming the server.
//
// Redirects are followed up to 10 times, and only to https, or to http on a loopback host when
// the address the caller passed is itself on loopback: a request never leaves over plain http
// to the network because a server said so.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_agent.h"

namespace tvl::net {

// The running program's version.
inline constexpr std::string_view kProgramVersion = CORVANE_VERSION;

// Follows one transfer: bytes done so far and the total (always the body's length for an
// upload; for a download only when the answer declared it). Called on the transferring thread;
// must return quickly and cannot stop the transfer.
using TransferProgress = std::function<void(uint64_t done, std::optional<uint64_t> total)>;

// Set by another thread to stop a transfer; this layer only reads it.
using CancelFlag = std::atomic<bool>;

// The standard configuration with the caller's overall timeout (none for downloads).
HttpAgent http_agent(std::optional<std::chrono::milliseconds> overall_timeout);

// The answer of a POST, whatever its status.
struct HttpPostAnswer {
  uint16_t status = 0;
  std::string body;                     // first 65,536 bytes at most, UTF-8 with U+FFFD for invalid bytes
  std::optional<uint64_t> retry_after;  // seconds from the first Retry-After header, when a plain number

  bool operator==(const HttpPostAnswer&) const = default;
};

// The POST body as the client pulls it: pieces of at most 65,536 bytes of the borrowed data,
// the cancel flag checked before each piece and the progress called after it.
class UploadBody {
 public:
  static constexpr size_t kPieceBytes = 65'536;

  UploadBody(std::string_view data, const TransferProgress& progress, const CancelFlag& cancel)
      : data_(data), progress_(progress), cancel_(cancel) {}

  // Copies the next min(room, bytes left, 64 KiB) bytes into `room` and reports (position,
  // length); 0 once everything is handed over (still reported). Fails with "cancelled",
  // handing over nothing, when the cancel flag is set.
  std::expected<size_t, std::string> read(char* room, size_t room_size);
  // Bytes handed over so far.
  uint64_t position() const { return position_; }
  // Starts again from the first byte (a redirect that repeats the request with its body).
  void rewind() { position_ = 0; }
  // Whether the cancel flag is set.
  bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

 private:
  std::string_view data_;
  uint64_t position_ = 0;
  const TransferProgress& progress_;
  const CancelFlag& cancel_;
};

// The seconds of a Retry-After value: visible ASCII and tabs only, trimmed, an optional "+"
// then digits within 64 bits; nothing otherwise (an HTTP date included).
std::optional<uint64_t> parse_retry_after(std::string_view value);

// POSTs `body` with "content-length" and then the caller's headers, in order, under a 300 s
// overall timeout; the body is never copied and never chunked. The caller gives no
// content-length of its own; a "user-agent" of its own replaces the client's; without a
// "content-type" none is sent. `progress` gets (bytes handed over, body length) after every
// piece; setting `cancel` stops the upload at the next piece. Every status comes back as an
// answer. Errors: "cancelled" (the client failed while the flag was set), "could not reach
// {server}: {why}" (no answer head), "could not read the answer from {server}: {why}".
std::expected<HttpPostAnswer, std::string> http_post(std::string_view url, const std::vector<HttpHeader>& headers,
                                                     std::string_view body, const TransferProgress& progress,
                                                     const CancelFlag& cancel);
// The same with a given client configuration.
std::expected<HttpPostAnswer, std::string> http_post(const HttpAgent& agent, std::string_view url,
                                                     const std::vector<HttpHeader>& headers, std::string_view body,
                                                     const TransferProgress& progress, const CancelFlag& cancel);

// GETs a text of at most `limit` bytes (accept "application/json, text/plain", cache-control
// "no-cache") under a 30 s overall timeout; only status 200 is accepted. Errors: "could not
// reach {server}: {why}", "{server} answered {status}", "could not read from {server}: {why}"
// (a longer body or invalid UTF-8 included; never a shortened text).
std::expected<std::string, std::string> http_get_text(std::string_view url, uint64_t limit);
// The same with a given client configuration.
std::expected<std::string, std::string> http_get_text(const HttpAgent& agent, std::string_view url, uint64_t limit);

}  // namespace tvl::net
