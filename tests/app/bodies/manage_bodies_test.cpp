/*
 * Tests a window that lists bodies in groups, at three depths: plain functions that work out
 * texts, colours, selection and button states; actions applied straight to an App; and the drawn
 * window driven by pointer and accessibility events. Two numberings run through it: actions carry
 * indices into the body list, while the selection and its anchor hold positions among the visible
 * rows, which shift when a group folds. The App here has no game, so a load ends in an error
 * status, and the tests take that status as proof that the load was tried. RowMenu builds on
 * Bodies and notes in every frame it draws whether a popup is open.
 */
#include "app/bodies/manage_bodies.h"
#include "app/bodies/body_windows.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/shell/show_windows.h"
#include "app/bodies/body_row_menu.h"
#include "app/bodies/group_settings.h"
#include "app/base/status.h"
#include "app/bodies/include_ticks.h"
#include "app/shell/frame.h"
#include "app/kit/windows/file_dialog.h"
#include "app/kit/windows/secondary.h"
#include "gui/list_selection.h"
#include "gui/palette.h"
#include "red4/shared_types.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::bodies::manage_bodies_test {

namespace fs = std::filesystem;
namespace a = manage_bodies_action;

// Body-list indices without the expansion: female V's plain, big and small bodies, male V.
constexpr size_t kPlain = 0, kBig = 1, kSmall = 2, kMale = 3;

// The order of `members` matters: it is the order in which the group's rows are listed. Label and
// description are fixed fillers, for tests that look at ids and members.
BodyGroupEntry group_of(std::string id, std::vector<size_t> members, IncludeState include = IncludeState::None) {
  return {.id = std::move(id), .label = "G", .members = std::move(members), .description = "D", .include = include};
}

// A row of the body list with the flags given.
BodyListRow list_row(std::string label, bool imported = false, bool loaded = false, bool modified = false,
                     bool included = false) {
  // The second field stays empty, since the rules tested with these rows read the label and the
  // flags.
  return BodyListRow{std::move(label), {}, imported, loaded, modified, included};
}

TEST(ManageBodiesRules, GroupTextsAndTheGroupBoxRequest) {
  // A group of one gets no count text; from the sample of three on the other side, the count is
  // spelled out.
  EXPECT_EQ(group_source_text(1), "");
  EXPECT_EQ(group_source_text(3), "3 bodies");
  // The request is the state a click on the group's box asks for. A mixed group asks for true, so
  // one click fills it up and a second one, now from All, empties it.
  EXPECT_TRUE(group_box_request(IncludeState::Some));
  EXPECT_TRUE(group_box_request(IncludeState::None));
  EXPECT_FALSE(group_box_request(IncludeState::All));
  // The description closes the box's hover text but opens the row's hover text, so both are
  // checked against the same group.
  const BodyGroupEntry g{.id = "female_v", .label = "Female V", .members = {0}, .description = "Her sizes."};
  EXPECT_EQ(group_hover_text(g, false), "Her sizes.\n\nClick to fold the group.");
  EXPECT_EQ(group_hover_text(g, true), "Her sizes.\n\nClick to unfold the group.");
  EXPECT_EQ(group_box_label(g), "Include Female V (group)");
  EXPECT_EQ(group_box_hover(g),
            "Tick to build every body of Female V (one per game file); untick to leave the group out.\n\nHer sizes.");
}

