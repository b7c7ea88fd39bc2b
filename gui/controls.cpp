// The standard controls: the toolkit's widgets (or small copies where the theme needs more
// than the toolkit draws), each recorded and answering accessibility requests.
#include "gui/controls.h"

#include "gui/recorder.h"
#include "gui/text_fit.h"
#include "gui/theme.h"
#include "gui/tooltips.h"
#include "gui/user_only.h"
#include "gui/window_context.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace tvl::gui {

namespace {

Rect rect_from_im(const ImRect& r) { return {{r.Min.x, r.Min.y}, {r.Max.x, r.Max.y}}; }

bool item_enabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0; }

// The response of the toolkit's last item.
Response last_item_response(uint64_t id) {
  Response r;
  r.id = id;
  r.rect = rect_from_im(GImGui->LastItemData.Rect);
  r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  r.pressed = ImGui::IsItemActive();
  r.enabled = item_enabled();
  r.double_clicked = r.hovered && r.enabled && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  r.lost_focus = ImGui::IsItemDeactivated();
  return r;
}

std::optional<std::string> label_of(std::string_view label) {
  std::string_view shown = visible_label(label);
  if (shown.empty()) return std::nullopt;
  return std::string(shown);
}

// The number of characters (UTF-8 lead bytes) of a text.
size_t utf8_char_count(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// A text's width in the font in use.
float measure_current_font(std::string_view text) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size(), false).x;
}

// What a text field's callback works on: the bound text and its character limit (0: none).
struct TextFieldBinding {
  std::string* text = nullptr;
  size_t max_chars = 0;
};

// Removes from an edit the characters that took the field past its limit: the last ones
// inserted before the cursor, so a paste keeps its beginning. The bound text still holds the
// text as it was before the edit, which bounds what may be taken away.
void keep_within_limit(ImGuiInputTextCallbackData* data, const TextFieldBinding& binding) {
  const std::string_view edited(data->Buf, static_cast<size_t>(data->BufTextLen));
  const size_t count = utf8_char_count(edited);
  const size_t before = utf8_char_count(*binding.text);
  if (count <= binding.max_chars || count <= before) return;
  size_t excess = std::min(count - binding.max_chars, count - before);
  int start = data->CursorPos;
  while (excess > 0 && start > 0) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(data->Buf[start]) & 0xC0) == 0x80) --start;
    --excess;
  }
  data->DeleteChars(start, data->CursorPos - start);
}

int text_field_callback(ImGuiInputTextCallbackData* data) {
  const auto* binding = static_cast<const TextFieldBinding*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    binding->text->resize(static_cast<size_t>(data->BufTextLen));
    data->Buf = binding->text->data();
  } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit && binding->max_chars > 0) {
    keep_within_limit(data, *binding);
  }
  return 0;
}

// Makes the widget about to be drawn start text input in this very frame, as keyboard
// activation does (focusing through the toolkit's tabbing would take two frames, and text
// typed meanwhile would be lost).
void start_text_input(uint64_t id) { GImGui->NavActivateInputId = static_cast<ImGuiID>(id); }

// The text typed since the last frame, as UTF-8.
std::string queued_text() {
  const ImVector<ImWchar>& queued = ImGui::GetIO().InputQueueCharacters;
  if (queued.empty()) return {};
  std::string text(static_cast<size_t>(queued.Size) * 4 + 1, '\0');
  const int n = ImTextStrToUtf8(text.data(), static_cast<int>(text.size()), queued.Data, queued.Data + queued.Size);
  text.resize(static_cast<size_t>(n));
  return text;
}

// The toolkit drops the text typed in the frame a field starts editing; it is handed to the
// field again in the next frame instead of being lost.
void carry_text_past_activation(std::string typed) {
  WindowContext* context = current_window_context();
  if (typed.empty() || !ImGui::IsItemActivated() || context == nullptr) return;
  context->push_input(TextEvent{std::move(typed)});
  context->request_repaint_after(0.0);
}

// Starts editing a text field on a click or focus request.
void focus_on_request(uint64_t id) {
  if (auto request = take_access_request(id);
      request && item_enabled() && (request->action == AccessAction::Click || request->action == AccessAction::Focus))
    start_text_input(id);
}

std::string format_value(float value, const char* format) {
  char buffer[64];
  const int n = ImGui::DataTypeFormatString(buffer, sizeof buffer, ImGuiDataType_Float, &value, format);
  return std::string(buffer, static_cast<size_t>(std::max(n, 0)));
}

