// The setup program of an update: its local file name taken from the manifest's address, its
// silent command line (an Inno Setup installer with our "/RELAUNCH=1"), the scope of the
// existing installation, and starting it. On Linux there is no registry and no setup program to
// run: the installation is never found and starting the setup reports that plainly; the name
// and the argument list are still made here for the port that runs them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest.h"
#include "update/update_error.h"

namespace tvl::update {

// Where the program is installed, judged by the uninstall key under HKCU and HKLM.
enum class InstallScope {
  CurrentUser,  // found under HKCU: "/CURRENTUSER"
  AllUsers,     // found under HKLM only: "/ALLUSERS"
  Unknown,      // found under neither: no scope switch
};

// The setup's AppId, which names its uninstall key.
inline constexpr std::string_view kInstallerAppId = "{E6599E14-C7FC-4CF1-8C53-DA906E5716B0}";

// HKCU wins, then HKLM, else Unknown.
InstallScope install_scope(bool found_under_hkcu, bool found_under_hklm);

// The last "/"-piece of the URL's path-and-rest, cut at its first "?" or "#", unchanged; none
// when the URL does not parse, the piece is empty or exactly ".exe", does not end in ".exe"
// (ASCII case ignored) or holds one of \ : * " < > |.
std::optional<std::string> installer_file_name(const Manifest& manifest);

// "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/RELAUNCH=1", then the
// scope switch (if any), then "/LOG=<path>" (no quotes added) when a log file is given.
std::vector<std::string> installer_arguments(InstallScope scope, const std::optional<std::filesystem::path>& log_file);

// "<hive>\Software\Microsoft\Windows\CurrentVersion\Uninstall\<AppId>_is1".
std::string uninstall_key(std::string_view hive);

// The arguments of the registry query for `hive`: "query", the uninstall key, "/v", "InstallLocation".
std::vector<std::string> install_location_query(std::string_view hive);

// Whether `hive` ("HKCU" or "HKLM") holds the uninstall key with an InstallLocation value.
// Linux has no registry: always false.
bool find_install_location(std::string_view hive);

// Starts the setup program with `arguments` without waiting for it. Linux: Other "running the
// update's setup program is not available on this platform".
UpdateResult<void> launch_installer(const std::filesystem::path& setup, const std::vector<std::string>& arguments);

}  // namespace tvl::update
