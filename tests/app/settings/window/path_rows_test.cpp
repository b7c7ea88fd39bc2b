/*
 * Follows the game folder and WolvenKit CLI rows from typed text to saved setting. Typing changes
 * only settings_form and its check. Leaving the field, answering the dialog or calling an apply
 * function then links or unlinks the path in `env`, saves the settings and reports in the status.
 * An apply that changes nothing must neither save nor report, which the tests detect by removing
 * the settings file and comparing the status. Linking a game with a CLI present also starts a body
 * load, which has to be pumped until idle.
 */
#include "app/shell/settings_window/path_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/base/app.h"
#include "app/kit/settings/settings_file.h"
#include "app/kit/settings/user_folders.h"
#include "app/kit/windows/file_dialog.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::settings::path_rows_test {

namespace fs = std::filesystem;

using State = PathCheck::State;

// The App with the stand-in CLI but no game, drawing the `setup` grid on the recording host.
struct Rows {
  // Draws a first frame at once, so that row() and request() have widgets to find.
  explicit Rows(bool wolvenkit = true) : headless(options(ctx, wolvenkit)) { frame(); }
  // Static because it runs while the members are still being initialised; it takes its own
  // reference to the context.
  static testkit::HeadlessAppOptions options(std::shared_ptr<testkit::FakeHostCtx> ctx, bool wolvenkit) {
    testkit::HeadlessAppOptions o = testkit::no_game_options(std::move(ctx));
    o.wolvenkit = wolvenkit;
    return o;
  }

  // Has to stay above `headless`, which is built from it: members are initialised in order of
  // declaration, and options() would otherwise copy a pointer that is not constructed yet.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless;
  gui::testing::HeadlessWindow window{{1100.0f, 300.0f}};

  App& app() { return headless.app(); }
  void frame() {
    window.frame([&] { setup_grid(app(), 500.0f); });
  }
  // Throws where an ASSERT would only leave the helper, so a missing widget ends the whole test
  // and names its label. The reference is into the rows of the last frame.
  const gui::WidgetRow& row(std::string_view label, std::string_view role) {
    const gui::WidgetRow* found = window.find(label, role);
    if (found == nullptr) throw std::runtime_error("no widget " + std::string(label));
    return *found;
  }
  // The id comes from the frame drawn before; the request is queued first and taken by the frame
  // that follows.
  void request(std::string_view label, std::string_view role, gui::AccessAction action) {
    window.context().recorder().queue_request({row(label, role).id, action});
    frame();
  }
  void focus(std::string_view label) { request(label, "textinput", gui::AccessAction::Focus); }
  // Press and release each get a frame, so a key is fully up again before the next one is sent.
  void key(gui::Key key) {
    window.push(gui::KeyEvent{key, true, false, {}});
    frame();
    window.push(gui::KeyEvent{key, false, false, {}});
    frame();
  }
  // Empties the focused field (its focus selected the text) and presses Tab.
  void clear_and_tab() {
    key(gui::Key::Backspace);
    key(gui::Key::Tab);
  }
  // Asks only whether the file exists, so after forget_settings_file() it tells whether anything
  // has been saved since.
  bool settings_saved() const { return fs::exists(headless.settings_file()); }
  void forget_settings_file() { fs::remove(headless.settings_file()); }
};

TEST(SetupFieldWidth, TheWindowLessTheRestButAtLeast300) {
  // The rest takes 250: 760 - 250 = 510, and 550 - 250 is just the minimum of 300. At 100 the
  // difference would be negative, so the minimum applies.
  EXPECT_EQ(setup_field_width(760.0f), 510.0f);
  EXPECT_EQ(setup_field_width(550.0f), 300.0f);
  EXPECT_EQ(setup_field_width(100.0f), 300.0f);
}

