/*
 * Checks how slider sets are read from folders, matched to the loaded body, prepared into a morph
 * and evaluated into vertex positions. The tests write generated set texts to a scratch folder,
 * load them into a fresh App, place a small body in app.shaping.loaded, select a set and call
 * prepare_slider_set, whose outcome show_outcome passes on to the status line. Results are read
 * back from app.shaping, where revision counters mark a computed shape as out of date. A model
 * comes out only when a set is loaded, selected and fits the body that is present.
 */
#include "app/bodies/slider_sets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/body_values.h"
#include "app/base/status_row.h"
#include "app/wardrobe/garment_preview.h"
#include "core/config/loader.h"
#include "core/config/validate.h"
#include "testkit/lib/config_fixtures.h"
#include "tests/app/bodies/body_fixtures.h"

namespace tvl::app::bodies::slider_sets_test {

namespace fs = std::filesystem;

constexpr std::string_view kBodyPath = "base\\body.mesh";

// A set named `name` for base\body.mesh with two sliders: "lift" (group Chest, 0 to 1) raises
// every vertex by 0.1 m at 1, "width" widens by 10 % at 1; `extra` continues the profile.
std::string two_slider_set(std::string_view name, std::string_view extra = "") {
  return testkit::lift_width_set(name, kBodyPath, "group = \"Chest\"\nmin = 0\nmax = 1", extra);
}

// A loaded game body at base\body.mesh.
LoadedBody tetra_body(std::string label = "Body") {
  return body_fixtures::tetra_body({std::move(label), std::string(kBodyPath), std::nullopt});
}

// The set written to a scratch folder and loaded into a fresh App with the quad body.
struct Fixture {
  testkit::TempFolder scratch;
  App app;

  // Leaves no set selected and nothing prepared, so a test sets selected_slider_set and calls
  // prepare_slider_set itself. The body is put in place directly, with no loading task behind it.
  explicit Fixture(const std::string& set_text, std::string label = "Body") {
    scratch.write("configs/set.corvs", set_text);
    load_slider_sets_from(app, {scratch.path() / "configs"});
    app.shaping.loaded = tetra_body(std::move(label));
  }
};

// b is written before a, and 0 sorts before both, so the expected A, B, Zero holds only if files
// are sorted within a folder and folders keep the order given. The extension matches in capitals
// too, and c.toml is passed over without an error.
TEST(LoadSliderSets, FoldersInOrderFilesInPathOrderEachFileOnce) {
  testkit::TempFolder scratch;
  scratch.write("first/b.corvs", two_slider_set("B"));
  scratch.write("first/a.CORVS", two_slider_set("A"));
  scratch.write("first/c.toml", two_slider_set("ignored"));
  scratch.write("first/d.corvs", "[config\nname = ");
  scratch.write("second/0.corvs", two_slider_set("Zero"));
  App app;
  // Seeded so that the count of one error below also proves that loading clears the errors of an
  // earlier run.
  app.shaping.slider_set_errors.push_back("stale");
  const fs::path first = scratch.path() / "first";
  // the first folder reached twice (once through "."), and a folder that does not exist
  load_slider_sets_from(app, {first, scratch.path() / "missing", scratch.path() / "second", first / "."});

  std::vector<std::string> names;
  for (const config::SliderConfig& set : app.shaping.slider_sets) names.push_back(set.config.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "Zero"}));
  EXPECT_EQ(app.shaping.slider_sets[0].path, first / "a.CORVS");
  ASSERT_EQ(app.shaping.slider_set_errors.size(), 1u);
  EXPECT_NE(app.shaping.slider_set_errors[0].find("parse error in"), std::string::npos) << app.shaping.slider_set_errors[0];
  EXPECT_NE(app.shaping.slider_set_errors[0].find("d.corvs"), std::string::npos);
}

