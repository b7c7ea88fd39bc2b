/*
 * Checks the feedback window on two levels: first the plain functions that turn a form into a
 * screen, a height or a text, then whole frames drawn headless. The frame tests share one pattern:
 * the host opens the window with a fresh form, the test writes the form's fields directly, draws a
 * frame and reads the widget rows it left. Clicks are accessibility requests aimed at a row of the
 * last drawn frame, so a frame must come before the first click. Sending, failed and sent states
 * are set by hand rather than reached through a real send.
 */
#include "app/feedback/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/shell/show_windows.h"
#include "app/feedback/form.h"
#include "app/kit/windows/secondary.h"
#include "feedback/report.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::feedback_window::window_test {

using feedback::FeedbackForm;

// The string's count constructor fills n bytes with the same letter; the tests here depend on the
// length alone, which the size captions are worked out from.
feedback::SharedBytes bytes_of(size_t n) { return std::make_shared<const std::string>(n, 'x'); }

// The stock failure for the failed screen. Its detail, "no route", is not part of the sentence
// that ScreenTexts expects the user to see.
feedback::FeedbackSendError offline() { return {feedback::FeedbackSendError::Offline{"no route"}}; }

// [SECTION] Rules

TEST(FeedbackWindowRules, ScreensFollowTheFormsState) {
  // The screen follows from two inputs, the state variant and `send_when_ready`. Waiting for the
  // screenshot is not a state of its own: the variant still holds the editing state while the flag
  // is set, yet the form is already locked.
  FeedbackForm form = feedback::new_feedback_form();
  EXPECT_EQ(feedback_screen(form), FeedbackScreen::Editing);
  EXPECT_TRUE(form_editable(form));
  form.send_when_ready = true;
  EXPECT_EQ(feedback_screen(form), FeedbackScreen::WaitingForScreenshot);
  EXPECT_FALSE(form_editable(form));
  // Cleared so that the states below are judged without the waiting flag.
  form.send_when_ready = false;
  form.state = feedback::FeedbackSending{0, 10};
  EXPECT_EQ(feedback_screen(form), FeedbackScreen::Sending);
  EXPECT_FALSE(form_editable(form));
  // A failed send unlocks the form again, so the user can change the report before another try.
  form.state = offline();
  EXPECT_EQ(feedback_screen(form), FeedbackScreen::Failed);
  EXPECT_TRUE(form_editable(form));
  form.state = feedback::SentReport{"abc", 7};
  EXPECT_EQ(feedback_screen(form), FeedbackScreen::Sent);
}

TEST(FeedbackWindowRules, SendNeedsATitleAndADescriptionBeyondWhiteSpace) {
  struct Case {
    std::string title, description;
    bool ready;
  };
  // Both fields need something besides white space, and the no-break space (U+00A0) counts as
  // white space too. Blanks around real text do no harm, so " x " with " y " is ready.
  const Case cases[] = {
      {"", "", false}, {" \t ", "steps", false}, {"Crash", "\n \u00a0", false}, {"Crash", "steps", true},
      {" x ", " y ", true},
  };
  for (const Case& c : cases) {
    FeedbackForm form;
    form.title = c.title;
    form.description = c.description;
    EXPECT_EQ(can_send(form), c.ready) << c.title << "|" << c.description;
  }
}

TEST(FeedbackWindowRules, ReservedHeightsAndTheScrollAreasLeastHeight) {
  struct Case {
    const char* name;
    feedback::FeedbackSendState state;
    bool waiting, saved, note;
    float reserved;
  };
  // The heights add up from parts: 76 for the plain button area, 96 while sending, 128 after a
  // failure. The saved line and the note add 22 each, so failed, saved and with a note gives 128 +
  // 22 + 22 = 172. Waiting reserves the same 76 as editing, so the layout does not jump when the
  // wait starts.
  const Case cases[] = {
      {"editing", feedback::FeedbackEditing{}, false, false, false, 76.0f},
      {"waiting", feedback::FeedbackEditing{}, true, false, false, 76.0f},
      {"sending", feedback::FeedbackSending{1, 2}, false, false, false, 96.0f},
      {"failed", offline(), false, false, false, 128.0f},
      {"failed and saved", offline(), false, true, false, 150.0f},
      {"editing with a note", feedback::FeedbackEditing{}, false, false, true, 98.0f},
      {"failed, saved, with a note", offline(), false, true, true, 172.0f},
  };
  for (const Case& c : cases) {
    FeedbackForm form;
    form.state = c.state;
    form.send_when_ready = c.waiting;
    if (c.saved) form.saved_to = "/tmp/report.zip";
    if (c.note) form.note = "a report is already being sent";
    EXPECT_EQ(reserved_height(form), c.reserved) << c.name;
  }
  // The scroll area gets what the reserved height leaves, but at least 120. 600 - 172 = 428; 292 -
  // 172 lands exactly on 120; 200 - 172 would be 28 and is raised to 120.
  EXPECT_EQ(scroll_area_max_height(600.0f, 172.0f), 428.0f);
  EXPECT_EQ(scroll_area_max_height(292.0f, 172.0f), 120.0f);
  EXPECT_EQ(scroll_area_max_height(200.0f, 172.0f), 120.0f);
}

