// The Wardrobe tab: its header, the Garments panel with the included-garment list, MANAGE
// WARDROBE and the Fit section.
//
// [SECTION] Pure rules
// [SECTION] Header
// [SECTION] Garment list
// [SECTION] Garments panel
// [SECTION] Tab
#include "app/wardrobe/wardrobe_tab.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>
#include <imgui.h>

#include "app/base/app.h"
#include "app/bodies/group_banner.h"
#include "app/bodies/groups.h"
#include "app/wardrobe/fit_section.h"
#include "app/wardrobe/garment_preview.h"
#include "app/wardrobe/manage_wardrobe.h"
#include "app/model/wardrobe/refit_choice.h"
#include "core/base/text.h"
#include "gui/controls.h"
#include "gui/recorder.h"
#include "gui/ui.h"
#include "gui/widgets.h"
#include "red4/game/depot_path.h"

namespace tvl::app::wardrobe {

namespace {

// Spaces of the tab, in points.
constexpr float kSpaceAfterHeader = 6.0f;
constexpr float kSpaceBeforeList = 4.0f;
constexpr float kTabSpaceBeforeEmptyText = 6.0f;
constexpr float kSpaceAfterEmptyText = 8.0f;
// This space, the button's 30 points and kSpaceBeforeFit stand between the list and the Fit
// section: 6 + 30 + 6 = 42, taken from kTabListReserve. Raising any of them may mean raising that
// reserve too.
constexpr float kSpaceBeforeButton = 6.0f;
constexpr float kSpaceBeforeFit = 6.0f;
constexpr float kSpaceAfterPanel = 16.0f;
constexpr gui::Vec2 kManageButtonSize{0.0f, 30.0f};  // x: the panel's width

// The list: the Name column's share of the row, where its text starts and how far short of
// the column it stops, and how far short of the row the Type text stops.
constexpr float kNameColumnShare = 0.66f;
// Also indents the empty list's text, and show_included_garment_list counts it on both sides when
// it measures that text, so the two uses must stay in step.
constexpr float kNameInset = 6.0f;
constexpr float kNameCutShort = 10.0f;
constexpr float kTypeCutShort = 6.0f;
constexpr float kFrameBorder = 1.0f;
constexpr float kFrameRounding = 1.0f;
constexpr gui::FontId kRowFont{gui::FontFamily::Proportional, 15.0f};
constexpr gui::FontId kHeaderFont{gui::FontFamily::Display, 14.0f};

// The list's own colours: the frame's fill, and the previewed row's translucent cyan
// (premultiplied 08 2B 2D 2D).
constexpr gui::Color kListFill = gui::Color::rgb(0x08, 0x09, 0x0E);
constexpr gui::Color kPreviewedRowFill{0x08, 0x2B, 0x2D, 0x2D};
constexpr gui::Color kHoveredRowFill = gui::Color::rgb(0x17, 0x1B, 0x26);
constexpr gui::Color kRowText = gui::Color::rgb(0xDD, 0xE8, 0xEE);
constexpr gui::Color kPreviewedName = gui::Color::rgb(0x2D, 0xF4, 0xFF);

// By WardrobeFit: default, small, big.
constexpr std::array<project::WardrobeFit, 3> kWardrobeFits = {project::WardrobeFit::Default,
                                                               project::WardrobeFit::Small,
                                                               project::WardrobeFit::Big};

// The row's rectangle at the layout cursor, across the available width.
gui::Rect tab_row_rect(float height) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  return {{origin.x, origin.y}, {origin.x + gui::available_width(), origin.y + height}};
}

// The Name and Type cells of a row (or of the header band).
void paint_name_and_type(const gui::Rect& row, std::string_view name, gui::Color name_color, std::string_view type,
                         gui::Color type_color, gui::FontId font) {
  // In a row 300 points wide the boundary is 198: the name runs from 6 to 194 and the type from
  // 198 to 294, which leaves a gap of 4 between the columns.
  const float boundary = row.width() * kNameColumnShare;
  paint_cell_text(font, row, kNameInset, boundary - kNameCutShort, name, name_color);
  paint_cell_text(font, row, boundary, row.width() - boundary - kTypeCutShort, type, type_color);
}

}  // namespace

// [SECTION] Pure rules

