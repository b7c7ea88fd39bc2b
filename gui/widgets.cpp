// Themed widgets: sizes, shapes and colours per state of the application's own controls.
#include "gui/widgets.h"

#include "gui/fonts.h"
#include "gui/recorder.h"
#include "gui/user_only.h"
#include "gui/window_context.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tvl::gui {

namespace {

// Draws the application's own controls from ImGui layout, the palette and the window's painter.
// Buttons and tabs reserve a rectangle with allocate, choose colours from their selected, hovered,
// pressed or disabled state, paint, and then record themselves for accessibility. Icon and caption
// buttons go through one shared helper each, which receives the glyph as a callback, and the tab
// bars are rows of glyph_toggle with an animated strip below. The selected tab, slider value and
// scroll target belong to the caller and are changed through references, while a section's open
// state is kept by ImGui.
constexpr Vec2 kIconButtonSize{28.0f, 26.0f};
constexpr float kIconGlyphInset = 6.0f;
constexpr Vec2 kCaptionButtonSize{46.0f, 30.0f};
constexpr float kPrimaryButtonHeight = 36.0f;
constexpr float kPrimaryButtonCut = 12.0f;
constexpr float kTabGlideSeconds = 0.18f;
constexpr float kStripHeight = 6.0f;

constexpr FontId kSectionHeadingFont{FontFamily::Display, 17.0f};
constexpr FontId kFieldLabelFont{FontFamily::Display, 14.0f};
constexpr FontId kTabFont{FontFamily::Display, 19.0f};
constexpr FontId kPrimaryButtonFont{FontFamily::Display, 20.0f};
constexpr FontId kWindowTitleFont{FontFamily::Display, 22.0f};

// Measures without wrapping, at the requested size rather than the font's own. Without a font the
// size is zero.
Vec2 text_size(FontId id, std::string_view text) {
  ImFont* f = font(id);
  if (f == nullptr) return {};
  const ImVec2 size = f->CalcTextSizeA(id.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  return {size.x, size.y};
}

// Writes straight to the draw list and takes no room in the layout, so the caller must have
// reserved the space.
void draw_text(FontId id, Vec2 pos, Color color, std::string_view text) {
  ImFont* f = font(id);
  if (f == nullptr) return;
  ImGui::GetWindowDrawList()->AddText(f, id.size, ImVec2(pos.x, pos.y), to_packed(color), text.data(),
                                      text.data() + text.size());
}

// The hover text is also the id and the recorded label, so two icon buttons in one id scope need
// different texts.
Response icon_button(std::string_view hover, bool selected, const std::function<void(Painter&, const Rect&, Color)>& glyph) {
  const Palette p = palette();
  Response r = allocate(widget_id(hover), kIconButtonSize, Sense::Click);
  // The rectangle is empty when the window skips its items; nothing is drawn or recorded then.
  if (!r.rect.is_positive()) return r;
  Color fill = p.window.at_alpha(220);
  Color glyph_color = p.text_secondary;
  // Selection is tested before hover, so a selected button keeps its look under the pointer.
  if (selected) {
    fill = p.cyan.at_alpha(45);
    glyph_color = p.cyan;
  } else if (r.hovered) {
    fill = p.raised;
    glyph_color = p.text;
  }
  DrawListPainter painter = DrawListPainter::current_window();
  painter.fill_rect(r.rect, fill);
  painter.stroke_rect(r.rect, 0.0f, 1.0f, selected ? p.cyan : p.outline);
  glyph(painter, r.rect.shrink(kIconGlyphInset), glyph_color);
  if (r.hovered) set_pointing_hand();
  record_widget(r.id, r.rect, {.role = Role::Button, .label = std::string(hover), .toggled = selected});
  hover_text(r, hover);
  return r;
}

// Unlike icon_button it has no resting fill or border: at rest only the glyph is drawn, and a
// background appears on hover.
Response caption_button(std::string_view hover, bool danger, const std::function<void(Painter&, Vec2, Color)>& glyph) {
  const Palette p = palette();
  Response r = allocate(widget_id(hover), kCaptionButtonSize, Sense::Click);
  if (!r.rect.is_positive()) return r;
  DrawListPainter painter = DrawListPainter::current_window();
  Color glyph_color = p.text_secondary;
  if (r.hovered) {
    // Light up to the top of the enclosing area, so a button set below the window's top edge
    // still looks attached to it.
    const float clip_top = ImGui::GetCurrentWindow()->ClipRect.Min.y;
    // The smaller of the two tops is used, so the fill never starts below the button's own top,
    // even when the clip region does.
    painter.fill_rect({{r.rect.min.x, std::min(r.rect.min.y, clip_top)}, r.rect.max}, danger ? p.red : p.raised);
    glyph_color = danger ? kWhite : p.text;
  }
  glyph(painter, r.rect.center(), glyph_color);
  record_widget(r.id, r.rect, {.role = Role::Button, .label = std::string(hover)});
  hover_text(r, hover);
  return r;
}

}  // namespace

// The palette is read at the call, so a stored result keeps the colour of that moment. Build the
// text in the frame that shows it.
StyledText heading_text(std::string_view text) { return {std::string(text), kSectionHeadingFont, palette().cyan}; }

StyledText field_label(std::string_view text) { return {std::string(text), kFieldLabelFont, palette().text_secondary}; }

StyledText colored_text(std::string text, Color color) { return {std::move(text), std::nullopt, color}; }

StyledText colored_text_from_string(const std::string& text, Color color) { return {text, std::nullopt, color}; }

StyledText colored_text_from_str(std::string_view text, Color color) { return {std::string(text), std::nullopt, color}; }

Response shading_mode_button(Shading shading, bool selected, std::string_view hover) {
  return icon_button(hover, selected, [shading](Painter& painter, const Rect& box, Color color) {
    paint_icon(painter, box, color, shading);
  });
}

Response reset_view_button(bool selected, std::string_view hover) { return icon_button(hover, selected, paint_home_icon); }

Response skin_texture_button(bool selected, std::string_view hover) {
  return icon_button(hover, selected, paint_texture_icon);
}

Response folder_button(bool selected, std::string_view hover) { return icon_button(hover, selected, paint_folder_icon); }

Response reload_button(bool selected, std::string_view hover) { return icon_button(hover, selected, paint_reload_icon); }

Response close_x_button(std::string_view hover, bool danger) { return caption_button(hover, danger, paint_close_glyph); }

// The maximized state reaches only the glyph. The id comes from the hover text, so a caller that
// changes the text with the state also changes the button's id.
Response maximize_button(std::string_view hover, bool danger, bool maximized) {
  return caption_button(hover, danger, [maximized](Painter& painter, Vec2 center, Color color) {
    paint_maximize_glyph(painter, center, color, maximized);
  });
}

Response minimize_button(std::string_view hover, bool danger) { return caption_button(hover, danger, paint_minimize_glyph); }

Response primary_button(std::string_view label, bool enabled) {
  const Palette p = palette();
  // Lives until the function returns, so that both allocate and record_widget see the disabled
  // state.
  DisabledScope disabled(!enabled);
  // The full label makes the id, including a part after "##", while only the visible part is
  // drawn. A disabled button senses hover alone, so neither the pointer nor an accessibility
  // request can click it.
  Response r = allocate(widget_id(label), {available_width(), kPrimaryButtonHeight}, enabled ? Sense::Click : Sense::Hover);
  // Runs before the response is used, so a refused click never reaches the caller.
  refuse_user_only(r, label);
  if (!r.rect.is_positive()) return r;
  const Rect& b = r.rect;
  // Clockwise from the top left, with the top right corner cut off. A button 200 wide at the
  // origin has the corners (0,0), (188,0), (200,12), (200,36) and (0,36).
  const Vec2 shape[5] = {
      b.min, {b.max.x - kPrimaryButtonCut, b.min.y}, {b.max.x, b.min.y + kPrimaryButtonCut}, b.max, {b.min.x, b.max.y}};
  DrawListPainter painter = DrawListPainter::current_window();
  const std::string_view shown = visible_label(label);
  const Vec2 size = text_size(kPrimaryButtonFont, shown);
  const Vec2 text_pos = b.center() - size * 0.5f;
  if (enabled) {
    // Pressed comes first because a held button is normally hovered too.
    const Color fill = r.pressed ? p.yellow_pressed : r.hovered ? p.yellow_hover : p.yellow;
    painter.fill_convex(shape, fill);
    draw_text(kPrimaryButtonFont, text_pos, kBlack, shown);
    if (r.hovered) set_pointing_hand();
  } else {
    painter.line(shape, true, 1.0f, p.yellow.at_alpha(70));
    draw_text(kPrimaryButtonFont, text_pos, p.yellow.at_alpha(130), shown);
  }
  record_widget(r.id, r.rect, {.role = Role::Button, .label = std::string(shown)});
  return r;
}

Response glyph_toggle(bool selected, std::string_view label) {
  const Palette p = palette();
  // An empty label still takes the height of a line of the tab font.
  Vec2 size = text_size(kTabFont, label);
  // The padding added below still gives an empty tab a width of 16 points.
  if (label.empty()) size = {0.0f, text_size(kTabFont, " ").y};
  // Empty labels would all hash to the same id in one scope, so each use gets its own.
  const uint64_t id = label.empty() ? next_auto_id("##empty_tab") : widget_id(label);
  // An accessibility focus request gives the tab the keyboard focus, as a press does.
  const bool focus_request = [&] {
    // Must come before allocate, which would otherwise take the focus request and drop it.
    WindowContext* context = current_window_context();
    return context != nullptr && context->recorder().take_request(id, {AccessAction::Focus}).has_value();
  }();
  // Adds 8 points left and right and 5 above and below: a label of 40 by 20 gives a tab of 56 by
  // 30.
  Response r = allocate(id, {size.x + 16.0f, size.y + 10.0f}, Sense::Click);
  if (!r.rect.is_positive()) return r;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const auto imgui_id = static_cast<ImGuiID>(id);
  if (focus_request && r.enabled) ImGui::SetFocusID(imgui_id, window);
  // Enter or Space clicks the tab that holds the keyboard focus. SetFocusID has already updated
  // NavId, so a focus request and a key in the same frame work together.
  if (r.enabled && GImGui->NavId == imgui_id && GImGui->NavWindow == window &&
      (key_pressed(Key::Enter) || key_pressed(Key::Space)))
    r.clicked = true;
  const Color color = selected ? p.yellow : r.hovered ? p.cyan : p.text_secondary;
  const Vec2 pos = r.rect.center() - size * 0.5f;
  // Raised by 2 points from the exact centre.
  if (!label.empty()) draw_text(kTabFont, {pos.x, pos.y - 2.0f}, color, label);
  if (r.hovered && !selected) set_pointing_hand();
  WidgetInfo info{.role = Role::Tab, .toggled = selected};
  if (!label.empty()) info.label = std::string(label);
  record_widget(r.id, r.rect, info);
  return r;
}

// Leaves selected_rect untouched when no tab reads as selected, so the caller needs a fallback.
void tab_bar_row(std::span<const Tab> tabs, int& selected, std::optional<Rect>& selected_rect) {
  bool first = true;
  for (const Tab& tab : tabs) {
    if (!first) ImGui::SameLine();
    first = false;
    // Read for every tab: a click earlier in the row is seen by the tabs after it.
    const bool on = tab.value == selected;
    const Response r = glyph_toggle(on, tab.label);
    if (r.clicked) selected = tab.value;
    if (on) selected_rect = r.rect;
  }
}

bool tab_bar(std::string_view id, std::span<const Tab> tabs, int& selected, bool accent) {
  const Palette p = palette();
  const int initial = selected;
  // Scopes the tab ids, so equal labels in two tab bars do not clash.
  ImGui::PushID(id.data(), id.data() + id.size());
  std::optional<Rect> selected_rect;
  // The group turns the whole row into one item, so the item rectangle read after EndGroup spans
  // all the tabs.
  ImGui::BeginGroup();
  tab_bar_row(tabs, selected, selected_rect);
  ImGui::EndGroup();
  const Rect row = tabs.empty() ? Rect{} : Rect{{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                                                {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}};
  // The strip touches the tab labels.
  add_space(-std::round(ImGui::GetStyle().ItemSpacing.y * 32.0f) / 32.0f);
  const Response strip = allocate(next_auto_id("##tab_strip"), {available_width(), kStripHeight}, Sense::Hover);
  const float y = strip.rect.center().y;
  DrawListPainter painter = DrawListPainter::current_window();
  if (accent) {
    painter.segment({strip.rect.min.x, y}, {strip.rect.max.x, y}, 1.0f, p.yellow.at_alpha(90));
    painter.fill_rect({{strip.rect.max.x - 6.0f, y - 2.0f}, {strip.rect.max.x, y + 2.0f}}, p.yellow.at_alpha(140));
  } else {
    painter.segment({strip.rect.min.x, y}, {strip.rect.max.x, y}, 1.0f, p.outline);
  }
  // Without a selected tab in this pass the strip aims at the whole row.
  const Rect target = selected_rect.value_or(row);
  const float seconds = display_switches().reduce_motion ? 0.0f : kTabGlideSeconds;
  // Taken before PopID, so the id includes the bar's scope. It seeds the two animation ids below,
  // which keeps the strips of different bars apart.
  const auto strip_id = static_cast<ImGuiID>(widget_id(id));
  ImGui::PopID();
  // The two edges move separately, so the strip changes its width on the way when the old and new
  // tabs differ in size.
  const float left = animate_value(ImHashStr("left", 0, strip_id), target.min.x, seconds);
  const float right = animate_value(ImHashStr("right", 0, strip_id), target.max.x, seconds);
  painter.fill_rect({{left, y - 2.0f}, {right, y + 2.0f}}, p.yellow);
  // Compares with the value on entry, so clicking the tab that is already selected reports no
  // change.
  return selected != initial;
}

bool tab_bar_side(int& selected) {
  // The numbers are the values the caller stores in selected, so changing one changes what a
  // stored selection means.
  static constexpr Tab kTabs[] = {{0, "Body"}, {1, "Wardrobe"}, {2, "Physics"}, {3, "Inspector"}};
  return tab_bar("right_tabs", kTabs, selected, true);
}

bool tab_bar_settings(int& selected) {
  static constexpr Tab kTabs[] = {{0, "General"}, {1, "Display"}, {2, "Advanced"}};
  return tab_bar("settings_tabs", kTabs, selected, false);
}

bool tab_bar_output(int& selected) {
  static constexpr Tab kTabs[] = {{0, "Deploy"}, {1, "Export"}};
  return tab_bar("output_tabs", kTabs, selected, false);
}

Response slider_row(float& value, int decimals, std::string_view label, float reset, float min, float max) {
  constexpr float kNumberBoxWidth = 64.0f;
  constexpr float kSliderMinWidth = 60.0f;
  constexpr std::string_view kResetHover = "Double-click to reset.";
  const std::string shown(visible_label(label));
  char format[16];
  // Builds a printf format: 2 decimals give "%.2f". The clamp keeps the count to one digit, so the
  // text fits the buffer.
  std::snprintf(format, sizeof format, "%%.%df", std::clamp(decimals, 0, 9));
  const float before = value;
  // Uses the full label, so rows with the same visible text can be told apart by a part after
  // "##".
  ImGui::PushID(label.data(), label.data() + label.size());
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The slider gets what the number box and the gap leave over. With 300 points available and a
  // spacing of 8 that is 228; below 132 points it stays at 60, and the row becomes wider than the
  // space.
  ImGui::SetNextItemWidth(std::max(available_width() - kNumberBoxWidth - spacing, kSliderMinWidth));
  // Both parts carry the row's label; their ids live in the row's scope.
  // The number box beside it shows the value; the rail shows none.
  Response slide = slider("##slider", value, min, max, format, shown, 0.0f, SliderValueText::Hidden);
  hover_text(slide, kResetHover);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kNumberBoxWidth);
  Response number = value_box("##number", value, (max - min) / 200.0f, min, max, format, shown);
  hover_text(number, kResetHover);
  ImGui::PopID();
  // A double-click on either part resets the whole row.
  if (slide.double_clicked || number.double_clicked) {
    value = reset;
    // A double-click only resets. Its second press starts a drag, or lands in the number box
    // that its first click (released in place) opened for typing: the entry ends, so the
    // reset value stays and the box closes.
    ImGui::ClearActiveID();
  }
  // Starts as the slider's response, so the row reports the slider's id. The rectangle then grows
  // to hold both parts, and hover, press and click are true when either part has them.
  Response r = slide;
  r.rect = {{std::min(slide.rect.min.x, number.rect.min.x), std::min(slide.rect.min.y, number.rect.min.y)},
            {std::max(slide.rect.max.x, number.rect.max.x), std::max(slide.rect.max.y, number.rect.max.y)}};
  r.hovered = slide.hovered || number.hovered;
  r.pressed = slide.pressed || number.pressed;
  r.clicked = slide.clicked || number.clicked;
  r.double_clicked = slide.double_clicked || number.double_clicked;
  // The comparison also catches a reset, which changes the value after both parts have reported.
  r.changed = slide.changed || number.changed || value != before;
  return r;
}

// Every row must be exactly row_height from its top to the next row's top, spacing included,
// because positions are worked out from the index alone.
void clipped_rows(size_t count, float row_height, std::optional<size_t>& scroll_to,
                  const std::function<void(size_t)>& draw_row) {
  if (scroll_to) {
    // Puts the row at the top of the view: row 40 at a height of 22 scrolls to 880. ImGui applies
    // it when the window next begins.
    ImGui::SetScrollY(static_cast<float>(*scroll_to) * row_height);
    // Cleared once used; otherwise each frame would scroll back and the user could not move the
    // list.
    scroll_to.reset();
  }
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(count), row_height);
  // Rows out of view are usually not drawn, so draw_row must not do work that other rows or the
  // caller depend on.
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) draw_row(static_cast<size_t>(i));
  clipper.End();
}

