// The gallery's windows, drawn top to bottom as the user sees them.
#include "gallery.h"

#include "app/kit/windows/frames.h"
#include "gui/activity_indicator.h"
#include "gui/controls.h"
#include "gui/palette.h"
#include "gui/panels.h"
#include "gui/widgets.h"

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <imgui.h>

#include <vector>

namespace tvl::gallery {

namespace {

// title_bar leaves the cursor this far below the top and draw_gallery takes the same amount off
// the column height, so the columns end exactly at the bottom of the display.
constexpr float kTitleBarHeight = 40.0f;
constexpr float kMargin = 16.0f;
// Shared by the "On start" combo boxes of the controls column and window_a, which keep their
// choices in separate state fields.
const std::vector<std::string> kOnStart = {"body", "project", "nothing"};

// The main window's stand-in title bar: icon, title, caption buttons; dragging it moves the
// window. Returns true when its close button was used.
bool title_bar(gui::Host& host, const gui::Rect& area, std::string_view title, const GalleryState& state) {
  ImGui::SetCursorScreenPos(ImVec2(area.min.x, area.min.y));
  // The drag region covers the full width of the bar, including the stretch where the caption
  // buttons are drawn.
  gui::mark_drag_region({area.min, {area.max.x, area.min.y + kTitleBarHeight}});
  ImGui::SetCursorScreenPos(ImVec2(area.min.x + 10.0f, area.min.y + 8.0f));
  if (state.icon_texture) {
    gui::image(*state.icon_texture, {24.0f, 24.0f}, "app icon");
    ImGui::SameLine();
  }
  // Only y is set anew. x stays where the cursor is: past the icon when there is one, else at the
  // 10-unit inset, so the title needs no separate case for a missing icon.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, area.min.y + 6.0f));
  gui::label(gui::StyledText{std::string(title), gui::FontId{gui::FontFamily::Display, 22.0f}, gui::palette().yellow});
  // Leaves room for three caption buttons of 46 units: 138 in all, so on a 1280-unit-wide area the
  // first starts at x = 1142. The zero item spacing pushed below keeps them edge to edge.
  ImGui::SetCursorScreenPos(ImVec2(area.max.x - 3.0f * 46.0f, area.min.y));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  if (gui::minimize_button("Minimize", false).clicked) host.minimize(gui::kRootViewport);
  ImGui::SameLine();
  // Read once, so the label and the glyph agree within the frame even when this click toggles the
  // state.
  const bool maximized = host.is_maximized(gui::kRootViewport);
  if (gui::maximize_button(maximized ? "Restore Down" : "Maximize", false, maximized).clicked)
    host.toggle_maximize(gui::kRootViewport);
  ImGui::SameLine();
  // Kept in a variable instead of returned at once: the style pop, the outline and the final
  // cursor move must still run in the frame of the click.
  const bool close = gui::close_x_button("Close", true).clicked;
  ImGui::PopStyleVar();
  // The outline of the frameless window.
  gui::DrawListPainter painter = gui::painter();
  painter.stroke_rect(area, 0.0f, 1.0f, gui::palette().cyan.at_alpha(120));
  // The first column panel starts at this cursor position.
  ImGui::SetCursorScreenPos(ImVec2(area.min.x, area.min.y + kTitleBarHeight));
  return close;
}

// A child area with the panel margin; `body` draws inside.
void panel(const char* id, gui::Vec2 size, const std::function<void()>& body) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMargin, kMargin));
  // ImGui drops the window padding of a child without a border unless this flag is set, so the
  // margin pushed above would have no effect without it.
  ImGui::BeginChild(id, ImVec2(size.x, size.y), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  // BeginChild has already taken the padding. Popping it before the body runs keeps the margin
  // from spreading to child windows and popups opened inside.
  ImGui::PopStyleVar();
  body();
  ImGui::EndChild();
}