Response text_input(Role role, std::string_view label_text, std::string& text, std::string_view hint, Vec2 size,
                    ImGuiInputTextFlags flags, std::string_view accessible_label = {}, size_t max_chars = 0) {
  const std::string label(label_text);
  const std::string hint_text(hint);
  const uint64_t id = widget_id(label);
  if (ImGui::GetCurrentWindow()->SkipItems) return {.id = id};
  // a field reserved for the user keeps its text against an agent's typing
  const std::string_view reserved_name = accessible_label.empty() ? std::string_view(label) : accessible_label;
  const std::optional<std::string> kept =
      user_only_refusal(reserved_name) ? std::optional<std::string>(text) : std::nullopt;
  focus_on_request(id);
  std::string typed = queued_text();
  const Palette p = palette();
  ImGui::PushStyleColor(ImGuiCol_FrameBg, to_packed(p.deep));
  flags |= ImGuiInputTextFlags_CallbackResize;
  if (max_chars > 0) flags |= ImGuiInputTextFlags_CallbackEdit;
  TextFieldBinding binding{&text, max_chars};
  bool changed = false;
  const WidgetBorderScope border;
  if (role == Role::MultilineTextInput) {
    const ImVec2 box(size.x > 0.0f ? size.x : -FLT_MIN, size.y > 0.0f ? size.y : ImGui::GetTextLineHeight() * 5.0f);
    changed = ImGui::InputTextEx(label.c_str(), hint.empty() ? nullptr : hint_text.c_str(), text.data(),
                                 static_cast<int>(text.capacity()) + 1, box, flags | ImGuiInputTextFlags_Multiline,
                                 text_field_callback, &binding);
  } else {
    if (size.x > 0.0f) ImGui::SetNextItemWidth(size.x);
    changed = ImGui::InputTextWithHint(label.c_str(), hint_text.c_str(), text.data(), text.capacity() + 1, flags,
                                       text_field_callback, &binding);
  }
  ImGui::PopStyleColor();
  carry_text_past_activation(std::move(typed));
  Response r = last_item_response(id);
  r.changed = changed;
  if (kept && refuse_user_only(r, reserved_name)) text = *kept;
  WidgetInfo info{.role = role, .label = label_of(label)};
  if (!accessible_label.empty()) info.label = std::string(accessible_label);
  if (!info.label && !hint.empty()) info.label = hint_text;
  // A password's characters never leave the field.
  if (role != Role::PasswordInput) info.value = text;
  record_last_item(info);
  return r;
}

}  // namespace

Response label(std::string_view text) { return label(StyledText{std::string(text), std::nullopt, std::nullopt}); }

Response label(const StyledText& styled) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (styled.text.empty() || window->SkipItems) return {};
  ImFont* styled_font = styled.font ? font(*styled.font) : nullptr;
  if (styled_font != nullptr) ImGui::PushFont(styled_font);
  if (styled.color) ImGui::PushStyleColor(ImGuiCol_Text, to_packed(*styled.color));
  ImGui::TextUnformatted(styled.text.data(), styled.text.data() + styled.text.size());
  if (styled.color) ImGui::PopStyleColor();
  if (styled_font != nullptr) ImGui::PopFont();
  const ImGuiID base = ImHashStr(styled.text.data(), styled.text.size(), window->GetID("##label"));
  WindowContext* context = current_window_context();
  const uint64_t id = context != nullptr ? context->recorder().distinct_id(base) : base;
  Response r = last_item_response(id);
  record_widget(id, r.rect, {.role = Role::Label, .value = styled.text});
  return r;
}

Response truncated_label(const StyledText& styled, float max_width, Cut cut) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (styled.text.empty() || window->SkipItems) return {};
  ImFont* styled_font = styled.font ? font(*styled.font) : nullptr;
  if (styled_font != nullptr) ImGui::PushFont(styled_font);
  const std::string shown = cut == Cut::Middle ? elide_middle(styled.text, max_width, measure_current_font) : styled.text;
  const char* begin = shown.data();
  const char* end = begin + shown.size();
  const ImVec2 text_size = ImGui::CalcTextSize(begin, end, false);
  const float width = std::max(std::min(text_size.x, max_width), 0.0f);
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + width, pos.y + text_size.y));
  ImGui::ItemSize(bb);
  const ImGuiID base = ImHashStr(styled.text.data(), styled.text.size(), window->GetID("##label"));
  WindowContext* context = current_window_context();
  const uint64_t id = context != nullptr ? context->recorder().distinct_id(base) : base;
  if (ImGui::ItemAdd(bb, 0)) {
    if (styled.color) ImGui::PushStyleColor(ImGuiCol_Text, to_packed(*styled.color));
    ImGui::RenderTextEllipsis(window->DrawList, bb.Min, bb.Max, bb.Max.x, bb.Max.x, begin, end, &text_size);
    if (styled.color) ImGui::PopStyleColor();
  }
  if (styled_font != nullptr) ImGui::PopFont();
  Response r = last_item_response(id);
  record_widget(id, r.rect, {.role = Role::Label, .value = styled.text});
  return r;
}

