/*
 * Tests the Manage Wardrobe window twice over: first its rules as plain functions on a sample
 * list, then the drawn window with simulated input. The Window fixture queues pointer or
 * accessibility events, draws frames and reads the widget rows the last frame recorded, so input
 * shows its effect only after another frame. Ticks, selection and preview change directly in the
 * shared WardrobeState. Requests to the program come back as a WardrobeAction, which the fixture
 * collects without carrying it out.
 */
#include "app/wardrobe/manage_wardrobe.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/shell/show_windows.h"
#include "app/model/wardrobe/refit_choice.h"
#include "app/wardrobe/wardrobe_args.h"
#include "app/kit/windows/secondary.h"
#include "gui/palette.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "tests/gui/headless.h"

namespace tvl::app::wardrobe::manage_wardrobe_test {

using Kind = WardrobeAction::Kind;

// The depot path is the only part that varies, since name, type and source are derived from it.
// The local paths can be shared because the preview loader is replaced in these tests and no file
// is opened.
red4::GarmentFile garment_file(std::string depot_path) { return {std::move(depot_path), "/c/x.mesh", "/c/x.glb"}; }

// A preview of the garment at `index`, as the preview's loader leaves it.
GarmentPreview preview_at(size_t index) {
  // Everything but the index keeps its default, which also means that no refit has run yet. The
  // tests look only at whether a preview exists and which garment it shows.
  GarmentPreview preview;
  preview.index = index;
  return preview;
}

// Female V's list without the expansion: a tank top and boots she can wear, sneakers, a
// masculine shirt, a cap, a jacket a loaded mod replaces, an expansion coat, and two imported
// mods (ModA with two garments, ModB with one).
WardrobeState sample_wardrobe() {
  WardrobeState wardrobe = new_wardrobe_state();
  // The body kind is what makes the `_pma_` shirt a garment for the other body. With the expansion
  // left off, the list has 11 garments: 7 can be refit, and the shirt, the cap, the replaced
  // jacket and the coat cannot.
  wardrobe.wardrobe_body_kind = BodyKind::Feminine;
  merge_game_garments(wardrobe, std::vector{garment_file("base\\characters\\garment\\t1_001_pwa_tank.mesh"),
                                            garment_file("base\\characters\\garment\\t1_002_pma_shirt.mesh"),
                                            garment_file("base\\characters\\garment\\h1_001_pwa_cap.mesh"),
                                            garment_file("base\\characters\\garment\\s1_001_pwa_boots.mesh"),
                                            garment_file("base\\characters\\garment\\s1_002_pwa_sneakers.mesh"),
                                            garment_file("base\\characters\\garment\\t2_001_pwa_jacket.mesh"),
                                            garment_file("ep1\\characters\\garment\\t2_010_pwa_coat.mesh")});
  // The mod's path differs from the game jacket's only in letter case and must still count as the
  // same file. Both jackets stay in the list: the game's is blocked as replaced, and the loaded
  // mod's can be refit.
  merge_loaded_mod_garments(
      wardrobe, std::vector<ModGarmentFiles>{
                    {"LoadedMod", {garment_file("base\\characters\\garment\\T2_001_PWA_JACKET.mesh")}}});
  merge_mod_garments(wardrobe, "ModA",
                     std::vector{garment_file("mods\\a\\t1_100_pwa_top.mesh"),
                                 garment_file("mods\\a\\l0_100_pwa_pants.mesh")});
  merge_mod_garments(wardrobe, "ModB", std::vector{garment_file("mods\\b\\g1_100_pwa_gloves.mesh")});
  return wardrobe;
}

// The list index of the garment named so (the game's, or the mod's when given).
size_t index_of(const WardrobeState& wardrobe, std::string_view name, std::optional<std::string> mod = std::nullopt) {
  // The name alone is not enough to identify a garment, so the source must match too. Without
  // `mod` only the game's garments qualify; one from a loaded mod needs that mod's name, just like
  // an imported one.
  for (size_t i = 0; i < wardrobe.garments.size(); ++i)
    if (wardrobe.garments[i].name == name && wardrobe.garments[i].source_mod == mod) return i;
  // Stops the test with the wrong name in the message, where a made-up index would fail later and
  // less clearly.
  throw std::runtime_error("no garment " + std::string(name));
}

// Keeps the order of the indices, so comparing the result also checks the order of the listed
// rows.
std::vector<std::string> names_at(const WardrobeState& wardrobe, const std::vector<size_t>& indices) {
  std::vector<std::string> names;
  for (size_t i : indices) names.push_back(wardrobe.garments[i].name);
  return names;
}

// The boots match "feet" through their type label, although no part of their name says so.
TEST(ManageWardrobeRules, FilterMatchesNameOrTypeAndHidesTheExpansionWithoutIt) {
  WardrobeState wardrobe = sample_wardrobe();
  const Garment& boots = wardrobe.garments[index_of(wardrobe, "s1_001_pwa_boots")];
  EXPECT_TRUE(garment_matches_filter(boots, ""));
  EXPECT_TRUE(garment_matches_filter(boots, "boots"));
  EXPECT_TRUE(garment_matches_filter(boots, "feet"));
  EXPECT_FALSE(garment_matches_filter(boots, "torso"));
  // A garment made elsewhere, without derived facts, reads the same.
  Garment bare{"T2_X_pwa_Parka", garment_file("g\\T2_X_pwa_Parka.mesh"), std::nullopt, true, false};
  // The type is worked out from the `T2_` prefix although nothing was derived beforehand, and the
  // name is lower-cased for the comparison, so "parka" finds "Parka".
  EXPECT_TRUE(garment_matches_filter(bare, "parka"));
  EXPECT_TRUE(garment_matches_filter(bare, "outer torso"));
  EXPECT_FALSE(garment_matches_filter(bare, "PARKA"));  // the filter arrives lower-cased

  struct Case {
    std::string name;
    bool expansion;
    std::string filter;
    std::vector<std::string> listed;
  };
  // The coat is outerwear like the jackets, but the "outer" case runs without the expansion, so it
  // lists only those two. The blocked game jacket is among them: being blocked does not hide a
  // row.
  const Case cases[] = {
      {"the expansion coat is hidden without it", false, "coat", {}},
      {"and listed with it", true, "coat", {"t2_010_pwa_coat"}},
      {"type label", false, "outer", {"t2_001_pwa_jacket", "T2_001_PWA_JACKET"}},
      {"name part", false, "boots", {"s1_001_pwa_boots"}},
      {"mods and loaded mods alike", false, "pants", {"l0_100_pwa_pants"}},
  };
  for (const Case& c : cases) {
    wardrobe.phantom_liberty_installed = c.expansion;
    EXPECT_EQ(names_at(wardrobe, manage_list_indices(wardrobe, c.filter)), c.listed) << c.name;
  }
  wardrobe.phantom_liberty_installed = false;
  // An empty filter matches every garment, so the one row missing is the coat: 10 of 11.
  EXPECT_EQ(manage_list_indices(wardrobe, "").size(), wardrobe.garments.size() - 1);
}

// The ticks follow the filter alone and ignore what the grid shows. A user who presses NONE
// therefore also unticks expansion garments that are hidden at that moment.
TEST(ManageWardrobeRules, NoneAndAllTickWhatTheFilterMatchesHiddenGarmentsIncluded) {
  WardrobeState wardrobe = sample_wardrobe();
  const size_t boots = index_of(wardrobe, "s1_001_pwa_boots");
  const size_t coat = index_of(wardrobe, "t2_010_pwa_coat");
  const uint64_t generation = wardrobe.tick_generation;
  tick_filtered_garments(wardrobe, "boots", false);
  // The generation goes up by one for the whole call, not by one for each garment changed.
  EXPECT_EQ(wardrobe.tick_generation, generation + 1);
  // Every garment starts ticked, the blocked ones included, so after this call the boots must be
  // the only exception.
  for (size_t i = 0; i < wardrobe.garments.size(); ++i) EXPECT_EQ(wardrobe.garments[i].included, i != boots) << i;
  // With an empty filter the expansion coat the grid hides changes too.
  tick_filtered_garments(wardrobe, "", false);
  EXPECT_FALSE(wardrobe.garments[coat].included);
  tick_filtered_garments(wardrobe, "", true);
  EXPECT_TRUE(wardrobe.garments[coat].included);
  // Three bulk calls have run by now, the first for the boots alone and two for the whole list,
  // hence plus 3.
  EXPECT_EQ(wardrobe.tick_generation, generation + 3);
}

// The selection holds list indices, and the function turns them into the names of the imported
// mods that "-" would remove. Game garments and those of loaded mods add no name, as neither was
// imported.
TEST(ManageWardrobeRules, SelectedModNamesAndTheRemoveButton) {
  WardrobeState wardrobe = sample_wardrobe();
  const size_t top = index_of(wardrobe, "t1_100_pwa_top", "ModA");
  const size_t pants = index_of(wardrobe, "l0_100_pwa_pants", "ModA");
  const size_t gloves = index_of(wardrobe, "g1_100_pwa_gloves", "ModB");
  const size_t loaded = index_of(wardrobe, "T2_001_PWA_JACKET", "LoadedMod");
  const size_t tank = index_of(wardrobe, "t1_001_pwa_tank");
  struct Case {
    std::string name;
    std::set<size_t> selection;
    std::vector<std::string> mods;
  };
  // The gloves are given before the trousers, yet ModA comes first, so the names are sorted. An
  // index past the end, which a shrunken list could leave behind, is skipped and not read.
  const Case cases[] = {
      {"game and loaded-mod garments only", {tank, loaded}, {}},
      {"two garments of one mod name it once", {top, pants, tank}, {"ModA"}},
      {"sorted", {gloves, pants}, {"ModA", "ModB"}},
      {"past the list", {999}, {}},
  };
  for (const Case& c : cases) {
    wardrobe.selection = c.selection;
    EXPECT_EQ(selected_mod_names(wardrobe), c.mods) << c.name;
  }

  // Nothing to remove outranks a running task: without mods the hover text is the same whether
  // busy or not. Only with mods selected does a task change the text to the request to wait.
  EXPECT_EQ(remove_mods_button({}, false), (FooterButton{false, std::string(kRemoveModsDisabledHover)}));
  // The selection hover keeps its place while a task runs.
  EXPECT_EQ(remove_mods_button({}, true), (FooterButton{false, std::string(kRemoveModsDisabledHover)}));
  EXPECT_EQ(remove_mods_button({"ModA"}, true), (FooterButton{false, "Wait for the current task to finish"}));
  EXPECT_EQ(remove_mods_button({"ModA", "ModB"}, false),
            (FooterButton{true, "Remove the garments imported from ModA, ModB"}));
}

// Each of the first three cases breaks just one condition, namely idle, linked tools or a known
// body kind, and the last meets all three. Which text wins when several are broken at once is not
// checked here.
TEST(ManageWardrobeRules, RescanButtonStates) {
  struct Case {
    bool busy, linked;
    BodyKind kind;
    FooterButton button;
  };
  const Case cases[] = {
      {true, true, BodyKind::Feminine, {false, "Wait for the current task to finish"}},
      {false, false, BodyKind::Feminine, {false, "Set the game folder and WolvenKit CLI in File > Settings first"}},
      {false, true, BodyKind::Unset, {false, "Load a body to list the garments for it."}},
      {false, true, BodyKind::Masculine, {true, std::string(kRescanHover)}},
  };
  // The cases carry no name, so a failure is told apart by its hover text, which differs in each
  // of them.
  for (const Case& c : cases) EXPECT_EQ(rescan_button(c.busy, c.linked, c.kind), c.button) << c.button.hover;
}

// The order of the empty texts shows in the overlaps. The first case also lacks a body kind and
// has a filter, and the running listing still wins; the second has a filter, and the missing body
// kind wins. The filter is blamed only when nothing else explains the empty grid.
TEST(ManageWardrobeRules, EmptyTextsInTheirOrderSourcesAndNameColours) {
  struct Case {
    bool listing;
    BodyKind kind;
    std::string filter;
    std::string_view text;
  };
  const Case cases[] = {
      {true, BodyKind::Unset, "x", "Listing the game's garments..."},
      {false, BodyKind::Unset, "x", "Load a body to list the garments for it."},
      {false, BodyKind::Feminine, "", "No garments yet. + imports garments from a mod."},
      {false, BodyKind::Masculine, "x", "No garments match the filter."},
  };
  for (const Case& c : cases) EXPECT_EQ(manage_wardrobe_empty_text(c.listing, c.kind, c.filter), c.text);

  const WardrobeState wardrobe = sample_wardrobe();
  EXPECT_EQ(garment_source_text(wardrobe.garments[index_of(wardrobe, "t1_001_pwa_tank")]), "Game");
  EXPECT_EQ(garment_source_text(wardrobe.garments[index_of(wardrobe, "t2_010_pwa_coat")]), "Phantom Liberty");
  EXPECT_EQ(garment_source_text(wardrobe.garments[index_of(wardrobe, "t1_100_pwa_top", "ModA")]), "ModA");

  const gui::Palette p = gui::palette();
  // Cyan needs the first two flags set and the third clear. A false second flag or a true third
  // one gives the secondary colour even when the first flag is set.
  EXPECT_EQ(manage_name_color(true, true, false), p.cyan);
  EXPECT_EQ(manage_name_color(false, true, false), p.text);
  EXPECT_EQ(manage_name_color(true, false, false), p.text_secondary);
  EXPECT_EQ(manage_name_color(true, true, true), p.text_secondary);
  // The grid gets the given height less 40, so 500 gives 460. For 100 that would be 60, and the
  // result is held at 96 instead, so a low window keeps a usable grid.
  EXPECT_FLOAT_EQ(manage_wardrobe_grid_height(500.0f), 460.0f);
  EXPECT_FLOAT_EQ(manage_wardrobe_grid_height(100.0f), 96.0f);
}

// A click on another row moves the preview there, and a second click on the same row ends it. Both
// return RefitPreview, since the shown body has to be updated in either case.
TEST(ManageWardrobeRules, RowClickPreviewsOrStopsThePreview) {
  WardrobeState wardrobe = sample_wardrobe();
  std::vector<size_t> loaded;
  // Stands in for the real loader and records each call, so the test can tell a load from a stop.
  const PreviewGarmentFn preview = [&](WardrobeState& w, size_t index) {
    loaded.push_back(index);
    w.preview = preview_at(index);
  };
  EXPECT_EQ(preview_clicked_garment(wardrobe, 2, preview).kind, Kind::RefitPreview);
  EXPECT_EQ(loaded, (std::vector<size_t>{2}));
  EXPECT_EQ(preview_clicked_garment(wardrobe, 4, preview).kind, Kind::RefitPreview);
  ASSERT_TRUE(wardrobe.preview.has_value());
  EXPECT_EQ(wardrobe.preview->index, 4u);
  EXPECT_EQ(preview_clicked_garment(wardrobe, 4, preview).kind, Kind::RefitPreview);
  EXPECT_FALSE(wardrobe.preview.has_value());
  // Three clicks but two loads: the third click only cleared the preview and never reached the
  // loader.
  EXPECT_EQ(loaded, (std::vector<size_t>{2, 4}));
}

// The App without a game on the recording host, Manage Wardrobe drawn in its frame with a
// preview loader and an applier that record what they get.
struct Window {
  // Must be declared before `headless`, whose initializer uses it: members are initialized in the
  // order of their declaration.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  // The draw function copies this flag into the wardrobe in each frame, so a test that wants a
  // running listing sets it here. A value written straight to `listing_running` would be
  // overwritten by the next frame.
  bool listing = false;
  std::vector<size_t> previewed;
  std::vector<WardrobeAction> applied;

