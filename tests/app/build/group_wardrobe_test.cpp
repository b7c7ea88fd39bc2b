// apply_fit: the refit values of set_fit into the live wardrobe or a group's stored settings.
#include "app/build/group_wardrobe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "app/base/app.h"
#include "app/bodies/groups.h"
#include "app/wardrobe/garment_preview.h"
#include "core/refit/refit_params.h"

namespace tvl::app::build::group_wardrobe_test {

using bodies::BodyGroup;

// Values away from every default, so that each written field shows.
refit::RefitParams moved_params() {
  return refit::RefitParams{.neighbors = 5,
                            .falloff_start = 0.2f,
                            .falloff_end = 0.5f,
                            .smooth_iterations = 7,
                            .min_gap = 0.01f,
                            .collision_passes = 6};
}

// A result of 0.01 m or 7 passes means the value from moved_params() was kept. Infinity is clamped
// to 12 like any large number, but NaN counts as not given and changes nothing.
TEST(ApplyFit, RoundsAndClampsTheGivenValuesAndKeepsTheCounts) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    std::optional<float> min_gap_mm;
    std::optional<float> smoothing_passes;
    float min_gap;             // metres after
    uint32_t smooth_iterations;  // after
  };
  // For example 2.5 rounds to 3, 40 stops at 12, and 250 mm stops at 100 mm and is stored as 0.1
  // m.
  const Case cases[] = {
      {std::nullopt, 2.5f, 0.01f, 3},   // halves away from zero
      {std::nullopt, 3.49f, 0.01f, 3},
      {std::nullopt, 40.0f, 0.01f, 12},  // at most 12
      {std::nullopt, -1.0f, 0.01f, 0},   // at least 0
      {std::nullopt, kInf, 0.01f, 12},
      {250.0f, std::nullopt, 0.1f, 7},   // millimetres to metres, at most 100 mm
      {5.0f, std::nullopt, 0.005f, 7},
      {-3.0f, 0.0f, 0.0f, 0},
      {std::nullopt, std::nullopt, 0.01f, 7},  // neither given: both kept
      {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 0.01f, 7},
  };
  for (const Case& c : cases) {
    // A new App for each case, so no case starts from the values another one wrote.
    const auto owned = std::make_unique<App>();
    App& app = *owned;
    // Making the group live sends the result of apply_fit to `live_refit_params`; for a group that
    // is not live it would go to `group_settings` instead.
    app.body_list.live_group = BodyGroup::female_v();
    app.wardrobe.live_refit_params = moved_params();
    // The follow distances are already metres here, while the gap is in millimetres. Both
    // distances are given in each case, so the checks on them hold for each row.
    apply_fit(app, BodyGroup::female_v(),
              FitArguments{.min_gap_mm = c.min_gap_mm, .smoothing_passes = c.smoothing_passes,
                           .follow_full = 0.15f, .follow_none = 0.4f});
    const refit::RefitParams& params = app.wardrobe.live_refit_params;
    // An argument that was not given shows as -99 in a failure message.
    const auto shown = ::testing::Message() << c.min_gap_mm.value_or(-99) << " mm, " << c.smoothing_passes.value_or(-99);
    EXPECT_EQ(params.min_gap, c.min_gap) << shown;
    EXPECT_EQ(params.smooth_iterations, c.smooth_iterations) << shown;
    EXPECT_EQ(params.falloff_start, 0.15f) << shown;
    EXPECT_EQ(params.falloff_end, 0.4f) << shown;
    // The call gives no value for these two counts, so they must stay at 5 and 6 and not fall back
    // to the defaults 8 and 3.
    EXPECT_EQ(params.neighbors, 5u) << shown;
    EXPECT_EQ(params.collision_passes, 6u) << shown;
  }
}

TEST(ApplyFit, DefaultsWinOverEveryOtherValue) {
  const auto owned = std::make_unique<App>();
  App& app = *owned;
  app.body_list.live_group = BodyGroup::female_v();
  app.wardrobe.live_refit_params = moved_params();
  // Each value given here is valid and differs from its default, so a single one getting past
  // `defaults` would show in the comparison.
  apply_fit(app, BodyGroup::female_v(),
            FitArguments{.defaults = true, .min_gap_mm = 5.0f, .smoothing_passes = 9.0f, .follow_full = 0.3f,
                         .follow_none = 0.9f});
  // The defaults are written out as numbers, so changing one in RefitParams fails here. The
  // neighbours and collision passes go back too, from 5 and 6 to 8 and 3, which an ordinary call
  // does not do.
  EXPECT_EQ(app.wardrobe.live_refit_params,
            (refit::RefitParams{.neighbors = 8,
                                .falloff_start = 0.12f,
                                .falloff_end = 0.35f,
                                .smooth_iterations = 4,
                                .min_gap = 0.002f,
                                .collision_passes = 3}));
}

TEST(ApplyFit, TheLiveGroupRefitsTheWardrobeAndTheOtherVGroupOnlyStoresIt) {
  const auto owned = std::make_unique<App>();
  App& app = *owned;
  app.body_list.live_group = BodyGroup::female_v();
  const FitArguments fit{.min_gap_mm = 4.0f, .smoothing_passes = 6.0f, .follow_full = 0.1f, .follow_none = 0.2f};

  // The group that is not live goes first: the checks that the live wardrobe is untouched and no
  // refit is due only mean something before the second call changes both.
  apply_fit(app, BodyGroup::male_v(), fit);
  // Stops the test here if the entry is missing, since at() below would throw.
  ASSERT_TRUE(app.body_list.group_settings.contains(BodyGroup::male_v())) << "created with the defaults";
  // A reference into the map that is read again after the second apply_fit, so the entry has to
  // stay in place through that call.
  const refit::RefitParams& stored = app.body_list.group_settings.at(BodyGroup::male_v()).wardrobe.params;
  EXPECT_EQ(stored, (refit::RefitParams{.neighbors = 8,
                                        .falloff_start = 0.1f,
                                        .falloff_end = 0.2f,
                                        .smooth_iterations = 6,
                                        .min_gap = 0.004f,
                                        .collision_passes = 3}));
  EXPECT_EQ(app.wardrobe.live_refit_params, refit::RefitParams{}) << "the live wardrobe is untouched";
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(app));

  // The same values now go to the live group. Both groups started from the defaults, so the live
  // parameters must equal the stored ones.
  apply_fit(app, BodyGroup::female_v(), fit);
  EXPECT_EQ(app.wardrobe.live_refit_params, stored);
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app)) << "the previewed garment refits on the next frame";
  EXPECT_FALSE(app.body_list.group_settings.contains(BodyGroup::female_v())) << "nothing stored for the live group";
}

}  // namespace tvl::app::build::group_wardrobe_test
