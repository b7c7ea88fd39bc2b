// A window's toolkit context: input feeding, frame start and end, and per-frame services.
#include "gui/window_context.h"

#include "gui/theme.h"
#include "gui/tooltips.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <span>

namespace tvl::gui {

namespace {

// A first frame has no previous one to measure from.
constexpr double kFirstFrameSeconds = 1.0 / 60.0;
// The toolkit refuses a zero time step.
constexpr double kMinFrameSeconds = 1e-4;

void set_modifiers(ImGuiIO& io, const Modifiers& m) {
  io.KeyCtrl = m.ctrl || m.command;
  io.KeyShift = m.shift;
  io.KeyAlt = m.alt;
  io.KeySuper = m.mac_cmd;
}

void map_keys(ImGuiIO& io) {
  auto map = [&](ImGuiKey imgui_key, Key key) { io.KeyMap[imgui_key] = static_cast<int>(key); };
  map(ImGuiKey_Tab, Key::Tab);
  map(ImGuiKey_LeftArrow, Key::ArrowLeft);
  map(ImGuiKey_RightArrow, Key::ArrowRight);
  map(ImGuiKey_UpArrow, Key::ArrowUp);
  map(ImGuiKey_DownArrow, Key::ArrowDown);
  map(ImGuiKey_PageUp, Key::PageUp);
  map(ImGuiKey_PageDown, Key::PageDown);
  map(ImGuiKey_Home, Key::Home);
  map(ImGuiKey_End, Key::End);
  map(ImGuiKey_Insert, Key::Insert);
  map(ImGuiKey_Delete, Key::Delete);
  map(ImGuiKey_Backspace, Key::Backspace);
  map(ImGuiKey_Space, Key::Space);
  map(ImGuiKey_Enter, Key::Enter);
  map(ImGuiKey_Escape, Key::Escape);
  map(ImGuiKey_KeyPadEnter, Key::Enter);
  map(ImGuiKey_A, Key::A);
  map(ImGuiKey_C, Key::C);
  map(ImGuiKey_V, Key::V);
  map(ImGuiKey_X, Key::X);
  map(ImGuiKey_Y, Key::Y);
  map(ImGuiKey_Z, Key::Z);
}

// True when a window drawn in this frame is hidden for it and shown in the next: the toolkit
// lays out a new pop-up, list or tooltip once unseen to measure it.
bool holds_hidden_window(const ImGuiContext& g) {
  for (const ImGuiWindow* window : g.Windows)
    if (window->Active && (window->HiddenFramesCannotSkipItems > 0 || window->HiddenFramesCanSkipItems > 0)) return true;
  return false;
}

// True when this frame opened a menu or list it has not drawn yet, or measured a new one
// unseen: either shows only in a later frame. Tooltips take no input and do not count.
bool opens_new_window(const ImGuiContext& g) {
  for (const ImGuiPopupData& popup : g.OpenPopupStack)
    if (popup.Window == nullptr) return true;
  for (const ImGuiWindow* window : g.Windows)
    if (window->Active && window->HiddenFramesCannotSkipItems > 0 && (window->Flags & ImGuiWindowFlags_Tooltip) == 0)
      return true;
  return false;
}

// Counts a press as the next of successive clicks when it follows the last press within the
// double-click time (the toolkit's setting, kDoubleClickSeconds unless a test host changed it),
// by the events' own times, and near it.
void count_click(ClickTrack& track, const PointerButtonEvent& press, double frame_time, const ImGuiIO& io) {
  const double at = press.time.value_or(frame_time);
  const Vec2 d{press.pos.x - track.last_pos.x, press.pos.y - track.last_pos.y};
  const float max_distance = io.MouseDoubleClickMaxDist;
  const bool near = d.x * d.x + d.y * d.y < max_distance * max_distance;
  track.count = at - track.last_press <= static_cast<double>(io.MouseDoubleClickTime) && near ? track.count + 1 : 1;
  track.last_press = at;
  track.last_pos = press.pos;
  track.pressed_this_frame = true;
}

// Puts the counts of this frame's presses over the toolkit's own, which it takes from the
// frames' times.
void apply_click_counts(ImGuiIO& io, std::span<ClickTrack> tracks) {
  for (size_t b = 0; b < tracks.size(); ++b) {
    ClickTrack& track = tracks[b];
    if (!track.pressed_this_frame) continue;
    track.pressed_this_frame = false;
    if (!io.MouseClicked[b]) continue;
    const auto count = static_cast<ImU16>(track.count);
    io.MouseClickedCount[b] = count;
    io.MouseClickedLastCount[b] = count;
    io.MouseDoubleClicked[b] = count == 2;
  }
}

// Escape closes the open menu or list on top, and only that: the key is spent for the
// frame, so no text field, window or prompt acts on the same press. A modal prompt is no
// list; its own Escape handling stands.
void close_list_on_escape(ImGuiContext& g) {
  const int escape = static_cast<int>(Key::Escape);
  if (g.OpenPopupStack.Size == 0 || !ImGui::IsKeyPressed(escape, false)) return;
  const ImGuiPopupData& top = g.OpenPopupStack.back();
  if (top.Window != nullptr && (top.Window->Flags & ImGuiWindowFlags_Modal) != 0) return;
  ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
  // held, no longer pressed in this frame
  g.IO.KeysDownDuration[escape] = FLT_MIN;
}

}  // namespace

PixelRect panel_pixels(const Rect& rect, float pixels_per_point) {
  const auto pixel = [&](float points) { return static_cast<int>(std::lround(points * pixels_per_point)); };
  return {pixel(rect.min.x), pixel(rect.min.y), pixel(rect.max.x), pixel(rect.max.y)};
}

HitZone resize_zone(float left, float right, float top, float bottom) {
  auto corner = [](float a, float b) {
    return a < kResizeCorner && b < kResizeCorner && (a < kResizeEdge || b < kResizeEdge);
  };
  if (corner(left, top)) return HitZone::ResizeTopLeft;
  if (corner(right, top)) return HitZone::ResizeTopRight;
  if (corner(left, bottom)) return HitZone::ResizeBottomLeft;
  if (corner(right, bottom)) return HitZone::ResizeBottomRight;
  if (left < kResizeEdge) return HitZone::ResizeLeft;
  if (right < kResizeEdge) return HitZone::ResizeRight;
  if (top < kResizeEdge) return HitZone::ResizeTop;
  if (bottom < kResizeEdge) return HitZone::ResizeBottom;
  return HitZone::Normal;
}

void show_resize_cursor(HitZone zone) {
  switch (zone) {
    case HitZone::ResizeTopLeft:
    case HitZone::ResizeBottomRight: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE); break;
    case HitZone::ResizeTopRight:
    case HitZone::ResizeBottomLeft: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNESW); break;
    case HitZone::ResizeLeft:
    case HitZone::ResizeRight: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); break;
    case HitZone::ResizeTop:
    case HitZone::ResizeBottom: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS); break;
    case HitZone::Normal:
    case HitZone::Drag: break;
  }
}

