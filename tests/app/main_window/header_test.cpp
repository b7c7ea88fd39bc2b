/*
 * Draws the window title, caption buttons, header row and About text into a headless window and
 * checks the recorded widget rows. A fake host context takes the place of the window system: it
 * keeps a journal of commands and records maximized viewports and close requests, so a test clicks
 * a button's recorded rectangle and then reads what reached the host. A frame must be drawn before
 * a widget can be found or clicked. The display scale test depends on process-wide state and has
 * to come before other callers of the function it checks.
 */
#include "app/shell/main_window/header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app/base/app.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::main_window::header_test {

// First in the program, so that no other test has used up the process's one log line.
TEST(DisplayScaleLog, TheFirstCallLogsTheHostsPixelsPerPointAndLaterCallsNothing) {
  // The capture has to exist before the first call, since the line it waits for is logged once per
  // process.
  testkit::LogCapture capture("info");
  App app;
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  ctx->zoom_value = 1.25f;
  app.main_window.ctx = ctx;
  log_display_scale_once(app);
  // A different scale on the second call makes sure that even a changed value logs nothing more;
  // the whole message list is compared below, so a second line would fail.
  ctx->zoom_value = 2.0f;
  log_display_scale_once(app);
  EXPECT_EQ(capture.messages(kChromeLogTarget), (std::vector<std::string>{"display scale 1.25"}));
}

// Returns the first row whose value equals the text, or null; a row without a value does not
// match. The pointer leads into `widgets`, so it must not outlive that snapshot.
const gui::WidgetRow* row_with_value(const gui::WindowWidgets& widgets, std::string_view value) {
  for (const gui::WidgetRow& row : widgets.rows)
    if (row.value == value) return &row;
  return nullptr;
}

// [SECTION] Window title

TEST(CaptionTitle, HiddenUnlessTheStripExceedsTheTitleBy16PointsElseCentredOnTheWindowAndClamped) {
  struct Case {
    const char* name;
    gui::Rect strip;
    float title_width;
    float window_center;
    std::optional<float> left;
  };
  // The title's left end is the window centre minus half its width, held between 8 points inside
  // the strip's left end and 8 points inside its right end. With a title of 100 and the centre at
  // 700 that gives 650; a strip ending at 600 limits it to 600 - 8 - 100 = 492. The strip from 200
  // to 317 leaves the range 208 to 209, so 650 becomes 209.
  const Case cases[] = {
      {"strip exactly title + 16: hidden", {{200, 0}, {316, 30}}, 100, 700, std::nullopt},
      {"a narrow strip: hidden", {{200, 0}, {250, 30}}, 100, 700, std::nullopt},
      {"room for it: centred on the window", {{200, 0}, {1262, 30}}, 100, 700, 650},
      {"window centre left of the strip: 8 points from its left end", {{600, 0}, {1262, 30}}, 100, 620, 608},
      {"the strip ends early: 8 points from its right end", {{200, 0}, {600, 30}}, 100, 700, 492},
      {"one point more than needed: pushed towards the free side", {{200, 0}, {317, 30}}, 100, 700, 209},
  };
  for (const Case& c : cases) {
    const std::optional<float> left = caption_title_left(c.strip, c.title_width, c.window_center);
    // Stops the test on a mismatch, so the expected value read below is known to exist whenever a
    // position came back.
    ASSERT_EQ(left.has_value(), c.left.has_value()) << c.name;
    if (left) {
      EXPECT_FLOAT_EQ(*left, *c.left) << c.name;
    }
  }
}

// [SECTION] Caption buttons

struct CaptionStrip {
  gui::testing::HeadlessWindow window{{1000.0f, 60.0f}};
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  App app;
  // The App and the test share one host context, so a test can change the host's state between
  // frames and see the commands sent to it.
  CaptionStrip() { app.main_window.ctx = ctx; }

  // The function holds `this`, so it must not outlive the strip. Clicks need it to keep drawing
  // the buttons while the input is handled.
  std::function<void()> content() {
    return [this] { show_caption_buttons(app); };
  }
  void draw() { window.frame(content()); }
  // Throws instead of returning null, so callers can read the rectangle directly. They use the
  // reference before drawing the next frame.
  const gui::WidgetRow& button(std::string_view label) {
    const gui::WidgetRow* row = window.find(label, "button");
    if (row == nullptr) throw std::runtime_error("no button " + std::string(label));
    return *row;
  }
};

TEST(CaptionButtons, CloseMaximizeAndMinimizeStandRightToLeftAndTheMaximizeHoverFollowsTheState) {
  CaptionStrip strip;
  strip.draw();
  const gui::WidgetRow& close = strip.button("Close");
  const gui::WidgetRow& maximize = strip.button("Maximize");
  const gui::WidgetRow& minimize = strip.button("Minimize");
  EXPECT_EQ(close.rect.size(), (gui::Vec2{46.0f, 30.0f}));
  EXPECT_FLOAT_EQ(maximize.rect.max.x, close.rect.min.x);
  EXPECT_FLOAT_EQ(minimize.rect.max.x, maximize.rect.min.x);
  EXPECT_EQ(strip.window.find("Restore Down"), nullptr);

  // The state is set on the host and not by a click, which shows that the label is taken from the
  // host when the strip is drawn.
  strip.ctx->maximized.insert(gui::kRootViewport);
  strip.draw();
  EXPECT_NE(strip.window.find("Restore Down", "button"), nullptr);
  EXPECT_EQ(strip.window.find("Maximize"), nullptr);
}

