#include "testkit/lib/sample_slider_sets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/base/atomic_file.h"
#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "core/morph/compile.h"
#include "core/morph/evaluate.h"
#include "platform/process.h"
#include "red4/bodies/arms.h"
#include "red4/bodies/arms_slider_data.h"
#include "red4/shared_types.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::testkit::sample_slider_sets_test {

namespace fs = std::filesystem;
using sample_game_test::mesh_of;
using sample_game_test::shared_game;

// The shared game's two sets, written once into a scratch folder and loaded back.
struct WrittenSets {
  GameTree tree{false};
  config::SliderConfig fitting;
  config::SliderConfig unfitting;
  fs::path folder() const { return tree.root() / "configs"; }
};

const WrittenSets& written_sets() {
  static std::unique_ptr<WrittenSets> sets = [] {
    auto made = std::make_unique<WrittenSets>();
    auto written = write_sample_slider_sets(made->folder(), shared_game().game);
    if (!written) throw std::runtime_error(written.error());
    auto fitting = config::load_slider_set(made->folder() / kSampleSliderSetFile);
    if (!fitting) throw std::runtime_error(config::fmt_config_error(fitting.error()));
    auto unfitting = config::load_slider_set(made->folder() / kUnfittingSliderSetFile);
    if (!unfitting) throw std::runtime_error(config::fmt_config_error(unfitting.error()));
    made->fitting = std::move(*fitting);
    made->unfitting = std::move(*unfitting);
    return made;
  }();
  return *sets;
}

std::vector<morph::Submesh> body_parts(std::string_view depot_path) {
  return red4::glb_submeshes(mesh_of(shared_game().game, depot_path));
}

const config::Slider* slider_of(const config::Profile& profile, std::string_view id) {
  for (const config::Slider& slider : profile.slider)
    if (slider.id == id) return &slider;
  return nullptr;
}

// Largest distance any vertex of submesh `s` moved.
float largest_move(const std::vector<morph::Submesh>& base, const morph::MorphedPositions& moved, size_t s) {
  float largest = 0.0f;
  for (size_t v = 0; v < base[s].positions.size(); ++v)
    largest = std::max(largest, glm::length(moved[s][v] - base[s].positions[v]));
  return largest;
}

TEST(SampleSliderSets, BothSetsLoadAsFormatTwoWithTheirNames) {
  const WrittenSets& sets = written_sets();
  EXPECT_EQ(sets.fitting.config.name, kSampleSliderSetName);
  EXPECT_EQ(sets.fitting.config.format_version, 2u);
  EXPECT_EQ(sets.unfitting.config.name, kUnfittingSliderSetName);
  EXPECT_EQ(sets.fitting.path, sets.folder() / kSampleSliderSetFile);
  ASSERT_EQ(sets.fitting.profile.size(), 2u);
  EXPECT_THAT(sets.fitting.profile[0].depot_paths,
              ::testing::ElementsAre(red4::GAME_BODIES[0].depot_path, red4::GAME_BODIES[1].depot_path,
                                     red4::GAME_BODIES[2].depot_path));
  EXPECT_THAT(sets.fitting.profile[1].depot_paths, ::testing::ElementsAre(red4::GAME_BODIES[3].depot_path));
}

TEST(SampleSliderSets, SlidersHoldChestAndHipsSlidersFixedMoversSmoothingAndTheNippleEffects) {
  for (const config::Profile& profile : written_sets().fitting.profile) {
    SCOPED_TRACE(profile.name);
    const auto count_if = [&](auto rule) { return std::count_if(profile.slider.begin(), profile.slider.end(), rule); };
    std::vector<std::string> ids;
    for (const config::Slider& s : profile.slider) ids.push_back(s.id);
    EXPECT_THAT(ids, ::testing::ElementsAre(kSampleChestSlider, kSampleWaistSlider, kSampleHipsSlider, kSampleLowerLegsSlider,
                                            kSampleSmoothSlider, kSampleArmsSlider, kSampleNippleSizeSlider,
                                            kSampleNippleProtrusionSlider));
    EXPECT_EQ(count_if([](const config::Slider& s) { return s.group == "Chest"; }), 1);
    EXPECT_EQ(count_if([](const config::Slider& s) { return s.group == "Hips"; }), 1);
    EXPECT_EQ(count_if([](const config::Slider& s) { return s.moves_fixed; }), 2);
    ASSERT_NE(slider_of(profile, kSampleArmsSlider), nullptr);
    EXPECT_TRUE(slider_of(profile, kSampleArmsSlider)->moves_fixed);
    EXPECT_EQ(slider_of(profile, kSampleNippleSizeSlider)->effect, config::Effect::nipple_size);
    EXPECT_EQ(slider_of(profile, kSampleNippleSizeSlider)->label, "Nipple Size");
    EXPECT_EQ(slider_of(profile, kSampleNippleProtrusionSlider)->effect, config::Effect::nipple_protrusion);
    EXPECT_EQ(slider_of(profile, kSampleNippleProtrusionSlider)->label, "Nipple Protrusion");
    // the arms' regions lie on the submeshes after the body's own
    const auto arm_regions = std::count_if(profile.region.begin(), profile.region.end(), [&](const config::Region& r) {
      return r.submesh >= profile.vertex_counts.size();
    });
    EXPECT_GT(arm_regions, 0);
    EXPECT_EQ(count_if([](const config::Slider& s) { return s.smooth.has_value(); }), 1);
    const config::Slider* chest = slider_of(profile, kSampleChestSlider);
    ASSERT_NE(chest, nullptr);
    EXPECT_EQ(chest->group, "Chest");
    EXPECT_FALSE(chest->moves_fixed);
    ASSERT_NE(slider_of(profile, kSampleLowerLegsSlider), nullptr);
    EXPECT_TRUE(slider_of(profile, kSampleLowerLegsSlider)->moves_fixed);
    ASSERT_NE(slider_of(profile, kSampleSmoothSlider), nullptr);
    EXPECT_TRUE(slider_of(profile, kSampleSmoothSlider)->smooth.has_value());
    EXPECT_FALSE(profile.fixed_submeshes.empty()) << "the feet are the fixed submeshes";
  }
}