  Window() {
    // Without a game the Settings window opens at start; only the window under test shows.
    app().windows.settings.reset();
    // The sample list goes in before the window opens, so the first frame already has rows to
    // draw.
    app().wardrobe = sample_wardrobe();
    windows::open(app().windows.manage_wardrobe);
    frame();
    frame();  // the title bar takes its height from the frame before
  }
  App& app() { return headless.app(); }
  WardrobeState& wardrobe() { return app().wardrobe; }
  // The window as the frame draws it, with this fixture's preview loader and applier.
  std::function<void()> draw() {
    return [this] {
      // Once closed, the window is not drawn any more, so a frame after the close records none of
      // its widgets.
      if (!windows::window_shown(app(), windows::WindowId::ManageWardrobe)) return;
      app().wardrobe.listing_running = listing;
      const PreviewGarmentFn preview = [this](WardrobeState& w, size_t index) {
        previewed.push_back(index);
        w.preview = preview_at(index);
      };
      // Declared outside the callback because the callback only draws the content, while
      // show_secondary_window returns whether to close. The action has to outlive the callback to
      // be recorded below.
      WardrobeAction action;
      const bool close = windows::show_secondary_window(app(), windows::WindowId::ManageWardrobe, [&](bool&) {
        action = show_manage_wardrobe(app().wardrobe, manage_wardrobe_context(app(), preview));
      });
      // Most frames return Nothing. Leaving those out lets the tests count requests, however many
      // frames they draw.
      if (action.kind != WardrobeAction::Kind::Nothing) applied.push_back(action);
      if (close) windows::close_window(app(), windows::WindowId::ManageWardrobe);
    };
  }
  void frame() { window.frame(draw()); }
  // A frame of the program's own show_windows, which also empties the rows of a closed window.
  void program_frame() { window.frame([this] { tvl::app::show_windows(app()); }); }
  // Searches the rows of the last drawn frame and throws when the widget is missing, which ends
  // the test with its role and label. Read what you need from the returned row before drawing
  // again.
  const gui::WidgetRow& find(std::string_view label, std::string_view role) {
    const gui::WidgetRow* row = window.find(label, role);
    if (row == nullptr) throw std::runtime_error("no " + std::string(role) + " " + std::string(label));
    return *row;
  }
  // Sends the click by widget id, as assistive software would, with no pointer involved. It
  // reaches a disabled widget too, which lets tests prove that such a click does nothing.
  void access_click(std::string_view label, std::string_view role) {
    window.context().recorder().queue_request({find(label, role).id, gui::AccessAction::Click});
    frame();
  }
  // Whether a label of the last frame shows `text`.
  bool shows(std::string_view text) const {
    // Compares the whole value, so "7 / 7 included" must be the entire label and not a part of a
    // longer one.
    return std::ranges::any_of(window.widgets().rows, [&](const gui::WidgetRow& row) { return row.value == text; });
  }
  // The tooltip text shown while the pointer rests on the widget.
  std::string hover_of(std::string_view label, std::string_view role) {
    // The position is copied before any frame is drawn, because the frames that follow record new
    // rows. Two frames are drawn after the move so that the tooltip has been laid out and recorded
    // when it is read.
    const gui::Vec2 at = find(label, role).rect.center();
    window.push(gui::PointerMoved{at});
    frame();
    frame();
    // Only labels in the tooltip layer count, so text of the window below does not mix in. An
    // empty result means that no tooltip was shown.
    std::string text;
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == "label" && row.layer && row.layer->order == gui::kLayerTooltip && row.value) text += *row.value;
    // Takes the pointer away and draws once more, so this tooltip cannot show up in the next
    // check.
    window.push(gui::PointerGone{});
    frame();
    return text;
  }
  // A pointer click on a row with modifiers held through it.
  void click_row(std::string_view name, gui::Modifiers modifiers = {}) {
    const gui::Vec2 at = find(name, "listitem").rect.center();
    // Clicks 200 units to the right of the row's centre, away from the tick box, so the click
    // lands on the row itself and does not change the tick.
    const gui::Vec2 off_box{at.x + 200.0f, at.y};
    window.push(gui::PointerMoved{off_box});
    frame();
    window.push(gui::ModifiersChanged{modifiers});
    // Press and release are sent in separate frames, as a real click would arrive. The modifiers
    // go out both as an event of their own and with each button event, so the two sources agree.
    window.push(gui::PointerButtonEvent{off_box, gui::PointerButton::Left, true, modifiers});
    frame();
    window.push(gui::PointerButtonEvent{off_box, gui::PointerButton::Left, false, modifiers});
    frame();
    // Releases the modifiers again, or a held Shift would turn the next plain click into a range
    // selection.
    window.push(gui::ModifiersChanged{{}});
    frame();
  }
};