TEST(ManageBodiesRules, BodyRowTextsColoursAndBoxHovers) {
  const gui::Palette p = gui::palette();
  struct Case {
    bool loaded, modified, selected;
    std::string name;
    gui::Color color;
  };
  // Colour is settled in the order selected, modified, plain. The last row has all three flags and
  // comes out cyan, not yellow, while its name still lists both states; being loaded changes the
  // name but not the colour.
  const Case cases[] = {
      {true, true, false, "Curvy  (loaded, modified)", p.yellow},
      {true, false, false, "Curvy  (loaded)", p.text},
      {false, true, false, "Curvy  (modified)", p.yellow},
      {false, false, false, "Curvy", p.text},
      {true, true, true, "Curvy  (loaded, modified)", p.cyan},
  };
  for (const Case& c : cases) {
    // The false before the two flags is `imported`; the flags are positional, so a shifted
    // argument would test another state without a compile error.
    const BodyListRow row = list_row("Curvy", false, c.loaded, c.modified);
    EXPECT_EQ(body_row_name(row), c.name);
    EXPECT_EQ(body_row_color(row, c.selected), c.color) << c.name;
  }
  EXPECT_EQ(body_box_label(list_row("Curvy")), "Include Curvy");
  // The three hovers cover ticked, unticked with edits, and unticked without edits. The middle one
  // has to say that the edits are kept, since leaving a body out does not discard them.
  EXPECT_EQ(body_box_hover(list_row("x", false, false, false, true)),
            "Builds include this body. Untick to leave it out (its edits are kept).");
  EXPECT_EQ(body_box_hover(list_row("x", false, false, true)),
            "Builds leave this body out; its edits are kept. Tick to include it.");
  EXPECT_EQ(body_box_hover(list_row("x")),
            "Tick to include this body in builds, at its sliders (the game's shape when none moved: its group's "
            "wardrobe and physics still go in).");
}

TEST(ManageBodiesRules, FoldingClearsTheSelectionAndPositionsPastTheEndAreDropped) {
  // The members of the first group are deliberately out of index order, so that a position and a
  // body index differ: position 1 is body 2.
  const std::vector<BodyGroupEntry> groups = {group_of("female_v", {0, 2, 1}), group_of("male_v", {3}),
                                              group_of("npc:x", {4})};
  ManageBodiesState state;
  EXPECT_EQ(visible_rows(state, groups), (std::vector<size_t>{0, 2, 1, 3, 4}));
  // Selects position 1, which is body 2 while the first group is unfolded. After the fold the
  // visible rows are 3 and 4, so the same position would mean body 4; clearing the selection keeps
  // it from moving to another body.
  gui::click_list_row(state.selected_rows, state.anchor, 1, false, false);
  toggle_group_fold(state, "female_v");
  EXPECT_TRUE(state.selected_rows.empty());
  EXPECT_EQ(state.anchor, std::nullopt);
  EXPECT_EQ(visible_rows(state, groups), (std::vector<size_t>{3, 4}));
  // Unfolding shifts the positions just as folding does: position 1 is body 4 now and body 2
  // afterwards. The selection therefore has to be emptied in this direction too.
  gui::click_list_row(state.selected_rows, state.anchor, 1, false, false);
  toggle_group_fold(state, "female_v");
  EXPECT_TRUE(state.selected_rows.empty());
  EXPECT_EQ(visible_rows(state, groups), (std::vector<size_t>{0, 2, 1, 3, 4}));

  state.selected_rows = {1, 3, 4, 6};
  // The argument is a row count, so the last valid position is 3. Position 4 is dropped along with
  // 6, and 1 and 3 stay.
  drop_positions_past(state, 4);
  EXPECT_EQ(state.selected_rows, (std::set<size_t>{1, 3}));
}

TEST(ManageBodiesRules, RemoveButtonWantsImportedBodiesAndNoTask) {
  // The count is looked at before the busy flag: with nothing to remove, the hint asks for a
  // selection even while a task runs, because waiting would not enable the button.
  EXPECT_EQ(remove_button(0, false), (RemoveButton{false, "Select imported bodies to remove; game bodies stay"}));
  EXPECT_EQ(remove_button(0, true), (RemoveButton{false, "Select imported bodies to remove; game bodies stay"}));
  EXPECT_EQ(remove_button(2, true), (RemoveButton{false, "Wait for the current task to finish"}));
  EXPECT_EQ(remove_button(1, false), (RemoveButton{true, "Remove the selected imported bodies"}));

  const std::vector<BodyListRow> rows = {list_row("plain"), list_row("Curvy", true)};
  ManageBodiesState state;
  // Positions, not body indices. Position 0 shows body 1, which is imported; position 1 shows body
  // 0, a game body, and is filtered out; position 5 lies past the two visible rows and is skipped.
  // The result is the body index 1.
  state.selected_rows = {0, 1, 5};
  const std::vector<size_t> visible = {1, 0};
  EXPECT_EQ(selected_imported_bodies(state, visible, rows), (std::vector<size_t>{1}));
}

