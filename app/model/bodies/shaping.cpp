// The loaded body's shaping state and its mutators: one clamp-and-store, one default lookup
// and one revision step per change.
#include "app/model/bodies/shaping.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "red4/bodies/arms_slider_data.h"
#include "red4/game/depot_path.h"

namespace tvl::app::bodies {

namespace {

// The one clamp-and-store: a finite value, clamped to the slider's range. False for a value
// that is not finite, which is refused.
bool store_clamped(Shaping& shaping, const config::Slider& slider, float value) {
  // Tested before the clamp because std::clamp would pass NaN through and turn an infinity into an
  // end of the range.
  if (!std::isfinite(value)) return false;
  // A value of 1.5 on a slider from 0 to 1 is stored as 1. The revision is left to the callers, so
  // that a batch of values counts as one change.
  shaping.slider_values[slider.id] = std::clamp(value, slider.min, slider.max);
  return true;
}

// The base positions of the loaded body's parts.
morph::MorphedPositions base_positions(const LoadedBody& body) {
  morph::MorphedPositions positions;
  positions.reserve(body.parts.size());
  for (const morph::Submesh& part : body.parts) positions.push_back(part.positions);
  return positions;
}

// Releases the cache's borrow when the computation ends, thrown or not.
struct CacheBorrow {
  explicit CacheBorrow(ShapedCache& cache) : cache_(cache) {
    // Throws before the flag is set. The destructor does not run for an object whose constructor
    // threw, so the outer computation's borrow stays marked.
    if (cache_.borrowed) throw std::logic_error("the shaped-positions cache was used from inside its own computation");
    cache_.borrowed = true;
  }
  ~CacheBorrow() { cache_.borrowed = false; }
  // A copy would clear the flag when it is destroyed, while the original still computes.
  CacheBorrow(const CacheBorrow&) = delete;
  CacheBorrow& operator=(const CacheBorrow&) = delete;

