/*
 * Runs the table of secondary windows against a headless App and a recording host. The fixture
 * walks the table as a frame does: it asks whether a window is shown, draws it, notes its close
 * and its answer, then drops its open state. Those steps go into a journal shared with the fake
 * host, so the tests can check their order as well as their results. Whether a window is open
 * lives in the App's state, which the tests write directly.
 */
#include "app/kit/windows/secondary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/shell/frame.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::windows::secondary_test {

size_t row(WindowId id) { return static_cast<size_t>(id); }

// The App over the recording host, with the owners' parts of the open tests as switches
// written into the App's state, and each window drawn through its frame with a journaled
// content, close and answer.
struct Windows {
  // Declared before headless, which is built from it; members are initialised in the order of
  // declaration. The App and the test share this one host, so what the App asks for can be read
  // here.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  // Takes effect when content_closes is set, and then just for this window.
  WindowId closing_from_content = WindowId::Settings;
  bool content_closes = false;

  Windows() {
    // Without a game the Settings window opens at start; each test opens what it shows.
    app().windows.settings.reset();
    // Export Body needs a loaded body and Send Feedback needs a form. Both are supplied up front,
    // so a test has to take one away to see its window stay closed.
    set_body_loaded(true);
    set_feedback_form(true);
  }
  App& app() { return headless.app(); }
  // An empty loaded entry is enough, as these tests depend on its presence and not on its
  // contents.
  void set_body_loaded(bool loaded) {
    if (loaded) app().shaping.loaded.emplace();
    else app().shaping.loaded.reset();
  }
  void set_feedback_form(bool form) {
    if (form) app().feedback.form = feedback::FeedbackForm{};
    else app().feedback.form.reset();
  }
  // Opens all eight windows in an order that differs from the table's, so the order test can't
  // pass by following the order of opening. Some are opened by a flag, some by their form or state
  // being present, and Updates through the help slot.
  void open_all() {
    // These three share one type of open state and can go through a common list of pointers;
    // Settings carries its own data and is opened separately.
    for (auto* open : {&app().windows.export_body, &app().windows.manage_wardrobe, &app().windows.feedback}) windows::open(*open);
    windows::open(app().windows.settings);
    windows::open_updates(app().windows);
    app().windows.import_body.emplace();
    app().windows.edit_body.emplace();
    app().windows.manage_bodies.emplace();
  }
  // Each shown window in the table's order, as the frame draws them: its content, then its
  // close, its answer and its open state dropped.
  void show_all() {
    for (const SecondaryWindow& s : secondary_windows()) {
      // Asked inside the loop, right before drawing, so a window that is not open leaves no trace
      // in the journal or in the host's list.
      if (!window_shown(app(), s.id)) continue;
      const std::string name(s.id_text);
      // The callback's close is the content's own wish and hides the outer name. The returned
      // value covers that wish, a system close and, for an embedded window, its close button, so
      // one path below handles them all.
      const bool close = show_secondary_window(app(), s.id, [&](bool& close) {
        ctx->journal.push_back("content " + name);
        if (content_closes && closing_from_content == s.id) close = true;
      });
      if (close) ctx->journal.push_back("closed " + name);
      ctx->journal.push_back("answer " + name);
      // Comes last, so the window's state is still there while its close and its answer are dealt
      // with.
      if (close) close_window(app(), s.id);
    }
  }
  // Starts the journal and the list of shown windows afresh, so tests see the latest frame alone.
  // The recorded inner sizes are left as they are, and the zoom test clears them itself.
  void frame() {
    ctx->journal.clear();
    ctx->shown.clear();
    window.frame([&] { show_all(); });
  }
  std::vector<std::string> shown_titles() const {
    std::vector<std::string> titles;
    for (const auto& s : ctx->shown) titles.push_back(s.options.title);
    return titles;
  }
};