// Shows the application's own styled widgets. Choices go straight into the gallery state and plain
// clicks are only counted, so a press has a lasting result without doing real work.
void themed_widgets(GalleryState& s) {
  gui::window_heading("Themed widgets");
  gui::label(gui::field_label("SIDE TABS"));
  gui::tab_bar_side(s.side_tab);
  gui::add_space(6.0f);
  gui::label(gui::field_label("SETTINGS TABS"));
  gui::tab_bar_settings(s.settings_tab);
  gui::tab_bar_output(s.output_tab);
  gui::add_space(6.0f);

  gui::label(gui::field_label("ICON BUTTONS"));
  struct ShadingButton {
    gui::Shading shading;
    const char* hover;
  };
  static constexpr ShadingButton kShading[] = {
      {gui::Shading::Flat, "Flat lighting: even, shadowless"},
      {gui::Shading::Shaded, "Shading preview: lit from the camera"},
      {gui::Shading::Mesh, "Mesh: wireframe"},
  };
  // The three buttons act as one radio group over s.shading. The SameLine after the last one also
  // puts the reset button in this row.
  for (const ShadingButton& b : kShading) {
    if (gui::shading_mode_button(b.shading, s.shading == b.shading, b.hover).clicked) s.shading = b.shading;
    ImGui::SameLine();
  }
  // icon_clicks is one counter for the reset, folder and reload buttons, so it tells that one of
  // them was pressed but not which.
  if (gui::reset_view_button(false, "Reset view (Home)").clicked) ++s.icon_clicks;
  ImGui::SameLine();
  if (gui::skin_texture_button(s.skin_texture, "Skin texture").clicked) s.skin_texture = !s.skin_texture;
  ImGui::SameLine();
  if (gui::folder_button(false, "Choose the game folder").clicked) ++s.icon_clicks;
  ImGui::SameLine();
  if (gui::reload_button(false, "Reload the slider sets from disk and reset the sliders to their defaults").clicked)
    ++s.icon_clicks;

  gui::label(gui::field_label("CAPTION BUTTONS"));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, 6.0f));
  // These copies do not touch the host, unlike the buttons in title_bar: only the maximize one
  // reacts, by swapping its own glyph. By ImGui's label convention the text after ## is not shown
  // but still counts towards the id.
  gui::minimize_button("Minimize##demo", false);
  ImGui::SameLine();
  if (gui::maximize_button(s.maximized_glyph ? "Restore Down##demo" : "Maximize##demo", false, s.maximized_glyph).clicked)
    s.maximized_glyph = !s.maximized_glyph;
  ImGui::SameLine();
  gui::close_x_button("Close (Esc)", false);
  ImGui::SameLine();
  gui::close_x_button("Close##demo", true);
  ImGui::PopStyleVar();

  gui::add_space(4.0f);
  if (gui::primary_button("DEPLOY MOD", true).clicked) ++s.primary_clicks;
  gui::primary_button("EXPORT", false);

  gui::collapsible_section("Fit", [&] {
    gui::label("Refit garments to the shaped body.");
    // Edits the same s.intensity as the slider in controls, so moving one moves the other. The
    // blur checkbox below shares s.blur in the same way.
    gui::slider("Intensity##fit", s.intensity, 0.0f, 2.0f);
  });
  gui::collapsible_section("Garments", [&] {
    gui::checkbox("Blur intimate areas##garments", s.blur);
  });

  gui::label(gui::heading_text("Section heading"));
  gui::label(gui::colored_text("Deployed in 3.2 s", gui::palette().ok));
  gui::label(gui::colored_text_from_str("Could not open the archive", gui::palette().error));
  // The response is kept so that the hover text further down belongs to the indicator, not to the
  // label drawn in between.
  const gui::Response busy = gui::activity_indicator();
  ImGui::SameLine();
  gui::label("Building mod...");
  gui::hover_text(busy, "A task is running");
}

