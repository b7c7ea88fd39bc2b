// The Fit section: four slider rows over the live refit parameters, DEFAULTS, the push
// readout and the fit note.
#include "app/wardrobe/fit_section.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <imgui.h>

#include "gui/controls.h"
#include "gui/widgets.h"

namespace tvl::app::wardrobe {

namespace {

// Shown units: millimetres and centimetres of the stored metres.
constexpr float kMillimetres = 1000.0f;
constexpr float kCentimetres = 100.0f;
constexpr float kRowSpace = 2.0f;
constexpr float kSpaceBeforeDefaults = 4.0f;

// One value row: its slider with the accessible name, decimals, range and reset value.
struct FitRow {
  std::string_view name;
  int decimals;
  float min;
  float max;
  float reset;
  std::string_view hover;
};

constexpr FitRow kMinGapRow{"Min gap (mm)", 1, 0.0f, 100.0f, 2.0f, kMinGapHover};
constexpr FitRow kSmoothingRow{"Smoothing passes", 0, 0.0f, 12.0f, 4.0f, kSmoothingHover};
constexpr FitRow kFollowFullRow{"Follow distance: full (cm)", 0, 0.0f, 100.0f, 12.0f, kFollowFullHover};
constexpr FitRow kFollowNoneRow{"Follow distance: none (cm)", 0, 0.0f, 100.0f, 35.0f, kFollowNoneHover};

// The row's slider with its hover; whether it changed.
bool value_row(const FitRow& row, float& value) {
  const gui::Response r = gui::slider_row(value, row.decimals, row.name, row.reset, row.min, row.max);
  gui::hover_text(r, row.hover);
  gui::add_space(kRowSpace);
  return r.changed;
}

// The row's own label above its slider.
void row_label(std::string_view text, std::string_view hover) {
  gui::hover_text(gui::label(gui::field_label(text)), hover);
}

}  // namespace

FitRowValues fit_row_values(const refit::RefitParams& params) {
  return {params.min_gap * kMillimetres, static_cast<float>(params.smooth_iterations),
          params.falloff_start * kCentimetres, params.falloff_end * kCentimetres};
}

void link_follow_distances(FitRowValues& values, FitRowChanges& changes) {
  // Comparisons with a value that is not a number are false, so neither side moves then.
  if (changes.follow_full && values.follow_none_cm < values.follow_full_cm) {
    values.follow_none_cm = values.follow_full_cm;
    changes.follow_none = true;
  }
  if (changes.follow_none && values.follow_full_cm > values.follow_none_cm) {
    values.follow_full_cm = values.follow_none_cm;
    changes.follow_full = true;
  }
}

uint32_t smoothing_passes_of(float value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(static_cast<double>(value));
  constexpr double kMax = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(std::clamp(rounded, 0.0, kMax));
}

void write_back_fit_rows(refit::RefitParams& params, const FitRowValues& values, const FitRowChanges& changes) {
  if (changes.min_gap && !std::isnan(values.min_gap_mm)) params.min_gap = values.min_gap_mm / kMillimetres;
  if (changes.smoothing && !std::isnan(values.smoothing_passes))
    params.smooth_iterations = smoothing_passes_of(values.smoothing_passes);
  const bool start_written = changes.follow_full && !std::isnan(values.follow_full_cm);
  if (start_written) params.falloff_start = values.follow_full_cm / kCentimetres;
  if (changes.follow_none && !std::isnan(values.follow_none_cm))
    params.falloff_end = std::max(values.follow_none_cm / kCentimetres, params.falloff_start);
  // A full distance written alone may still land a unit in the last place above the kept end.
  else if (start_written && params.falloff_end < params.falloff_start)
    params.falloff_end = params.falloff_start;
}

refit::RefitParams default_fit_params() {
  return refit::RefitParams{.neighbors = 8,
                            .falloff_start = 0.12f,
                            .falloff_end = 0.35f,
                            .smooth_iterations = 4,
                            .min_gap = 0.002f,
                            .collision_passes = 3};
}

std::string pushed_readout_text(uint64_t pushed_vertices, float max_push_m) {
  return fmt::format("PUSHED {} VTX   MAX {:.1f} MM", pushed_vertices, max_push_m * kMillimetres);
}

gui::Color pushed_readout_color(uint64_t pushed_vertices) {
  const gui::Palette p = gui::palette();
  return pushed_vertices == 0 ? p.cyan : p.yellow;
}

void show_fit_section(refit::RefitParams& params, const std::optional<std::string>& fit_note,
                      const std::optional<GarmentPreview>& preview, WardrobeAction& action) {
  ImGui::PushID("fit_section");
  FitRowValues values = fit_row_values(params);
  FitRowChanges changes;
  row_label(kMinGapRow.name, kMinGapRow.hover);
  changes.min_gap = value_row(kMinGapRow, values.min_gap_mm);
  row_label(kSmoothingRow.name, kSmoothingRow.hover);
  changes.smoothing = value_row(kSmoothingRow, values.smoothing_passes);
  // each follow distance has its label over its own slider
  row_label(kFollowFullRow.name, kFollowFullRow.hover);
  changes.follow_full = value_row(kFollowFullRow, values.follow_full_cm);
  // The second row shows the none distance the first row's change may have raised.
  FitRowChanges full_only{.follow_full = changes.follow_full};
  link_follow_distances(values, full_only);
  row_label(kFollowNoneRow.name, kFollowNoneRow.hover);
  changes.follow_none = value_row(kFollowNoneRow, values.follow_none_cm);
  FitRowChanges none_only{.follow_none = changes.follow_none};
  link_follow_distances(values, none_only);
  changes.follow_full |= full_only.follow_full || none_only.follow_full;
  changes.follow_none |= full_only.follow_none || none_only.follow_none;
  write_back_fit_rows(params, values, changes);

  gui::add_space(kSpaceBeforeDefaults);
  const gui::Response defaults = gui::button("DEFAULTS");
  gui::hover_text(defaults, kDefaultsHover);
  if (defaults.clicked) params = default_fit_params();
  if (changes.any() || defaults.clicked) action = WardrobeAction{WardrobeAction::Kind::RefitPreview, {}};

  if (preview) {
    const gui::Response readout = gui::label(gui::colored_text(
        pushed_readout_text(preview->pushed_vertices, preview->max_push), pushed_readout_color(preview->pushed_vertices)));
    gui::hover_text(readout, kPushedHover);
  }
  if (fit_note) {
    const gui::Response note = gui::wrapped_label(gui::colored_text_from_string(*fit_note, gui::palette().text_secondary));
    gui::hover_text(note, kFitNoteHover);
  }
  ImGui::PopID();
}

}  // namespace tvl::app::wardrobe
