// The widgets only the user may press, in one place: they change the game folder or replace the
// running program. `answer_dialog` refuses their answers with these texts, and the GUI layer
// refuses an agent's UI input on them with the same texts (gui/user_only.h).
#pragma once

#include <array>
#include <string_view>

#include "gui/user_only.h"

namespace tvl::app::agent {

inline constexpr std::string_view kMoveAsideRefusal =
    "move_aside changes the game folder: that button stays the user's (see the deploy tool for what MCP may deploy)";
inline constexpr std::string_view kDeployAnywayRefusal =
    "deploy_anyway changes the game folder: that button stays the user's (see the deploy tool for what MCP may "
    "deploy)";
inline constexpr std::string_view kInstallUpdateRefusal =
    "installing an update closes and replaces the app: that button stays the user's";

// MOVE ASIDE and DEPLOY ANYWAY of "Before deploying", INSTALL NOW of the updates window.
inline constexpr std::array<gui::UserOnlyWidget, 3> kUserOnlyWidgets{{
    {"MOVE ASIDE", kMoveAsideRefusal},
    {"DEPLOY ANYWAY", kDeployAnywayRefusal},
    {"INSTALL NOW", kInstallUpdateRefusal},
}};

}  // namespace tvl::app::agent
