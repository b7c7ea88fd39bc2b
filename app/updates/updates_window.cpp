// The Check for Updates window.
//
// [SECTION] Texts
// [SECTION] The body and the button row as data
// [SECTION] Carrying out the requests
// [SECTION] Drawing
// [SECTION] Answers
#include "app/updates/updates_window.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/base/app.h"
#include "app/project/fingerprint.h"
#include "app/base/status.h"
#include "app/model/agent/user_only_widgets.h"
#include "app/updates/check.h"
#include "app/updates/download.h"
#include "core/base/text.h"
#include "gui/activity_indicator.h"
#include "gui/controls.h"
#include "gui/painter.h"
#include "gui/palette.h"
#include "gui/ui.h"
#include "gui/widgets.h"
#include "net/http.h"

namespace tvl::app::updates {

namespace {

using update::UpdateCheckResult;
using update::UpdateDownload;
using Item = UpdatesBodyItem;
using Role = UpdatesTextRole;

// Spacing of the window, in points.
constexpr float kAfterVersionLine = 8.0f;
constexpr float kBeforeButtons = 12.0f;
// Added just when there are notes, so an empty notes field leaves no gap.
constexpr float kBeforeNotes = 6.0f;
constexpr float kBeforeDownloadLine = 8.0f;
// The notes box: its inner margin and the most its scroll area grows to.
constexpr float kNotesMargin = 8.0f;
constexpr float kNotesMaxHeight = 200.0f;
// A primary button in the row is as wide as its label plus this, in points.
constexpr float kPrimaryButtonPadding = 48.0f;
// Also the line height that standard buttons are centred on when a primary button shares their
// row.
constexpr float kPrimaryButtonHeight = 36.0f;


Item text_item(Role role, std::string text) { return Item{.kind = Item::Kind::Text, .role = role, .text = std::move(text)}; }
Item space_item(float points) { return Item{.kind = Item::Kind::Space, .space = points}; }

// Adds the part of the body that follows the download's state: a hint before it starts, a bar
// while it runs, then the outcome.
void append_download_line(std::vector<Item>& body, const std::optional<UpdateDownload>& download) {
  if (!download) {
    body.push_back(text_item(Role::Hint,
                             "Download & Install fetches the setup, checks it, closes Corvane, upgrades it and opens it again."));
    return;
  }
  if (const auto* running = std::get_if<UpdateDownload::Running>(&download->value)) {
    Item bar{.kind = Item::Kind::Progress};
    if (running->total) {
      // A total of zero would divide by zero, so the fraction then keeps its default. The clamp
      // holds the bar at full if more bytes than announced arrive.
      if (*running->total != 0)
        bar.fraction = std::clamp(static_cast<float>(static_cast<double>(running->done) / static_cast<double>(*running->total)),
                                  0.0f, 1.0f);
      // Megabytes are decimal with one digit: 12,345,678 of 50,000,000 bytes reads "12.3 of 50.0
      // MB".
      bar.text = fmt::format("{} of {} MB", decimal_megabytes(running->done), decimal_megabytes(*running->total));
    } else {
      // With no total there is nothing to measure against, so the text gives the amount alone.
      bar.text = fmt::format("{} MB", decimal_megabytes(running->done));
    }
    body.push_back(std::move(bar));
  } else if (std::holds_alternative<UpdateDownload::Done>(download->value)) {
    body.push_back(text_item(Role::Ok, "Downloaded and checked."));
    body.push_back(text_item(Role::Plain, "Install closes Corvane, runs the setup and opens the new version. Your settings, "
                                          "slider sets and projects are kept."));
  } else {
    body.push_back(text_item(
        Role::Error, fmt::format("Download failed: {}", std::get<UpdateDownload::Failed>(download->value).error)));
  }
}

// Builds the offer from top to bottom: version, date and size, the required warning, the notes,
// then the download's state. The order of the pushes is the order on screen.
void append_available(std::vector<Item>& body, const UpdateCheckResult::Available& available,
                      const std::optional<UpdateDownload>& download) {
  const update::Manifest& m = available.manifest;
  body.push_back(text_item(Role::Busy, fmt::format("Version {} is available", m.version)));
  body.push_back(
      text_item(Role::Hint, fmt::format("Published {}, {} MB", published_date(m.published), decimal_megabytes(m.size))));
  if (available.required)
    body.push_back(text_item(Role::Warning, "This update is required: your version is no longer supported."));
  // Notes made of white space alone count as none, so no heading stands over an empty box.
  if (const std::string_view notes = trim_white_space(m.notes); !notes.empty()) {
    body.push_back(space_item(kBeforeNotes));
    body.push_back(Item{.kind = Item::Kind::NotesHeading, .text = "What's new"});
    body.push_back(Item{.kind = Item::Kind::Notes, .text = std::string(notes)});
  }
  body.push_back(space_item(kBeforeDownloadLine));
  append_download_line(body, download);
}

}  // namespace

// [SECTION] Texts

std::string decimal_megabytes(uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1'000'000.0); }

