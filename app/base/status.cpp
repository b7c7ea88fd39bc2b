// Status messages and the elapsed-time text.
#include "app/base/status.h"

#include <fmt/format.h>

#include <cmath>

#include "core/base/log.h"

namespace tvl::app {

// Builds the status line's messages, each logged as it is made, and formats task times; an owned
// text is logged before it is moved out.
StatusMessage status_info_owned(std::string&& text) {
  TVL_INFO(kAppLogTarget, "{}", text);
  return {StatusKind::Info, std::move(text)};
}

StatusMessage status_info(std::string_view text) { return status_info_owned(std::string(text)); }

StatusMessage status_error(std::string_view text) {
  TVL_ERROR(kAppLogTarget, "{}", text);
  return {StatusKind::Error, std::string(text)};
}

std::string format_elapsed(uint64_t seconds, uint32_t nanos) {
  const float x = static_cast<float>(seconds) + static_cast<float>(nanos) / 1e9f;
  if (x < 1.0f) return fmt::format("{:.1f}s", x);
  const auto rounded = static_cast<uint64_t>(std::round(x));
  if (x < 60.0f) return fmt::format("{}s", rounded);
  // Rounding comes before the split, so the seconds part stays below 60: 119.6 becomes 120 and
  // gives "2m 0s".
  return fmt::format("{}m {}s", rounded / 60, rounded % 60);
}

}  // namespace tvl::app