TEST(ManageBodiesRules, TableHeight) {
  // The first two cases give the height taken off: 40 without the flag and 62 with it, 22 more. At
  // 90 the same sum would leave 28, but the result is 72, so the table has a least height.
  EXPECT_FLOAT_EQ(manage_bodies_table_height(500.0f, false), 460.0f);
  EXPECT_FLOAT_EQ(manage_bodies_table_height(500.0f, true), 438.0f);
  EXPECT_FLOAT_EQ(manage_bodies_table_height(90.0f, true), 72.0f);
}

// The App without a game on the recording host, with one imported body replacing female V's
// plain body at the end of the list.
struct Bodies {
  // Declared before `headless`, whose options are made from it; members are initialised in the
  // order they are declared.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  fs::path root;
  size_t curvy = 0;

  Bodies() {
    // Without a game the Settings window opens at start; only the window under test shows.
    app().windows.settings.reset();
    watch_phantom_liberty(app());
    root = headless.scratch() / "data" / "imported" / "curvy";
    // The record takes the depot path of the first game body, so both stand for the same game
    // file. The include tests rely on this clash: ticking one has to untick the other.
    const settings::ImportedBody record{"Curvy", std::string(red4::GAME_BODIES[0].depot_path), root,
                                        std::nullopt, std::nullopt, std::nullopt};
    // The body has to be in two places: the settings hold the record that Edit Body looks up, and
    // the body list holds the row that is drawn. Both carry the same root.
    app().settings.imported_bodies.push_back(record);
    // Taken before the push, so it is the index the new entry is about to get. As the entry is the
    // last one, the list size is `curvy + 1`.
    curvy = app().body_list.entries.size();
    app().body_list.entries.push_back(BodyEntry{"Curvy", record.depot_path, root});
  }
  App& app() { return headless.app(); }
  void frame() {
    window.frame([&] { tvl::app::show_windows(app()); });
  }
  // The first frames: the title bar's height comes from the frame before.
  void open() {
    // A fresh state, so folds, selection and note start out empty whatever was set before.
    app().windows.manage_bodies = ManageBodiesState{};
    frame();
    frame();
  }
  // Looks in the rows of the last drawn frame, so a frame has to be drawn first. The tests read
  // the result, or copy its centre or id, before they draw again.
  const gui::WidgetRow& find(std::string_view label, std::string_view role) {
    const gui::WidgetRow* row = window.find(label, role);
    // A missing widget ends the test with its label in the message instead of a null dereference.
    if (row == nullptr) throw std::runtime_error("no widget " + std::string(label));
    return *row;
  }
};

