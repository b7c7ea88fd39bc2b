#include "testkit/lib/sample_slider_sets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
using sample_game_test::shared_bodies;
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
    auto written = write_sample_slider_sets(made->folder(), shared_bodies());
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
  return red4::glb_submeshes(mesh_of(shared_bodies(), depot_path));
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

// [SECTION] Every seed's proportions

// Per vertex of a submesh, the vertices it shares a triangle edge with.
std::vector<std::vector<uint32_t>> neighbours(const morph::Submesh& part) {
  std::vector<std::vector<uint32_t>> out(part.positions.size());
  for (size_t t = 0; t + 2 < part.indices.size(); t += 3) {
    for (size_t k = 0; k < 3; ++k) {
      const uint32_t a = part.indices[t + k], b = part.indices[t + (k + 1) % 3];
      out[a].push_back(b);
      out[b].push_back(a);
    }
  }
  return out;
}

// How one slider at 1 moved the body: the largest move, and the largest bend of the move's
// length over the surface (a vertex's against the mean of its neighbours'), over the submeshes of
// the first level of detail. A region's weight that changes fast (a box's narrow band, a hard
// edge) bends; a swell fading over centimetres hardly does.
struct MoveShape {
  float largest = 0.0f;
  float bend = 0.0f;
};

MoveShape move_shape(const std::vector<morph::Submesh>& parts, const std::vector<bool>& first_lod,
                     const morph::MorphedPositions& moved) {
  MoveShape out;
  for (size_t s = 0; s < parts.size(); ++s) {
    if (!first_lod[s]) continue;
    const std::vector<std::vector<uint32_t>> around = neighbours(parts[s]);
    const auto length = [&](uint32_t v) { return glm::length(moved[s][v] - parts[s].positions[v]); };
    for (uint32_t v = 0; v < parts[s].positions.size(); ++v) {
      out.largest = std::max(out.largest, length(v));
      if (around[v].empty()) continue;
      float mean = 0.0f;
      for (uint32_t n : around[v]) mean += length(n);
      mean /= static_cast<float>(around[v].size());
      out.bend = std::max(out.bend, std::abs(length(v) - mean));
    }
  }
  return out;
}

