// The confirm-and-cancel footer of the form windows.
#include "gui/confirm_footer.h"

#include <imgui.h>

#include "gui/controls.h"
#include "gui/ui.h"

namespace tvl::gui {

namespace {

constexpr float kFooterSpace = 8.0f;  // points between the form and its buttons

}  // namespace

ConfirmAnswer confirm_footer(std::string_view confirm_label, bool ready, std::string_view confirm_hover,
                             std::string_view cancel_hover) {
  ConfirmAnswer answer = ConfirmAnswer::None;
  add_space(kFooterSpace);
  const Response confirm = button(confirm_label, ready);
  hover_text(confirm, confirm_hover);
  if (confirm.clicked && ready) answer = ConfirmAnswer::Confirm;
  ImGui::SameLine();
  const Response cancel = button("CANCEL");
  hover_text(cancel, cancel_hover);
  if (cancel.clicked) answer = ConfirmAnswer::Cancel;
  return answer;
}

}  // namespace tvl::gui
