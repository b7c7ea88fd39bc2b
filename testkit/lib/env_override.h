// Setting an environment variable for the length of a scope (tests run one per process).
#pragma once

#include <optional>
#include <string>

namespace tvl::testkit {

class EnvOverride {
 public:
  // Sets `name` to `value`, or unsets it when `value` is null; the old state comes back at the end.
  EnvOverride(std::string name, const char* value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tvl::testkit
