// The Wardrobe tab: the header by body group, "Refit wardrobe" with its count, the "Fit
// wardrobe to" row, the included-garment list (filter, empty texts, only visible rows, the
// scroll request, previewing by row click), DESELECT, MANAGE WARDROBE and the list's height.
#include "app/wardrobe/wardrobe_tab.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/bodies/groups.h"
#include "app/model/wardrobe/refit_choice.h"
#include "red4/glb/mesh.h"
#include "red4/shared_types.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/glb_builder.h"
#include "tests/gui/headless.h"

namespace tvl::app::wardrobe::wardrobe_tab_test {

namespace fs = std::filesystem;
using Kind = WardrobeAction::Kind;

const std::string kFemaleV(red4::GAME_BODIES[2].depot_path);  // her small-breast body
const std::string kMaleV(red4::GAME_BODIES[3].depot_path);
const std::string kNpcWoman(red4::GAME_BODIES[4].depot_path);

red4::GarmentFile garment_file(std::string depot_path) { return {std::move(depot_path), "/c/x.mesh", "/c/x.glb"}; }

// A one-triangle garment as the preview reads it.
std::string triangle_glb() {
  testkit::GlbBuildPrimitive primitive;
  primitive.positions = {{0.0f, 1.0f, 0.0f}, {0.1f, 1.0f, 0.0f}, {0.0f, 1.1f, 0.0f}};
  primitive.indices = {0, 1, 2};
  testkit::GlbBuildScene scene;
  scene.meshes.push_back({"tank_LOD_1", {primitive}});
  const std::vector<uint8_t> bytes = testkit::build_glb(scene);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Female V's garments with the expansion: a tank top (readable for the preview), a jacket, a
// parka and a coat of the outer-torso type, boots, a cap and a masculine shirt (both blocked),
// and an imported mod's top.
void fill_wardrobe(WardrobeState& wardrobe, const fs::path& tank_glb) {
  wardrobe.wardrobe_body_kind = BodyKind::Feminine;
  wardrobe.phantom_liberty_installed = true;
  merge_game_garments(wardrobe, std::vector{garment_file("base\\characters\\garment\\t1_001_pwa_tank.mesh"),
                                            garment_file("base\\characters\\garment\\t2_001_pwa_jacket.mesh"),
                                            garment_file("base\\characters\\garment\\t2_002_pwa_Parka.mesh"),
                                            garment_file("base\\characters\\garment\\s1_001_pwa_boots.mesh"),
                                            garment_file("base\\characters\\garment\\h1_001_pwa_cap.mesh"),
                                            garment_file("base\\characters\\garment\\t1_002_pma_shirt.mesh"),
                                            garment_file("ep1\\characters\\garment\\t2_010_pwa_coat.mesh")});
  merge_mod_garments(wardrobe, "ModA", std::vector{garment_file("mods\\a\\t1_100_pwa_top.mesh")});
  for (Garment& garment : wardrobe.garments)
    if (garment.name == "t1_001_pwa_tank") garment.file.glb = tank_glb;
}

size_t index_of(const WardrobeState& wardrobe, std::string_view name) {
  for (size_t i = 0; i < wardrobe.garments.size(); ++i)
    if (wardrobe.garments[i].name == name) return i;
  throw std::runtime_error("no garment " + std::string(name));
}

// A bare App with a body of `depot_path` loaded (none: no body) and the tab drawn in a side
// panel's size, `height` offered.
struct Tab {
  testkit::TempFolder scratch;
  App app;
  gui::testing::HeadlessWindow window{{380.0f, 900.0f}};
  float height = 880.0f;
  std::vector<WardrobeAction> actions;

  explicit Tab(std::optional<std::string_view> depot_path) {
    if (depot_path) {
      bodies::LoadedBody body;
      body.entry = {"Body", std::string(*depot_path), std::nullopt};
      app.shaping.loaded = std::move(body);
    }
    fill_wardrobe(app.wardrobe, scratch.write("tank.glb", triangle_glb()));
    frame();
    frame();  // the list's height takes the Fit section's from the frame before
    actions.clear();
  }
  WardrobeState& wardrobe() { return app.wardrobe; }
  void frame() {
    window.frame([this] { actions.push_back(show_wardrobe_tab(app, height)); });
  }
  const gui::WidgetRow* find(std::string_view label, std::string_view role) const { return window.find(label, role); }
  const gui::WidgetRow& get(std::string_view label, std::string_view role) const {
    const gui::WidgetRow* row = find(label, role);
    if (row == nullptr) throw std::runtime_error("no " + std::string(role) + " " + std::string(label));
    return *row;
  }
  const gui::WidgetRow* find_role(std::string_view role) const {
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == role) return &row;
    return nullptr;
  }
  // Whether a label of the last frame shows `text`.
  bool shows(std::string_view text) const {
    return std::ranges::any_of(window.widgets().rows, [&](const gui::WidgetRow& row) { return row.value == text; });
  }
  std::vector<std::string> values() const {
    std::vector<std::string> texts;
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.value && row.role == "label") texts.push_back(*row.value);
    return texts;
  }
  // The listitems recorded in the last frame, with their visible height.
  std::vector<std::pair<std::string, float>> listed() const {
    std::vector<std::pair<std::string, float>> rows;
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == "listitem" && row.label) rows.emplace_back(*row.label, row.interact_rect.height());
    return rows;
  }
  void access_click(uint64_t id) {
    window.context().recorder().queue_request({id, gui::AccessAction::Click});
    frame();
  }
  void access_click(std::string_view label, std::string_view role) { access_click(get(label, role).id); }
  // The tooltip shown while the pointer rests on the widget.
  std::string hover_of(const gui::WidgetRow& row) {
    window.push(gui::PointerMoved{row.rect.center()});
    frame();
    frame();
    std::string text;
    for (const gui::WidgetRow& r : window.widgets().rows)
      if (r.role == "label" && r.layer && r.layer->order == gui::kLayerTooltip && r.value) text += *r.value;
    window.push(gui::PointerGone{});
    frame();
    return text;
  }
  std::string hover_of(std::string_view label, std::string_view role) { return hover_of(get(label, role)); }
};