// Shows the general input widgets bound to the gallery state. The display switches are the
// exception: they are read from and written back to the gui library, so they affect the look of
// the whole gallery.
void controls(GalleryState& s, gui::Host& host) {
  gui::window_heading("Controls");
  gui::DisplaySwitches switches = gui::display_switches();
  bool changed = gui::checkbox("Reduce motion and effects", switches.reduce_motion).changed;
  // The non-short-circuiting |= matters: with || a change in an earlier checkbox would skip the
  // calls after it, and those checkboxes would vanish for that frame.
  changed |= gui::checkbox("Colour-blind friendly status colours", switches.colorblind).changed;
  changed |= gui::checkbox("High contrast", switches.high_contrast).changed;
  // The checkboxes edit a local copy. It is stored before the restyle is requested, and both
  // happen only in a frame where a switch changed.
  if (changed) {
    gui::set_display_switches(switches);
    host.restyle();
  }
  gui::checkbox("Blur intimate areas", s.blur);
  if (gui::radio_button("Plain archive", s.layout == 0).clicked) s.layout = 0;
  ImGui::SameLine();
  if (gui::radio_button("REDmod", s.layout == 1).clicked) s.layout = 1;
  // SetNextItemWidth applies to one item only, which is why it is repeated before the widgets that
  // need a width.
  ImGui::SetNextItemWidth(220.0f);
  gui::slider("Intensity", s.intensity, 0.0f, 2.0f);
  ImGui::SetNextItemWidth(120.0f);
  gui::value_box("Value", s.value, 0.01f, 0.0f, 10.0f);
  gui::text_field("##mod_name", s.mod_name, "Mod name", 260.0f);
  gui::password_field("##token", s.token, "Token");
  gui::text_area("Notes", s.notes, {260.0f, 60.0f});
  ImGui::SetNextItemWidth(160.0f);
  gui::combo_box("On start, open", s.on_start, kOnStart);
  gui::progress_bar(0.42f, "42%", {260.0f, 0.0f});
  gui::hyperlink("Open the user guide");
  gui::color_edit("Garment colour", s.garment_color.data());
  if (gui::button("Count clicks").clicked) ++s.button_clicks;
  ImGui::SameLine();
  gui::label(fmt::format("clicks: {}", s.button_clicks));
  // end_menu belongs inside the condition: as with ImGui's own menus, it is called only when
  // begin_menu returned true.
  if (gui::begin_menu("File")) {
    if (gui::menu_item("New project", "Ctrl+N").clicked) ++s.menu_picks;
    gui::menu_item("Save", "Ctrl+S", false);
    gui::end_menu();
  }
  gui::label(gui::field_label("LONG LIST"));
  // Forty rows do not fit into 150 units, so FAR BUTTON after them can be reached only by
  // scrolling. Its counter is drawn outside the child and stays in view whatever the scroll
  // position.
  ImGui::BeginChild("##long_list", ImVec2(0.0f, 150.0f), true);
  for (int i = 0; i < 40; ++i)
    if (gui::selectable(fmt::format("Row {}", i + 1), s.selected_row == i).clicked) s.selected_row = i;
  if (gui::button("FAR BUTTON").clicked) ++s.far_clicks;
  ImGui::EndChild();
  gui::label(fmt::format("far clicks: {}", s.far_clicks));
}

// Draws one glyph at two sizes with the same paint function, large in an outlined box and small
// beside its name, so that both can be compared.
void glyph_cell(const char* name, const std::function<void(gui::Painter&, const gui::Rect&, gui::Color)>& paint) {
  const gui::Palette p = gui::palette();
  // The group makes the cell one layout item, so the SameLine in glyphs places the next cell
  // beside the whole of it instead of beside the name label.
  ImGui::BeginGroup();
  // The id comes from the name, so names must differ between cells. The small glyph has the same
  // label in each cell and takes an automatic id instead.
  const gui::Response big = gui::allocate(gui::widget_id(name), {48.0f, 42.0f}, gui::Sense::Hover);
  gui::DrawListPainter painter = gui::painter();
  painter.stroke_rect(big.rect, 0.0f, 1.0f, p.outline);
  paint(painter, big.rect.shrink(8.0f), p.cyan);
  const gui::Response small = gui::allocate(gui::next_auto_id("##glyph_small"), {16.0f, 14.0f}, gui::Sense::Hover);
  paint(painter, small.rect, p.text_secondary);
  ImGui::SameLine();
  gui::label(gui::StyledText{name, gui::text_style_font(gui::TextStyle::Small), p.text_secondary});
  ImGui::EndGroup();
}