// Keeps what stands before the time: "2030-01-02T08:00:00Z" gives "2030-01-02". Without a 'T' the
// search yields `npos` and the whole text is kept. The result views the caller's string and must
// not outlive it.
std::string_view published_date(std::string_view published) { return published.substr(0, published.find('T')); }

// [SECTION] The body and the button row as data

std::vector<UpdatesBodyItem> updates_window_body(const update::UpdatesState& state,
                                                 const std::optional<update::UpdateDownload>& download) {
  std::vector<Item> body;
  // A running check hides the last result, which is about to be replaced.
  if (state.checking) {
    body.push_back(Item{.kind = Item::Kind::Checking, .role = Role::Busy, .text = "Checking for updates..."});
    return body;
  }
  // No result yet, for instance when the window is shown before any check has finished. The check
  // is then offered in the body, and the button row holds CLOSE alone.
  if (!state.last_result) {
    body.push_back(Item{.kind = Item::Kind::CheckButton, .text = "CHECK FOR UPDATES"});
    return body;
  }
  std::visit(
      [&](const auto& result) {
        using T = std::decay_t<decltype(result)>;
        if constexpr (std::is_same_v<T, UpdateCheckResult::NotConfigured>) {
          body.push_back(Item{.kind = Item::Kind::WrappedText,
                              .text = "This build has no update address, so it cannot check. Get new versions where you "
                                      "got this one."});
        } else if constexpr (std::is_same_v<T, UpdateCheckResult::UpToDate>) {
          body.push_back(text_item(Role::Ok, "You have the latest version."));
        } else if constexpr (std::is_same_v<T, UpdateCheckResult::Failed>) {
          body.push_back(text_item(Role::Error, fmt::format("Could not check: {}", result.error)));
          body.push_back(text_item(Role::Hint, "Check your internet connection and try again."));
        } else {
          // The one result for which the download matters; the other branches ignore it.
          append_available(body, result, download);
        }
      },
      state.last_result->value);
  return body;
}

std::vector<UpdatesButton> updates_button_row(const update::UpdatesState& state,
                                              const std::optional<update::UpdateDownload>& download) {
  using R = UpdatesRequest;
  // The fields are label, hover text, primary and request. A button carries its request as data,
  // so the row can be built without touching the App.
  const UpdatesButton close{"CLOSE", {}, false, R::Close};
  // Matches the body's two early returns: without a settled result there is nothing to retry,
  // download or skip.
  if (state.checking || !state.last_result) return {close};
  return std::visit(
      [&](const auto& result) -> std::vector<UpdatesButton> {
        using T = std::decay_t<decltype(result)>;
        if constexpr (std::is_same_v<T, UpdateCheckResult::NotConfigured>) {
          return {close};
        } else if constexpr (std::is_same_v<T, UpdateCheckResult::UpToDate>) {
          return {{"CHECK AGAIN", {}, false, R::Check}, close};
        } else if constexpr (std::is_same_v<T, UpdateCheckResult::Failed>) {
          return {{"TRY AGAIN", {}, false, R::Check}, close};
        } else {
          // Follows the download's states as `append_download_line` does: none, Running, Done, and
          // Failed as the remaining case. A new state needs a branch in both.
          if (!download)
            return {{"DOWNLOAD & INSTALL", {}, true, R::Download},
                    {"LATER", "Ask again another day", false, R::Close},
                    {"SKIP THIS VERSION", "Don't mention this version again at start", false, R::Skip}};
          // HIDE asks for a plain close: the worker does not depend on the window and keeps going.
          if (std::holds_alternative<UpdateDownload::Running>(download->value))
            return {{"CANCEL", {}, false, R::Cancel}, {"HIDE", "Keep downloading in the background", false, R::Close}};
          if (std::holds_alternative<UpdateDownload::Done>(download->value))
            return {{"INSTALL NOW", {}, true, R::Install},
                    {"LATER", "The download is kept for next time", false, R::Close}};
          // After a failed download, trying again repeats the download and not the check, because
          // the offer still stands.
          return {{"TRY AGAIN", {}, false, R::Download}, {"LATER", {}, false, R::Close}};
        }
      },
      state.last_result->value);
}

// [SECTION] Carrying out the requests

