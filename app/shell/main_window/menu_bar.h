// The main window's menu bar: the program icon, the File, Body and Help menus and, at the
// right end of the strip, the caption buttons. Every entry carries its action, a thin command
// over the routine of the feature that owns it (or the opening of a secondary window); entries that
// must not run now are drawn disabled with a hover text that says why. The menus keep no state:
// the toolkit remembers which one is open, and the entries are worked out again every frame.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "app/project/slider_set_files.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::main_window {

// [SECTION] Entries

// What a menu entry does when it is chosen.
using MenuAction = void (*)(App& app);

// One entry of a menu as the frame shows it: its text, the shortcut shown at its right edge
// (empty for none), whether it can be clicked, its hover text while enabled, the reason shown
// instead while disabled, and its action. A separator is an entry with an empty label; a
// submenu entry opens its own list beside it instead of acting. An entry that keeps its menu
// open (Exit: the close it asks for may be held by the unsaved-changes prompt) stays open
// after its click.
struct MenuEntry {
  std::string_view label{};
  std::string_view shortcut{};
  bool enabled = true;
  std::string_view hover_text{};
  std::string_view disabled_text{};
  MenuAction action = nullptr;
  bool submenu = false;
  bool keeps_menu_open = false;

  bool is_separator() const { return label.empty(); }
  // The hover text that shows now: the reason while disabled, else the hover text.
  std::string_view shown_hover() const { return enabled ? hover_text : disabled_text; }
};

// File: New Project..., Open..., Save, Save As..., Import Body..., Import Sliders..., the
// Export submenu, Settings... and Exit, with separators between the groups. The submenu's own
// entries come from project::export_menu_items over export_menu_facts.
std::vector<MenuEntry> file_menu_entries(const App& app);
// Body: Edit Body..., Manage Bodies..., Manage Wardrobe..., with separators between them.
std::vector<MenuEntry> body_menu_entries(const App& app);
// Help: Documentation, Check for Updates..., Send Feedback... and About Corvane..., always
// enabled; a separator before About Corvane....
std::vector<MenuEntry> help_menu_entries();
// File > Export: "Body...", "Sliders..." and "Mod...", from project::export_menu_items over
// export_menu_facts, each with its action.
std::vector<MenuEntry> export_menu_entries(const App& app);

// What the Export submenu is evaluated from this frame: the busy text, the loaded body, the
// selected and compiled slider set, the garment listing, the linked game folder and CLI, and
// the number of body groups the build includes.
project::ExportMenuFacts export_menu_facts(const App& app);

// [SECTION] Actions

// Carries out `entry` as a click on it would: its action, then a repaint. An entry without an
// action (a separator, a submenu) does nothing. The caller checks that the entry is enabled.
void run_menu_entry(App& app, const MenuEntry& entry);

// [SECTION] Drawing

// The menu bar in the `menu` panel: the program icon at 22 by 22 points when the host has it,
// the menus File, Body and Help, and the caption buttons at the right end of the strip.
void show_menu_bar(App& app);

// The contents of the three menus, drawn inside an open menu.
void file_menu(App& app);
void body_menu(App& app);
void help_menu(App& app);

// The menu button "Help" holding help_menu: a top-level menu opening below it on the bar, a
// submenu opening beside it when drawn inside another menu.
void help_menu_button(App& app);

}  // namespace tvl::app::main_window
