// The Send Feedback window, drawn top to bottom: heading, intro, the scroll area with the form
// and "What's sent", the privacy line, the note and the screen of the form's state.
//
// [SECTION] Rules
// [SECTION] Drawing
// [SECTION] The window
#include "app/feedback/window.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/base/app.h"
#include "app/feedback/actions.h"
#include "app/feedback/form.h"
#include "core/base/text.h"
#include "feedback/preview.h"
#include "feedback/request.h"
#include "gui/activity_indicator.h"
#include "gui/controls.h"
#include "gui/fonts.h"
#include "gui/panels.h"
#include "gui/recorder.h"
#include "gui/widgets.h"

namespace tvl::app::feedback_window {

namespace {

// Room kept below the scroll area for each screen, in points.
constexpr float kEditingRoom = 76.0f;
constexpr float kSendingRoom = 96.0f;
constexpr float kFailedRoom = 128.0f;
constexpr float kFailedSavedRoom = 150.0f;
constexpr float kNoteRoom = 22.0f;

// The width limits SEND in its row; the height is what CANCEL is centred against.
constexpr gui::Vec2 kSendBox{180.0f, 36.0f};
// The frames the What's sent section keeps itself in view while it unfolds.
constexpr uint8_t kWhatsSentScrollFrames = 30;
constexpr float kWhatsSentMargin = 8.0f;
constexpr gui::FontId kWhatsSentFont{gui::FontFamily::Monospace, 12.0f};
constexpr gui::FontId kPrivacyFont{gui::FontFamily::Proportional, 12.0f};
constexpr gui::FontId kThanksFont{gui::FontFamily::Display, 22.0f};
// The waiting bar's moving band: its share of the bar's width and its laps per second.
constexpr float kBandWidth = 0.25f;
// One lap takes 1 / 0.6, about 1.7 seconds.
constexpr float kBandSpeed = 0.6f;
constexpr double kBandRepaint = 1.0 / 30.0;

constexpr std::string_view kIntro =
    "Tell the developer what went wrong or what you'd like. Reports go to a private issue tracker.";
constexpr std::string_view kPrivacy =
    "Privacy: only what \"What's sent\" lists goes out, over HTTPS, when you press SEND.";
constexpr std::string_view kSentLine =
    "It went to the developer's issue tracker with what you attached. You'll hear back only if you left a contact.";

}  // namespace

// [SECTION] Rules

FeedbackScreen feedback_screen(const feedback::FeedbackForm& form) {
  // The state is looked at before `send_when_ready`, so the flag matters only while the form is in
  // none of the three send states.
  if (std::holds_alternative<feedback::SentReport>(form.state)) return FeedbackScreen::Sent;
  if (std::holds_alternative<feedback::FeedbackSending>(form.state)) return FeedbackScreen::Sending;
  if (std::holds_alternative<feedback::FeedbackSendError>(form.state)) return FeedbackScreen::Failed;
  return form.send_when_ready ? FeedbackScreen::WaitingForScreenshot : FeedbackScreen::Editing;
}

bool form_editable(const feedback::FeedbackForm& form) {
  // A failed form stays editable, so the draft can be corrected before TRY AGAIN.
  return !std::holds_alternative<feedback::FeedbackSending>(form.state) && !form.send_when_ready;
}

bool can_send(const feedback::FeedbackForm& form) {
  // A title or description of nothing but white space counts as missing.
  return !trim_white_space(form.title).empty() && !trim_white_space(form.description).empty();
}

// Must follow what form_screens draws below the scroll area: a line added there without room here
// pushes the buttons down. A failed send with a saved file and a note reserves 150 + 22 = 172
// points.
float reserved_height(const feedback::FeedbackForm& form) {
  float room = kEditingRoom;
  switch (feedback_screen(form)) {
    case FeedbackScreen::Editing:
    case FeedbackScreen::WaitingForScreenshot:
    case FeedbackScreen::Sent: room = kEditingRoom; break;
    case FeedbackScreen::Sending: room = kSendingRoom; break;
    case FeedbackScreen::Failed: room = form.saved_to ? kFailedSavedRoom : kFailedRoom; break;
  }
  return form.note ? room + kNoteRoom : room;
}

// With 400 points available and 76 reserved the area may take 324. In a very low window the
// minimum wins, and the parts below then need more height than is left.
float scroll_area_max_height(float available, float reserved) { return std::max(available - reserved, kMinScrollHeight); }

float sending_fraction(uint64_t done, uint64_t total) {
  // A total of 0 gives an empty bar instead of dividing zero by zero.
  return total == 0 ? 0.0f : static_cast<float>(done) / static_cast<float>(total);
}

// Shared by the bar's text and its moving band, so both switch to waiting in the same frame. 0 of
// 0 also counts as waiting.
bool sending_awaits_server(uint64_t done, uint64_t total) { return done >= total; }

std::string sending_progress_text(uint64_t done, uint64_t total) {
  if (sending_awaits_server(done, total)) return "Sent; waiting for the server...";
  return fmt::format("Sending... {} of {}", feedback::report_size_text(done), feedback::report_size_text(total));
}

std::string thanks_text(const feedback::SentReport& receipt) { return fmt::format("Thanks — report #{} sent", receipt.id); }

std::string not_sent_text(const feedback::FeedbackSendError& error) {
  return fmt::format("Not sent: {}", feedback::format_feedback_error(error));
}

std::string saved_as_text(const std::string& path) {
  return fmt::format("Saved as {}: send it to the developer another way", path);
}

bool feedback_input_by_agent(const App& app) { return !app.agents.drive_jobs.empty(); }

// [SECTION] Drawing

namespace {

// A text at `id`'s size: the nearest built size of its family, scaled to fit.
void sized_label(const gui::StyledText& text, gui::FontId id) {
  // May be null; the text then keeps the current font and scale, and the push and pop are both
  // skipped so they stay paired.
  ImFont* font = gui::font(id);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float kept_scale = window->FontWindowScale;
  if (font != nullptr) {
    ImGui::PushFont(font);
    const float built = font->FontSize * ImGui::GetIO().FontGlobalScale;  // points
    // With a window scale of 1, a font built at 16 points and asked for at 12 gets a scale of
    // 0.75. The lower bound of 1 keeps a zero font size out of the division.
    ImGui::SetWindowFontScale(kept_scale * id.size / std::max(built, 1.0f));
  }
  // Passes no font in the text itself, because the font and scale set above already decide the
  // size.
  gui::wrapped_label(gui::StyledText{text.text, std::nullopt, text.color});
  if (font != nullptr) {
    ImGui::SetWindowFontScale(kept_scale);
    ImGui::PopFont();
  }
}

// A button with its hover text; true when clicked.
bool button_with_hover(std::string_view label, std::string_view hover) {
  const gui::Response r = gui::button(label);
  if (!hover.empty()) gui::hover_text(r, hover);
  return r.clicked;
}

// The body of "What's sent": a raised frame with one monospace line per line of the preview.
void whats_sent_body(const feedback::FeedbackReport& report) {
  const std::vector<std::string> lines = feedback::whats_sent_text(report);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = gui::available_width();
  // The frame's height is known only once the lines are laid out, yet it must lie behind them. The
  // text goes into channel 1, the background later into channel 0, and the merge puts channel 0
  // underneath.
  draw_list->ChannelsSplit(2);
  draw_list->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(top.x + kWhatsSentMargin, top.y + kWhatsSentMargin));
  ImGui::BeginGroup();
  // the lines wrap inside the frame's margin
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float kept_right = window->WorkRect.Max.x;
  const float kept_content = window->ContentRegionRect.Max.x;
  // Wrapping follows these window limits, so they are narrowed for the lines and put back
  // afterwards. A frame 300 wide has text from 8 to 292.
  window->WorkRect.Max.x = window->ContentRegionRect.Max.x = top.x + width - kWhatsSentMargin;
  for (const std::string& line : lines)
    sized_label(gui::StyledText{line, std::nullopt, gui::palette().text}, kWhatsSentFont);
  window->WorkRect.Max.x = kept_right;
  window->ContentRegionRect.Max.x = kept_content;
  ImGui::EndGroup();
  // EndGroup made the whole group the last item, so this is the bottom of all the lines together,
  // plus the margin.
  const float bottom = ImGui::GetItemRectMax().y + kWhatsSentMargin;
  draw_list->ChannelsSetCurrent(0);
  const gui::Color raised = gui::palette().raised;
  draw_list->AddRectFilled(top, ImVec2(top.x + width, bottom), IM_COL32(raised.r, raised.g, raised.b, raised.a));
  draw_list->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
  // Moving the cursor alone doesn't grow the content; this empty item makes the layout count the
  // frame's full width and bottom margin.
  ImGui::Dummy(ImVec2(width, 0.0f));
}

// The collapsing "What's sent" section, closed until opened; keeps itself in view for 30
// frames after it is opened.
void whats_sent_section(feedback::FeedbackForm& form, const feedback::FeedbackReport& report) {
  const char* label = "What's sent##feedback_whats_sent";
  // The same label and ID stack as the header below, so the stored open state and any access
  // request belong to that header.
  const ImGuiID id = ImGui::GetID(label);
  // Read before SetNextItemOpen and the header can change it; the comparison further down needs
  // the old state.
  const bool was_open = ImGui::TreeNodeBehaviorIsOpen(id, ImGuiTreeNodeFlags_CollapsingHeader);
  if (auto request = gui::take_access_request(id); request && request->action == gui::AccessAction::Click)
    ImGui::SetNextItemOpen(!was_open);
  const bool open = ImGui::CollapsingHeader(label);
  // Has to follow the header directly, since it describes the last item drawn.
  gui::record_last_item({.role = gui::Role::DisclosureTriangle, .label = std::string("What's sent"), .toggled = open});
  // A mouse click and an access request both end up here. Opening starts the countdown; closing
  // stops one that is still running.
  if (open != was_open) form.whats_sent_scroll_frames = was_open ? 0 : kWhatsSentScrollFrames;
  if (open) {
    ImGui::Indent();
    whats_sent_body(report);
    ImGui::Unindent();
  }
  if (form.whats_sent_scroll_frames > 0) {
    --form.whats_sent_scroll_frames;
    // Aligns the section's end with the bottom of the view. The repaint request keeps the
    // countdown moving when there is no input.
    ImGui::SetScrollHereY(1.0f);
    gui::request_repaint();
  }
}

// The scroll area's content: the form, then the preview of what a send would carry.
void scroll_content(App& app, feedback::FeedbackForm& form, FeedbackAction& action) {
  std::optional<uint64_t> texture;
  if (app.feedback.shot) texture = app.feedback.shot->texture;
  show_feedback_form(form, form_editable(form), action, texture);
  gui::add_space(6.0f);
  // Built after the form is drawn, so the preview includes the edits made in this frame.
  const feedback::FeedbackReport report = feedback::build_feedback_report(form);
  whats_sent_section(form, report);
}

// A moving band over the bar while the server is answering.
void animate_bar(const gui::Response& bar) {
  if (!bar.rect.is_positive()) return;
  const float width = bar.rect.max.x - bar.rect.min.x;
  const bool still = gui::display_switches().reduce_motion;
  const float phase = still ? 0.0f : std::fmod(gui::input_time() * kBandSpeed, 1.0f);
  // The band starts just outside the left edge and leaves past the right one. On a bar 200 wide,
  // phase 0.5 puts it from 75 to 125. Phase 0, used for reduced motion, leaves it outside, so
  // nothing is drawn.
  const float x0 = bar.rect.min.x + (phase * (1.0f + kBandWidth) - kBandWidth) * width;
  const float lo = std::max(x0, bar.rect.min.x), hi = std::min(x0 + kBandWidth * width, bar.rect.max.x);
  if (hi > lo) {
    // light on the filled part and on the empty track alike
    const gui::Color band = gui::kWhite.at_alpha(60);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(lo, bar.rect.min.y), ImVec2(hi, bar.rect.max.y),
                                              IM_COL32(band.r, band.g, band.b, band.a));
  }
  if (!still) gui::request_repaint_after(kBandRepaint);
}

