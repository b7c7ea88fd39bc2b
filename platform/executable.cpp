// The running executable's path: Linux names it through /proc/self/exe.
#include "platform/executable.h"

#include <system_error>

namespace tvl::platform {

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

}  // namespace tvl::platform