TEST(ApplyManageBodiesAction, IncludeNotesComeFromBodyTicksAndGoWithGroupTicks) {
  Bodies b;
  ManageBodiesState state;
  // Ticking the plain body first sets up the clash. It displaces nothing at this point, so no note
  // appears.
  apply_manage_bodies_action(b.app(), state, a::SetBodyIncluded{kPlain, true});
  EXPECT_EQ(state.note, std::nullopt);
  // The imported body replaces the same game file as the plain body just ticked, so the plain one
  // is unticked and the note tells the user about it.
  apply_manage_bodies_action(b.app(), state, a::SetBodyIncluded{b.curvy, true});
  ASSERT_TRUE(state.note.has_value());
  EXPECT_NE(state.note->find("Unticked"), std::string::npos) << *state.note;
  // Ticking a whole group clears the note of the earlier single tick, which would otherwise
  // describe a state that no longer holds.
  apply_manage_bodies_action(b.app(), state, a::SetGroupIncluded{"female_v", true});
  EXPECT_EQ(state.note, std::nullopt);
  // An unknown group and a row past the list change nothing.
  state.note = "kept";
  apply_manage_bodies_action(b.app(), state, a::SetGroupIncluded{"nobody", false});
  apply_manage_bodies_action(b.app(), state, a::SetBodyIncluded{999, true});
  EXPECT_EQ(state.note, "kept");
}

TEST(ApplyManageBodiesAction, BusyHoldsBackLoadImportAndEdit) {
  Bodies b;
  ManageBodiesState state;
  b.app().tasks.busy = "Loading body...";
  // Works as a tripwire: a file dialog opened by Import would take this answer, so finding it
  // still queued shows that no dialog was opened.
  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({"/nowhere/body.mesh"}));
  // A load that is tried without a game writes an error status, so an unchanged status means the
  // action stopped before that.
  const StatusMessage before = b.app().tasks.status;
  apply_manage_bodies_action(b.app(), state, a::LoadBody{kMale});
  EXPECT_EQ(b.app().tasks.status, before) << "no load was tried";
  apply_manage_bodies_action(b.app(), state, a::Import{});
  EXPECT_TRUE(windows::peek_dialog_answer().has_value());  // no dialog took it
  apply_manage_bodies_action(b.app(), state, a::EditBody{b.curvy});
  EXPECT_FALSE(b.app().windows.edit_body.has_value());
  EXPECT_TRUE(b.ctx->focused.empty());
  // The queue is reached through free functions and does not belong to this App, so a leftover
  // answer could reach a dialog in a later test.
  windows::clear_dialog_answer();
}

TEST(ApplyManageBodiesAction, LoadKeepsTheWindowWithItsFoldsSelectionAndNote) {
  Bodies b;
  ManageBodiesState open;
  open.folded_groups = {"male_v"};
  open.selected_rows = {1};
  open.anchor = 1;
  open.note = "Unticked Curvy: it replaces the same game file as Player body (feminine)";
  b.app().windows.manage_bodies = open;
  // Takes the route of the real window: the action is left as a pending answer and
  // `answer_manage_bodies` applies it. The state it works on is the one stored in the App, not a
  // local one.
  b.app().body_list.window_answers.manage = a::LoadBody{b.curvy};
  answer_manage_bodies(b.app());
  EXPECT_TRUE(b.app().tasks.status.text.starts_with("Could not load Curvy")) << "the load ran: "
                                                                             << b.app().tasks.status.text;
  ASSERT_TRUE(b.app().windows.manage_bodies.has_value());
  EXPECT_EQ(b.app().windows.manage_bodies->folded_groups, open.folded_groups);
  EXPECT_EQ(b.app().windows.manage_bodies->selected_rows, open.selected_rows);
  EXPECT_EQ(b.app().windows.manage_bodies->anchor, open.anchor);
  EXPECT_EQ(b.app().windows.manage_bodies->note, open.note);
  EXPECT_TRUE(b.ctx->focused.empty()) << "the main window stays where it is";
  // Past the list: nothing, the window stays.
  b.app().windows.manage_bodies = ManageBodiesState{};
  // An index past the list has to be ignored without closing the window, just as a valid load
  // leaves it open.
  b.app().body_list.window_answers.manage = a::LoadBody{999};
  answer_manage_bodies(b.app());
  EXPECT_TRUE(b.app().windows.manage_bodies.has_value());
}