std::vector<size_t> included_garment_indices(const WardrobeState& wardrobe) {
  std::vector<size_t> indices;
  indices.reserve(wardrobe.garments.size());
  for (size_t i = 0; i < wardrobe.garments.size(); ++i) {
    const Garment& garment = wardrobe.garments[i];
    // Both conditions are needed, since a garment can keep its tick while something blocks its
    // refit. The result holds positions in wardrobe.garments, so it goes stale once that list
    // changes; the tab rebuilds it whenever it draws the section.
    if (garment.included && !refit_block_reason(wardrobe, garment)) indices.push_back(i);
  }
  return indices;
}

std::vector<size_t> collect_tab_rows(WardrobeState& wardrobe, std::span<const size_t> included) {
  // The filter is lower-cased once here, not per garment. The returned rows are still garment-list
  // indices, and tab_rows gets their names in the same order, so position i means the same garment
  // in both.
  std::vector<size_t> rows = filter_garment_rows(wardrobe, included, to_lower(wardrobe.tab_filter));
  assign_row_names(wardrobe.tab_rows, wardrobe, rows);
  return rows;
}

size_t garments_to_refit_count(const WardrobeState& wardrobe) {
  // The same rule as garments_to_refit: one garment per normalised depot path.
  std::unordered_set<std::string> paths;
  // Two ticked garments whose paths normalise to the same text count once here but twice in
  // included_garment_indices, so the checkbox's hover can show a smaller number than the
  // "included" label.
  for (const Garment& garment : wardrobe.garments)
    if (garment.included && !refit_block_reason(wardrobe, garment))
      paths.insert(red4::normalize_depot_path(garment.file.depot_path));
  return paths.size();
}

std::string refit_wardrobe_hover(std::string_view group_label, size_t count) {
  return fmt::format("Builds that include {} refit its {} included garments to its body and pack them into the mod",
                     group_label, count);
}

std::string garment_row_hover(const Garment& garment) {
  return fmt::format("{}\n{}", garment_source_text(garment), garment.file.depot_path);
}

std::string_view empty_included_text(std::string_view filter) {
  return filter.empty() ? kNoIncludedText : kNoIncludedMatchText;
}

float tab_list_height(float panel_bottom, float list_top, float fit_section_height) {
  // With the panel ending at 900, the list starting at 300 and a Fit section of 200, 900 - 300 -
  // 260 leaves 340 points. If the panel ended at 600 only 40 would be left, and the minimum of 8 *
  // 22 = 176 applies, so the content then runs past the panel's bottom.
  const float left = panel_bottom - list_top - (fit_section_height + kTabListReserve);
  return std::max(static_cast<float>(kTabListMinRows) * kTabRowHeight, left);
}

void paint_cell_text(gui::FontId font, const gui::Rect& row, float left, float width, std::string_view text,
                     gui::Color color) {
  // A narrow row can make a cell's width negative: the name cell has none left at about 15 points.
  // Returning here avoids an inverted clip rectangle.
  if (text.empty() || width <= 0.0f) return;
  ImFont* f = gui::font(font);
  // The fallback font is still drawn at the requested size, so the centring below holds for it as
  // well.
  if (f == nullptr) f = ImGui::GetFont();
  const float x = row.min.x + left;
  // A 15-point font in a 22-point row starts 3.5 points down.
  const float y = row.min.y + (row.height() - font.size) * 0.5f;
  // Clipping is what cuts a long text at the cell's edge. The wrap width of 0 passed below turns
  // wrapping off, so the text stays on one line.
  const ImVec4 clip(x, row.min.y, x + width, row.max.y);
  ImGui::GetWindowDrawList()->AddText(f, font.size, ImVec2(x, y), gui::to_packed(color), text.data(),
                                      text.data() + text.size(), 0.0f, &clip);
}

// [SECTION] Header

bool show_wardrobe_fit_row(std::string_view note, project::WardrobeFit& fit) {
  ImGui::PushID("wardrobe_fit_row");
  ImGui::AlignTextToFramePadding();
  const gui::Response label = gui::label(gui::field_label("Fit wardrobe to"));
  gui::hover_text(label, label.enabled ? note : kNeedsRefitWardrobe);
  ImGui::SameLine();
  std::vector<std::string> entries;
  for (const project::WardrobeFit size : kWardrobeFits) entries.emplace_back(project::wardrobe_fit_label(size));
  // The enum's value doubles as the position in kWardrobeFits, and the choice is mapped back
  // through that array. A new or reordered size must keep the two in the same order, or the combo
  // shows one size and stores another.
  int selected = static_cast<int>(fit);
  // ImGui gives zero and negative item widths special meanings, so the width is held at 1 or more
  // when no room is left.
  ImGui::SetNextItemWidth(std::max(gui::available_width(), 1.0f));
  const gui::Response combo = gui::combo_box("##wardrobe_fit", selected, entries);
  gui::hover_text(combo, combo.enabled ? std::string(note) : fmt::format("{}\n\n{}.", note, kNeedsRefitWardrobe));
  ImGui::PopID();
  // The index is checked before it is used, and `fit` is written only on a reported change.
  if (!combo.changed || selected < 0 || static_cast<size_t>(selected) >= kWardrobeFits.size()) return false;
  fit = kWardrobeFits[static_cast<size_t>(selected)];
  return true;
}