void glyphs(GalleryState& s) {
  gui::window_heading("Glyphs");
  using gui::Painter;
  using gui::Rect;
  using gui::Color;
  struct Cell {
    const char* name;
    std::function<void(Painter&, const Rect&, Color)> paint;
  };
  // Painters that already have the (painter, rect, colour) signature are listed directly; the
  // lambdas adapt the rest. The close, maximize, restore and minimize glyphs receive only the
  // centre, so their size cannot follow the box.
  const Cell cells[] = {
      {"flat", [](Painter& p, const Rect& b, Color c) { gui::paint_icon(p, b, c, gui::Shading::Flat); }},
      {"shaded", [](Painter& p, const Rect& b, Color c) { gui::paint_icon(p, b, c, gui::Shading::Shaded); }},
      {"mesh", [](Painter& p, const Rect& b, Color c) { gui::paint_icon(p, b, c, gui::Shading::Mesh); }},
      {"home", gui::paint_home_icon},
      {"texture", gui::paint_texture_icon},
      {"folder", gui::paint_folder_icon},
      {"reload", gui::paint_reload_icon},
      {"close", [](Painter& p, const Rect& b, Color c) { gui::paint_close_glyph(p, b.center(), c); }},
      {"maximize", [](Painter& p, const Rect& b, Color c) { gui::paint_maximize_glyph(p, b.center(), c, false); }},
      {"restore", [](Painter& p, const Rect& b, Color c) { gui::paint_maximize_glyph(p, b.center(), c, true); }},
      {"minimize", [](Painter& p, const Rect& b, Color c) { gui::paint_minimize_glyph(p, b.center(), c); }},
      {"game", gui::paint_game_icon},
      {"expansion", gui::paint_expansion_icon},
      {"wolvenkit", gui::paint_wolvenkit_icon},
  };
  // Four cells to a row: column runs 0, 1, 2, 3 and back to 0, where SameLine is skipped and a new
  // row begins. The 14 glyphs make rows of 4, 4, 4 and 2.
  int column = 0;
  for (const Cell& cell : cells) {
    if (column > 0) ImGui::SameLine(0.0f, 14.0f);
    glyph_cell(cell.name, cell.paint);
    column = (column + 1) % 4;
  }

  gui::add_space(8.0f);
  gui::label(gui::field_label("3D PREVIEW PANEL"));
  const gui::Response preview = gui::canvas("3D preview", {gui::available_width(), 200.0f});
  // Copied by value into the callback, which therefore holds no reference to the gallery state
  // whenever it is run.
  const bool textured = s.skin_texture;
  gui::add_paint_callback(preview.rect, [textured](const gui::PaintInfo& info) {
    // Stands in for the preview renderer: scissored clears of the panel and a centre square.
    glClearColor(0.02f, 0.09f, 0.11f, 1.0f);
    // glClear ignores the viewport and is limited by the scissor box alone, so this clear relies
    // on the scissor already being set to the panel.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The middle third in both directions, in whole pixels: a 600 by 200 viewport gives w = 200
    // and h = 66, with the box offset by the same amounts from the viewport's corner.
    const int w = info.viewport[2] / 3, h = info.viewport[3] / 3;
    glScissor(info.viewport[0] + w, info.viewport[1] + h, w, h);
    // The red part follows the skin texture button of the themed column, which makes that switch
    // visible here.
    glClearColor(textured ? 0.66f : 0.3f, 0.16f, 0.24f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  });
  gui::DrawListPainter painter = gui::painter();
  gui::draw_corner_brackets(painter, preview.rect);
}

// A secondary window's frame: the title bar first, `body` in the rest, the outline last.
// Returns true when the window is to close (its close button while embedded, or the window
// system's request, which the close button and Escape of a native window make).
bool framed_window(app::HostCtx& ctx, const gui::WindowFrame& frame, std::string_view title, bool resizable,
                   const GalleryState& s, const std::function<void()>& body) {
  gui::PanelLayout layout(frame.content);
  const bool close_clicked = app::windows::draw_window_title_bar(ctx, layout, title, s.icon_texture, frame.embedded);
  layout.central(gui::PanelFrame{.inner_margin = gui::Margins::all(kMargin)}, body);
  app::windows::draw_window_outline(ctx, resizable, frame.embedded);
  return close_clicked || frame.close_requested;
}

// The window's fields are separate from the main window's, except that a_intensity is also edited
// by the slider in window_b. SAVE only counts its presses.
void window_a(app::HostCtx& ctx, GalleryState& s, const gui::WindowFrame& frame) {
  const bool close = framed_window(ctx, frame, "Gallery Settings", false, s, [&] {
    gui::window_heading("Settings");
    gui::tab_bar_settings(s.a_tab);
    gui::add_space(10.0f);
    gui::checkbox("Enable preview blur", s.a_blur);
    gui::text_field("##a_mod_name", s.a_mod_name, "Mod name", 300.0f);
    ImGui::SetNextItemWidth(220.0f);
    gui::slider("Intensity##a", s.a_intensity, 0.0f, 2.0f);
    ImGui::SetNextItemWidth(160.0f);
    gui::combo_box("On start##a", s.a_on_start, kOnStart);
    gui::add_space(10.0f);
    if (gui::primary_button("SAVE", true).clicked) ++s.a_saves;
    gui::label(fmt::format("saves: {}", s.a_saves));
  });
  // Clearing the flag takes effect in the next frame, when draw_gallery no longer shows the
  // window; the current frame has already been drawn in full.
  if (close) s.a_open = false;
}

void window_b(app::HostCtx& ctx, GalleryState& s, const gui::WindowFrame& frame) {
  const bool close = framed_window(ctx, frame, "Gallery Lists", true, s, [&] {
    gui::window_heading("Lists");
    gui::collapsible_section("Bodies", [&] {
      // Sixty rows in 220 units push the button after them out of view until the list is scrolled.
      // The counter sits outside the section too, so collapsing "Bodies" does not hide it.
      ImGui::BeginChild("##b_list", ImVec2(0.0f, 220.0f), true);
      for (int i = 0; i < 60; ++i)
        if (gui::selectable(fmt::format("Body {}", i + 1), s.b_selected == i).clicked) s.b_selected = i;
      if (gui::button("LAST ROW BUTTON").clicked) ++s.b_last_clicks;
      ImGui::EndChild();
    });
    gui::label(fmt::format("last row clicks: {}", s.b_last_clicks));
    gui::collapsible_section("Intensity", [&] { gui::slider("Breasts", s.a_intensity, 0.0f, 2.0f); });
  });
  if (close) s.b_open = false;
}

}  // namespace

