// Areola search: passes of a dark-disc centroid over a luminance grid around each spot, then a refinement by luminance spread.
#include "red4/bodies/areola.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include <glm/geometric.hpp>

#include "core/refit/geometry.h"

namespace tvl::red4 {

namespace {

// Grid half-width of a search pass: 109 x 109 points cover the search disc.
constexpr int kGridHalf = 54;
static_assert(kGridHalf * kAreolaGridStep >= kAreolaSearchRadius, "the grid covers the search disc");
// Passes of the search at most.
constexpr int kMaxPasses = 4;
// A pass needs this many samples in the inner disc and in the outer band.
constexpr std::size_t kMinInnerSamples = 100;
constexpr std::size_t kMinOuterSamples = 20;
// One in this many inner samples, the darkest, make the dark level.
constexpr std::size_t kDarkFraction = 50;
// Skin minus dark level below this (in 0..255) is no painted areola.
constexpr float kMinContrast = 12.0f;
// A pass needs this many samples darker than halfway between skin and dark level.
constexpr std::size_t kMinDarkSamples = 20;
// A centre that moves less than this (texture units) has converged.
constexpr float kConverged = 1e-5f;
// The refinement needs this many samples within half the areola radius.
constexpr std::size_t kMinRefineSamples = 10;

// Luminances sorted ascending with values that are not numbers last.
bool luminance_less(float a, float b) {
  if (std::isnan(b)) return !std::isnan(a);
  if (std::isnan(a)) return false;
  return refit::total_less(a, b);
}

// The element at index count / 2 of the values sorted by luminance_less (values is reordered).
float median_of(std::vector<float>& values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end(), luminance_less);
  return *middle;
}

// ceil(x) as an int, saturating, NaN as 0.
int saturating_ceil(float x) {
  const float up = std::ceil(x);
  if (std::isnan(up)) return 0;
  if (up >= static_cast<float>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (up <= static_cast<float>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(up);
}

// What a successful pass found.
struct PassResult {
  glm::vec2 center;
  float radius;  // of a disc with the dark samples' area
};

// One search pass around `center`, or nothing when it fails. `samples` and `levels` are
// scratch lists reused between passes.
std::optional<PassResult> search_pass(glm::vec2 center, const LuminanceSampler& sampler, std::vector<LuminanceSample>& samples,
                                      std::vector<float>& inner_levels, std::vector<float>& outer_levels) {
  // grid
  samples.clear();
  for (int i = -kGridHalf; i <= kGridHalf; ++i) {
    for (int j = -kGridHalf; j <= kGridHalf; ++j) {
      const glm::vec2 p(static_cast<float>(i) * kAreolaGridStep + center.x, static_cast<float>(j) * kAreolaGridStep + center.y);
      const float distance = glm::length(p - center);
      if (!(distance <= kAreolaSearchRadius)) continue;
      if (const auto luminance = sampler(p)) samples.push_back({p, *luminance, distance});
    }
  }

  // inner disc and outer band
  inner_levels.clear();
  outer_levels.clear();
  for (const LuminanceSample& s : samples) (s.distance <= kAreolaInnerRadius ? inner_levels : outer_levels).push_back(s.luminance);
  if (inner_levels.size() < kMinInnerSamples || outer_levels.size() < kMinOuterSamples) return std::nullopt;

  // skin and dark levels
  const float skin = median_of(outer_levels);
  const std::size_t darkest = std::max<std::size_t>(inner_levels.size() / kDarkFraction, 1);
  std::partial_sort(inner_levels.begin(), inner_levels.begin() + static_cast<std::ptrdiff_t>(darkest), inner_levels.end(),
                    luminance_less);
  float dark_sum = 0.0f;
  for (std::size_t i = 0; i < darkest; ++i) dark_sum += inner_levels[i];
  const float dark = dark_sum / static_cast<float>(darkest);
  const float contrast = skin - dark;
  if (!(contrast >= kMinContrast)) return std::nullopt;

  // contrast-weighted middle of the dark inner samples
  const float threshold = skin - 0.5f * contrast;
  std::size_t count = 0;
  float weight_sum = 0.0f;
  glm::vec2 weighted(0.0f);
  for (const LuminanceSample& s : samples) {
    if (!(s.distance <= kAreolaInnerRadius) || !(s.luminance < threshold)) continue;
    const float w = skin - s.luminance;
    ++count;
    weight_sum += w;
    weighted += w * s.position;
  }
  if (count < kMinDarkSamples || !(weight_sum > 0.0f)) return std::nullopt;
  const float area = static_cast<float>(count) * kAreolaGridStep * kAreolaGridStep;
  return PassResult{weighted / weight_sum, std::sqrt(area / std::numbers::pi_v<float>)};
}

// The centre moved to the luminance-spread-weighted middle of the samples within half the
// areola radius, or kept.
glm::vec2 refine_center(glm::vec2 center, float radius, const LuminanceSampler& sampler) {
  const std::vector<LuminanceSample> inner = sample_disc(center, radius * 0.5f, sampler);
  if (inner.size() < kMinRefineSamples) return center;
  const std::vector<LuminanceSample> full = sample_disc(center, radius, sampler);
  if (full.empty()) return center;
  std::vector<float> levels;
  levels.reserve(full.size());
  for (const LuminanceSample& s : full) levels.push_back(s.luminance);
  const float median = median_of(levels);
  float weight_sum = 0.0f;
  glm::vec2 weighted(0.0f);
  for (const LuminanceSample& s : inner) {
    const float w = (s.luminance - median) * (s.luminance - median);
    weight_sum += w;
    weighted += w * s.position;
  }
  return weight_sum > 0.0f ? weighted / weight_sum : center;
}

}  // namespace

std::vector<LuminanceSample> sample_disc(glm::vec2 center, float radius, const LuminanceSampler& sampler) {
  std::vector<LuminanceSample> samples;
  const long long n = saturating_ceil(radius / kAreolaGridStep);
  for (long long i = -n; i <= n; ++i) {
    for (long long j = -n; j <= n; ++j) {
      const glm::vec2 p(static_cast<float>(i) * kAreolaGridStep + center.x, static_cast<float>(j) * kAreolaGridStep + center.y);
      const float distance = glm::length(p - center);
      if (!(distance <= radius)) continue;
      if (const auto luminance = sampler(p)) samples.push_back({p, *luminance, distance});
    }
  }
  return samples;
}

PaintedCenters find_areola(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices,
                           std::span<const glm::vec2> uv0, std::span<const glm::vec2> uv1, const LuminanceSampler& sampler) {
  PaintedCenters painted;
  if (!sampler) return painted;
  std::vector<LuminanceSample> samples;
  std::vector<float> inner_levels, outer_levels;
  samples.reserve(static_cast<std::size_t>(2 * kGridHalf + 1) * (2 * kGridHalf + 1));
  for (const NippleSpot& spot : find_nipple_spots(positions, indices, uv0, uv1, PaintedCenters{})) {
    const glm::vec2 origin = spot.uv_center;

    // search passes
    std::optional<PassResult> found;
    glm::vec2 center = origin;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      const auto result = search_pass(center, sampler, samples, inner_levels, outer_levels);
      if (!result) break;
      found = result;
      const bool converged = glm::length(result->center - center) < kConverged;
      center = result->center;
      if (converged) break;
    }
    if (!found) continue;

    // refinement and acceptance
    center = refine_center(center, found->radius, sampler);
    if (glm::length(center - origin) <= kAreolaAcceptance) painted.centers[painted_slot(spot.side)] = center;
  }
  return painted;
}

}  // namespace tvl::red4