TEST(FeedbackWindowRules, ProgressTexts) {
  // Sizes are rounded up to at least 1 KB, so even 0 bytes sent reads as "1 KB". The total is
  // 2,000,000 / 1,048,576 = 1.907, shown as 1.9 MB.
  EXPECT_EQ(sending_progress_text(0, 2'000'000), "Sending... 1 KB of 1.9 MB");
  EXPECT_EQ(sending_fraction(0, 2'000'000), 0.0f);
  // One byte short of a megabyte stays in KB and rounds up to 1024 KB; the unit is chosen from the
  // byte count, not from the rounded figure.
  EXPECT_EQ(sending_progress_text(1'048'575, 1'048'576), "Sending... 1024 KB of 1.0 MB");
  // a total of 0: an empty bar waiting for the server
  EXPECT_EQ(sending_progress_text(0, 0), "Sent; waiting for the server...");
  // The fraction must not come from dividing 0 by 0: an empty total gives 0.0, although the same
  // pair already counts as waiting for the server.
  EXPECT_EQ(sending_fraction(0, 0), 0.0f);
  EXPECT_TRUE(sending_awaits_server(0, 0));
  EXPECT_EQ(sending_progress_text(500, 500), "Sent; waiting for the server...");
  EXPECT_EQ(sending_fraction(500, 500), 1.0f);
  // Waiting starts when the sent bytes reach the total, so 499 of 500 is still an ordinary upload.
  EXPECT_FALSE(sending_awaits_server(499, 500));
}

TEST(FeedbackWindowRules, ScreenTexts) {
  // the receipt's id, never its issue number
  EXPECT_EQ(thanks_text({"r-81", 1234}), "Thanks — report #r-81 sent");
  EXPECT_EQ(not_sent_text(offline()),
            "Not sent: Could not reach the feedback server. Check your internet connection and try again.");
  EXPECT_EQ(saved_as_text("/home/v/Corvane-feedback.zip"),
            "Saved as /home/v/Corvane-feedback.zip: send it to the developer another way");
}

TEST(FeedbackFormRules, ScreenshotCellSizes) {
  // The cell is 128 wide and its height keeps the image's proportions: 128 * 1080 / 1920 = 72. A
  // width of 0 is treated as 1, so 0 x 50 gives 128 * 50 = 6400 instead of a division by zero.
  EXPECT_EQ(screenshot_cell_size(1920, 1080), (gui::Vec2{128.0f, 72.0f}));
  EXPECT_EQ(screenshot_cell_size(0, 50), (gui::Vec2{128.0f, 6400.0f}));
  EXPECT_EQ(screenshot_cell_size(0, 0), (gui::Vec2{128.0f, 0.0f}));
  EXPECT_EQ(screenshot_cell_size(336, 336), (gui::Vec2{128.0f, 128.0f}));
}

