// The loaded body's rest shape and the build's shaping seen from the App, on the sample game
// with the WolvenKit stand-in: the build's lookup of female V's bodies agrees with the
// application's, the small- and big-breast bodies load with the plain body's rest shape (arms
// kept) and the plain body without one, the preview's refit target of the big-breast body
// starts from that rest shape, and the loaded body's fitted set compiles the same morph as the
// build's shaping of that body.
#include "app/bodies/body_load.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/app.h"
#include "app/bodies/slider_sets.h"
#include "app/model/project/groups.h"
#include "app/kit/settings/user_folders.h"
#include "app/wardrobe/garment_refit.h"
#include "core/config/profile_match.h"
#include "red4/build/rest_shape.h"
#include "red4/build/shaping.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/refit_garments.h"
#include "red4/shared_types.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/sample_game_cache.h"
#include "testkit/lib/sample_slider_sets.h"

namespace tvl::app::bodies::rest_shape_load_test {

// The table order is plain, big, small, and the tests below depend on these positions.
const std::string_view kPlain = red4::GAME_BODIES[0].depot_path;
const std::string_view kBig = red4::GAME_BODIES[1].depot_path;
const std::string_view kSmall = red4::GAME_BODIES[2].depot_path;

// [the build's lookup of female V's bodies]

TEST(FeminineBodyLookup, TheBuildsLookupAgreesWithTheApplicationsForEveryGameBody) {
  // The two lookups return different enums, so the build's answer is translated before comparing.
  // No answer stays no answer, which means that bodies unknown to both lookups have to agree as
  // well.
  const auto as_fit = [](std::optional<red4::FeminineBody> body) -> std::optional<project::WardrobeFit> {
    if (!body) return std::nullopt;
    switch (*body) {
      case red4::FeminineBody::Plain: return project::WardrobeFit::Default;
      case red4::FeminineBody::SmallBreasts: return project::WardrobeFit::Small;
      case red4::FeminineBody::BigBreasts: return project::WardrobeFit::Big;
    }
    // Reached just for a value outside the three named ones, as each of those returns from the
    // switch.
    return std::nullopt;
  };
  size_t variants = 0;
  for (const red4::GameBody& body : red4::GAME_BODIES) {
    EXPECT_EQ(as_fit(red4::feminine_body_of(body.depot_path)), project::female_body_variant_of(body.depot_path))
        << body.label;
    // Without this count the loop would also pass if both lookups recognised nothing. The total of
    // three shows that every variant was really met.
    if (red4::feminine_body_of(body.depot_path)) ++variants;
  }
  EXPECT_EQ(variants, 3u);
}

// [the body loader]

class LoadedRestShape : public ::testing::Test {
 protected:
  // One App serves the whole suite, so the loaded body and the slider state carry over between
  // tests. Each test therefore loads the body it needs instead of relying on what an earlier one
  // left.
  static void SetUpTestSuite() {
    testkit::HeadlessAppOptions options = testkit::quiet_start_options();
    options.warm_cache = true;  // what a build took out of the game is there: loads are not checked for it
    headless_ = new testkit::HeadlessApp(std::move(options));
  }
  static void TearDownTestSuite() {
    // Deleted by hand so that the App goes down at the end of the suite, not during the
    // destruction of static objects at exit.
    delete headless_;
    headless_ = nullptr;
  }

  static App& app() { return headless_->app(); }

  // Loads the game body at `depot_path` and waits for it.
  static const LoadedBody& load(std::string_view depot_path) {
    // The depot path doubles as the label, and the empty third field marks a body without an
    // imported folder.
    load_body(app(), {std::string(depot_path), std::string(depot_path), std::nullopt});
    EXPECT_TRUE(headless_->pump_until_idle());
    // The walk is waited for separately, after the load is idle: the arms joined for it are part
    // of what the tests read.
    EXPECT_TRUE(headless_->wait_for_walk());
    EXPECT_TRUE(app().shaping.loaded.has_value()) << app().tasks.status.text;
    EXPECT_EQ(app().shaping.loaded->entry.depot_path, depot_path);
    // Refers to the App's one loaded body, which the next load replaces. Finish with the result
    // before calling this again.
    return *app().shaping.loaded;
  }

  static red4::PipelineContext context() {
    // Dereferences the tool and the game, so the App has to have found both by this point.
    return red4::PipelineContext{settings::data_folder(), *app().env.wolvenkit_cli, *app().env.game};
  }

  // The plain body's submeshes, from the cache the loads filled.
  static std::vector<morph::Submesh> plain_body() {
    auto exported = red4::export_mesh_cached(context(), kPlain, {});
    EXPECT_TRUE(exported.has_value());
    // A failed export is passed on as the mesh's error, so both expectations report it and the
    // result is an empty list instead of a crash.
    auto mesh = exported ? red4::load_exported_mesh(*exported) : red4::Red4Result<red4::GlbMesh>(std::unexpected(exported.error()));
    EXPECT_TRUE(mesh.has_value());
    return mesh ? red4::glb_submeshes(*mesh) : std::vector<morph::Submesh>{};
  }

