// The settings' update keys handed to the update state's report.
#include "app/settings/model/update_settings.h"

namespace tvl::app::settings {

update::UpdateSettings update_settings(const Settings& settings) {
  return {settings.check_updates_on_start, settings.update_last_check, settings.update_skip_version};
}

}  // namespace tvl::app::settings