Response wrapped_label(std::string_view text) {
  return wrapped_label(StyledText{std::string(text), std::nullopt, std::nullopt});
}

Response wrapped_label(const StyledText& text) {
  ImGui::PushTextWrapPos(0.0f);
  Response r = label(text);
  ImGui::PopTextWrapPos();
  return r;
}

void hover_text(const Response& response, std::string_view text) {
  if (!response.hovered || text.empty()) return;
  WindowContext* context = current_window_context();
  if (context != nullptr && !context->tooltip_due(response.id)) return;
  const ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  // The theme's window padding, whatever the panel of the widget pushed (the Build pane's
  // layer draws with none): a tooltip's text never touches its border.
  const ImVec2 padding = ImGuiStyle().WindowPadding;
  const float wrap = ImGui::GetFontSize() * 28.0f;
  // A long path breaks after its separators, not inside a folder's name; the label wraps
  // what is still too long (the wrap position counts from the window's edge).
  const std::string shown = wrap_at_separators(text, wrap - padding.x, measure_current_font);
  // The tooltip's size as its window will measure it, inside the window's padding.
  const ImVec2 text_size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size(), false, wrap - padding.x);
  const Vec2 size{text_size.x + padding.x * 2.0f + style.PopupBorderSize * 2.0f,
                  text_size.y + padding.y * 2.0f + style.PopupBorderSize * 2.0f};
  std::vector<Rect> lists;
  for (const ImGuiPopupData& popup : g.OpenPopupStack)
    if (popup.Window != nullptr && (popup.Window->Active || popup.Window->WasActive))
      lists.push_back(rect_from_min_size({popup.Window->Pos.x, popup.Window->Pos.y}, {popup.Window->Size.x, popup.Window->Size.y}));
  const Rect window{{0.0f, 0.0f}, {g.IO.DisplaySize.x, g.IO.DisplaySize.y}};
  std::vector<Rect> controls;
  if (context != nullptr)
    for (const Rect& control : context->last_interactive_rects())
      if (control.is_positive() && !is_large_widget(control, window))
        controls.push_back(control);
  const Vec2 at = place_tooltip({.pointer = {g.IO.MousePos.x, g.IO.MousePos.y}, .widget = response.rect, .window = window,
                                 .lists = lists, .controls = controls},
                                size);
  ImGui::SetNextWindowPos(ImVec2(at.x, at.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  // One tooltip a frame: a later hover text for the same pointer (a row's over its slider's)
  // replaces the earlier one instead of being appended to it, so the tooltip is as large as
  // the text it was placed for.
  ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_None);
  ImGui::PushTextWrapPos(wrap);
  // drawn with its breaks, recorded as the text it is
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  const ImGuiID base = ImHashStr(text.data(), text.size(), ImGui::GetCurrentWindow()->GetID("##label"));
  const uint64_t id = context != nullptr ? context->recorder().distinct_id(base) : base;
  record_widget(id, rect_from_im(GImGui->LastItemData.Rect), {.role = Role::Label, .value = std::string(text)});
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
  ImGui::PopStyleVar();
}

Response button(std::string_view label_text, bool enabled, Vec2 min_size) {
  const std::string label(label_text);
  const uint64_t id = widget_id(label);
  DisabledScope disabled(!enabled);
  const auto request = take_access_request(id);
  ImVec2 size(0.0f, 0.0f);
  if (min_size.x > 0.0f || min_size.y > 0.0f) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 text = ImGui::CalcTextSize(label.c_str(), nullptr, true);
    size = ImVec2(std::max(min_size.x, text.x + style.FramePadding.x * 2.0f),
                  std::max(min_size.y, text.y + style.FramePadding.y * 2.0f));
  }
  bool clicked = false;
  {
    const WidgetBorderScope border;
    clicked = ImGui::Button(label.c_str(), size);
  }
  if (request && request->action == AccessAction::Click && enabled) clicked = true;
  Response r = last_item_response(id);
  r.clicked = clicked;
  refuse_user_only(r, label);
  record_last_item({.role = Role::Button, .label = label_of(label)});
  return r;
}

