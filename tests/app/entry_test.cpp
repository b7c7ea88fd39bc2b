/*
 * Runs the program's start-up and exit path without a display and checks it by exit status,
 * counters and log text. Start points the process at temporary folders, and FakeWindows stands in
 * for the window system, so a test scripts how opening and running end and then calls run_program
 * or main_body. The log file is the main evidence: its lines show which steps ran and in which
 * order. Start has to exist before the program runs and outlive the reading of the log, because
 * its folder holds both the settings and the log. One last test checks the fixed window options
 * alone.
 */
#include "app/shell/entry.h"

#include <gtest/gtest.h>

#include "app/shell/frame.h"
#include "app/shell/startup.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/temp_folder.h"
#include "tests/gui/headless.h"

namespace tvl::app::entry_test {

namespace fs = std::filesystem;

// A window system without a display: opening reports what the case says, and running makes
// the App without a window and draws a few frames of it headless, then fails or not.
class FakeWindows final : public WindowSystem {
 public:
  // Three outcomes can be scripted: a value holding no text is a plain success, a value holding
  // text is a success after the multisampled attempt failed for that reason, and an error means no
  // window at all. Left alone, it is the plain success.
  std::expected<std::optional<std::string>, gui::HostOpenFailure> open_result;
  int frames = 3;
  std::optional<std::string> run_error;

  int opens = 0;
  int runs = 0;
  int frames_run = 0;
  std::optional<gui::MainWindowOptions> options;

  std::expected<std::optional<std::string>, gui::HostOpenFailure> open(const gui::MainWindowOptions& given) override {
    ++opens;
    options = given;
    return open_result;
  }

  std::expected<void, std::string> run(const AppCreator& create) override {
    ++runs;
    // Declared before the headless window, so the App outlives the window that draws it.
    std::unique_ptr<AppCallbacks> callbacks = create({nullptr, {"corvane"}});
    gui::testing::HeadlessWindow window({1400.0f, 900.0f});
    for (int i = 0; i < frames; ++i) {
      window.frame([&] {
        app_logic(*callbacks->app);
        update_frame(*callbacks->app);
      });
      // Counted after the frame returns, so the number covers completed frames only.
      ++frames_run;
    }
    // The exit step runs before the scripted error is returned, so a failing loop shuts the App
    // down just as a normal end does.
    app_on_exit(*callbacks->app, false);
    if (run_error) return std::unexpected(*run_error);
    return {};
  }
};

// The per-user folders and the settings of one start, and its log file.
class Start {
 public:
  // The environment has to be in place before the program starts, since the tests hand it no paths
  // of their own. The settings file switches off the update check at start.
  Start() {
    for (const char* folder : {"home", "config", "data"}) fs::create_directories(root_ / folder);
    env_.set("HOME", (root_ / "home").c_str());
    env_.set("XDG_CONFIG_HOME", (root_ / "config").c_str());
    env_.set("XDG_DATA_HOME", (root_ / "data").c_str());
    env_.set("TVL_SETTINGS", (root_ / "settings.toml").c_str());
    env_.set("TVL_LOG", nullptr);
    env_.set("CP2077_GAME_DIR", nullptr);
    env_.set("WOLVENKIT_CLI", nullptr);
    (void)write_file_atomically(root_ / "settings.toml", "check_updates_on_start = false\n", "toml.tmp");
  }
  // Runs before the members are destroyed, so the logger is replaced while the temporary folder
  // and the environment overrides are still there.
  ~Start() { log::install(nullptr, log::Filter{}); }
  std::string log_text() const {
    // The first "data" is the folder given as XDG_DATA_HOME. An unreadable log yields an empty
    // text, on which a check that a line is absent would pass, so such checks count only beside
    // one that finds a line.
    auto text = read_file_bytes(root_ / "data" / "tavrel" / "data" / "logs" / "tavrel_rCURRENT.log");
    return text ? *text : std::string();
  }

