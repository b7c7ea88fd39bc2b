// Group wardrobe setters.
#include "app/build/group_wardrobe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/wardrobe/fit_section.h"

namespace tvl::app::build {

namespace {

// The live group's settings are kept in `app.wardrobe`, those of other groups in their stored
// settings. Each setter asks this first; only a live change marks the previewed refit stale.
bool is_live_group(const App& app, const bodies::BodyGroup& group) { return app.body_list.live_group == group; }

// The agent's units: millimetres for the gap, with the Fit section's range; the passes' range.
constexpr float kMillimetres = 1000.0f;
constexpr float kMinGapMaxMm = 100.0f;
constexpr float kSmoothingMax = 12.0f;

void write_fit(refit::RefitParams& params, const FitArguments& fit) {
  if (fit.defaults) {
    params = wardrobe::default_fit_params();
    return;
  }
  // NaN is skipped because std::clamp would let it through. A gap of 2.5 mm is stored as 0.0025,
  // and 250 is cut to 100 first.
  if (fit.min_gap_mm && !std::isnan(*fit.min_gap_mm))
    params.min_gap = std::clamp(*fit.min_gap_mm, 0.0f, kMinGapMaxMm) / kMillimetres;
  // Clamping comes before the cast, since converting a negative float to an unsigned integer is
  // undefined. 2.5 passes round to 3.
  if (fit.smoothing_passes && !std::isnan(*fit.smoothing_passes))
    params.smooth_iterations = static_cast<uint32_t>(std::round(std::clamp(*fit.smoothing_passes, 0.0f, kSmoothingMax)));
  // These two are not optional and are always written, so the caller must fill in the current
  // values for whatever it leaves unchanged.
  params.falloff_start = fit.follow_full;
  params.falloff_end = fit.follow_none;
}

}  // namespace

void set_group_wardrobe_fit(App& app, const bodies::BodyGroup& group, project::WardrobeFit fit) {
  if (is_live_group(app, group)) {
    app.wardrobe.live_wardrobe_fit = fit;
    wardrobe::mark_refit_stale(app.garment_preview);
    return;
  }
  bodies::body_group_settings_mut(app, group).wardrobe.fit = fit;
}

void set_group_wardrobe_refit(App& app, const bodies::BodyGroup& group, bool refit) {
  if (is_live_group(app, group)) {
    app.wardrobe.live_refit_wardrobe = refit;
    wardrobe::mark_refit_stale(app.garment_preview);
    return;
  }
  bodies::body_group_settings_mut(app, group).wardrobe.refit = refit;
}

// Both branches share write_fit, so the limits and the defaults rule are the same whether or not
// the group is live.
void apply_fit(App& app, const bodies::BodyGroup& group, const FitArguments& fit) {
  if (is_live_group(app, group)) {
    write_fit(app.wardrobe.live_refit_params, fit);
    wardrobe::mark_refit_stale(app.garment_preview);
    return;
  }
  write_fit(bodies::body_group_settings_mut(app, group).wardrobe.params, fit);
}

}  // namespace tvl::app::build