FrameInteraction frame_interaction() {
  const ImGuiContext& g = *GImGui;
  FrameInteraction out;
  out.dragging = g.ActiveId != 0 && g.IO.MouseDown[ImGuiMouseButton_Left];
  out.popup_open = g.OpenPopupStack.Size > 0;
  // A text field asks for text input while it has the keyboard; the flag is the last
  // frame's, so a field that takes Escape to let go still counts in the frame it does.
  out.keyboard_focus = g.IO.WantTextInput;
  return out;
}

static_assert(kCrosshairCursor == ImGuiMouseCursor_COUNT, "the crosshair follows the toolkit's cursors");

WindowContext* current_window_context() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return nullptr;
  return static_cast<WindowContext*>(ImGui::GetIO().UserData);
}

WindowContext::WindowContext(ViewportId id, FontSet& fonts) : id_(id), fonts_(&fonts), tooltip_delay_(kTooltipDelaySeconds) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  imgui_ = ImGui::CreateContext(fonts.atlas());
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.UserData = this;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // A steady cursor: a blinking one would need a repaint twice a second while a field is active.
  io.ConfigInputTextCursorBlink = false;
  io.MouseDoubleClickTime = static_cast<float>(kDoubleClickSeconds);
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset | ImGuiBackendFlags_HasMouseCursors;
  map_keys(io);
  apply_theme_style(ImGui::GetStyle());
  ImGui::SetCurrentContext(previous);
}

WindowContext::~WindowContext() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::DestroyContext(imgui_);
  if (previous != imgui_) ImGui::SetCurrentContext(previous);
}

void WindowContext::restyle() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(imgui_);
  apply_theme_style(ImGui::GetStyle());
  ImGui::SetCurrentContext(previous);
}

void WindowContext::push_input(InputEvent event) { pending_.push_back(std::move(event)); }

