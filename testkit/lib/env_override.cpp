/*
 * Changes environment variables and logs each one's earlier state in a list, which the destructor
 * plays back from the end.
 */
#include "testkit/lib/env_override.h"

#include <cstdlib>

namespace tvl::testkit {

namespace {

void put(const std::string& name, const char* value) {
  if (value != nullptr) {
    ::setenv(name.c_str(), value, 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

EnvOverride::EnvOverride(std::string name, const char* value) { set(std::move(name), value); }

EnvOverride::~EnvOverride() {
  // Going backwards matters when one name was set twice: an unset variable set to "a" and then "b"
  // returns to "a", then to unset.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second ? it->second->c_str() : nullptr);
}

void EnvOverride::set(std::string name, const char* value) {
  const char* old = std::getenv(name.c_str());
  // Copies the old text before `put`, because changing the variable can invalidate the pointer
  // from getenv.
  saved_.emplace_back(std::move(name), old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  put(saved_.back().first, value);
}

}  // namespace tvl::testkit