namespace {

// An accessibility Click or SetValue aimed at a tick box: whether it changed `value`.
bool take_toggle_request(uint64_t id, bool& value) {
  const auto request = take_access_request(id);
  if (!request || !item_enabled()) return false;
  if (request->action == AccessAction::Click) {
    value = !value;
    return true;
  }
  if (request->action == AccessAction::SetValue && (request->value != 0.0) != value) {
    value = request->value != 0.0;
    return true;
  }
  return false;
}

}  // namespace

Response checkbox(std::string_view label_text, bool& value) {
  const std::string label(label_text);
  const uint64_t id = widget_id(label);
  const bool before = value;
  bool changed = take_toggle_request(id, value);
  {
    const WidgetBorderScope border;
    changed |= ImGui::Checkbox(label.c_str(), &value);
  }
  Response r = last_item_response(id);
  r.changed = changed;
  r.clicked = changed;
  if (refuse_user_only(r, label)) value = before;
  record_last_item({.role = Role::Checkbox, .label = label_of(label), .toggled = value});
  return r;
}

Response tick_box(std::string_view id_text, std::string_view accessible_label, bool& value, bool mixed) {
  const std::string label = "##" + std::string(id_text);
  const uint64_t id = widget_id(label);
  const bool before = value;
  bool changed = take_toggle_request(id, value);
  // The toolkit's mixed-value flag paints the bar of an indeterminate box.
  if (mixed) ImGui::PushItemFlag(ImGuiItemFlags_MixedValue, true);
  {
    const WidgetBorderScope border;
    changed |= ImGui::Checkbox(label.c_str(), &value);
  }
  if (mixed) ImGui::PopItemFlag();
  Response r = last_item_response(id);
  r.changed = changed;
  r.clicked = changed;
  if (refuse_user_only(r, accessible_label.empty() ? std::string_view(label) : accessible_label)) value = before;
  WidgetInfo info{.role = Role::Checkbox};
  if (!accessible_label.empty()) info.label = std::string(accessible_label);
  if (!mixed) info.toggled = value;
  record_last_item(info);
  return r;
}

Response radio_button(std::string_view label_text, bool selected) {
  const std::string label(label_text);
  const uint64_t id = widget_id(label);
  const auto request = take_access_request(id);
  bool clicked = false;
  {
    const WidgetBorderScope border;
    clicked = ImGui::RadioButton(label.c_str(), selected);
  }
  if (request && request->action == AccessAction::Click && item_enabled()) clicked = true;
  Response r = last_item_response(id);
  r.clicked = clicked;
  refuse_user_only(r, label);
  record_last_item({.role = Role::RadioButton, .label = label_of(label), .toggled = selected});
  return r;
}

Response selectable(std::string_view label_text, bool selected, Vec2 size) {
  const std::string label(label_text);
  const uint64_t id = widget_id(label);
  const auto request = take_access_request(id);
  // In a list or menu an entry takes the release, wherever the press was: a press on a
  // drop-down, a drag onto the entry and a release there picks it.
  const ImGuiWindowFlags window_flags = ImGui::GetCurrentWindow()->Flags;
  const bool in_list = (window_flags & ImGuiWindowFlags_Popup) != 0 && (window_flags & ImGuiWindowFlags_Modal) == 0;
  bool clicked = ImGui::Selectable(label.c_str(), selected, in_list ? ImGuiSelectableFlags_SelectOnRelease : 0,
                                   ImVec2(size.x, size.y));
  if (request && request->action == AccessAction::Click && item_enabled() && !clicked) {
    clicked = true;
    if (ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_Popup) ImGui::CloseCurrentPopup();
  }
  Response r = last_item_response(id);
  r.clicked = clicked;
  refuse_user_only(r, label);
  record_last_item({.role = Role::ListItem, .label = label_of(label), .toggled = selected});
  return r;
}