// Each of the four player bodies: the fitting set's profile for it compiles against its
// exact mesh; the unfitting set's profile for it is refused for its vertex counts.
TEST(SampleSliderSets, FittingSetFitsEveryPlayerBodyAndTheOtherFitsNone) {
  const WrittenSets& sets = written_sets();
  for (size_t b = 0; b < 4; ++b) {
    const std::string_view depot_path = red4::GAME_BODIES[b].depot_path;
    SCOPED_TRACE(depot_path);
    const std::vector<morph::Submesh> parts = body_parts(depot_path);
    const auto fitting = config::find_profile_for_depot_path(sets.fitting, depot_path);
    ASSERT_TRUE(fitting.has_value());
    EXPECT_EQ(*fitting, b < 3 ? 0u : 1u);
    EXPECT_EQ(sets.fitting.profile[*fitting].vertex_counts, morph::submesh_vertex_counts(parts));
    // shaped alone, the set is cut to the body's own submeshes (the arms' regions go)
    const auto own = static_cast<uint32_t>(parts.size());
    auto model =
        morph::compile_morph_for_authored_mesh(red4::trim_morph_set_to_submeshes(sets.fitting, *fitting, own), *fitting, parts);
    EXPECT_TRUE(model.has_value()) << (model ? "" : config::fmt_config_error(model.error()));

    const auto unfitting = config::find_profile_for_depot_path(sets.unfitting, depot_path);
    ASSERT_TRUE(unfitting.has_value());
    auto refused = morph::compile_morph_for_authored_mesh(red4::trim_morph_set_to_submeshes(sets.unfitting, *unfitting, own),
                                                          *unfitting, parts);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(config::fmt_config_error(refused.error()), ::testing::HasSubstr("config expects vertex counts"));
  }
  // no profile of the unfitting set has the counts of any player body
  for (const config::Profile& profile : sets.unfitting.profile) {
    for (size_t b = 0; b < 4; ++b)
      EXPECT_NE(profile.vertex_counts, morph::submesh_vertex_counts(body_parts(red4::GAME_BODIES[b].depot_path)));
  }
}

// The sliders shape the body where they say: the Chest slider moves the front of the torso,
// the fixed mover reaches the feet, defaults leave the base shape.
TEST(SampleSliderSets, SlidersShapeTheFemaleBody) {
  // as the application shapes her: her arms joined, the set widened to them
  const std::vector<morph::Submesh> body = body_parts(red4::GAME_BODIES[0].depot_path);
  const red4::ArmJoin join =
      red4::join_arms_to_body(body, body_parts(red4::arms_for_body(red4::GAME_BODIES[0].depot_path)->full));
  const config::SliderConfig set = red4::extend_morph_set_with_arms(written_sets().fitting, 0, join);
  const std::vector<morph::Submesh>& parts = join.submeshes;
  auto model = morph::compile_morph_for_authored_mesh(set, 0, parts);
  ASSERT_TRUE(model.has_value()) << config::fmt_config_error(model.error());
  const config::Profile& profile = set.profile[0];

  const morph::MorphedPositions rest = morph::evaluate_morph(*model, morph::values_with_defaults(profile, {}));
  for (size_t s = 0; s < parts.size(); ++s) EXPECT_LT(largest_move(parts, rest, s), 1e-6f) << s;

  const morph::MorphedPositions chest =
      morph::evaluate_morph(*model, morph::values_with_defaults(profile, {{std::string(kSampleChestSlider), 1.0f}}));
  float chest_move = 0.0f;
  for (size_t s = 0; s < parts.size(); ++s) chest_move = std::max(chest_move, largest_move(parts, chest, s));
  EXPECT_GT(chest_move, 0.01f);
  for (uint32_t fixed : profile.fixed_submeshes) EXPECT_LT(largest_move(parts, chest, fixed), 1e-6f) << fixed;

  const morph::MorphedPositions legs =
      morph::evaluate_morph(*model, morph::values_with_defaults(profile, {{std::string(kSampleLowerLegsSlider), 1.0f}}));
  float feet_move = 0.0f;
  for (uint32_t fixed : profile.fixed_submeshes) feet_move = std::max(feet_move, largest_move(parts, legs, fixed));
  EXPECT_GT(feet_move, 0.005f) << "moves_fixed reaches the feet";
}