TEST(ManageWardrobeWindow, BlockedRowsAreUntickedDisabledWithTheirReasonsAndNotCounted) {
  Window w;
  EXPECT_EQ(w.ctx->shown.front().options.title, "Manage Wardrobe - Corvane");
  // Refitable: tank, boots, sneakers, the loaded mod's jacket and the three imported garments.
  EXPECT_EQ(refitable_garment_count(w.wardrobe()), 7u);
  EXPECT_NE(w.shows("7 / 7 included"), false);
  struct Case {
    std::string name;
    std::string_view reason;
  };
  const Case blocked[] = {
      {"t1_002_pma_shirt", kOtherBodyReason},
      {"h1_001_pwa_cap", kHeadgearReason},
      {"t2_001_pwa_jacket", kReplacedByModReason},
  };
  for (const Case& c : blocked) {
    // The garment itself is still ticked, but its box is drawn unticked and disabled, because the
    // box shows what the mod will contain.
    const gui::WidgetRow& box = w.find("Include " + c.name, "checkbox");
    EXPECT_FALSE(box.enabled) << c.name;
    EXPECT_EQ(box.toggled, false) << c.name;
    EXPECT_EQ(w.hover_of("Include " + c.name, "checkbox"), c.reason);
    // the row itself gives the reason too, above its depot path
    const Garment& garment = w.wardrobe().garments[index_of(w.wardrobe(), c.name)];
    // The hover of the row holds two lines, the reason and then the depot path. A garment that can
    // be refit shows its path alone, as the last check of this test confirms for the tank top.
    EXPECT_EQ(w.hover_of(c.name, "listitem"), fmt::format("{}\n{}", c.reason, garment.file.depot_path));
  }
  // The window's ticks, its count and the agents' listing agree: a row left out is not included.
  size_t listed_included = 0;
  // Compares three views of the same fact for each garment: the agents' `include` field, the box
  // on screen and the count in the footer. A new reason to block a garment has to reach all of
  // them.
  for (const Garment& garment : w.wardrobe().garments) {
    const Json row = garment_list_row(w.wardrobe(), garment);
    if (row["include"].get<bool>()) ++listed_included;
    // rows scrolled out of the grid are not drawn
    const gui::WidgetRow* box = w.window.find("Include " + garment.name, "checkbox");
    if (box != nullptr) {
      // The toggled state is optional, and comparing it with true makes a box without a state
      // count as unticked.
      EXPECT_EQ(row["include"].get<bool>(), box->toggled == true) << garment.name;
    }
  }
  EXPECT_EQ(listed_included, included_garment_count(w.wardrobe()));
  EXPECT_NE(w.shows(fmt::format("{} / 7 included", listed_included)), false);
  // The cap is still ticked underneath; a click on its disabled box changes nothing.
  EXPECT_TRUE(w.wardrobe().garments[index_of(w.wardrobe(), "h1_001_pwa_cap")].included);
  // The generation is the sharper check here: it would reveal a tick that was changed and then
  // changed back.
  const uint64_t generation = w.wardrobe().tick_generation;
  w.access_click("Include h1_001_pwa_cap", "checkbox");
  EXPECT_EQ(w.wardrobe().tick_generation, generation);

  // A refitable garment's box is its tick.
  EXPECT_EQ(w.hover_of("Include t1_001_pwa_tank", "checkbox"), "Refit this garment into the mod");
  w.access_click("Include t1_001_pwa_tank", "checkbox");
  // One more frame draws the box and the count from the changed ticks.
  w.frame();
  EXPECT_FALSE(w.wardrobe().garments[index_of(w.wardrobe(), "t1_001_pwa_tank")].included);
  EXPECT_EQ(w.wardrobe().tick_generation, generation + 1);
  // The total stays 7, because an unticked garment can still be refit; only the first number
  // drops.
  EXPECT_NE(w.shows("6 / 7 included"), false);
  EXPECT_EQ(w.hover_of("t1_001_pwa_tank", "listitem"), "base\\characters\\garment\\t1_001_pwa_tank.mesh");
}