TEST(WardrobeTabRules, IncludedGarmentsTheFilterAndTheRows) {
  testkit::TempFolder scratch;
  WardrobeState wardrobe = new_wardrobe_state();
  fill_wardrobe(wardrobe, scratch.path() / "none.glb");
  auto names = [&](const std::vector<size_t>& indices) {
    std::vector<std::string> out;
    for (size_t i : indices) out.push_back(wardrobe.garments[i].name);
    return out;
  };
  // The cap (headgear) and the masculine shirt are left out; list order (by type, then name).
  const std::vector<size_t> included = included_garment_indices(wardrobe);
  EXPECT_EQ(names(included), (std::vector<std::string>{"t1_001_pwa_tank", "t1_100_pwa_top", "t2_001_pwa_jacket",
                                                       "t2_002_pwa_Parka", "t2_010_pwa_coat", "s1_001_pwa_boots"}));
  wardrobe.garments[index_of(wardrobe, "s1_001_pwa_boots")].included = false;
  EXPECT_EQ(included_garment_indices(wardrobe).size(), 5u);

  struct Case {
    std::string filter;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"", {"t1_001_pwa_tank", "t1_100_pwa_top", "t2_001_pwa_jacket", "t2_002_pwa_Parka", "t2_010_pwa_coat"}},
      // by type label: none of the names holds "outer"
      {"outer", {"t2_001_pwa_jacket", "t2_002_pwa_Parka", "t2_010_pwa_coat"}},
      {"OUTER", {"t2_001_pwa_jacket", "t2_002_pwa_Parka", "t2_010_pwa_coat"}},
      {"PARKA", {"t2_002_pwa_Parka"}},
      {"boots", {}},  // unticked
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    wardrobe.tab_filter = c.filter;
    wardrobe.tab_rows = {"stale", "rows", "of", "a", "frame", "before", "these"};
    const std::vector<size_t> rows = collect_tab_rows(wardrobe, included_garment_indices(wardrobe));
    EXPECT_EQ(names(rows), c.rows) << c.filter;
    EXPECT_EQ(wardrobe.tab_rows, c.rows) << c.filter;
  }
}

