// The modal area: two toolkit windows per prompt, the backdrop over the whole window and the
// prompt above it. Both come to the front when the prompt appears; later prompts appear above
// earlier ones, and popups opened from a prompt stay above it.
#include "gui/modal.h"

#include "gui/input.h"
#include "gui/painter.h"
#include "gui/window_context.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstring>
#include <string>

namespace tvl::gui {

namespace {

constexpr const char* kBackdropSuffix = "##modal_backdrop";

constexpr ImGuiWindowFlags kBackdropFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                            ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                            ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                            ImGuiWindowFlags_NoFocusOnAppearing;
// The prompt comes to the front when it appears, never on a click: the host's drop shadow goes
// under floating windows that come forward on focus, and a prompt has no shadow.
constexpr ImGuiWindowFlags kPromptFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                          ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoBringToFrontOnFocus;

bool is_backdrop(const ImGuiWindow* window) {
  const size_t name_length = std::strlen(window->Name);
  const size_t suffix_length = std::strlen(kBackdropSuffix);
  return name_length >= suffix_length && std::strcmp(window->Name + name_length - suffix_length, kBackdropSuffix) == 0;
}

// True when `prompt` was drawn in the last frame and no other prompt drawn then stands above
// it: the topmost prompt when this frame's input arrived.
bool topmost_since_last_frame(const ImGuiWindow* prompt) {
  if (!prompt || !prompt->WasActive) return false;
  const ImGuiContext& g = *GImGui;
  bool above = false;
  for (const ImGuiWindow* window : g.Windows) {
    if (window == prompt) {
      above = true;
      continue;
    }
    if (above && window->WasActive && is_backdrop(window)) return false;
  }
  return above;
}

}  // namespace

bool modal_area(std::string_view id, float content_width, const PanelFrame& frame, const std::function<void()>& content) {
  const std::string prompt_name(id);
  const std::string backdrop_name = prompt_name + kBackdropSuffix;
  // Escape belongs to the prompt that was on top when it was pressed; one appearing in this
  // frame was not there yet.
  const bool escape = key_pressed(Key::Escape) && topmost_since_last_frame(ImGui::FindWindowByName(prompt_name.c_str()));
  // A press on the backdrop while a menu or a combo list is open only closes that popup.
  const bool popup_open = frame_interaction().popup_open;

  const ImGuiIO& io = ImGui::GetIO();
  bool backdrop_pressed = false;
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(backdrop_name.c_str(), nullptr, kBackdropFlags);
  ImGui::PopStyleVar(2);
  {
    ImGuiWindow* backdrop = ImGui::GetCurrentWindow();
    if (backdrop->Appearing) ImGui::BringWindowToDisplayFront(backdrop);
    DrawListPainter::current_window().fill_rect({{0.0f, 0.0f}, {io.DisplaySize.x, io.DisplaySize.y}},
                                                kBlack.at_alpha(kModalBackdropAlpha));
    backdrop_pressed = ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  }
  ImGui::End();

  const Margins& m = frame.inner_margin;
  const float width = content_width + m.left + m.right;
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m.left, m.top));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin(prompt_name.c_str(), nullptr, kPromptFlags);
  ImGui::PopStyleVar(3);
  {
    ImGuiWindow* prompt = ImGui::GetCurrentWindow();
    if (prompt->Appearing) ImGui::BringWindowToDisplayFront(prompt);
    const Rect rect{{prompt->Pos.x, prompt->Pos.y}, {prompt->Pos.x + prompt->Size.x, prompt->Pos.y + prompt->Size.y}};
    // The frame covers the whole window: the toolkit clips a window's drawing half its padding
    // inside the sides, which would cut the side borders off.
    ImGui::PushClipRect(prompt->Pos, ImVec2(prompt->Pos.x + prompt->Size.x, prompt->Pos.y + prompt->Size.y), false);
    DrawListPainter painter = DrawListPainter::current_window();
    painter.fill_rect(rect, frame.fill);
    if (frame.border_width > 0.0f) painter.stroke_rect(rect, 0.0f, frame.border_width, frame.border);
    ImGui::PopClipRect();
    ImGui::PushItemWidth(content_width);
    if (content) content();
    ImGui::PopItemWidth();
    // The bottom margin: the toolkit pads the bottom by the top padding.
    if (m.bottom > m.top) ImGui::Dummy(ImVec2(0.0f, m.bottom - m.top));
  }
  ImGui::End();

  return escape || (backdrop_pressed && !popup_open);
}

}  // namespace tvl::gui