TEST(ManageWardrobeWindow, NoneWithAFilterAndTheListedRows) {
  Window w;
  // Every listed name, the expansion coat left out.
  EXPECT_EQ(w.wardrobe().manage_rows.size(), w.wardrobe().garments.size() - 1);
  // Typed in capitals on purpose. The matching function expects a lower-cased filter, so the
  // window has to convert the text before it uses it.
  w.wardrobe().manage_filter = "BOOTS";
  w.frame();
  EXPECT_EQ(w.wardrobe().manage_rows, (std::vector<std::string>{"s1_001_pwa_boots"}));
  w.access_click("NONE", "button");
  for (const Garment& g : w.wardrobe().garments) EXPECT_EQ(g.included, g.name != "s1_001_pwa_boots") << g.name;
  w.wardrobe().manage_filter.clear();
  w.frame();
  w.access_click("NONE", "button");
  // The coat has no row in the grid, yet NONE and ALL change it when the filter is empty, just as
  // the rule test shows for the function behind them.
  EXPECT_FALSE(w.wardrobe().garments[index_of(w.wardrobe(), "t2_010_pwa_coat")].included);
  w.access_click("ALL", "button");
  EXPECT_TRUE(w.wardrobe().garments[index_of(w.wardrobe(), "t2_010_pwa_coat")].included);
  EXPECT_TRUE(w.applied.empty());  // ticks are no requests

  // Nothing matches: the grid says so.
  w.wardrobe().manage_filter = "zzz";
  w.frame();
  w.frame();
  // With nothing listed, `manage_rows` must be emptied as well, not left with the names of the
  // frame before.
  EXPECT_TRUE(w.wardrobe().manage_rows.empty());
  bool said = false;
  for (const gui::WidgetRow& row : w.window.widgets().rows) said |= row.value == "No garments match the filter.";
  EXPECT_TRUE(said);
}

