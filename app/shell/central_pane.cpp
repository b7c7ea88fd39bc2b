// The central pane.
#include "app/shell/central_pane.h"

#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/model/bodies/inspector.h"
#include "app/build/banner.h"
#include "app/shell/main_window/selectors.h"
#include "app/preview/body_upload.h"
#include "app/render/panel.h"
#include "app/preview/picker.h"
#include "app/kit/settings/shading_setting.h"
#include "gui/ui.h"

namespace tvl::app {

// Draws the central area of the main window once a frame and turns a click on the 3D picture into
// an Inspector pick. show_central_pane drives the rest: it gathers figures, positions, markers,
// pick text and hint from the App, passes them to the preview panel, then hands a returned click
// to pick_on_body. One shared positions list serves both markers and hit test, so a pick lands on
// the pose being drawn. The helpers return empty results when no body is loaded, which lets the
// pane call them unconditionally.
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
  // While the body walks the preview shows it posed: markers and picks follow what is seen.
  if (app.shaping.loaded && app.preview.motion.walk.posed) return app.preview.motion.walk.posed;
  // An empty optional becomes null, which preview_markers answers with no markers and pick_on_body
  // with empty lists to search.
  if (std::optional<bodies::SharedPositions> shaped = bodies::shaped_positions(app)) return std::move(*shaped);
  return nullptr;
}

std::optional<std::string> central_hint(const App& app) {
  if (app.shaping.loaded || app.tasks.busy) return std::nullopt;
  if (!app.env.game || !app.env.wolvenkit_cli) return "Link the game folder and WolvenKit CLI in File > Settings";
  return "Select a body above to start";
}

std::optional<std::string> pick_text(const App& app) {
  if (!app.shaping.loaded || !app.body_list.inspector.pick) return std::nullopt;
  const bodies::VertexRef pick = *app.body_list.inspector.pick;
  const std::vector<morph::Submesh>& parts = app.shaping.loaded->parts;
  // The pick is only a pair of indices, so both are checked against the loaded parts before use:
  // submesh 2 in a body of two parts gives no text.
  if (pick.submesh >= parts.size() || pick.vertex >= parts[pick.submesh].positions.size()) return std::nullopt;
  const morph::Vec3 at = parts[pick.submesh].positions[pick.vertex];
  // Vertex 42 of submesh 1 at (0.1, 0, 1.5) reads "PICK SM1 #42  (0.100, 0.000, 1.500)".
  return fmt::format("PICK SM{} #{}  ({:.3f}, {:.3f}, {:.3f})", pick.submesh, pick.vertex, at.x, at.y, at.z);
}

std::vector<preview::PreviewMarker> preview_markers(const App& app, const bodies::SharedPositions& shown) {
  std::vector<preview::PreviewMarker> markers;
  if (!shown) return markers;
  for (const bodies::InspectorMarker& marker : bodies::inspector_markers(app.body_list.inspector, *shown)) {
    markers.push_back({marker.position, marker.selected ? preview::PreviewMarker::Kind::Selected
                                                        : preview::PreviewMarker::Kind::Picked});
  }
  return markers;
}

bool pick_on_body(App& app, const preview::PickRay& ray, const bodies::SharedPositions& shown) {
  if (!app.shaping.loaded) return false;
  const bodies::LoadedBody& body = *app.shaping.loaded;

  // The picker reads flat float triples; a list the positions lack is left out with every
  // list after it, since the picker takes only the first min(positions, indices) parts.
  std::vector<std::span<const float>> positions;
  std::vector<std::span<const uint32_t>> indices;
  std::vector<uint8_t> mask;
  if (shown) {
    for (size_t i = 0; i < body.parts.size() && i < shown->size(); ++i) {
      const std::vector<morph::Vec3>& list = (*shown)[i];
      // This relies on Vec3 being exactly three packed floats: 2 vertices give a span of 6. The
      // spans own nothing, so `shown` and the body must stay alive until the pick is done.
      positions.emplace_back(reinterpret_cast<const float*>(list.data()), list.size() * 3);
      indices.emplace_back(body.parts[i].indices);
      // A hidden part is masked with 0 rather than skipped, so the lists stay aligned with
      // body.parts and the hit's submesh can index it directly. A part past the end of first_lod
      // counts as hidden, as in preview_figures.
      mask.push_back(i < body.first_lod.size() && body.first_lod[i] ? 1 : 0);
    }
  }
  const std::optional<preview::PickHit> hit = preview::pick_vertex(ray, positions, indices, mask);
  const std::optional<bodies::VertexRef> vertex =
      hit ? std::optional<bodies::VertexRef>(bodies::VertexRef{hit->submesh, hit->vertex}) : std::nullopt;
  // A miss is passed on too, as an empty vertex, and the Inspector decides whether that changes
  // anything.
  if (!bodies::inspector_pick(app.body_list.inspector, vertex, ray.shift, body.parts)) return false;

  if (vertex) app.main_window.side_tab = SideTab::Inspector;
  preview::redraw_body_look(app);
  return true;
}

void show_central_pane(App& app) {
  main_window::show_body_selector_row(app);
  gui::add_space(4.0f);

  preview::PreviewHud hud = preview_figures(app);
  // Returning here also skips settling the build banner and copying the display settings into the
  // view.
  if (!app.preview.renderer) {
    preview::show_no_opengl_notice();
    return;
  }
  // Held for the frame: the markers and the pick test read the same positions the preview shows.
  const bodies::SharedPositions shown = positions_to_show(app);
  const std::vector<preview::PreviewMarker> markers = preview_markers(app, shown);
  hud.pick_line = pick_text(app);
  hud.message = central_hint(app);
  const std::optional<preview::BannerShown> banner = build::settle_build_banner(app);

  const settings::Rgb8 garment = app.settings.garment_color;
  app.preview.view.blur = app.settings.blur_intimate;
  // Scales bytes to the 0 to 1 range: 255 becomes 1.0 and 51 becomes 0.2.
  app.preview.view.garment_color = {garment.r / 255.0f, garment.g / 255.0f, garment.b / 255.0f};

  const std::optional<preview::PickRay> click =
      preview::show_preview_panel(app.preview.renderer, app.preview.view, hud, banner, markers, skin_texture_available(app));
  settings::store_shading_setting(app);
  // The markers and pick text were built before the panel ran, so a new pick shows in them from
  // the next frame.
  if (click) pick_on_body(app, *click, shown);
}

}  // namespace tvl::app
