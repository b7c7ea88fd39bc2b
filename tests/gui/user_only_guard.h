// Sets the widgets reserved for the user and the agent-input switch for one test, and puts back
// the defaults (no list, no agent input, no refusal kept) when it ends.
#pragma once

#include <span>

#include "gui/user_only.h"

namespace tvl::gui::testing {

class UserOnlyGuard {
 public:
  UserOnlyGuard(std::span<const UserOnlyWidget> widgets, bool agent_input) {
    set_user_only_widgets(widgets);
    set_agent_input(agent_input);
  }
  ~UserOnlyGuard() {
    set_user_only_widgets({});
    set_agent_input(false);
    (void)take_user_only_refusal();
  }
  UserOnlyGuard(const UserOnlyGuard&) = delete;
  UserOnlyGuard& operator=(const UserOnlyGuard&) = delete;
};

}  // namespace tvl::gui::testing
