// Slider values across the bodies.
#include "app/bodies/body_values.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <system_error>

#include "app/base/app.h"
#include "app/bodies/include_ticks.h"
#include "app/model/bodies/inspector.h"
#include "app/bodies/slider_sets.h"
#include "core/base/text.h"
#include "core/config/profile_match.h"
#include "red4/game/depot_path.h"
#include "red4/morphtarget/paths.h"

namespace tvl::app::bodies {

namespace {

namespace fs = std::filesystem;

// A sibling whose every slider lies this close to its default keeps no stored edits.
constexpr float kDefaultTolerance = 1e-6f;

// Whether sync_body_variants carries `slider` over.
bool carried_over(const config::Slider& slider, bool sync_body) {
  // With the sync on, everything is carried except "Chest" sliders without `moves_fixed`; a slider
  // without a group is not equal to "Chest" and is carried. With it off, only `moves_fixed`
  // sliders are.
  if (sync_body) return !(slider.group == "Chest" && !slider.moves_fixed);
  return slider.moves_fixed;
}

// True when some profile of the set has a `moves_fixed` slider.
bool set_has_moves_fixed(const config::SliderConfig& set) {
  for (const config::Profile& profile : set.profile) {
    for (const config::Slider& slider : profile.slider) {
      if (slider.moves_fixed) return true;
    }
  }
  return false;
}

// The first game body of the list whose normalised depot path is `normalized`.
const BodyEntry* game_body_with_path(const App& app, std::string_view normalized) {
  for (const BodyEntry& entry : app.body_list.entries) {
    // Only the entry's path is normalised here; the caller has to pass `normalized` in that form
    // already.
    if (!entry.imported && red4::normalize_depot_path(entry.depot_path) == normalized) return &entry;
  }
  return nullptr;
}

// True when every slider of the profile, read from `values`, lies at its default.
bool all_at_default(const config::Profile& profile, const morph::SliderValues& values) {
  for (const config::Slider& slider : profile.slider) {
    const auto found = values.find(slider.id);
    // A slider without a stored value counts as being at its default.
    const float value = found == values.end() ? slider.default_value : found->second;
    // The negated comparison makes a NaN count as not default. The tolerance is finer than the
    // slider list's 0.0001, so a value 0.00005 off is drawn as unmoved there but still keeps its
    // edits here.
    if (!(std::fabs(value - slider.default_value) <= kDefaultTolerance)) return false;
  }
  return true;
}

}  // namespace

bool same_slider_set_file(const fs::path& a, const fs::path& b) {
  std::error_code error_a, error_b;
  // canonical resolves symbolic links but needs the file to exist; the error_code overload reports
  // a missing one without throwing.
  const fs::path canonical_a = fs::canonical(a, error_a);
  const fs::path canonical_b = fs::canonical(b, error_b);
  if (!error_a && !error_b) return canonical_a == canonical_b;
  std::error_code absolute_error;
  // When either file cannot be resolved, both are compared by spelling alone: sets/../sets/a and
  // sets/a are equal, while a link and its target are not.
  const fs::path absolute_a = fs::absolute(a, absolute_error).lexically_normal();
  const fs::path absolute_b = fs::absolute(b, absolute_error).lexically_normal();
  return absolute_a == absolute_b;
}

namespace {

// The carrying over of sync_body_variants, before the include ticks. Without values the
// selected set did not fit the leaving body: there is nothing to carry, and carrying defaults
// would wipe the siblings' own edits.
void carry_values_to_siblings(App& app) {
  // Imported bodies take no part in the carrying, neither as the source here nor as a sibling,
  // since game_body_with_path passes over them.
  if (!app.shaping.loaded || app.shaping.loaded->entry.imported || !app.shaping.selected_slider_set ||
      *app.shaping.selected_slider_set >= app.shaping.slider_sets.size() || app.shaping.slider_values.empty()) {
    return;
  }
  const std::optional<red4::BodyVariants> variants = red4::body_variants_of(app.shaping.loaded->entry.depot_path);
  if (!variants) return;
  const config::SliderConfig& set = app.shaping.slider_sets[*app.shaping.selected_slider_set];
  const bool sync_body = app.settings.sync_body;
  // With the sync off only `moves_fixed` sliders would be carried, so a set without one has no
  // work to do.
  if (!sync_body && !set_has_moves_fixed(set)) return;

  const std::string loaded_path = red4::normalize_depot_path(app.shaping.loaded->entry.depot_path);
  for (const std::string_view sibling_path : red4::body_variant_paths(*variants)) {
    const std::string normalized = red4::normalize_depot_path(sibling_path);
    // The loaded body's own edits are stored by load_body when it is left, not here.
    if (normalized == loaded_path) continue;
    const std::optional<size_t> profile_index = config::find_profile_for_depot_path(set, normalized);
    const BodyEntry* sibling = game_body_with_path(app, normalized);
    // A sibling that this set has no profile for, or that is not listed, keeps its stored edits
    // untouched.
    if (!profile_index || !sibling) continue;
    const config::Profile& profile = set.profile[*profile_index];
    const std::string key = body_key(*sibling);

    morph::SliderValues values;
    // Starting from the stored values lets the sliders that are not carried over keep what the
    // sibling had.
    if (const auto stored = app.body_list.other_bodies.find(key); stored != app.body_list.other_bodies.end()) values = stored->second.values;
    // Filled up from the sibling's profile, because it may have sliders the loaded body lacks; the
    // at() below throws for an id without a value.
    const morph::SliderValues loaded_values = morph::values_with_defaults(profile, app.shaping.slider_values);
    for (const config::Slider& slider : profile.slider) {
      if (!carried_over(slider, sync_body)) continue;
      // Limits are those of the sibling's profile: a loaded value of 1.5 is stored as 1 where the
      // sibling's maximum is 1.
      values[slider.id] = std::clamp(loaded_values.at(slider.id), slider.min, slider.max);
    }
    // Values that came back to their defaults remove the entry instead of leaving one that edits
    // nothing.
    if (all_at_default(profile, values)) {
      app.body_list.other_bodies.erase(key);
    } else {
      app.body_list.other_bodies[key] = BodyEdits{set.config.name, set.path, std::move(values)};
    }
  }
}

}  // namespace

void sync_body_variants(App& app) {
  // The carrying is a function of its own so that its early returns do not skip the include ticks
  // below.
  carry_values_to_siblings(app);
  // a sibling that got edits, or the loaded body, may tick itself
  auto_include_modified_bodies(app);
}


std::optional<size_t> find_slider_set_for_body(const App& app, const fs::path& config_path,
                                               std::string_view config_name, std::string_view depot_path) {
  const std::string normalized = red4::normalize_depot_path(depot_path);
  // Only sets with a profile for this body are considered, so a matching file or name without one
  // is never returned.
  std::vector<size_t> candidates;
  for (size_t i = 0; i < app.shaping.slider_sets.size(); ++i) {
    if (config::find_profile_for_depot_path(app.shaping.slider_sets[i], normalized)) candidates.push_back(i);
  }
  // The file is tried over all candidates before any name: if set 0 has the name and set 2 is the
  // file, the result is 2.
  for (const size_t i : candidates) {
    if (same_slider_set_file(app.shaping.slider_sets[i].path, config_path)) return i;
  }
  for (const size_t i : candidates) {
    if (app.shaping.slider_sets[i].config.name == config_name) return i;
  }
  return std::nullopt;
}

std::vector<OtherBodyEdits> other_bodies_for_project(const App& app) {
  const std::optional<std::string> loaded_key =
      app.shaping.loaded ? std::optional<std::string>(body_key(app.shaping.loaded->entry)) : std::nullopt;
  std::vector<OtherBodyEdits> edits;
  for (const auto& [key, stored] : app.body_list.other_bodies) {
    // The loaded body's current values are in app.shaping; an entry under its key can be left from
    // an earlier load and would be out of date.
    if (loaded_key && key == *loaded_key) continue;
    OtherBodyEdits entry{key, decode_utf8_lossy(stored.config_path.string()), {stored.values.begin(), stored.values.end()}};
    // Ordered by slider id, so the list does not depend on the map's iteration order.
    std::sort(entry.values.begin(), entry.values.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    edits.push_back(std::move(entry));
  }
  return edits;
}

std::optional<std::pair<size_t, std::vector<float>>> preview_selection_weights(const App& app) {
  // The weights are given only while the Inspector tab is in front, so its selection does not show
  // from other tabs.
  if (!app.shaping.loaded || app.main_window.side_tab != SideTab::Inspector) return std::nullopt;
  return region_weights(app.body_list.inspector, app.shaping.loaded->parts);
}

}  // namespace tvl::app::bodies
