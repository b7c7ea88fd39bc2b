// What the three body windows (Manage Bodies, Import Body, Edit Body) answered in the frame
// being drawn: each window's content writes its answer here, and the row's answer hook carries
// it out after the window was drawn and its close handled.
#pragma once

#include "app/bodies/model/manage_bodies.h"
#include "gui/confirm_footer.h"

namespace tvl::app::bodies {

// What the body windows answered in the frame being drawn.
struct BodyWindowAnswers {
  ManageBodiesAction manage = manage_bodies_action::Nothing{};
  gui::ConfirmAnswer import = gui::ConfirmAnswer::None;
  gui::ConfirmAnswer edit = gui::ConfirmAnswer::None;
};

}  // namespace tvl::app::bodies
