// What the three body windows (Manage Bodies, Import Body, Edit Body) answered in the frame
// being drawn: Manage Bodies' content writes its request here, and bodies::answer_manage_bodies
// carries it out after the window was drawn (Import Body's and Edit Body's answers stay local
// to the frame's show_windows).
#pragma once

#include "app/model/bodies/manage_bodies.h"
#include "gui/confirm_footer.h"

namespace tvl::app::bodies {

// What the body windows answered in the frame being drawn.
struct BodyWindowAnswers {
  ManageBodiesAction manage = manage_bodies_action::Nothing{};
  gui::ConfirmAnswer import = gui::ConfirmAnswer::None;
  gui::ConfirmAnswer edit = gui::ConfirmAnswer::None;
};

}  // namespace tvl::app::bodies