TEST(PathRows, TypingChecksEveryLetterAndTabLinksTheGameAndLoadsTheStartBody) {
  Rows r;
  const std::string game = testkit::shared_sample_game(true).string();
  const StatusMessage before = r.app().tasks.status;
  r.focus("Game folder");
  for (size_t n = 1; n <= game.size(); ++n) {
    // Sends one byte for each event, which is one character as long as the path is ASCII.
    r.window.push(gui::TextEvent{game.substr(n - 1, 1)});
    r.frame();
    ASSERT_EQ(r.app().settings_form.game_dir_text, game.substr(0, n));
    const PathCheck& check = r.app().settings_form.game_dir_check;
    // Each shorter text has to be a problem, even where it names an existing parent folder,
    // because that folder is not a game install.
    if (n < game.size()) {
      ASSERT_EQ(check.state, State::Problem) << n;
      ASSERT_TRUE(check.problem.starts_with("not found: ")) << check.problem;
    } else {
      EXPECT_EQ(check.state, State::Valid);
    }
    ASSERT_EQ(r.app().tasks.status, before) << "nothing is said while typing";
    ASSERT_FALSE(r.app().env.game.has_value()) << "nothing is linked while typing";
  }
  // One more frame, so that the row read next is drawn from the complete text.
  r.frame();
  EXPECT_EQ(r.row("Game folder", "textinput").value, game);
  r.key(gui::Key::Tab);
  ASSERT_TRUE(r.app().env.game.has_value());
  EXPECT_EQ(r.app().env.game->dir, fs::path(game));
  EXPECT_EQ(r.app().tasks.status, (StatusMessage{StatusKind::Info, "Using game at " + game}));
  EXPECT_EQ(load_settings_from(r.headless.settings_file()).settings.game_dir, fs::path(game));
  // Linking only starts the load; `loaded` is filled once the task has been pumped to its end.
  ASSERT_TRUE(r.app().tasks.busy.has_value()) << "the start body loads";
  ASSERT_TRUE(r.headless.pump_until_idle());
  EXPECT_TRUE(r.app().shaping.loaded.has_value());

  // Leaving the field on the linked folder saves nothing and says nothing.
  r.forget_settings_file();
  const StatusMessage linked = r.app().tasks.status;
  r.focus("Game folder");
  r.key(gui::Key::Tab);
  EXPECT_EQ(r.app().settings_form.game_dir_check.state, State::Valid);
  EXPECT_EQ(r.app().tasks.status, linked);
  EXPECT_FALSE(r.settings_saved());
}

TEST(PathRows, ClearingTheFieldUnlinksOnceAndSaysNothingTheSecondTime) {
  Rows r;
  r.app().settings_form.game_dir_text = testkit::shared_sample_game(true).string();
  // Applies the text without focus or Tab. The load this starts is finished before the field is
  // cleared, so that it cannot change the status later.
  apply_game_folder_path(r.app());
  ASSERT_TRUE(r.app().env.game.has_value());
  ASSERT_TRUE(r.headless.pump_until_idle());

  r.focus("Game folder");
  r.clear_and_tab();
  EXPECT_EQ(r.app().settings_form.game_dir_text, "");
  EXPECT_FALSE(r.app().env.game.has_value());
  EXPECT_FALSE(r.app().build.unique_v_framework.has_value());
  // An empty field is Unchecked and not a Problem, although the unlinking itself is reported with
  // the Error kind.
  EXPECT_EQ(r.app().settings_form.game_dir_check.state, State::Unchecked);
  EXPECT_EQ(r.app().tasks.status, (StatusMessage{StatusKind::Error, "Game folder unlinked"}));
  EXPECT_FALSE(load_settings_from(r.headless.settings_file()).settings.game_dir.has_value());

  // A status set by hand and a removed file make a second unlinking visible, as it would change
  // one or the other.
  r.app().tasks.status = status_info("Ready");
  r.forget_settings_file();
  r.focus("Game folder");
  r.clear_and_tab();
  EXPECT_EQ(r.app().tasks.status, (StatusMessage{StatusKind::Info, "Ready"}));
  EXPECT_FALSE(r.settings_saved());
}

TEST(PathRows, WolvenKitAppChosenInTheDialogIsRefusedAndUnlinksTheCli) {
  Rows r;
  ASSERT_NE(r.app().env.wolvenkit_cli, nullptr);
  const fs::path app_exe = r.headless.scratch() / "WolvenKit.exe";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the dialog returns it.
  std::ofstream(app_exe) << "not the CLI";
  // Queued before the click, so that the answer is waiting when the button opens the dialog.
  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({app_exe}));
  r.request("Choose WolvenKit.CLI.exe", "button", gui::AccessAction::Click);
  // The refused path stays in the field with its problem, while the CLI linked before is dropped
  // from `env` and from the settings. A bad choice does not leave the former CLI in use.
  EXPECT_EQ(r.app().settings_form.wolvenkit_cli_text, app_exe.string());
  EXPECT_EQ(r.app().settings_form.wolvenkit_cli_check.state, State::Problem);
  EXPECT_NE(r.app().settings_form.wolvenkit_cli_check.problem.find("pick WolvenKit.CLI.exe"), std::string::npos)
      << r.app().settings_form.wolvenkit_cli_check.problem;
  EXPECT_EQ(r.app().env.wolvenkit_cli, nullptr);
  EXPECT_EQ(r.app().tasks.status, (StatusMessage{StatusKind::Error, "WolvenKit CLI unlinked"}));
  EXPECT_FALSE(load_settings_from(r.headless.settings_file()).settings.wolvenkit_cli.has_value());
  r.frame();
  bool invalid_shown = false;
  for (const gui::WidgetRow& row : r.window.widgets().rows) invalid_shown |= row.value == "INVALID";
  EXPECT_TRUE(invalid_shown);
}

