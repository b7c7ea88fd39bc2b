// Handing a file to the desktop: showing it in the file manager and opening it with its
// default program. Each starts a program found on PATH from an argument vector, returns as
// soon as it has started (a start failure is the system error) and leaves the child to a
// detached thread that waits for it, so the caller never waits and no zombie stays.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tvl::platform {

// The file manager's D-Bus service, object and method that select files in a window.
inline constexpr std::string_view kFileManagerService = "org.freedesktop.FileManager1";
inline constexpr std::string_view kFileManagerObject = "/org/freedesktop/FileManager1";
inline constexpr std::string_view kShowItemsMethod = "org.freedesktop.FileManager1.ShowItems";

// The "file://" URI of an absolute path: every byte but the unreserved ones and "/" as %XX.
std::string file_uri(const std::filesystem::path& path);

// The arguments after "gdbus" that ask the session's file manager to show `path` selected.
std::vector<std::string> show_items_arguments(const std::filesystem::path& path);

// Shows `path` (made absolute) selected in the file manager (ShowItems through gdbus); when gdbus cannot be
// started, opens the path's folder with xdg-open. The error is why neither started.
std::expected<void, std::error_code> reveal_in_file_manager(const std::filesystem::path& path);

// The desktop portal's service, object and method that open an address with the default
// program (the way sandboxed programs and desktops without xdg-open open files).
inline constexpr std::string_view kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view kPortalObject = "/org/freedesktop/portal/desktop";
inline constexpr std::string_view kOpenUriMethod = "org.freedesktop.portal.OpenURI.OpenURI";

// The arguments after "gdbus" that ask the desktop portal to open `uri`.
std::vector<std::string> open_uri_arguments(std::string_view uri);

// Opens `target` (a path or an address) with the desktop's default program: xdg-open with
// `target` as its one argument; when xdg-open cannot be started, the desktop portal through
// gdbus (an absolute path as its file:// URI). The error is why neither started; both missing
// is `no_such_file_or_directory`.
std::expected<void, std::error_code> open_with_default_app(std::string_view target);

// What a failed open says to the user: "no program to open it is installed (xdg-open or
// gdbus)" when neither exists, else the system's text.
std::string opener_error_text(const std::error_code& error);

// The two openers as one seam: the App calls through it and tests put in a recorder.
struct ShellOpener {
  std::function<std::expected<void, std::error_code>(const std::filesystem::path& path)> reveal;
  std::function<std::expected<void, std::error_code>(std::string_view target)> open;
};

// The opener over reveal_in_file_manager and open_with_default_app.
ShellOpener system_shell_opener();

}  // namespace tvl::platform