TEST(WardrobeTabRules, TheRefitCountIsThatOfGarmentsToRefit) {
  testkit::TempFolder scratch;
  WardrobeState wardrobe = new_wardrobe_state();
  fill_wardrobe(wardrobe, scratch.path() / "none.glb");
  EXPECT_EQ(garments_to_refit_count(wardrobe), 6u);
  // Two imported mods shipping one depot path (any case) are refit once.
  merge_mod_garments(wardrobe, "ModB", std::vector{garment_file("MODS\\A\\T1_100_PWA_TOP.mesh")});
  EXPECT_EQ(garments_to_refit_count(wardrobe), garments_to_refit(wardrobe).size());
  EXPECT_EQ(garments_to_refit_count(wardrobe), 6u);

  // Every garment unticked; then only the blocked ones ticked.
  for (Garment& garment : wardrobe.garments) garment.included = false;
  EXPECT_EQ(garments_to_refit_count(wardrobe), 0u);
  for (Garment& garment : wardrobe.garments) garment.included = refit_block_reason(wardrobe, garment).has_value();
  EXPECT_EQ(garments_to_refit_count(wardrobe), 0u);
  EXPECT_EQ(refit_wardrobe_hover("Female V", 0),
            "Builds that include Female V refit its 0 included garments to its body and pack them into the mod");
}

TEST(WardrobeTabRules, RowHoversEmptyTextsAndTheListHeight) {
  testkit::TempFolder scratch;
  WardrobeState wardrobe = new_wardrobe_state();
  fill_wardrobe(wardrobe, scratch.path() / "none.glb");
  EXPECT_EQ(garment_row_hover(wardrobe.garments[index_of(wardrobe, "t1_001_pwa_tank")]),
            "Game\nbase\\characters\\garment\\t1_001_pwa_tank.mesh");
  EXPECT_EQ(garment_row_hover(wardrobe.garments[index_of(wardrobe, "t2_010_pwa_coat")]),
            "Phantom Liberty\nep1\\characters\\garment\\t2_010_pwa_coat.mesh");
  EXPECT_EQ(garment_row_hover(wardrobe.garments[index_of(wardrobe, "t1_100_pwa_top")]),
            "ModA\nmods\\a\\t1_100_pwa_top.mesh");

  EXPECT_EQ(empty_included_text(""), "No garments included. Manage Wardrobe lists them.");
  EXPECT_EQ(empty_included_text("x"), "No included garments match the filter.");

  // The panel's room below the list's top less the Fit section and 60 points; 8 rows at least.
  EXPECT_FLOAT_EQ(tab_list_height(1000.0f, 200.0f, 260.0f), 480.0f);
  EXPECT_FLOAT_EQ(tab_list_height(500.0f, 200.0f, 260.0f), 176.0f);
  EXPECT_FLOAT_EQ(tab_list_height(100.0f, 200.0f, 260.0f), 176.0f);
}

TEST(WardrobeTab, NoBodyShowsOnlyTheLoadText) {
  Tab tab(std::nullopt);
  tab.wardrobe().tab_rows = {"stale"};
  tab.frame();
  EXPECT_EQ(tab.values(), (std::vector<std::string>{"Load a body to set its wardrobe."}));
  EXPECT_EQ(tab.window.widgets().rows.size(), 1u);
  EXPECT_TRUE(tab.wardrobe().tab_rows.empty());
  EXPECT_EQ(tab.actions.back().kind, Kind::Nothing);
}

TEST(WardrobeTab, AnNpcBodyShowsTheBannerAndTheNoteOnly) {
  Tab tab(kNpcWoman);
  tab.wardrobe().tab_rows = {"stale"};
  tab.frame();
  EXPECT_TRUE(tab.shows("NPC woman (average) wardrobe"));
  EXPECT_TRUE(tab.shows("NOT IN BUILD"));
  EXPECT_TRUE(tab.shows(kNpcWardrobeNote));
  EXPECT_EQ(tab.find("Refit wardrobe", "checkbox"), nullptr);
  EXPECT_EQ(tab.find("MANAGE WARDROBE", "button"), nullptr);
  EXPECT_EQ(tab.find_role("listitem"), nullptr);
  EXPECT_TRUE(tab.wardrobe().tab_rows.empty());
  EXPECT_EQ(tab.actions.back().kind, Kind::Nothing);
  // The note is the last thing drawn.
  const gui::WidgetRow& last = tab.window.widgets().rows.back();
  EXPECT_EQ(last.value, std::string(kNpcWardrobeNote));
}

