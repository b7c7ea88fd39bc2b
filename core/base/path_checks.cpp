// Path checks through the error-code overloads of std::filesystem, so none of them throws.
#include "core/base/path_checks.h"

#include <system_error>

namespace tvl {

namespace fs = std::filesystem;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace tvl
