/*
 * Checks that clamp_refit_params brings each field into its range, changing one field, or the two
 * dependent falloff fields, at a time from the defaults.
 */
#include "core/refit/refit_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tvl::refit {
namespace {

TEST(ClampRefitParams, LimitsEachField) {
  const float inf = std::numeric_limits<float>::infinity();
  const auto with = [](auto change) {
    RefitParams p;
    change(p);
    return clamp_refit_params(p);
  };
  EXPECT_EQ(with([](RefitParams& p) { p.neighbors = 0; }).neighbors, 1u);
  EXPECT_EQ(with([](RefitParams& p) { p.neighbors = 100; }).neighbors, 64u);
  EXPECT_FLOAT_EQ(with([](RefitParams& p) { p.falloff_start = NAN; }).falloff_start, 0.12f);
  EXPECT_FLOAT_EQ(with([](RefitParams& p) { p.falloff_start = -1; }).falloff_start, 0.0f);
  EXPECT_FLOAT_EQ(with([](RefitParams& p) { p.falloff_start = 5; }).falloff_start, 2.0f);
  // The lower limit of falloff_end follows falloff_start: with a start of 0.2, an end of 0.1 is
  // raised to 0.201, so the falloff band never has zero width.
  EXPECT_FLOAT_EQ(with([](RefitParams& p) { p.falloff_start = 0.2f; p.falloff_end = 0.1f; }).falloff_end, 0.2f + 0.001f);
  EXPECT_FLOAT_EQ(with([](RefitParams& p) { p.falloff_start = 0.2f; p.falloff_end = 9; }).falloff_end, 4.0f);
  EXPECT_EQ(with([](RefitParams& p) { p.smooth_iterations = 100; }).smooth_iterations, 64u);
  // Infinity is not cut to the upper limit of 0.1, as 0.5 is below, but replaced by 0.002.
  EXPECT_FLOAT_EQ(with([&](RefitParams& p) { p.min_gap = inf; }).min_gap, 0.002f);
  EXPECT_FLOAT_EQ(with([](RefitParams& p) { p.min_gap = 0.5f; }).min_gap, 0.1f);
  EXPECT_EQ(with([](RefitParams& p) { p.collision_passes = 20; }).collision_passes, 10u);
  // The defaults must pass through unchanged, or callers who set nothing would get other values.
  EXPECT_EQ(clamp_refit_params(RefitParams{}), RefitParams{});
}

}  // namespace
}  // namespace tvl::refit
