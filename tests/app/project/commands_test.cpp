#include "app/project/commands.h"

#include <gtest/gtest.h>

#include "app/shell/job_pump.h"
#include "app/shell/prompts/dialog_answers.h"
#include "app/base/jobs.h"
#include "app/project/fingerprint.h"
#include "app/project/open.h"
#include "app/project/save.h"
#include "app/base/status_row.h"
#include "app/kit/windows/file_dialog.h"
#include "gui/input.h"
#include "testkit/lib/log_capture.h"
#include "tests/app/project/project_fixture.h"
#include "tests/gui/headless.h"

namespace tvl::app::project::commands_test {
namespace {

namespace fs = std::filesystem;
using fixture::kFemale;
using fixture::kNpc;
using fixture::ProjectFixture;

// Records the native dialogs shown, answering each with `answer` (none: cancelled).
struct DialogRecorder {
  std::vector<std::string> titles;
  std::vector<std::string> file_names;
  std::optional<fs::path> answer;
  windows::NativeDialogRunner previous;

  DialogRecorder() {
    windows::clear_dialog_answer();
    previous = windows::set_native_dialog_runner(
        [this](platform::DialogKind, const windows::DialogDescription& d) -> std::optional<std::vector<fs::path>> {
          titles.push_back(d.title);
          file_names.push_back(d.file_name);
          if (!answer) return std::nullopt;
          return std::vector<fs::path>{*answer};
        });
  }
  ~DialogRecorder() { windows::set_native_dialog_runner(std::move(previous)); }
};

// The main window's shortcuts as the frame runs them: a chord pressed and released.
struct ShortcutWindow {
  gui::testing::HeadlessWindow window;

  void chord(App& app, gui::Key key, bool shift = false) {
    const gui::Modifiers held{.ctrl = true, .shift = shift, .command = true};
    window.push(gui::KeyEvent{key, true, false, held});
    window.frame([&] { run_project_shortcuts(app); });
    window.push(gui::KeyEvent{key, false, false, held});
    window.frame([&] { run_project_shortcuts(app); });
  }
};

// [SECTION] Shortcuts

TEST(ProjectShortcuts, EachChordRunsItsCommandUnderItsCondition) {
  ProjectFixture f;
  ShortcutWindow keys;
  DialogRecorder dialogs;

  // without a body: Ctrl+S and Ctrl+Shift+S do nothing, not even the error
  f.app.tasks.status = StatusMessage{StatusKind::Info, "Ready"};
  keys.chord(f.app, gui::Key::S);
  keys.chord(f.app, gui::Key::S, true);
  EXPECT_EQ(f.app.tasks.status.text, "Ready");
  EXPECT_TRUE(dialogs.titles.empty());

  // Ctrl+S on a new project asks where, then writes there without asking again
  f.load_imported();
  settle_saved_fingerprint(f.app);
  dialogs.answer = f.temp / "first";
  keys.chord(f.app, gui::Key::S);
  EXPECT_EQ(dialogs.titles, std::vector<std::string>{"Save Project"});
  EXPECT_EQ(f.app.project.path, f.temp / "first.corv");
  f.app.shaping.slider_values["hips"] = 0.5f;
  keys.chord(f.app, gui::Key::S);
  EXPECT_EQ(dialogs.titles.size(), 1u) << "a project with a file saves in place";
  EXPECT_FALSE(has_unsaved_changes(f.app));

  // Ctrl+Shift+S asks, offering the file name, and never also saves in place
  f.app.shaping.slider_values["hips"] = 0.75f;
  dialogs.answer.reset();
  const std::string before = testing::read_text(f.temp / "first.corv");
  keys.chord(f.app, gui::Key::S, true);
  EXPECT_EQ(dialogs.titles.size(), 2u);
  EXPECT_EQ(dialogs.file_names.back(), "first.corv");
  EXPECT_EQ(testing::read_text(f.temp / "first.corv"), before);
  EXPECT_TRUE(has_unsaved_changes(f.app));

  // Ctrl+O and Ctrl+N hold their action with unsaved changes, and do nothing while busy
  f.app.tasks.busy = "Building mod...";
  keys.chord(f.app, gui::Key::O);
  keys.chord(f.app, gui::Key::N);
  EXPECT_FALSE(f.app.project.held_action);
  f.app.tasks.busy.reset();
  keys.chord(f.app, gui::Key::O);
  EXPECT_EQ(f.app.project.held_action, UnsavedReason::Open);
  keys.chord(f.app, gui::Key::N);
  EXPECT_EQ(f.app.project.held_action, UnsavedReason::New);
  EXPECT_EQ(dialogs.titles.size(), 2u) << "no open dialog before the prompt is answered";

  // without unsaved changes Ctrl+N starts a new project at once
  f.app.project.held_action.reset();
  f.app.shaping.slider_values["hips"] = 0.5f;
  EXPECT_FALSE(has_unsaved_changes(f.app));
  keys.chord(f.app, gui::Key::N);
  EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Info, "New project"}));
  EXPECT_FALSE(f.app.project.path);

  // a plain S or a chord with another letter does nothing
  f.app.tasks.status = StatusMessage{StatusKind::Info, "Ready"};
  keys.window.push(gui::KeyEvent{gui::Key::S, true, false, {}});
  keys.window.frame([&] { run_project_shortcuts(f.app); });
  keys.chord(f.app, gui::Key::P);
  EXPECT_EQ(f.app.tasks.status.text, "Ready");
  EXPECT_EQ(dialogs.titles.size(), 2u);
}

// [SECTION] Start-up