// Widened to female V's joined arms, the set compiles against the joined mesh; the arms slider
// moves the arms (and nothing else does), the Chest slider leaves them in place.
TEST(SampleSliderSets, TheArmsSliderMovesTheJoinedArms) {
  const config::SliderConfig& set = written_sets().fitting;
  const std::vector<morph::Submesh> parts = body_parts(red4::GAME_BODIES[0].depot_path);
  const std::vector<morph::Submesh> arms = body_parts(red4::arms_for_body(red4::GAME_BODIES[0].depot_path)->full);
  const red4::ArmJoin join = red4::join_arms_to_body(parts, arms);
  const config::SliderConfig widened = red4::extend_morph_set_with_arms(set, 0, join);
  auto model = morph::compile_morph_for_authored_mesh(widened, 0, join.submeshes);
  ASSERT_TRUE(model.has_value()) << config::fmt_config_error(model.error());
  const config::Profile& profile = widened.profile[0];
  const auto arms_move = [&](std::string_view slider) {
    const morph::MorphedPositions shaped =
        morph::evaluate_morph(*model, morph::values_with_defaults(profile, {{std::string(slider), 1.0f}}));
    float largest = 0.0f;
    for (size_t s = join.first_arm_submesh; s < join.submeshes.size(); ++s)
      largest = std::max(largest, largest_move(join.submeshes, shaped, s));
    return largest;
  };
  EXPECT_GT(arms_move(kSampleArmsSlider), 0.005f);
  EXPECT_LT(arms_move(kSampleChestSlider), 1e-6f);
  EXPECT_LT(arms_move(kSampleNippleSizeSlider), 1e-6f);

  // the body alone: the arms slider and its regions trimmed away, the rest compiles
  const config::SliderConfig trimmed = red4::trim_morph_set_to_submeshes(set, 0, static_cast<uint32_t>(parts.size()));
  EXPECT_EQ(slider_of(trimmed.profile[0], kSampleArmsSlider), nullptr);
  EXPECT_TRUE(morph::compile_morph_for_authored_mesh(trimmed, 0, parts).has_value());
}

// The program's option writes the same two files the library makes for the same seed.
TEST(SampleSliderSets, ProgramWritesTheSetsIntoTheNamedFolder) {
  GameTree scratch(false);
  const fs::path configs = scratch.root() / "test configs";
  platform::ProcessCommand command;
  command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/samplegame/corvane-sample-game";
  command.args = {"--out", (scratch.root() / "game").string(), "--seed", std::to_string(sample_game_test::kSharedSeed),
                  "--no-ep1", "--slider-sets", configs.string()};
  auto run = platform::run_captured(command, std::chrono::minutes(5));
  ASSERT_TRUE(run.has_value());
  ASSERT_TRUE(run->status.success()) << run->err;

  auto texts = sample_slider_sets(shared_game().game);
  ASSERT_TRUE(texts.has_value()) << texts.error();
  EXPECT_EQ(read_file_bytes(configs / kSampleSliderSetFile), texts->fitting);
  EXPECT_EQ(read_file_bytes(configs / kUnfittingSliderSetFile), texts->unfitting);
  EXPECT_FALSE(fs::exists(configs / "sample_v_bodies.corvs.tmp"));
}

// A missing folder argument is a usage error; a folder that cannot be made fails the run and
// names it.
TEST(SampleSliderSets, ProgramRefusesABadFolder) {
  GameTree scratch(false);
  ASSERT_TRUE(write_file_atomically(scratch.root() / "plain file", "x", "tmp"));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{"--out", (scratch.root() / "a").string(), "--slider-sets"}, 2, "unknown argument `--slider-sets`"},
      {{"--out", (scratch.root() / "b").string(), "--no-ep1", "--slider-sets", (scratch.root() / "plain file" / "configs").string()},
       1, (scratch.root() / "plain file" / "configs").string()},
  };
  for (const Case& c : cases) {
    platform::ProcessCommand command;
    command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/samplegame/corvane-sample-game";
    command.args = c.args;
    auto run = platform::run_captured(command, std::chrono::minutes(5));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status.code, c.code) << c.message;
    EXPECT_THAT(run->err, ::testing::HasSubstr(c.message));
  }
}

}  // namespace tvl::testkit::sample_slider_sets_test
