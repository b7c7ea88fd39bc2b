// The logging facade every layer writes through: levels, targets (module paths such as
// "tavrel::app" or "tvl_red4::wolvenkit"), the filter, and the TVL_* macros. The program
// installs a backend at start (the log file); without one, records are dropped.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::log {

// Most to least severe; Off only appears in filters.
enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// One logged record, as the backend receives it.
struct Record {
  Level level;
  std::string_view target;   // module path; empty means none
  std::string_view file;     // source file; empty means none
  uint32_t line;             // 0 when unknown
  std::string_view message;
};

// A filter: a default level plus per-target levels; the longest matching target wins.
struct Filter {
  struct Directive {
    std::string target;
    Level level;
  };
  Level default_level = Level::Off;
  std::vector<Directive> directives;
  std::string text;  // the filter text it was parsed from
};

// Parses "info", "tavrel::app=debug" or "warn,tavrel::mcp=trace" (comma-separated; an entry
// without "=" sets the default; levels error|warn|info|debug|trace|off, any case).
std::expected<Filter, std::string> parse_filter(std::string_view spec);

// True when `target` is `prefix` or a module below it ("tavrel::app::build" under "tavrel::app").
bool target_matches(std::string_view target, std::string_view prefix);

// Receives records that passed the filter. Must be thread-safe.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void write(const Record& record) = 0;
};

// Installs (or with nullptr removes) the backend and its filter.
void install(std::shared_ptr<Backend> backend, Filter filter);

// Replaces the filter of the installed backend.
void set_filter(Filter filter);

// The current filter's text ("info" when nothing was installed).
std::string filter_text();

// True when a record of `level` for `target` would be written.
bool enabled(Level level, std::string_view target);

// `message` fit for one line of a log file: each C0 control character and DEL written as an
// escape (\n, \r, \t, else \x1b style), so no message can begin a line of its own or move a
// terminal's cursor. `keep_line_breaks` keeps "\n" as it is (a panic's backtrace lines).
std::string escape_log_message(std::string_view message, bool keep_line_breaks = false);

// Writes one record through the filter to the backend.
void write(Level level, std::string_view target, std::string_view file, uint32_t line, std::string_view message);

namespace detail {
extern std::atomic<int> max_level;  // fast path: the most verbose level any directive allows
}

}  // namespace tvl::log

#define TVL_LOG(level, target, ...)                                                            \
  do {                                                                                         \
    if (static_cast<int>(level) <= ::tvl::log::detail::max_level.load(std::memory_order_relaxed) && \
        ::tvl::log::enabled(level, target))                                                    \
      ::tvl::log::write(level, target, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__));        \
  } while (0)

#define TVL_ERROR(target, ...) TVL_LOG(::tvl::log::Level::Error, target, __VA_ARGS__)
#define TVL_WARN(target, ...) TVL_LOG(::tvl::log::Level::Warn, target, __VA_ARGS__)
#define TVL_INFO(target, ...) TVL_LOG(::tvl::log::Level::Info, target, __VA_ARGS__)
#define TVL_DEBUG(target, ...) TVL_LOG(::tvl::log::Level::Debug, target, __VA_ARGS__)
#define TVL_TRACE(target, ...) TVL_LOG(::tvl::log::Level::Trace, target, __VA_ARGS__)