TEST(CaptionButtons, EachButtonSendsItsCommandThroughTheHostHandle) {
  CaptionStrip strip;
  strip.draw();
  strip.window.click(strip.button("Minimize").rect.center(), strip.content());
  EXPECT_EQ(strip.ctx->journal, (std::vector<std::string>{"minimize"}));
  EXPECT_TRUE(strip.ctx->minimized);
  // Puts the fake window back, so that the maximize step starts from a window that is not
  // minimized.
  strip.ctx->minimized = false;
  strip.window.click(strip.button("Maximize").rect.center(), strip.content());
  EXPECT_TRUE(strip.ctx->maximized.contains(gui::kRootViewport));
  // The click changed the maximized state, so one more frame is drawn to have the button recorded
  // under its new label.
  strip.draw();
  strip.window.click(strip.button("Restore Down").rect.center(), strip.content());
  EXPECT_FALSE(strip.ctx->maximized.contains(gui::kRootViewport));
  // Still empty after the other commands, so the single request found below comes from Close.
  EXPECT_TRUE(strip.ctx->close_requests.empty());
  strip.window.click(strip.button("Close").rect.center(), strip.content());
  EXPECT_EQ(strip.ctx->close_requests, (std::vector<gui::ViewportId>{gui::kRootViewport}));
  EXPECT_EQ(strip.ctx->closes, 0) << "the close goes through the window's close handling";
}

TEST(CaptionButtons, ADoubleClickOnTheEmptyStripTogglesMaximizeASingleClickDoesNothing) {
  CaptionStrip strip;
  strip.draw();
  // The height comes from a button, so the point lies inside the strip, while x = 100 is far from
  // the buttons at the right end of the 1000-point window.
  const gui::Vec2 empty{100.0f, strip.button("Close").rect.center().y};
  strip.window.click(empty, strip.content());
  EXPECT_TRUE(strip.ctx->journal.empty());
  // Press and release get a frame of their own, as separate events. With the single click before,
  // the strip sees three clicks, and the journal must still hold exactly one toggle.
  for (int k = 0; k < 2; ++k) {
    strip.window.push(gui::PointerButtonEvent{empty, gui::PointerButton::Left, true, {}});
    strip.draw();
    strip.window.push(gui::PointerButtonEvent{empty, gui::PointerButton::Left, false, {}});
    strip.draw();
  }
  EXPECT_EQ(strip.ctx->journal, (std::vector<std::string>{"toggle_maximize"}));
  EXPECT_TRUE(strip.ctx->maximized.contains(gui::kRootViewport));
}

// [SECTION] Header and About

TEST(Header, TheNameStandsLeftAndTheThreeChipsAtTheRightEnd) {
  gui::testing::HeadlessWindow window{{1200.0f, 80.0f}};
  App app;
  app.env.game = red4::GameInstall{"/games/cp", false};
  window.frame([&] { show_header(app); });
  const gui::WidgetRow* name = row_with_value(window.widgets(), "CORVANE");
  ASSERT_NE(name, nullptr);
  const gui::WidgetRow* game = window.find("GAME [LINKED]", "button");
  const gui::WidgetRow* expansion = window.find("PHANTOM LIBERTY [NOT INSTALLED]", "button");
  const gui::WidgetRow* wolvenkit = window.find("WOLVENKIT [NOT FOUND]", "button");
  // The positions below are read through these pointers, so a missing chip has to end the test
  // here.
  ASSERT_TRUE(game && expansion && wolvenkit);
  EXPECT_LT(name->rect.max.x, game->rect.min.x);
  EXPECT_GT(wolvenkit->rect.max.x, 1100.0f) << "at the right end of a 1200-point row";
  EXPECT_NEAR(game->rect.center().y, name->rect.center().y, 1.0f) << "one vertically centred row";
  EXPECT_TRUE(app.main_window.status_chips[0].last_value) << "the App's records are the ones drawn";
}

TEST(About, ItsVersionLabelDropsTheLeadingVAndItsCreditsNameTheToolkitAndFonts) {
  // Repeated leading letters go as well, as "vv1.0" shows, and a version without one is kept as it
  // is.
  EXPECT_EQ(about_version_label("v0.2.0"), "Version 0.2.0");
  EXPECT_EQ(about_version_label("vv1.0"), "Version 1.0");
  EXPECT_EQ(about_version_label("2.1"), "Version 2.1");
  gui::testing::HeadlessWindow window;
  App app;
  window.frame([&] { show_about(app); });
  // A text must equal a row's whole value, so rewording the window or raising the version means
  // changing this list too.
  for (std::string_view text : {
           "Version 0.2.0",
           "A body editor for Cyberpunk 2077: shape bodies with sliders, refit clothes to them, and install them as a mod.",
           "Game files are read and written by the WolvenKit CLI.",
           "Built with Dear ImGui. Fonts: Rajdhani and Share Tech Mono (SIL Open Font License).",
           "MIT licence. Not affiliated with CD PROJEKT RED."})
    EXPECT_NE(row_with_value(window.widgets(), text), nullptr) << text;
}

}  // namespace tvl::app::main_window::header_test
