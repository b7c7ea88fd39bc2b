// What the application's update flow asks of the world outside it: the manifest check, the
// registry's answer about an existing installation, starting the setup program, the wall
// clock and the thread start. The program uses the real ones; tests put in fakes that record
// or answer at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/installer.h"
#include "update/update_check.h"
#include "update/update_error.h"

namespace tvl::update {

// Starts a detached thread running `body`; `on_failure` gets the message of an escaping
// exception. The shape of tvl::spawn_worker.
using ThreadStarter = std::function<std::expected<void, std::string>(std::function<void()> body,
                                                                    std::function<void(const std::string&)> on_failure)>;

struct UpdateServices {
  // The whole check of the manifest at an address (runs on the check thread).
  std::function<UpdateCheckResult(std::string_view manifest_url)> check;
  // Whether the hive ("HKCU" or "HKLM") holds the program's uninstall key.
  std::function<bool(std::string_view hive)> find_install_location;
  // Starts the setup program without waiting for it.
  std::function<UpdateResult<void>(const std::filesystem::path& setup, const std::vector<std::string>& arguments)>
      launch_installer;
  // Seconds since 1970-01-01 UTC; 0 for a clock set before 1970.
  std::function<uint64_t()> unix_now;
  // Starts the check and download threads.
  ThreadStarter start_thread;
};

// The real services: check_for_update, find_install_location, launch_installer, the system
// clock and spawn_worker.
UpdateServices system_update_services();

// The system clock in whole seconds since 1970-01-01 UTC; 0 before 1970.
uint64_t unix_seconds_now();

}  // namespace tvl::update