TEST(FeedbackFormRules, CaptionsAndHoverTexts) {
  // 250,000 / 1024 is 244.1, which rounds up to the 245 KB in the hover text. The null first
  // member shows that the text needs no image behind it.
  feedback::CapturedScreenshot shot{nullptr, bytes_of(250'000), 1920, 1080};
  EXPECT_EQ(screenshot_hover_text(shot), "The main window as it was when this opened (1920 x 1080, 245 KB)");
  EXPECT_EQ(image_count_caption(0), "0 of 5 images, PNG or JPEG up to 5 MB each");
  EXPECT_EQ(image_count_caption(5), "5 of 5 images, PNG or JPEG up to 5 MB each");
  // A null pointer and an empty buffer differ: null means there is no log, while a log of 0 bytes
  // exists and is shown with the smallest size, 1 KB.
  EXPECT_EQ(log_caption(nullptr), "no log found");
  EXPECT_EQ(log_caption(bytes_of(0)), "the last 1 KB, with your user name and keys removed");
  EXPECT_EQ(log_caption(bytes_of(2000)), "the last 2 KB, with your user name and keys removed");
  EXPECT_EQ(remove_image_name("cat.png"), "Remove cat.png");

  // a present screenshot wins over a pending capture; then the capture, then the error
  FeedbackForm form;
  EXPECT_EQ(screenshot_caption(form), std::nullopt);
  // The fields are filled from the weakest to the strongest and none is cleared in between, so
  // each expectation shows that the newer one hides those set before it.
  form.screenshot_error = "the main window did not draw (minimized?)";
  EXPECT_EQ(screenshot_caption(form), "No screenshot: the main window did not draw (minimized?)");
  form.screenshot_requested_at = std::chrono::steady_clock::now();
  EXPECT_EQ(screenshot_caption(form), "Capturing...");
  form.screenshot = shot;
  EXPECT_EQ(screenshot_caption(form), std::nullopt);
}

// [SECTION] Frames

// The App without a game on the recording host, with a draft in the open window.
struct Host {
  // Declared before `headless`, whose initialiser takes it; members are built in the order they
  // are declared.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  Host() {
    // Without a game the Settings window opens at start; only the window under test shows.
    app().windows.settings.reset();
    // The open window and the form are separate pieces of state, and the window is drawn only when
    // both exist. A test can therefore drop the form and leave the window open.
    app().feedback.form = feedback::new_feedback_form();
    windows::open(app().windows.feedback);
  }
  App& app() { return headless.app(); }
  // Dereferences the optional, so it may be called only while a form exists. Closing the sent
  // screen drops the form, and that test looks at the optional itself.
  FeedbackForm& form() { return *app().feedback.form; }
  void frame() {
    // Cleared first, so `shown` holds the windows of this frame alone.
    ctx->shown.clear();
    window.frame([&] { tvl::app::show_windows(app()); });
  }
  // The row named `text` (and of `role`, when given); a label's text counts as its name.
  const gui::WidgetRow* find(std::string_view text, std::string_view role = {}) {
    // The returned pointer refers into the window's own row list, so look a row up again after
    // drawing. The first match wins; pass a role where a name such as "Title" could belong to more
    // than one kind of widget.
    for (const gui::WidgetRow& row : window.widgets().rows) {
      const bool named = (row.label && *row.label == text) || (row.role == "label" && row.value && *row.value == text);
      if (named && (role.empty() || row.role == role)) return &row;
    }
    return nullptr;
  }
  bool shows(std::string_view label, std::string_view role = {}) { return find(label, role) != nullptr; }
  void request(std::string_view label, std::string_view role, gui::AccessAction action) {
    const gui::WidgetRow* row = find(label, role);
    // A fatal assertion leaves just this helper, so the calling test runs on after a missing row.
    // It still keeps the null row from being dereferenced below.
    ASSERT_NE(row, nullptr) << label;
    // The request is queued and takes effect in the frame drawn right after it. When the call
    // returns, the form already holds the result, but tests that check the changed widgets draw
    // once more.
    window.push(gui::AccessRequest{row->id, action, 0.0});
    frame();
  }
  void click(std::string_view label, std::string_view role = "button") { request(label, role, gui::AccessAction::Click); }
};

TEST(FeedbackWindowFrames, TheEditingScreenListsTheFormsWidgetsByRoleAndName) {
  Host h;
  h.frame();
  ASSERT_EQ(h.ctx->shown.size(), 1u);
  EXPECT_EQ(h.ctx->shown[0].options.title, "Send Feedback - Corvane");
  EXPECT_TRUE(h.shows("Send feedback", "label"));
  EXPECT_TRUE(h.shows("Tell the developer what went wrong or what you'd like. Reports go to a private issue tracker."));
  // A new form starts as a bug report, so exactly one of the three kind buttons is toggled.
  for (const char* kind : {"Bug", "Idea", "Other"}) {
    const gui::WidgetRow* row = h.find(kind, "button");
    ASSERT_NE(row, nullptr) << kind;
    EXPECT_EQ(row->toggled, std::string_view(kind) == "Bug") << kind;
    EXPECT_TRUE(row->enabled);
  }
  EXPECT_TRUE(h.shows("Title", "textinput"));
  EXPECT_TRUE(h.shows("Description", "multilinetextinput"));
  EXPECT_TRUE(h.shows("Contact", "textinput"));
  for (const char* box : {"Include a screenshot of the app", "Include the log", "Include system info"})
    EXPECT_EQ(h.find(box, "checkbox")->toggled, true) << box;
  EXPECT_TRUE(h.find("ADD IMAGES...", "button")->enabled);
  EXPECT_TRUE(h.shows("0 of 5 images, PNG or JPEG up to 5 MB each"));
  EXPECT_TRUE(h.shows("What's sent", "disclosuretriangle"));
  EXPECT_TRUE(h.shows("Privacy: only what \"What's sent\" lists goes out, over HTTPS, when you press SEND."));
  // blank title and description: SEND stays disabled and a click does nothing
  EXPECT_FALSE(h.find("SEND", "button")->enabled);
  EXPECT_TRUE(h.find("CANCEL", "button")->enabled);
  // The request still finds its row, because a disabled button is listed too; the state has to
  // stay as it was.
  h.click("SEND");
  EXPECT_TRUE(std::holds_alternative<feedback::FeedbackEditing>(h.form().state));
}

TEST(FeedbackWindowFrames, AKindClickShowsAtOnceAndTheFieldsKeepTheirLimits) {
  Host h;
  h.frame();
  h.click("Idea");
  EXPECT_EQ(h.form().kind, feedback::FeedbackKind::Idea);
  h.frame();
  EXPECT_EQ(h.find("Idea", "button")->toggled, true);
  EXPECT_EQ(h.find("Bug", "button")->toggled, false);
  EXPECT_EQ(h.find("Other", "button")->toggled, false);

  // typing 30 characters into a title of 100 keeps the first 20; a full title takes nothing
  h.form().title = std::string(100, 'a');
  h.frame();
  // The click gives the title the keyboard focus, which the key and text events below need to
  // reach it.
  const gui::Vec2 title = h.find("Title", "textinput")->rect.center();
  h.window.click(title, [&] { tvl::app::show_windows(h.app()); });
  // The click in the middle of the field leaves the caret somewhere among the letters. End moves
  // it behind the last one, so the typed text is appended and the expected string is exact.
  h.window.push(gui::KeyEvent{gui::Key::End, true, false, {}});
  h.frame();
  h.window.push(gui::KeyEvent{gui::Key::End, false, false, {}});
  // The limit is 120: 100 letters are there already, so the 20 b's fit and the 10 c's are cut.
  // Using two letters shows that the front of the typed text is what survives.
  h.window.push(gui::TextEvent{std::string(20, 'b') + std::string(10, 'c')});
  h.frame();
  h.frame();
  EXPECT_EQ(h.form().title, std::string(100, 'a') + std::string(20, 'b'));
  h.window.push(gui::TextEvent{"d"});
  h.frame();
  EXPECT_EQ(h.form().title.size(), 120u);
}

TEST(FeedbackWindowFrames, SendIsEnabledOnceTheFormHasATitleAndADescription) {
  Host h;
  h.form().title = "Crash on export";
  h.form().description = "Export Body, then it closes";
  h.frame();
  EXPECT_TRUE(h.find("SEND", "button")->enabled);
}

TEST(FeedbackWindowFrames, FiveImagesDisableAddingAndEachRowHasItsRemove) {
  Host h;
  // Five is the limit in the caption, and 1,048,576 bytes is exactly the "1.0 MB" expected in each
  // row.
  for (const char* name : {"a.png", "b.png", "c.jpg", "d.png", "e.png"})
    h.form().images.push_back({name, bytes_of(1'048'576), false});
  h.frame();
  EXPECT_FALSE(h.find("ADD IMAGES...", "button")->enabled);
  EXPECT_TRUE(h.shows("5 of 5 images, PNG or JPEG up to 5 MB each"));
  EXPECT_TRUE(h.shows("1.0 MB", "label"));
  const gui::WidgetRow* remove = h.find("Remove b.png", "button");
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(remove->enabled);
  // the action handler drops the second image after the frame
  h.click("Remove b.png");
  ASSERT_EQ(h.form().images.size(), 4u);
  EXPECT_EQ(h.form().images[1].name, "c.jpg");
  h.frame();
  EXPECT_FALSE(h.shows("Remove b.png"));
  EXPECT_TRUE(h.find("ADD IMAGES...", "button")->enabled);
}

// The form's widgets stay listed while sending but are disabled, whereas SEND disappears from the
// rows.
TEST(FeedbackWindowFrames, WhileSendingTheFormIsDisabledAndCancelRaisesTheFlag) {
  Host h;
  h.form().title = "t";
  h.form().description = "d";
  h.form().images.push_back({"a.png", bytes_of(10), false});
  h.form().state = feedback::FeedbackSending{0, 2'000'000};
  h.frame();
  for (const auto& [label, role] : std::vector<std::pair<std::string, std::string>>{
           {"Bug", "button"}, {"Idea", "button"}, {"Title", "textinput"}, {"Description", "multilinetextinput"},
           {"Contact", "textinput"}, {"Remove a.png", "button"}, {"Include the log", "checkbox"},
           {"ADD IMAGES...", "button"}}) {
    const gui::WidgetRow* row = h.find(label, role);
    ASSERT_NE(row, nullptr) << label;
    EXPECT_FALSE(row->enabled) << label;
  }
  EXPECT_TRUE(h.shows("Sending... 1 KB of 1.9 MB", "progressindicator"));
  EXPECT_FALSE(h.shows("SEND"));
  // a disabled kind button ignores a click
  h.click("Other");
  EXPECT_EQ(h.form().kind, feedback::FeedbackKind::Bug);
  // During a send, CANCEL raises a shared atomic flag instead of closing the window: the next
  // frame still draws the progress bar in it.
  h.click("CANCEL");
  EXPECT_TRUE(h.form().cancel_flag->load());

  // With a total of 0 the bar switches to the waiting text at once, as the progress rules above
  // require.
  h.form().state = feedback::FeedbackSending{0, 0};
  h.frame();
  EXPECT_TRUE(h.shows("Sent; waiting for the server...", "progressindicator"));
}

TEST(FeedbackWindowFrames, WaitingForTheScreenshotShowsNoButtons) {
  Host h;
  // Waiting needs the flag; the request time is what makes the screenshot cell say "Capturing..."
  // at the same moment.
  h.form().send_when_ready = true;
  h.form().screenshot_requested_at = std::chrono::steady_clock::now();
  h.frame();
  EXPECT_TRUE(h.shows("Taking the screenshot..."));
  EXPECT_TRUE(h.shows("Capturing..."));
  EXPECT_FALSE(h.shows("SEND"));
  EXPECT_FALSE(h.shows("CANCEL"));
  EXPECT_FALSE(h.find("Title", "textinput")->enabled);
}

TEST(FeedbackWindowFrames, TheFailedScreenWithItsSavedLineNoteAndButtons) {
  Host h;
  // The saved line and the note are independent of each other, so a report saved once and a later
  // save that failed can be shown together.
  h.form().state = offline();
  h.form().saved_to = "/home/v/report.zip";
  h.form().note = "Could not save the report: Permission denied";
  h.frame();
  EXPECT_TRUE(
      h.shows("Not sent: Could not reach the feedback server. Check your internet connection and try again."));
  EXPECT_TRUE(h.shows("Saved as /home/v/report.zip: send it to the developer another way"));
  EXPECT_TRUE(h.shows("Could not save the report: Permission denied"));
  for (const char* button : {"TRY AGAIN", "SAVE REPORT...", "CLOSE"}) EXPECT_TRUE(h.shows(button, "button")) << button;
  EXPECT_TRUE(h.find("Title", "textinput")->enabled);
  // CLOSE keeps the unsent draft for the next opening
  h.click("CLOSE");
  EXPECT_FALSE(h.app().windows.feedback.has_value());
  ASSERT_TRUE(h.app().feedback.form);
  EXPECT_EQ(h.form().saved_to, std::filesystem::path("/home/v/report.zip"));
}

TEST(FeedbackWindowFrames, TheSentScreenThanksAndClosingDropsTheForm) {
  Host h;
  // The sent screen replaces the form's parts, so the preview and the privacy line are gone.
  // Closing it also drops the form, unlike closing any unsent one, so the next report starts
  // fresh.
  h.form().state = feedback::SentReport{"r-81", 1234};
  h.frame();
  EXPECT_TRUE(h.shows("Thanks — report #r-81 sent"));
  EXPECT_FALSE(h.shows("What's sent"));
  EXPECT_FALSE(h.shows("Privacy: only what \"What's sent\" lists goes out, over HTTPS, when you press SEND."));
  EXPECT_TRUE(h.shows("SEND ANOTHER", "button"));
  h.click("CLOSE");
  EXPECT_FALSE(h.app().windows.feedback.has_value());
  EXPECT_FALSE(h.app().feedback.form);
}

TEST(FeedbackWindowFrames, TheCloseControlKeepsAnUnsentDraft) {
  Host h;
  // CANCEL on the editing screen closes the window but leaves the form in the app, text included.
  h.form().title = "kept";
  h.frame();
  h.click("CANCEL");
  EXPECT_FALSE(h.app().windows.feedback.has_value());
  ASSERT_TRUE(h.app().feedback.form);
  EXPECT_EQ(h.form().title, "kept");
}

TEST(FeedbackWindowFrames, WhatsSentListsThePreviewAndKeepsItselfInView) {
  Host h;
  h.form().title = "Crash";
  h.frame();
  EXPECT_FALSE(h.shows("Kind: Bug"));
  // Opening sets the counter to 30 frames of scrolling the section into view, and the frame that
  // handles the click already uses one: 30 - 1 = 29, then 28 after the next frame.
  h.click("What's sent", "disclosuretriangle");
  // the click's frame counts among the 30
  EXPECT_EQ(h.form().whats_sent_scroll_frames, 29);
  h.frame();
  EXPECT_TRUE(h.shows("Kind: Bug"));
  EXPECT_TRUE(h.shows("Title: Crash"));
  EXPECT_TRUE(h.shows("Contact: none (anonymous)"));
  EXPECT_EQ(h.form().whats_sent_scroll_frames, 28);
  // the lines follow the form in the same frame
  h.form().kind = feedback::FeedbackKind::Other;
  h.frame();
  EXPECT_TRUE(h.shows("Kind: Other"));
  // Closing the section sets the counter to 0 at once, so the window does not go on scrolling
  // toward lines that are no longer there.
  h.click("What's sent", "disclosuretriangle");
  EXPECT_EQ(h.form().whats_sent_scroll_frames, 0);
  EXPECT_FALSE(h.shows("Kind: Other"));
}

TEST(FeedbackWindowFrames, TheScreenshotCellShowsThePreviewBeforeAPendingCaptureOrItsError) {
  Host h;
  const std::string hover = "The main window as it was when this opened (1920 x 1080, 245 KB)";
  h.form().screenshot_requested_at = std::chrono::steady_clock::now();
  h.frame();
  EXPECT_TRUE(h.shows("Capturing..."));
  // The pending capture has to go first, since it would hide the error text.
  h.form().screenshot_requested_at.reset();
  h.form().screenshot_error = "the main window did not draw (minimized?)";
  h.frame();
  EXPECT_TRUE(h.shows("No screenshot: the main window did not draw (minimized?)"));
  // an earlier screenshot stays shown while a new capture is pending, also when left out
  h.form().screenshot = feedback::CapturedScreenshot{nullptr, bytes_of(250'000), 1920, 1080};
  h.form().screenshot_requested_at = std::chrono::steady_clock::now();
  h.form().include_screenshot = false;
  h.frame();
  EXPECT_FALSE(h.shows("Capturing..."));
  EXPECT_FALSE(h.shows("No screenshot: the main window did not draw (minimized?)"));
  // The preview is found by its hover text, which serves as the image's name. Its 128 x 72 is the
  // cell size for 1920 x 1080.
  const gui::WidgetRow* preview = h.find(hover, "image");
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->rect.max - preview->rect.min, (gui::Vec2{128.0f, 72.0f}));
  EXPECT_EQ(h.find("Include a screenshot of the app", "checkbox")->toggled, false);
}

TEST(FeedbackWindowFrames, WithoutAFormTheWindowIsNotShown) {
  Host h;
  // The window's open flag stays set; the missing form alone keeps it from being shown.
  h.app().feedback.form.reset();
  h.frame();
  EXPECT_TRUE(h.ctx->shown.empty());
}

}  // namespace tvl::app::feedback_window::window_test
