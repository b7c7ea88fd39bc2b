// The main window's menu bar: its three menus as tables of entries worked out from the App
// each frame, the actions behind the entries, and the strip that draws them.
#include "app/main_window/menu_bar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <optional>

#include "app/app.h"
#include "app/bodies/body_import.h"
#include "app/bodies/groups.h"
#include "app/bodies/imported_bodies.h"
#include "app/build/deploy.h"
#include "app/build/includes.h"
#include "app/feedback/actions.h"
#include "app/main_window/header.h"
#include "app/project/commands.h"
#include "app/settings/guide.h"
#include "app/updates/check.h"
#include "app/wardrobe/listing.h"
#include "gui/controls.h"
#include "gui/ui.h"

namespace tvl::app::main_window {

namespace {

// Why the commands that start a task are refused while one runs.
constexpr std::string_view kWaitText = "Wait for the current task to finish";
constexpr std::string_view kLoadBodyText = "Load a body first";

// The strip's height in points: the caption buttons' height, which the icon and the menu
// buttons are centred on.
constexpr float kStripHeight = 30.0f;
constexpr float kIconSize = 22.0f;  // points, square
constexpr float kIconGap = 4.0f;    // points between the icon and "File"

constexpr MenuEntry kSeparator{};

bool task_busy(const App& app) { return app.tasks.busy.has_value(); }
bool body_loaded(const App& app) { return app.shaping.loaded.has_value(); }

// Draws one entry and says whether an enabled entry was chosen. Exit keeps its menu open: the
// close it asks for may be held by the unsaved-changes prompt.
bool draw_entry(const MenuEntry& entry, bool keeps_menu_open = false) {
  if (entry.is_separator()) {
    gui::separator();
    return false;
  }
  if (keeps_menu_open) ImGui::PushItemFlag(ImGuiItemFlags_SelectableDontClosePopup, true);
  const gui::Response response = gui::menu_item(entry.label, entry.shortcut, entry.enabled);
  if (keeps_menu_open) ImGui::PopItemFlag();
  gui::hover_text(response, entry.shown_hover());
  return response.clicked && entry.enabled;
}

// The File > Export submenu, its entries evaluated from this frame's facts; the label of the
// entry chosen.
std::optional<std::string_view> export_menu(const App& app) {
  const std::array<project::ExportMenuItem, 3> items = project::export_menu_items(export_menu_facts(app));
  std::optional<std::string_view> chosen;
  for (const project::ExportMenuItem& item : items) {
    const MenuEntry entry{.label = item.label, .enabled = item.enabled, .hover_text = item.hover_text,
                          .disabled_text = item.disabled_text};
    if (draw_entry(entry)) chosen = item.label;
  }
  return chosen;
}

// Draws a menu's entries (File's Export list beside its entry) and carries out the one chosen,
// once the whole menu is drawn.
void draw_menu(App& app, std::span<const MenuEntry> entries) {
  std::optional<std::string_view> chosen;
  for (const MenuEntry& entry : entries) {
    if (!entry.submenu) {
      if (draw_entry(entry, entry.label == "Exit")) chosen = entry.label;
    } else if (gui::begin_menu(entry.label)) {
      if (const auto picked = export_menu(app)) chosen = picked;
      gui::end_menu();
    }
  }
  if (chosen) run_menu_entry(app, *chosen);
}

}  // namespace

// [SECTION] Entries

std::vector<MenuEntry> file_menu_entries(const App& app) {
  const bool idle = !task_busy(app);
  const bool loaded = body_loaded(app);
  return {
      {"New Project...", "Ctrl+N", idle,
       "Start over with a fresh, unsaved project: default sliders, output and wardrobe choices (the loaded body stays)",
       kWaitText},
      {"Open...", "Ctrl+O", idle, "Open a project (.corv): bodies, sliders, wardrobe and output", kWaitText},
      {"Save", "Ctrl+S", loaded, "Save the current setup to its project file", kLoadBodyText},
      {"Save As...", "Ctrl+Shift+S", loaded, "Save the current setup to a new project file", kLoadBodyText},
      kSeparator,
      {"Import Body...", {}, idle, "A body .mesh, or a body mod's .archive: the bodies it replaces are listed",
       kWaitText},
      {"Import Sliders...", {}, true, "Add a slider configuration (.corvs)", {}},
      kSeparator,
      {.label = "Export", .submenu = true},
      kSeparator,
      {"Settings...", {}, true, "Game folder, WolvenKit, display, cache, logs and MCP", {}},
      kSeparator,
      {"Exit", {}, true, "Close the app", {}},
  };
}

std::vector<MenuEntry> body_menu_entries(const App& app) {
  const bool imported = bodies::loaded_imported_body(app) != nullptr;
  const bool busy = task_busy(app);
  return {
      {"Edit Body...", {}, imported && !busy, "Name, source and the body it replaces",
       imported ? kWaitText : "Load an imported body to edit it; game bodies cannot be edited"},
      kSeparator,
      {"Manage Bodies...", {}, true, "List, import and remove body meshes", {}},
      kSeparator,
      {"Manage Wardrobe...", {}, true, "Scan for garments and choose which are refit to the body", {}},
  };
}

std::vector<MenuEntry> help_menu_entries() {
  return {
      {"Documentation", {}, true, "The user guide, in your browser (works offline)", {}},
      {"Check for Updates...", {}, true, "Look for a new version now; nothing is installed without asking", {}},
      {"Send Feedback...", {}, true,
       "Report a bug or suggest an idea, with a screenshot and the log if you like. You see what is sent before you "
       "send it.",
       {}},
      kSeparator,
      {"About Corvane...", {}, true, "Version, credits and licence", {}},
  };
}

project::ExportMenuFacts export_menu_facts(const App& app) {
  const std::vector<bodies::BodyRow> rows = bodies::body_rows(app);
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

void run_menu_entry(App& app, std::string_view label) {
  // File
  if (label == "New Project...") project::new_project_command(app);
  else if (label == "Open...") project::open_project_dialog(app);
  else if (label == "Save") project::save_project_dialog(app, false);
  else if (label == "Save As...") project::save_project_dialog(app, true);
  else if (label == "Import Body...") bodies::open_import_body_dialog(app);
  else if (label == "Import Sliders...") project::import_sliders_dialog(app);
  else if (label == "Settings...") app.settings_open = true;
  // the close passes the unsaved-changes guard of the next frame
  else if (label == "Exit") {
    if (app.main_window.ctx) app.main_window.ctx->request_close(gui::kRootViewport);
  }
  // File > Export
  else if (label == "Body...") app.export_body_open = true;
  else if (label == "Sliders...") project::export_sliders_dialog(app);
  else if (label == "Mod...") build::export_mod_to_archive(app);
  // Body
  else if (label == "Edit Body...") bodies::open_edit_body(app);
  else if (label == "Manage Bodies...") {
    if (!app.manage_bodies_window) app.manage_bodies_window.emplace();
  } else if (label == "Manage Wardrobe...") app.manage_wardrobe_open = true;
  // Help
  else if (label == "Documentation") settings::open_user_guide(app);
  else if (label == "Check for Updates...") updates::open_updates_window(app);
  else if (label == "Send Feedback...") feedback_window::open_feedback_window(app);
  else if (label == "About Corvane...") app.help_dialog = HelpDialog::About;
  else return;
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
}

// [SECTION] Drawing

void file_menu(App& app) { draw_menu(app, file_menu_entries(app)); }

void body_menu(App& app) { draw_menu(app, body_menu_entries(app)); }

void help_menu(App& app) { draw_menu(app, help_menu_entries()); }

void help_menu_button(App& app) {
  if (!gui::begin_menu("Help")) return;
  help_menu(app);
  gui::end_menu();
}

void show_menu_bar(App& app) {
  const float strip_top = ImGui::GetCursorPosY();
  const float text_top = strip_top + (kStripHeight - ImGui::GetTextLineHeight()) * 0.5f;
  // the strip's height, which the items below are centred on
  ImGui::Dummy(ImVec2(0.0f, kStripHeight));
  ImGui::SameLine(0.0f, 0.0f);
  if (const std::optional<uint64_t> icon = app.main_window.ctx ? app.main_window.ctx->icon_texture() : std::nullopt) {
    ImGui::SetCursorPosY(strip_top + (kStripHeight - kIconSize) * 0.5f);
    gui::image(*icon, {kIconSize, kIconSize}, "Corvane");
    ImGui::SameLine(0.0f, kIconGap);
  }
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
  ImGui::SetCursorPosY(strip_top);
  show_caption_buttons(app);
}

}  // namespace tvl::app::main_window