bool enabled_fit_row(bool enabled, project::WardrobeFit& fit) {
  // The scope lasts until the function returns, so it covers both the label and the combo. Their
  // hover texts read the resulting enabled state to decide whether to add the "Needs Refit
  // wardrobe" hint.
  gui::DisabledScope disabled(!enabled);
  return show_wardrobe_fit_row(kFitWardrobeNote, fit);
}

bool show_wardrobe_tab_header(App& app) {
  // A loaded body with an empty depot path is treated like no body, because the group below is
  // derived from that path.
  if (!app.shaping.loaded || app.shaping.loaded->entry.depot_path.empty()) {
    gui::label(kLoadBodyForWardrobeText);
    return false;
  }
  const bodies::BodyGroup group = bodies::body_group_of(app.shaping.loaded->entry.depot_path);
  bodies::show_body_group_banner(app, group, "wardrobe");
  if (!group.is_v()) {
    gui::wrapped_label(gui::colored_text_from_str(kNpcWardrobeNote, gui::palette().yellow));
    return false;
  }
  WardrobeState& wardrobe = app.wardrobe;
  // The checkbox edits the live switch in place, so the fit row further down is enabled or
  // disabled by a click within the same frame.
  const gui::Response refit = gui::checkbox("Refit wardrobe", wardrobe.live_refit_wardrobe);
  // Counted only while someone reads it.
  if (refit.hovered)
    gui::hover_text(refit, refit_wardrobe_hover(bodies::body_group_label(group), garments_to_refit_count(wardrobe)));
  if (group.kind == bodies::BodyGroup::Kind::FemaleV)
    enabled_fit_row(wardrobe.live_refit_wardrobe, wardrobe.live_wardrobe_fit);
  gui::add_space(kSpaceAfterHeader);
  return true;
}

// [SECTION] Garment list

namespace {

// One garment's row; the clicked index goes to `clicked`.
void draw_included_garment_row(WardrobeState& wardrobe, size_t index, std::optional<size_t>& clicked) {
  const Garment& garment = wardrobe.garments[index];
  const bool previewed = wardrobe.preview && wardrobe.preview->index == index;
  // The id comes from the garment's index, not from its place among the visible rows, so filtering
  // the list does not hand one garment's widget state to another.
  ImGui::PushID(static_cast<int>(index));
  const gui::Response band = gui::allocate(gui::widget_id("row"), tab_row_rect(kTabRowHeight).size(), gui::Sense::Click);
  gui::DrawListPainter painter = gui::painter();
  // The preview's fill wins over the hover fill, so the previewed row keeps its colour under the
  // pointer.
  if (previewed)
    painter.fill_rect(band.rect, kPreviewedRowFill);
  else if (band.hovered && band.enabled)
    painter.fill_rect(band.rect, kHoveredRowFill);
  paint_name_and_type(band.rect, garment.name, previewed ? kPreviewedName : kRowText,
                      garment_type(garment.file.depot_path), gui::palette().text_secondary, kRowFont);
  gui::record_widget(band.id, band.rect, {.role = gui::Role::ListItem, .label = garment.name, .toggled = previewed});
  if (band.hovered) gui::hover_text(band, garment_row_hover(garment));
  if (band.hovered && band.enabled) gui::set_pointing_hand();
  // Stores the garment-list index, which show_garments_section can use directly even when the
  // filter has shifted the rows.
  if (band.clicked) clicked = index;
  ImGui::PopID();
}

}  // namespace

std::optional<size_t> draw_included_garment_rows(WardrobeState& wardrobe, std::span<const size_t> rows) {
  std::optional<size_t> clicked;
  // Clipping relies on equal row heights: each row must take exactly kTabRowHeight, which is why
  // the caller sets the item spacing to zero. The callback gets a position in `rows` and
  // translates it to a garment index.
  gui::clipped_rows(rows.size(), kTabRowHeight, wardrobe.tab_scroll_to,
                    [&](size_t i) { draw_included_garment_row(wardrobe, rows[i], clicked); });
  return clicked;
}