TEST(WardrobeTab, MaleVHasNoFitRowAndFemaleVsIsDisabledWithoutRefit) {
  Tab male(kMaleV);
  EXPECT_TRUE(male.shows("Male V wardrobe"));
  ASSERT_NE(male.find("Refit wardrobe", "checkbox"), nullptr);
  EXPECT_EQ(male.find_role("combobox"), nullptr);
  EXPECT_FALSE(male.shows("Fit wardrobe to"));

  Tab female(kFemaleV);
  EXPECT_TRUE(female.shows("Female V wardrobe"));
  ASSERT_NE(female.find_role("combobox"), nullptr);
  EXPECT_TRUE(female.find_role("combobox")->enabled);
  EXPECT_EQ(female.find_role("combobox")->value, "Default");
  EXPECT_EQ(female.hover_of(*female.find_role("combobox")), kFitWardrobeNote);

  // Refit wardrobe off by its box: the row stays, disabled, and says why.
  female.access_click("Refit wardrobe", "checkbox");
  EXPECT_FALSE(female.wardrobe().live_refit_wardrobe);
  female.frame();
  const gui::WidgetRow* combo = female.find_role("combobox");
  ASSERT_NE(combo, nullptr);
  EXPECT_FALSE(combo->enabled);
  const uint64_t combo_id = combo->id;  // the rows are made anew each frame: keep the id, not the row
  EXPECT_EQ(female.hover_of(*combo), fmt::format("{}\n\nNeeds Refit wardrobe.", kFitWardrobeNote));
  const gui::WidgetRow* label = nullptr;
  for (const gui::WidgetRow& row : female.window.widgets().rows)
    if (row.value == "Fit wardrobe to") label = &row;
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(label->enabled);
  EXPECT_EQ(female.hover_of(*label), "Needs Refit wardrobe");
  // A disabled combo opens nothing.
  female.access_click(combo_id);
  female.frame();
  EXPECT_EQ(female.find("Small breasts", "listitem"), nullptr);

  // Back on: the combo picks a size.
  female.access_click("Refit wardrobe", "checkbox");
  female.frame();
  female.access_click(female.find_role("combobox")->id);
  female.frame();
  female.access_click("Small breasts", "listitem");
  female.frame();
  EXPECT_EQ(female.wardrobe().live_wardrobe_fit, project::WardrobeFit::Small);
  EXPECT_EQ(female.find_role("combobox")->value, "Small breasts");
}

TEST(WardrobeTab, TheRefitHoverCountsOnlyWhatABuildRefits) {
  Tab tab(kFemaleV);
  EXPECT_EQ(tab.hover_of("Refit wardrobe", "checkbox"),
            "Builds that include Female V refit its 6 included garments to its body and pack them into the mod");
  for (Garment& garment : tab.wardrobe().garments) garment.included = false;
  EXPECT_EQ(tab.hover_of("Refit wardrobe", "checkbox"),
            "Builds that include Female V refit its 0 included garments to its body and pack them into the mod");
  for (Garment& garment : tab.wardrobe().garments)
    garment.included = refit_block_reason(tab.wardrobe(), garment).has_value();
  EXPECT_EQ(tab.hover_of("Refit wardrobe", "checkbox"),
            "Builds that include Female V refit its 0 included garments to its body and pack them into the mod");
  EXPECT_TRUE(tab.shows("0 included"));
  EXPECT_TRUE(tab.shows("No garments included. Manage Wardrobe lists them."));
}

