/*
 * Checks the wardrobe model as plain data: merge calls put rows into a WardrobeState, ticks and
 * body settings change it, and queries derive from it what would be refit or shown. Row order
 * matters throughout, because expectations address garments by their place after a merge has
 * sorted them. Tests that need a state build a fresh one, while the calls inside a test build on
 * one another. The order of merges is itself under test: a pending selection or a mod's replaced
 * path has to outlast the next listing.
 */
#include "app/model/wardrobe/wardrobe.h"

#include <gtest/gtest.h>

#include "app/model/wardrobe/refit_choice.h"

namespace tvl::app::wardrobe::model_test {

// Gives every file the same two disk paths, so files built here differ in depot path alone and
// comparing them turns on that path's exact spelling.
red4::GarmentFile file(std::string depot_path) { return {std::move(depot_path), "/x.mesh", "/x.glb"}; }

// Writes a row as its name, with @ and the mod where source_mod is set. Without the suffix a game
// row and a mod row of the same garment would look alike and their order could not be checked.
std::vector<std::string> names(const WardrobeState& wardrobe) {
  std::vector<std::string> result;
  for (const Garment& garment : wardrobe.garments) result.push_back(garment.name + (garment.source_mod ? "@" + *garment.source_mod : ""));
  return result;
}

// The flags follow the sorted list, not the order in which the files were passed in.
std::vector<bool> ticks(const WardrobeState& wardrobe) {
  std::vector<bool> result;
  for (const Garment& garment : wardrobe.garments) result.push_back(garment.included);
  return result;
}

// The type comes from the leading code of the file name in either case, and the order is that
// type's rank in the list: h2 gives 0, t1 gives 4, and an unknown code such as h0 falls to Other,
// 12. Folders end at a slash or a backslash. One .mesh suffix in any case is removed, so
// t2_coat.mesh.mesh keeps its inner one, and a file called just .mesh has an empty stem.
TEST(GarmentNaming, StemAndTypeFromTheFileName) {
  const struct {
    std::string_view path;
    std::string_view name;
    std::string_view type;
    size_t order;
  } cases[] = {
      {"base\\characters\\garment\\h0_001_pwa_hat.mesh", "h0_001_pwa_hat", "Other", 12},
      {"a/hat.mesh", "hat", "Other", 12},
      {"h1.mesh", "h1", "Head", 1},
      {"x\\H2_000_PWA_HELMET.MESH", "H2_000_PWA_HELMET", "Helmet", 0},
      {"i1_x.Mesh", "i1_x", "Accessory", 11},
      {"l1_pants.mesh", "l1_pants", "Legs", 8},
      {"s1_boots.mesh", "s1_boots", "Feet", 10},
      {"dir\\.mesh", "", "Other", 12},
      {"t2_coat.mesh.mesh", "t2_coat.mesh", "Outer torso", 5},
      {"t1_shirt", "t1_shirt", "Inner torso", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mesh_file_stem(c.path), c.name) << c.path;
    EXPECT_EQ(garment_type(c.path), c.type) << c.path;
    EXPECT_EQ(garment_type_order(c.path), c.order) << c.path;
  }
}

// The mod is merged first on purpose: its t1_a still lands after the game's t1_a, so the order
// comes from sorting and not from arrival. Names compare without case, or t1_B would stand before
// t1_a.
TEST(GarmentList, SortedByTypeThenNameThenGameBeforeMods) {
  WardrobeState wardrobe = new_wardrobe_state();
  merge_mod_garments(wardrobe, "Mod", std::vector{file("g\\t1_a.mesh")});
  merge_game_garments(wardrobe, std::vector{file("g\\t1_B.mesh"), file("g\\t1_a.mesh"), file("g\\h2_z.mesh"),
                                            file("g\\zz.mesh")});
  EXPECT_EQ(names(wardrobe), (std::vector<std::string>{"h2_z", "t1_a", "t1_a@Mod", "t1_B", "zz"}));
  // Only the mod's path counts as replaced; the game's files add nothing to the set.
  EXPECT_EQ(wardrobe.replaced_paths, (std::unordered_set<std::string>{"g\\t1_a.mesh"}));
}

// Follows one saved selection through its life: it waits while nothing is listed, ticks game rows
// as they appear, is used up by the loaded mods, and from then on the rows themselves hold the
// ticks.
TEST(GarmentList, SelectionThenListingThenLoadedModsThenForgotten) {
  WardrobeState wardrobe = new_wardrobe_state();
  const std::vector<std::string> selection = {"g\\t1_b.mesh", "g\\t2_mod.mesh"};
  apply_garment_selection(wardrobe, selection);
  EXPECT_TRUE(wardrobe.garments.empty());
  EXPECT_EQ(garment_selection(wardrobe), selection) << "nothing listed: the pending selection";

  // With a selection pending, a new row is ticked only if its path is in it, so t1_a starts
  // unticked.
  merge_game_garments(wardrobe, std::vector{file("g\\t1_a.mesh"), file("g\\t1_b.mesh")});
  EXPECT_EQ(ticks(wardrobe), (std::vector<bool>{false, true}));
  EXPECT_EQ(wardrobe.pending_selection, selection) << "kept for the loaded mods";

  const std::vector<ModGarmentFiles> mods = {{"Loaded", {file("g\\t2_mod.mesh"), file("g\\t2_other.mesh")}}};
  // This merge is the last step that can match the selection, so it clears it, even though
  // t2_other was not named there and stays unticked.
  merge_loaded_mod_garments(wardrobe, mods);
  EXPECT_EQ(ticks(wardrobe), (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(wardrobe.pending_selection, std::nullopt);
  EXPECT_TRUE(wardrobe.garments[2].from_loaded_mod);

  // a later listing keeps the ticks by depot path and mod
  merge_game_garments(wardrobe, std::vector{file("g\\t1_a.mesh"), file("g\\t1_b.mesh"), file("g\\t1_c.mesh")});
  // The pending selection is gone by now, so the newly listed t1_c starts ticked, while t1_a keeps
  // its unticked state. The two loaded mod rows stay in the list although the game alone was
  // listed again.
  EXPECT_EQ(ticks(wardrobe), (std::vector<bool>{false, true, true, true, false}));
  EXPECT_EQ(garment_selection(wardrobe), (std::vector<std::string>{"g\\t1_b.mesh", "g\\t1_c.mesh", "g\\t2_mod.mesh"}));

  // An imported mod's rows are not part of a listing. Forgetting drops the game rows and the
  // loaded mods' rows and leaves this one.
  merge_mod_garments(wardrobe, "Imported", std::vector{file("g\\t0_suit.mesh")});
  forget_listed_garments(wardrobe);
  EXPECT_EQ(names(wardrobe), std::vector<std::string>{"t0_suit@Imported"});
}

// A selection names depot paths, not rows, so one path gives one entry however many rows or stored
// entries carry it. The first occurrence fixes its place.
TEST(GarmentList, ADepotPathTickedInTheGameAndAModRowIsSelectedOnce) {
  WardrobeState wardrobe = new_wardrobe_state();
  const std::vector<std::string> twice = {"g\\t1_a.mesh", "g\\t1_b.mesh", "g\\t1_a.mesh"};
  apply_garment_selection(wardrobe, twice);
  EXPECT_EQ(garment_selection(wardrobe), (std::vector<std::string>{"g\\t1_a.mesh", "g\\t1_b.mesh"}))
      << "a stored list naming a path twice";

  merge_mod_garments(wardrobe, "Mod", std::vector{file("g\\t1_a.mesh")});
  merge_game_garments(wardrobe, std::vector{file("g\\t1_a.mesh"), file("g\\t1_b.mesh")});
  ASSERT_EQ(names(wardrobe), (std::vector<std::string>{"t1_a", "t1_a@Mod", "t1_b"}));
  // Three ticked rows give two paths, because t1_a stands in both the game row and the mod row.
  for (Garment& garment : wardrobe.garments) garment.included = true;
  EXPECT_EQ(garment_selection(wardrobe), (std::vector<std::string>{"g\\t1_a.mesh", "g\\t1_b.mesh"}));
}

// Importing a mod again matches its rows by path: t1_a stays unticked, t1_b stays ticked and the
// new t1_c starts ticked.
TEST(GarmentList, ReimportKeepsOldTicksAndTicksNewOnes) {
  WardrobeState wardrobe = new_wardrobe_state();
  merge_mod_garments(wardrobe, "Mod", std::vector{file("g\\t1_a.mesh"), file("g\\t1_b.mesh")});
  wardrobe.garments[0].included = false;
  // Fills the row selection and the preview so that the merge has something to clear. Both refer
  // to rows of the old list, which a merge may reorder.
  wardrobe.selection = {0};
  wardrobe.preview.emplace();
  merge_mod_garments(wardrobe, "Mod", std::vector{file("g\\t1_a.mesh"), file("g\\t1_b.mesh"), file("g\\t1_c.mesh")});
  EXPECT_EQ(ticks(wardrobe), (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(wardrobe.selection.empty());
  EXPECT_FALSE(wardrobe.preview);
  const std::vector<std::string> dropped = {"Mod"};
  // Dropping a mod also gives up its replaced paths; a leftover path would keep the game's own
  // version blocked from refitting.
  drop_garment_mods(wardrobe, dropped);
  EXPECT_TRUE(wardrobe.garments.empty());
  EXPECT_TRUE(wardrobe.replaced_paths.empty());
}

// The return value counts rows whose tick really changed, while tick_generation rises once for a
// call that changed something, so two rows unticked together add 2 to the answer but 1 to the
// generation. An empty key list means every row. A key may be a name or a whole depot path.
TEST(TickGarments, CountsChangesAndIgnoresAsciiCase) {
  WardrobeState wardrobe = new_wardrobe_state();
  EXPECT_EQ(tick_garments(wardrobe, {}, false), 0u);
  merge_game_garments(wardrobe, std::vector{file("g\\t1_a.mesh"), file("g\\t1_b.mesh")});
  EXPECT_EQ(tick_garments(wardrobe, std::vector<std::string>{"T1_A"}, true), 0u) << "already ticked";
  EXPECT_EQ(wardrobe.tick_generation, 0u);
  EXPECT_EQ(tick_garments(wardrobe, std::vector<std::string>{"T1_A", "G\\T1_B.MESH"}, false), 2u);
  EXPECT_EQ(wardrobe.tick_generation, 1u);
  EXPECT_EQ(tick_garments(wardrobe, {}, true), 2u);
  EXPECT_EQ(wardrobe.tick_generation, 2u);
}

// The rows sort as t1_Top, l0_torso_x, s1_boot. The text torso finds row 0 through its type label
// and row 1 through its name.
TEST(FilterGarmentRows, NameElseTypeLabel) {
  WardrobeState wardrobe = new_wardrobe_state();
  merge_game_garments(wardrobe, std::vector{file("g\\t1_Top.mesh"), file("g\\s1_boot.mesh"), file("g\\l0_torso_x.mesh")});
  const std::vector<size_t> all = {0, 1, 2};
  EXPECT_EQ(filter_garment_rows(wardrobe, all, ""), all);
  EXPECT_EQ(filter_garment_rows(wardrobe, all, "torso"), (std::vector<size_t>{0, 1})) << "Inner torso and a name";
  EXPECT_EQ(filter_garment_rows(wardrobe, all, "feet"), std::vector<size_t>{2});
  // The result keeps the order of the rows passed in, here 2 before 0, and does not sort them
  // again.
  EXPECT_EQ(filter_garment_rows(wardrobe, std::vector<size_t>{2, 0}, "t"), (std::vector<size_t>{2, 0}));
  // Three garments make 2 the last valid row; a row past the end throws instead of being skipped.
  EXPECT_THROW(filter_garment_rows(wardrobe, std::vector<size_t>{3}, "x"), std::logic_error);
}

// Sources 0 and 1 are the feminine and masculine base game patterns, 2 and 3 their expansion
// counterparts. Both _PMA_ and _ma_ in a body's file name choose the masculine one.
TEST(GarmentSources, ScanFollowsTheBodyAndTheExpansion) {
  WardrobeState wardrobe = new_wardrobe_state();
  EXPECT_EQ(wardrobe.scan_regex, R"(^base\\characters\\garment\\.*_pwa_.*\.mesh$)");
  set_scan_for_body(wardrobe, "base\\X\\T0_000_PMA_BASE__FULL.mesh");
  EXPECT_EQ(wardrobe.scan_regex, GARMENT_SOURCES[1].regex);
  set_scan_for_body(wardrobe, "base\\npc\\t0_000_ma_base__full.mesh");
  EXPECT_EQ(wardrobe.scan_regex, GARMENT_SOURCES[1].regex);
  wardrobe.scan_regex = GARMENT_SOURCES[3].regex;
  // Turning the expansion on leaves the chosen pattern alone. Turning it off moves an expansion
  // pattern back to the same body's base pattern, 3 to 1 and 2 to 0.
  set_phantom_liberty(wardrobe, true);
  EXPECT_EQ(wardrobe.scan_regex, GARMENT_SOURCES[3].regex);
  set_phantom_liberty(wardrobe, false);
  EXPECT_EQ(wardrobe.scan_regex, GARMENT_SOURCES[1].regex);
  wardrobe.scan_regex = GARMENT_SOURCES[2].regex;
  set_phantom_liberty(wardrobe, false);
  EXPECT_EQ(wardrobe.scan_regex, GARMENT_SOURCES[0].regex);

  EXPECT_EQ(expected_garment_sources(BodyKind::Masculine, false), std::vector<std::string>{std::string(GARMENT_SOURCES[1].regex)});
  EXPECT_EQ(expected_garment_sources(BodyKind::Feminine, true),
            (std::vector<std::string>{std::string(GARMENT_SOURCES[0].regex), std::string(GARMENT_SOURCES[2].regex)}));
  // Without a body kind no source is expected, even with the expansion installed.
  EXPECT_TRUE(expected_garment_sources(BodyKind::Unset, true).empty());
}

// The cap is both headgear and made for the other body, and the headgear reason wins. The mod's
// shirt path differs from the game's in case alone and still replaces it.
TEST(RefitBlockReason, ThreeReasonsInOrder) {
  WardrobeState wardrobe = new_wardrobe_state();
  wardrobe.wardrobe_body_kind = BodyKind::Feminine;
  merge_game_garments(wardrobe, std::vector{file("base\\g\\t1_shirt_pwa_a.mesh"), file("base\\g\\h1_cap_pma_a.mesh"),
                                            file("base\\g\\t1_shirt_pma_a.mesh"), file("ep1\\g\\t2_coat_pwa_a.mesh"),
                                            file("base\\g\\t2_plain.mesh")});
  merge_mod_garments(wardrobe, "Imported", std::vector{file("base\\g\\T1_SHIRT_PWA_A.mesh")});
  for (Garment& garment : wardrobe.garments) {
    if (garment.source_mod) garment.included = false;  // unticked, it still blocks the game's version
  }
  const std::vector<ModGarmentFiles> loaded = {{"Loaded", {file("base\\g\\t2_plain.mesh")}}};
  merge_loaded_mod_garments(wardrobe, loaded);

  std::vector<std::string> reasons;
  for (const Garment& garment : wardrobe.garments) {
    reasons.push_back(garment.name + ": " + std::string(refit_block_reason(wardrobe, garment).value_or("none")));
  }
  EXPECT_EQ(reasons, (std::vector<std::string>{
                         "h1_cap_pma_a: " + std::string(kHeadgearReason),
                         "t1_shirt_pma_a: " + std::string(kOtherBodyReason),
                         "t1_shirt_pwa_a: " + std::string(kReplacedByModReason),
                         "T1_SHIRT_PWA_A: none",
                         "t2_coat_pwa_a: " + std::string(kOtherBodyReason),
                         "t2_plain: " + std::string(kReplacedByModReason),
                         "t2_plain: none",
                     }));
  // Two rows have no reason against them: the imported shirt and the loaded t2_plain. Only the
  // second is ticked, so the included count is 1 although the blocked game rows are ticked too.
  EXPECT_EQ(refitable_garment_count(wardrobe), 2u);
  EXPECT_EQ(included_garment_count(wardrobe), 1u);
  // The ep1 coat was blocked for want of the expansion, so installing it brings the count from 2
  // to 3.
  wardrobe.phantom_liberty_installed = true;
  EXPECT_EQ(refitable_garment_count(wardrobe), 3u);
}

// A _pwa_ in a folder is ignored; in the name it rules out a masculine body unless _pma_ stands
// there too. An unset kind lifts the marker check but not the one for headgear.
TEST(GarmentFitsBody, MarkersInTheNameOnly) {
  EXPECT_TRUE(garment_fits_body(false, BodyKind::Masculine, "base\\_pwa_\\t1_x.mesh", "t1_x"));
  EXPECT_FALSE(garment_fits_body(false, BodyKind::Masculine, "base\\t1_x_pwa_.mesh", "t1_x_PWA_"));
  EXPECT_TRUE(garment_fits_body(false, BodyKind::Masculine, "base\\t1_x_pwa_pma_.mesh", "t1_x_pwa_pma_"));
  EXPECT_TRUE(garment_fits_body(false, BodyKind::Unset, "base\\t1_x_pwa_.mesh", "t1_x_pwa_"));
  EXPECT_FALSE(garment_fits_body(true, BodyKind::Unset, "base\\f1_glasses.mesh", "f1_glasses"));
  EXPECT_FALSE(garment_fits_body(false, BodyKind::Feminine, "/EP1\\t1_x.mesh", "t1_x"));
}

// Paths count as equal across letter case and slash direction, so three rows stand for one garment
// and four refitable rows yield two files. The first ticked row in the list supplies the file.
TEST(GarmentsToRefit, OneGarmentPerDepotPathInListOrder) {
  WardrobeState wardrobe = new_wardrobe_state();
  wardrobe.wardrobe_body_kind = BodyKind::Feminine;
  merge_mod_garments(wardrobe, "First", std::vector{file("base\\g\\t1_a_pwa_.mesh"), file("base\\g\\t1_b_pwa_.mesh")});
  merge_mod_garments(wardrobe, "Second", std::vector{file("base\\g\\t1_a_pwa_.mesh")});
  const std::vector<ModGarmentFiles> loaded = {{"Loaded", {file("Base/G/T1_A_PWA_.mesh")}}};
  merge_loaded_mod_garments(wardrobe, loaded);
  ASSERT_EQ(names(wardrobe), (std::vector<std::string>{"t1_a_pwa_@First", "T1_A_PWA_@Loaded", "t1_a_pwa_@Second",
                                                       "t1_b_pwa_@First"}));
  EXPECT_EQ(refitable_garments(wardrobe).size(), 4u);
  EXPECT_EQ(garments_to_refit(wardrobe),
            (std::vector<red4::GarmentFile>{file("base\\g\\t1_a_pwa_.mesh"), file("base\\g\\t1_b_pwa_.mesh")}));
  // With First unticked, Loaded is next in line, and its file is handed on with its own spelling.
  wardrobe.garments[0].included = false;
  EXPECT_EQ(garments_to_refit(wardrobe),
            (std::vector<red4::GarmentFile>{file("Base/G/T1_A_PWA_.mesh"), file("base\\g\\t1_b_pwa_.mesh")}));
}

// Ticked garments come first, then all refitable ones if none is ticked, and the source patterns
// only while no garments are listed.
TEST(ShowcaseInput, RefitThenRefitableThenRegexes) {
  WardrobeState wardrobe = new_wardrobe_state();
  EXPECT_EQ(showcase_input(wardrobe), ShowcaseInput{}) << "no kind: neither garments nor regexes";
  wardrobe.wardrobe_body_kind = BodyKind::Masculine;
  wardrobe.phantom_liberty_installed = true;
  EXPECT_EQ(showcase_input(wardrobe).regexes,
            (std::vector<std::string>{std::string(GARMENT_SOURCES[1].regex), std::string(GARMENT_SOURCES[3].regex)}));
  merge_game_garments(wardrobe, std::vector{file("g\\t1_a.mesh"), file("g\\t1_b.mesh"), file("g\\h1_c.mesh")});
  // An empty key list unticks every row. The fallback then offers both shirts but not h1_c, which
  // is headgear.
  tick_garments(wardrobe, {}, false);
  ShowcaseInput input = showcase_input(wardrobe);
  EXPECT_EQ(input.garments, (std::vector<red4::GarmentFile>{file("g\\t1_a.mesh"), file("g\\t1_b.mesh")}));
  EXPECT_TRUE(input.regexes.empty());
  EXPECT_TRUE(input.phantom_liberty_installed);
  EXPECT_EQ(input.wardrobe_body_kind, BodyKind::Masculine);
  tick_garments(wardrobe, std::vector<std::string>{"t1_b"}, true);
  EXPECT_EQ(showcase_input(wardrobe).garments, std::vector<red4::GarmentFile>{file("g\\t1_b.mesh")});
}

// The unset body kind matters most here: it keeps the expected sources and the showcase input
// empty until a body is known.
TEST(WardrobeState, InitialValues) {
  const WardrobeState wardrobe = new_wardrobe_state();
  EXPECT_EQ(wardrobe.live_refit_params, refit::RefitParams{});
  EXPECT_TRUE(wardrobe.live_refit_wardrobe);
  EXPECT_EQ(wardrobe.live_wardrobe_fit, project::WardrobeFit::Default);
  EXPECT_EQ(wardrobe.wardrobe_body_kind, BodyKind::Unset);
  EXPECT_EQ(wardrobe.fit_section_height, 260.0f);
  EXPECT_EQ(wardrobe.tick_generation, 0u);
  EXPECT_FALSE(wardrobe.phantom_liberty_installed);
  EXPECT_EQ(WardrobeAction{}.kind, WardrobeAction::Kind::Nothing);
}

}  // namespace tvl::app::wardrobe::model_test
