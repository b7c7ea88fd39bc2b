// The build's error: a message and the causes that led to it, printed as the build's texts
// print errors: the message, then each cause after ": ".
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "red4/error.h"

namespace tvl::red4 {

class BuildError {
 public:
  BuildError() = default;
  explicit BuildError(std::string message) : message_(std::move(message)) {}
  // A game-side error enters as one link: its display text.
  BuildError(const Red4Error& error) : message_(error.display()) {}  // NOLINT(google-explicit-constructor)

  // This error as the cause of a new one whose message is `context`.
  BuildError context(std::string context) const&;
  BuildError context(std::string context) &&;

  // The outermost message.
  const std::string& message() const { return message_; }
  // The causes, outermost first.
  const std::vector<std::string>& causes() const { return causes_; }
  // The message, then each cause after ": ".
  std::string chain_text() const;

  bool operator==(const BuildError&) const = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <typename T>
using BuildResult = std::expected<T, BuildError>;

}  // namespace tvl::red4

template <>
struct fmt::formatter<tvl::red4::BuildError> : fmt::formatter<std::string> {
  auto format(const tvl::red4::BuildError& e, format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.chain_text(), ctx);
  }
};