void editing_buttons(const feedback::FeedbackForm& form, FeedbackAction& action) {
  const bool ready = can_send(form);
  // SEND takes the width of its box, not of the row
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float kept_right = window->WorkRect.Max.x;
  const float kept_content = window->ContentRegionRect.Max.x;
  // The button fills the row up to these limits, so they end 180 points from the cursor while it
  // is drawn and are restored before CANCEL.
  window->WorkRect.Max.x = window->ContentRegionRect.Max.x = window->DC.CursorPos.x + kSendBox.x;
  const gui::Response send = gui::primary_button("SEND", ready);
  window->WorkRect.Max.x = kept_right;
  window->ContentRegionRect.Max.x = kept_content;
  if (!ready) gui::hover_text(send, "Give it a title and a description first");
  // Checks `ready` again, so a click reported while a field is missing doesn't become a send.
  if (send.clicked && ready) action.kind = FeedbackAction::Send{};
  ImGui::SameLine(0.0f, 8.0f);
  // Centres CANCEL on the taller SEND: a frame height of 20 moves it down (36 - 20) / 2 = 8
  // points. Frames taller than SEND aren't moved up.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max((kSendBox.y - ImGui::GetFrameHeight()) * 0.5f, 0.0f));
  if (button_with_hover("CANCEL", "Close; the draft is kept")) action.kind = FeedbackAction::Close{};
}

