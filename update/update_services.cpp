/*
 * Binds the update flow's replaceable services to the real functions, and supplies the wall clock
 * that one of them needs.
 */
#include "update/update_services.h"

#include <chrono>

#include "core/base/worker.h"

namespace tvl::update {

uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // Tested before the cast, since -1 as an unsigned value would become 18446744073709551615, a
  // time far in the future.
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

UpdateServices system_update_services() {
  return {.check = check_for_update,
          .find_install_location = find_install_location,
          .launch_installer = launch_installer,
          .unix_now = unix_seconds_now,
          .start_thread = spawn_worker};
}

}  // namespace tvl::update
