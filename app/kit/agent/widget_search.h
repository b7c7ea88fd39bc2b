// Finding widgets the way a person names them: by their text and, where needed, their kind.
// Labels are compared normalised, roles loosely; a window's recorded rows are matched first,
// and the rows of a long list that are not laid out yet are matched from the list's recorded
// texts. The JSON objects ui_find answers with.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "gui/recorder.h"

namespace tvl::app::agent {

// A label as compared: Unicode white space trimmed at both ends, every leading "> " pair
// removed, trimmed again, then lower-cased with full Unicode case mapping.
std::string normalize_label(std::string_view label);

// Whether `role` (a recorded role text) matches the role query: the query lower-cased without
// spaces, hyphens and underscores equals the role, or begins or ends it. A missing query, or
// one empty after that, matches every role.
bool role_matches(std::string_view role, const std::optional<std::string>& query);

// The rows that match: those whose role matches `role`; with a label (not empty normalised),
// those whose normalised label or value equals it, or, when none equals it and `exact` is
// false, those whose normalised label or value contains it. In list order.
std::vector<std::reference_wrapper<const gui::WidgetRow>> match_widgets(const std::vector<gui::WidgetRow>& rows,
                                                                        const std::optional<std::string>& label,
                                                                        const std::optional<std::string>& role,
                                                                        bool exact);

// One row of a window's virtual list: its text as the list shows it, whether it carries an
// Include box, and its index in the list.
struct ListRow {
  std::string text;
  bool include_box = false;
  size_t index = 0;
  friend bool operator==(const ListRow&, const ListRow&) = default;
};

// What a list row can be found as: the row itself (listitem, its text), then its Include box
// (checkbox, "Include " and its text) when it has one.
struct ListCandidate {
  std::string_view role;
  std::string label;
};
std::vector<ListCandidate> list_row_candidates(const ListRow& row);

// True when a candidate's role matches `role` and its normalised label equals
// `normalized_label` (`exact`) or contains it.
bool row_matches_query(const std::vector<ListCandidate>& candidates, const std::optional<std::string>& role,
                       std::string_view normalized_label, bool exact);

// The first row, in list order, that row_matches_query holds for; none otherwise.
std::optional<ListRow> first_matching_list_row(const std::vector<ListRow>& rows, std::string_view normalized_label,
                                               const std::optional<std::string>& role, bool exact);

// The offscreen row a query names: none without a label (or one empty normalised); else the
// first row matching exactly, else the first matching by part.
std::optional<ListRow> offscreen_list_row(const std::vector<ListRow>& rows, const std::optional<std::string>& label,
                                          const std::optional<std::string>& role);

// The widget object of `row` in window `window` (short name): window, id, role, label, value,
// number, range, toggled, enabled, visible, rect {x, y, w, h}, center; non-finite numbers null.
Json widgets_json(const gui::WidgetRow& row, std::string_view window);

// The answer of ui_find for one window's list: the matches of match_widgets as widget objects,
// followed by one offscreen object per candidate of `list` whose role matches, whose label
// equals no match's label and contains the label (by part, whatever `exact`), normalised.
Json find_widgets_json(const gui::WindowWidgets& widgets, std::string_view window, const std::vector<ListRow>& list,
                       const std::optional<std::string>& label, const std::optional<std::string>& role, bool exact);

}  // namespace tvl::app::agent