// The two-slider set with `sliders - 2` more plain sliders ("s0", "s1", ...), each lifting every
// vertex a little at 1.
std::string wide_set(size_t sliders) {
  std::string more;
  more.reserve(sliders * 160);
  // Written as i + 2 < sliders because size_t would wrap in sliders - 2 for fewer than two. For 5
  // sliders i runs from 0 to 2, and these three plus lift and width make 5.
  for (size_t i = 0; i + 2 < sliders; ++i)
    fmt::format_to(std::back_inserter(more),
                   "\n[[profile.slider]]\nid = \"s{}\"\nlabel = \"S\"\nmin = 0\nmax = 1\n\n[[profile.slider.key]]\nat = 1\n\n"
                   "[[profile.slider.key.op]]\nkind = \"transform\"\nregion = \"all\"\ntranslate = [0, 0, 0.001]\n",
                   i);
  return testkit::lift_width_set("Wide", kBodyPath, "min = 0\nmax = 1", "", more);
}

// A profile of up to kProfileSlidersMax sliders loads and prepares for the body; one wider is
// refused when the sets load, with the count and the limit in its error, however much wider
// (the file size limit alone would let 250,000 sliders through). Prints the times taken.
TEST(LoadSliderSets, AProfileWiderThanTheLimitIsRefusedAtLoad) {
  const size_t limit = config::kProfileSlidersMax;
  for (const size_t sliders : {limit, limit + 1, size_t{250'000}}) {
    SCOPED_TRACE(sliders);
    testkit::TempFolder scratch;
    const std::string text = wide_set(sliders);
    // The text must stay under the file limit, or the refusal could come from its size instead of
    // its slider count.
    ASSERT_LT(text.size(), config::kSliderSetFileLimit.bytes);
    scratch.write("configs/wide.corvs", text);
    App app;
    const auto started = std::chrono::steady_clock::now();
    load_slider_sets_from(app, {scratch.path() / "configs"});
    const auto loaded = std::chrono::steady_clock::now();
    std::printf("[ measured ] %zu sliders (%zu bytes): sets loaded in %.3f s\n", sliders, text.size(),
                std::chrono::duration<double>(loaded - started).count());
    if (sliders > limit) {
      EXPECT_TRUE(app.shaping.slider_sets.empty());
      ASSERT_EQ(app.shaping.slider_set_errors.size(), 1u);
      EXPECT_NE(app.shaping.slider_set_errors[0].find(
                    "invalid config: profile number 1: more than the 10000 sliders a profile may hold"),
                std::string::npos)
          << app.shaping.slider_set_errors[0];
      continue;
    }
    // gtest evaluates the streamed text only when the check fails, so at(0) is not reached while
    // the set has loaded and the error list is empty.
    ASSERT_EQ(app.shaping.slider_sets.size(), 1u) << app.shaping.slider_set_errors.at(0);
    app.shaping.loaded = tetra_body();
    app.shaping.selected_slider_set = 0;
    show_outcome(app, prepare_slider_set(app));
    std::printf("[ measured ] %zu sliders: prepared for the body in %.3f s\n", sliders,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count());
    EXPECT_TRUE(app.shaping.morph) << app.tasks.status.text;
    EXPECT_EQ(app.shaping.slider_values.size(), sliders);
    EXPECT_TRUE(app.shaping.unavailable_sliders.empty());
  }
}

TEST(SlidersSetsForBody, ListsTheSetsWithAProfileForTheLoadedBody) {
  testkit::TempFolder scratch;
  scratch.write("configs/a.corvs", two_slider_set("A"));
  scratch.write("configs/b.corvs", testkit::slider_set_text(""));  // base\body.mesh too
  std::string other = two_slider_set("Other");
  // 14 is the length of the path being replaced; a longer or shorter kBodyPath needs this count
  // changed too.
  other.replace(other.find("base\\body.mesh"), 14, "base\\else.mesh");
  scratch.write("configs/c.corvs", other);
  App app;
  load_slider_sets_from(app, {scratch.path() / "configs"});
  EXPECT_TRUE(slider_sets_for_body(app).empty());
  app.shaping.loaded = tetra_body();
  app.shaping.loaded->entry.depot_path = "/BASE/Body.mesh";
  // The results are indexes into slider_sets. The body's path differs from the sets' in letter
  // case, slash direction and a leading slash, and still matches.
  EXPECT_EQ(slider_sets_for_body(app), (std::vector<size_t>{0, 1}));
}

TEST(PrepareSliderSet, OutcomesByBodyAndSet) {
  struct Case {
    const char* rule;
    bool body;
    // Has two jobs: its text goes into the profile, and its presence makes the test select set 0.
    // Without it the set is still loaded.
    std::optional<std::string> profile_extra;  // none: no set selected
    bool other_depot_path;
    bool imported;
    std::string status;  // "" : untouched
    bool model;
  };
  const Case cases[] = {
      {"no body: nothing prepared", false, "", false, false, "", false},
      {"no set selected: base shape", true, std::nullopt, false, false, "", false},
      {"a fitting set", true, "", false, false, "", true},
      {"vertex counts that fit no part", true, "vertex_counts = [5]", false, false,
       "Config does not fit this body: ", false},
      {"no profile for the body", true, "", true, false, "Fixture has no profile for Body", false},
      {"an imported body takes a set without numbered vertices", true, "", false, true, "", true},
  };
  for (const Case& c : cases) {
    Fixture fixture(two_slider_set("Fixture", c.profile_extra.value_or("")));
    App& app = fixture.app;
    ASSERT_EQ(app.shaping.slider_sets.size(), 1u) << c.rule;
    if (!c.body) app.shaping.loaded.reset();
    // This line and the next reach into loaded, so a table row without a body must leave both
    // flags false.
    if (c.other_depot_path) app.shaping.loaded->entry.depot_path = "base\\else.mesh";
    if (c.imported) app.shaping.loaded->entry.imported = fixture.scratch.path() / "imported";
    if (c.profile_extra) app.shaping.selected_slider_set = 0;
    // Leftovers that preparing must deal with: the stale value has to vanish in every row, and
    // revision 10 has to become 11.
    app.shaping.slider_values["stale"] = 1.0f;
    app.tasks.status = status_info("before");
    app.shaping.revision = 10;

    show_outcome(app, prepare_slider_set(app));
    EXPECT_EQ(app.shaping.morph.has_value(), c.model) << c.rule;
    if (c.status.empty()) {
      EXPECT_EQ(app.tasks.status.text, "before") << c.rule;
    } else {
      EXPECT_EQ(app.tasks.status.kind, StatusKind::Error) << c.rule;
      EXPECT_EQ(app.tasks.status.text.substr(0, c.status.size()), c.status) << c.rule << ": " << app.tasks.status.text;
    }
    if (c.model) {
      EXPECT_EQ(app.shaping.slider_values, (morph::SliderValues{{"lift", 0.0f}, {"width", 0.5f}})) << c.rule;
      EXPECT_EQ(app.shaping.model_revision, 11u) << c.rule;
      EXPECT_TRUE(app.shaping.unavailable_sliders.empty());
    } else {
      EXPECT_TRUE(app.shaping.slider_values.empty()) << c.rule;
      // The revision moves even when no model comes out, so a shape computed with an earlier model
      // is not taken for current.
      EXPECT_EQ(app.shaping.model_revision, 11u) << c.rule;
    }
    EXPECT_EQ(tvl::app::wardrobe::garment_refit_due(app), c.body) << c.rule;
    EXPECT_FALSE(body_has_moved_sliders(app)) << c.rule;
    // without a model the shape is the base shape
    const auto shaped = shaped_positions(app);
    // The optional is empty without a body; inside it is a shared pointer to one position list per
    // part, hence the double dereference.
    ASSERT_EQ(shaped.has_value(), c.body) << c.rule;
    if (c.body && !c.model) {
      EXPECT_EQ((**shaped)[0], app.shaping.loaded->parts[0].positions) << c.rule;
    }
  }
}

// lift has the default 0, so the stored value is itself the distance from the default: 1e-6 still
// counts as unmoved, 2e-6 as moved.
TEST(BodyHasMovedSliders, CountsOnlyMovesBeyondOneMillionth) {
  Fixture fixture(two_slider_set("Fixture"));
  App& app = fixture.app;
  app.shaping.selected_slider_set = 0;
  show_outcome(app, prepare_slider_set(app));
  ASSERT_TRUE(app.shaping.morph);
  struct Case {
    const char* rule;
    std::optional<float> lift;  // none: removed from the map; its default is 0
    bool moved;
  };
  const Case cases[] = {
      {"at the default", 0.0f, false},
      {"missing counts at the default", std::nullopt, false},
      {"default plus 1e-6", 1e-6f, false},
      {"default plus 2e-6", 2e-6f, true},
      {"well above the default", 0.25f, true},
  };
  for (const Case& c : cases) {
    if (c.lift) {
      app.shaping.slider_values["lift"] = *c.lift;
    } else {
      app.shaping.slider_values.erase("lift");
    }
    EXPECT_EQ(body_has_moved_sliders(app), c.moved) << c.rule;
  }
  app.shaping.slider_values["width"] = 1.0f;
  EXPECT_TRUE(body_has_moved_sliders(app)) << "another slider moved";
  // The values stay in the map, yet with no set there are no defaults to measure them against.
  app.shaping.selected_slider_set.reset();
  EXPECT_FALSE(body_has_moved_sliders(app)) << "no set selected";
}

TEST(ShapedPositions, OneEvaluationPerRevision) {
  Fixture fixture(two_slider_set("Fixture"));
  App& app = fixture.app;
  app.shaping.selected_slider_set = 0;
  show_outcome(app, prepare_slider_set(app));
  // Assigned before the first evaluation, because writing the map directly does not move the
  // revision. width 0 leaves the lift as the one change: vertex 3 goes from z 1.0 to 1.1.
  app.shaping.slider_values = {{"lift", 1.0f}, {"width", 0.0f}};
  // Held by value so that the result stays alive; a freed block could be reused at the same
  // address and make the pointer comparisons below meaningless.
  const SharedPositions first = *shaped_positions(app);
  EXPECT_NEAR((*first)[0][3].z, 1.1f, 1e-5f);  // lifted by 0.1 m

  // an unchanged revision shares the result
  EXPECT_EQ(shaped_positions(app)->get(), first.get());

  // Going through set_slider_value moves the revision, so the next call computes into a new object
  // and leaves the held one alone.
  ASSERT_TRUE(set_slider_value(app.shaping, "lift", 0.0f));
  const SharedPositions lowered = *shaped_positions(app);
  EXPECT_NE(lowered.get(), first.get());
  EXPECT_NEAR((*lowered)[0][3].z, 1.0f, 1e-5f);
  EXPECT_NEAR((*first)[0][3].z, 1.1f, 1e-5f) << "a held result never changes";

  app.shaping.model_revision = ++app.shaping.revision;
  EXPECT_NE(shaped_positions(app)->get(), lowered.get()) << "a new model computes again";

  app.shaping.shaped_cache.borrowed = true;  // as if called from inside its own computation
  EXPECT_THROW(shaped_positions(app), std::logic_error);
}

TEST(RefreshPreviewAndRepaint, TheGarmentFollowsTheShapingRevision) {
  Fixture fixture(two_slider_set("Fixture"));
  App& app = fixture.app;
  app.garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(app);
  refresh_preview_and_repaint(app);
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(app)) << "the same revision refits nothing";
  select_slider_set(app.shaping, 0);
  prepare_slider_set(app);
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app));
}

}  // namespace tvl::app::bodies::slider_sets_test