 private:
  ShapedCache& cache_;
};

}  // namespace

// Requiring a model makes the setters refuse every id, and the resets do nothing, until a set has
// been fitted. The pointer leads into `slider_sets`, so it must not be kept across a change to
// that vector.
const config::Profile* active_profile(const Shaping& shaping) {
  if (!shaping.morph || !shaping.selected_slider_set || *shaping.selected_slider_set >= shaping.slider_sets.size())
    return nullptr;
  const config::SliderConfig& set = shaping.slider_sets[*shaping.selected_slider_set];
  if (shaping.profile_index >= set.profile.size()) return nullptr;
  return &set.profile[shaping.profile_index];
}

morph::SliderValues slider_values_with_defaults(const Shaping& shaping) {
  const config::Profile* profile = active_profile(shaping);
  return profile ? morph::values_with_defaults(*profile, shaping.slider_values) : shaping.slider_values;
}

bool slider_picked(const SliderPick& pick, const config::Slider& slider) {
  // An id match is enough by itself, so ids and group add up: ids {a} with group "Arms" picks
  // slider a and every slider in Arms. With a group given, the group test decides the rest; the
  // last line picks everything only when neither is given.
  if (std::any_of(pick.ids.begin(), pick.ids.end(), [&](const std::string& id) { return id == slider.id; })) return true;
  if (pick.group) return ascii_iequal(*pick.group, slider.group ? std::string_view(*slider.group) : kDefaultSliderGroup);
  return pick.ids.empty();
}

bool set_slider_value(Shaping& shaping, std::string_view id, float value) {
  const std::pair<std::string, float> one{std::string(id), value};
  // A batch of one: an empty list of refusals means the value was stored.
  return set_slider_values(shaping, std::span(&one, 1)).empty();
}

std::vector<std::string> set_slider_values(Shaping& shaping, std::span<const std::pair<std::string, float>> values) {
  std::vector<std::string> refused;
  size_t stored = 0;
  // one index over the profile (the first slider of an id, as the lookup of one takes it), so
  // a call with as many values as sliders stays linear
  std::unordered_map<std::string_view, const config::Slider*> by_id;
  // try_emplace keeps the first slider of a repeated id. The keys are views of the profile's own
  // strings, which stay valid because the loop below writes only to `slider_values`. Without an
  // active profile the index is empty and every id is refused.
  if (const config::Profile* profile = active_profile(shaping))
    for (const config::Slider& slider : profile->slider) by_id.try_emplace(slider.id, &slider);
  for (const auto& [id, value] : values) {
    const auto found = by_id.find(id);
    const config::Slider* slider = found == by_id.end() ? nullptr : found->second;
    if (slider && store_clamped(shaping, *slider, value)) {
      ++stored;
    } else {
      refused.push_back(id);
    }
  }
  // One step for the whole call: three values stored and one refused raise the revision by 1. If
  // all are refused it stays, and shaped positions already cached remain valid.
  if (stored > 0) ++shaping.revision;
  return refused;
}

size_t reset_sliders(Shaping& shaping, const SliderPick& pick) {
  const config::Profile* profile = active_profile(shaping);
  if (!profile) return 0;
  size_t resets = 0;
  for (const config::Slider& slider : profile->slider) {
    if (!slider_picked(pick, slider)) continue;
    shaping.slider_values[slider.id] = slider.default_value;
    ++resets;
  }
  if (resets > 0) ++shaping.revision;
  return resets;
}

size_t apply_stored_values(Shaping& shaping, const morph::SliderValues& stored) {
  const config::Profile* profile = active_profile(shaping);
  if (!profile) return 0;
  size_t applied = 0;
  // Walks the profile, not `stored`, so ids the profile lacks are never looked at and sliders
  // without a stored value keep the one they have.
  for (const config::Slider& slider : profile->slider) {
    const auto value = stored.find(slider.id);
    if (value != stored.end() && store_clamped(shaping, slider, value->second)) ++applied;
  }
  if (applied > 0) ++shaping.revision;
  return applied;
}

// The revision stays, as the model and the values are untouched; prepare_selected_set must follow
// for the new set to take effect.
void select_slider_set(Shaping& shaping, std::optional<size_t> index) { shaping.selected_slider_set = index; }

void install_body(Shaping& shaping, LoadedBody body) {
  shaping.loaded = std::move(body);
  // Both revisions get the same new number, which tells a reader that the body itself was
  // replaced, not just a slider moved.
  shaping.model_revision = ++shaping.revision;
  ++shaping.body_serial;
}

void unload_body(Shaping& shaping) {
  shaping.loaded.reset();
  shaping.morph.reset();
  shaping.slider_values = {};
  // Drops only the cache's own reference; a worker that still holds the shared positions keeps
  // them alive.
  shaping.shaped_cache = {};
  // The counters go on rising instead of restarting, so a revision remembered from the old body
  // cannot match a later one.
  shaping.model_revision = ++shaping.revision;
}

std::optional<std::string> prepare_selected_set(Shaping& shaping) {
  // one step covers the whole call: nothing reads the shape before it returns
  shaping.morph.reset();
  // Done before any return, so a call that ends with an error also tells readers that the shape
  // went back to the base.
  shaping.model_revision = ++shaping.revision;
  shaping.slider_values.clear();
  if (!shaping.loaded || !shaping.selected_slider_set || *shaping.selected_slider_set >= shaping.slider_sets.size())
    return std::nullopt;
  const LoadedBody& body = *shaping.loaded;
  const config::SliderConfig& set = shaping.slider_sets[*shaping.selected_slider_set];
  const std::string depot_path = red4::normalize_depot_path(body.entry.depot_path);
  const std::optional<size_t> profile = config::find_profile_for_depot_path(set, depot_path);
  if (!profile) return fmt::format("{} has no profile for {}", set.config.name, body.entry.label);

  shaping.profile_index = *profile;
  // joined arms widen the profile over the arm parts; a body alone drops what lies beyond it
  auto fitted = red4::fit_morph_set_to_mesh(set, *profile, body.parts, body.walk_arms ? &body.walk_arms->join : nullptr,
                                            body.entry.imported ? red4::MorphMeshOrigin::Other
                                                                : red4::MorphMeshOrigin::Authored);
  shaping.unavailable_sliders.clear();
  if (!fitted) return fmt::format("Config does not fit this body: {}", config::fmt_config_error(fitted.error()));
  const config::Profile& fitted_profile = fitted->set.profile[*profile];
  // The ids are views into `fitted`, which must outlive this set. If the set's profile has a, b
  // and c and the fitted one has a and c, b is listed as unavailable.
  std::unordered_set<std::string_view> kept_ids;
  kept_ids.reserve(fitted_profile.slider.size());
  for (const config::Slider& s : fitted_profile.slider) kept_ids.insert(s.id);
  for (const config::Slider& slider : set.profile[*profile].slider)
    if (!kept_ids.contains(slider.id)) shaping.unavailable_sliders.push_back(slider.id);
  // Defaults come from the fitted profile, so a slider that was dropped gets no value.
  for (const config::Slider& slider : fitted_profile.slider) shaping.slider_values[slider.id] = slider.default_value;
  shaping.morph = std::move(fitted->model);
  return std::nullopt;
}

std::optional<SharedPositions> shaped_positions(Shaping& shaping) {
  if (!shaping.loaded) return std::nullopt;
  ShapedCache& cache = shaping.shaped_cache;
  CacheBorrow borrow(cache);
  // An equal revision means that nothing has changed the shape since, so the same shared positions
  // are returned without computing.
  if (cache.positions && cache.revision == shaping.revision) return cache.positions;
  // Emptied first: if the computation throws, the cache holds no positions, the borrow is
  // released, and the next call computes again.
  cache.positions.reset();
  cache.positions = std::make_shared<const morph::MorphedPositions>(
      shaping.morph ? morph::evaluate_morph(*shaping.morph, shaping.slider_values) : base_positions(*shaping.loaded));
  // Recorded only after success, so the revision always belongs to the positions stored with it.
  cache.revision = shaping.revision;
  return cache.positions;
}

}  // namespace tvl::app::bodies
