// The widgets reserved for the user and the refusal of agents' input on them. Drawing runs on
// the user-interface thread only, so the state is the thread's own.
#include "gui/user_only.h"

namespace tvl::gui {

namespace {

struct UserOnlyState {
  std::span<const UserOnlyWidget> widgets;
  bool agent_input = false;
  std::optional<std::string> refused;
};

UserOnlyState& state() {
  thread_local UserOnlyState held;
  return held;
}

}  // namespace

void set_user_only_widgets(std::span<const UserOnlyWidget> widgets) { state().widgets = widgets; }

void set_agent_input(bool agent_input) { state().agent_input = agent_input; }

std::optional<std::string_view> user_only_refusal(std::string_view label) {
  const UserOnlyState& held = state();
  if (!held.agent_input) return std::nullopt;
  const std::string_view shown = visible_label(label);
  for (const UserOnlyWidget& widget : held.widgets)
    if (widget.label == shown) return widget.refusal;
  return std::nullopt;
}

bool refuse_user_only(Response& response, std::string_view label) {
  if (!response.clicked && !response.changed && !response.double_clicked) return false;
  const std::optional<std::string_view> refusal = user_only_refusal(label);
  if (!refusal) return false;
  response.clicked = false;
  response.changed = false;
  response.double_clicked = false;
  state().refused = std::string(*refusal);
  return true;
}

std::optional<std::string> take_user_only_refusal() {
  std::optional<std::string> refused = std::move(state().refused);
  state().refused.reset();
  return refused;
}

}  // namespace tvl::gui