Response slider(std::string_view label_text, float& value, float min, float max, const char* format,
                std::string_view accessible_label, float step, SliderValueText value_text) {
  const auto on_step = [&](float v) {
    if (step <= 0.0f) return v;
    return std::clamp(min + std::round((v - min) / step) * step, min, max);
  };
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const std::string label(label_text);
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  const ImGuiID id = window->GetID(label.c_str());
  Response r;
  r.id = id;
  if (window->SkipItems) return r;
  if (auto request = take_access_request(id); request && item_enabled() && request->action == AccessAction::SetValue) {
    const float target = on_step(std::clamp(static_cast<float>(request->value), min, max));
    if (target != value) {
      value = target;
      r.changed = true;
    }
  }
  const float w = ImGui::CalcItemWidth();
  const ImVec2 label_size = ImGui::CalcTextSize(label.c_str(), nullptr, true);
  const ImVec2 frame_min = window->DC.CursorPos;
  const ImRect frame_bb(frame_min, ImVec2(frame_min.x + w, frame_min.y + label_size.y + style.FramePadding.y * 2.0f));
  const ImRect total_bb(frame_bb.Min, ImVec2(frame_bb.Max.x + (label_size.x > 0.0f ? style.ItemInnerSpacing.x + label_size.x : 0.0f),
                                             frame_bb.Max.y));
  ImGui::ItemSize(total_bb, style.FramePadding.y);
  const bool added = ImGui::ItemAdd(total_bb, id, &frame_bb);
  const WidgetInfo info{.role = Role::Slider,
                        .label = accessible_label.empty() ? label_of(label) : std::string(accessible_label),
                        .number = value,
                        .range = std::make_pair(static_cast<double>(min), static_cast<double>(max))};
  if (!added) {
    record_widget(id, rect_from_im(total_bb), info);
    return r;
  }
  const bool hovered = ImGui::ItemHoverable(frame_bb, id);
  if ((hovered && g.IO.MouseClicked[0]) || g.NavActivateId == id) {
    ImGui::SetActiveID(id, window);
    ImGui::SetFocusID(id, window);
    ImGui::FocusWindow(window);
    g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
  }
  const ImU32 frame_color = ImGui::GetColorU32(g.ActiveId == id ? ImGuiCol_FrameBgActive
                                               : hovered         ? ImGuiCol_FrameBgHovered
                                                                 : ImGuiCol_FrameBg);
  ImGui::RenderNavHighlight(frame_bb, id);
  {
    const WidgetBorderScope border;
    ImGui::RenderFrame(frame_bb.Min, frame_bb.Max, frame_color, true, style.FrameRounding);
  }
  ImRect grab_bb;
  // The toolkit lets go of a slider held by the pointer inside its behaviour, in the frame the
  // button is released.
  const bool held_by_pointer = g.ActiveId == id && g.ActiveIdSource == ImGuiInputSource_Mouse;
  const float before = value;
  if (ImGui::SliderBehavior(frame_bb, id, ImGuiDataType_Float, &value, &min, &max, format, ImGuiSliderFlags_None, &grab_bb)) {
    value = on_step(value);
    if (value != before) {
      r.changed = true;
      ImGui::MarkItemEdited(id);
    }
  }
  if (grab_bb.Max.x > grab_bb.Min.x) {
    // The rail before the handle is filled, so the value reads at a glance.
    const float border = style.FrameBorderSize;
    window->DrawList->AddRectFilled(ImVec2(frame_bb.Min.x + border, frame_bb.Min.y + border),
                                    ImVec2(grab_bb.GetCenter().x, frame_bb.Max.y - border),
                                    to_packed(palette().cyan.at_alpha(45)));
    // The handle takes the look of the widget's state, outlined by the foreground colour.
    const Palette p = palette();
    const bool active = g.ActiveId == id;
    DrawListPainter painter(window->DrawList);
    const Rect handle = rect_from_im(grab_bb);
    painter.fill_rect(handle, active ? p.cyan.at_alpha(90) : hovered ? p.cyan.at_alpha(55) : p.raised);
    painter.stroke_rect(handle, 0.0f, 1.0f, active || hovered ? kWhite : p.text);
  }
  if (value_text == SliderValueText::Shown) {
    // The value reads in the wider part of the rail beside the handle, never under it.
    const std::string shown = format_value(value, format);
    ImVec2 text_min = frame_bb.Min;
    ImVec2 text_max = frame_bb.Max;
    if (grab_bb.Max.x > grab_bb.Min.x) {
      if (grab_bb.GetCenter().x < frame_bb.GetCenter().x)
        text_min.x = grab_bb.Max.x;
      else
        text_max.x = grab_bb.Min.x;
    }
    ImGui::RenderTextClipped(text_min, text_max, shown.data(), shown.data() + shown.size(), nullptr,
                             ImVec2(0.5f, 0.5f));
  }
  if (label_size.x > 0.0f)
    ImGui::RenderText(ImVec2(frame_bb.Max.x + style.ItemInnerSpacing.x, frame_bb.Min.y + style.FramePadding.y), label.c_str());
  Response last = last_item_response(id);
  last.changed = r.changed;
  last.drag_stopped = held_by_pointer && g.ActiveId != id;
  if (last.drag_stopped) last.lost_focus = true;
  WidgetInfo recorded = info;
  recorded.number = value;
  record_last_item(recorded);
  return last;
}

