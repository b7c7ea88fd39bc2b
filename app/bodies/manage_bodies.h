// Manage Bodies: the window listing every body by body group, with the include boxes of the
// groups and bodies, folding, selection, loading by double-click, each body row's context
// menu (secondary button), removing imported bodies and opening the body import; the one
// request it returns per frame and how the frame applies it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/bodies/groups_json.h"
#include "app/bodies/imported_bodies.h"
#include "app/model/bodies/manage_bodies.h"
#include "gui/palette.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::bodies {

// [SECTION] Pure rules

// Body-list indices by visible position: the members of each unfolded group, group after group.
std::vector<size_t> visible_rows(const ManageBodiesState& state, std::span<const BodyGroupEntry> groups);

// Drops the selected positions at or past `visible_count` (after bodies were removed).
void drop_positions_past(ManageBodiesState& state, size_t visible_count);

// The selected rows that are imported bodies, as body-list indices in position order.
std::vector<size_t> selected_imported_bodies(const ManageBodiesState& state, std::span<const size_t> visible,
                                             std::span<const BodyListRow> rows);

// Folds an unfolded group or unfolds a folded one; the selection and the anchor go with it.
void toggle_group_fold(ManageBodiesState& state, std::string_view group_id);

// What a click on a group's include box asks for: true unless every game file is ticked.
bool group_box_request(IncludeState include);

// "{} bodies" for a group of more than one member; empty for one.
std::string group_source_text(size_t members);

// "{}\n\nClick to fold the group." (or "unfold" for a folded group).
std::string group_hover_text(const BodyGroupEntry& group, bool folded);

// The include box's hover texts and accessible labels.
std::string group_box_hover(const BodyGroupEntry& group);
std::string group_box_label(const BodyGroupEntry& group);
std::string body_box_hover(const BodyListRow& row);
std::string body_box_label(const BodyListRow& row);

// A body row's name: the label with "  (loaded, modified)", "  (loaded)" or "  (modified)".
std::string body_row_name(const BodyListRow& row);
// Its colour: cyan when selected, else yellow when modified, else the text colour.
gui::Color body_row_color(const BodyListRow& row, bool selected);

// The "-" button: enabled, and its hover text.
struct RemoveButton {
  bool enabled = false;
  std::string_view hover;
  bool operator==(const RemoveButton&) const = default;
};
// Enabled with an imported body selected and no task running; without an imported body
// selected it says so, while a task runs it asks to wait.
RemoveButton remove_button(size_t selected_imported, bool busy);

// The table's height: the larger of 72 and the available height minus the footer, the note's
// line when a note shows, and the spacing.
float manage_bodies_table_height(float available, bool note_shown);

// The hint of the footer.
inline constexpr std::string_view kManageBodiesHint =
    "Tick what a build includes. Click a group to fold it; double-click a body to load it.";

// [SECTION] Window

// Draws the window's content for one frame over the rows and groups rebuilt for it; `busy`
// holds back the removal while a task runs. The request of the frame.
ManageBodiesAction show_manage_bodies(ManageBodiesState& state, std::span<const BodyGroupEntry> groups,
                                      std::span<const BodyListRow> rows, bool busy);

// The include box of a row, without visible text: `id_text` names it (the group id, or "body"
// and the body-list index), `label` is what agents find it by, `hover` its tooltip. `mixed` shows
// a group that has some bodies ticked. Whether it was clicked.
bool include_checkbox(std::string_view id_text, std::string_view label, std::string_view hover, bool ticked, bool mixed);

// Applies the frame's request after the window drew; the window stays open (a body loaded
// from it keeps its folds, selection and note).
void apply_manage_bodies_action(App& app, ManageBodiesState& state, const ManageBodiesAction& action);

// The window's content inside the App: rebuilds its rows and groups and draws it; the request
// waits in the App for `apply_manage_bodies_action`.
void show_manage_bodies_window(App& app);

}  // namespace tvl::app::bodies
