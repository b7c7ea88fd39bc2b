// The Fit section of the Wardrobe tab: the live group's refit settings in the units a user
// thinks in (minimum gap in millimetres, smoothing passes, the two follow distances in
// centimetres), DEFAULTS, the previewed garment's push readout and the fit note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/wardrobe/wardrobe.h"
#include "core/refit/refit_params.h"
#include "gui/palette.h"

namespace tvl::app::wardrobe {

// The four rows' shown values: min_gap x 1000, smooth_iterations, falloff_start x 100 and
// falloff_end x 100, each an f32.
struct FitRowValues {
  float min_gap_mm = 0.0f;
  float smoothing_passes = 0.0f;
  float follow_full_cm = 0.0f;
  float follow_none_cm = 0.0f;

  bool operator==(const FitRowValues&) const = default;
};

// Which rows reported a change this frame.
struct FitRowChanges {
  bool min_gap = false;
  bool smoothing = false;
  bool follow_full = false;
  bool follow_none = false;

  bool any() const { return min_gap || smoothing || follow_full || follow_none; }
  bool operator==(const FitRowChanges&) const = default;
};

// The shown values of the parameters.
FitRowValues fit_row_values(const refit::RefitParams& params);

// Links the follow distances after a change: a raised full distance raises the none distance
// to it, a lowered none distance lowers the full distance to it; a value that is not a number
// never replaces the other. Marks the row it moved as changed.
void link_follow_distances(FitRowValues& values, FitRowChanges& changes);

// The whole number of smoothing passes for a shown value: halves away from zero, saturated
// into 0 .. 4,294,967,295.
uint32_t smoothing_passes_of(float value);

// Writes back only the changed rows (a value that is not a number is left out): min_gap
// value / 1000, smooth_iterations, falloff_start value / 100, falloff_end value / 100, and
// falloff_end never below falloff_start. Unchanged rows keep their bits: a stored f32 does
// not survive every round trip through x 100 and / 100.
void write_back_fit_rows(refit::RefitParams& params, const FitRowValues& values, const FitRowChanges& changes);

// What DEFAULTS puts back: 8 neighbours, follow distances 0.12 and 0.35 m, 4 smoothing
// passes, a 0.002 m gap and 3 collision passes.
refit::RefitParams default_fit_params();

// "PUSHED {} VTX   MAX {:.1} MM" for the moved vertices and the largest push in metres.
std::string pushed_readout_text(uint64_t pushed_vertices, float max_push_m);
// Cyan when nothing moved, else yellow.
gui::Color pushed_readout_color(uint64_t pushed_vertices);

// Hover texts of the rows.
inline constexpr std::string_view kMinGapHover =
    "The least room left between a garment and the body. Any part of a garment closer to the body than this is "
    "pushed out to it, so raising it loosens tight clothes, even on a body you have not changed. Parts already "
    "further away are left where they are.";
inline constexpr std::string_view kSmoothingHover =
    "How much the body's change is evened out across each garment. More passes make garments change shape smoothly "
    "instead of copying every bump of the body; fewer keep them closer to its exact shape. Only matters when the "
    "body is modified.";
inline constexpr std::string_view kFollowFullHover =
    "Garment parts within this distance of the body follow its changes fully. Only matters when the body is "
    "modified.";
inline constexpr std::string_view kFollowNoneHover =
    "Garment parts further than this from the body do not follow its changes at all; between the two distances "
    "they follow less and less. Only matters when the body is modified.";
inline constexpr std::string_view kDefaultsHover = "Put every fit setting back to its default.";
inline constexpr std::string_view kPushedHover = "Vertices the collision step moved out of the body";
inline constexpr std::string_view kFitNoteHover =
    "The game has one set of garments for all three breast sizes, so a mod's garments fit one of them. The preview "
    "fits the body shown; Build > Fit wardrobe to picks the one the mod is built for.";

// Draws the section's content: the four rows, DEFAULTS, the readout while a garment is
// previewed and the fit note when there is one. Any change, and DEFAULTS, set `action` to
// RefitPreview.
void show_fit_section(refit::RefitParams& params, const std::optional<std::string>& fit_note,
                      const std::optional<GarmentPreview>& preview, WardrobeAction& action);

}  // namespace tvl::app::wardrobe
