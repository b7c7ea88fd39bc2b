/*
 * Checks the menu bar at three levels: the entry lists computed from the App, the action behind an
 * entry, and the drawn menus as a user clicks them. The first two need no window: the menu
 * functions turn the App's state into entries with an enabled flag and a hover text, and helpers
 * find an entry by its label and run it. The drawing tests join a headless App, a fake host and a
 * headless window. They draw a frame, click or point at a recorded row and draw again before
 * looking, because a menu's change shows in a later frame.
 */
#include "app/shell/main_window/menu_bar.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app.h"
#include "app/project/fingerprint.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::main_window::menu_bar_test {
namespace {

// These texts are compared word for word with what the menus show, so a rewording there has to be
// repeated here.
constexpr std::string_view kWait = "Wait for the current task to finish";
constexpr std::string_view kLoadBody = "Load a body first";
constexpr std::string_view kGameBodyEdit = "Load an imported body to edit it; game bodies cannot be edited";
// The doubled backslashes are C++ escapes; the path itself has single ones. Game and imported test
// bodies share this path, so the imported folder and the label are what tell them apart.
constexpr std::string_view kFemale =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";

// A body as the App holds it once loaded; only its body-list row matters to the menus.
bodies::LoadedBody loaded_body(std::optional<std::filesystem::path> imported = std::nullopt) {
  bodies::LoadedBody body;
  // Members are initialized in the order written, so the label's test of `imported` comes before
  // the value is moved into the last one.
  body.entry = {.label = imported ? "Imported body" : "Female V", .depot_path = std::string(kFemale),
                .imported = std::move(imported)};
  return body;
}

// An imported body loaded and listed among the settings' imported bodies.
void load_imported_body(App& app) {
  // The record and the loaded body get the same root. Without a matching record in the settings
  // the body would count as a game body and could not be edited.
  const std::filesystem::path root = "/cache/imported/lean";
  settings::ImportedBody record;
  record.label = "Imported body";
  record.depot_path = std::string(kFemale);
  record.root = root;
  app.settings.imported_bodies.push_back(record);
  app.shaping.loaded = loaded_body(root);
}

// The reference leads into `entries`, so the caller must keep the vector alive; passing a
// temporary would leave it dangling.
const MenuEntry& entry_of(const std::vector<MenuEntry>& entries, std::string_view label) {
  for (const MenuEntry& entry : entries)
    if (entry.label == label) return entry;
  // A missing label fails the test but does not stop it. The static empty entry gives the caller
  // something valid to read afterwards.
  ADD_FAILURE() << "no entry " << label;
  static const MenuEntry none;
  return none;
}

// Carries out the entry labelled `label` of any menu (or of the Export submenu), as its click does.
void run_labelled_entry(App& app, std::string_view label) {
  // The lists are built from the App at the time of the call, so a test must set its state first.
  // They are joined in the order File, Export, Body, Help, and the first entry with the label is
  // taken.
  std::vector<MenuEntry> entries = file_menu_entries(app);
  for (std::vector<MenuEntry> more : {export_menu_entries(app), body_menu_entries(app), help_menu_entries()})
    entries.insert(entries.end(), more.begin(), more.end());
  run_menu_entry(app, entry_of(entries, label));
}

// The App without a game on a recording host, with the menu bar drawn in a headless window.
struct MenuWindow {
  // Declared before the headless App because members are initialized in that order and the App's
  // options take this pointer. Tests read the recorded host commands through it.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{1000.0F, 700.0F}};