TEST(ApplyManageBodiesAction, EditBodyOpensTheRecordOfAnImportedBodyOnly) {
  Bodies b;
  ManageBodiesState state;
  // A game body has no settings record to edit, so the action is ignored. The menu greys the entry
  // as well, but the action does not depend on that.
  apply_manage_bodies_action(b.app(), state, a::EditBody{kPlain});
  EXPECT_FALSE(b.app().windows.edit_body.has_value());
  apply_manage_bodies_action(b.app(), state, a::EditBody{b.curvy});
  ASSERT_TRUE(b.app().windows.edit_body.has_value());
  EXPECT_EQ(b.app().windows.edit_body->record.root, b.root);
  EXPECT_EQ(b.app().windows.edit_body->name, "Curvy");
  // A row whose record is gone: nothing.
  b.app().windows.edit_body.reset();
  // Removes the records but leaves the row in the body list, so the index is still valid and it is
  // the record lookup that finds nothing.
  b.app().settings.imported_bodies.clear();
  apply_manage_bodies_action(b.app(), state, a::EditBody{b.curvy});
  EXPECT_FALSE(b.app().windows.edit_body.has_value());
}

TEST(ApplyManageBodiesAction, RemovalEmptiesTheSelectionFirst) {
  Bodies b;
  ManageBodiesState state;
  // Removing rows would shift the positions after them, so the selection is emptied before the
  // removal is tried. Making the removal refuse shows that order: the selection goes although the
  // list keeps its size.
  state.selected_rows = {0, 4};
  b.app().tasks.busy = "Building mod...";  // the removal itself refuses while busy
  apply_manage_bodies_action(b.app(), state, a::RemoveImported{{b.curvy}});
  EXPECT_TRUE(state.selected_rows.empty());
  EXPECT_EQ(b.app().body_list.entries.size(), b.curvy + 1);
}

TEST(ManageBodiesWindow, DrawsGroupsBoxesAndRowsAndAnswersClicks) {
  Bodies b;
  // Ticks one body before the window opens. The map is keyed by the body's key, not by its index.
  b.app().body_list.include_map[body_key(b.app().body_list.entries[kSmall])] = true;
  // Forgets the windows shown while the App started, so that the count below covers just the two
  // frames drawn by `open()`.
  b.ctx->shown.clear();
  b.open();
  ASSERT_EQ(b.ctx->shown.size(), 2u);
  EXPECT_EQ(b.ctx->shown[0].options.title, "Manage Bodies - Corvane");

  // Only her small body is ticked: the group's box is mixed and carries no on/off state.
  const gui::WidgetRow& group_box = b.find("Include Female V (group)", "checkbox");
  EXPECT_EQ(group_box.toggled, std::nullopt);
  EXPECT_EQ(b.find("Include Male V (group)", "checkbox").toggled, false);
  EXPECT_EQ(b.find("Include Player body (feminine, small breasts)", "checkbox").toggled, true);
  EXPECT_EQ(b.find("Include Curvy", "checkbox").toggled, false);

  // Plain click, Ctrl+click, Shift+click on the body rows (positions 0 plain, 1 small, 2 big).
  auto click_row = [&](std::string_view label, gui::Modifiers modifiers) {
    // The centre is copied before the next frame is drawn, as the rows belong to the frame already
    // drawn.
    const gui::Vec2 at = b.find(label, "listitem").rect.center();

    // The pointer gets a frame of its own, so the row is under it before the button goes down.
    // Press and release also fall in separate frames.
    b.window.push(gui::PointerMoved{at});
    b.frame();
    b.window.push(gui::ModifiersChanged{modifiers});
    b.window.push(gui::PointerButtonEvent{at, gui::PointerButton::Left, true, modifiers});
    b.frame();
    b.window.push(gui::PointerButtonEvent{at, gui::PointerButton::Left, false, modifiers});
    b.frame();
    // Releases the modifiers, so that a Shift or Ctrl from this click does not carry over into the
    // next one.
    b.window.push(gui::ModifiersChanged{{}});
    b.frame();
    b.frame();
  };
  click_row("Player body (feminine)", {});
  EXPECT_EQ(b.app().windows.manage_bodies->selected_rows, (std::set<size_t>{0}));
  // Shift extends from the anchor at position 0 to the big body at position 2, which takes in the
  // small body between them.
  click_row("Player body (feminine, big breasts)", {.shift = true});
  EXPECT_EQ(b.app().windows.manage_bodies->selected_rows, (std::set<size_t>{0, 1, 2}));
  // Ctrl toggles one row: position 1 was selected and drops out. The anchor still moves to it,
  // although it is no longer selected.
  click_row("Player body (feminine, small breasts)", {.ctrl = true, .command = true});
  EXPECT_EQ(b.app().windows.manage_bodies->selected_rows, (std::set<size_t>{0, 2}));
  EXPECT_EQ(b.app().windows.manage_bodies->anchor, 1u);
  EXPECT_EQ(b.find("Player body (feminine, big breasts)", "listitem").toggled, true);

  // Game bodies only: "-" is disabled.
  EXPECT_FALSE(b.find("-", "button").enabled);
  EXPECT_TRUE(b.find("+", "button").enabled);

  // The body's box by its accessible label: ticks it through the App.
  b.window.context().recorder().queue_request({b.find("Include Male V (group)", "checkbox").id, gui::AccessAction::Click});
  b.frame();
  b.frame();
  EXPECT_EQ(b.app().body_list.include_map.at(body_key(b.app().body_list.entries[kMale])), true);

  // Folding a group by its row empties the selection.
  const gui::Vec2 fold_at = b.find("Female V", "disclosuretriangle").rect.center();
  b.window.click(fold_at, [&] { tvl::app::show_windows(b.app()); });
  b.frame();
  EXPECT_TRUE(b.app().windows.manage_bodies->selected_rows.empty());
  EXPECT_TRUE(b.app().windows.manage_bodies->folded_groups.contains("female_v"));
  // The boxes of a folded group are not drawn at all, rather than drawn and disabled.
  EXPECT_EQ(b.window.find("Include Player body (feminine)", "checkbox"), nullptr);
}

