// The project commands and the window title.
#include "app/project/commands.h"

#include <optional>
#include <variant>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/slider_sets.h"
#include "app/project/fingerprint.h"
#include "app/project/open.h"
#include "app/project/save.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "app/kit/windows/file_dialog.h"
#include "core/base/text.h"
#include "gui/input.h"
#include "red4/game/mod_output.h"

namespace tvl::app::project {

namespace {

// Carries out New, Open and Save for the project held in the shared App, and picks what opens at
// start-up. New and Open ask has_unsaved_changes first: with changes they only store the action in
// held_action and return. The prompt's answer then arrives through resume_after_unsaved_prompt,
// which performs the stored action, or cancel_unsaved_prompt, which drops it. Saving needs a
// loaded body and asks for a path when none is known.
const windows::FileFilter kProjectFilter{"Corvane project", {"corv"}};

// True when the last component's part after its last dot is `extension`, ASCII case ignored.
bool has_extension(const std::filesystem::path& path, std::string_view extension) {
  // Looks only at the last component, so a dot in a folder name cannot match. A file called
  // ".corv" does match: rfind gives 0 and the text after it is "corv", where std::filesystem's own
  // extension() would report none.
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && ascii_iequal(std::string_view(name).substr(dot + 1), extension);
}

// The last component as display text when it is a file name.
std::optional<std::string> file_name_of(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // A path ending in a separator has an empty filename, and "." and ".." name folders, so callers
  // get nullopt and use their own fallback text.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return decode_utf8_lossy(name.string());
}

void show_open_and_open(App& app) {
  const auto chosen = windows::open_file_dialog({.title = "Open Project", .filters = {kProjectFilter}});
  // A dismissed dialog gives no path and leaves the open project as it was.
  if (chosen) show_outcome(app, open_project_from(app, *chosen));
}

}  // namespace

std::filesystem::path ensure_extension(std::filesystem::path path, std::string_view extension) {
  if (has_extension(path, extension)) return path;
  // Appends to the whole text because replace_extension would turn body.txt into body.corv and
  // lose part of the typed name.
  std::string text = path.string();
  text += '.';
  text += extension;
  return std::filesystem::path(std::move(text));
}

Outcome reset_to_new_project(App& app) {
  app.project.path.reset();
  app.project.pending.reset();
  app.body_list.other_bodies.clear();
  bodies::reset_sliders(app.shaping, {});
  app.build.mod_name = "corvane-mod";
  app.build.mod_layout = red4::ModLayout::Archive;
  app.build.output_tab = OutputTab::Deploy;
  app.build.unique_v_rig = true;
  wardrobe::tick_garments(app.wardrobe, {}, true);
  app.wardrobe.pending_selection.reset();
  bodies::replace_body_group_state(app, {}, {});
  bodies::refresh_preview_and_repaint(app);
  Outcome outcome = status_info("New project");
  // Taken after the resets above, so that the fresh state itself is the baseline. A fingerprint
  // taken earlier would make the new project count as changed at once.
  app.project.saved_fingerprint = project_fingerprint(app);
  return outcome;
}

void open_project_dialog(App& app) {
  if (has_unsaved_changes(app)) {
    app.project.held_action = UnsavedReason::Open;
    return;
  }
  show_open_and_open(app);
}

void save_project_dialog(App& app, bool save_as) {
  if (!app.shaping.loaded) {
    show_outcome(app, status_error("Load a body before saving"));
    return;
  }
  std::filesystem::path target;
  if (save_as || !app.project.path) {
    // Save As proposes the open file's own name; a project without a usable one gets a name built
    // from the mod name.
    std::optional<std::string> name = app.project.path ? file_name_of(*app.project.path) : std::nullopt;
    if (!name) name = red4::sanitize_mod_name(app.build.mod_name) + ".corv";
    const auto chosen =
        windows::save_file_dialog({.title = "Save Project", .filters = {kProjectFilter}, .file_name = *name},
                                  app.env.game_folder());
    if (!chosen) return;
    target = ensure_extension(*chosen, "corv");
  } else {
    target = *app.project.path;
  }
  show_outcome(app, save_project_to(app, target));
}

std::string project_title(const App& app) {
  const std::optional<std::string> name = app.project.path ? file_name_of(*app.project.path) : std::nullopt;
  if (!name) return "(Unsaved)";
  return has_unsaved_changes(app) ? *name + "*" : *name;
}

std::string main_window_title(const App& app) { return "Corvane - " + project_title(app); }

bool resume_after_unsaved_prompt(App& app, bool save_first) {
  // Copied and cleared before anything runs, so a cancelled or failed save leaves no action
  // waiting to run later.
  const std::optional<UnsavedReason> held = app.project.held_action;
  app.project.held_action.reset();
  if (!held) return false;
  if (save_first) {
    save_project_dialog(app, false);
    // save_project_dialog returns nothing, so success is read from the state: a saved project has
    // a path and a fingerprint equal to its baseline. A cancelled file dialog fails this test and
    // the held action is not carried out.
    if (has_unsaved_changes(app) || !app.project.path) return false;
  }
  switch (*held) {
    case UnsavedReason::Close:
      // Must be set before close(): guard_close lets a confirmed close through even when changes
      // remain, and would otherwise cancel it and raise the prompt again.
      app.project.close_confirmed = true;
      if (app.main_window.ctx) app.main_window.ctx->close();
      break;
    case UnsavedReason::Open: show_open_and_open(app); break;
    case UnsavedReason::New: show_outcome(app, reset_to_new_project(app)); break;
    case UnsavedReason::InstallUpdate: return true;
  }
  return false;
}

void cancel_unsaved_prompt(App& app) { app.project.held_action.reset(); }

void new_project_command(App& app) {
  if (has_unsaved_changes(app)) {
    app.project.held_action = UnsavedReason::New;
    return;
  }
  show_outcome(app, reset_to_new_project(app));
}

void open_start_project_or_body(App& app, const std::vector<std::string>& args) {
  // Starts at 1 because args[0] is the program path.
  for (size_t i = 1; i < args.size(); ++i) {
    if (!has_extension(args[i], "corv")) continue;
    show_outcome(app, open_project_from(app, args[i]));
    return;
  }
  if (app.settings.on_start == "nothing") return;
  std::error_code error;
  // an existing file: a folder (or whatever else is there) falls back to the last body
  if (app.settings.on_start == "project" && app.settings.last_project &&
      std::filesystem::is_regular_file(*app.settings.last_project, error)) {
    show_outcome(app, open_project_from(app, *app.settings.last_project));
    return;
  }
  show_outcome(app, bodies::load_start_body(app));
}

void run_project_shortcuts(App& app) {
  if (!gui::current_modifiers().command) return;
  const bool shift = gui::current_modifiers().shift;
  // Ctrl+Shift+S is tested first: its press is taken before Ctrl+S sees it, so Save As never
  // also saves in place
  bool s_press = gui::key_pressed(gui::Key::S);
  if (s_press && shift) {
    // Clearing the press keeps Ctrl+Shift+S from acting as a plain save below when no body is
    // loaded.
    s_press = false;
    if (app.shaping.loaded) {
      save_project_dialog(app, true);
      return;
    }
  }
  if (s_press && app.shaping.loaded) {
    save_project_dialog(app, false);
    return;
  }
  // The key is tested before the busy flag, so the press is taken even while a task runs and does
  // nothing.
  if (gui::key_pressed(gui::Key::O) && !app.tasks.busy) {
    open_project_dialog(app);
    return;
  }
  if (gui::key_pressed(gui::Key::N) && !app.tasks.busy) new_project_command(app);
}

}  // namespace tvl::app::project
