// Slider values across the bodies: carrying values over to the breast-size siblings of the
// loaded body, finding again the set a body was edited with, the stored edits as a project
// sees them, and the Inspector's weights the preview shows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/bodies/body.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::bodies {

// True when two slider-set file paths name the same file: their canonical paths when both
// resolve, else the paths made absolute and lexically normal (two missing files are the same
// only when they are named alike).
bool same_slider_set_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Carries the loaded game body's values over to its breast-size siblings' stored edits: with
// `sync_body` every slider but the Chest ones that do not move fixed parts, else only the
// `moves_fixed` ones; a sibling left at its defaults loses its stored edits.
void sync_body_variants(App& app);

// The first slider set with a profile for `depot_path` whose file is `config_path`, else the
// first such set named `config_name`, else none.
std::optional<size_t> find_slider_set_for_body(const App& app, const std::filesystem::path& config_path,
                                               std::string_view config_name, std::string_view depot_path);

// One stored edit as a project sees it: body key, set file as display text, values by id.
struct OtherBodyEdits {
  std::string key;
  std::string config_path;
  std::vector<std::pair<std::string, float>> values;  // sorted by id, byte order

  bool operator==(const OtherBodyEdits&) const = default;
};

// The stored edits of every body but the loaded one, in the map's order.
std::vector<OtherBodyEdits> other_bodies_for_project(const App& app);

// The Inspector's region weights while the side panel shows the Inspector tab: one part's
// weights, or none.
std::optional<std::pair<size_t, std::vector<float>>> preview_selection_weights(const App& app);


}  // namespace tvl::app::bodies