namespace {

// Raises the flag and no more. The state stays Running until the worker's finished message arrives
// and clears it, so the window keeps its bar for a moment.
void cancel_running_download(App& app) {
  if (app.updates.download && std::holds_alternative<UpdateDownload::Running>(app.updates.download->value))
    (void)app.updates.download_cancel->exchange(true);
}

// Decides between installing now and asking about unsaved changes first. `install_update` closes
// the application without a further question, so the question has to come here.
void install_or_hold(App& app) {
  if (!app.updates.download || !std::holds_alternative<UpdateDownload::Done>(app.updates.download->value)) {
    app.tasks.status = status_error("Download the update first");
    return;
  }
  if (project::has_unsaved_changes(app)) {
    // The unsaved-changes prompt takes over; its answer goes on with the install.
    windows::close_help(app.windows);
    // Records what to go on with once the prompt is answered. Nothing has been launched yet, so
    // dropping the prompt loses nothing.
    app.project.held_action = UnsavedReason::InstallUpdate;
    return;
  }
  install_update(app);
}

// Notes the request instead of acting on it, so the state does not change while the frame is still
// being drawn.
void raise(UpdatesWindowActions& actions, UpdatesRequest request) {
  switch (request) {
    case UpdatesRequest::Check: actions.check = true; break;
    case UpdatesRequest::Download: actions.download = true; break;
    case UpdatesRequest::Cancel: actions.cancel = true; break;
    case UpdatesRequest::Skip: actions.skip = true; break;
    case UpdatesRequest::Install: actions.install = true; break;
    case UpdatesRequest::Close: actions.close = true; break;
  }
}

}  // namespace

// Runs after the frame is drawn and returns true for a close request alone. Skipping, and an
// install that starts or is held, close the window themselves through `windows::close_help`.
bool carry_out_updates_actions(App& app, const UpdatesWindowActions& actions) {
  // Started as a manual check, so its outcome appears in the status line.
  if (actions.check) start_update_check(app, false);
  if (actions.download)
    if (auto started = start_update_download(app); !started) app.tasks.status = status_error(started.error());
  if (actions.cancel) cancel_running_download(app);
  if (actions.skip) skip_update_version(app);
  if (actions.install) install_or_hold(app);
  // Closing counts as having looked: the badge stays down until an automatic check raises it
  // again.
  if (actions.close) app.updates.notice = false;
  return actions.close;
}

// [SECTION] Drawing

namespace {

gui::Color role_color(Role role) {
  const gui::Palette p = gui::palette();
  switch (role) {
    case Role::Busy: return p.cyan;
    case Role::Ok: return p.ok;
    case Role::Error: return p.error;
    case Role::Hint: return p.text_secondary;
    case Role::Warning: return p.yellow;
    // Plain leaves the switch and takes the ordinary text colour, as would a value outside the
    // enum.
    case Role::Plain: break;
  }
  return p.text;
}

// The trimmed notes in a box of the raised colour spanning the width, its scroll area as tall
// as the notes were in the last frame, at most kNotesMaxHeight.
void notes_box(const std::string& notes) {
  // Storage and key are taken before the child window begins, so they belong to the enclosing
  // window; inside the child both would be different ones.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("update_notes##content_height");
  // The height is needed before the text is laid out, so the last frame's measure is used. The
  // first frame has none and assumes one line.
  const float remembered = storage->GetFloat(key, ImGui::GetTextLineHeight());
  float used = remembered;
  // Notes 90 points tall give a box of 90 + 16 = 106; notes 500 points tall stop at 200 + 16 = 216
  // and scroll.
  const float height = std::min(remembered, kNotesMaxHeight) + 2.0f * kNotesMargin;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, gui::to_packed(gui::palette().raised));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kNotesMargin, kNotesMargin));
  if (ImGui::BeginChild("update_notes", ImVec2(0.0f, height), false, ImGuiWindowFlags_AlwaysUseWindowPadding)) {
    gui::wrapped_label(notes);
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Measures the laid-out content, not the box, so it can exceed the visible height. The minimum
    // of 1 keeps the remembered height positive.
    used = std::max(window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y, 1.0f);
  }
  // ImGui wants `EndChild` even when `BeginChild` returned false; the two style pops likewise must
  // balance their pushes.
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  // A changed height, as from new notes or a new width, is stored and another frame requested so
  // the box takes its size at once. An unchanged one asks for nothing, which ends the repaints.
  if (used != remembered) {
    storage->SetFloat(key, used);
    gui::request_repaint();
  }
}

// Draws the items in their order. The check button is the one item that can raise an action; the
// others just show.
void draw_body(const std::vector<Item>& body, UpdatesWindowActions& actions) {
  for (const Item& item : body) {
    switch (item.kind) {
      case Item::Kind::Checking:
        gui::activity_indicator();
        ImGui::SameLine();
        gui::label(gui::colored_text_from_str(item.text, role_color(item.role)));
        break;
      case Item::Kind::CheckButton:
        if (gui::button(item.text).clicked) actions.check = true;
        break;
      case Item::Kind::Text: gui::wrapped_label(gui::colored_text_from_str(item.text, role_color(item.role))); break;
      case Item::Kind::WrappedText: gui::wrapped_label(item.text); break;
      case Item::Kind::Space: gui::add_space(item.space); break;
      case Item::Kind::NotesHeading: gui::label(gui::field_label(item.text)); break;
      case Item::Kind::Notes: notes_box(item.text); break;
      case Item::Kind::Progress: gui::progress_bar(item.fraction, item.text); break;
    }
  }
}

