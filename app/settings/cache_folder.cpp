// Measuring and emptying the cache folder. Neither ever follows a symbolic link: a link in the
// cache counts nothing and is removed as a link, so a link cycle cannot recurse and a link to
// the user's own files can neither be counted as cache nor emptied.
#include "app/settings/cache_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <string_view>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/settings/user_folders.h"
#include "core/base/log.h"
#include "core/base/owned_folder.h"
#include "core/base/text.h"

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

uint64_t path_size(const fs::path& path) {
  struct stat own {};
  if (::fstatat(AT_FDCWD, path.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISREG(own.st_mode)) return static_cast<uint64_t>(own.st_size);
  if (!S_ISDIR(own.st_mode)) return 0;

  // Each folder is read through its own descriptor and its entries looked at relative to it
  // (no path is resolved again per file); subfolders wait on a stack of our own, so a deep
  // tree needs neither a deep call stack nor many open descriptors.
  uint64_t total = 0;
  std::vector<fs::path> folders{path};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // an unreadable folder counts 0
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      continue;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      struct stat info {};
      if (type == DT_REG || type == DT_UNKNOWN) {
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (type == DT_REG) total += static_cast<uint64_t>(info.st_size);
      else if (type == DT_DIR) folders.push_back(folder / name);
    }
    ::closedir(dir);
  }
  return total;
}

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
  if (!app.cache_size) app.cache_size = data_folder_size();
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