TEST(StartProject, TheFirstProjectArgumentIsOpenedAndLaterOnesIgnored) {
  ProjectFixture f;
  f.load_imported();
  f.app.shaping.slider_values["hips"] = 0.5f;
  show_outcome(f.app, save_project_to(f.app, f.temp / "p.CORV"));
  f.app.shaping.slider_values["hips"] = -0.5f;
  show_outcome(f.app, save_project_to(f.app, f.temp / "q.corv"));
  f.app.shaping.loaded.reset();
  f.app.project.path.reset();
  testkit::LogCapture log;
  open_start_project_or_body(f.app, {"corvane", "notes.txt", (f.temp / "p.CORV").string(), (f.temp / "q.corv").string()});
  EXPECT_EQ(f.app.project.path, f.temp / "p.CORV");
  EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Info, "Opened " + (f.temp / "p.CORV").string()}));
  EXPECT_EQ(f.app.shaping.slider_values.at("hips"), 0.5f);
  EXPECT_EQ(log.count(fmt::format("opened project {} (format 4)", (f.temp / "p.CORV").string())), 1u);
}

TEST(StartProject, OnStartProjectOpensTheLastProjectWhenItsFileExists) {
  ProjectFixture f;
  f.load_imported();
  f.app.shaping.slider_values["hips"] = 0.25f;
  show_outcome(f.app, save_project_to(f.app, f.temp / "last.corv"));
  // a folder where the last project was is no project file: the start falls back to the body
  std::filesystem::create_directories(f.temp / "folder.corv");
  struct Case {
    const char* on_start;
    const char* last_project;
    bool opened;
  };
  std::optional<StatusMessage> body_fallback;
  for (const Case c : {Case{"project", "last.corv", true}, Case{"project", "gone.corv", false},
                       Case{"project", "folder.corv", false}, Case{"nothing", "last.corv", false},
                       Case{"body", "last.corv", false}}) {
    SCOPED_TRACE(fmt::format("{} {}", c.on_start, c.last_project));
    App& app = f.app;
    app.shaping.loaded.reset();
    app.project.path.reset();
    app.tasks.status = {};
    app.settings.on_start = c.on_start;
    app.settings.last_project = f.temp / c.last_project;
    open_start_project_or_body(app, {"corvane"});
    EXPECT_EQ(app.project.path.has_value(), c.opened);
    EXPECT_EQ(app.shaping.loaded.has_value(), c.opened) << "no game folder: no start body";
    if (std::string_view(c.last_project) == "gone.corv") body_fallback = app.tasks.status;
    if (std::string_view(c.last_project) == "folder.corv") {
      EXPECT_EQ(app.tasks.status, body_fallback) << "the folder is not opened; the last body is tried as for no file";
    }
  }
}

// [SECTION] A game body that fails to load

TEST(OpenProject, AGameBodyThatFailsToLoadDropsThePendingProject) {
  ProjectFixture f;
  Project project;
  project.body = {"Female V", kFemale, std::nullopt};
  project.output.mod_name = "project-mod";
  f.app.project.pending = project;
  f.app.project.path = f.temp / "p.corv";
  f.app.body_list.loading = true;
  f.app.tasks.job_sender.send(JobMessage{job::BodyLoaded{std::unexpected(std::string("no archive"))}});
  pump_job_messages(f.app);
  EXPECT_FALSE(f.app.project.pending);
  EXPECT_FALSE(f.app.project.path);
  EXPECT_EQ(project_title(f.app), "(Unsaved)");
  EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Error, "Could not load body: no archive"}));
  // the next body installed gets nothing of the project
  f.load_imported();
  EXPECT_EQ(f.app.build.mod_name, "corvane-mod");
}

// [SECTION] The held action

TEST(UnsavedPrompt, EachAnswerCarriesOutOrDropsTheHeldAction) {
  struct Case {
    const char* name;
    UnsavedReason held;
    std::optional<bool> save_first;  // none: CANCEL
    bool saved_before;               // the project has a file
    bool closes;
    std::string status;              // the status afterwards
  };
  const Case cases[] = {
      {"Close, DON'T SAVE", UnsavedReason::Close, false, false, true, "Ready"},
      {"Close, SAVE with a file", UnsavedReason::Close, true, true, true, "Saved {}"},
      {"Close, CANCEL", UnsavedReason::Close, std::nullopt, true, false, "Ready"},
      {"New, DON'T SAVE", UnsavedReason::New, false, true, false, "New project"},
      {"New, SAVE", UnsavedReason::New, true, true, false, "New project"},
      {"InstallUpdate, DON'T SAVE", UnsavedReason::InstallUpdate, false, false, false, "Download the update first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f;
    f.load_imported();
    const fs::path file = f.temp / "p.corv";
    if (c.saved_before) save_project_to(f.app, file);
    settle_saved_fingerprint(f.app);
    f.app.shaping.slider_values["hips"] = 0.5f;
    ASSERT_TRUE(has_unsaved_changes(f.app));
    f.app.tasks.status = StatusMessage{StatusKind::Info, "Ready"};
    f.app.project.held_action = c.held;
    // the prompt's answer as the user gives it: the project carries the action out, the shell starts a
    // held update install
    if (c.save_first) tvl::app::resume_after_unsaved_prompt(f.app, *c.save_first);
    else cancel_unsaved_prompt(f.app);
    EXPECT_FALSE(f.app.project.held_action);
    EXPECT_EQ(f.app.project.close_confirmed, c.closes);
    std::string status = c.status;
    if (const size_t at = status.find("{}"); at != std::string::npos) status.replace(at, 2, file.string());
    EXPECT_EQ(f.app.tasks.status.text, status);
  }
}

}  // namespace
}  // namespace tvl::app::project::commands_test
