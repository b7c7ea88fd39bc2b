// Widgets only the user may press. The program names them once, each with the refusal an agent
// is given; while the input of a frame may come from an agent's UI job, such a widget drawn by
// the standard controls ignores its click, change or activation, whichever way the input
// reached it (pointer, keys or accessibility request), and the refusal is kept for the job to
// answer with.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/ui.h"

namespace tvl::gui {

// A widget reserved for the user: its visible label (the part before "##") and the refusal.
struct UserOnlyWidget {
  std::string_view label;
  std::string_view refusal;
};

// Sets the reserved widgets; the list is kept by reference, so it lives as long as the program.
void set_user_only_widgets(std::span<const UserOnlyWidget> widgets);
// Whether the input of the frames drawn from now on may come from an agent.
void set_agent_input(bool agent_input);
// The refusal for the widget labelled `label` while agent input is on; none otherwise.
std::optional<std::string_view> user_only_refusal(std::string_view label);
// Called by a control after its widget `label` was drawn: when the widget clicked or changed
// while it is refused, clears the response's click and change, keeps the refusal and returns
// true (the control then undoes its value change).
bool refuse_user_only(Response& response, std::string_view label);
// The refusal kept since the last call, once.
std::optional<std::string> take_user_only_refusal();

}  // namespace tvl::gui