bool collapsible_section(std::string_view title, const std::function<void()>& body) {
  const std::string text(title);
  ImGui::PushID("section");
  // Must be the id TreeNodeEx computes below, hence the same text in the same scope. The
  // accessibility request and the open state are looked up by it.
  const ImGuiID id = ImGui::GetID(text.c_str());
  // With NoTreePushOnOpen an open node pushes neither an id nor an indent, so there is no TreePop
  // and the body is indented by hand.
  const ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_NoTreePushOnOpen |
                                   ImGuiTreeNodeFlags_SpanAvailWidth;
  // Has to run before the node is submitted: SetNextItemOpen acts on the next item, so the section
  // flips in this same frame.
  if (auto request = take_access_request(id); request && request->action == AccessAction::Click)
    ImGui::SetNextItemOpen(!ImGui::TreeNodeBehaviorIsOpen(id, flags));
  const StyledText heading = heading_text(title);
  ImFont* heading_font = font(*heading.font);
  if (heading_font != nullptr) ImGui::PushFont(heading_font);
  ImGui::PushStyleColor(ImGuiCol_Text, to_packed(*heading.color));
  const bool open = ImGui::TreeNodeEx(text.c_str(), flags);
  ImGui::PopStyleColor();
  if (heading_font != nullptr) ImGui::PopFont();
  // Must directly follow the node, since it reads the toolkit's last item. It records the state
  // after any click.
  record_last_item({.role = Role::DisclosureTriangle, .label = text, .toggled = open});
  // Popped before the body runs, so the body's ids do not include the section. Equal labels in two
  // sections need their own scope.
  ImGui::PopID();
  if (!open) return false;
  // The body is indented, with a vertical line down its left side.
  const float indent = ImGui::GetStyle().IndentSpacing;
  // Taken before indenting, so the line is placed from the outer left edge.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::Indent(indent);
  body();
  ImGui::Unindent(indent);
  // The cursor already stands one item spacing below the last widget; subtracting it ends the line
  // at that widget's bottom.
  const float bottom = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y;
  // The half point centres the one-point line within a single point column. An indent of 21 gives
  // 10.5 rounded to 11, less 0.5, so 10.5 from the left edge.
  const float x = top.x + std::round(indent * 0.5f) - 0.5f;
  DrawListPainter painter = DrawListPainter::current_window();
  painter.segment({x, top.y}, {x, bottom}, 1.0f, palette().outline);
  return true;
}

