// The refit target of a shaped body over its top level of detail.
#include "testkit/dev/body_target.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/config/config_error.h"
#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "core/morph/compile.h"
#include "red4/bodies/arms_slider_data.h"
#include "red4/glb/geometry.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {

// Copies the primitives into morph submeshes, finds the profile for the body path, then compiles
// and evaluates it. Lists come back in primitive order, which `body_refit_target` relies on when
// it pairs them with the body by index.
std::expected<std::vector<std::vector<glm::vec3>>, std::string> shaped_body(
    const red4::GlbMesh& body, std::string_view body_path, const std::optional<std::string>& slider_set_path,
    const morph::SliderValues& values) {
  std::vector<morph::Submesh> mesh;
  for (red4::Submesh& submesh : red4::glb_submeshes(body))
    mesh.push_back({std::move(submesh.name), std::move(submesh.positions), std::move(submesh.indices)});
  std::vector<std::vector<glm::vec3>> shaped;
  // Without a set this returns before any profile or slider lookup, so `values` is neither applied
  // nor checked.
  if (!slider_set_path) {
    for (morph::Submesh& submesh : mesh) shaped.push_back(std::move(submesh.positions));
    return shaped;
  }
  auto slider_set = config::load_slider_set(*slider_set_path);
  if (!slider_set) return std::unexpected(terminal_text(config::fmt_config_error(slider_set.error())));
  const auto found = config::find_profile_for_depot_path(*slider_set, body_path);
  if (!found)
    return std::unexpected(
        fmt::format("{} has no profile for {}", terminal_text(*slider_set_path), terminal_text(body_path)));
  const std::size_t profile = *found;
  const config::Profile& record = slider_set->profile[profile];
  // One id the profile lacks refuses the whole call before anything is compiled; an empty `values`
  // passes and leaves every slider to its default.
  for (const auto& [id, value] : values)
    if (std::none_of(record.slider.begin(), record.slider.end(), [&](const config::Slider& s) { return s.id == id; }))
      return std::unexpected(fmt::format("profile {} has no slider `{}`", profile, terminal_text(id)));
  // shaped alone: the set cut to the body's own submeshes (a set that also shapes V's joined
  // arms keeps its body part)
  const config::SliderConfig own =
      red4::trim_morph_set_to_submeshes(*slider_set, profile, static_cast<std::uint32_t>(mesh.size()));
  // `profile` was found in the full set but also indexes the trimmed one, so trimming has to keep
  // that profile at the same position.
  auto model = morph::compile_morph_for_authored_mesh(own, profile, mesh);
  if (!model) return std::unexpected(terminal_text(config::fmt_config_error(model.error())));
  for (auto& positions : morph::evaluate_morph(*model, morph::values_with_defaults(record, values)))
    shaped.push_back(std::move(positions));
  return shaped;
}

std::expected<BodyTarget, std::string> body_refit_target(const red4::GlbMesh& body,
                                                         const std::vector<std::vector<glm::vec3>>& shaped) {
  const auto base = red4::glb_submeshes(body);
  if (base.size() != shaped.size())
    return std::unexpected(fmt::format("the body has {} primitives, its shape {}", base.size(), shaped.size()));
  const std::vector<bool> top = red4::top_lod_mask(body);
  std::vector<glm::vec3> base_positions, shaped_positions;
  std::vector<std::uint32_t> indices;
  for (std::size_t s = 0; s < base.size(); ++s) {
    // A primitive past the end of the mask counts as top level: with three primitives and a mask
    // of {true, false}, 0 and 2 are kept.
    if (s < top.size() && !top[s]) continue;
    // One index list serves both position arrays, so they must match vertex for vertex. Skipped
    // primitives are not compared.
    if (base[s].positions.size() != shaped[s].size())
      return std::unexpected(fmt::format("{}: {} vertices, {} shaped", base[s].name, base[s].positions.size(), shaped[s].size()));
    // Must be read before the inserts below. If the first kept primitive has 100 vertices, the
    // second gets offset 100 and its index 5 becomes 105.
    const auto offset = static_cast<std::uint32_t>(base_positions.size());
    base_positions.insert(base_positions.end(), base[s].positions.begin(), base[s].positions.end());
    shaped_positions.insert(shaped_positions.end(), shaped[s].begin(), shaped[s].end());
    for (std::uint32_t index : base[s].indices) indices.push_back(offset + index);
  }
  // Copied before the next line moves `shaped_positions` away; vertex v of a kept primitive stays
  // at its offset plus v.
  std::vector<glm::vec3> kept = shaped_positions;
  auto target = refit::build_refit_target(std::move(base_positions), std::move(shaped_positions), std::move(indices));
  if (!target) return std::unexpected(target.error());
  return BodyTarget{std::move(*target), std::move(kept)};
}

}  // namespace tvl::dev