 private:
  // The order of the members matters: root_ is initialized from folder_, and env_ is destroyed
  // before the folder.
  const testkit::TempFolder folder_;
  const fs::path root_ = folder_.path();
  testkit::EnvOverride env_;
};

constexpr std::string_view kWarnLine =
    "WARN [tavrel] app/shell/entry.cpp";  // the file part of the line; the message follows

TEST(MainBody, AMultisampleFallbackIsLoggedBeforeTheAppIsMade) {
  Start start;
  FakeWindows windows;
  windows.open_result = std::optional<std::string>("Couldn't find matching GLX visual");
  EXPECT_EQ(run_program(windows), 0);
  EXPECT_EQ(windows.opens, 1);
  EXPECT_EQ(windows.frames_run, 3);
  const std::string log = start.log_text();
  const size_t started = log.find("Corvane 0.2.0 starting (linux ");
  const size_t warn = log.find(
      "could not open the window with 4x MSAA (Couldn't find matching GLX visual), retrying without\n");
  const size_t ready = log.find("] INFO [tavrel::app] ");
  // npos is the largest size_t, so a warning that was not logged would still satisfy "started <
  // warn"; these asserts have to come before the comparisons.
  ASSERT_NE(started, std::string::npos) << log;
  ASSERT_NE(warn, std::string::npos) << log;
  ASSERT_NE(ready, std::string::npos) << log;
  EXPECT_LT(started, warn);
  EXPECT_LT(warn, ready);
  EXPECT_NE(log.find(kWarnLine), std::string::npos) << log;
  EXPECT_EQ(log.find("could not open the app window"), std::string::npos);
}

TEST(MainBody, AWindowThatCannotOpenEndsWithTheErrorLineAndStatus1) {
  Start start;
  FakeWindows windows;
  // The second member is the reason of a failed multisampled attempt. With none given, only the
  // error line is expected and no word of a retry.
  windows.open_result = std::unexpected(gui::HostOpenFailure{"No available video device", std::nullopt});
  EXPECT_EQ(run_program(windows), 1);
  EXPECT_EQ(windows.opens, 1);
  EXPECT_EQ(windows.runs, 0);
  const std::string log = start.log_text();
  EXPECT_NE(log.find("] ERROR [tavrel] "), std::string::npos) << log;
  EXPECT_NE(log.find("could not open the app window: No available video device\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("retrying without"), std::string::npos);
  EXPECT_EQ(log.find("Ready"), std::string::npos);  // no App was made
}

TEST(MainBody, BothFailedAttemptsLogTheMultisampleWarningThenTheError) {
  Start start;
  FakeWindows windows;
  windows.open_result = std::unexpected(gui::HostOpenFailure{"No available video device", "Couldn't find matching GLX visual"});
  EXPECT_EQ(run_program(windows), 1);
  EXPECT_EQ(windows.runs, 0);
  const std::string log = start.log_text();
  const size_t warn = log.find(
      "could not open the window with 4x MSAA (Couldn't find matching GLX visual), retrying without\n");
  const size_t error = log.find("could not open the app window: No available video device\n");
  ASSERT_NE(warn, std::string::npos) << log;
  ASSERT_NE(error, std::string::npos) << log;
  EXPECT_LT(warn, error);
  EXPECT_EQ(log.find("Ready"), std::string::npos);
}

TEST(MainBody, ALoopFailingAfterFramesIsNotRetried) {
  Start start;
  FakeWindows windows;
  windows.open_result = std::optional<std::string>();
  // The failure comes from run(), after a successful open(). It shares the log line of a window
  // that cannot open, but opens and runs both stay at 1.
  windows.run_error = "the GL context was lost";
  EXPECT_EQ(run_program(windows), 1);
  EXPECT_EQ(windows.opens, 1);
  EXPECT_EQ(windows.runs, 1);
  EXPECT_EQ(windows.frames_run, 3);
  const std::string log = start.log_text();
  EXPECT_NE(log.find("could not open the app window: the GL context was lost\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("retrying without"), std::string::npos);
}

TEST(MainBody, RunsTheApp) {
  Start start;
  FakeWindows windows;
  windows.open_result = std::optional<std::string>();
  // Calls main_body directly to see its result, where the other tests look at the status
  // run_program returns, 0 or 1.
  EXPECT_TRUE(main_body(windows).has_value());
  const std::string log = start.log_text();
  EXPECT_NE(log.find("Ready\n"), std::string::npos);
  EXPECT_NE(log.find("Phantom Liberty not installed\n"), std::string::npos);
}

TEST(MainWindowOptions, TheFixedWindow) {
  const gui::MainWindowOptions options = main_window_options();
  EXPECT_EQ(options.window.title, "Corvane");
  // The same size that FakeWindows::run gives its headless window; the two are separate constants,
  // so a change here needs one there for the frames to match.
  EXPECT_EQ(options.window.inner_size, (gui::Vec2{1400.0f, 900.0f}));
  EXPECT_EQ(options.window.min_inner_size, (gui::Vec2{900.0f, 600.0f}));
  EXPECT_FALSE(options.window.decorations);
  // the window's surface is not multisampled: the preview multisamples its own picture
  EXPECT_EQ(options.samples, 0);
  EXPECT_EQ(options.depth_bits, 24);
  EXPECT_EQ(options.app_name, "tavrel");
  // Stops the test when there is no icon, since the next lines dereference it.
  ASSERT_TRUE(options.window.icon);
  EXPECT_EQ(options.window.icon->width, 1024);
  EXPECT_EQ(options.window.icon->height, 1024);
}

}  // namespace tvl::app::entry_test
