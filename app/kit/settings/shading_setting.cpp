// The preview's shading mode in the settings.
#include "app/kit/settings/shading_setting.h"

#include "app/base/app.h"
#include "app/render/renderer.h"
#include "app/kit/settings/settings_file.h"

namespace tvl::app::settings {

// Maps stored shading text to a preview mode, with shaded for unknown text, and writes the current
// mode's name back.
gui::Shading shading_from_setting(std::string_view text) {
  return preview::parse_shading(text).value_or(gui::Shading::Shaded);
}

void store_shading_setting(App& app) {
  const std::string_view name = preview::shading_name(app.preview.view.shading);
  if (app.settings.shading == name) return;
  // Memory changes first, so after a failed save the next call sees no difference.
  app.settings.shading = std::string(name);
  save_settings(app.settings);
}

}  // namespace tvl::app::settings