// Follows one session from start to end, so the steps build on each other: the first click sets
// the selection and the start of the Shift range, and that range feeds the "-" button.
TEST(ManageWardrobeWindow, SelectionByPointerFooterButtonsAndRowPreview) {
  Window w;
  w.click_row("t1_001_pwa_tank");
  const size_t tank = index_of(w.wardrobe(), "t1_001_pwa_tank");
  EXPECT_EQ(w.wardrobe().selection, (std::set<size_t>{tank}));
  // One click does two things: it selects the row and it loads its preview, which accounts for the
  // single RefitPreview request.
  EXPECT_EQ(w.previewed, (std::vector<size_t>{tank}));
  ASSERT_EQ(w.applied.size(), 1u);
  EXPECT_EQ(w.applied[0].kind, Kind::RefitPreview);
  EXPECT_EQ(w.find("t1_001_pwa_tank", "listitem").toggled, true);
  // Game garments only: "-" stays disabled with the selection hover.
  EXPECT_FALSE(w.find("-", "button").enabled);
  EXPECT_EQ(w.hover_of("-", "button"), kRemoveModsDisabledHover);

  // Shift to the second ModA garment selects the rows between by list index, ModB's gloves among them.
  const size_t pants = index_of(w.wardrobe(), "l0_100_pwa_pants", "ModA");
  w.click_row("l0_100_pwa_pants", {.shift = true});
  std::set<size_t> range;
  // Builds the expected range from the smaller to the larger index, so the check holds whichever
  // of the two garments comes first in the list.
  for (size_t i = std::min(tank, pants); i <= std::max(tank, pants); ++i) range.insert(i);
  EXPECT_EQ(w.wardrobe().selection, range);
  // Game garments in the selection do not disable "-". It is enough that an imported one is among
  // them, and the hover names only the mods.
  EXPECT_TRUE(w.find("-", "button").enabled);
  EXPECT_EQ(w.hover_of("-", "button"), "Remove the garments imported from ModA, ModB");

  // While a task runs "-" waits.
  w.app().tasks.busy = "Building mod...";
  w.frame();
  EXPECT_FALSE(w.find("-", "button").enabled);
  EXPECT_EQ(w.hover_of("-", "button"), "Wait for the current task to finish");
  EXPECT_FALSE(w.find("RESCAN", "button").enabled);
  w.app().tasks.busy.reset();
  w.frame();

  // "-" asks to remove the selected imported mods; "+" to import.
  w.applied.clear();
  w.access_click("-", "button");
  ASSERT_EQ(w.applied.size(), 1u);
  // Compares the whole action with its mod names, since these are what the program would remove.
  // The fixture only records it, so the garments are still in the list for the steps below.
  EXPECT_EQ(w.applied[0], (WardrobeAction{Kind::RemoveGarmentMods, {"ModA", "ModB"}}));
  w.access_click("+", "button");
  ASSERT_EQ(w.applied.size(), 2u);
  EXPECT_EQ(w.applied[1].kind, Kind::ImportGarments);

  // The previewed row's click stops the preview.
  w.previewed.clear();
  // Set by hand so that the next click surely lands on the previewed row, whatever the Shift click
  // left there.
  w.wardrobe().preview = preview_at(tank);
  w.click_row("t1_001_pwa_tank");
  EXPECT_FALSE(w.wardrobe().preview.has_value());
  // The loader must not run when a preview ends; the request alone tells the program to update the
  // body.
  EXPECT_TRUE(w.previewed.empty());
  EXPECT_EQ(w.applied.back().kind, Kind::RefitPreview);
}

