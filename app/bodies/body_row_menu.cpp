// The body row's context menu: its entries, and its pop-up opened by the secondary button.
#include "app/bodies/body_row_menu.h"

#include <imgui.h>

#include "gui/controls.h"

namespace tvl::app::bodies {

namespace {

constexpr const char* kMenuPopup = "body_row_menu";

}  // namespace

std::array<BodyRowMenuEntry, 3> body_row_menu_entries(const BodyRowMenuBody& body) {
  namespace a = manage_bodies_action;
  return {{
      {kEditBodyEntry, body.imported, body.imported ? kEditBodyEntryHover : kEditBodyEntryDisabledHover,
       a::EditBody{body.index}},
      {body.included ? kLeaveOutEntry : kIncludeEntry, true,
       body.included ? kLeaveOutEntryHover : kIncludeEntryHover, a::SetBodyIncluded{body.index, !body.included}},
      {kLoadEntry, true, kLoadEntryHover, a::LoadBody{body.index}},
  }};
}

void body_row_menu(const BodyRowMenuBody& body, ManageBodiesAction& action) {
  const std::array<BodyRowMenuEntry, 3> entries = body_row_menu_entries(body);
  for (size_t i = 0; i < entries.size(); ++i) {
    const BodyRowMenuEntry& entry = entries[i];
    // A pressed entry closes the menu itself (the toolkit's menu item does, in this frame).
    const gui::Response r = gui::menu_item(entry.label, {}, entry.enabled);
    gui::hover_text(r, entry.hover);
    if (r.clicked && entry.enabled) action = entry.action;
    if (i == 0) gui::separator();
  }
}

void body_row_context_menu(const gui::Response& row, const BodyRowMenuBody& body, ManageBodiesAction& action) {
  ImGui::PushID(kMenuPopup);
  if (row.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopup(kMenuPopup);
  // the list keeps the menus' margin, not the table's cramped one it opens from
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(gui::kMenuPadding.x, gui::kMenuPadding.y));
  const bool open = ImGui::BeginPopup(kMenuPopup);
  ImGui::PopStyleVar();
  if (open) {
    body_row_menu(body, action);
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

}  // namespace tvl::app::bodies
