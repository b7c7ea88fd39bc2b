// Logging facade: filter parsing and matching, and the hand-off to the installed backend.
#include "core/base/log.h"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "core/base/text.h"

namespace tvl::log {

namespace detail {
// Decides which records reach the installed backend. One State holds the backend and the filter
// under a shared mutex; install and set_filter replace them under the exclusive lock and refresh
// max_level, an atomic bound that lets callers turn a record away without locking. Records within
// that bound are matched by target in enabled and again in write, so a filter changed between the
// two calls still counts. Without a backend max_level is 0 and nothing is written.
std::atomic<int> max_level{0};
}

namespace {

struct State {
  std::shared_mutex mutex;
  std::shared_ptr<Backend> backend;
  Filter filter;
};

State& state() {
  // Built on the first call, so code that logs while other statics are still being initialized
  // finds it ready.
  static State s;
  return s;
}

std::expected<Level, std::string> parse_level(std::string_view text) {
  const std::string l = ascii_lower(text);
  if (l == "off") return Level::Off;
  if (l == "error") return Level::Error;
  if (l == "warn") return Level::Warn;
  if (l == "info") return Level::Info;
  if (l == "debug") return Level::Debug;
  if (l == "trace") return Level::Trace;
  return std::unexpected(fmt::format("unknown log level `{}`", text));
}

Level level_for(const Filter& filter, std::string_view target) {
  Level level = filter.default_level;
  size_t best = 0;
  bool found = false;
  for (const auto& d : filter.directives) {
    // With equally long targets the later entry wins: "tavrel=info,tavrel=debug" gives Debug.
    if (target_matches(target, d.target) && (!found || d.target.size() >= best)) {
      level = d.level;
      best = d.target.size();
      found = true;
    }
  }
  return level;
}

// An upper bound over all targets: "warn,tavrel::mcp=trace" gives 5, so a debug record for
// tavrel::app passes the quick check and is turned down only by level_for.
int most_verbose(const Filter& filter) {
  int level = static_cast<int>(filter.default_level);
  for (const auto& d : filter.directives) level = std::max(level, static_cast<int>(d.level));
  return level;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

std::expected<Filter, std::string> parse_filter(std::string_view spec) {
  Filter filter;
  filter.text = std::string(spec);
  bool any = false;
  while (true) {
    const size_t comma = spec.find(',');
    // Without a comma, npos makes substr take the whole rest as the last entry.
    const std::string_view entry = trim_blanks(spec.substr(0, comma));
    // Blank entries are skipped, so "info," parses, while "," alone ends in the empty-filter
    // error.
    if (!entry.empty()) {
      any = true;
      const size_t eq = entry.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(entry);
        if (!level) return std::unexpected(level.error());
        filter.default_level = *level;
      } else {
        const std::string_view target = trim_blanks(entry.substr(0, eq));
        if (target.empty()) return std::unexpected(fmt::format("log filter entry `{}` has no target", entry));
        auto level = parse_level(trim_blanks(entry.substr(eq + 1)));
        if (!level) return std::unexpected(level.error());
        filter.directives.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
  }
  if (!any) return std::unexpected(std::string("the log filter is empty"));
  return filter;
}

bool target_matches(std::string_view target, std::string_view prefix) {
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  // The prefix must end at a module boundary: "tavrel::application" continues with "li" after
  // "tavrel::app" and does not match.
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

void install(std::shared_ptr<Backend> backend, Filter filter) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.backend = std::move(backend);
  // Computed before the filter is moved from on the next line.
  detail::max_level.store(s.backend ? most_verbose(filter) : 0, std::memory_order_relaxed);
  s.filter = std::move(filter);
}

void set_filter(Filter filter) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  // With no backend the bound stays 0; the filter is stored, but the next install overwrites it.
  detail::max_level.store(s.backend ? most_verbose(filter) : 0, std::memory_order_relaxed);
  s.filter = std::move(filter);
}

std::string filter_text() {
  State& s = state();
  std::shared_lock lock(s.mutex);
  return s.backend ? s.filter.text : std::string("info");
}

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) > detail::max_level.load(std::memory_order_relaxed)) return false;
  State& s = state();
  std::shared_lock lock(s.mutex);
  // Off is 0 and would pass every level comparison, so it is refused by name.
  return s.backend && level != Level::Off &&
         static_cast<int>(level) <= static_cast<int>(level_for(s.filter, target));
}

std::string escape_log_message(std::string_view message, bool keep_line_breaks) {
  std::string out;
  out.reserve(message.size());
  for (const char c : message) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would be taken for control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    switch (c) {
      case '\n':
        out += keep_line_breaks ? "\n" : "\\n";
        break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\x{:02x}", byte); break;
    }
  }
  return out;
}

void write(Level level, std::string_view target, std::string_view file, uint32_t line, std::string_view message) {
  std::shared_ptr<Backend> backend;
  {
    State& s = state();
    std::shared_lock lock(s.mutex);
    if (!s.backend || static_cast<int>(level) > static_cast<int>(level_for(s.filter, target))) return;
    // The copied pointer keeps the backend alive if install replaces it meanwhile, and lets its
    // write run after the lock is released, so slow output does not hold up a filter change.
    backend = s.backend;
  }
  backend->write(Record{level, target, file, line, message});
}

}  // namespace tvl::log