  App& app() { return headless.app(); }
  void draw() { show_menu_bar(app()); }
  void frame() { window.frame([&] { draw(); }); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Menu titles and menu entries are both recorded as buttons, so this finds either. It returns
  // null for a row that is not drawn, which is how the tests tell that a menu is closed.
  const gui::WidgetRow* find(std::string_view label) const { return window.find(label, "button"); }
  // Clicks the row labelled `label` where the user sees it; fails when it is not drawn.
  void click(std::string_view label) {
    // The assertion returns from this helper but not from the test, which goes on with the failure
    // recorded.
    const gui::WidgetRow* row = find(label);
    ASSERT_NE(row, nullptr) << label;
    window.click(row->rect.center(), [&] { draw(); });
  }
  // Opens the menu bar's menu `menu` (and its submenu `submenu`, when given).
  void open(std::string_view menu, std::string_view submenu = {}) {
    // The title must be drawn before it can be clicked, and the opened menu must be drawn before
    // its entries can be. The submenu repeats the same click and frame.
    frame();
    click(menu);
    frame();
    if (submenu.empty()) return;
    click(submenu);
    frame();
  }
  // The tooltip while the pointer rests on `label`.
  std::string hover_of(std::string_view label) {
    const gui::WidgetRow* row = find(label);
    // A readable text instead of an empty one, so that a comparison fails with the cause in its
    // message.
    if (row == nullptr) return "no row " + std::string(label);
    // The pointer stays here after the call. Tests use that to open the Export list and to close
    // it again.
    window.push(gui::PointerMoved{row->rect.center()});
    frames(2);
    std::string hover;
    // Takes the last valued row on the tooltip layer; with no tooltip shown the result stays
    // empty.
    for (const gui::WidgetRow& r : window.widgets().rows)
      if (r.layer && r.layer->order == gui::kLayerTooltip && r.value) hover = *r.value;
    return hover;
  }
};

// [SECTION] Entries

TEST(MenuEntries, ABusyTaskGreysTheCommandsThatStartOneAndSavingNeedsABody) {
  struct Case {
    const char* name;
    bool busy;
    bool body;
    std::vector<std::pair<std::string_view, std::string_view>> disabled;  // label, hover shown
    std::vector<std::string_view> enabled;
  };
  // A missing body comes before a running task: busy without a body, Save still asks for a body
  // and not for patience. Import Sliders, Settings and Exit stay enabled in the three cases, so
  // neither condition touches them.
  const Case cases[] = {
      {"busy with a body",
       true,
       true,
       {{"New Project...", kWait}, {"Open...", kWait}, {"Import Body...", kWait}},
       {"Save", "Save As...", "Import Sliders...", "Settings...", "Exit"}},
      {"idle without a body",
       false,
       false,
       {{"Save", kLoadBody}, {"Save As...", kLoadBody}},
       {"New Project...", "Open...", "Import Body...", "Import Sliders...", "Settings...", "Exit"}},
      {"busy without a body",
       true,
       false,
       {{"New Project...", kWait}, {"Open...", kWait}, {"Save", kLoadBody}, {"Import Body...", kWait}},
       {"Import Sliders...", "Settings...", "Exit"}},
  };
  for (const Case& c : cases) {
    // A new App for the case, so that no busy text or body is left from the one before. The
    // entries are computed without a host, hence the null.
    testkit::HeadlessApp headless{testkit::no_game_options(nullptr)};
    App& app = headless.app();
    if (c.busy) app.tasks.busy = "Building corvane-mod...";
    if (c.body) app.shaping.loaded = loaded_body();
    const std::vector<MenuEntry> entries = file_menu_entries(app);
    for (const auto& [label, hover] : c.disabled) {
      EXPECT_FALSE(entry_of(entries, label).enabled) << c.name << ": " << label;
      EXPECT_EQ(entry_of(entries, label).shown_hover(), hover) << c.name << ": " << label;
    }
    for (std::string_view label : c.enabled) {
      EXPECT_TRUE(entry_of(entries, label).enabled) << c.name << ": " << label;
      // An enabled entry shows its own description; the reason for greying takes that place when
      // it is disabled.
      EXPECT_EQ(entry_of(entries, label).shown_hover(), entry_of(entries, label).hover_text) << c.name;
    }
  }
}

TEST(MenuEntries, TheFileMenuInOrderWithItsShortcutsAndRules) {
  testkit::HeadlessApp headless{testkit::no_game_options(nullptr)};
  std::vector<std::string> shown;
  for (const MenuEntry& entry : file_menu_entries(headless.app()))
    shown.push_back(entry.is_separator() ? "---" : std::string(entry.label) + "|" + std::string(entry.shortcut));
  // An entry reads as its label, a bar and its shortcut, so one without a shortcut ends in the
  // bar, as in "Exit|". Comparing the whole list fixes the order and the separators too.
  EXPECT_EQ(shown, (std::vector<std::string>{"New Project...|Ctrl+N", "Open...|Ctrl+O", "Save|Ctrl+S",
                                             "Save As...|Ctrl+Shift+S", "---", "Import Body...|",
                                             "Import Sliders...|", "---", "Export|", "---", "Settings...|", "---",
                                             "Exit|"}));
  std::vector<std::string> help;
  for (const MenuEntry& entry : help_menu_entries()) {
    // This runs for the separator as well, so it has to count as enabled like the entries around
    // it.
    EXPECT_TRUE(entry.enabled) << entry.label;
    help.push_back(entry.is_separator() ? "---" : std::string(entry.label));
  }
  EXPECT_EQ(help, (std::vector<std::string>{"Documentation", "Check for Updates...", "Send Feedback...", "---",
                                            "About Corvane..."}));
}

TEST(MenuEntries, EditBodyNeedsAListedImportedBodyAndNoTask) {
  struct Case {
    const char* name;
    bool imported;
    bool game_body;
    bool busy;
    bool enabled;
    std::string_view hover;
  };
  // The kind of body is decided before the task: a game body while busy shows the game body
  // reason, and only an imported body gets as far as the request to wait. Telling the user to wait
  // would mislead where waiting cannot help.
  const Case cases[] = {
      {"no body", false, false, false, false, kGameBodyEdit},
      {"a game body", false, true, false, false, kGameBodyEdit},
      {"a game body while busy", false, true, true, false, kGameBodyEdit},
      {"an imported body while busy", true, false, true, false, kWait},
      {"an imported body", true, false, false, true, "Name, source and the body it replaces"},
  };
  for (const Case& c : cases) {
    testkit::HeadlessApp headless{testkit::no_game_options(nullptr)};
    App& app = headless.app();
    if (c.imported) load_imported_body(app);
    if (c.game_body) app.shaping.loaded = loaded_body();
    if (c.busy) app.tasks.busy = "Loading Female V...";
    const std::vector<MenuEntry> entries = body_menu_entries(app);
    const MenuEntry& edit = entry_of(entries, "Edit Body...");
    EXPECT_EQ(edit.enabled, c.enabled) << c.name;
    EXPECT_EQ(edit.shown_hover(), c.hover) << c.name;
  }
  // an imported body whose record is gone from the settings counts as a game body
  testkit::HeadlessApp headless{testkit::no_game_options(nullptr)};
  // The body is loaded without adding a record, so its root has no match in the settings.
  headless.app().shaping.loaded = loaded_body(std::filesystem::path("/cache/imported/gone"));
  const std::vector<MenuEntry> entries = body_menu_entries(headless.app());
  EXPECT_EQ(entry_of(entries, "Edit Body...").shown_hover(), kGameBodyEdit);
}

// [SECTION] Actions

TEST(MenuActions, NewProjectHoldsUnsavedChangesBehindThePromptAndResetsWithoutABaseline) {
  testkit::HeadlessApp headless{testkit::no_game_options(nullptr)};
  App& app = headless.app();
  // Differs from the default name, so the reset can be seen: the name survives while the action is
  // held and becomes "corvane-mod" once it runs.
  app.build.mod_name = "my-mod";
  // unsaved changes: a baseline that differs from the project now
  app.project.saved_fingerprint = project::project_fingerprint(app) + 1;
  run_labelled_entry(app, "New Project...");
  // The request is stored instead of carried out, so the project must still be unchanged on the
  // next line.
  EXPECT_EQ(app.project.held_action, UnsavedReason::New);
  EXPECT_EQ(app.build.mod_name, "my-mod");

  // no baseline: reset at once
  app.project.held_action.reset();
  // Without a saved fingerprint there is nothing to compare with, so the reset goes ahead although
  // the name was changed. The held action was cleared too, so finding none below shows that no new
  // prompt was raised.
  app.project.saved_fingerprint.reset();
  run_labelled_entry(app, "New Project...");
  EXPECT_FALSE(app.project.held_action);
  EXPECT_EQ(app.build.mod_name, "corvane-mod");
  EXPECT_EQ(app.tasks.status.text, "New project");
}

TEST(MenuActions, TheHelpSlotHoldsOneWindowAndTheFlagsOpenTheirWindows) {
  testkit::HeadlessApp headless{testkit::no_game_options(nullptr)};
  App& app = headless.app();
  // Set beforehand to show that opening the updates window clears the notice.
  app.updates.notice = true;
  run_labelled_entry(app, "Check for Updates...");
  EXPECT_TRUE(app.windows.updates);
  EXPECT_FALSE(app.updates.notice);
  run_labelled_entry(app, "About Corvane...");
  EXPECT_TRUE(app.windows.about);

  // No body is loaded, and the drawn menu greys "Body..." in that state, yet running it here still
  // opens its window. Running an entry therefore does not check its enabled flag; the drawn menu
  // has to hold back the click.
  run_labelled_entry(app, "Settings...");
  run_labelled_entry(app, "Manage Wardrobe...");
  run_labelled_entry(app, "Body...");
  run_labelled_entry(app, "Send Feedback...");
  EXPECT_TRUE(app.windows.settings.has_value());
  EXPECT_TRUE(app.windows.manage_wardrobe.has_value());
  EXPECT_TRUE(app.windows.export_body.has_value());
  EXPECT_TRUE(app.windows.feedback.has_value());
}

TEST(MenuActions, ManageBodiesOpensFreshAndLeavesAnOpenWindowAlone) {
  testkit::HeadlessApp headless{testkit::no_game_options(nullptr)};
  App& app = headless.app();
  run_labelled_entry(app, "Manage Bodies...");
  ASSERT_TRUE(app.windows.manage_bodies);
  EXPECT_EQ(*app.windows.manage_bodies, bodies::ManageBodiesState{});
  // Values unlike the defaults, so a second run that opened the window afresh would be noticed.
  app.windows.manage_bodies->selected_rows = {1, 2};
  app.windows.manage_bodies->note = "Removed 1 body";
  // A copy taken before the second run; a reference would compare the state with itself. The
  // comparison below also fails if the window was closed.
  const bodies::ManageBodiesState open = *app.windows.manage_bodies;
  run_labelled_entry(app, "Manage Bodies...");
  EXPECT_EQ(app.windows.manage_bodies, open);
}

TEST(MenuActions, EditBodyOpensTheFormOfTheLoadedImportedBody) {
  testkit::HeadlessApp headless{testkit::no_game_options(nullptr)};
  App& app = headless.app();
  load_imported_body(app);
  run_labelled_entry(app, "Edit Body...");
  ASSERT_TRUE(app.windows.edit_body);
  // The form starts from the label that the settings record and the loaded body share here.
  EXPECT_EQ(app.windows.edit_body->name, "Imported body");
}

// [SECTION] Drawing

TEST(MenuBarDrawing, WhileBusyTheFileMenuGreysWhatStartsATaskWithItsReason) {
  MenuWindow w;
  w.app().tasks.busy = "Building corvane-mod...";
  w.app().shaping.loaded = loaded_body();
  w.open("File");
  // Greyed entries are still drawn. The row must be there and carry the disabled state, so leaving
  // it out of the menu would fail as well.
  for (std::string_view label : {"New Project...", "Open...", "Import Body..."}) {
    const gui::WidgetRow* row = w.find(label);
    ASSERT_NE(row, nullptr) << label;
    EXPECT_FALSE(row->enabled) << label;
  }
  for (std::string_view label : {"Save", "Save As...", "Import Sliders...", "Settings...", "Exit"}) {
    const gui::WidgetRow* row = w.find(label);
    ASSERT_NE(row, nullptr) << label;
    EXPECT_TRUE(row->enabled) << label;
  }
  EXPECT_EQ(w.hover_of("New Project..."), kWait);
  EXPECT_EQ(w.hover_of("Save As..."), "Save the current setup to a new project file");
  // a greyed entry does nothing when clicked, and the menu stays open
  w.click("Open...");
  EXPECT_FALSE(w.app().project.held_action);
  EXPECT_NE(w.find("Import Body..."), nullptr);
}

TEST(MenuBarDrawing, WithoutABodySaveIsGreyedAndTheExportSubmenuOpensBesideItsEntry) {
  MenuWindow w;
  w.open("File");
  const gui::WidgetRow* save = w.find("Save");
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->enabled);
  EXPECT_EQ(w.hover_of("Save"), kLoadBody);
  // pointing at Export opens its list beside it; pointing at another entry closes it again
  w.hover_of("Export");
  ASSERT_NE(w.find("Mod..."), nullptr);
  // Called for moving the pointer; the returned text is not used.
  w.hover_of("Settings...");
  EXPECT_EQ(w.find("Mod..."), nullptr);
  // The list was just closed by pointing elsewhere, so this shows that a click opens it too. The
  // frame after it records the list's rows.
  w.click("Export");
  w.frame();
  const gui::WidgetRow* exporting = w.find("Export");
  const gui::WidgetRow* body = w.find("Body...");
  ASSERT_NE(exporting, nullptr);
  ASSERT_NE(body, nullptr);
  // beside the entry: a menu beside its entry overlaps the outer one by a few points
  EXPECT_GT(body->rect.min.x, exporting->rect.center().x);
  EXPECT_NEAR(body->rect.min.y, exporting->rect.min.y, 12.0F);
  for (std::string_view label : {"Body...", "Sliders...", "Mod..."}) {
    // The row is looked up again for the check below instead of being kept across frames.
    ASSERT_NE(w.find(label), nullptr) << label;
    EXPECT_FALSE(w.find(label)->enabled) << label;
  }
  // With nothing set up the three exports are greyed for different reasons, so their texts are
  // checked one by one.
  EXPECT_EQ(w.hover_of("Body..."), kLoadBody);
  EXPECT_EQ(w.hover_of("Sliders..."), "Load a body to pick a slider set first");
  EXPECT_EQ(w.hover_of("Mod..."), "Needs the game folder, WolvenKit CLI, a body and a configuration");
}

TEST(MenuBarDrawing, AChosenEntryActsAndClosesItsMenu) {
  MenuWindow w;
  // A Help window is already open, so choosing About has to work from that state as well.
  windows::open_updates(w.app().windows);
  w.open("Help");
  EXPECT_EQ(w.hover_of("About Corvane..."), "Version, credits and licence");
  w.click("About Corvane...");
  EXPECT_TRUE(w.app().windows.about);
  // The action happens during the click, while the closed menu is seen after one more frame.
  w.frame();
  EXPECT_EQ(w.find("Documentation"), nullptr);

  w.open("Body");
  EXPECT_FALSE(w.find("Edit Body...")->enabled);
  EXPECT_EQ(w.hover_of("Edit Body..."), kGameBodyEdit);
  w.click("Manage Bodies...");
  EXPECT_TRUE(w.app().windows.manage_bodies);
  w.frame();
  EXPECT_EQ(w.find("Manage Wardrobe..."), nullptr);

  // an entry of the Export list closes the File menu with it
  w.app().shaping.loaded = loaded_body();
  // The body loaded just before enables "Body..."; without it the entry would be greyed and the
  // click would open nothing.
  w.open("File", "Export");
  EXPECT_EQ(w.hover_of("Body..."),
            "The body as shown, as a game .mesh (with its morphtarget and nipple overlay if you like) or a .glb");
  w.click("Body...");
  EXPECT_TRUE(w.app().windows.export_body.has_value());
  w.frame();
  // One row from the Export list and one from the File menu, so both levels are shown to be
  // closed.
  EXPECT_EQ(w.find("Body..."), nullptr);
  EXPECT_EQ(w.find("New Project..."), nullptr);
}

TEST(MenuBarDrawing, ExitAsksTheMainWindowToCloseThroughTheUnsavedChangesGuard) {
  MenuWindow w;
  w.open("File");
  w.click("Exit");
  // Exit asks the host to close the root viewport, and the count of outright closes stays at zero.
  // That leaves room for the unsaved changes prompt.
  EXPECT_EQ(w.ctx->close_requests, std::vector<gui::ViewportId>{gui::kRootViewport});
  EXPECT_EQ(w.ctx->closes, 0);
  // the menu is not closed first: the close may be held
  w.frame();
  EXPECT_NE(w.find("Exit"), nullptr);

  // the window system's close reaches the next frame's guard, which holds it with unsaved changes
  w.app().project.saved_fingerprint = project::project_fingerprint(w.app()) + 1;
  w.ctx->close_request = true;
  // The guard is called directly with the host's close flag, in place of drawing a whole main
  // window frame. The fingerprint differs from the saved one, so the close is cancelled once and
  // kept as the held action.
  project::guard_close(w.app(), w.ctx->close_requested());
  EXPECT_EQ(w.ctx->cancel_closes, 1);
  EXPECT_EQ(w.app().project.held_action, UnsavedReason::Close);
}

TEST(MenuBarDrawing, TheMenusStandInOneStripAndHelpOpensBelowItsButton) {
  MenuWindow w;
  w.open("Help");
  const gui::WidgetRow* file = w.find("File");
  const gui::WidgetRow* body = w.find("Body");
  const gui::WidgetRow* help = w.find("Help");
  const gui::WidgetRow* docs = w.find("Documentation");
  ASSERT_TRUE(file && body && help && docs);
  // Gaps between the menu titles are allowed, overlaps are not.
  EXPECT_LE(file->rect.max.x, body->rect.min.x);
  EXPECT_LE(body->rect.max.x, help->rect.min.x);
  EXPECT_FLOAT_EQ(file->rect.min.y, help->rect.min.y);
  // The menu may overlap its title by up to one point and still counts as below it.
  EXPECT_GE(docs->rect.min.y, help->rect.max.y - 1.0F);
  EXPECT_NEAR(docs->rect.min.x, help->rect.min.x, 12.0F);
  // the caption buttons end the strip at the window's right edge, Close last
  const gui::WidgetRow* minimize = w.find("Minimize");
  const gui::WidgetRow* close = w.find("Close");
  ASSERT_TRUE(minimize && close && w.find("Maximize"));
  EXPECT_GT(minimize->rect.min.x, help->rect.max.x);
  // The fixture's window is 1000 points wide, so the last button must touch that edge exactly.
  EXPECT_FLOAT_EQ(close->rect.max.x, 1000.0F);
  // With the next check, Close reaches at least as high and as low as the Help title, so the strip
  // has one height for both.
  EXPECT_LE(close->rect.min.y, help->rect.min.y);
  EXPECT_GE(close->rect.max.y, help->rect.max.y);
}

TEST(MenuBarDrawing, AClickOutsideClosesTheMenuAndItsSubmenu) {
  MenuWindow w;
  w.open("File", "Export");
  ASSERT_NE(w.find("Mod..."), nullptr);
  // A point in the lower part of the 1000 by 700 window, away from the open menus. A single click
  // has to close both levels, with "Mod..." standing for the submenu and "Exit" for the outer
  // menu.
  w.window.click({500.0F, 500.0F}, [&] { w.draw(); });
  w.frame();
  EXPECT_EQ(w.find("Mod..."), nullptr);
  EXPECT_EQ(w.find("Exit"), nullptr);
}

}  // namespace
}  // namespace tvl::app::main_window::menu_bar_test
