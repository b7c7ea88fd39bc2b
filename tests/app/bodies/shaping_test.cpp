// The shaping record's mutators: the clamp-and-store with its refusals, the resets, the stored
// map, and one revision step for each call that changes the shape.
#include "app/model/bodies/shaping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/loader.h"
#include "testkit/lib/config_fixtures.h"
#include "tests/app/bodies/body_fixtures.h"

namespace tvl::app::bodies::shaping_test {

// The fixture set's profile and the loaded body both carry this path, which is how
// prepare_selected_set matches them. The revision test below writes another path into the loaded
// body, and the same set then has no profile for it.
constexpr std::string_view kBodyPath = "base\\body.mesh";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The tetrahedron body shaped by one set: "lift" (group Chest, 0 to 1, default 0), "width"
// (no group, -1 to 2, default 0.5) and "push" (group chest, 0 to 2, default 1, moves forward).
Shaping prepared_shaping() {
  // The raw text appended at the end adds "push" as a third slider. The group is spelled "Chest"
  // for lift and "chest" for push, so a reset by group reaches both sliders just when letter case
  // is ignored.
  const std::string text = testkit::lift_width_set("Fixture", kBodyPath, "group = \"Chest\"\nmin = 0\nmax = 1", "",
                                                         R"toml(
[[profile.slider]]
id = "push"
label = "Push"
group = "chest"
min = 0
max = 2
default = 1

[[profile.slider.key]]
at = 2

[[profile.slider.key.op]]
kind = "transform"
region = "all"
translate = [0, 0.1, 0]
)toml");
  // The checks in this helper are EXPECT_*, since ASSERT_* returns without a value and cannot be
  // used in a function that returns a Shaping.
  auto set = config::parse_slider_set(text);
  EXPECT_TRUE(set.has_value()) << (set ? "" : config::fmt_config_error(set.error()));
  Shaping shaping;
  shaping.slider_sets.push_back(std::move(*set));
  shaping.selected_slider_set = 0;
  // The selected index and the body must both be in place before prepare_selected_set, which
  // matches one to the other and builds morph. Its result is an error text, so nullopt means
  // success.
  install_body(shaping, body_fixtures::tetra_body({"Body", std::string(kBodyPath), std::nullopt}));
  EXPECT_EQ(prepare_selected_set(shaping), std::nullopt);
  EXPECT_TRUE(shaping.morph.has_value());
  return shaping;
}

TEST(SetSliderValue, ClampsToTheRangeAndRefusesWhatItCannotStore) {
  struct Case {
    const char* rule;
    std::string id;
    float value;
    std::optional<float> stored;  // none: refused, the value stays at the default
  };
  const Case cases[] = {
      {"inside the range", "width", 1.25f, 1.25f},
      {"above the maximum: the maximum", "lift", 5.0f, 1.0f},
      {"below the minimum: the minimum", "width", -7.5f, -1.0f},
      {"at an end", "push", 2.0f, 2.0f},
      {"NaN is refused", "lift", kNaN, std::nullopt},
      {"infinity is refused", "lift", kInf, std::nullopt},
      {"minus infinity is refused", "width", -kInf, std::nullopt},
      {"an unknown id is refused", "hips", 0.5f, std::nullopt},
      {"ids are exact", "LIFT", 0.5f, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps a stored value or a revision step from reaching the next
    // one.
    Shaping shaping = prepared_shaping();
    const morph::SliderValues before = shaping.slider_values;
    const uint64_t revision = shaping.revision;
    EXPECT_EQ(set_slider_value(shaping, c.id, c.value), c.stored.has_value()) << c.rule;
    if (c.stored) {
      EXPECT_EQ(shaping.slider_values.at(c.id), *c.stored) << c.rule;
      EXPECT_EQ(shaping.revision, revision + 1) << c.rule << ": one step";
    } else {
      EXPECT_EQ(shaping.slider_values, before) << c.rule;
      EXPECT_EQ(shaping.revision, revision) << c.rule << ": nothing changed, no step";
    }
  }

  Shaping no_model = prepared_shaping();
  // The set stays selected and the values stay in the map; dropping the model alone is enough to
  // make a known id with a valid value be refused.
  no_model.morph.reset();
  EXPECT_FALSE(set_slider_value(no_model, "lift", 0.5f)) << "without a model no slider is active";
}

// Of the five values, lift (0.25) and width (9, clamped to 2) are stored. The unknown "b", the NaN
// for push and the wrongly cased "LIFT" come back in input order. A refusal does not stop the
// call: width is stored although "b" before it was refused.
TEST(SetSliderValues, StoresEachAsOneChangeAndNamesTheRefusedInOrder) {
  Shaping shaping = prepared_shaping();
  const uint64_t revision = shaping.revision;
  const std::vector<std::pair<std::string, float>> values = {
      {"lift", 0.25f}, {"b", 1.0f}, {"width", 9.0f}, {"push", kNaN}, {"LIFT", 0.5f}};
  EXPECT_EQ(set_slider_values(shaping, values), (std::vector<std::string>{"b", "push", "LIFT"}));
  EXPECT_EQ(shaping.slider_values.at("lift"), 0.25f);
  EXPECT_EQ(shaping.slider_values.at("width"), 2.0f);
  EXPECT_EQ(shaping.slider_values.at("push"), 1.0f) << "a refused value leaves the old one";
  EXPECT_EQ(shaping.revision, revision + 1) << "one step for the call, not one per value";

  const std::vector<std::pair<std::string, float>> refused = {{"hips", 1.0f}, {"lift", kInf}};
  EXPECT_EQ(set_slider_values(shaping, refused).size(), 2u);
  EXPECT_EQ(set_slider_values(shaping, {}).size(), 0u);
  EXPECT_EQ(shaping.revision, revision + 1) << "calls that store nothing take no step";
}

// An empty pick means every slider. An id and a group given together are joined, not intersected:
// width plus the two Chest sliders gives 3 resets. The return value counts the sliders reset, and
// a count of 0 leaves the revision alone.
TEST(ResetSliders, PutsOneAGroupOrAllBackAtTheirDefaults) {
  struct Case {
    const char* rule;
    SliderPick pick;
    size_t resets;
    morph::SliderValues after;
  };
  const Case cases[] = {
      {"one by its id", {{"width"}, std::nullopt}, 1, {{"lift", 1.0f}, {"width", 0.5f}, {"push", 0.0f}}},
      {"a group, ASCII case ignored", {{}, std::string("CHEST")}, 2, {{"lift", 0.0f}, {"width", -1.0f}, {"push", 1.0f}}},
      {"sliders without a group are in General", {{}, std::string("general")}, 1,
       {{"lift", 1.0f}, {"width", 0.5f}, {"push", 0.0f}}},
      {"an id and a group together", {{"width"}, std::string("Chest")}, 3,
       {{"lift", 0.0f}, {"width", 0.5f}, {"push", 1.0f}}},
      {"all", {}, 3, {{"lift", 0.0f}, {"width", 0.5f}, {"push", 1.0f}}},
      {"a group that has none", {{}, std::string("Legs")}, 0, {{"lift", 1.0f}, {"width", -1.0f}, {"push", 0.0f}}},
  };
  for (const Case& c : cases) {
    Shaping shaping = prepared_shaping();
    // Each start value differs from its slider's default (0, 0.5 and 1), so a slider the reset
    // missed shows up in the compared map. The call returns the refused ids, so an empty result
    // means all three were stored.
    const std::vector<std::pair<std::string, float>> moved = {{"lift", 1.0f}, {"width", -1.0f}, {"push", 0.0f}};
    ASSERT_TRUE(set_slider_values(shaping, moved).empty());
    const uint64_t revision = shaping.revision;
    EXPECT_EQ(reset_sliders(shaping, c.pick), c.resets) << c.rule;
    EXPECT_EQ(shaping.slider_values, c.after) << c.rule;
    EXPECT_EQ(shaping.revision, revision + (c.resets > 0 ? 1 : 0)) << c.rule;
  }

  Shaping no_model = prepared_shaping();
  no_model.morph.reset();
  EXPECT_EQ(reset_sliders(no_model, {}), 0u);
}

// Two of the five entries are taken: lift 3 becomes 1 and push 0.5 is kept. Width's NaN leaves its
// old 0.5, while "hips" and "Lift" match no active slider. The return value is the number taken,
// and both share one revision step.
TEST(ApplyStoredValues, TakesTheActiveSlidersFiniteValuesClamped) {
  Shaping shaping = prepared_shaping();
  const uint64_t revision = shaping.revision;
  const morph::SliderValues stored = {{"lift", 3.0f}, {"width", kNaN}, {"push", 0.5f}, {"hips", 1.0f}, {"Lift", 0.0f}};
  EXPECT_EQ(apply_stored_values(shaping, stored), 2u);
  EXPECT_EQ(shaping.slider_values, (morph::SliderValues{{"lift", 1.0f}, {"width", 0.5f}, {"push", 0.5f}}))
      << "clamped; the NaN and the ids of no active slider left out";
  EXPECT_EQ(shaping.revision, revision + 1);

  // Neither call takes a value, so the revision still stands one step above its start.
  EXPECT_EQ(apply_stored_values(shaping, {{"width", -kInf}}), 0u);
  EXPECT_EQ(apply_stored_values(shaping, {}), 0u);
  EXPECT_EQ(shaping.revision, revision + 1);
}

TEST(ShapingRevision, EveryChangeOfTheBodyOrItsModelTakesOneStep) {
  Shaping shaping = prepared_shaping();
  uint64_t revision = shaping.revision;
  // Compares with the revision of the previous check and then moves that mark forward. It has to
  // follow each change directly, since two changes between checks would show as two steps and
  // fail.
  const auto stepped = [&](const char* change) {
    EXPECT_EQ(shaping.revision, revision + 1) << change;
    revision = shaping.revision;
  };
  // The set and the body are the same as before, yet preparing again still counts as a change.
  EXPECT_EQ(prepare_selected_set(shaping), std::nullopt);
  stepped("the set prepared again");
  install_body(shaping, body_fixtures::tetra_body({"Other", std::string(kBodyPath), std::nullopt}));
  stepped("a body installed");
  // Writing the path directly takes no step, so the single step checked next belongs to
  // prepare_selected_set. That call fails here, but it also drops the old model, which changes the
  // shape and so must move the revision.
  shaping.loaded->entry.depot_path = "base\\else.mesh";
  EXPECT_EQ(prepare_selected_set(shaping), "Fixture has no profile for Other");
  stepped("a set without a profile for the body");
  EXPECT_FALSE(shaping.morph.has_value());
  unload_body(shaping);
  stepped("the body unloaded");
  EXPECT_FALSE(shaping.loaded.has_value());
  EXPECT_TRUE(shaping.slider_values.empty());
}

// The map is replaced by one holding lift alone. The result keeps 0.75 for lift and adds 0.5 for
// width and 1 for push from the profile's defaults. Without a model there are no defaults to take,
// so the incomplete map comes back.
TEST(SliderValuesWithDefaults, FillsTheActiveProfilesMissingSliders) {
  Shaping shaping = prepared_shaping();
  shaping.slider_values = {{"lift", 0.75f}};
  EXPECT_EQ(slider_values_with_defaults(shaping), (morph::SliderValues{{"lift", 0.75f}, {"width", 0.5f}, {"push", 1.0f}}));
  shaping.morph.reset();
  EXPECT_EQ(slider_values_with_defaults(shaping), shaping.slider_values) << "no active profile: as they are";
}

TEST(ShapingShapedPositions, EvaluatedOncePerRevision) {
  Shaping shaping = prepared_shaping();
  // Holding a copy of the first result keeps its positions alive, so the later comparison of
  // addresses cannot be fooled by new positions placed at the old address.
  const SharedPositions first = *shaped_positions(shaping);
  EXPECT_EQ(shaped_positions(shaping)->get(), first.get()) << "an unchanged revision shares the result";

  // a value written past the mutators is not seen until the revision moves
  shaping.slider_values["lift"] = 1.0f;
  EXPECT_EQ(shaped_positions(shaping)->get(), first.get());
  // Lift already holds 1 from the direct write, so storing the same value again still takes a
  // step. That step is what makes the next call evaluate the shape anew.
  ASSERT_TRUE(set_slider_value(shaping, "lift", 1.0f));
  const SharedPositions lifted = *shaped_positions(shaping);
  EXPECT_NE(lifted.get(), first.get());
  // Lift went from its default 0 to 1, which raises this vertex by 0.1 along z. The tolerance
  // allows for float rounding.
  EXPECT_NEAR((*lifted)[0][3].z - (*first)[0][3].z, 0.1f, 1e-5f);
}

}  // namespace tvl::app::bodies::shaping_test
