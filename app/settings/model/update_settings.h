// The three update keys of the settings record as the update state's report reads them.
#pragma once

#include "app/settings/model/settings.h"
#include "update/updates_state.h"

namespace tvl::app::settings {

// `check_updates_on_start`, `update_last_check` and `update_skip_version`, copied as stored.
update::UpdateSettings update_settings(const Settings& settings);

}  // namespace tvl::app::settings
