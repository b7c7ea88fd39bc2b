// Number text forms: std::to_chars gives the shortest round-trip digits, which are then laid
// out without an exponent; glibc's printf formats the exact binary value for fixed decimals
// and rounds ties to even under the default rounding mode.
#include "core/base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace tvl {

namespace {

std::string non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// Lays out "d.ddde±x" scientific digits as plain decimal.
std::string expand_scientific(std::string_view sci) {
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  const std::string_view mantissa = sci.substr(0, e);
  const int exponent = e == std::string_view::npos ? 0 : std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // Value = 0.digits * 10^(exponent + 1)
  const int point = exponent + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

template <typename T>
std::string shortest_text(T value) {
  if (!std::isfinite(value)) return non_finite_text(static_cast<double>(value));
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return expand_scientific(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

}  // namespace

std::string f32_text(float value) { return shortest_text(value); }

std::string f64_text(double value) { return shortest_text(value); }

std::string fixed_text(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite_text(value);
  if (decimals < 0) decimals = 0;
  const int needed = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::vector<char> buffer(static_cast<size_t>(needed) + 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"  // the buffer was sized by the first call
  std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
#pragma GCC diagnostic pop
  return std::string(buffer.data(), static_cast<size_t>(needed));
}

}  // namespace tvl
