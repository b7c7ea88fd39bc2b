// Display settings onto the host and the display switches.
#include "app/kit/settings/display.h"

#include <algorithm>
#include <cmath>

#include "app/base/app.h"
#include "gui/palette.h"

namespace tvl::app::settings {

namespace {

constexpr float kMinScale = 0.75f;
constexpr float kMaxScale = 2.0f;

}  // namespace

float display_scale(float ui_scale) {
  // a damaged or hand-edited file may hold anything; the stored value is not rewritten here
  if (!std::isfinite(ui_scale)) return 1.0f;
  return std::clamp(ui_scale, kMinScale, kMaxScale);
}

void apply_display_settings(App& app) {
  const Settings& settings = app.settings;
  if (app.main_window.ctx) app.main_window.ctx->set_zoom(display_scale(settings.ui_scale));
  gui::set_display_switches({.reduce_motion = settings.reduce_motion,
                             .colorblind = settings.colorblind,
                             .high_contrast = settings.high_contrast});
  if (app.main_window.ctx) app.main_window.ctx->restyle();
}

}  // namespace tvl::app::settings
