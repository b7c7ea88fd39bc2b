// Measuring and emptying the cache folder. Neither ever follows a symbolic link: a link in the
// cache counts nothing and is removed as a link, so a link cycle cannot recurse and a link to
// the user's own files can neither be counted as cache nor emptied.
#include "app/kit/settings/cache_folder.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "app/base/app.h"
#include "app/kit/settings/user_folders.h"
#include "core/base/log.h"
#include "core/base/owned_folder.h"
#include "core/base/text.h"
#include "platform/folder_size.h"

namespace tvl::app::settings {

namespace fs = std::filesystem;

namespace {

std::string display(const fs::path& path) { return decode_utf8_lossy(path.native()); }

// The entries of `use`'s listing of `cache`, or none when it cannot be listed.
std::vector<fs::path> cache_entries(const fs::path& cache, CacheListing use) {
  auto listed = list_cache_entries(cache, use);
  if (!listed) return {};
  return std::move(*listed);
}

}  // namespace

uint64_t path_size(const fs::path& path) { return platform::bytes_below(path); }

uint64_t cache_folder_size(const fs::path& cache) {
  uint64_t total = 0;
  for (const fs::path& entry : cache_entries(cache, CacheListing::Count))
    if (entry.filename() != "imported") total += path_size(entry);
  return total;
}

uint64_t data_folder_size() { return cache_folder_size(data_folder()); }

std::string cache_size_text(std::optional<uint64_t> bytes) {
  if (!bytes) return "\u2026";
  return fmt::format("{:.1f} MB", static_cast<double>(*bytes) / 1e6);
}

void measure_cache_size(App& app) {
  if (app.windows.settings && !app.windows.settings->cache_size) app.windows.settings->cache_size = data_folder_size();
}

uint64_t delete_cache_entries(const fs::path& cache) {
  uint64_t freed = 0;
  for (const fs::path& entry : cache_entries(cache, CacheListing::Clear)) {
    freed += path_size(entry);
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(entry, ec);
    if (ec) {
      TVL_WARN(kSettingsLogTarget, "could not delete {}: {}", display(entry), ec.message());
      continue;
    }
    if (own.type() == fs::file_type::directory) {
      if (!lies_inside_owner(entry, cache)) {
        TVL_WARN(kSettingsLogTarget, "could not delete {}: {}", display(entry), "not inside the cache folder");
        continue;
      }
      // remove_all removes a link met inside the tree as a link and never descends through it
      fs::remove_all(entry, ec);
    } else {
      fs::remove(entry, ec);
    }
    if (ec) TVL_WARN(kSettingsLogTarget, "could not delete {}: {}", display(entry), ec.message());
  }
  return freed;
}

}  // namespace tvl::app::settings
