// Writing one body group's wardrobe choices as the Wardrobe tab does: the live group's go into
// the wardrobe's live fields (and the previewed garment refits on a later frame), every other
// group's into its stored settings. Nothing is saved to a file.
#pragma once

#include <optional>

#include "app/model/bodies/groups.h"
#include "app/model/project/groups.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// Sets the group's fit (which female V body size its garments are refit to).
void set_group_wardrobe_fit(App& app, const bodies::BodyGroup& group, project::WardrobeFit fit);

// Sets the group's "Refit wardrobe" switch (whether builds refit its garments).
void set_group_wardrobe_refit(App& app, const bodies::BodyGroup& group, bool refit);

// The fit values of set_fit, as the tool has read them.
struct FitArguments {
  bool defaults = false;                   // all six refit parameters back to their defaults
  std::optional<float> min_gap_mm{};       // millimetres, used within 0..100
  std::optional<float> smoothing_passes{};  // used within 0..12, rounded (halves away from zero)
  float follow_full = 0.12f;               // metres, clamped and ordered by the tool
  float follow_none = 0.35f;               // metres, clamped and ordered by the tool

  bool operator==(const FitArguments&) const = default;
};

// Writes the group's refit parameters: with `defaults` every one takes its default and the
// other fields are ignored; otherwise the given gap and passes, the two follow distances, and
// the neighbour and push-out counts unchanged. A non-number gap or passes count is ignored.
void apply_fit(App& app, const bodies::BodyGroup& group, const FitArguments& fit);

}  // namespace tvl::app::build
