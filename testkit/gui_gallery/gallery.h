// The gallery's state and drawing: every themed widget, control and glyph of the GUI layer
// in the main window and in two secondary windows, for tests and for looking at.
#pragma once

#include "app/base/host_ctx.h"
#include "gui/glyphs.h"
#include "gui/host.h"

#include <array>
#include <string>

namespace tvl::gallery {

// The secondary windows' id texts.
inline constexpr std::string_view kWindowA = "gallery_a";
inline constexpr std::string_view kWindowB = "gallery_b";

struct GalleryState {
  // Main window, themed widgets.
  int side_tab = 0;
  int settings_tab = 0;
  int output_tab = 0;
  gui::Shading shading = gui::Shading::Shaded;
  bool skin_texture = true;
  bool maximized_glyph = false;
  int primary_clicks = 0;
  int icon_clicks = 0;
  // Main window, controls.
  bool blur = false;
  int layout = 0;
  float intensity = 1.0f;
  float value = 2.5f;
  std::string mod_name;
  std::string token;
  std::string notes = "Notes span\nseveral lines.";
  int on_start = 0;
  std::array<uint8_t, 3> garment_color{168, 41, 61};
  int button_clicks = 0;
  int far_clicks = 0;
  int menu_picks = 0;
  int selected_row = -1;
  // Window A.
  bool a_open = true;
  int a_tab = 0;
  bool a_blur = false;
  std::string a_mod_name;
  float a_intensity = 1.0f;
  int a_on_start = 1;
  int a_saves = 0;
  // Window B.
  bool b_open = true;
  int b_selected = -1;
  int b_last_clicks = 0;
  // Program.
  std::optional<uint64_t> icon_texture;
};

// Draws the main window's frame and shows the secondary windows, whose frames (title bar,
// outline, zoom sync) go through the program's host handle `ctx`.
void draw_gallery(gui::Host& host, app::HostCtx& ctx, GalleryState& state);

}  // namespace tvl::gallery
