// The project commands: New, Open, Save and Save As with their dialogs, the project's title,
// and carrying out the action held behind the unsaved-changes prompt.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/status.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::project {

// Starts a fresh project in place: keeps the loaded body and its slider set, resets values,
// output choices, ticks, group settings and garment ticks, and takes the new baseline; ends
// with "New project".
Outcome reset_to_new_project(App& app);

// Holds Open with unsaved changes, else asks for a project file and opens it.
void open_project_dialog(App& app);

// Saves to the open project file, or asks for a path first (always with `save_as`).
void save_project_dialog(App& app, bool save_as);

// The file name of the open project with "*" while unsaved, else "(Unsaved)".
std::string project_title(const App& app);

// The main window's title: "Corvane - " and the project title.
std::string main_window_title(const App& app);

// Carries out the held action: SAVE (`save_first`) saves first and drops the action when the
// project is still unsaved afterwards; DON'T SAVE carries it out at once. True when the action
// is the update's install, which the caller starts (it stands above the project).
bool resume_after_unsaved_prompt(App& app, bool save_first);

// CANCEL or dismissing the prompt: the held action is dropped.
void cancel_unsaved_prompt(App& app);

// New Project from the menu or Ctrl+N: holds New with unsaved changes, else starts it.
void new_project_command(App& app);

// Start-up: the first argument after the program path ending in ".corv" (any case) is opened
// as a project and later ones ignored; without one, `on_start` "project" opens the last
// project when its file exists, "nothing" opens nothing, and anything else (or a missing last
// project) loads the start body.
void open_start_project_or_body(App& app, const std::vector<std::string>& args);

// The main window's project shortcuts, at most one acting per frame: Ctrl+Shift+S (Save As),
// Ctrl+S (Save) with a body loaded, Ctrl+O (Open) and Ctrl+N (New) while no task runs. A
// chord is consumed whether or not it acts.
void run_project_shortcuts(App& app);

// `path` with `.extension` appended unless its extension already is `extension` (ASCII case
// ignored): body.txt -> body.txt.corv, body.CORV stays, body -> body.corv.
std::filesystem::path ensure_extension(std::filesystem::path path, std::string_view extension);

}  // namespace tvl::app::project