void sending_part(const feedback::FeedbackSending& sending, FeedbackAction& action) {
  const gui::Response bar = gui::progress_bar(sending_fraction(sending.done, sending.total),
                                              sending_progress_text(sending.done, sending.total));
  if (sending_awaits_server(sending.done, sending.total)) animate_bar(bar);
  gui::add_space(4.0f);
  // Only records the wish to stop. When the worker reports the cancelled outcome,
  // apply_feedback_send_finished returns the form to Editing.
  if (button_with_hover("CANCEL", "Stop sending; the draft stays")) action.kind = FeedbackAction::CancelSend{};
}

void failed_part(const feedback::FeedbackForm& form, const feedback::FeedbackSendError& error, FeedbackAction& action) {
  const gui::Palette palette = gui::palette();
  gui::wrapped_label(gui::colored_text(not_sent_text(error), palette.error));
  if (form.saved_to) {
    // A path may hold bytes that aren't valid UTF-8; the lossy decoding still gives text that can
    // be drawn.
    const std::string path = decode_utf8_lossy(form.saved_to->string());
    gui::hover_text(gui::wrapped_label(gui::colored_text(saved_as_text(path), palette.ok)), path);
  }
  gui::add_space(4.0f);
  // The same action as SEND, so a retry takes the same way through the handler.
  if (button_with_hover("TRY AGAIN", {})) action.kind = FeedbackAction::Send{};
  ImGui::SameLine();
  if (button_with_hover("SAVE REPORT...", "Save everything in a .zip you can send another way (Discord, email)"))
    action.kind = FeedbackAction::SaveReport{};
  ImGui::SameLine();
  if (button_with_hover("CLOSE", "The draft is kept")) action.kind = FeedbackAction::Close{};
}