void WindowContext::apply_event(const InputEvent& event) {
  ImGuiIO& io = ImGui::GetIO();
  if (const auto* moved = std::get_if<PointerMoved>(&event)) {
    io.MousePos = ImVec2(moved->pos.x, moved->pos.y);
  } else if (const auto* button = std::get_if<PointerButtonEvent>(&event)) {
    io.MousePos = ImVec2(button->pos.x, button->pos.y);
    io.MouseDown[static_cast<int>(button->button)] = button->pressed;
    set_modifiers(io, button->modifiers);
    if (button->pressed) count_click(clicks_[static_cast<int>(button->button)], *button, time_, io);
  } else if (std::holds_alternative<PointerGone>(event)) {
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  } else if (const auto* modifiers = std::get_if<ModifiersChanged>(&event)) {
    set_modifiers(io, modifiers->modifiers);
  } else if (const auto* key = std::get_if<KeyEvent>(&event)) {
    io.KeysDown[static_cast<int>(key->key)] = key->pressed;
    set_modifiers(io, key->modifiers);
  } else if (const auto* text = std::get_if<TextEvent>(&event)) {
    io.AddInputCharactersUTF8(text->text.c_str());
  } else if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
    io.MouseWheelH += wheel->delta.x / kPointsPerWheelStep;
    io.MouseWheel += wheel->delta.y / kPointsPerWheelStep;
  } else if (const auto* request = std::get_if<AccessRequest>(&event)) {
    recorder_.queue_request(*request);
  } else if (const auto* focus = std::get_if<WindowFocus>(&event)) {
    io.AddFocusEvent(focus->focused);
  }
}

void WindowContext::feed_input() {
  // The toolkit sees only the state at the start of a frame, so a button or key that changes
  // twice (press and release between two frames) keeps its second change for the next frame.
  // Modifiers released after a key or button changed wait too, so a shortcut typed within
  // one frame still sees its modifiers held.
  // A pointer that moves after a button changed waits too, so the press or release is seen
  // where it happened. And a button waits while the last frame opened a menu or list it has
  // not shown yet: a person presses and releases on what the screen shows, and a
  // release on a list's entry must find the list there.
  bool button_changed[3] = {};
  bool any_button_changed = false;
  const bool hold_buttons = measuring_ && buttons_held_ < kMeasureHoldFrames;
  bool held = false;
  std::vector<bool> key_changed(static_cast<size_t>(Key::Count), false);
  bool pressed_something = false;
  const ImGuiIO& io = ImGui::GetIO();
  auto modifiers_change = [&io](const Modifiers& m) {
    return io.KeyCtrl != (m.ctrl || m.command) || io.KeyShift != m.shift || io.KeyAlt != m.alt ||
           io.KeySuper != m.mac_cmd;
  };
  while (!pending_.empty()) {
    const InputEvent& event = pending_.front();
    if (const auto* button = std::get_if<PointerButtonEvent>(&event)) {
      if (hold_buttons) {
        held = true;
        break;
      }
      bool& changed = button_changed[static_cast<int>(button->button)];
      if (changed || (pressed_something && modifiers_change(button->modifiers))) break;
      changed = true;
      any_button_changed = true;
      pressed_something = true;
    } else if (std::holds_alternative<PointerMoved>(event)) {
      if (any_button_changed) break;
    } else if (const auto* key = std::get_if<KeyEvent>(&event)) {
      const auto index = static_cast<size_t>(key->key);
      if (pressed_something && modifiers_change(key->modifiers)) break;
      if (index < key_changed.size()) {
        if (key_changed[index]) break;
        key_changed[index] = true;
      }
      pressed_something = true;
    } else if (const auto* modifiers = std::get_if<ModifiersChanged>(&event)) {
      if (pressed_something && modifiers_change(modifiers->modifiers)) break;
    }
    apply_event(event);
    pending_.pop_front();
  }
  buttons_held_ = held ? buttons_held_ + 1 : 0;
  if (!pending_.empty()) request_repaint_after(0.0);
}

