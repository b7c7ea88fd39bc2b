/*
 * Derives what is needed to run a setup program: its file name from the manifest's URL, its
 * switches and the registry query for an existing installation. The found flags of the two hives
 * go into install_scope, whose result picks the scope switch in installer_arguments. The registry
 * lookup and the launch are stubs here: one reports nothing found, the other returns an error.
 */
#include "update/installer.h"

#include <fmt/format.h>

#include "core/base/text.h"
#include "net/url.h"

namespace tvl::update {

InstallScope install_scope(bool found_under_hkcu, bool found_under_hklm) {
  if (found_under_hkcu) return InstallScope::CurrentUser;
  if (found_under_hklm) return InstallScope::AllUsers;
  return InstallScope::Unknown;
}

std::optional<std::string> installer_file_name(const Manifest& manifest) {
  const auto parsed = net::parse_url(manifest.url);
  if (!parsed) return std::nullopt;
  std::string_view piece = parsed->rest;
  // The last piece is taken before the query is cut off, so a "/" in the query moves it.
  if (const size_t slash = piece.rfind('/'); slash != std::string_view::npos) piece.remove_prefix(slash + 1);
  // A last piece of "setup.exe?x=1" is cut to "setup.exe"; with neither mark present the count is
  // npos and the piece stays whole.
  piece = piece.substr(0, piece.find_first_of("?#"));
  if (piece.empty() || piece == ".exe") return std::nullopt;
  // Windows would read a backslash or colon as part of a path, and it allows none of these
  // characters in a file name.
  if (piece.find_first_of("\\:*\"<>|") != std::string_view::npos) return std::nullopt;
  if (!ascii_lower(piece).ends_with(".exe")) return std::nullopt;
  return std::string(piece);
}

std::vector<std::string> installer_arguments(InstallScope scope, const std::optional<std::filesystem::path>& log_file) {
  std::vector<std::string> arguments = {"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/RELAUNCH=1"};
  if (scope == InstallScope::CurrentUser) arguments.emplace_back("/CURRENTUSER");
  if (scope == InstallScope::AllUsers) arguments.emplace_back("/ALLUSERS");
  // The path stays one element even when it holds spaces.
  if (log_file) arguments.push_back("/LOG=" + decode_utf8_lossy(log_file->native()));
  return arguments;
}

std::string uninstall_key(std::string_view hive) {
  // Inno Setup registers an installation under its AppId with "_is1" appended.
  return fmt::format("{}\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{}_is1", hive, kInstallerAppId);
}

std::vector<std::string> install_location_query(std::string_view hive) {
  return {"query", uninstall_key(hive), "/v", "InstallLocation"};
}

bool find_install_location(std::string_view) {
  // No registry here: the install then runs without a scope switch.
  return false;
}

UpdateResult<void> launch_installer(const std::filesystem::path&, const std::vector<std::string>&) {
  return std::unexpected(UpdateError::other("running the update's setup program is not available on this platform"));
}

}  // namespace tvl::update
