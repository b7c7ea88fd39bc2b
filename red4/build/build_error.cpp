/*
 * Adds context to an error by pushing its message down into the list of causes.
 */
#include "red4/build/build_error.h"

namespace tvl::red4 {

BuildError BuildError::context(std::string context) const& {
  BuildError copy = *this;
  return std::move(copy).context(std::move(context));
}

BuildError BuildError::context(std::string context) && {
  // Saves the old message before it is overwritten: "b" caused by "a", given "c", prints "c: b:
  // a".
  causes_.insert(causes_.begin(), std::move(message_));
  message_ = std::move(context);
  return std::move(*this);
}

std::string BuildError::chain_text() const {
  std::string text = message_;
  for (const std::string& cause : causes_) {
    text += ": ";
    text += cause;
  }
  return text;
}

}  // namespace tvl::red4