TEST(SecondaryWindows, TheTableGivesEachWindowItsTitlesSizesAndLimits) {
  struct Expected {
    WindowId id;
    std::string_view id_text, title_bar, system_title;
    gui::Vec2 size;
    bool resizable;
  };
  // Compared with the table by position, so the order of the rows is part of the check.
  const Expected expected[] = {
      {WindowId::Settings, "settings", "Settings", "Settings - Corvane", {760, 614}, false},
      {WindowId::ExportBody, "export_body", "Export Body", "Export Body - Corvane", {520, 474}, false},
      {WindowId::ImportBody, "import_body", "Import Body", "Import Body - Corvane", {760, 290}, false},
      {WindowId::EditBody, "edit_body", "Edit Body", "Edit Body - Corvane", {600, 324}, false},
      {WindowId::ManageBodies, "manage_bodies", "Manage Bodies", "Manage Bodies - Corvane", {760, 594}, true},
      {WindowId::ManageWardrobe, "manage_wardrobe", "Manage Wardrobe", "Manage Wardrobe - Corvane", {760, 594}, true},
      {WindowId::Updates, "updates", "Check for Updates", "Check for Updates - Corvane", {520, 454}, false},
      {WindowId::Feedback, "feedback", "Send Feedback", "Send Feedback - Corvane", {580, 794}, false},
  };
  Windows w;
  // Fatal on a mismatch, since the loop indexes the table by the length of the expected list.
  ASSERT_EQ(secondary_windows().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const SecondaryWindow& table = secondary_windows()[i];
    const Expected& e = expected[i];
    EXPECT_EQ(table.id, e.id);
    EXPECT_EQ(table.id_text, e.id_text);
    EXPECT_EQ(table.title_bar, e.title_bar);
    EXPECT_EQ(window_viewport(e.id), gui::viewport_id(e.id_text));
    // Import Body and Edit Body are not open in this test, so the sizes here are the ones without
    // any form: heights of 290 and 324.
    const gui::WindowOptions options = window_options(w.app(), e.id);
    EXPECT_EQ(options.title, e.system_title);
    EXPECT_EQ(options.inner_size, e.size) << e.id_text;
    EXPECT_EQ(options.resizable, e.resizable) << e.id_text;
    // The system's decorations are off because the windows draw their own title bar.
    EXPECT_FALSE(options.decorations);
    ASSERT_TRUE(options.icon);
    EXPECT_GT(options.icon->width, 0);
  }
  EXPECT_EQ(window_options(w.app(), WindowId::ManageBodies).min_inner_size, (gui::Vec2{480, 240}));
  EXPECT_EQ(window_options(w.app(), WindowId::ManageBodies).max_inner_size, (gui::Vec2{1200, 900}));
  EXPECT_EQ(window_options(w.app(), WindowId::ManageWardrobe).min_inner_size, (gui::Vec2{520, 320}));
  EXPECT_EQ(window_options(w.app(), WindowId::ManageWardrobe).max_inner_size, (gui::Vec2{1400, 1200}));
  // The size limits belong to the two windows the user can resize; a fixed one such as Settings
  // has none.
  EXPECT_FALSE(window_options(w.app(), WindowId::Settings).min_inner_size);
  // The icon is decoded once and shared.
  EXPECT_EQ(window_options(w.app(), WindowId::Settings).icon, window_options(w.app(), WindowId::Feedback).icon);
}

TEST(SecondaryWindows, ImportAndEditBodyTakeTheirHeightsFromWhatTheirOwnersReport) {
  // The height grows by 36 for each candidate after the first and stops at seven: 3 give 290 + 2 *
  // 36 = 362, and 7 give 290 + 6 * 36 = 506, which 12 also get. No candidates take the same height
  // as one.
  const std::pair<size_t, float> import_heights[] = {{0, 290}, {1, 290}, {3, 362}, {7, 506}, {12, 506}};
  for (auto [candidates, height] : import_heights) EXPECT_EQ(import_body_size(candidates), (gui::Vec2{760, height}));
  EXPECT_EQ(edit_body_size(false), (gui::Vec2{600, 324}));
  EXPECT_EQ(edit_body_size(true), (gui::Vec2{600, 352}));
  Windows w;
  // The same sizes reached through the App's state: three candidates give 362, and an edit form
  // with this source gets the taller 352 in place of 324.
  w.app().windows.import_body.emplace().candidates.resize(3);
  w.app().windows.edit_body.emplace().source = "/elsewhere/body.glb";
  EXPECT_EQ(window_options(w.app(), WindowId::ImportBody).inner_size, (gui::Vec2{760, 362}));
  EXPECT_EQ(window_options(w.app(), WindowId::EditBody).inner_size, (gui::Vec2{600, 352}));
}

