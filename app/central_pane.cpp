// The central pane.
#include "app/central_pane.h"

#include "app/app.h"
#include "app/build/banner.h"
#include "app/preview/model/panel.h"
#include "app/settings/shading_setting.h"

namespace tvl::app {

preview::PreviewHud preview_figures(const App& app) {
  preview::PreviewHud hud;
  if (!app.shaping.loaded) return hud;
  const bodies::LoadedBody& body = *app.shaping.loaded;
  hud.label = body.entry.label;
  for (size_t i = 0; i < body.parts.size(); ++i) {
    if (i >= body.first_lod.size() || !body.first_lod[i]) continue;
    hud.vertex_count += body.parts[i].positions.size();
    hud.triangle_count += body.parts[i].indices.size() / 3;
  }
  return hud;
}

bodies::SharedPositions positions_to_show(App& app) {
  // The walk's posed positions take precedence once the walk preview poses the body.
  if (std::optional<bodies::SharedPositions> shaped = bodies::shaped_positions(app)) return std::move(*shaped);
  return nullptr;
}

std::optional<std::string> central_hint(const App& app) {
  if (app.shaping.loaded || app.busy) return std::nullopt;
  if (!app.game || !app.wolvenkit_cli) return "Link the game folder and WolvenKit CLI in File > Settings";
  return "Select a body above to start";
}

void show_central_pane(App& app) {
  preview::PreviewHud hud = preview_figures(app);
  if (!app.renderer) {
    preview::show_no_opengl_notice();
    return;
  }
  // Held for the frame, for the Inspector's markers and pick test once they are drawn here.
  const bodies::SharedPositions shown = positions_to_show(app);
  hud.message = central_hint(app);
  const std::optional<preview::BannerShown> banner = build::settle_build_banner(app);

  const settings::Rgb8 garment = app.settings.garment_color;
  app.view.blur = app.settings.blur_intimate;
  app.view.garment_color = {garment.r / 255.0f, garment.g / 255.0f, garment.b / 255.0f};

  // No markers are drawn and the returned pick is dropped: nothing hands it to the
  // Inspector (bodies::inspector_pick) yet.
  preview::show_preview_panel(app.renderer, app.view, hud, banner, {}, skin_texture_available(app));
  settings::store_shading_setting(app);
}

}  // namespace tvl::app
