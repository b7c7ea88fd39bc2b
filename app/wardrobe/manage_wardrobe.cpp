// Manage Wardrobe: the garment grid with its ticks, filter and selection, the footer's
// buttons, and the window's context from the App.
//
// [SECTION] Pure rules
// [SECTION] Grid drawing
// [SECTION] Window
// [SECTION] Hosting
#include "app/wardrobe/manage_wardrobe.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "app/base/app.h"
#include "app/model/wardrobe/refit_choice.h"
#include "core/base/text.h"
#include "gui/controls.h"
#include "gui/fonts.h"
#include "gui/list_selection.h"
#include "gui/recorder.h"
#include "gui/widgets.h"
#include "red4/game/mod_output.h"

namespace tvl::app::wardrobe {

namespace {

// Grid geometry, in points.
constexpr float kRowHeight = 24.0f;
constexpr float kHeaderHeight = 24.0f;
constexpr float kCellInset = 8.0f;      // a column's text starts this far after its left edge
constexpr float kCellCutShort = 12.0f;  // and is at most the column width less this wide
constexpr float kIncludeCellX = 10.0f;
constexpr gui::Vec2 kIncludeCell{20.0f, 24.0f};
constexpr float kIncludeBox = 18.0f;
constexpr float kGridMinHeight = 96.0f;
constexpr float kFooterHeight = 32.0f;
constexpr float kFooterGap = 8.0f;
constexpr float kSpaceBeforeGrid = 4.0f;
constexpr float kSpaceBeforeEmptyText = 8.0f;
constexpr gui::Vec2 kFooterButton{32.0f, 26.0f};
constexpr gui::FontId kGridFont{gui::FontFamily::Proportional, 15.0f};
// Left edges of the Include, Name, Source and Type columns as fractions of the row width.
constexpr float kColumnEdges[5] = {0.0f, 0.1f, 0.6f, 0.8f, 1.0f};

constexpr std::string_view kListingText = "Listing the game's garments...";
constexpr std::string_view kNoGarmentsText = "No garments yet. + imports garments from a mod.";
constexpr std::string_view kNoMatchText = "No garments match the filter.";
constexpr std::string_view kToolsNotLinkedHover = "Set the game folder and WolvenKit CLI in File > Settings first";
constexpr std::string_view kNoneHover = "Exclude the listed garments";
constexpr std::string_view kAllHover = "Include the listed garments";
constexpr std::string_view kFilterHint = "filter by name or type";
constexpr std::string_view kFilterHover = "Show only garments whose name or type contains this";
constexpr std::string_view kIncludeHover = "Refit this garment into the mod";

// Paints `text` in column `column` of the row: 8 points in, at most the column width less 12
// wide, one line, clipped, centred vertically.
void paint_grid_cell(const gui::Rect& row, size_t column, std::string_view text, gui::Color color) {
  if (text.empty()) return;
  // When the grid's font is not there, the current ImGui font stands in, still drawn at
  // kGridFont's size so that the centring below holds.
  ImFont* f = gui::font(kGridFont);
  if (f == nullptr) f = ImGui::GetFont();
  // In a row 500 points wide, column 1 runs from 50 to 300: its text starts at 58 and is cut at 58
  // + 250 - 12 = 296. `column` may be at most 3, because the edge after it is read too.
  const float left = row.min.x + row.width() * kColumnEdges[column];
  const float width = row.width() * (kColumnEdges[column + 1] - kColumnEdges[column]);
  const float x = left + kCellInset;
  const float y = row.min.y + (row.height() - kGridFont.size) * 0.5f;
  // A column narrower than 12 points gets an empty clip instead of one whose right side lies left
  // of its start.
  const ImVec4 clip(x, row.min.y, x + std::max(width - kCellCutShort, 0.0f), row.max.y);
  // The wrap width of 0 keeps the text on one line. Text added to the draw list is no ImGui item:
  // it neither moves the layout cursor nor takes the pointer.
  ImGui::GetWindowDrawList()->AddText(f, kGridFont.size, ImVec2(x, y), gui::to_packed(color), text.data(),
                                      text.data() + text.size(), 0.0f, &clip);
}

// The row's rectangle at the layout cursor, across the available width.
gui::Rect row_rect(float height) {
  // Only measures; the cursor stays where it is, so each caller has to move it past the row
  // itself.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  return {{origin.x, origin.y}, {origin.x + gui::available_width(), origin.y + height}};
}

std::string lower_type_label(const Garment& garment) { return to_lower(garment_type(garment.file.depot_path)); }

}  // namespace

// [SECTION] Pure rules

bool garment_matches_filter(const Garment& garment, std::string_view lower_filter) {
  // `lower_filter` has to arrive in lower case: it is searched for as given, and only the
  // garment's texts are lowered.
  if (lower_filter.empty()) return true;
  // Facts carry the lowered texts ready made. A garment without them is matched by lowering its
  // name and type anew on each call, which the grid does every frame.
  if (garment.facts) {
    return garment.facts->lower_name.find(lower_filter) != std::string::npos ||
           garment_type_label_lower(garment.facts->type_order).find(lower_filter) != std::string_view::npos;
  }
  return to_lower(garment.name).find(lower_filter) != std::string::npos ||
         lower_type_label(garment).find(lower_filter) != std::string::npos;
}

// The result holds ascending positions in wardrobe.garments, not copies, so it is valid only until
// that list changes.
std::vector<size_t> manage_list_indices(const WardrobeState& wardrobe, std::string_view lower_filter) {
  std::vector<size_t> indices;
  indices.reserve(wardrobe.garments.size());
  for (size_t i = 0; i < wardrobe.garments.size(); ++i) {
    const Garment& garment = wardrobe.garments[i];
    // Without the expansion its garments get no row, whatever the filter says; a garment without
    // facts is judged by its depot path.
    if (!wardrobe.phantom_liberty_installed) {
      const bool expansion = garment.facts ? garment.facts->expansion : red4::is_ep1_depot_path(garment.file.depot_path);
      if (expansion) continue;
    }
    if (garment_matches_filter(garment, lower_filter)) indices.push_back(i);
  }
  return indices;
}

// Keeps manage_rows in step with the returned positions: manage_rows[i] is the name of garment
// rows[i], which holds only if both come from the same call.
std::vector<size_t> collect_manage_rows(WardrobeState& wardrobe, std::string_view lower_filter) {
  std::vector<size_t> rows = manage_list_indices(wardrobe, lower_filter);
  assign_row_names(wardrobe.manage_rows, wardrobe, rows);
  return rows;
}

void assign_row_names(std::vector<std::string>& names, const WardrobeState& wardrobe, std::span<const size_t> rows) {
  // Resizing and assigning reuse the strings of the previous frame, which spares most allocations
  // while the rows stay alike. The positions are not checked here and must lie inside the list.
  names.resize(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) names[i].assign(wardrobe.garments[rows[i]].name);
}

std::vector<std::string> selected_mod_names(const WardrobeState& wardrobe) {
  std::vector<std::string> names;
  for (const size_t index : wardrobe.selection) {
    // The selection holds positions and may be older than the list, so one past the end is
    // skipped.
    if (index >= wardrobe.garments.size()) continue;
    const Garment& garment = wardrobe.garments[index];
    // Only imported mods can be removed here. A garment without a source mod is the game's, and
    // one from a mod the game loads itself is passed over.
    if (garment.source_mod && !garment.from_loaded_mod) names.push_back(*garment.source_mod);
  }
  // std::unique drops only neighbouring duplicates, so the names must be sorted first: B, A, B
  // becomes A, B, B and then A, B.
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void drop_selection_past_list(WardrobeState& wardrobe) {
  // A position equal to the count is already past the end: with 10 garments, 9 stays and 10 goes.
  const size_t count = wardrobe.garments.size();
  std::erase_if(wardrobe.selection, [count](size_t index) { return index >= count; });
}

void tick_filtered_garments(WardrobeState& wardrobe, std::string_view lower_filter, bool value) {
  for (Garment& garment : wardrobe.garments)
    if (garment_matches_filter(garment, lower_filter)) garment.included = value;
  // Raised once for the whole sweep, even if no tick changed its value; a single box raises the
  // same counter in draw_manage_wardrobe_row.
  ++wardrobe.tick_generation;
}

// Works as a toggle: a click on the garment in preview ends the preview, a click on another hands
// it to the callback. Without a callback, or with a position past the list, the preview stays as
// it is. A refit is asked for in each case.
WardrobeAction preview_clicked_garment(WardrobeState& wardrobe, size_t index, const PreviewGarmentFn& preview_garment) {
  if (wardrobe.preview && wardrobe.preview->index == index)
    wardrobe.preview.reset();
  else if (preview_garment && index < wardrobe.garments.size())
    preview_garment(wardrobe, index);
  return WardrobeAction{WardrobeAction::Kind::RefitPreview, {}};
}

// The first reason that applies wins: a running listing hides the missing body, and the missing
// body hides the filter. The filter is blamed only when it holds text.
std::string_view manage_wardrobe_empty_text(bool garments_listing, BodyKind kind, std::string_view lower_filter) {
  if (garments_listing) return kListingText;
  if (kind == BodyKind::Unset) return kLoadBodyToListText;
  if (lower_filter.empty()) return kNoGarmentsText;
  return kNoMatchText;
}

// The view points into the garment's own source_mod or at a literal, so it must not be kept beyond
// the garment or a change of its mod name.
std::string_view garment_source_text(const Garment& garment) {
  if (garment.source_mod) return *garment.source_mod;
  return red4::is_ep1_depot_path(garment.file.depot_path) ? "Phantom Liberty" : "Game";
}

gui::Color manage_name_color(bool previewed, bool ticked, bool blocked) {
  const gui::Palette p = gui::palette();
  // Tested before the preview: a previewed garment that is unticked or blocked stays dim and does
  // not turn cyan.
  if (!ticked || blocked) return p.text_secondary;
  return previewed ? p.cyan : p.text;
}

float manage_wardrobe_grid_height(float available) {
  // Leaves room below for the gap and the footer: 400 points give 400 - 8 - 32 = 360. Below 136
  // points the minimum of 96 takes over, and grid and footer together need more than there is.
  return std::max(kGridMinHeight, available - kFooterGap - kFooterHeight);
}

FooterButton remove_mods_button(const std::vector<std::string>& mod_names, bool busy) {
  // Comes before the busy test, so with no removable mod selected the hover asks for a selection
  // even while a task runs.
  if (mod_names.empty()) return {false, std::string(kRemoveModsDisabledHover)};
  // Removing while a task runs would delete folders a listing or a build reads.
  if (busy) return {false, std::string(kBusyHover)};
  // The names are listed in full, so mods A and B give "Remove the garments imported from A, B".
  return {true, fmt::format("Remove the garments imported from {}", fmt::join(mod_names, ", "))};
}

FooterButton rescan_button(bool busy, bool tools_linked, BodyKind kind) {
  // One reason is shown at a time, in the order of these tests: the task that must end first, then
  // the missing tools, then the missing body.
  if (busy) return {false, std::string(kBusyHover)};
  if (!tools_linked) return {false, std::string(kToolsNotLinkedHover)};
  if (kind == BodyKind::Unset) return {false, std::string(kLoadBodyToListText)};
  return {true, std::string(kRescanHover)};
}

// [SECTION] Grid drawing

gui::Response blocked_include_checkbox(Garment& garment, size_t index, std::optional<std::string_view> block_reason) {
  // The id is built from the position and not from the name, so two garments of the same name
  // still have separate boxes.
  const std::string id = fmt::format("include{}", index);
  const std::string label = fmt::format("Include {}", garment.name);
  // The box is kIncludeBox square, inside its 20 x 24 cell.
  const float padding = std::max((kIncludeBox - ImGui::GetFontSize()) * 0.5f, 0.0f);
  // ImGui's frame height is the font size plus twice this padding: a 14-point font gets 2 and
  // comes to 18. A font above 18 gets 0 and makes the box larger, which box_size in
  // draw_manage_wardrobe_row allows for.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(padding, padding));
  gui::Response box;
  if (block_reason) {
    gui::DisabledScope disabled(true);
    // The box works on a throwaway value: a blocked garment looks unticked while garment.included
    // keeps the user's choice for the time the block ends.
    bool unticked = false;
    box = gui::tick_box(id, label, unticked);
    // Keeps the caller from raising tick_generation for a garment whose tick did not change.
    box.changed = false;
    gui::hover_text(box, *block_reason);
  } else {
    box = gui::tick_box(id, label, garment.included);
    gui::hover_text(box, kIncludeHover);
  }
  ImGui::PopStyleVar();
  return box;
}

namespace {

void draw_grid_header() {
  const gui::Palette p = gui::palette();
  const gui::Rect row = row_rect(kHeaderHeight);
  gui::DrawListPainter painter = gui::painter();
  painter.fill_rect(row, p.raised);
  constexpr std::string_view kTitles[4] = {"Include", "Name", "Source", "Type"};
  for (size_t column = 0; column < 4; ++column) paint_grid_cell(row, column, kTitles[column], p.text_secondary);
  // Half a point above the lower edge, so the stroke of 1 point lies wholly inside the header and
  // the first row does not paint over it.
  painter.segment({row.min.x, row.max.y - 0.5f}, {row.max.x, row.max.y - 0.5f}, 1.0f, p.outline);
  // Painting moved no cursor; this item reserves the header's height so that the list starts below
  // it.
  ImGui::Dummy(ImVec2(row.width(), kHeaderHeight));
}

// One garment's row; the clicked index goes to `clicked`.
void draw_manage_wardrobe_row(WardrobeState& wardrobe, size_t index, std::optional<size_t>& clicked) {
  const gui::Palette p = gui::palette();
  Garment& garment = wardrobe.garments[index];
  const gui::Rect row = row_rect(kRowHeight);
  const bool selected = wardrobe.selection.contains(index);
  const bool previewed = wardrobe.preview && wardrobe.preview->index == index;
  const std::optional<std::string_view> reason = refit_block_reason(wardrobe, garment);
  // Scopes the ids by position. The band below is called "row" in each row and would clash with
  // the others without this.
  ImGui::PushID(static_cast<int>(index));
  // The fill first, under the box and the texts; the box takes the pointer before the band.
  const bool row_hovered =
      ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(ImVec2(row.min.x, row.min.y), ImVec2(row.max.x, row.max.y));
  gui::DrawListPainter painter = gui::painter();
  if (selected)
    painter.fill_rect(row, p.cyan.at_alpha(45));
  else if (row_hovered)
    painter.fill_rect(row, p.raised);
  paint_grid_cell(row, 1, garment.name, manage_name_color(previewed, garment.included, reason.has_value()));
  paint_grid_cell(row, 2, garment_source_text(garment), garment.source_mod ? p.cyan : p.text_secondary);
  paint_grid_cell(row, 3, garment_type(garment.file.depot_path), p.text_secondary);

  // The same size that blocked_include_checkbox gives its box. At 18 points the offsets in the 20
  // x 24 cell are 1 and 3, which puts the box 11 points into the row.
  const float box_size = std::max(kIncludeBox, ImGui::GetFontSize());
  ImGui::SetCursorScreenPos(ImVec2(row.min.x + kIncludeCellX + (kIncludeCell.x - box_size) * 0.5f,
                                   row.min.y + (kIncludeCell.y - box_size) * 0.5f));
  const gui::Response box = blocked_include_checkbox(garment, index, reason);
  if (box.changed) ++wardrobe.tick_generation;

  // The band under the box: the box keeps its own pointer, hover text and clicks.
  ImGui::SetCursorScreenPos(ImVec2(row.min.x, row.min.y));
  const gui::Response band = gui::allocate(gui::widget_id("row"), row.size(), gui::Sense::Click);
  // The painted texts are no widgets, so the row's name and selected state are given to the
  // recorder here.
  gui::record_widget(band.id, band.rect, {.role = gui::Role::ListItem, .label = garment.name, .toggled = selected});
  // a garment left out says why, as the agents' listing does, above its depot path
  if (!box.hovered) gui::hover_text(band, reason ? fmt::format("{}\n{}", *reason, garment.file.depot_path) : garment.file.depot_path);
  if (band.hovered && !box.hovered) gui::set_pointing_hand();
  // The box lies on top of the band, so its click must not also select the row or switch the
  // preview.
  if (band.clicked && !box.hovered) {
    const ImGuiIO& io = ImGui::GetIO();
    // Gets the position in the whole list, not the row number, since the selection has to stay
    // right when the filter changes.
    gui::click_list_row(wardrobe.selection, wardrobe.selection_anchor, index, io.KeyShift, io.KeyCtrl);
    // Only noted here. show_manage_wardrobe acts on it after everything is drawn, so the preview
    // does not change halfway through the rows.
    clicked = index;
  }
  ImGui::PopID();
  // The box and the band both moved the cursor; setting it to the row's lower edge keeps the rows
  // exactly kRowHeight apart, the height given to gui::clipped_rows.
  ImGui::SetCursorScreenPos(ImVec2(row.min.x, row.max.y));
}

// The visible rows of the scroll area; the clicked index, if any.
std::optional<size_t> draw_manage_wardrobe_rows(WardrobeState& wardrobe, const std::vector<size_t>& rows) {
  std::optional<size_t> clicked;
  // `i` counts the shown rows and rows[i] is the place in the list: if the filter leaves garments
  // 4 and 9, the second row has i = 1 and draws garment 9.
  gui::clipped_rows(rows.size(), kRowHeight, wardrobe.manage_scroll_to,
                    [&](size_t i) { draw_manage_wardrobe_row(wardrobe, rows[i], clicked); });
  return clicked;
}

void show_manage_wardrobe_empty_text(bool garments_listing, BodyKind kind, std::string_view lower_filter) {
  gui::add_space(kSpaceBeforeEmptyText);
  // Indents the text by the same inset as the cells of the columns.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kCellInset);
  gui::label(gui::colored_text_from_str(manage_wardrobe_empty_text(garments_listing, kind, lower_filter),
                                        gui::palette().text_secondary));
}

// The grid in its deep frame; the clicked index, if any.
std::optional<size_t> show_manage_wardrobe_grid(WardrobeState& wardrobe, const std::vector<size_t>& rows,
                                                bool garments_listing, std::string_view lower_filter) {
  const gui::Palette p = gui::palette();
  std::optional<size_t> clicked;
  // Measured before BeginChild, while the available space is still that of the window around the
  // grid.
  const float height = manage_wardrobe_grid_height(ImGui::GetContentRegionAvail().y);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, gui::to_packed(p.deep));
  ImGui::PushStyleColor(ImGuiCol_Border, gui::to_packed(p.outline));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(1.0f, 1.0f));
  // Without item spacing the header, the list and the rows touch each other, as the fixed row
  // height requires.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  // This outer frame does not scroll; only the list inside it does, so the header stays in place.
  if (ImGui::BeginChild("manage_wardrobe_grid", ImVec2(0.0f, height), true,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    draw_grid_header();
    if (rows.empty()) {
      show_manage_wardrobe_empty_text(garments_listing, wardrobe.wardrobe_body_kind, lower_filter);
    } else {
      // A transparent background lets the deep fill of the outer frame show through the list.
      ImGui::PushStyleColor(ImGuiCol_ChildBg, gui::to_packed(gui::kTransparent));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
      if (ImGui::BeginChild("manage_wardrobe_list", ImVec2(0.0f, 0.0f), false))
        clicked = draw_manage_wardrobe_rows(wardrobe, rows);
      // ImGui wants EndChild even after a BeginChild that returned false, so it stands outside the
      // condition; the same goes for the outer child.
      ImGui::EndChild();
      ImGui::PopStyleVar();
      ImGui::PopStyleColor();
    }
  }
  ImGui::EndChild();
  // These counts must match the pushes above, four variables and two colours; a push added there
  // needs its pop here.
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor(2);
  return clicked;
}

// The counts, NONE, ALL and the filter field on one row.
void show_manage_wardrobe_filter_row(WardrobeState& wardrobe, std::string_view lower_filter) {
  // Lowers the text by the frame padding, so it sits level with the buttons on the same row.
  ImGui::AlignTextToFramePadding();
  // The counts ignore the filter and are read before the buttons, so a click on NONE or ALL shows
  // in them on the next frame.
  gui::label(gui::field_label(
      fmt::format("{} / {} included", included_garment_count(wardrobe), refitable_garment_count(wardrobe))));
  ImGui::SameLine();
  const gui::Response none = gui::button("NONE");
  gui::hover_text(none, kNoneHover);
  if (none.clicked) tick_filtered_garments(wardrobe, lower_filter, false);
  ImGui::SameLine();
  const gui::Response all = gui::button("ALL");
  gui::hover_text(all, kAllHover);
  if (all.clicked) tick_filtered_garments(wardrobe, lower_filter, true);
  ImGui::SameLine();
  // Edits manage_filter itself, while `lower_filter` was made before this row; typed text
  // therefore filters the grid from the next frame on. The width stays at least 1 point when the
  // buttons have used up the row.
  const gui::Response field = gui::text_field("##manage_filter", wardrobe.manage_filter, kFilterHint,
                                              std::max(gui::available_width(), 1.0f));
  gui::hover_text(field, kFilterHover);
}

// RESCAN, "+" and "-" from the right end of the footer row leftwards.
void show_garment_mod_buttons(const gui::Rect& footer, const WardrobeState& wardrobe,
                              const ManageWardrobeContext& context, WardrobeAction& action) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float y = footer.center().y - kFooterButton.y * 0.5f;
  // The free right end of the row, shared by the placements below: each takes its width off first
  // and the spacing afterwards, so the order of the calls is the order from right to left.
  float right = footer.max.x;
  // Each button at least 32 x 26, wider for its text; placed by its measured width.
  auto place = [&](std::string_view text) {
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    // With a frame padding of 8, a text 60 wide gives 76, while "-" stays at the minimum of 32.
    // The result has to agree with the width the button is drawn with, or neighbours would
    // overlap.
    const float width = std::max(kFooterButton.x, size.x + ImGui::GetStyle().FramePadding.x * 2.0f);
    right -= width;
    ImGui::SetCursorScreenPos(ImVec2(right, y));
    right -= spacing;
  };
  // Taken once, so the hover text and the action name the same mods.
  const std::vector<std::string> names = selected_mod_names(wardrobe);
  const FooterButton minus = remove_mods_button(names, context.busy);
  place("-");
  const gui::Response remove = gui::button("-", minus.enabled, kFooterButton);
  gui::hover_text(remove, minus.hover);
  // The rule is tested again beside the click, so no removal is asked for while remove_mods_button
  // forbids it.
  if (remove.clicked && minus.enabled)
    action = WardrobeAction{WardrobeAction::Kind::RemoveGarmentMods, names};
  place("+");
  const gui::Response add = gui::button("+", true, kFooterButton);
  gui::hover_text(add, kImportGarmentsHover);
  if (add.clicked) action = WardrobeAction{WardrobeAction::Kind::ImportGarments, {}};
  const FooterButton rescan = rescan_button(context.busy, context.tools_linked, wardrobe.wardrobe_body_kind);
  place("RESCAN");
  const gui::Response again = gui::button("RESCAN", rescan.enabled, kFooterButton);
  gui::hover_text(again, rescan.hover);
  if (again.clicked && rescan.enabled) action = WardrobeAction{WardrobeAction::Kind::Rescan, {}};
}

// The hint on the left, the buttons at the right end.
void show_manage_wardrobe_footer(const WardrobeState& wardrobe, const ManageWardrobeContext& context,
                                 WardrobeAction& action) {
  const gui::Rect footer = row_rect(kFooterHeight);
  const gui::StyledText hint = gui::field_label(kManageWardrobeHint);
  ImGui::SetCursorScreenPos(ImVec2(footer.min.x, footer.center().y - gui::font_line_height(*hint.font) * 0.5f));
  gui::label(hint);
  show_garment_mod_buttons(footer, wardrobe, context, action);
  // The hint and the buttons were placed by hand. The cursor goes to the footer's lower edge, and
  // the empty item makes ImGui count that height as window content.
  ImGui::SetCursorScreenPos(ImVec2(footer.min.x, footer.max.y));
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

}  // namespace

// [SECTION] Window

WardrobeAction show_manage_wardrobe(WardrobeState& wardrobe, const ManageWardrobeContext& context) {
  WardrobeAction action;
  ImGui::PushID("manage_wardrobe");
  gui::window_heading("Wardrobe");
  // Comes before the grid and the footer, which both read the selection.
  drop_selection_past_list(wardrobe);
  const std::string lower_filter = to_lower(wardrobe.manage_filter);
  show_manage_wardrobe_filter_row(wardrobe, lower_filter);
  gui::add_space(kSpaceBeforeGrid);
  // These positions stay valid for the rest of the frame, because drawing does not add or remove
  // garments: imports, removals and rescans only leave here as the returned action.
  const std::vector<size_t> rows = collect_manage_rows(wardrobe, lower_filter);
  const std::optional<size_t> clicked = show_manage_wardrobe_grid(wardrobe, rows, context.garments_listing, lower_filter);
  gui::add_space(kFooterGap);
  show_manage_wardrobe_footer(wardrobe, context, action);
  // A row click counts only when nothing else asked in this frame.
  if (clicked && action.kind == WardrobeAction::Kind::Nothing)
    action = preview_clicked_garment(wardrobe, *clicked, context.preview_garment);
  ImGui::PopID();
  return action;
}

// [SECTION] Hosting

ManageWardrobeContext manage_wardrobe_context(const App& app, PreviewGarmentFn preview_garment) {
  // A snapshot for one frame. `busy` stands for any running task and closes RESCAN and "-", while
  // `garments_listing` stands for the listing alone and only chooses the text of an empty grid.
  return ManageWardrobeContext{.garments_listing = app.wardrobe.listing_running,
                               .busy = app.tasks.busy.has_value(),
                               .tools_linked = app.env.game.has_value() && app.env.wolvenkit_cli != nullptr,
                               .preview_garment = std::move(preview_garment)};
}

}  // namespace tvl::app::wardrobe
