// The setup's file name, its silent command line, the install scope, and what Linux answers.
#include "update/installer.h"

#include <gtest/gtest.h>

namespace tvl::update {
namespace {

// Sets only the address, the one field that the file-name cases vary.
Manifest with_url(std::string url) {
  Manifest manifest;
  manifest.url = std::move(url);
  return manifest;
}

TEST(InstallerFileName, TakesTheLastPieceOfTheAddressWhenItNamesAnExe) {
  // The name starts after the last slash of the whole address, and only then are query and
  // fragment dropped: setup.exe?next=/a/b leaves b, which is no exe, while Setup.EXE?token=1#top
  // leaves Setup.EXE. Names with characters that Windows forbids in file names are refused,
  // percent escapes stay undecoded, and an address without a scheme gives no name.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://u.example/dl/Setup-2.1.0.exe", "Setup-2.1.0.exe"},
      {"https://u.example/dl/Setup.EXE?token=1#top", "Setup.EXE"},
      {"https://u.example/dl/", std::nullopt},
      {"https://u.example", std::nullopt},
      {"https://u.example/dl/setup.exe?next=/a/b", std::nullopt},
      {"https://u.example/dl/.exe", std::nullopt},
      {"https://u.example/dl/.EXE", ".EXE"},
      {"https://u.example/dl/c:setup.exe", std::nullopt},
      {"https://u.example/dl/set*up.exe", std::nullopt},
      {"https://u.example/dl/set\"up.exe", std::nullopt},
      {"https://u.example/dl/set<up>.exe", std::nullopt},
      {"https://u.example/dl/set|up.exe", std::nullopt},
      {"https://u.example/dl/set\\up.exe", std::nullopt},
      {"https://u.example/dl/setup%20x.exe", "setup%20x.exe"},
      {"https://u.example/dl/setup.exe.zip", std::nullopt},
      {"https://u.example?setup.exe", std::nullopt},
      {"https://u.example/dl/setup.exe#part/two", std::nullopt},
      {"u.example/dl/setup.exe", std::nullopt},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(installer_file_name(with_url(url)), name) << url;
}

TEST(InstallerArguments, AreTheFiveSilentSwitchesThenScopeThenLog) {
  // The list is compared as a whole, so the order of the switches counts too. An unknown scope and
  // no log add nothing to these five.
  const std::vector<std::string> fixed = {"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/RELAUNCH=1"};
  EXPECT_EQ(installer_arguments(InstallScope::Unknown, std::nullopt), fixed);

  auto all_users = fixed;
  all_users.push_back("/ALLUSERS");
  // The path with its space stays one list element, without added quotes.
  all_users.push_back("/LOG=/home/v/My Logs/setup-0.3.0.log");
  EXPECT_EQ(installer_arguments(InstallScope::AllUsers, std::filesystem::path("/home/v/My Logs/setup-0.3.0.log")),
            all_users);

  auto current_user = fixed;
  current_user.push_back("/CURRENTUSER");
  EXPECT_EQ(installer_arguments(InstallScope::CurrentUser, std::nullopt), current_user);
}

TEST(InstallScope, PrefersTheUsersOwnInstallation) {
  // The first flag stands for a per-user installation, the second for one for all users. When both
  // exist the per-user one wins.
  EXPECT_EQ(install_scope(true, true), InstallScope::CurrentUser);
  EXPECT_EQ(install_scope(true, false), InstallScope::CurrentUser);
  EXPECT_EQ(install_scope(false, true), InstallScope::AllUsers);
  EXPECT_EQ(install_scope(false, false), InstallScope::Unknown);
}

TEST(InstallLocationQuery, AsksForTheUninstallKeysInstallLocation) {
  // The arguments stay separate elements: the key under the given root, then /v and the name of
  // the value to read.
  EXPECT_EQ(install_location_query("HKCU"),
            (std::vector<std::string>{
                "query",
                "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{E6599E14-C7FC-4CF1-8C53-DA906E5716B0}_is1",
                "/v", "InstallLocation"}));
  EXPECT_TRUE(uninstall_key("HKLM").starts_with("HKLM\\Software\\"));
}

TEST(Installer, OnLinuxNothingIsFoundAndTheSetupCannotRun) {
  EXPECT_FALSE(find_install_location("HKCU"));
  EXPECT_FALSE(find_install_location("HKLM"));
  // The arguments are well formed, so the refusal comes from the platform. ASSERT_FALSE must come
  // first, because error() may only be read when there is no value.
  const auto launched = launch_installer("/tmp/Setup.exe", installer_arguments(InstallScope::Unknown, std::nullopt));
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().display(), "running the update's setup program is not available on this platform");
}

}  // namespace
}  // namespace tvl::update