void window_heading(std::string_view title) {
  add_space(2.0f);
  label(StyledText{std::string(title), kWindowTitleFont, palette().yellow});
  heading_underline();
}

void heading_underline() {
  const Palette p = palette();
  // The automatic id lets several headings share one id scope.
  const Response r = allocate(next_auto_id("##heading_underline"), {available_width(), kStripHeight}, Sense::Hover);
  const float x0 = r.rect.min.x, x1 = r.rect.max.x, y = r.rect.center().y;
  DrawListPainter painter = DrawListPainter::current_window();
  painter.segment({x0, y}, {x1, y}, 1.0f, p.yellow.at_alpha(90));
  // Drawn over the thin line: a solid block of 36 points at the left and a fainter one of 6 at the
  // right, both 4 points high.
  painter.fill_rect({{x0, y - 2.0f}, {x0 + 36.0f, y + 2.0f}}, p.yellow);
  painter.fill_rect({{x1 - 6.0f, y - 2.0f}, {x1, y + 2.0f}}, p.yellow.at_alpha(140));
  add_space(2.0f);
}

// Only paints and reserves no space. The arms of neighbouring brackets meet when a side is 40
// points long and overlap below that.
void draw_corner_brackets(Painter& painter, const Rect& rect) {
  const Palette p = palette();
  painter.stroke_rect(rect, 0.0f, 1.0f, p.outline);
  const float x0 = rect.min.x, y0 = rect.min.y, x1 = rect.max.x, y1 = rect.max.y;
  // Each bracket runs from the end of its upright arm to the corner and on to the end of its level
  // arm. For a rectangle at the origin the first is (2,20), (2,2), (20,2): 2 points inside, with
  // arms of 18.
  const Vec2 brackets[4][3] = {
      {{x0 + 2.0f, y0 + 20.0f}, {x0 + 2.0f, y0 + 2.0f}, {x0 + 20.0f, y0 + 2.0f}},
      {{x1 - 2.0f, y0 + 20.0f}, {x1 - 2.0f, y0 + 2.0f}, {x1 - 20.0f, y0 + 2.0f}},
      {{x0 + 2.0f, y1 - 20.0f}, {x0 + 2.0f, y1 - 2.0f}, {x0 + 20.0f, y1 - 2.0f}},
      {{x1 - 2.0f, y1 - 20.0f}, {x1 - 2.0f, y1 - 2.0f}, {x1 - 20.0f, y1 - 2.0f}},
  };
  // The path stays open; closing it would join the two arm ends with a diagonal.
  for (const auto& bracket : brackets) painter.line(bracket, false, 2.0f, p.cyan);
}

}  // namespace tvl::gui