Response value_box(std::string_view label_text, float& value, float speed, float min, float max, const char* format,
                   std::string_view accessible_label) {
  const std::string label(label_text);
  const uint64_t id = widget_id(label);
  if (ImGui::GetCurrentWindow()->SkipItems) return {.id = id};
  bool changed = false;
  if (auto request = take_access_request(id); request && item_enabled()) {
    if (request->action == AccessAction::SetValue) {
      float target = static_cast<float>(request->value);
      if (min < max) target = std::clamp(target, min, max);
      changed = target != value;
      value = target;
    } else {
      start_text_input(id);
    }
  }
  std::string typed = queued_text();
  {
    const WidgetBorderScope border;
    changed |= ImGui::DragFloat(label.c_str(), &value, speed, min, max, format, ImGuiSliderFlags_AlwaysClamp);
  }
  // a value typed in the frame the box starts editing (after a click or a focus request)
  carry_text_past_activation(std::move(typed));
  // A click without a drag types a value instead, from the next frame on.
  if (ImGui::IsItemDeactivated() && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
      !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left))
    if (WindowContext* context = current_window_context())
      context->recorder().queue_request({id, AccessAction::Focus, 0.0});
  Response r = last_item_response(id);
  r.changed = changed;
  WidgetInfo info{.role = Role::SpinButton,
                  .label = accessible_label.empty() ? label_of(label) : std::string(accessible_label),
                  .value = format_value(value, format),
                  .number = value};
  if (min < max) info.range = std::make_pair(static_cast<double>(min), static_cast<double>(max));
  record_last_item(info);
  return r;
}

Response text_field(std::string_view label, std::string& text, std::string_view hint, float width,
                    std::string_view accessible_label, size_t max_chars) {
  return text_input(Role::TextInput, label, text, hint, {width, 0.0f}, ImGuiInputTextFlags_None, accessible_label,
                    max_chars);
}

Response password_field(std::string_view label, std::string& text, std::string_view hint) {
  return text_input(Role::PasswordInput, label, text, hint, {}, ImGuiInputTextFlags_Password);
}

Response text_area(std::string_view label, std::string& text, Vec2 size, std::string_view hint,
                   std::string_view accessible_label, size_t max_chars) {
  return text_input(Role::MultilineTextInput, label, text, hint, size, ImGuiInputTextFlags_None, accessible_label,
                    max_chars);
}

Response combo_box(std::string_view label_text, int& selected, std::span<const std::string> entries) {
  const bool valid = selected >= 0 && static_cast<size_t>(selected) < entries.size();
  bool changed = false;
  Response r = combo_box(label_text, valid ? std::string_view(entries[static_cast<size_t>(selected)]) : std::string_view(), [&] {
    for (size_t i = 0; i < entries.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      const bool is_selected = static_cast<int>(i) == selected;
      if (selectable(entries[i], is_selected).clicked && !is_selected) {
        selected = static_cast<int>(i);
        changed = true;
      }
      if (is_selected && ImGui::IsWindowAppearing()) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
  });
  r.changed = changed;
  return r;
}

Response combo_box(std::string_view label_text, std::string_view shown_text, const std::function<void()>& list,
                   std::string_view accessible_label) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const std::string label(label_text);
  const ImGuiID id = window->GetID(label.c_str());
  Response r;
  r.id = id;
  if (window->SkipItems) return r;
  const ImGuiID popup_id = ImHashStr("##ComboPopup", 0, id);
  if (auto request = take_access_request(id); request && item_enabled() && request->action == AccessAction::Click &&
                                              !ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None))
    ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);

  // The frame's rectangle, computed as the toolkit lays it out: once the popup is open the
  // toolkit's last item is the popup, not the frame.
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 label_size = ImGui::CalcTextSize(label.c_str(), nullptr, true);
  const ImVec2 pos = window->DC.CursorPos;
  const float w = ImGui::CalcItemWidth();
  const Rect frame{{pos.x, pos.y}, {pos.x + w + (label_size.x > 0.0f ? style.ItemInnerSpacing.x + label_size.x : 0.0f),
                                    pos.y + ImGui::GetFrameHeight()}};
  const std::string shown(shown_text);
  const bool enabled = item_enabled();
  const ImGuiWindow* parent = window;
  const Rect clip{{parent->ClipRect.Min.x, parent->ClipRect.Min.y}, {parent->ClipRect.Max.x, parent->ClipRect.Max.y}};
  const bool hovered_before = ImGui::IsMouseHoveringRect(ImVec2(frame.min.x, frame.min.y), ImVec2(frame.max.x, frame.max.y));
  const Layer layer = current_layer();

  // The list opens below the box from its first frame on: the toolkit would place a new list at
  // the pointer for that frame and move it only in the next, so its rows would first be recorded
  // (and read by an agent picking an entry) where the list is not.
  // The list opens on the press, so a press, a drag onto an entry and a release there picks
  // it (the entries take the release); the toolkit alone opens on the release over the box.
  // A press on the box while its list is open closes the list, and the release that follows
  // must not open it again.
  const bool open_before = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);
  const bool pressed_on_box = enabled && hovered_before && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                              ImGui::IsWindowHovered(ImGuiHoveredFlags_None);
  const bool released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  ImGui::SetNextWindowPos(ImVec2(frame.min.x, frame.max.y), ImGuiCond_Appearing);
  // The list is a popup begun inside BeginCombo, with the windows' border; the box's own border
  // is the widgets', drawn here after the toolkit drew the box without one.
  const float border_width = style.FrameBorderSize;
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const bool open = ImGui::BeginCombo(label.c_str(), shown.c_str());
  if (border_width > 0.0f) {
    const ImVec2 box_min(frame.min.x, frame.min.y);
    const ImVec2 box_max(frame.min.x + w, frame.max.y);
    window->DrawList->AddRect(box_min, box_max, ImGui::GetColorU32(ImGui::ColorConvertU32ToFloat4(to_packed(idle_widget_border()))),
                              style.FrameRounding, 0, border_width);
  }
  if (open) {
    if (!open_before && released)
      ImGui::CloseCurrentPopup();
    else
      list();
    ImGui::EndCombo();
  }
  ImGui::PopStyleVar();
  if (pressed_on_box && !open_before && !ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None))
    ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
  r.rect = frame;
  r.hovered = hovered_before;
  r.enabled = enabled;
  WindowContext* context = current_window_context();
  if (context != nullptr) {
    const Rect interact = frame.intersect(clip);
    context->note_interactive_rect(interact);
    if (context->recorder().take_request(id, {AccessAction::ScrollIntoView}))
      ImGui::ScrollToRect(window, ImRect(frame.min.x, frame.min.y, frame.max.x, frame.max.y));
    if (context->recorder().recording()) {
      WidgetRow row;
      row.id = id;
      row.role = std::string(role_name(Role::ComboBox));
      row.label = accessible_label.empty() ? label_of(label) : std::optional<std::string>(accessible_label);
      row.value = shown;
      row.enabled = enabled;
      row.rect = frame;
      row.interact_rect = interact;
      row.layer = layer;
      context->recorder().add(std::move(row));
    }
  }
  return r;
}

