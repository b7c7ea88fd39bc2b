// The capturing log backend.
#include "testkit/lib/log_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace tvl::testkit {

// Keeps log records in memory so tests can read them back. The constructor installs a shared
// backend with the parsed filter, and write() appends a copy of each record under the backend's
// mutex. The other readers start from the snapshot lines() takes, so they filter and format
// without holding that mutex. The destructor installs a null backend and a default filter, not
// whatever was installed before.
class LogCapture::Backend final : public log::Backend {
 public:
  void write(const log::Record& record) override {
    std::lock_guard lock(mutex);
    lines.push_back({record.level, std::string(record.target), std::string(record.message)});
  }
  mutable std::mutex mutex;
  std::vector<LogLine> lines;
};

LogCapture::LogCapture(std::string_view filter) : backend_(std::make_shared<Backend>()) {
  auto parsed = log::parse_filter(filter);
  // Throwing before the install leaves the current logging setup untouched when the filter text is
  // bad.
  if (!parsed) throw std::runtime_error("log filter: " + parsed.error());
  log::install(backend_, std::move(*parsed));
}

LogCapture::~LogCapture() { log::install(nullptr, log::Filter{}); }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(backend_->mutex);
  return backend_->lines;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::vector<std::string> out;
  for (const LogLine& line : lines())
    if (target.empty() || line.target == target) out.push_back(line.message);
  return out;
}

std::vector<std::string> LogCapture::messages(log::Level level, std::string_view target) const {
  std::vector<std::string> out;
  for (const LogLine& line : lines())
    if (line.level == level && (target.empty() || line.target == target)) out.push_back(line.message);
  return out;
}

std::vector<std::string> LogCapture::texts(std::string_view between) const {
  std::vector<std::string> out;
  for (const LogLine& line : lines())
    out.push_back(fmt::format("{} {}{}{}", log::level_name(line.level), line.target, between, line.message));
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(backend_->mutex);
  backend_->lines.clear();
}

size_t LogCapture::count(std::string_view message) const {
  const auto all = lines();
  // Compares the whole message, so a message that merely contains the text is not counted.
  return static_cast<size_t>(std::ranges::count_if(all, [&](const LogLine& line) { return line.message == message; }));
}

}  // namespace tvl::testkit