TEST(SecondaryWindows, OpenWindowsShowInTheTablesOrderEachWithItsAnswerAfterIt) {
  Windows w;
  w.frame();
  EXPECT_TRUE(w.ctx->shown.empty());
  w.open_all();
  w.frame();
  const std::vector<std::string> titles{"Settings - Corvane",        "Export Body - Corvane",   "Import Body - Corvane",
                                        "Edit Body - Corvane",       "Manage Bodies - Corvane", "Manage Wardrobe - Corvane",
                                        "Check for Updates - Corvane", "Send Feedback - Corvane"};
  EXPECT_EQ(w.shown_titles(), titles);
  // Exactly three entries for each window, with none from another window in between and no
  // "closed" entry, as nothing was asked to close.
  std::vector<std::string> journal;
  for (const SecondaryWindow& s : secondary_windows()) {
    journal.push_back("show_window " + std::string(s.system_title));
    journal.push_back("content " + std::string(s.id_text));
    journal.push_back("answer " + std::string(s.id_text));
  }
  EXPECT_EQ(w.ctx->journal, journal);
}

TEST(SecondaryWindows, EachOpenTestHoldsOnlyWithItsOwnFlagAndItsOwnersPart) {
  struct Case {
    const char* name;
    std::function<void(Windows&)> open;
    std::string title;
  };
  // An empty title means that no window may show. The last two rows are the near misses: About
  // uses the help slot but is not a window of this table, and the feedback flag alone is not
  // enough without a form.
  const Case cases[] = {
      {"settings flag", [](Windows& w) { windows::open(w.app().windows.settings); }, "Settings - Corvane"},
      {"export flag with a body", [](Windows& w) { windows::open(w.app().windows.export_body); }, "Export Body - Corvane"},
      {"import form", [](Windows& w) { w.app().windows.import_body.emplace(); }, "Import Body - Corvane"},
      {"edit form", [](Windows& w) { w.app().windows.edit_body.emplace(); }, "Edit Body - Corvane"},
      {"manage bodies state", [](Windows& w) { w.app().windows.manage_bodies.emplace(); }, "Manage Bodies - Corvane"},
      {"wardrobe flag", [](Windows& w) { windows::open(w.app().windows.manage_wardrobe); }, "Manage Wardrobe - Corvane"},
      {"help slot Updates", [](Windows& w) { windows::open_updates(w.app().windows); }, "Check for Updates - Corvane"},
      {"feedback flag and form", [](Windows& w) { windows::open(w.app().windows.feedback); }, "Send Feedback - Corvane"},
      {"help slot About", [](Windows& w) { windows::open_about(w.app().windows); }, ""},
      {"feedback flag without a form",
       [](Windows& w) {
         // Takes away the form that the fixture's constructor put in, leaving the flag as the only
         // thing set.
         w.set_feedback_form(false);
         windows::open(w.app().windows.feedback);
       },
       ""},
  };
  for (const Case& c : cases) {
    Windows w;
    c.open(w);
    w.frame();
    const std::vector<std::string> expected = c.title.empty() ? std::vector<std::string>{} : std::vector{c.title};
    EXPECT_EQ(w.shown_titles(), expected) << c.name;
  }
}

TEST(SecondaryWindows, ExportBodyClosesForGoodWhenTheBodyGoes) {
  Windows w;
  windows::open(w.app().windows.export_body);
  w.frame();
  EXPECT_EQ(w.shown_titles(), std::vector<std::string>{"Export Body - Corvane"});
  w.set_body_loaded(false);
  w.frame();
  EXPECT_TRUE(w.ctx->shown.empty());
  // The frame without a body clears the flag itself and does not merely hide the window. That is
  // why loading a body again below brings nothing back.
  EXPECT_FALSE(w.app().windows.export_body.has_value());
  w.set_body_loaded(true);
  w.frame();
  EXPECT_TRUE(w.ctx->shown.empty());
}

