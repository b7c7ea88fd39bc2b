// The desktop openers: gdbus and xdg-open found on PATH, started on the calling thread and
// reaped by a detached waiter.
#include "platform/shell.h"

#include <string>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "platform/search_path.h"

namespace tvl::platform {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Starts `name` from PATH with `args`, standard output and error to /dev/null, and hands the
// child to a detached thread that waits for it. The child is started here, on the calling
// thread, which is the user-interface thread: it lives as long as the program, so the child's
// end-with-its-starter rule never cuts the child short.
std::expected<void, std::error_code> start_detached(std::string_view name, std::vector<std::string> args) {
  const std::optional<std::filesystem::path> program = find_on_path(name);
  if (!program) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  auto child = ChildProcess::spawn({.program = *program, .args = std::move(args), .env = {}},
                                   ChildProcess::Output::Null);
  if (!child) return std::unexpected(child.error());
  try {
    std::thread([running = std::move(*child)]() mutable { (void)running.wait(); }).detach();
  } catch (const std::system_error& error) {
    // Without a waiter the child is stopped here (its destructor ends its group).
    return std::unexpected(error.code());
  }
  return {};
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char byte : path.string()) {
    const auto c = static_cast<unsigned char>(byte);
    if (is_unreserved(c) || c == '/') {
      uri += byte;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

std::vector<std::string> show_items_arguments(const std::filesystem::path& path) {
  // The URI list as GVariant text; the URI holds no quote (it is percent-encoded), and the
  // startup id is empty.
  return {"call",
          "--session",
          "--dest",
          std::string(kFileManagerService),
          "--object-path",
          std::string(kFileManagerObject),
          "--method",
          std::string(kShowItemsMethod),
          "['" + file_uri(path) + "']",
          ""};
}

std::expected<void, std::error_code> reveal_in_file_manager(const std::filesystem::path& path) {
  // A URI and a folder are only whole for an absolute path.
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) return std::unexpected(error);
  if (start_detached("gdbus", show_items_arguments(full))) return {};
  return start_detached("xdg-open", {full.parent_path().string()});
}

std::vector<std::string> open_uri_arguments(std::string_view uri) {
  // GVariant text: the parent window is empty, the URI quoted (a URI of ours is
  // percent-encoded and holds no quote), the options an empty dictionary.
  const bool quotable = uri.find_first_of("'\\") == std::string_view::npos;
  return {"call",
          "--session",
          "--dest",
          std::string(kPortalService),
          "--object-path",
          std::string(kPortalObject),
          "--method",
          std::string(kOpenUriMethod),
          "",
          quotable ? "'" + std::string(uri) + "'" : std::string(uri),
          "@a{sv} {}"};
}

std::expected<void, std::error_code> open_with_default_app(std::string_view target) {
  auto opened = start_detached("xdg-open", {std::string(target)});
  if (opened || opened.error() != std::errc::no_such_file_or_directory) return opened;
  // No xdg-open: the portal takes URIs only.
  const std::filesystem::path path(target);
  const std::string uri = path.is_absolute() ? file_uri(path) : std::string(target);
  return start_detached("gdbus", open_uri_arguments(uri));
}

std::string opener_error_text(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return "no program to open it is installed (xdg-open or gdbus)";
  return error.message();
}

ShellOpener system_shell_opener() { return {.reveal = reveal_in_file_manager, .open = open_with_default_app}; }

}  // namespace tvl::platform
