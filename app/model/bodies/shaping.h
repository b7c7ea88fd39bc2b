// The loaded body's shaping state: the body, the slider sets, the model fitted to the body and
// its slider values, with the few mutators every change goes through. Each mutator that
// changes the shape raises `revision` by one, so a step that keeps something built from the
// shape asks "did it change?" by comparing the revision it last saw; each body install raises
// `body_serial`, so a step that sets itself up per body (the preview) asks "is this another
// body?" the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/bodies/body.h"
#include "core/config/slider_config.h"
#include "core/morph/evaluate.h"
#include "core/morph/morph_model.h"

namespace tvl::app::bodies {

// A slider without a group belongs to this one, for resets by group.
inline constexpr std::string_view kDefaultSliderGroup = "General";

// Shaped positions as every reader shares them: immutable, so a worker may keep them after
// the cache has moved on.
using SharedPositions = std::shared_ptr<const morph::MorphedPositions>;

// The cache of the loaded body's shaped positions.
struct ShapedCache {
  bool borrowed = false;      // set while the cache computes; a nested use is a programming error
  uint64_t revision = 0;      // the shaping revision of `positions`
  SharedPositions positions;  // none until first asked
};

// The loaded body and everything its shape is made from.
struct Shaping {
  std::optional<LoadedBody> loaded;               // the body being edited
  std::vector<config::SliderConfig> slider_sets;  // load order; each keeps its file's path
  std::vector<std::string> slider_set_errors;     // one message per file that failed, load order
  std::optional<size_t> selected_slider_set;      // index into slider_sets
  size_t profile_index = 0;                       // the selected set's profile for the loaded body
  std::vector<std::string> unavailable_sliders;   // profile sliders the fitted profile lacks
  std::optional<morph::MorphModel> morph;         // the fitted profile compiled for the body
  morph::SliderValues slider_values;              // the loaded body's values
  ShapedCache shaped_cache;
  uint64_t revision = 0;        // raised by one by every mutator call that changes the shape
  uint64_t model_revision = 0;  // the revision at which the body or its model was last replaced
  uint64_t body_serial = 0;     // raised by one by every install_body
};

// The sliders a reset puts back: those named in `ids` (exact ids), and those of `group` (ASCII
// case ignored; a slider without a group is in "General"); every slider when both are empty.
struct SliderPick {
  std::vector<std::string> ids;
  std::optional<std::string> group;
};

// The profile whose sliders the body is shaped with: the selected set's profile at
// `profile_index`, only while a model is compiled from it for the loaded body; else null.
const config::Profile* active_profile(const Shaping& shaping);

// The slider values with every slider of the active profile that has none at its default;
// the values as they are without an active profile.
morph::SliderValues slider_values_with_defaults(const Shaping& shaping);

// True when `slider` is among those `pick` names.
bool slider_picked(const SliderPick& pick, const config::Slider& slider);

// Stores `value` for the active profile's slider `id` (exact), clamped to its range. False,
// storing nothing, when the value is not finite or no active slider has that id.
bool set_slider_value(Shaping& shaping, std::string_view id, float value);

// set_slider_value for each pair in order, as one change; the ids refused, in order.
std::vector<std::string> set_slider_values(Shaping& shaping, std::span<const std::pair<std::string, float>> values);

// Puts the active profile's sliders that `pick` names at their defaults; how many.
size_t reset_sliders(Shaping& shaping, const SliderPick& pick);

// Stores `stored`'s finite values of the active profile's sliders, clamped to their ranges
// (other ids are left out); how many.
size_t apply_stored_values(Shaping& shaping, const morph::SliderValues& stored);

// Makes the set at `index` into slider_sets the selected one (none: no set); the shape stays
// as it is until the set is prepared (prepare_selected_set).
void select_slider_set(Shaping& shaping, std::optional<size_t> index);

// Installs `body` as the loaded body, keeping the model until the set is prepared again;
// raises the body serial.
void install_body(Shaping& shaping, LoadedBody body);

// Forgets the loaded body, its model, its values and its shaped positions.
void unload_body(Shaping& shaping);

// Fits the selected slider set to the loaded body: picks its profile, compiles the model and
// puts every slider at its default. Without a body or a selected set the body keeps its base
// shape; a set without a profile for the body, or one that does not fit it, leaves the base
// shape and returns the error text.
std::optional<std::string> prepare_selected_set(Shaping& shaping);

// The loaded body's shaped positions (the base positions without a model); none without a
// loaded body. Computed once per revision.
std::optional<SharedPositions> shaped_positions(Shaping& shaping);

}  // namespace tvl::app::bodies