TEST(SecondaryWindows, ASystemCloseEndsEachWindowThroughItsCloseState) {
  for (const SecondaryWindow& s : secondary_windows()) {
    // A new App for each window, with all of them open, so that closing one can be seen to leave
    // the other seven alone.
    Windows w;
    w.open_all();
    w.app().windows.settings->cache_size = 1234;
    w.frame();
    // The request names one viewport and is picked up when that window is shown in the next frame.
    w.ctx->system_closes.insert(window_viewport(s.id));
    w.frame();
    const std::string name(s.id_text);
    // The owner's part runs after the window was shown, before its answer.
    const auto& j = w.ctx->journal;
    auto closed = std::find(j.begin(), j.end(), "closed " + name);
    ASSERT_NE(closed, j.end()) << name;
    // The neighbours in the journal prove the order: content, closed, answer, all of the same
    // window. Both neighbours exist, because show_all writes one before and one after every
    // "closed" entry.
    EXPECT_EQ(*std::prev(closed), "content " + name);
    EXPECT_EQ(*std::next(closed), "answer " + name);
    EXPECT_EQ(std::count_if(j.begin(), j.end(), [](const std::string& e) { return e.starts_with("closed"); }), 1) << name;
    const App& app = w.app();
    // From here on, each state must be present unless its window is the one being closed.
    EXPECT_EQ(app.windows.settings.has_value(), s.id != WindowId::Settings) << name;
    if (app.windows.settings) {
      // Closing some other window must not reset Settings. The check asks that a cache size is
      // there, not that it is still 1234.
      EXPECT_TRUE(app.windows.settings->cache_size.has_value()) << name;
    }
    EXPECT_EQ(app.windows.export_body.has_value(), s.id != WindowId::ExportBody) << name;
    EXPECT_EQ(app.windows.import_body.has_value(), s.id != WindowId::ImportBody) << name;
    EXPECT_EQ(app.windows.edit_body.has_value(), s.id != WindowId::EditBody) << name;
    EXPECT_EQ(app.windows.manage_bodies.has_value(), s.id != WindowId::ManageBodies) << name;
    EXPECT_EQ(app.windows.manage_wardrobe.has_value(), s.id != WindowId::ManageWardrobe) << name;
    EXPECT_EQ(app.windows.updates.has_value(), s.id != WindowId::Updates) << name;
    EXPECT_EQ(app.windows.feedback.has_value(), s.id != WindowId::Feedback) << name;
  }
}

TEST(SecondaryWindows, TheContentsOwnCloseUsesTheSameCloseState) {
  Windows w;
  windows::open(w.app().windows.settings);
  w.app().windows.settings->cache_size = 99;
  // closing_from_content already names Settings, so the switch is all that is needed.
  w.content_closes = true;
  w.frame();
  // The measured size is stored inside the open state, so dropping the state drops it too and a
  // reopened window starts without it.
  EXPECT_FALSE(w.app().windows.settings.has_value()) << "and the measured cache size with it";
  w.frame();
  EXPECT_TRUE(w.ctx->shown.empty());
}

TEST(SecondaryWindows, EmbeddedWindowsIgnoreTheSystemCloseButTheirCloseButtonEndsThem) {
  Windows w;
  // Set on the host before the first frame, so the window is drawn embedded from the start.
  w.ctx->embedded = true;
  windows::open(w.app().windows.manage_wardrobe);
  w.frame();
  w.ctx->system_closes.insert(window_viewport(WindowId::ManageWardrobe));
  w.frame();
  EXPECT_TRUE(w.app().windows.manage_wardrobe.has_value());
  // The fake draws the window at the main window's origin; its close button is at the right.
  const gui::WidgetRow* close = nullptr;
  // A row's label is optional and has to be checked before it is compared. With one window open
  // there is a single close button to find.
  for (const gui::WidgetRow& r : w.window.widgets().rows)
    if (r.label && *r.label == "Close" && r.role == "button") close = &r;
  ASSERT_TRUE(close);
  // Draws with show_all and not frame(), so that the close returned during the click goes through
  // close_window like any other.
  w.window.click(close->rect.center(), [&] { w.show_all(); });
  w.frame();
  EXPECT_FALSE(w.app().windows.manage_wardrobe.has_value());
}

TEST(SecondaryWindows, OnlyTheFixedWindowsFollowTheZoom) {
  Windows w;
  w.open_all();
  // This frame lets the fixed windows remember the zoom; without it the change below would have
  // nothing to be compared with.
  w.frame();
  w.ctx->inner_sizes.clear();
  w.ctx->zoom_value = 1.5f;
  w.frame();
  std::set<gui::ViewportId> resized;
  for (const auto& size : w.ctx->inner_sizes) resized.insert(size.id);
  // Checks both directions: every fixed window got a new size, and the two resizable ones, Manage
  // Bodies and Manage Wardrobe, got none.
  for (const SecondaryWindow& s : secondary_windows())
    EXPECT_EQ(resized.contains(window_viewport(s.id)), !s.resizable) << s.id_text;
}

}  // namespace tvl::app::windows::secondary_test
