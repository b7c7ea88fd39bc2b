// Logging set-up: the log file with its size rotation, the filter from TVL_LOG, the panic
// hook and the start-up line; log_dir and set_debug_logging for the rest of the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tvl::app {

// The running logger; dropping the last handle flushes and closes the log file.
class LogFile;
using LoggerHandle = std::shared_ptr<LogFile>;

// Where and how to log; init_logging uses the defaults with log_dir() and TVL_LOG.
struct LogOptions {
  std::filesystem::path dir;
  uint64_t rotate_bytes = 1'000'000;  // the current file is rotated once it grows past this
  size_t keep = 4;                    // numbered files kept after a rotation
  std::optional<std::string> filter;  // filter text; nullopt means "info"
};

// Folder of the log files: <local app data>/data/logs, else <user temp folder>/logs.
// Creates nothing.
std::filesystem::path log_dir();

// Starts logging to log_dir() with the filter of TVL_LOG (else "info"), installs the panic
// hook and writes the start-up line. Returns nullptr when logging could not start.
LoggerHandle init_logging();

// The same with explicit options (tests inject a folder and a small rotation size).
LoggerHandle init_logging_with(const LogOptions& options);

// Switches the running logger's filter to "debug" or "info" and logs "log level {}".
// Does nothing when logging never started.
void set_debug_logging(bool on);

}  // namespace tvl::app