void WindowContext::begin_frame(const FrameParams& params) {
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  time_ = params.time;
  const double dt = last_frame_time_ < 0.0 ? kFirstFrameSeconds : std::max(params.time - last_frame_time_, kMinFrameSeconds);
  last_frame_time_ = params.time;
  io.DeltaTime = static_cast<float>(dt);
  size_ = params.size;
  pixels_per_point_ = params.pixels_per_point;
  io.DisplaySize = ImVec2(params.size.x, params.size.y);
  io.DisplayFramebufferScale = ImVec2(params.pixels_per_point, params.pixels_per_point);
  // Glyphs are rasterised at the atlas's pixels per point and drawn at their size in points.
  io.FontGlobalScale = fonts_->pixels_per_point() > 0.0f ? 1.0f / fonts_->pixels_per_point() : 1.0f;
  io.FontDefault = fonts_->font(text_style_font(TextStyle::Body));

  repaint_after_.reset();
  drag_regions_.clear();
  interactive_rects_.clear();
  paint_callbacks_.clear();
  embedded_frames_.clear();
  recording_ = params.recording;
  recorder_.begin_frame(params.recording);
  feed_input();

  ImGui::NewFrame();
  apply_click_counts(io, clicks_);
  close_list_on_escape(*GImGui);
  in_frame_ = true;
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // No background: the host clears the window to the theme's window colour, and a
  // full-window fill would cost a blended pass over every pixel.
  ImGui::Begin("##root", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar(2);
}

void WindowContext::end_frame() {
  ImGui::End();
  cursor_ = ImGui::GetMouseCursor();
  const FrameInteraction interaction = frame_interaction();
  resize_blocked_ = interaction.dragging || interaction.popup_open;
  measuring_ = opens_new_window(*GImGui);
  wants_next_frame_ = measuring_ || holds_hidden_window(*GImGui);
  ImGui::Render();
  in_frame_ = false;
  // The clipboard is written once the frame is laid out, through the context's clipboard
  // function (the system clipboard under the host).
  if (pending_copy_) {
    ImGui::SetClipboardText(pending_copy_->c_str());
    copied_text_ = std::move(pending_copy_);
    pending_copy_.reset();
  }
  if (recording_) {
    WindowWidgets widgets;
    widgets.rows = recorder_.take_sorted_rows();
    widgets.size = size_;
    widgets.pixels_per_point = pixels_per_point_;
    widgets_ = std::move(widgets);
  }
  recorder_.end_frame();
  if (recorder_.has_requests()) request_repaint_after(0.0);
  last_drag_regions_.swap(drag_regions_);
  last_interactive_rects_.swap(interactive_rects_);
  if (!tooltip_asked_) tooltip_widget_.reset();
  tooltip_asked_ = false;
}

bool WindowContext::tooltip_due(uint64_t widget) {
  tooltip_asked_ = true;
  // any id counts, 0 included: the rest starts when a widget first asks
  if (tooltip_widget_ != widget) {
    tooltip_widget_ = widget;
    tooltip_since_ = time_;
  }
  const double waited = time_ - tooltip_since_;
  if (waited >= tooltip_delay_) return true;
  request_repaint_after(tooltip_delay_ - waited);
  return false;
}

ImDrawData* WindowContext::draw_data() const {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(imgui_);
  ImDrawData* data = ImGui::GetDrawData();
  ImGui::SetCurrentContext(previous);
  return data;
}

void WindowContext::request_repaint_after(double seconds) {
  seconds = std::max(seconds, 0.0);
  if (!repaint_after_ || seconds < *repaint_after_) repaint_after_ = seconds;
}

float WindowContext::animate_value(uint64_t id, float target, float seconds) {
  auto [it, inserted] = animations_.try_emplace(id, Animation{target, target, time_, 0.0f});
  Animation& a = it->second;
  if (inserted) return target;
  auto value_at = [&](double now) {
    if (a.duration <= 0.0f || now >= a.start + a.duration) return a.to;
    const float t = static_cast<float>((now - a.start) / a.duration);
    return a.from + (a.to - a.from) * t;
  };
  if (a.to != target) {
    const float current = value_at(time_);
    a = {current, target, time_, seconds};
  }
  if (seconds <= 0.0f) a = {target, target, time_, 0.0f};
  const float value = value_at(time_);
  if (value != a.to) request_repaint_after(0.0);
  return value;
}

PaintCallbackEntry* WindowContext::add_paint_callback(const Rect& rect, PaintCallback paint) {
  paint_callbacks_.push_back(std::make_unique<PaintCallbackEntry>(PaintCallbackEntry{rect, std::move(paint), pixels_per_point_}));
  return paint_callbacks_.back().get();
}

HitZone WindowContext::hit_test(Vec2 p, Vec2 size, bool resizable) const {
  if (resizable && !resize_blocked_) {
    const HitZone zone = resize_zone(p.x, size.x - p.x, p.y, size.y - p.y);
    if (zone != HitZone::Normal) return zone;
  }
  for (const Rect& region : last_drag_regions_) {
    if (!region.contains(p)) continue;
    const bool on_widget = std::any_of(last_interactive_rects_.begin(), last_interactive_rects_.end(),
                                       [&](const Rect& r) { return r.is_positive() && r.contains(p); });
    if (!on_widget) return HitZone::Drag;
  }
  return HitZone::Normal;
}

bool WindowContext::pointer_held() const {
  const ImGuiIO& io = imgui_->IO;
  for (bool down : io.MouseDown)
    if (down) return true;
  return false;
}

}  // namespace tvl::gui
