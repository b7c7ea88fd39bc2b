// The download as a handler of the shared exchange: the head decides whether a file is made at
// all, each body piece is written as it arrives, and the length check and the rename run once
// the exchange is over.
#include "net/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/base/text.h"
#include "net/transfer.h"
#include "net/url.h"

namespace tvl::net {

namespace {

std::string stopped_text(uint64_t done, uint64_t total) {
  return fmt::format("the download stopped at {} of {} bytes", done, total);
}

std::string too_large_text(uint64_t max_bytes) {
  return fmt::format("the download is larger than the expected {} bytes", max_bytes);
}

class DownloadExchange final : public ExchangeHandler {
 public:
  DownloadExchange(const std::filesystem::path& target, const TransferProgress& progress, const CancelFlag& cancel,
                   uint64_t max_bytes)
      : target_(target), partial_(partial_download_path(target)), progress_(progress), cancel_(cancel),
        max_bytes_(max_bytes) {}

  ~DownloadExchange() override { discard_partial(); }

  HandlerStep on_head(const AnswerHead& head) override {
    if (head.status != 200) return HandlerStep::fail(fmt::format("the download answered {}", head.status));
    if (const auto length = head.find("content-length")) total_ = parse_content_length(*length);
    if (total_ && *total_ > max_bytes_) return HandlerStep::fail(too_large_text(max_bytes_));

    if (const auto folder = target_.parent_path(); !folder.empty()) {
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      if (error) return HandlerStep::fail(io_error_text(error));
    }
    fd_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return HandlerStep::fail(os_error_text(errno));
    report();
    return cancelled() ? HandlerStep::fail("cancelled") : HandlerStep::go_on();
  }

  HandlerStep on_body(std::string_view bytes) override {
    if (cancelled()) return HandlerStep::fail("cancelled");
    // past the most it may bring: not one byte more is written, and the partial file goes
    if (bytes.size() > max_bytes_ - done_) return HandlerStep::fail(too_large_text(max_bytes_));
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return HandlerStep::fail(os_error_text(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(written));
      done_ += static_cast<uint64_t>(written);
    }
    report();
    return HandlerStep::go_on();
  }

  // A stalled body still notices the cancel flag.
  HandlerStep on_tick() override {
    return fd_ >= 0 && cancelled() ? HandlerStep::fail("cancelled") : HandlerStep::go_on();
  }

  std::optional<uint64_t> total() const { return total_; }
  uint64_t done() const { return done_; }

  // Closes and deletes the partial file, if one was made (a failed delete is ignored).
  void discard_partial() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    std::error_code ignored;
    std::filesystem::remove(partial_, ignored);
  }

  // Closes the complete partial file and moves it over the target.
  std::expected<void, std::string> finish() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      const int error = errno;
      std::error_code ignored;
      std::filesystem::remove(partial_, ignored);
      return std::unexpected(os_error_text(error));
    }
    std::error_code error;
    std::filesystem::rename(partial_, target_, error);
    if (error) return std::unexpected(io_error_text(error));
    return {};
  }

 private:
  bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }
  void report() {
    if (progress_) progress_(done_, total_);
  }

  std::filesystem::path target_;
  std::filesystem::path partial_;
  const TransferProgress& progress_;
  const CancelFlag& cancel_;
  uint64_t max_bytes_;
  int fd_ = -1;
  std::optional<uint64_t> total_;
  uint64_t done_ = 0;
};

}  // namespace

std::filesystem::path partial_download_path(const std::filesystem::path& target) {
  const std::string name = target.filename().native();
  const size_t dot = name.rfind('.');
  std::string partial_name;
  if (dot == std::string::npos || dot == 0 || name == "..") {
    partial_name = name + ".part";
  } else {
    partial_name = name.substr(0, dot + 1) + "part";
  }
  return target.parent_path() / partial_name;
}

std::optional<uint64_t> parse_content_length(std::string_view value) { return header_decimal(value); }

std::expected<void, std::string> http_download(std::string_view url, const std::filesystem::path& target,
                                               const TransferProgress& progress, const CancelFlag& cancel,
                                               const DownloadLimits& limits) {
  HttpAgent agent = http_agent(std::nullopt);
  agent.body_timeout.reset();
  agent.inactivity_timeout = limits.inactivity;

  ExchangeRequest request;
  request.url = url;
  // Lengths are checked on the wire bytes, so the body is asked for as it is stored.
  request.ask_compression = false;

  DownloadExchange exchange(target, progress, cancel, limits.max_bytes);
  const ExchangeOutcome outcome = run_exchange(agent, request, exchange);
  if (!outcome.complete) {
    if (!outcome.head_arrived) {
      return std::unexpected(fmt::format("could not reach {}: {}", url_host_for_messages(url), outcome.failure));
    }
    exchange.discard_partial();
    if (!outcome.by_handler && outcome.partial_body && exchange.total()) {
      return std::unexpected(stopped_text(exchange.done(), *exchange.total()));
    }
    return std::unexpected(outcome.failure);
  }
  if (exchange.total() && *exchange.total() != exchange.done()) {
    exchange.discard_partial();
    return std::unexpected(stopped_text(exchange.done(), *exchange.total()));
  }
  return exchange.finish();
}

}  // namespace tvl::net