// For several seeds (other proportions of female and male V): the sample set's profiles fit every
// player body, and each shaping slider at 1 moves female V by at least a centimetre where its name
// says and nowhere else, as a smooth swell without a crease or a band's edge (no vertex's move
// stands apart from its neighbours' by more than a small share of the largest move).
TEST(SampleSliderSets, EverySeedsProportionsFitAndEachSliderMovesItsPartSmoothly) {
  for (const uint64_t seed : {1u, 2u, 3u, 11u, 29u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    SampleGameOptions options;
    options.seed = seed;
    options.phantom_liberty = false;
    // the bodies alone: the sets and the checks read nothing else of the game
    auto game = build_sample_bodies(options);
    ASSERT_TRUE(game.has_value()) << game.error();
    auto texts = sample_slider_sets(*game);
    ASSERT_TRUE(texts.has_value()) << texts.error();
    auto set = config::parse_slider_set(texts->fitting);
    ASSERT_TRUE(set.has_value()) << config::fmt_config_error(set.error());

    for (size_t b = 0; b < 4; ++b) {
      const std::vector<morph::Submesh> parts = red4::glb_submeshes(mesh_of(*game, red4::GAME_BODIES[b].depot_path));
      const auto profile = config::find_profile_for_depot_path(*set, red4::GAME_BODIES[b].depot_path);
      ASSERT_TRUE(profile.has_value()) << b;
      const auto own = static_cast<uint32_t>(parts.size());
      EXPECT_TRUE(
          morph::compile_morph_for_authored_mesh(red4::trim_morph_set_to_submeshes(*set, *profile, own), *profile, parts)
              .has_value())
          << red4::GAME_BODIES[b].depot_path;
    }

    // female V as the application shapes her: her arms joined, the set widened to them
    const red4::GlbMesh body_mesh = mesh_of(*game, red4::GAME_BODIES[0].depot_path);
    const red4::GlbMesh arms_mesh = mesh_of(*game, red4::arms_for_body(red4::GAME_BODIES[0].depot_path)->full);
    const std::vector<morph::Submesh> body = red4::glb_submeshes(body_mesh);
    const red4::ArmJoin join = red4::join_arms_to_body(body, red4::glb_submeshes(arms_mesh));
    std::vector<bool> first_lod = red4::top_lod_mask(body_mesh);
    const std::vector<bool> arms_first_lod = red4::top_lod_mask(arms_mesh);
    first_lod.insert(first_lod.end(), arms_first_lod.begin(), arms_first_lod.end());
    const config::SliderConfig widened = red4::extend_morph_set_with_arms(*set, 0, join);
    auto model = morph::compile_morph_for_authored_mesh(widened, 0, join.submeshes);
    ASSERT_TRUE(model.has_value()) << config::fmt_config_error(model.error());
    const std::vector<morph::Submesh>& joined = join.submeshes;
    float top = 0.0f;
    for (const morph::Submesh& part : body)
      for (const glm::vec3& p : part.positions) top = std::max(top, p.z);

    struct Case {
      std::string_view slider;
      float low, high;  // the heights, as shares of the body's, where it may move her
      bool arms;        // whether it moves the joined arms (and only them)
    };
    const Case cases[] = {
        {kSampleChestSlider, 0.62f, 0.95f, false},
        {kSampleWaistSlider, 0.5f, 0.8f, false},
        {kSampleHipsSlider, 0.38f, 0.75f, false},
        {kSampleLowerLegsSlider, 0.0f, 0.36f, false},
        {kSampleArmsSlider, 0.0f, 1.0f, true},
    };
    // the measure tells a band from a swell: the plain boxes the unfitting set keeps (given the
    // body's vertex counts) bend the breast slider's move past the limit
    if (seed == 1u) {
      auto boxes = config::parse_slider_set(texts->unfitting);
      ASSERT_TRUE(boxes.has_value());
      boxes->profile[0].vertex_counts = morph::submesh_vertex_counts(body);
      const config::SliderConfig boxes_widened = red4::extend_morph_set_with_arms(*boxes, 0, join);
      auto boxes_model = morph::compile_morph_for_authored_mesh(boxes_widened, 0, join.submeshes);
      ASSERT_TRUE(boxes_model.has_value()) << config::fmt_config_error(boxes_model.error());
      const MoveShape band = move_shape(
          join.submeshes, first_lod,
          morph::evaluate_morph(*boxes_model, morph::values_with_defaults(boxes_widened.profile[0],
                                                                          {{std::string(kSampleChestSlider), 1.0f}})));
      std::printf("boxes: breasts largest move %.4f m, bend %.5f m (%.3f of it)\n", band.largest, band.bend,
                  band.bend / band.largest);
      EXPECT_GT(band.bend, 0.15f * band.largest);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.slider);
      const morph::MorphedPositions moved = morph::evaluate_morph(
          *model, morph::values_with_defaults(widened.profile[0], {{std::string(c.slider), 1.0f}}));
      const MoveShape shape = move_shape(joined, first_lod, moved);
      EXPECT_GT(shape.largest, 0.007f);
      EXPECT_LT(shape.bend, 0.15f * shape.largest) << "largest move " << shape.largest;
      std::printf("seed %llu %s: largest move %.4f m, bend %.5f m (%.3f of it)\n", static_cast<unsigned long long>(seed),
                  std::string(c.slider).c_str(), shape.largest, shape.bend, shape.bend / shape.largest);
      for (size_t s = 0; s < joined.size(); ++s) {
        const bool arm = s >= join.first_arm_submesh;
        for (size_t v = 0; v < joined[s].positions.size(); ++v) {
          const glm::vec3& p = joined[s].positions[v];
          const bool inside = c.arms ? arm : !arm && p.z >= c.low * top && p.z <= c.high * top;
          if (!inside) {
            ASSERT_LT(glm::length(moved[s][v] - p), 5e-4f) << "submesh " << s << " vertex " << v << " z " << p.z;
          }
        }
      }
    }
  }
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

  auto texts = sample_slider_sets(shared_bodies());
  ASSERT_TRUE(texts.has_value()) << texts.error();
  EXPECT_EQ(read_file_bytes(configs / kSampleSliderSetFile), texts->fitting);
  EXPECT_EQ(read_file_bytes(configs / kUnfittingSliderSetFile), texts->unfitting);
  EXPECT_FALSE(fs::exists(configs / "sample_v_bodies.corvs.tmp"));

  // without --out only the sets are written, the same for the same seed (a sample game written
  // earlier gets them so)
  const fs::path alone = scratch.root() / "alone";
  command.args = {"--seed", std::to_string(sample_game_test::kSharedSeed), "--slider-sets", alone.string()};
  run = platform::run_captured(command, std::chrono::minutes(5));
  ASSERT_TRUE(run.has_value());
  ASSERT_TRUE(run->status.success()) << run->err;
  EXPECT_EQ(run->out, "wrote the slider sets to " + alone.string() + "\n");
  EXPECT_EQ(read_file_bytes(alone / kSampleSliderSetFile), texts->fitting);
  EXPECT_EQ(read_file_bytes(alone / kUnfittingSliderSetFile), texts->unfitting);
  std::vector<fs::path> written;
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch.root())) written.push_back(entry.path().filename());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<fs::path>{"alone", "game", "test configs"}));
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
