// The main window's menu bar: its three menus as tables of entries worked out from the App
// each frame, the actions behind the entries, and the strip that draws them.
#include "app/shell/main_window/menu_bar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <optional>

#include "app/base/app.h"
#include "app/bodies/body_import.h"
#include "app/bodies/groups.h"
#include "app/bodies/imported_bodies.h"
#include "app/build/deploy.h"
#include "app/build/includes.h"
#include "app/feedback/actions.h"
#include "app/shell/main_window/header.h"
#include "app/project/commands.h"
#include "app/kit/settings/guide.h"
#include "app/base/status_row.h"
#include "app/updates/check.h"
#include "app/wardrobe/listing.h"
#include "gui/controls.h"
#include "gui/ui.h"

namespace tvl::app::main_window {

namespace {

// Why the commands that start a task are refused while one runs.
constexpr std::string_view kWaitText = "Wait for the current task to finish";
// The reason shown on Save and Save As, which depend on a loaded body and stay enabled while a
// task runs.
constexpr std::string_view kLoadBodyText = "Load a body first";

// The strip's height in points: the caption buttons' height, which the icon and the menu
// buttons are centred on.
constexpr float kStripHeight = 30.0f;
// Leaves (30 - 22) / 2 = 4 points of the strip above and below the icon.
constexpr float kMenuIconSize = 22.0f;  // points, square
constexpr float kIconGap = 4.0f;    // points between the icon and "File"

// The default empty label is what makes this a separator, and its null action makes run_menu_entry
// ignore it.
constexpr MenuEntry kSeparator{};

// The presence of a value decides, not its text: an empty busy text would still count as busy.
bool task_busy(const App& app) { return app.tasks.busy.has_value(); }
bool body_loaded(const App& app) { return app.shaping.loaded.has_value(); }

// Draws one entry and says whether an enabled entry was chosen.
bool draw_entry(const MenuEntry& entry) {
  // Handled first, so an empty label never reaches the menu item call and a separator can never be
  // the chosen entry.
  if (entry.is_separator()) {
    gui::separator();
    return false;
  }
  // Pushed for this one item and popped right after it under the same condition; an unmatched push
  // would keep the menu open for the entries that follow too.
  if (entry.keeps_menu_open) ImGui::PushItemFlag(ImGuiItemFlags_SelectableDontClosePopup, true);
  const gui::Response response = gui::menu_item(entry.label, entry.shortcut, entry.enabled);
  if (entry.keeps_menu_open) ImGui::PopItemFlag();
  gui::hover_text(response, entry.shown_hover());
  // run_menu_entry does not check the enabled state, so this test is what keeps a disabled entry's
  // action from running.
  return response.clicked && entry.enabled;
}

// Draws a menu's entries (File's Export list beside its entry) and carries out the one chosen,
// once the whole menu is drawn.
void draw_menu(App& app, std::span<const MenuEntry> entries) {
  // Holds a copy rather than a pointer, because the Export entries live in a temporary vector that
  // is gone once their loop ends.
  std::optional<MenuEntry> chosen;
  for (const MenuEntry& entry : entries) {
    // For a submenu entry only the label is used; its enabled state, hover text and action are not
    // read.
    if (!entry.submenu) {
      if (draw_entry(entry)) chosen = entry;
    } else if (gui::begin_menu(entry.label)) {
      // Worked out only while the submenu is open, so a closed one costs no body rows or include
      // summary.
      for (const MenuEntry& item : export_menu_entries(app))
        if (draw_entry(item)) chosen = item;
      gui::end_menu();
    }
  }
  // Running the action last means it cannot change the App between two entries of the same drawing
  // pass.
  if (chosen) run_menu_entry(app, *chosen);
}

// [SECTION] The entries' actions

void new_project(App& app) { project::new_project_command(app); }
void open_project(App& app) { project::open_project_dialog(app); }
// The wrappers exist to fit MenuAction, which takes nothing but the App; further arguments are
// fixed here, such as the flag that is the sole difference between the two saves.
void save_project(App& app) { project::save_project_dialog(app, false); }
void save_project_as(App& app) { project::save_project_dialog(app, true); }
void import_body(App& app) { bodies::open_import_body_dialog(app); }
void import_sliders(App& app) { project::import_sliders_dialog(app); }
void open_settings(App& app) { windows::open(app.windows.settings); }
// the close passes the unsaved-changes guard of the next frame
void exit_app(App& app) {
  // This is a request, so the call returns and the frame goes on. Without a host handle Exit does
  // nothing.
  if (app.main_window.ctx) app.main_window.ctx->request_close(gui::kRootViewport);
}
void open_export_body(App& app) { windows::open(app.windows.export_body); }
void export_sliders(App& app) { project::export_sliders_dialog(app); }
// The one action here that receives an Outcome, which it passes on to be shown at once.
void export_mod(App& app) { show_outcome(app, build::export_mod_to_archive(app)); }
void edit_body(App& app) { bodies::open_edit_body(app); }
void open_manage_bodies(App& app) { windows::open(app.windows.manage_bodies); }
void open_manage_wardrobe(App& app) { windows::open(app.windows.manage_wardrobe); }
void open_documentation(App& app) { settings::open_user_guide(app); }
void check_for_updates(App& app) { updates::open_updates_window(app); }
void send_feedback(App& app) { feedback_window::open_feedback_window(app); }
void open_about(App& app) { windows::open_about(app.windows); }

// The Export submenu's actions, in export_menu_items' order: Body..., Sliders..., Mod....
constexpr std::array<MenuAction, 3> kExportActions{open_export_body, export_sliders, export_mod};

}  // namespace

// [SECTION] Entries

std::vector<MenuEntry> file_menu_entries(const App& app) {
  // New Project, Open and Import Body depend on idle, the two saves on loaded alone; the other
  // entries are always enabled.
  const bool idle = !task_busy(app);
  const bool loaded = body_loaded(app);
  // The positional entries follow MenuEntry's field order: label, shortcut, enabled, hover text,
  // disabled text, action. Inserting a field in the middle of the struct would shift them. An
  // always enabled entry leaves its disabled text empty, as shown_hover never picks it.
  return {
      {"New Project...", "Ctrl+N", idle,
       "Start over with a fresh, unsaved project: default sliders, output and wardrobe choices (the loaded body stays)",
       kWaitText, new_project},
      {"Open...", "Ctrl+O", idle, "Open a project (.corv): bodies, sliders, wardrobe and output", kWaitText, open_project},
      {"Save", "Ctrl+S", loaded, "Save the current setup to its project file", kLoadBodyText, save_project},
      {"Save As...", "Ctrl+Shift+S", loaded, "Save the current setup to a new project file", kLoadBodyText,
       save_project_as},
      kSeparator,
      {"Import Body...", {}, idle, "A body .mesh, or a body mod's .archive: the bodies it replaces are listed",
       kWaitText, import_body},
      {"Import Sliders...", {}, true, "Add a slider configuration (.corvs)", {}, import_sliders},
      kSeparator,
      {.label = "Export", .submenu = true},
      kSeparator,
      {"Settings...", {}, true, "Game folder, WolvenKit, display, cache, logs and MCP", {}, open_settings},
      kSeparator,
      {.label = "Exit", .hover_text = "Close the app", .action = exit_app, .keeps_menu_open = true},
  };
}

std::vector<MenuEntry> body_menu_entries(const App& app) {
  const bool imported = bodies::loaded_imported_body(app) != nullptr;
  const bool busy = task_busy(app);
  // Edit Body needs both conditions, and the reason follows the first that fails: without an
  // imported body the hover text asks for one even during a task, and the wait text appears only
  // when an imported body is loaded and a task is busy.
  return {
      {"Edit Body...", {}, imported && !busy, "Name, source and the body it replaces",
       imported ? kWaitText : "Load an imported body to edit it; game bodies cannot be edited", edit_body},
      kSeparator,
      {"Manage Bodies...", {}, true, "List, import and remove body meshes", {}, open_manage_bodies},
      kSeparator,
      {"Manage Wardrobe...", {}, true, "Scan for garments and choose which are refit to the body", {},
       open_manage_wardrobe},
  };
}

// Takes no App because nothing here depends on its state, so Help stays usable during a task and
// without a body.
std::vector<MenuEntry> help_menu_entries() {
  return {
      {"Documentation", {}, true, "The user guide, in your browser (works offline)", {}, open_documentation},
      {"Check for Updates...", {}, true, "Look for a new version now; nothing is installed without asking", {},
       check_for_updates},
      {"Send Feedback...", {}, true,
       "Report a bug or suggest an idea, with a screenshot and the log if you like. You see what is sent before you "
       "send it.",
       {}, send_feedback},
      kSeparator,
      {"About Corvane...", {}, true, "Version, credits and licence", {}, open_about},
  };
}

std::vector<MenuEntry> export_menu_entries(const App& app) {
  // Items and kExportActions are paired by index alone. A changed item count fails to compile
  // against the fixed size of 3, but a changed order compiles and would put one entry's label on
  // another's action.
  const std::array<project::ExportMenuItem, 3> items = project::export_menu_items(export_menu_facts(app));
  std::vector<MenuEntry> entries;
  for (size_t i = 0; i < items.size(); ++i)
    entries.push_back({.label = items[i].label, .enabled = items[i].enabled, .hover_text = items[i].hover_text,
                       .disabled_text = items[i].disabled_text, .action = kExportActions[i]});
  return entries;
}

project::ExportMenuFacts export_menu_facts(const App& app) {
  // Gathered anew on each call, so the group count below reflects the include choices of the
  // current frame.
  const std::vector<bodies::BodyRow> rows = bodies::body_rows(app);
  // Optionals and pointers are reduced to whether they hold something; export_menu_items gets no
  // further detail about the game folder, the CLI or the compiled sliders.
  return {
      .busy = task_busy(app),
      .body_loaded = body_loaded(app),
      .slider_set_selected = app.shaping.selected_slider_set.has_value(),
      .garments_listing = app.wardrobe.listing_running,
      .game_linked = app.env.game.has_value(),
      .cli_linked = app.env.wolvenkit_cli != nullptr,
      .morph_compiled = app.shaping.morph.has_value(),
      .garments_listed = wardrobe::garments_are_listed(app),
      .included_groups = build::summarize_build_includes(rows, app.body_list.include_map, app).groups.size(),
  };
}

// [SECTION] Actions

void run_menu_entry(App& app, const MenuEntry& entry) {
  // Returning here also skips the repaint, as nothing has changed.
  if (!entry.action) return;
  entry.action(app);
  // Requested after the action, so a window it opened or a state it changed appears without
  // waiting for further input.
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
}

// [SECTION] Drawing

void file_menu(App& app) { draw_menu(app, file_menu_entries(app)); }

// Like the other two, this is called between begin_menu and end_menu, so its entries are built
// only while the menu is open.
void body_menu(App& app) { draw_menu(app, body_menu_entries(app)); }

void help_menu(App& app) { draw_menu(app, help_menu_entries()); }

void help_menu_button(App& app) {
  // A closed menu returns before end_menu, which may be called only after a begin_menu that
  // returned true.
  if (!gui::begin_menu("Help")) return;
  help_menu(app);
  gui::end_menu();
}

void show_menu_bar(App& app) {
  // Read before anything is drawn, since each item moves the cursor; all later heights are set
  // from this value.
  const float strip_top = ImGui::GetCursorPosY();
  const float text_top = strip_top + (kStripHeight - ImGui::GetTextLineHeight()) * 0.5f;
  // the strip's height, which the items below are centred on
  ImGui::Dummy(ImVec2(0.0f, kStripHeight));
  // Returns to the line of the zero-width spacer without a gap, so the first item starts at the
  // strip's left edge.
  ImGui::SameLine(0.0f, 0.0f);
  // Without a host handle or a texture the icon and its gap are both left out, and "File" moves to
  // the left edge.
  if (const std::optional<uint64_t> icon = app.main_window.ctx ? app.main_window.ctx->icon_texture() : std::nullopt) {
    ImGui::SetCursorPosY(strip_top + (kStripHeight - kMenuIconSize) * 0.5f);
    gui::image(*icon, {kMenuIconSize, kMenuIconSize}, "Corvane");
    ImGui::SameLine(0.0f, kIconGap);
  }
  // Must come after SameLine, which resets the cursor's height to that of the line; the same order
  // is repeated before each menu.
  ImGui::SetCursorPosY(text_top);
  if (gui::begin_menu("File")) {
    file_menu(app);
    gui::end_menu();
  }
  ImGui::SameLine();
  ImGui::SetCursorPosY(text_top);
  if (gui::begin_menu("Body")) {
    body_menu(app);
    gui::end_menu();
  }
  ImGui::SameLine();
  ImGui::SetCursorPosY(text_top);
  help_menu_button(app);
  // the caption buttons, the window title and the drag strip fill the rest of the strip
  ImGui::SameLine();
  // Back from text height to the top: show_caption_buttons takes the cursor as its upper left
  // corner, and its 30 point buttons would otherwise hang below the strip.
  ImGui::SetCursorPosY(strip_top);
  // Comes last because it lays out its buttons and title in the width the menus have left over.
  show_caption_buttons(app);
}

}  // namespace tvl::app::main_window