TEST(WardrobeTab, RowsPreviewAndStopDeselectAndManageWardrobe) {
  Tab tab(kFemaleV);
  const size_t tank = index_of(tab.wardrobe(), "t1_001_pwa_tank");
  EXPECT_TRUE(tab.shows("6 included"));
  EXPECT_EQ(tab.wardrobe().tab_rows.size(), 6u);
  EXPECT_EQ(tab.get("t1_001_pwa_tank", "listitem").toggled, false);
  // DESELECT waits for a preview.
  const gui::WidgetRow& deselect = tab.get("DESELECT", "button");
  EXPECT_FALSE(deselect.enabled);
  EXPECT_EQ(tab.hover_of(deselect), "Click a garment to preview it on the body");
  // The rows' hover: where the garment comes from, then its depot path.
  EXPECT_EQ(tab.hover_of("t2_010_pwa_coat", "listitem"),
            "Phantom Liberty\nep1\\characters\\garment\\t2_010_pwa_coat.mesh");

  // A pointer click on the tank's row previews it.
  tab.actions.clear();
  tab.window.click(tab.get("t1_001_pwa_tank", "listitem").rect.center(), [&] {
    tab.actions.push_back(show_wardrobe_tab(tab.app, tab.height));
  });
  ASSERT_TRUE(tab.wardrobe().preview.has_value());
  EXPECT_EQ(tab.wardrobe().preview->index, tank);
  EXPECT_FALSE(tab.wardrobe().preview_error.has_value());
  EXPECT_TRUE(std::ranges::any_of(tab.actions, [](const WardrobeAction& a) { return a.kind == Kind::RefitPreview; }));
  tab.frame();
  EXPECT_EQ(tab.get("t1_001_pwa_tank", "listitem").toggled, true);
  EXPECT_TRUE(tab.get("DESELECT", "button").enabled);
  EXPECT_EQ(tab.hover_of("DESELECT", "button"), "Stop previewing the garment");
  // The readout of the Fit section shows while a garment is previewed.
  EXPECT_TRUE(tab.shows("PUSHED 0 VTX   MAX 0.0 MM"));

  // Its row again stops the preview.
  tab.actions.clear();
  tab.access_click("t1_001_pwa_tank", "listitem");
  EXPECT_FALSE(tab.wardrobe().preview.has_value());
  EXPECT_EQ(tab.actions.back().kind, Kind::RefitPreview);

  // DESELECT stops it too.
  tab.access_click("t1_001_pwa_tank", "listitem");
  ASSERT_TRUE(tab.wardrobe().preview.has_value());
  tab.frame();
  tab.actions.clear();
  tab.access_click("DESELECT", "button");
  EXPECT_FALSE(tab.wardrobe().preview.has_value());
  EXPECT_EQ(tab.actions.back().kind, Kind::RefitPreview);

  // A garment that cannot be read keeps the panel and says so in the error colour's label.
  tab.access_click("t2_001_pwa_jacket", "listitem");
  EXPECT_FALSE(tab.wardrobe().preview.has_value());
  ASSERT_TRUE(tab.wardrobe().preview_error.has_value());
  tab.frame();
  EXPECT_TRUE(tab.shows(*tab.wardrobe().preview_error));
  EXPECT_TRUE(tab.wardrobe().preview_error->starts_with("Could not load t2_001_pwa_jacket: "));

  // MANAGE WARDROBE: as wide as the panel, 30 points high, asks to open the window.
  const gui::WidgetRow& manage = tab.get("MANAGE WARDROBE", "button");
  EXPECT_FLOAT_EQ(manage.rect.height(), 30.0f);
  EXPECT_GT(manage.rect.width(), 300.0f);
  EXPECT_EQ(tab.hover_of(manage), "Choose which garments are refit, and import garments from mods");
  tab.access_click("MANAGE WARDROBE", "button");
  EXPECT_EQ(tab.actions.back().kind, Kind::OpenManageWardrobe);
}

TEST(WardrobeTab, EmptyTextsAndTheFilterByType) {
  Tab tab(kFemaleV);
  for (const std::string filter : {"outer", "OUTER"}) {
    tab.wardrobe().tab_filter = filter;
    tab.frame();
    EXPECT_EQ(tab.wardrobe().tab_rows,
              (std::vector<std::string>{"t2_001_pwa_jacket", "t2_002_pwa_Parka", "t2_010_pwa_coat"}))
        << filter;
    std::vector<std::string> listed;
    for (const auto& [name, visible] : tab.listed()) listed.push_back(name);
    EXPECT_EQ(listed, tab.wardrobe().tab_rows) << filter;
    EXPECT_TRUE(tab.shows("6 included")) << filter;  // the count is not the filter's
  }
  tab.wardrobe().tab_filter = "zzz";
  tab.frame();
  EXPECT_TRUE(tab.shows("No included garments match the filter."));
  EXPECT_TRUE(tab.wardrobe().tab_rows.empty());
  EXPECT_EQ(tab.find_role("listitem"), nullptr);

  tab.wardrobe().tab_filter.clear();
  for (Garment& garment : tab.wardrobe().garments) garment.included = false;
  tab.frame();
  EXPECT_TRUE(tab.shows("No garments included. Manage Wardrobe lists them."));
  EXPECT_FALSE(tab.shows("No included garments match the filter."));
  // The filter field is still there to type into.
  EXPECT_NE(tab.find("filter by name or type", "textinput"), nullptr);
}

// Garments named t1_NNNN_pwa_top, all included.
void add_many_tops(WardrobeState& wardrobe, int count) {
  std::vector<red4::GarmentFile> files;
  for (int i = 0; i < count; ++i)
    files.push_back(garment_file(fmt::format("base\\characters\\garment\\t1_{:04}_pwa_top.mesh", i)));
  merge_game_garments(wardrobe, files);
}