TEST(ManageBodiesWindow, RemoveIsHeldBackWhileBusyAndDoubleClickLoads) {
  Bodies b;
  b.open();
  // The imported body has to be the selected one here, since a selection of game bodies keeps "-"
  // disabled.
  const gui::Vec2 curvy = b.find("Curvy", "listitem").rect.center();
  b.window.click(curvy, [&] { tvl::app::show_windows(b.app()); });
  b.frame();
  EXPECT_TRUE(b.find("-", "button").enabled);
  b.app().tasks.busy = "Exporting body...";
  b.frame();
  EXPECT_FALSE(b.find("-", "button").enabled);
  // The task has to be cleared again, because loading is held back while one runs.
  b.app().tasks.busy.reset();

  // A double-click on the male row loads it (without a game the load is refused) and the
  // window stays with the female group folded.
  auto draw = [&] { tvl::app::show_windows(b.app()); };
  b.window.click(b.find("Female V", "disclosuretriangle").rect.center(), draw);
  b.frame();
  ASSERT_TRUE(b.app().windows.manage_bodies->folded_groups.contains("female_v"));
  // Looked up after the fold, which takes away the rows of the female group, so an earlier
  // position could be out of date.
  const gui::Vec2 male = b.find("Player body (masculine)", "listitem").rect.center();
  // The first click of the pair. The press and release below follow at the same spot with no other
  // input between them, which makes them a double-click.
  b.window.click(male, draw);
  b.window.push(gui::PointerButtonEvent{male, gui::PointerButton::Left, true, {}});
  b.window.frame(draw);
  b.window.push(gui::PointerButtonEvent{male, gui::PointerButton::Left, false, {}});
  b.window.frame(draw);
  EXPECT_EQ(b.app().tasks.status, status_error(kToolsNotLinkedText)) << "the load ran";
  ASSERT_TRUE(b.app().windows.manage_bodies.has_value());
  EXPECT_EQ(b.app().windows.manage_bodies->folded_groups, (std::set<std::string>{"female_v"}));
  EXPECT_TRUE(b.ctx->focused.empty());
  // The widget rows of the frame that took the double-click could still show the old window, so
  // one more frame is drawn before looking for the row.
  b.frame();
  EXPECT_NE(b.window.find("Player body (masculine)", "listitem"), nullptr) << "still drawn";
}