TEST(PathRows, ACancelledDialogAppliesTheTextAgain) {
  Rows r;
  const std::string game = testkit::shared_sample_game(true).string();
  r.app().settings_form.game_dir_text = game;  // typed, not yet applied
  windows::queue_dialog_answer(windows::DialogAnswer::cancel());
  r.request("Choose the game folder", "button", gui::AccessAction::Click);
  // A cancelled dialog brings no path, so the text already in the field is applied, just as if the
  // field had been left.
  EXPECT_EQ(r.app().settings_form.game_dir_text, game);
  ASSERT_TRUE(r.app().env.game.has_value());
  EXPECT_EQ(r.app().tasks.status.text, "Using game at " + game);
  // The load has to end before the status is copied below, or its own messages could differ from
  // that copy.
  ASSERT_TRUE(r.headless.pump_until_idle());

  // Once more with the linked folder: nothing happens.
  r.forget_settings_file();
  const StatusMessage linked = r.app().tasks.status;
  windows::queue_dialog_answer(windows::DialogAnswer::cancel());
  r.request("Choose the game folder", "button", gui::AccessAction::Click);
  EXPECT_EQ(r.app().tasks.status, linked);
  EXPECT_FALSE(r.settings_saved());
}

TEST(PathRows, SurroundingSpacesAreIgnoredAndTheCliGetsItsDepot) {
  // Starts without a CLI, so the game can be linked without a body load and the CLI can be linked
  // afterwards.
  Rows r(false);
  const std::string game = testkit::shared_sample_game(true).string();
  r.app().settings_form.game_dir_text = "  " + game + " \t";
  apply_game_folder_path(r.app());
  ASSERT_TRUE(r.app().env.game.has_value());
  EXPECT_EQ(r.app().env.game->dir, fs::path(game));
  EXPECT_EQ(r.app().tasks.status.text, "Using game at " + game);
  EXPECT_FALSE(r.app().tasks.busy.has_value()) << "no body loads without a CLI";

  // A CLI folder links the executable found in it; the text stays as typed.
  const fs::path folder = r.headless.scratch() / "cli";
  fs::create_directories(folder);
  // The file gets no execute permission, and it is linked all the same, so the check does not ask
  // for it.
  std::ofstream(folder / "WolvenKit.CLI") << "#!/bin/sh\n";
  const std::string typed = " " + folder.string() + " ";
  r.app().settings_form.wolvenkit_cli_text = typed;
  apply_wolvenkit_cli_path(r.app());
  ASSERT_NE(r.app().env.wolvenkit_cli, nullptr);
  EXPECT_EQ(r.app().env.wolvenkit_cli->exe, folder / "WolvenKit.CLI");
  // The depot lies below the cache folder, so clearing the cache removes it too.
  EXPECT_EQ(r.app().env.wolvenkit_cli->material_depot, data_folder() / "depot");
  EXPECT_EQ(r.app().settings_form.wolvenkit_cli_text, typed);
  EXPECT_EQ(r.app().settings_form.wolvenkit_cli_check.state, State::Valid);
  EXPECT_EQ(r.app().tasks.status.text, "Using WolvenKit CLI at " + (folder / "WolvenKit.CLI").string());
  EXPECT_EQ(load_settings_from(r.headless.settings_file()).settings.wolvenkit_cli, folder / "WolvenKit.CLI");
  // Kept to compare the pointers below: a new runner for the same path would not be equal.
  const auto first = r.app().env.wolvenkit_cli;

  // The same CLI again: the runner is kept, nothing is said.
  r.app().tasks.status = status_info("Ready");
  apply_wolvenkit_cli_path(r.app());
  EXPECT_EQ(r.app().env.wolvenkit_cli, first);
  EXPECT_EQ(r.app().tasks.status.text, "Ready");
}

TEST(PathRows, VerdictsOfTypedTexts) {
  Rows r(false);
  const fs::path game = testkit::shared_sample_game(true);
  struct Case {
    std::string text;
    State game;
    State cli;
  };
  const fs::path missing = r.headless.scratch() / "missing";
  // Blank text counts as empty and is Unchecked for both fields. A valid game folder is still a
  // Problem as a CLI path, because no CLI is found in it.
  const Case cases[] = {
      {"", State::Unchecked, State::Unchecked},
      {"   ", State::Unchecked, State::Unchecked},
      {game.string(), State::Valid, State::Problem},
      {" " + game.string() + " ", State::Valid, State::Problem},
      {missing.string(), State::Problem, State::Problem},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(game_folder_verdict(c.text).state, c.game) << c.text;
    EXPECT_EQ(wolvenkit_cli_verdict(c.text).state, c.cli) << c.text;
  }
  // Both problems share the prefix "not found: "; the wording after it belongs to each check and
  // contains the path that was tried.
  EXPECT_EQ(game_folder_verdict(missing.string()).problem,
            "not found: " + missing.string() + " is not a Cyberpunk 2077 install");
  EXPECT_EQ(wolvenkit_cli_verdict(missing.string()).problem, "not found: WolvenKit CLI not found at " + missing.string());
}

}  // namespace tvl::app::settings::path_rows_test