Response progress_bar(float fraction, std::string_view overlay, Vec2 size) {
  const std::string text(overlay);
  {
    const WidgetBorderScope border;
    ImGui::ProgressBar(fraction, ImVec2(size.x > 0.0f ? size.x : -FLT_MIN, size.y), text.empty() ? nullptr : text.c_str());
  }
  const uint64_t id = next_auto_id("##progress");
  Response r = last_item_response(id);
  WidgetInfo info{.role = Role::ProgressIndicator, .number = fraction, .range = std::make_pair(0.0, 1.0)};
  if (!text.empty()) info.label = text;
  record_widget(id, r.rect, info);
  return r;
}

Response hyperlink(std::string_view label_text) {
  const std::string label(label_text);
  const std::string_view shown = visible_label(label);
  const uint64_t id = widget_id(label);
  const ImVec2 size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
  Response r = allocate(id, {size.x, size.y}, Sense::Click);
  if (!r.rect.is_positive()) return r;
  const Palette p = palette();
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddText(ImVec2(r.rect.min.x, r.rect.min.y), to_packed(p.cyan), shown.data(), shown.data() + shown.size());
  if (r.hovered && r.enabled) {
    draw_list->AddLine(ImVec2(r.rect.min.x, r.rect.max.y - 1.0f), ImVec2(r.rect.max.x, r.rect.max.y - 1.0f), to_packed(p.cyan));
    set_pointing_hand();
  }
  record_widget(id, r.rect, {.role = Role::Link, .label = std::string(shown)});
  return r;
}

Response image(uint64_t texture, Vec2 size, std::string_view description) {
  ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), ImVec2(size.x, size.y));
  const uint64_t id = next_auto_id("##image");
  Response r = last_item_response(id);
  WidgetInfo info{.role = Role::Image};
  if (!description.empty()) info.label = std::string(description);
  record_widget(id, r.rect, info);
  return r;
}

Response canvas(std::string_view label_text, Vec2 size) {
  const std::string label(label_text);
  const uint64_t id = widget_id(label);
  Response r = allocate(id, size, Sense::Click);
  record_widget(id, r.rect, {.role = Role::Canvas, .label = label_of(label)});
  return r;
}

