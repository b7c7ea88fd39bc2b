// Setting environment variables for the length of a scope (tests run one per process).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvl::testkit {

class EnvOverride {
 public:
  // Changes nothing until `set`.
  EnvOverride() = default;
  // Sets `name` to `value`, or unsets it when `value` is null.
  EnvOverride(std::string name, const char* value);
  // Gives every variable it changed its old state back, the last changed first.
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

  // Sets `name` to `value`, or unsets it when `value` is null, until the end of the scope.
  void set(std::string name, const char* value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tvl::testkit
