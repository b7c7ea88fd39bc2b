// Capturing log records in tests: installs a backend that keeps every record passing the
// given filter for the length of a scope, and removes it afterwards.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.h"

namespace tvl::testkit {

// One captured record.
struct LogLine {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  // Installs the capture with `filter` ("trace" keeps everything); throws std::runtime_error
  // for a filter text that does not parse.
  explicit LogCapture(std::string_view filter = "trace");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The records so far, oldest first.
  std::vector<LogLine> lines() const;
  // The messages so far (of one target when given), oldest first.
  std::vector<std::string> messages(std::string_view target = {}) const;
  // The messages so far of one level (and of one target when given), oldest first.
  std::vector<std::string> messages(log::Level level, std::string_view target = {}) const;
  // The records so far as "LEVEL target message" texts (`between` set between the target and
  // the message), oldest first.
  std::vector<std::string> texts(std::string_view between = " ") const;
  // How many records hold exactly `message`.
  size_t count(std::string_view message) const;
  // Forgets the records so far.
  void clear();

 private:
  class Backend;
  std::shared_ptr<Backend> backend_;
};

}  // namespace tvl::testkit