Response color_edit(std::string_view label_text, uint8_t rgb[3]) {
  const std::string label(label_text);
  const uint64_t id = widget_id(label);
  float color[3] = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f};
  // The swatch and the picker it opens are drawn in one call: both take the widgets' border.
  const WidgetBorderScope border;
  const bool changed = ImGui::ColorEdit3(label.c_str(), color, ImGuiColorEditFlags_NoInputs);
  if (changed)
    for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint8_t>(std::clamp(color[i], 0.0f, 1.0f) * 255.0f + 0.5f);
  Response r = last_item_response(id);
  r.changed = changed;
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  record_last_item({.role = Role::ColorWell, .label = label_of(label), .value = std::string(hex)});
  return r;
}

void separator() { ImGui::Separator(); }

bool begin_menu(std::string_view label_text, bool enabled) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const std::string label(label_text);
  const ImGuiID id = window->GetID(label.c_str());
  const ImGuiID popup_id = ImHashStr("##menu", 0, id);
  const bool open = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);
  const std::string_view shown = visible_label(label);
  const ImVec2 text_size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
  // Inside another menu it is a submenu entry: the entry's full width with an arrow at its
  // end, opened by pointing at it as well, its list beside it.
  const bool nested = (window->Flags & ImGuiWindowFlags_Popup) != 0;
  bool clicked = false;
  bool hovered = false;
  {
    DisabledScope disabled(!enabled);
    const auto request = take_access_request(id);
    const ImVec2 size(nested ? 0.0f : text_size.x, 0.0f);
    clicked = ImGui::Selectable(label.c_str(), open, ImGuiSelectableFlags_DontClosePopups, size);
    hovered = enabled && ImGui::IsItemHovered();
    if (request && request->action == AccessAction::Click && enabled) clicked = true;
    record_last_item({.role = Role::Button, .label = label_of(label), .toggled = open});
  }
  const ImRect item = GImGui->LastItemData.Rect;
  if (nested) {
    const float arrow = ImGui::GetFontSize() * 0.5f;
    ImGui::RenderArrow(window->DrawList, ImVec2(item.Max.x - arrow * 1.5f, item.Min.y + (item.GetHeight() - arrow) * 0.5f),
                       ImGui::GetColorU32(enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled), ImGuiDir_Right, 0.7f);
  }
  ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoSavedSettings;
  if (nested) {
    if (hovered && !open) ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
    // pointing at another entry of the outer menu closes this one
    if (open && !hovered && GImGui->HoveredWindow == window)
      ImGui::ClosePopupToLevel(GImGui->BeginPopupStack.Size, true);
    // a child of the outer menu, so the outer menu's entries stay hoverable while it is open
    flags |= ImGuiWindowFlags_ChildMenu | ImGuiWindowFlags_ChildWindow;
  }
  if (clicked && !open) ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
  if (!ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None)) return false;
  ImGui::SetNextWindowPos(nested ? ImVec2(item.Max.x, item.Min.y) : ImVec2(item.Min.x, item.Max.y));
  // the list keeps its own margin whatever the panel it opens from uses
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMenuPadding.x, kMenuPadding.y));
  const bool began = ImGui::BeginPopupEx(popup_id, flags);
  ImGui::PopStyleVar();
  return began;
}

void end_menu() { ImGui::EndPopup(); }

Response menu_item(std::string_view label_text, std::string_view shortcut, bool enabled) {
  const std::string label(label_text);
  const std::string keys(shortcut);
  const uint64_t id = widget_id(label);
  const auto request = take_access_request(id);
  // disabled through the scope, so the recorded row is disabled too
  DisabledScope disabled(!enabled);
  bool clicked = ImGui::MenuItem(label.c_str(), keys.empty() ? nullptr : keys.c_str(), false, true) && enabled;
  Response r = last_item_response(id);
  if (request && request->action == AccessAction::Click && enabled && !clicked) {
    clicked = true;
    ImGui::CloseCurrentPopup();
  }
  r.clicked = clicked;
  refuse_user_only(r, label);
  record_last_item({.role = Role::Button, .label = label_of(label)});
  return r;
}

WidgetBorderScope::WidgetBorderScope() { ImGui::PushStyleColor(ImGuiCol_Border, to_packed(idle_widget_border())); }

WidgetBorderScope::~WidgetBorderScope() { ImGui::PopStyleColor(); }

DisabledScope::DisabledScope(bool disabled) : disabled_(disabled) {
  if (disabled_) ImGui::BeginDisabled(true);
}

DisabledScope::~DisabledScope() {
  if (disabled_) ImGui::EndDisabled();
}

}  // namespace tvl::gui
