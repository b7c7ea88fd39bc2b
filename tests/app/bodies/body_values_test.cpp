/*
 * Checks how slider values pass from the loaded body to its variants, how a stored body finds its
 * slider set again, and which stored edits go into a project. Slider sets are written as text into
 * a temporary folder and read by the loader, so a set's index in the App follows from its file.
 * The sync tests put a loaded body, a selected set and slider values into the App, run the sync,
 * and then read the map of other bodies, which is keyed by depot path. Each case builds its own
 * App, so nothing stored by one case reaches the next.
 */
#include "app/bodies/body_values.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/slider_sets.h"
#include "red4/morphtarget/paths.h"
#include "testkit/lib/config_fixtures.h"

namespace tvl::app::bodies::body_values_test {

namespace fs = std::filesystem;

const std::string kPlain = fmt::format("{}.mesh", red4::FEMININE_BODY_STEM);
const std::string kSmall = fmt::format("{}_breast_small.mesh", red4::FEMININE_BODY_STEM);
const std::string kBig = fmt::format("{}_breast_big.mesh", red4::FEMININE_BODY_STEM);

// One slider line set: `sliders` are (id, group, moves_fixed, min, max, default) rows; one
// profile per depot path in `paths`, each with the same sliders.
struct SliderRow {
  std::string id;
  std::string group;  // "" : none
  bool moves_fixed;
  float min, max, default_value;
};

// Writes the text of a slider set with the same sliders in every profile, so that a value taken
// from one body has a slider of the same id on the others. Each slider gets a region covering the
// whole submesh and one key at its maximum, which gives it something to move.
std::string variant_set(std::string_view name, const std::vector<std::string>& paths,
                        const std::vector<SliderRow>& sliders) {
  std::string text = fmt::format("[config]\nname = \"{}\"\nformat_version = 2\n", name);
  for (size_t p = 0; p < paths.size(); ++p) {
    text += fmt::format("\n[[profile]]\nname = \"p{}\"\ndepot_paths = ['{}']\n", p, paths[p]);
    text += "\n[[profile.region]]\nid = \"all\"\nsubmesh = 0\nselect = \"all\"\n";
    for (const SliderRow& s : sliders) {
      text += fmt::format("\n[[profile.slider]]\nid = \"{}\"\nlabel = \"{}\"\n", s.id, s.id);
      // Group and moves_fixed are left out of the text when unset, so those cases run on what the
      // loader fills in.
      if (!s.group.empty()) text += fmt::format("group = \"{}\"\n", s.group);
      if (s.moves_fixed) text += "moves_fixed = true\n";
      text += fmt::format("min = {}\nmax = {}\ndefault = {}\n", s.min, s.max, s.default_value);
      text += fmt::format(
          "\n[[profile.slider.key]]\nat = {}\n\n[[profile.slider.key.op]]\nkind = \"transform\"\n"
          "region = \"all\"\ntranslate = [0, 0, 0.01]\n",
          s.max);
    }
  }
  return text;
}

// An App over the three feminine bodies (and an imported copy of the plain one) with the
// loaded plain body and the set selected; its values as given.
struct VariantFixture {
  // Declared before the App, so the folder is still there when the App is destroyed.
  testkit::TempFolder scratch;
  App app;