void show_empty_included_text(std::string_view filter) {
  gui::add_space(kTabSpaceBeforeEmptyText);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kNameInset);
  // The cursor has already moved right by the inset, so taking the inset off the remaining width
  // leaves the same margin on the right. The wrap position is window-local, like the cursor's x.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(gui::available_width() - kNameInset, 1.0f));
  gui::label(gui::colored_text_from_str(empty_included_text(filter), gui::palette().text_secondary));
  ImGui::PopTextWrapPos();
}

std::optional<size_t> show_included_garment_list(WardrobeState& wardrobe, std::span<const size_t> rows, float height) {
  const gui::Palette p = gui::palette();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The minimum of 3 points leaves the header band 1 point wide between its two borders.
  const float width = std::max(gui::available_width(), 2.0f * kFrameBorder + 1.0f);
  // The height has to be known before anything is drawn, since the fill goes behind the content. A
  // scroll area of 176 gives 2 + 22 + 176 = 200; an empty list with one 18-point line of text
  // gives 2 + 22 + 6 + 18 + 8 = 56.
  float frame_height = 2.0f * kFrameBorder + kTabRowHeight;
  if (rows.empty()) {
    const std::string_view text = empty_included_text(wardrobe.tab_filter);
    // Must follow the wrapping in show_empty_included_text, or the frame would be too short for
    // the lines drawn. A width of 300 is measured at 300 - 2 * (1 + 6) = 286.
    const float wrap = std::max(width - 2.0f * (kFrameBorder + kNameInset), 1.0f);
    frame_height += kTabSpaceBeforeEmptyText + ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap).y +
                    kSpaceAfterEmptyText;
  } else {
    frame_height += height;
  }
  const gui::Rect frame{{origin.x, origin.y}, {origin.x + width, origin.y + frame_height}};
  gui::DrawListPainter painter = gui::painter();
  painter.draw_list()->AddRectFilled(ImVec2(frame.min.x, frame.min.y), ImVec2(frame.max.x, frame.max.y),
                                     gui::to_packed(kListFill), kFrameRounding);
  painter.stroke_rect(frame, kFrameRounding, kFrameBorder, p.outline);

  // The header band with the column titles.
  const gui::Rect header{{frame.min.x + kFrameBorder, frame.min.y + kFrameBorder},
                         {frame.max.x - kFrameBorder, frame.min.y + kFrameBorder + kTabRowHeight}};
  // The band lies inside the border, so painting it after the outline does not cover the outline.
  painter.fill_rect(header, kHoveredRowFill);
  paint_name_and_type(header, "Name", p.text_secondary, "Type", p.text_secondary, kHeaderFont);

  std::optional<size_t> clicked;
  // Painting does not move the layout cursor, so it is placed under the header band by hand.
  ImGui::SetCursorScreenPos(ImVec2(header.min.x, header.max.y));
  if (rows.empty()) {
    ImGui::PushID("wardrobe_tab_empty");
    ImGui::BeginGroup();
    show_empty_included_text(wardrobe.tab_filter);
    ImGui::EndGroup();
    ImGui::PopID();
  } else {
    // A transparent child lets the frame's fill show through, and zero padding and spacing let the
    // rows meet the header and each other without gaps.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, gui::to_packed(gui::kTransparent));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    if (ImGui::BeginChild("wardrobe_tab_list", ImVec2(header.width(), height), false))
      clicked = draw_included_garment_rows(wardrobe, rows);
    // ImGui requires EndChild even when BeginChild returns false; in that case no row is drawn and
    // `clicked` stays empty.
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
  }
  // Goes back to the frame's corner and reserves its whole area as one item, so whatever follows
  // starts below the frame regardless of where the content left the cursor.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, frame_height));
  return clicked;
}

// [SECTION] Garments panel

bool show_deselect_button(bool previewing) {
  const gui::Response r = gui::button("DESELECT", previewing);
  gui::hover_text(r, previewing ? kDeselectHover : kDeselectDisabledHover);
  return r.clicked && previewing;
}

