// Manage Bodies' records: the window's state while it is open and the one request it returns
// per frame.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tvl::app::bodies {

// The window's state (the App's `windows.manage_bodies`; none while it is closed). Positions
// count the body rows as shown, from 0, group after group, leaving out folded groups; a click
// changes the selection by `gui::click_list_row`.
struct ManageBodiesState {
  std::optional<size_t> anchor;          // the row of the last plain click or Ctrl+click
  std::set<size_t> selected_rows;        // visible positions
  std::optional<std::string> note;       // shown under the table
  std::set<std::string> folded_groups;   // group ids whose body rows are hidden

  bool operator==(const ManageBodiesState&) const = default;
};

namespace manage_bodies_action {
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
struct Import {
  bool operator==(const Import&) const = default;
};
struct RemoveImported {
  std::vector<size_t> indices;  // body-list indices
  bool operator==(const RemoveImported&) const = default;
};
struct LoadBody {
  size_t index = 0;
  bool operator==(const LoadBody&) const = default;
};
struct SetBodyIncluded {
  size_t index = 0;
  bool included = false;
  bool operator==(const SetBodyIncluded&) const = default;
};
struct SetGroupIncluded {
  std::string group;
  bool included = false;
  bool operator==(const SetGroupIncluded&) const = default;
};
// Edit Body for the imported body of a row (the body row's context menu).
struct EditBody {
  size_t index = 0;
  bool operator==(const EditBody&) const = default;
};
}  // namespace manage_bodies_action

// The window's one request of a frame; when several controls act, the last one drawn wins.
using ManageBodiesAction =
    std::variant<manage_bodies_action::Nothing, manage_bodies_action::Import, manage_bodies_action::RemoveImported,
                 manage_bodies_action::LoadBody, manage_bodies_action::SetBodyIncluded,
                 manage_bodies_action::SetGroupIncluded, manage_bodies_action::EditBody>;

}  // namespace tvl::app::bodies