  VariantFixture(const std::vector<SliderRow>& sliders, bool sync_body) {
    scratch.write("configs/v.corvs", variant_set("Variants", {kPlain, kSmall, kBig}, sliders));
    load_slider_sets_from(app, {scratch.path() / "configs"});
    // A mistake in the generated text would show up here and not as a puzzling sync result later.
    // It is an EXPECT because a fatal assertion cannot be used in a constructor.
    EXPECT_EQ(app.shaping.slider_set_errors, std::vector<std::string>{});
    // The last entry has the plain body's depot path and differs from the first by its root folder
    // alone, which is what marks it as an import.
    app.body_list.entries = {{"Plain", kPlain, std::nullopt},
                  {"Small", kSmall, std::nullopt},
                  {"Big", kBig, std::nullopt},
                  {"Imported", kPlain, scratch.path() / "imported"}};
    app.shaping.loaded.emplace();
    app.shaping.loaded->entry = app.body_list.entries[0];
    app.shaping.selected_slider_set = 0;
    app.settings.sync_body = sync_body;
  }
};

// The hips range ends at 0.5, below the 0.9 used in the cases, to make the clamp visible. "nipple"
// is in Chest like "cup" but has moves_fixed, which separates the two rules.
const std::vector<SliderRow> kChestAndHips = {
    {"cup", "Chest", false, 0, 1, 0},
    {"nipple", "Chest", true, 0, 1, 0},
    {"hips", "Hips", false, -1, 0.5, 0},
};

TEST(SyncBodyVariants, CarriesTheSlidersTheRuleSelects) {
  struct Case {
    const char* rule;
    bool sync_body;
    morph::SliderValues values;
    std::optional<morph::SliderValues> small;  // the small body's stored values; none: no entry
  };
  // In the first case "cup" is held back as a plain Chest slider, "nipple" 0.3 passes because of
  // moves_fixed, and "hips" 0.9 arrives as 0.5. With sync off, "hips" is held back as well and
  // "nipple" alone passes. In the last case the carried values are all 0, the defaults, so the
  // sibling has nothing left to store.
  const Case cases[] = {
      {"sync on: all but the plain Chest sliders, clamped to the sibling", true,
       {{"cup", 0.7f}, {"nipple", 0.3f}, {"hips", 0.9f}},
       morph::SliderValues{{"nipple", 0.3f}, {"hips", 0.5f}}},
      {"sync off: only moves_fixed sliders", false,
       {{"cup", 0.7f}, {"nipple", 0.3f}, {"hips", 0.9f}},
       morph::SliderValues{{"nipple", 0.3f}}},
      {"carried values at the defaults remove the stored edits", true,
       {{"cup", 0.7f}, {"nipple", 0.0f}, {"hips", 0.0f}}, std::nullopt},
  };
  for (const Case& c : cases) {
    VariantFixture fixture(kChestAndHips, c.sync_body);
    App& app = fixture.app;
    app.shaping.slider_values = c.values;
    // the small body's own cup stays; an earlier entry of the big body is replaced
    app.body_list.other_bodies[kSmall] = {"Variants", "old.corvs", {{"cup", 0.0f}}};
    sync_body_variants(app);
    const auto small = app.body_list.other_bodies.find(kSmall);
    if (!c.small) {
      EXPECT_EQ(small, app.body_list.other_bodies.end()) << c.rule;
      continue;
    }
    ASSERT_NE(small, app.body_list.other_bodies.end()) << c.rule;
    morph::SliderValues expected = *c.small;
    // This is the sibling's own value from the stored entry; the loaded body's 0.7 must not show
    // up here.
    expected["cup"] = 0.0f;
    EXPECT_EQ(small->second.values, expected) << c.rule;
    EXPECT_EQ(small->second.config_name, "Variants");
    EXPECT_EQ(small->second.config_path, app.shaping.slider_sets[0].path);
    // The big body had no entry before, so the sync also creates entries. The plain body gets
    // none, as it is the loaded one and its values live in the shaping state.
    EXPECT_TRUE(app.body_list.other_bodies.contains(kBig)) << c.rule;
    EXPECT_FALSE(app.body_list.other_bodies.contains(kPlain)) << c.rule;
  }
}

TEST(SyncBodyVariants, LeavesStoredEditsAloneWhereItDoesNotApply) {
  struct Case {
    const char* rule;
    bool sync_body;
    bool moves_fixed;
    bool imported;
    bool no_set;
    // The default lets the other cases leave this field out.
    bool no_values = false;
  };
  const Case cases[] = {
      {"sync off and no moves_fixed slider", false, false, false, false},
      {"an imported body has no siblings", true, true, true, false},
      {"no set selected", true, true, false, true},
      {"the set did not fit the leaving body", true, true, false, false, true},
  };
  for (const Case& c : cases) {
    VariantFixture fixture({{"cup", "Chest", c.moves_fixed, 0, 1, 0}, {"hips", "", false, 0, 1, 0}}, c.sync_body);
    App& app = fixture.app;
    // This entry has the plain body's depot path, for which the set has siblings, so the root
    // folder has to be what stops the sync.
    if (c.imported) app.shaping.loaded->entry = app.body_list.entries[3];
    if (c.no_set) app.shaping.selected_slider_set.reset();
    // Both values are far from the defaults and from the stored 0.25, so a sync that ran by
    // mistake would change the map.
    app.shaping.slider_values = {{"cup", 1.0f}, {"hips", 1.0f}};
    // Empty values stand for a set that did not fit. Taking them as defaults would wipe the stored
    // edits of the siblings.
    if (c.no_values) app.shaping.slider_values.clear();
    const std::map<std::string, BodyEdits> before = {{kSmall, {"Variants", "x.corvs", {{"hips", 0.25f}}}}};
    app.body_list.other_bodies = before;
    sync_body_variants(app);
    EXPECT_EQ(app.body_list.other_bodies, before) << c.rule;
  }
}

TEST(FindSliderSetForBody, FilePassThenNamePass) {
  testkit::TempFolder scratch;
  const std::vector<SliderRow> sliders = {{"hips", "", false, 0, 1, 0}};
  // The files load in name order, giving the indexes 0 to 3. Three sets share the name "Beta", and
  // "c" is the one made for the small body, so name and depot path have to be weighed together.
  scratch.write("configs/a.corvs", variant_set("Alpha", {kPlain}, sliders));
  scratch.write("configs/b.corvs", variant_set("Beta", {kPlain}, sliders));
  scratch.write("configs/c.corvs", variant_set("Beta", {kSmall}, sliders));
  scratch.write("configs/d.corvs", variant_set("Beta", {kPlain}, sliders));
  App app;
  load_slider_sets_from(app, {scratch.path() / "configs"});
  // The indexes expected below mean nothing unless all four sets loaded.
  ASSERT_EQ(app.shaping.slider_sets.size(), 4u);
  const fs::path configs = scratch.path() / "configs";
  struct Case {
    const char* rule;
    fs::path path;
    std::string name;
    std::string depot_path;
    std::optional<size_t> found;
  };
  // The first case names "Alpha", index 0, but points at d.corvs, index 3, and the file decides.
  // When the name decides, the first fitting set is taken: "Beta" on the plain body gives 1 and
  // not 3, and on the small body 2.
  const Case cases[] = {
      {"the file wins over the name", configs / "d.corvs", "Alpha", kPlain, 3},
      {"the same file by another spelling", configs / "x" / ".." / "b.corvs", "", kPlain, 1},
      {"the name when no file matches", configs / "gone.corvs", "Beta", kPlain, 1},
      {"only sets with a profile for the body", configs / "gone.corvs", "Beta", kSmall, 2},
      {"nothing", configs / "gone.corvs", "Gamma", kPlain, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_slider_set_for_body(app, c.path, c.name, c.depot_path), c.found) << c.rule;
  }

  // Sets whose files are gone: a stored path that is also gone matches none of them by
  // file, so the name decides.
  fs::remove(configs / "a.corvs");
  // Removing the files does not unload the sets, so the App still holds all four with their paths.
  fs::remove(configs / "b.corvs");
  EXPECT_EQ(find_slider_set_for_body(app, configs / "other-gone.corvs", "Beta", kPlain), 1u);
  // The name would lead to index 0, so a result of 1 proves that the path matched, although the
  // file no longer exists and the spelling has an extra dot.
  EXPECT_EQ(find_slider_set_for_body(app, configs / "." / "b.corvs", "Alpha", kPlain), 1u)
      << "a gone file still matches itself";
}

TEST(SameSliderSetFile, UnresolvedPathsAreTheSameOnlyWhenNamedAlike) {
  testkit::TempFolder scratch;
  const fs::path real = scratch.write("a.corvs", "x");
  const fs::path gone = scratch.path() / "gone.corvs";
  // The test creates no folder "sub", yet a spelling that goes through it and back still counts as
  // the same file.
  EXPECT_TRUE(same_slider_set_file(real, scratch.path() / "sub" / ".." / "a.corvs"));
  EXPECT_TRUE(same_slider_set_file(gone, scratch.path() / "." / "gone.corvs"));
  // Two paths that both lead nowhere must not be taken as equal for that reason, or a stored body
  // could be given some other missing set.
  EXPECT_FALSE(same_slider_set_file(gone, scratch.path() / "also-gone.corvs"));
  EXPECT_FALSE(same_slider_set_file(gone, real));
}

TEST(OtherBodiesForProject, LeavesOutTheLoadedBodyAndSortsValues) {
  App app;
  app.body_list.other_bodies["a"] = {"Set", "sets/a.corvs", {{"z", 1.0f}, {"b", 2.0f}, {"B", 3.0f}}};
  app.body_list.other_bodies["loaded"] = {"Set", "sets/l.corvs", {{"x", 1.0f}}};
  EXPECT_EQ(other_bodies_for_project(app).size(), 2u) << "no body loaded: every entry";
  // From here on the entry under "loaded" is left out, because its key is the depot path of the
  // loaded body.
  app.shaping.loaded.emplace();
  app.shaping.loaded->entry = {"Loaded", "loaded", std::nullopt};
  // Capitals sort before small letters, so the order is "B", "b", "z". The set's name is not part
  // of the result, just its path.
  const std::vector<OtherBodyEdits> expected = {
      {"a", "sets/a.corvs", {{"B", 3.0f}, {"b", 2.0f}, {"z", 1.0f}}},
  };
  EXPECT_EQ(other_bodies_for_project(app), expected);
}

}  // namespace tvl::app::bodies::body_values_test