TEST(ManageWardrobeWindow, RescanIsDisabledWithoutTheToolsOrABodyKind) {
  Window w;
  // No game linked in this App.
  EXPECT_FALSE(w.find("RESCAN", "button").enabled);
  EXPECT_EQ(w.hover_of("RESCAN", "button"), "Set the game folder and WolvenKit CLI in File > Settings first");
  const gui::WidgetRow& rescan = w.find("RESCAN", "button");
  // Lower bounds for a button that is easy to hit. The two comparisons below put RESCAN, "+" and
  // "-" from left to right without overlap.
  EXPECT_GE(rescan.rect.width(), 32.0f);
  EXPECT_GE(rescan.rect.height(), 26.0f);
  EXPECT_LT(rescan.rect.max.x, w.find("+", "button").rect.min.x);
  EXPECT_LT(w.find("+", "button").rect.max.x, w.find("-", "button").rect.min.x);
  // A disabled RESCAN asks for nothing.
  w.access_click("RESCAN", "button");
  EXPECT_TRUE(w.applied.empty());
}

TEST(ManageWardrobeWindow, EmptyGridTextsAndRowsForgottenAfterClosing) {
  Window w;
  EXPECT_FALSE(w.wardrobe().manage_rows.empty());
  // The window's own close: its rows go with it at once and stay empty.
  w.ctx->system_closes.insert(windows::window_viewport(windows::WindowId::ManageWardrobe));
  // Drawn by the program's own show_windows and not by the fixture, because it is that function
  // which empties the rows when the window closes.
  w.program_frame();
  EXPECT_FALSE(w.app().windows.manage_wardrobe.has_value());
  EXPECT_TRUE(w.wardrobe().manage_rows.empty());
  // A leftover name is planted while the window is already closed. The next frame has to clear it
  // too, so the rows are emptied in every frame without the window and not only at the moment of
  // closing.
  w.wardrobe().manage_rows = {"stale"};
  w.program_frame();
  EXPECT_TRUE(w.wardrobe().manage_rows.empty());

  // Reopened on an empty list while the listing runs, then without a body kind.
  w.app().wardrobe = new_wardrobe_state();
  windows::open(w.app().windows.manage_wardrobe);
  w.listing = true;
  // Draws two frames before it looks, so a change made just before the call has reached the grid.
  auto shows = [&](std::string_view text) {
    w.frame();
    w.frame();
    for (const gui::WidgetRow& row : w.window.widgets().rows)
      if (row.value == text) return true;
    return false;
  };
  EXPECT_TRUE(shows("Listing the game's garments..."));
  w.listing = false;
  EXPECT_TRUE(shows("Load a body to list the garments for it."));
  // Now the list is empty only because nothing was found, so the text changes from asking for a
  // body to offering the import.
  w.app().wardrobe.wardrobe_body_kind = BodyKind::Masculine;
  EXPECT_TRUE(shows("No garments yet. + imports garments from a mod."));
  // The body kind is set by now, so the missing game and CLI are what keeps RESCAN disabled.
  EXPECT_FALSE(w.find("RESCAN", "button").enabled);
}

