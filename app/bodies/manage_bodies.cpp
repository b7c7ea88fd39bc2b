// Manage Bodies: the grouped body table with its include boxes, folding and selection, the
// footer's import and removal, and the frame's request applied after drawing.
//
// [SECTION] Pure rules
// [SECTION] Table drawing (a body row's context menu: app/bodies/body_row_menu.h)
// [SECTION] Window
// [SECTION] Applying the request
#include "app/bodies/manage_bodies.h"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/base/app.h"
#include "app/bodies/body_import.h"
#include "app/bodies/body_load.h"
#include "app/bodies/body_row_menu.h"
#include "app/bodies/include_ticks.h"
#include "app/model/bodies/edit_body.h"
#include "app/base/status_row.h"
#include "gui/controls.h"
#include "gui/fonts.h"
#include "gui/glyphs.h"
#include "gui/list_selection.h"
#include "gui/recorder.h"
#include "gui/widgets.h"

namespace tvl::app::bodies {

namespace {

// Table geometry, in points.
constexpr float kRowHeight = 24.0f;
constexpr float kHeaderHeight = 24.0f;
// draw_header adds kTextCutShort to this width, which paint_cell_text takes off again, leaving the
// full 60 points for the heading.
constexpr float kIncludeColumn = 60.0f;
constexpr float kTextColumnsStart = 72.0f;  // the clickable part of a row begins here
constexpr float kTextInset = 8.0f;
constexpr float kTextCutShort = 12.0f;
// Names start at 72 + 8 + 22 = 102 points, to the right of the fold triangle, which reaches to
// 89.5 at most.
constexpr float kNameIndent = 22.0f;
constexpr float kGroupBoxX = 8.0f;
// Further in than the group's box at 8, so the boxes show which rows belong to a group.
constexpr float kBodyBoxX = 22.0f;
constexpr float kFoldTriangleX = 85.0f;
constexpr float kGuideLineX = 84.0f;
constexpr float kGameIconSize = 16.0f;
constexpr float kGameIconFromRight = 12.0f;
// The 16-point icon is centred 12 points from the column's right edge and so covers 20 to 4 points
// from it. With this reserve the name stops 26 points from the edge, 6 clear of the icon.
constexpr float kGameIconReserve = 22.0f;
constexpr float kFooterHeight = 32.0f;
constexpr float kNoteLine = 22.0f;
constexpr float kFooterGap = 8.0f;
constexpr float kTableMinHeight = 72.0f;
constexpr gui::Vec2 kFooterButton{32.0f, 26.0f};
constexpr gui::FontId kTableFont{gui::FontFamily::Proportional, 15.0f};
// Name 56 %, Source 14 %, Replaces 30 % of the row width minus the first 72 points.
constexpr float kColumnFractions[3] = {0.56f, 0.14f, 0.30f};

// The text column `column`: its left edge and width.
struct Column {
  float left = 0.0f;
  float width = 0.0f;
};

// The fractions share what is left after the first 72 points. A row 572 wide starting at 0 has 500
// to share: Name runs from 72 to 352, Source to 422, Replaces to 572.
Column text_column(const gui::Rect& row, size_t column) {
  const float w = row.width() - kTextColumnsStart;
  float left = row.min.x + kTextColumnsStart;
  for (size_t i = 0; i < column; ++i) left += w * kColumnFractions[i];
  return {left, w * kColumnFractions[column]};
}

// Paints `text` in column `column`, 8 points in plus `indent`, centred vertically, cut at the
// column's width less 12 points, the indent and `reserve`.
void paint_cell_text(const gui::Rect& row, Column c, std::string_view text, gui::Color color, float indent,
                     float reserve) {
  if (text.empty()) return;
  ImFont* f = gui::font(kTableFont);
  // Falls back to the current ImGui font when the table font is not available; the size stays that
  // of the table font.
  if (f == nullptr) f = ImGui::GetFont();
  const float x = c.left + kTextInset + indent;
  const float y = row.min.y + (row.height() - kTableFont.size) * 0.5f;
  // The maximum keeps the clip from turning inside out in a narrow column. For a column 280 wide
  // with indent 22 and reserve 22, text starts at left + 30 and may run 224 points, to left + 254.
  const float right = x + std::max(c.width - kTextCutShort - indent - reserve, 0.0f);
  const ImVec4 clip(x, row.min.y, right, row.max.y);
  // The clip rectangle cuts long text at the edge, without wrapping or an ellipsis.
  ImGui::GetWindowDrawList()->AddText(f, kTableFont.size, ImVec2(x, y), gui::to_packed(color), text.data(),
                                      text.data() + text.size(), 0.0f, &clip);
}

void column_text(const gui::Rect& row, size_t column, std::string_view text, gui::Color color, float indent = 0.0f,
                 float reserve = 0.0f) {
  paint_cell_text(row, text_column(row, column), text, color, indent, reserve);
}

// The row's rectangle at the layout cursor, across the available width.
gui::Rect row_rect(float height) {
  // Only reads the cursor. Whoever draws the row has to move the cursor to its bottom afterwards,
  // or the next row lands on top of it.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  return {{origin.x, origin.y}, {origin.x + gui::available_width(), origin.y + height}};
}

}  // namespace

// [SECTION] Pure rules

std::vector<size_t> visible_rows(const ManageBodiesState& state, std::span<const BodyGroupEntry> groups) {
  // Place in this list is a row's position, which the selection stores; the value there is the
  // body's index in the body list. With group A {0, 2} folded and group B {1, 3} open the result
  // is {1, 3}, so position 0 means body 1.
  std::vector<size_t> rows;
  for (const BodyGroupEntry& group : groups) {
    if (state.folded_groups.contains(group.id)) continue;
    rows.insert(rows.end(), group.members.begin(), group.members.end());
  }
  return rows;
}

void drop_positions_past(ManageBodiesState& state, size_t visible_count) {
  // The list can get shorter between frames, for instance after a removal, and a leftover position
  // would then point past its end.
  std::erase_if(state.selected_rows, [visible_count](size_t position) { return position >= visible_count; });
}

// Turns selected positions into body indices by way of `visible`, which must come from the same
// fold state as the positions. Game bodies are passed over, so a mixed selection yields its
// imported bodies alone.
std::vector<size_t> selected_imported_bodies(const ManageBodiesState& state, std::span<const size_t> visible,
                                             std::span<const BodyListRow> rows) {
  std::vector<size_t> indices;
  for (size_t position : state.selected_rows) {
    if (position >= visible.size()) continue;
    const size_t index = visible[position];
    if (index < rows.size() && rows[index].imported) indices.push_back(index);
  }
  return indices;
}

void toggle_group_fold(ManageBodiesState& state, std::string_view group_id) {
  const std::string id(group_id);
  // erase returns how many entries it removed: 0 means the group was open, so it is folded now;
  // otherwise the erase itself has unfolded it.
  if (!state.folded_groups.erase(id)) state.folded_groups.insert(id);
  // Positions of the old layout would name other rows now.
  state.selected_rows.clear();
  state.anchor.reset();
}

// A partly ticked group is asked to tick, not untick, so a click on a mixed box fills the group
// first and only a click on a full one empties it.
bool group_box_request(IncludeState include) { return include != IncludeState::All; }

// Empty for a group of one, where a count would tell nothing.
std::string group_source_text(size_t members) { return members > 1 ? fmt::format("{} bodies", members) : std::string(); }

std::string group_hover_text(const BodyGroupEntry& group, bool folded) {
  return fmt::format("{}\n\nClick to {} the group.", group.description, folded ? "unfold" : "fold");
}

std::string group_box_hover(const BodyGroupEntry& group) {
  return fmt::format(
      "Tick to build every body of {} (one per game file); untick to leave the group out.\n\n{}", group.label,
      group.description);
}

// The "(group)" ending keeps this label apart from body_box_label's when a group and a body share
// a name.
std::string group_box_label(const BodyGroupEntry& group) { return fmt::format("Include {} (group)", group.label); }

// An included body gets the first text whether modified or not; being modified matters only for
// bodies left out.
std::string body_box_hover(const BodyListRow& row) {
  if (row.included) return "Builds include this body. Untick to leave it out (its edits are kept).";
  if (row.modified) return "Builds leave this body out; its edits are kept. Tick to include it.";
  return "Tick to include this body in builds, at its sliders (the game's shape when none moved: its group's wardrobe "
         "and physics still go in).";
}

std::string body_box_label(const BodyListRow& row) { return fmt::format("Include {}", row.label); }

// The combined case has to come first, since either single test would also match it and drop half
// of the suffix.
std::string body_row_name(const BodyListRow& row) {
  if (row.loaded && row.modified) return row.label + "  (loaded, modified)";
  if (row.loaded) return row.label + "  (loaded)";
  if (row.modified) return row.label + "  (modified)";
  return row.label;
}

// Selection outranks modification, so a selected modified body is cyan; its "(modified)" suffix
// still tells.
gui::Color body_row_color(const BodyListRow& row, bool selected) {
  const gui::Palette p = gui::palette();
  if (selected) return p.cyan;
  return row.modified ? p.yellow : p.text;
}

// An empty selection is reported before a running task, so with both true the hover asks for a
// selection.
RemoveButton remove_button(size_t selected_imported, bool busy) {
  if (selected_imported == 0) return {false, "Select imported bodies to remove; game bodies stay"};
  // Removing while a task runs would delete folders the task reads, or let it bring a body back.
  if (busy) return {false, "Wait for the current task to finish"};
  return {true, "Remove the selected imported bodies"};
}

// Leaves room below the table for the footer, its gap and, when shown, the note. Of 400 points the
// table gets 360, or 338 with a note; of 100 points it gets the minimum of 72 instead of 60.
float manage_bodies_table_height(float available, bool note_shown) {
  return std::max(kTableMinHeight, available - kFooterHeight - (note_shown ? kNoteLine : 0.0f) - kFooterGap);
}

// [SECTION] Table drawing

bool include_checkbox(std::string_view id_text, std::string_view label, std::string_view hover, bool ticked, bool mixed) {
  // The extra ID scope keeps the box's ID apart from other widgets of the row.
  ImGui::PushID("include_box");
  // A smaller frame keeps the box inside the 24-point row.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(3.0f, 3.0f));
  // The box works on a copy and reports only that it was clicked. The tick changes once the
  // request has been applied and the rows are built afresh.
  bool value = ticked;
  const gui::Response r = gui::tick_box(id_text, label, value, mixed);
  ImGui::PopStyleVar();
  gui::hover_text(r, hover);
  ImGui::PopID();
  return r.changed;
}

namespace {

// Points right when folded and down when open, centred on the same spot in both cases.
void paint_fold_triangle(const gui::Rect& row, bool folded) {
  const gui::Vec2 c{row.min.x + kFoldTriangleX, row.center().y};
  const gui::Color yellow = gui::palette().yellow;
  gui::DrawListPainter painter = gui::painter();
  if (folded) {
    const gui::Vec2 points[3] = {{c.x - 2.5f, c.y - 4.5f}, {c.x - 2.5f, c.y + 4.5f}, {c.x + 3.5f, c.y}};
    painter.fill_convex(points, yellow);
  } else {
    const gui::Vec2 points[3] = {{c.x - 4.5f, c.y - 2.5f}, {c.x + 4.5f, c.y - 2.5f}, {c.x, c.y + 3.5f}};
    painter.fill_convex(points, yellow);
  }
}

// Places the next item at `x` points from the row's left edge, centred in the row.
void at_row(const gui::Rect& row, float x, float item_height) {
  ImGui::SetCursorScreenPos(ImVec2(row.min.x + x, row.min.y + (row.height() - item_height) * 0.5f));
}

// The 6 points are the 3-point frame padding include_checkbox pushes, above and below the text;
// change both together, or the boxes are no longer centred in their rows.
float include_box_height() { return ImGui::GetFontSize() + 6.0f; }

void draw_header() {
  const gui::Palette p = gui::palette();
  const gui::Rect row = row_rect(kHeaderHeight);
  gui::DrawListPainter painter = gui::painter();
  painter.fill_rect(row, p.raised);
  // The box column is not one of the three text columns, so its cell is put together by hand from
  // the row's left edge.
  paint_cell_text(row, {row.min.x, kIncludeColumn + kTextCutShort}, "Include", p.text_secondary, 0.0f, 0.0f);
  const char* names[3] = {"Name", "Source", "Replaces"};
  for (size_t i = 0; i < 3; ++i) column_text(row, i, names[i], p.text_secondary);
  painter.segment({row.min.x, row.max.y - 0.5f}, {row.max.x, row.max.y - 0.5f}, 1.0f, p.outline);
  // Painting takes up no layout space; this moves the cursor past the header so the rows begin
  // below it.
  ImGui::Dummy(ImVec2(row.width(), kHeaderHeight));
}

// The clickable part starts right of the box, so ticking the group does not also fold it. The area
// is allocated before anything is painted because the background depends on whether it is hovered.
void draw_group_row(ManageBodiesState& state, const BodyGroupEntry& group, ManageBodiesAction& action) {
  const gui::Palette p = gui::palette();
  const gui::Rect row = row_rect(kRowHeight);
  const bool folded = state.folded_groups.contains(group.id);
  ImGui::PushID("manage_bodies_group");
  ImGui::PushID(group.id.c_str());
  at_row(row, kTextColumnsStart, kRowHeight);
  const gui::Response click =
      gui::allocate(gui::widget_id("row"), {row.width() - kTextColumnsStart, kRowHeight}, gui::Sense::Click);
  gui::DrawListPainter painter = gui::painter();
  painter.fill_rect(row, p.raised.at_alpha(160));
  if (click.hovered) painter.fill_rect(click.rect, p.raised);
  paint_fold_triangle(row, folded);
  column_text(row, 0, group.label, p.yellow, kNameIndent);
  column_text(row, 1, group_source_text(group.members.size()), p.text_secondary);
  // Agents find the row by its group's label; its state is whether it shows its bodies.
  gui::record_widget(click.id, click.rect,
                     {.role = gui::Role::DisclosureTriangle, .label = group.label, .toggled = !folded});
  gui::hover_text(click, group_hover_text(group, folded));
  if (click.hovered) gui::set_pointing_hand();
  // This frame still shows the old triangle, but the caller looks up the fold state again after
  // this row, so the bodies appear or vanish at once.
  if (click.clicked) toggle_group_fold(state, group.id);
  at_row(row, kGroupBoxX, include_box_height());
  // A box is either ticked (All) or mixed (Some), never both; what a click asks for comes from
  // group_box_request, not from the box.
  if (include_checkbox(group.id, group_box_label(group), group_box_hover(group), group.include == IncludeState::All,
                       group.include == IncludeState::Some))
    action = manage_bodies_action::SetGroupIncluded{group.id, group_box_request(group.include)};
  ImGui::PopID();
  ImGui::PopID();
  // at_row moved the cursor about inside the row; the next row_rect reads it and needs it at this
  // row's bottom.
  ImGui::SetCursorScreenPos(ImVec2(row.min.x, row.max.y));
}

// `index` is the body's place in the body list and goes into requests and widget IDs; `position`
// is its place among the visible rows and is used for selection. Folding changes the second but
// not the first.
void draw_body_row(ManageBodiesState& state, size_t index, size_t position, const BodyListRow& body,
                   ManageBodiesAction& action) {
  const gui::Palette p = gui::palette();
  const gui::Rect row = row_rect(kRowHeight);
  const bool selected = state.selected_rows.contains(position);
  ImGui::PushID("manage_bodies_body");
  // Built on the index, so a body keeps its widget IDs when folding another group moves its row.
  ImGui::PushID(static_cast<int>(index));
  at_row(row, kTextColumnsStart, kRowHeight);
  const gui::Response click =
      gui::allocate(gui::widget_id("row"), {row.width() - kTextColumnsStart, kRowHeight}, gui::Sense::Click);
  // The highlight covers the whole row, box included, while click.hovered covers only the part
  // from 72 points on. The window test prevents a highlight when another window lies over the
  // table.
  const bool row_hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(ImVec2(row.min.x, row.min.y),
                                                                                  ImVec2(row.max.x, row.max.y));
  gui::DrawListPainter painter = gui::painter();
  if (selected)
    painter.fill_rect(row, p.cyan.at_alpha(45));
  else if (row_hovered)
    painter.fill_rect(row, p.raised);
  const float reserve = body.imported ? 0.0f : kGameIconReserve;
  column_text(row, 0, body_row_name(body), body_row_color(body, selected), kNameIndent, reserve);
  if (!body.imported) {
    const Column name = text_column(row, 0);
    const gui::Vec2 c{name.left + name.width - kGameIconFromRight, row.center().y};
    const gui::Vec2 half{kGameIconSize * 0.5f, kGameIconSize * 0.5f};
    gui::paint_game_icon(painter, {c - half, c + half}, p.yellow);
  }
  painter.fill_rect({{row.min.x + kGuideLineX, row.min.y}, {row.min.x + kGuideLineX + 1.0f, row.max.y}}, p.outline);
  if (body.imported)
    column_text(row, 1, "Imported", p.cyan);
  else
    column_text(row, 1, "Game", p.text_secondary);
  column_text(row, 2, body.replaces, p.text_secondary);
  gui::record_widget(click.id, click.rect, {.role = gui::Role::ListItem, .label = body.label, .toggled = selected});
  gui::hover_text(click, body.label);
  // Tested before the single click, so a double click loads the body without also going through
  // the selection rules.
  if (click.double_clicked) {
    action = manage_bodies_action::LoadBody{index};
  } else if (click.clicked) {
    const ImGuiIO& io = ImGui::GetIO();
    gui::click_list_row(state.selected_rows, state.anchor, position, io.KeyShift, io.KeyCtrl);
  }
  at_row(row, kBodyBoxX, include_box_height());
  // The request carries the opposite of the tick as drawn, since the box itself stores nothing.
  if (include_checkbox(fmt::format("body{}", index), body_box_label(body), body_box_hover(body), body.included, false))
    action = manage_bodies_action::SetBodyIncluded{index, !body.included};
  // Comes last, so a choice from the menu replaces a request the same row made earlier in the
  // frame.
  body_row_context_menu(click, {index, body.imported, body.included}, action);
  ImGui::PopID();
  ImGui::PopID();
  ImGui::SetCursorScreenPos(ImVec2(row.min.x, row.max.y));
}

}  // namespace

// [SECTION] Window

ManageBodiesAction show_manage_bodies(ManageBodiesState& state, std::span<const BodyGroupEntry> groups,
                                      std::span<const BodyListRow> rows, bool busy) {
  // A frame yields one request at most: each control overwrites `action`, so the one drawn last
  // wins, and the footer's buttons come after all rows.
  ManageBodiesAction action = manage_bodies_action::Nothing{};
  const std::vector<size_t> visible = visible_rows(state, groups);
  // Has to run before the selection is read below and before rows are drawn as selected.
  drop_positions_past(state, visible.size());
  gui::window_heading("Bodies");
  // Taken before the rows handle clicks, so the "-" button follows a new selection one frame
  // later.
  const std::vector<size_t> removable = selected_imported_bodies(state, visible, rows);

  // The table in its deep panel.
  const gui::Palette p = gui::palette();
  const float height = manage_bodies_table_height(ImGui::GetContentRegionAvail().y, state.note.has_value());
  ImGui::PushStyleColor(ImGuiCol_ChildBg, gui::to_packed(p.deep));
  ImGui::PushStyleColor(ImGuiCol_Border, gui::to_packed(p.outline));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(1.0f, 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  // The outer child does not scroll, which keeps the header in place; the rows scroll in a child
  // of their own.
  if (ImGui::BeginChild("manage_bodies_table", ImVec2(0.0f, height), true,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    draw_header();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, gui::to_packed(gui::kTransparent));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    if (ImGui::BeginChild("manage_bodies_rows", ImVec2(0.0f, 0.0f), false)) {
      size_t position = 0;
      for (const BodyGroupEntry& group : groups) {
        draw_group_row(state, group, action);
        // Looked up after the group's row was drawn, as a click there may just have changed it.
        // Positions then follow the new layout, for which the toggle has already emptied the
        // selection.
        if (state.folded_groups.contains(group.id)) continue;
        for (size_t index : group.members) {
          if (index < rows.size()) draw_body_row(state, index, position, rows[index], action);
          // Counts a member even when its index is out of range and nothing is drawn, because
          // visible_rows lists it too; otherwise later rows would be selected under the wrong
          // position.
          ++position;
        }
      }
      // The last row ended by setting the cursor, and ImGui extends the scrollable content only
      // for submitted items.
      ImGui::Dummy(ImVec2(0.0f, 0.0f));
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
  }
  // ImGui requires EndChild whether or not BeginChild returned true, so it stands outside the
  // `if`; the same goes for the inner child.
  ImGui::EndChild();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);

  if (state.note) {
    gui::add_space(4.0f);
    gui::label(gui::colored_text(*state.note, p.yellow));
  }

  // The footer: the hint on the left, "+" and "-" at the right end.
  gui::add_space(kFooterGap);
  const gui::Rect footer = row_rect(kFooterHeight);
  const gui::StyledText hint = gui::field_label(kManageBodiesHint);
  // Hint and buttons are placed by screen position from `footer`, each centred on its middle, so
  // their differing heights do not shift one another.
  ImGui::SetCursorScreenPos(ImVec2(footer.min.x, footer.center().y - gui::font_line_height(*hint.font) * 0.5f));
  gui::label(hint);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float button_y = footer.center().y - kFooterButton.y * 0.5f;
  // Placed from the right edge inwards. With the footer ending at 600 and a spacing of 8, "-"
  // starts at 568 and "+" at 600 - 64 - 8 = 528.
  ImGui::SetCursorScreenPos(ImVec2(footer.max.x - kFooterButton.x, button_y));
  // Given the number of removable bodies, not of selected rows, so a selection of game bodies
  // alone leaves the button disabled.
  const RemoveButton minus = remove_button(removable.size(), busy);
  const gui::Response remove = gui::button("-", minus.enabled, kFooterButton);
  gui::hover_text(remove, minus.hover);
  if (remove.clicked && minus.enabled) action = manage_bodies_action::RemoveImported{removable};
  ImGui::SetCursorScreenPos(ImVec2(footer.max.x - 2.0f * kFooterButton.x - spacing, button_y));
  const gui::Response add = gui::button("+", true, kFooterButton);
  gui::hover_text(add, "Import a body .mesh, or the bodies in a mod .archive");
  if (add.clicked) action = manage_bodies_action::Import{};
  ImGui::SetCursorScreenPos(ImVec2(footer.min.x, footer.max.y));
  // Submits an item at the footer's bottom so that the window's content includes it after the
  // cursor was set by hand.
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
  return action;
}

// [SECTION] Applying the request

void apply_manage_bodies_action(App& app, ManageBodiesState& state, const ManageBodiesAction& action) {
  namespace a = manage_bodies_action;
  // While a task runs, Import, LoadBody and EditBody are dropped without a message; ticking bodies
  // and groups still goes through.
  const bool busy = app.tasks.busy.has_value();
  // Requests without a branch, such as Nothing, do nothing. A newly added request type would
  // compile and be ignored in the same way until it gets a branch here.
  std::visit(
      [&](const auto& request) {
        using T = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<T, a::Import>) {
          if (!busy) open_import_body_dialog(app);
        } else if constexpr (std::is_same_v<T, a::RemoveImported>) {
          // Positions refer to the list before the removal, so they are dropped first, whatever
          // the outcome.
          state.selected_rows.clear();
          show_outcome(app, remove_imported_bodies(app, request.indices));
        } else if constexpr (std::is_same_v<T, a::LoadBody>) {
          // the window stays open with its folds, selection and note
          if (busy || request.index >= app.body_list.entries.size()) return;
          show_outcome(app, load_body(app, app.body_list.entries[request.index]));
        } else if constexpr (std::is_same_v<T, a::SetBodyIncluded>) {
          // The result replaces the note each time, so a tick that unticked no other body clears
          // the previous note.
          if (request.index < app.body_list.entries.size())
            state.note = set_body_included(app, app.body_list.entries[request.index], request.included);
        } else if constexpr (std::is_same_v<T, a::SetGroupIncluded>) {
          // A group ID that does not parse is ignored. The note is cleared because it spoke of an
          // earlier tick of a single body.
          if (const auto group = parse_body_group(request.group)) {
            set_body_group_included(app, *group, request.included);
            state.note.reset();
          }
        } else if constexpr (std::is_same_v<T, a::EditBody>) {
          if (busy || request.index >= app.body_list.entries.size()) return;
          const BodyEntry& entry = app.body_list.entries[request.index];
          // Only imported bodies have a settings record to edit. It is found by its root, and when
          // none matches, the edit window's state stays as it is.
          if (!entry.imported) return;
          for (const settings::ImportedBody& record : app.settings.imported_bodies)
            if (record.root == *entry.imported) {
              app.windows.edit_body = edit_body_form(record);
              break;
            }
        }
      },
      action);
}

void show_manage_bodies_window(App& app) {
  // The window is open exactly while its state exists.
  if (!app.windows.manage_bodies) return;
  // Everything shown is rebuilt from the App each frame, so applied requests turn up without
  // further bookkeeping. Group members index both `rows` and the body list's entries, so body_rows
  // and body_list_rows must keep the bodies in the same order.
  const std::vector<BodyListRow> rows = body_list_rows(app);
  const std::vector<BodyRow> include_rows = body_rows(app);
  const std::vector<GroupMembers> groups = split_into_body_groups(include_rows);
  const std::vector<BodyGroupEntry> entries = body_group_descriptions(app.body_list.include_map, include_rows, groups);
  // The answer is only stored here, so the lists being drawn do not change underneath the drawing
  // code. Each frame with the window open overwrites it, with Nothing when no control was used.
  app.body_list.window_answers.manage =
      show_manage_bodies(*app.windows.manage_bodies, entries, rows, app.tasks.busy.has_value());
}

}  // namespace tvl::app::bodies
