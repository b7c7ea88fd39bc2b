// Per-user folders on Linux: the XDG base directories, with a private temp folder as fall-back.
#include "platform/user_dirs.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/text.h"

namespace tvl::platform {

namespace {

// An XDG variable counts only when set to an absolute path.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* home_relative) {
  // An empty or relative value falls through to the HOME default, just as an unset variable does.
  if (const char* value = std::getenv(variable); value && value[0] == '/')
    return std::filesystem::path(value) / "tavrel";
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / home_relative / "tavrel";
}

}  // namespace

std::optional<std::filesystem::path> roaming_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> documents_dir() {
  const std::optional<std::filesystem::path> home = home_dir();
  // Passed to the folder tests below so that a failing lookup counts as false instead of throwing;
  // its value is not read.
  std::error_code error;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::optional<std::filesystem::path> dirs_file;
  if (config && config[0] == '/') dirs_file = std::filesystem::path(config) / "user-dirs.dirs";
  else if (home) dirs_file = *home / ".config" / "user-dirs.dirs";
  // Lines of the form XDG_DOCUMENTS_DIR="$HOME/Documents" (the file's own shell-like form);
  // the last one wins, as the shell that reads it would take it.
  std::optional<std::filesystem::path> named;
  // A file that cannot be opened yields no lines, so `named` stays empty and the ~/Documents
  // default is tried.
  if (dirs_file) {
    std::ifstream in(*dirs_file);
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
    for (std::string line; std::getline(in, line);) {
      // The key must start in the first column and the quote must end the line, so comments and
      // indented lines are skipped.
      if (!line.starts_with(kKey) || !line.ends_with('"')) continue;
      // The key is 19 characters, so a 30-character line ending in "$HOME/Docs" plus its quote
      // leaves 30 - 19 - 1 = 10. If one quote serves as both opening and closing, the length wraps
      // to npos and the value is empty, which names nothing.
      std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
      // "$HOME/" with nothing after it gives the home folder, which the test after the loop turns
      // down. A value of neither form keeps what an earlier line named.
      if (value.starts_with("$HOME/") && home) named = *home / value.substr(6);
      else if (value.starts_with('/')) named = std::filesystem::path(value);
    }
  }
  // A documents entry that is the home folder itself means the desktop has none.
  if (named && std::filesystem::is_directory(*named, error) && !(home && std::filesystem::equivalent(*named, *home, error)))
    return named;
  if (home && std::filesystem::is_directory(*home / "Documents", error)) return *home / "Documents";
  return std::nullopt;
}

std::filesystem::path user_temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = tmp && tmp[0] == '/' ? std::filesystem::path(tmp) : "/tmp";
  // The user id keeps users who share one /tmp apart: id 1000 gets /tmp/tavrel-1000.
  return base / ("tavrel-" + std::to_string(::getuid()));
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  struct stat info {};
  // lstat describes the entry itself, so a symbolic link as the last part of the path fails the
  // folder test below instead of being followed.
  if (::lstat(dir.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::unexpected(dir.string() + ": " + os_error_text(errno));
    std::error_code ec;
    // Missing parents get the default permissions under the umask; the 0700 mode applies to the
    // last folder alone.
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(dir.parent_path().string() + ": " + ec.message());
    // EEXIST means something else created the entry since the lstat above. That is no failure yet:
    // the checks below decide whether the entry is acceptable.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(dir.string() + ": " + os_error_text(errno));
    // The first lstat found nothing, so `info` has to be filled again before its type and owner
    // are tested.
    if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(dir.string() + ": " + os_error_text(errno));
  }
  if (!S_ISDIR(info.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (info.st_uid != ::getuid()) return std::unexpected(dir.string() + " belongs to another user");
  return {};
}

}  // namespace tvl::platform
