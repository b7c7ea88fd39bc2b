// The PATH search shared by the dialog programs and the shell openers.
#include "platform/search_path.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tvl::platform {

namespace {

// Links are followed, so a link to a program counts. A missing path or failed lookup gives false
// through `error` instead of throwing. The regular-file test is needed because X_OK also succeeds
// on a folder that may be entered.
bool is_executable_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_on_search_path(std::string_view name, std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  std::string_view rest = search_path;
  while (true) {
    // For "/a::/b" the passes try "/a", then "." for the empty entry, then "/b"; there `colon` is
    // npos, so substr takes the whole rest and the loop ends.
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    std::filesystem::path candidate = std::filesystem::path(folder.empty() ? std::string_view(".") : folder) / name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* search_path = std::getenv("PATH");
  return find_on_search_path(name, search_path != nullptr ? search_path : "");
}

}  // namespace tvl::platform