// A primary button as wide as its label in a row of buttons.
gui::Response row_primary_button(std::string_view label) {
  // Measured with an end pointer because a `string_view` need not end in a null. A label 120
  // points wide gives 120 * 1.25 + 48 = 198.
  const float width = ImGui::CalcTextSize(label.data(), label.data() + label.size()).x * 1.25f + kPrimaryButtonPadding;
  gui::Response response;
  // The label is part of the id, so two primary buttons with different labels would get separate
  // slots.
  const std::string id = fmt::format("{}##primary_slot", label);
  // The child window bounds the button to this slot, so the next button can follow on the same
  // line. If the child is not visible, the default response is returned.
  if (ImGui::BeginChild(id.c_str(), ImVec2(width, kPrimaryButtonHeight), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
    response = gui::primary_button(label, true);
  ImGui::EndChild();
  return response;
}

void draw_button_row(const std::vector<UpdatesButton>& buttons, UpdatesWindowActions& actions) {
  // Standard buttons stand centred on the taller primary one's line.
  const bool has_primary = std::ranges::any_of(buttons, &UpdatesButton::primary);
  const float row_top = ImGui::GetCursorPosY();
  // Half the height difference: with standard buttons 20 points tall, they start (36 - 20) / 2 = 8
  // points below the row's top. The maximum keeps them from rising above it when they are taller.
  const float standard_top = row_top + std::max((kPrimaryButtonHeight - ImGui::GetFrameHeight()) * 0.5f, 0.0f);
  bool first = true;
  for (const UpdatesButton& button : buttons) {
    if (!first) ImGui::SameLine();
    first = false;
    // Set for each button after `SameLine`, which would otherwise carry on at the previous
    // button's height. Rows without a primary button need no shift.
    if (has_primary) ImGui::SetCursorPosY(button.primary ? row_top : standard_top);
    const gui::Response response = button.primary ? row_primary_button(button.label) : gui::button(button.label);
    if (!button.hover.empty()) gui::hover_text(response, button.hover);
    if (response.clicked) raise(actions, button.request);
  }
}

}  // namespace

// Draws first and acts last: body and buttons describe the same state, and a click changes it
// after both are done. The return value is that of `carry_out_updates_actions`.
bool show_updates_window(App& app) {
  // One copy of the download serves the body and the buttons of this frame.
  const std::optional<UpdateDownload> download = app.updates.download;
  // Starts with nothing requested and is filled by both the body and the button row, since a check
  // can be asked for in either.
  UpdatesWindowActions actions;
  gui::window_heading("Check for updates");
  gui::label(fmt::format("You have version {}.", net::kProgramVersion));
  gui::add_space(kAfterVersionLine);
  draw_body(updates_window_body(app.updates, download), actions);
  gui::add_space(kBeforeButtons);
  draw_button_row(updates_button_row(app.updates, download), actions);
  return carry_out_updates_actions(app, actions);
}

// [SECTION] Answers

std::expected<void, std::string> answer_updates_dialog(App& app, std::string_view answer) {
  // Closes the window here, because no drawing code is waiting for a return value. The names
  // follow the button labels, and all three do the same.
  if (answer == "close" || answer == "later" || answer == "hide") {
    windows::close_help(app.windows);
    app.updates.notice = false;
  } else if (answer == "check" || answer == "try_again" || answer == "check_again") {
    start_update_check(app, false);
  } else if (answer == "download") {
    // A refusal goes back to the caller as the answer's error, where the window's button would put
    // it in the status line.
    return start_update_download(app);
  } else if (answer == "cancel" || answer == "cancel_download") {
    // Succeeds even when no download runs; there is then nothing to cancel and nothing changes.
    cancel_running_download(app);
  } else if (answer == "skip" || answer == "skip_this_version") {
    skip_update_version(app);
  } else if (answer == "install" || answer == "install_now") {
    // Refused before any state is looked at: installing closes the application and is left to the
    // user's own click.
    return std::unexpected(std::string(agent::kInstallUpdateRefusal));
  } else {
    return std::unexpected(fmt::format(
        "`{}` is not an answer of the updates dialog; it takes close, check, download, cancel, skip (install is the user's)",
        answer));
  }
  // Says that the answer was accepted, not that its work is finished: a check or a cancel goes on
  // in the background.
  return {};
}


}  // namespace tvl::app::updates
