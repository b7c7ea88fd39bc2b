// The central pane.
#include "app/central_pane.h"

#include "app/app.h"
#include "app/preview/panel.h"
#include "app/settings/shading_setting.h"

namespace tvl::app {

std::optional<std::string> central_hint(const App& app) {
  // Shown only while no body is loaded; none loads into the App yet.
  if (app.busy) return std::nullopt;
  if (!app.game || !app.wolvenkit_cli) return "Link the game folder and WolvenKit CLI in File > Settings";
  return "Select a body above to start";
}

void show_central_pane(App& app) {
  if (!app.renderer) {
    preview::show_no_opengl_notice();
    return;
  }
  preview::PreviewHud hud;
  hud.message = central_hint(app);

  const settings::Rgb8 garment = app.settings.garment_color;
  app.view.blur = app.settings.blur_intimate;
  app.view.garment_color = {garment.r / 255.0f, garment.g / 255.0f, garment.b / 255.0f};

  // Nothing takes the pick yet: the Inspector that consumes it comes with the body groups.
  preview::show_preview_panel(app.renderer, app.view, hud, {}, skin_texture_available(app));
  settings::store_shading_setting(app);
}

}  // namespace tvl::app