void show_included_count_row(WardrobeState& wardrobe, size_t included, WardrobeAction& action) {
  // The right edge is taken before the label is drawn, because the available width shrinks once
  // the cursor has moved past it.
  const float row_right = ImGui::GetCursorScreenPos().x + gui::available_width();
  ImGui::AlignTextToFramePadding();
  gui::label(gui::field_label(fmt::format("{} included", included)));
  ImGui::SameLine();
  const ImVec2 text = ImGui::CalcTextSize("DESELECT");
  const float button_width = text.x + ImGui::GetStyle().FramePadding.x * 2.0f;
  // Right-aligns the button without letting it overlap the label: with the row ending at 320 and a
  // 70-point button it starts at 250, but at 260 if the label reaches that far.
  ImGui::SetCursorScreenPos(
      ImVec2(std::max(ImGui::GetCursorScreenPos().x, row_right - button_width), ImGui::GetCursorScreenPos().y));
  // The preview is dropped before the list is drawn, so the row loses its highlight in this frame,
  // while the refit itself is left to whoever handles the returned action.
  if (show_deselect_button(wardrobe.preview.has_value())) {
    wardrobe.preview.reset();
    action = WardrobeAction{WardrobeAction::Kind::RefitPreview, {}};
  }
}

void show_garments_section(WardrobeState& wardrobe, float panel_bottom, WardrobeAction& action) {
  // The count uses the unfiltered list, so typing a filter shortens the rows but not the
  // "included" number.
  const std::vector<size_t> included = included_garment_indices(wardrobe);
  const std::vector<size_t> rows = collect_tab_rows(wardrobe, included);
  show_included_count_row(wardrobe, included.size(), action);
  const gui::Response filter = gui::text_field("##tab_filter", wardrobe.tab_filter, kTabFilterHint,
                                               std::max(gui::available_width(), 1.0f));
  gui::hover_text(filter, kTabFilterHover);
  gui::add_space(kSpaceBeforeList);
  // The field's text may have changed while it drew; the rows follow it from the next frame.
  const float list_top = ImGui::GetCursorScreenPos().y + kFrameBorder + kTabRowHeight;
  // The top handed over is that of the scroll area, below the border and header band. The Fit
  // section is drawn later in the frame, so its height here is the one measured last time, and the
  // list adapts one frame after that section changes.
  const float height = tab_list_height(panel_bottom, list_top, wardrobe.fit_section_height);
  if (const std::optional<size_t> clicked = show_included_garment_list(wardrobe, rows, height))
    action = preview_clicked_garment(wardrobe, *clicked, preview_garment_at);
}

WardrobeAction show_garments_panel(WardrobeState& wardrobe, float height) {
  // One request is shared by the list, the button and the Fit section. They write to it in drawing
  // order, so a later one replaces an earlier one within the frame.
  WardrobeAction action;
  ImGui::PushID("garments_panel");
  // Taken before anything is drawn, while the cursor is still at the panel's top.
  const float panel_bottom = ImGui::GetCursorScreenPos().y + height;
  gui::collapsible_section("Garments", [&] { show_garments_section(wardrobe, panel_bottom, action); });
  if (wardrobe.preview_error)
    gui::wrapped_label(gui::colored_text_from_string(*wardrobe.preview_error, gui::palette().error));
  gui::add_space(kSpaceBeforeButton);
  const gui::Response manage =
      gui::button("MANAGE WARDROBE", true, {std::max(gui::available_width(), 1.0f), kManageButtonSize.y});
  gui::hover_text(manage, kManageWardrobeHover);
  if (manage.clicked) action = WardrobeAction{WardrobeAction::Kind::OpenManageWardrobe, {}};
  gui::add_space(kSpaceBeforeFit);
  const float fit_top = ImGui::GetCursorScreenPos().y;
  gui::collapsible_section("Fit", [&] {
    show_fit_section(wardrobe.live_refit_params, wardrobe.fit_note, wardrobe.preview, action);
  });
  // Measures the section from cursor positions, title included, for tab_list_height to use next
  // frame. The trailing space is added afterwards and so is not part of it.
  wardrobe.fit_section_height = ImGui::GetCursorScreenPos().y - fit_top;
  gui::add_space(kSpaceAfterPanel);
  ImGui::PopID();
  return action;
}

// [SECTION] Tab

WardrobeAction show_wardrobe_tab(App& app, float height) {
  ImGui::PushID("wardrobe_tab");
  const float top = ImGui::GetCursorScreenPos().y;
  WardrobeAction action;
  // The header is drawn first, and the panel gets what it left: with 700 points offered and 120
  // used, 580 remain. When the header reports no wardrobe, tab_rows is cleared so that names from
  // an earlier body do not linger.
  if (show_wardrobe_tab_header(app))
    action = show_garments_panel(app.wardrobe, height - (ImGui::GetCursorScreenPos().y - top));
  else
    app.wardrobe.tab_rows.clear();
  ImGui::PopID();
  return action;
}

}  // namespace tvl::app::wardrobe