  inline static testkit::HeadlessApp* headless_ = nullptr;
};

TEST_F(LoadedRestShape, TheBreastSizeBodiesGetThePlainRestShapeWithTheirArmsAndThePlainBodyNone) {
  const std::vector<morph::Submesh> plain = plain_body();
  for (const std::string_view path : {kSmall, kBig}) {
    SCOPED_TRACE(path);
    const LoadedBody& body = load(path);
    ASSERT_NE(body.walk_arms, nullptr) << "V's arms are joined for the walk";
    // Parts below this index are the body's own; from it on they are V's joined arms.
    const size_t own = body.walk_arms->join.first_arm_submesh;
    // Keeps `plain[s]` within range below, where it is read for each `s` under `own`.
    ASSERT_EQ(own, plain.size());
    ASSERT_TRUE(body.rest_shape.has_value());
    ASSERT_EQ(body.rest_shape->size(), body.parts.size());
    for (size_t s = 0; s < body.parts.size(); ++s) {
      EXPECT_EQ((*body.rest_shape)[s].name, body.parts[s].name);
      // Own parts take the plain body's positions and arm parts keep theirs. With two own parts
      // out of four, parts 0 and 1 would come from the plain body, and 2 and 3 would be unchanged.
      EXPECT_EQ((*body.rest_shape)[s].positions, s < own ? plain[s].positions : body.parts[s].positions);
    }
  }
  EXPECT_EQ(load(kPlain).rest_shape, std::nullopt);
  // The rest shape is a matter of the breast sizes alone: the next body in the table gets none
  // either.
  EXPECT_EQ(load(red4::GAME_BODIES[3].depot_path).rest_shape, std::nullopt);
}

TEST_F(LoadedRestShape, TheBigBreastBodysRefitTargetStartsFromThePlainRestPositions) {
  const LoadedBody& body = load(kBig);
  ASSERT_TRUE(body.rest_shape.has_value());
  // The target is made from whatever body the App has loaded, so the load above has to come first.
  const std::shared_ptr<const refit::RefitTarget> target = wardrobe::body_refit_target(app());
  ASSERT_NE(target, nullptr);

  const std::optional<SharedPositions> shape = shaped_positions(app());
  // Two levels are checked: the optional, and the shared pointer inside it.
  ASSERT_TRUE(shape && *shape);
  const red4::MorphedPositions& shaped = **shape;
  // Both merges use the same shaped positions and differ in their base, so a mismatch below points
  // to the rest shape.
  const red4::RefitBody from_plain = red4::merge_body_submeshes(*body.rest_shape, shaped, body.first_lod);
  const red4::RefitBody from_own = red4::merge_body_submeshes(body.parts, shaped, body.first_lod);
  EXPECT_EQ(target->base.positions, from_plain.base_positions);
  EXPECT_EQ(target->morphed.positions, from_plain.shaped_positions);
  // Guards the test itself: if both bases were equal in the sample game, the comparison with the
  // plain one would prove nothing.
  EXPECT_NE(target->base.positions, from_own.base_positions) << "the big-breast body is not its own rest shape";
}

TEST_F(LoadedRestShape, TheLoadedBodysFittedSetAndTheBuildsShapingCompileTheSameMorph) {
  App& a = app();
  load_slider_sets_from(a, {testkit::cached_sample_game({}).slider_sets});
  const LoadedBody& body = load(kPlain);
  // Clears any earlier choice, so that the check after the loop fails if the sample set is not
  // offered for this body.
  a.shaping.selected_slider_set.reset();
  for (const size_t index : slider_sets_for_body(a))
    if (a.shaping.slider_sets[index].config.name == testkit::kSampleSliderSetName) a.shaping.selected_slider_set = index;
  ASSERT_TRUE(a.shaping.selected_slider_set.has_value());
  // Compiles the morph for the selected set, so it needs both the loaded body and the selection.
  // Sliders are set afterwards, on the result.
  prepare_slider_set(a);
  ASSERT_TRUE(a.shaping.morph.has_value()) << a.tasks.status.text;
  // Two sliders at full and one at a negative half, so that several sliders add up and one of them
  // works in reverse.
  const morph::SliderValues values = {{std::string(testkit::kSampleChestSlider), 1.0f},
                                      {std::string(testkit::kSampleArmsSlider), 1.0f},
                                      {std::string(testkit::kSampleHipsSlider), -0.5f}};
  for (const auto& [id, value] : values) ASSERT_TRUE(set_slider_value(a.shaping, id, value)) << id;
  const std::optional<SharedPositions> loaded_shape = shaped_positions(a);
  ASSERT_TRUE(loaded_shape && *loaded_shape);

  // Filled from the App's own state, with the same set, profile and values, so that the two sides
  // differ in nothing but the path that computes the shape.
  red4::BuildBody build;
  build.label = body.entry.label;
  build.depot_path = body.entry.depot_path;
  build.slider_set = a.shaping.slider_sets[*a.shaping.selected_slider_set];
  build.profile = a.shaping.profile_index;
  build.values = values;
  auto shaped = red4::shape_build_body(build, context(), {});
  ASSERT_TRUE(shaped.has_value()) << shaped.error().chain_text();
  // The submeshes are compared first, because positions can be matched up only when both sides
  // have the same parts in the same order.
  EXPECT_EQ(shaped->body.submeshes, body.parts);
  // An exact comparison without tolerance: the preview and the build have to give identical
  // numbers.
  EXPECT_EQ(shaped->body.positions, **loaded_shape);
}

}  // namespace tvl::app::bodies::rest_shape_load_test