// Proves that the grid draws only the rows in view, which keeps a frame cheap however long the
// list is.
TEST(ManageWardrobeWindow, OnlyVisibleRowsAreRecordedAndScrollRequestsAreHonouredOnce) {
  Window w;
  std::vector<red4::GarmentFile> files;
  for (int i = 0; i < 2000; ++i)
    files.push_back(garment_file(fmt::format("base\\characters\\garment\\t1_{:04}_pwa_top.mesh", i)));
  w.wardrobe().wardrobe_body_kind = BodyKind::Feminine;
  merge_game_garments(w.wardrobe(), files);
  w.frame();
  w.frame();
  // All rows count as listed although few are drawn. The numbers can only be equal if the hidden
  // expansion coat is gone, so this merge replaced the game's earlier garments.
  EXPECT_EQ(w.wardrobe().manage_rows.size(), w.wardrobe().garments.size());
  size_t recorded = 0;
  for (const gui::WidgetRow& row : w.window.widgets().rows) recorded += row.role == "listitem" ? 1 : 0;
  // Loose bounds, since the exact number depends on the row height: more than a few rows must fit
  // into the window, but nowhere near 2000.
  EXPECT_GT(recorded, 5u);
  EXPECT_LT(recorded, 40u);
  EXPECT_EQ(w.window.find("t1_1500_pwa_top", "listitem"), nullptr);

  w.wardrobe().manage_scroll_to = 1500;
  w.frame();
  // The request is cleared by the frame that handles it. If it stayed, each frame would pull the
  // list back and the user could not scroll away.
  EXPECT_FALSE(w.wardrobe().manage_scroll_to.has_value());
  w.frame();
  const gui::WidgetRow* row = w.window.find("t1_1500_pwa_top", "listitem");
  ASSERT_NE(row, nullptr);
  // Being recorded is not enough: the row must lie in the visible part of the grid, not just
  // beyond its edge.
  EXPECT_TRUE(gui::is_visible(*row));
  EXPECT_NE(w.window.find("Include t1_1500_pwa_top", "checkbox"), nullptr);
}

}  // namespace tvl::app::wardrobe::manage_wardrobe_test