// Draws one frame: the title bar, three columns side by side, then the secondary windows whose
// open flags are set. Those flags are cleared by the windows themselves.
void draw_gallery(gui::Host& host, app::HostCtx& ctx, GalleryState& s) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const gui::Rect area{{0.0f, 0.0f}, {display.x, display.y}};
  // A close request does not end the function; the rest of this frame is still drawn.
  if (title_bar(host, area, "CORVANE GALLERY", s)) host.close();
  const float column_height = display.y - kTitleBarHeight;
  panel("##themed", {440.0f, column_height}, [&] { themed_widgets(s); });
  ImGui::SameLine(0.0f, 0.0f);
  panel("##controls", {440.0f, column_height}, [&] { controls(s, host); });
  ImGui::SameLine(0.0f, 0.0f);
  // Width 0 makes the child take what is left of the row: on a 1280-unit-wide display the two
  // columns of 440 leave 400. The zero spacing in SameLine lets the columns touch.
  panel("##glyphs", {0.0f, column_height}, [&] { glyphs(s); });

  if (s.a_open) {
    // A fixed-size window: its size follows the zoom.
    const gui::WindowOptions options{.title = "Gallery Settings - Corvane", .inner_size = {520.0f, 474.0f}, .resizable = false};
    // Called before the window is shown, with the same id and options. The resizable window below
    // has no such call and is bounded by its minimum and maximum sizes instead.
    app::windows::sync_window_zoom(ctx, gui::viewport_id(kWindowA), options);
    host.show_window(gui::viewport_id(kWindowA), options, [&](const gui::WindowFrame& frame) { window_a(ctx, s, frame); });
  }
  if (s.b_open) {
    const gui::WindowOptions options{.title = "Gallery Lists - Corvane",
                                     .inner_size = {760.0f, 594.0f},
                                     .min_inner_size = gui::Vec2{480.0f, 240.0f},
                                     .max_inner_size = gui::Vec2{1200.0f, 900.0f},
                                     .resizable = true};
    host.show_window(gui::viewport_id(kWindowB), options, [&](const gui::WindowFrame& frame) { window_b(ctx, s, frame); });
  }
}

}  // namespace tvl::gallery