// [SECTION] The body row's context menu

TEST(BodyRowMenu, EntriesFollowTheBodysKindAndTick) {
  // The greyed entry still carries its action; the false flag is what holds it back. The tick
  // entry carries the opposite of the current tick, so here, with `included` false, it asks for
  // true.
  EXPECT_EQ(body_row_menu_entries({.index = 3, .imported = false, .included = false}),
            (std::array<BodyRowMenuEntry, 3>{{
                {"Edit Body...", false, "Only imported bodies can be edited; the game's own are fixed", a::EditBody{3}},
                {"Include in builds", true, "Tick: builds include this body", a::SetBodyIncluded{3, true}},
                {"Load", true, "Show this body to edit its sliders", a::LoadBody{3}},
            }}));
  // With the tick set, the label, the hover and the action turn over together: the entry now asks
  // for false.
  EXPECT_EQ(body_row_menu_entries({.index = 7, .imported = true, .included = true}),
            (std::array<BodyRowMenuEntry, 3>{{
                {"Edit Body...", true, "Rename it, or import it again from a new source or for another body",
                 a::EditBody{7}},
                {"Leave out of builds", true, "Untick: builds leave this body out; its edits are kept",
                 a::SetBodyIncluded{7, false}},
                {"Load", true, "Show this body to edit its sliders", a::LoadBody{7}},
            }}));
}

// Manage Bodies open on the App, with its body rows' context menus driven by the pointer.
struct RowMenu : Bodies {
  bool popup_open = false;  // after the last frame drew
  // The popup check runs inside the drawn frame, after the windows, so it already sees a menu that
  // this frame's input closed. The any-popup flag makes ImGui ignore the empty id. The lambda
  // holds `this`, so a copied RowMenu would draw the one it was copied from.
  std::function<void()> draw = [this] {
    tvl::app::show_windows(app());
    popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  };

  RowMenu() { open(); }
  void step() { window.frame(draw); }
  // A secondary click on the body row labelled `label`.
  void open_menu(std::string_view label) {
    // The row is looked up under the role "listitem", as its checkbox carries the same name within
    // a longer label.
    const gui::Vec2 at = find(label, "listitem").rect.center();
    window.push(gui::PointerMoved{at});
    step();
    window.push(gui::PointerButtonEvent{at, gui::PointerButton::Right, true, {}});
    step();
    window.push(gui::PointerButtonEvent{at, gui::PointerButton::Right, false, {}});
    step();
    // A further frame lets the newly opened popup settle at its size before its entries are looked
    // up by position.
    step();
  }
  // A primary click on the entry; whether the menu was closed in the frame of the release.
  bool choose(std::string_view entry) {
    const gui::Vec2 at = find(entry, "button").rect.center();
    window.push(gui::PointerMoved{at});
    step();
    window.push(gui::PointerButtonEvent{at, gui::PointerButton::Left, true, {}});
    step();
    window.push(gui::PointerButtonEvent{at, gui::PointerButton::Left, false, {}});
    step();
    // Reads the flag from the release frame, with no frame drawn in between, so a menu that closes
    // a frame late counts as still open.
    return !popup_open;
  }
  std::string hover_of(std::string_view entry) {
    window.push(gui::PointerMoved{find(entry, "button").rect.center()});
    step();
    step();
    std::string hover;
    // A tooltip is recognised by its layer, not by a label. With none on screen the result is an
    // empty string; with several rows that have a value, the last one wins.
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.layer && row.layer->order == gui::kLayerTooltip && row.value) hover = *row.value;
    return hover;
  }
  // Asks the App rather than the drawn box, so it also works while the menu covers the row.
  bool ticked(size_t index) { return is_included(app(), app().body_list.entries[index]); }
};