// Offers no buttons: the wait ends when the screenshot arrives or fails, or when feedback_tick
// gives up on it.
void waiting_part() {
  gui::activity_indicator();
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  gui::label(gui::colored_text_from_str("Taking the screenshot...", gui::palette().cyan));
}

void sent_screen(const feedback::SentReport& receipt, FeedbackAction& action) {
  gui::add_space(12.0f);
  gui::label(gui::StyledText{thanks_text(receipt), kThanksFont, gui::palette().ok});
  gui::add_space(6.0f);
  gui::wrapped_label(kSentLine);
  gui::add_space(16.0f);
  if (button_with_hover("CLOSE", {})) action.kind = FeedbackAction::Close{};
  ImGui::SameLine();
  if (button_with_hover("SEND ANOTHER", "Start a new report")) action.kind = FeedbackAction::NewReport{};
}

// Everything below the heading on every screen but the sent one.
void form_screens(App& app, feedback::FeedbackForm& form, FeedbackAction& action) {
  const gui::Palette palette = gui::palette();
  gui::wrapped_label(gui::colored_text_from_str(kIntro, palette.text_secondary));
  gui::add_space(6.0f);
  // Measured after the intro is drawn, so what remains is shared between the scroll area and the
  // room reserved for the parts below it.
  const float max_height = scroll_area_max_height(ImGui::GetContentRegionAvail().y, reserved_height(form));
  gui::shrinking_scroll_area("feedback_scroll", max_height, max_height, [&] { scroll_content(app, form, action); });

  gui::add_space(4.0f);
  sized_label(gui::colored_text_from_str(kPrivacy, palette.text_secondary), kPrivacyFont);
  gui::add_space(4.0f);
  if (form.note) gui::wrapped_label(gui::colored_text_from_string(*form.note, palette.yellow));

  // Clicks in the form are only recorded until drawing ends, so this screen matches the one the
  // height was reserved for. Each std::get relies on feedback_screen having checked that state.
  switch (feedback_screen(form)) {
    case FeedbackScreen::WaitingForScreenshot: waiting_part(); break;
    case FeedbackScreen::Editing: editing_buttons(form, action); break;
    case FeedbackScreen::Sending: sending_part(std::get<feedback::FeedbackSending>(form.state), action); break;
    case FeedbackScreen::Failed: failed_part(form, std::get<feedback::FeedbackSendError>(form.state), action); break;
    // Not reached from show_feedback_window, which draws sent_screen for this state instead.
    case FeedbackScreen::Sent: break;
  }
}

}  // namespace

// [SECTION] The window

bool show_feedback_window(App& app, bool by_agent) {
  // Without a form nothing is drawn and no action is handled.
  if (!app.feedback.form) return true;
  feedback::FeedbackForm& form = *app.feedback.form;
  // Fresh each frame, so a click is handled once. It holds a single kind: a later click in the
  // same frame replaces an earlier one.
  FeedbackAction action;
  gui::window_heading("Send feedback");
  if (const auto* receipt = std::get_if<feedback::SentReport>(&form.state))
    sent_screen(*receipt, action);
  else
    form_screens(app, form, action);
  // Runs after all drawing, because the screens hold references into the form and its state that
  // an action may change.
  return handle_feedback_action(app, action, by_agent);
}


}  // namespace tvl::app::feedback_window
