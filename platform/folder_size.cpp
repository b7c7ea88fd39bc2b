// Counting the bytes below a path with the POSIX folder calls.
#include "platform/folder_size.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace tvl::platform {

namespace fs = std::filesystem;

uint64_t bytes_below(const fs::path& path) {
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

}  // namespace tvl::platform