TEST(BodyRowMenu, AGameBodysEditIsGreyedAndTheIncludeEntryFollowsTheTick) {
  RowMenu m;
  // The primary button selects the row and opens nothing.
  m.window.click(m.find("Player body (masculine)", "listitem").rect.center(), m.draw);
  EXPECT_FALSE(m.popup_open);
  m.open_menu("Player body (masculine)");
  ASSERT_TRUE(m.popup_open);
  const gui::WidgetRow& edit = m.find("Edit Body...", "button");
  EXPECT_FALSE(edit.enabled);
  EXPECT_TRUE(m.find("Include in builds", "button").enabled);
  EXPECT_TRUE(m.find("Load", "button").enabled);
  EXPECT_EQ(m.hover_of("Edit Body..."), "Only imported bodies can be edited; the game's own are fixed");
  // Pressing the greyed entry does nothing and leaves the menu open.
  EXPECT_FALSE(m.choose("Edit Body..."));
  EXPECT_FALSE(m.app().windows.edit_body.has_value());
  EXPECT_TRUE(m.app().windows.manage_bodies.has_value());

  // Include, then in a second menu leave out: the tick ends where it started, each chosen entry
  // closing its menu in the frame it is chosen.
  EXPECT_EQ(m.hover_of("Include in builds"), "Tick: builds include this body");
  EXPECT_TRUE(m.choose("Include in builds"));
  EXPECT_TRUE(m.ticked(kMale));
  // The menu was still being drawn in the frame that closed it, so its entries are looked for one
  // frame later.
  m.step();
  EXPECT_EQ(m.window.find("Load", "button"), nullptr) << "the menu is gone";
  m.open_menu("Player body (masculine)");
  EXPECT_EQ(m.window.find("Include in builds", "button"), nullptr);
  EXPECT_EQ(m.hover_of("Leave out of builds"), "Untick: builds leave this body out; its edits are kept");
  // This time by an accessibility activation.
  m.window.context().recorder().queue_request({m.find("Leave out of builds", "button").id, gui::AccessAction::Click});
  m.step();
  EXPECT_FALSE(m.popup_open);
  EXPECT_FALSE(m.ticked(kMale));
}

TEST(BodyRowMenu, AnImportedBodysEditOpensEditBodyAndLoadLoadsIt) {
  RowMenu m;
  m.open_menu("Curvy");
  EXPECT_TRUE(m.find("Edit Body...", "button").enabled);
  EXPECT_EQ(m.hover_of("Edit Body..."), "Rename it, or import it again from a new source or for another body");
  EXPECT_TRUE(m.choose("Edit Body..."));
  ASSERT_TRUE(m.app().windows.edit_body.has_value());
  EXPECT_EQ(m.app().windows.edit_body->record.root, m.root);
  // Closes the editor, so that its window is not drawn during the clicks of the second menu.
  m.app().windows.edit_body.reset();

  // Load on another row: that body loads (without a game the load is refused) and the window
  // stays.
  m.open_menu("Player body (masculine)");
  EXPECT_EQ(m.hover_of("Load"), "Show this body to edit its sliders");
  EXPECT_TRUE(m.choose("Load"));
  EXPECT_EQ(m.app().tasks.status, status_error(kToolsNotLinkedText)) << "the load ran";
  EXPECT_TRUE(m.app().windows.manage_bodies.has_value());
  EXPECT_TRUE(m.ctx->focused.empty());
}

}  // namespace tvl::app::bodies::manage_bodies_test
