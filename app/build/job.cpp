#include "app/build/job.h"

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/body_values.h"
#include "core/config/profile_match.h"
#include "red4/game/depot_path.h"

namespace tvl::app::build {

std::expected<red4::BuildBody, std::string> snapshot_build_body(const App& app, const BodyEntry& entry,
                                                                const bodies::BodyEdits& stored) {
  const std::string no_set = fmt::format("{}: no slider set covers it", entry.label);
  const std::optional<std::size_t> set =
      bodies::find_slider_set_for_body(app, stored.config_path, stored.config_name, entry.depot_path);
  if (!set) return std::unexpected(no_set);
  config::SliderConfig slider_set = app.shaping.slider_sets[*set];
  // The set's folder stays: its delta files are read from it when the build compiles the set.
  slider_set.path.clear();
  // The lookup above matched a profile on this normalised path, so this finds it again.
  const std::optional<std::size_t> profile =
      config::find_profile_for_depot_path(slider_set, red4::normalize_depot_path(entry.depot_path));
  if (!profile) return std::unexpected(no_set);
  return red4::BuildBody{entry.label, entry.depot_path, entry.imported, std::move(slider_set), stored.values, *profile};
}

}  // namespace tvl::app::build