TEST(WardrobeTab, OnlyVisibleRowsAreDrawnAndTheScrollRequestIsHonouredOnce) {
  Tab tab(kFemaleV);
  add_many_tops(tab.wardrobe(), 2000);
  // The first 100 unticked, so a row's place in the list is not its garment-list index.
  for (size_t i = 0; i < 100; ++i) tab.wardrobe().garments[index_of(tab.wardrobe(), fmt::format("t1_{:04}_pwa_top", i))].included = false;
  tab.frame();
  tab.frame();
  // The tops took the place of the game's garments; ModA's top is listed among them.
  EXPECT_EQ(tab.wardrobe().tab_rows.size(), 1901u);
  const size_t recorded = tab.listed().size();
  EXPECT_GT(recorded, 8u);
  EXPECT_LT(recorded, 40u);
  EXPECT_EQ(tab.find("t1_1500_pwa_top", "listitem"), nullptr);

  // tab_scroll_to is a row of the list, not a garment-list index.
  const auto at = std::ranges::find(tab.wardrobe().tab_rows, "t1_1500_pwa_top");
  ASSERT_NE(at, tab.wardrobe().tab_rows.end());
  tab.wardrobe().tab_scroll_to = static_cast<size_t>(at - tab.wardrobe().tab_rows.begin());
  tab.frame();
  EXPECT_FALSE(tab.wardrobe().tab_scroll_to.has_value());
  tab.frame();
  const gui::WidgetRow* row = tab.find("t1_1500_pwa_top", "listitem");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(gui::is_visible(*row));
  EXPECT_LT(tab.listed().size(), 40u);

  // Honoured once: the wheel moves the list away from it afterwards.
  tab.window.push(gui::PointerMoved{row->rect.center()});
  tab.window.push(gui::WheelEvent{{0.0f, 2000.0f}});
  tab.frame();
  tab.frame();
  tab.frame();
  EXPECT_EQ(tab.find("t1_1500_pwa_top", "listitem"), nullptr);
}

TEST(WardrobeTab, AShortPanelStillShowsEightRowsAndATallOneFillsItsHeight) {
  Tab tab(kFemaleV);
  add_many_tops(tab.wardrobe(), 100);
  tab.height = 200.0f;
  tab.frame();
  tab.frame();
  size_t whole = 0;
  for (const auto& [name, visible] : tab.listed()) whole += visible >= kTabRowHeight - 0.01f ? 1 : 0;
  EXPECT_EQ(whole, 8u);

  // The Fit section was measured, and a tall panel's list stops where it still fits below.
  tab.height = 880.0f;
  tab.frame();
  tab.frame();
  EXPECT_NE(tab.wardrobe().fit_section_height, 260.0f);
  EXPECT_GT(tab.wardrobe().fit_section_height, 100.0f);
  EXPECT_GT(tab.listed().size(), 12u);
  float bottom = 0.0f;
  for (const gui::WidgetRow& row : tab.window.widgets().rows)
    if (!row.layer || row.layer->order != gui::kLayerTooltip) bottom = std::max(bottom, row.rect.max.y);
  EXPECT_LE(bottom, tab.height);
  EXPECT_GT(bottom, tab.height - 40.0f);
}

TEST(EnabledFitRow, ReportsAChosenSizeOnlyWhileEnabled) {
  gui::testing::HeadlessWindow window{{380.0f, 300.0f}};
  project::WardrobeFit fit = project::WardrobeFit::Big;
  bool enabled = false;
  std::vector<bool> changed;
  auto draw = [&] { changed.push_back(enabled_fit_row(enabled, fit)); };
  // An accessibility click on the first row of `role` (with `label`, when given).
  auto access_click = [&](std::string_view role, std::optional<std::string_view> label = {}) {
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == role && (!label || row.label == *label)) {
        window.context().recorder().queue_request({row.id, gui::AccessAction::Click});
        break;
      }
    window.frame(draw);
  };
  window.frame(draw);
  const auto combo = std::ranges::find(window.widgets().rows, "combobox", &gui::WidgetRow::role);
  ASSERT_NE(combo, window.widgets().rows.end());
  EXPECT_FALSE(combo->enabled);
  EXPECT_EQ(combo->value, "Big breasts") << "a disabled row still shows the size";
  access_click("combobox");
  EXPECT_EQ(window.find("Small breasts", "listitem"), nullptr) << "a disabled row opens nothing";

  enabled = true;
  window.frame(draw);
  access_click("combobox");
  access_click("listitem", "Small breasts");
  EXPECT_EQ(fit, project::WardrobeFit::Small);
  EXPECT_EQ(std::ranges::count(changed, true), 1);
}

}  // namespace tvl::app::wardrobe::wardrobe_tab_test
