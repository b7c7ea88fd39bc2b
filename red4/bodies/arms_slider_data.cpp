// Slider sets fitted to a body with or without its joined arms, and the split of a joined
// mesh's shaped positions.
#include "red4/bodies/arms_slider_data.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <variant>
#include <vector>

#include "core/morph/compile.h"

namespace tvl::red4 {

namespace {

// The op's submesh and the region it names, whatever its kind.
std::pair<std::uint32_t, const std::optional<std::string>*> op_target(const config::Op& op) {
  static const std::optional<std::string> kNoRegion;
  return std::visit(
      [](const auto& kind) -> std::pair<std::uint32_t, const std::optional<std::string>*> {
        if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, config::DeltaOp>)
          return {kind.submesh, &kNoRegion};
        else
          return {kind.submesh, &kind.region};
      },
      op.kind);
}

}  // namespace

config::SliderConfig extend_morph_set_with_arms(const config::SliderConfig& set, size_t profile_index,
                                                const ArmJoin& join) {
  assert(profile_index < set.profile.size());
  config::SliderConfig extended = set;
  config::Profile& profile = extended.profile[profile_index];
  const size_t n = profile.vertex_counts.size();
  // no counts, or counts of another mesh (body and arms together): nothing to widen
  if (n == 0 || n != join.first_arm_submesh) return extended;
  // counts that are not this body's own stay, so compiling still refuses a set made for
  // another mesh with as many parts instead of taking the joined counts for it
  std::vector<std::uint32_t> joined_counts = morph::submesh_vertex_counts(join.submeshes);
  if (!std::equal(profile.vertex_counts.begin(), profile.vertex_counts.end(), joined_counts.begin())) return extended;
  profile.vertex_counts = std::move(joined_counts);
  for (size_t s = n; s < join.submeshes.size(); ++s) profile.fixed_submeshes.push_back(static_cast<std::uint32_t>(s));
  return extended;
}

config::SliderConfig trim_morph_set_to_submeshes(const config::SliderConfig& set, size_t profile_index,
                                                 std::uint32_t submesh_limit) {
  assert(profile_index < set.profile.size());
  const config::Profile& original = set.profile[profile_index];
  std::vector<std::string> removed_regions;
  for (const config::Region& region : original.region)
    if (region.submesh >= submesh_limit) removed_regions.push_back(region.id);
  const bool any_moves_fixed =
      std::any_of(original.slider.begin(), original.slider.end(), [](const config::Slider& s) { return s.moves_fixed; });
  if (submesh_limit >= original.vertex_counts.size() && removed_regions.empty() && !any_moves_fixed) return set;

  config::SliderConfig trimmed = set;
  config::Profile& profile = trimmed.profile[profile_index];
  // counts
  if (profile.vertex_counts.size() > submesh_limit) profile.vertex_counts.resize(submesh_limit);
  // fixed submeshes
  std::erase_if(profile.fixed_submeshes, [&](std::uint32_t s) { return s >= submesh_limit; });
  // sliders that move the arms: a body shaped alone never offers them
  std::erase_if(profile.slider, [](const config::Slider& s) { return s.moves_fixed; });
  // ops on what is gone
  const auto is_removed = [&](const std::string& id) {
    return std::find(removed_regions.begin(), removed_regions.end(), id) != removed_regions.end();
  };
  for (config::Slider& slider : profile.slider) {
    for (config::Keyframe& key : slider.key) {
      std::erase_if(key.op, [&](const config::Op& op) {
        const auto [submesh, region] = op_target(op);
        if (region->has_value()) return is_removed(**region);
        return submesh >= submesh_limit;
      });
    }
  }
  // regions
  std::erase_if(profile.region, [&](const config::Region& r) { return r.submesh >= submesh_limit; });
  return trimmed;
}

std::expected<FittedMorphSet, config::ConfigError> fit_morph_set_to_mesh(const config::SliderConfig& set,
                                                                        size_t profile_index,
                                                                        const std::vector<Submesh>& mesh,
                                                                        const ArmJoin* join, MorphMeshOrigin origin) {
  // a profile number out of range is left for the compile to refuse with its own text
  config::SliderConfig fitted =
      profile_index >= set.profile.size() ? set
      : join ? extend_morph_set_with_arms(set, profile_index, *join)
             : trim_morph_set_to_submeshes(set, profile_index, static_cast<std::uint32_t>(mesh.size()));
  auto compiled = origin == MorphMeshOrigin::Authored ? morph::compile_morph_for_authored_mesh(fitted, profile_index, mesh)
                                                      : morph::compile_morph_for_other_mesh(fitted, profile_index, mesh);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  return FittedMorphSet{std::move(fitted), std::move(*compiled)};
}

std::pair<MorphedPositions, MorphedPositions> join_arm_positions(const ShapedArms& arms, const MorphedPositions& positions) {
  const size_t first = arms.join.first_arm_submesh;
  assert(positions.size() >= first);
  MorphedPositions body(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(first));
  MorphedPositions arm_part(positions.begin() + static_cast<std::ptrdiff_t>(first), positions.end());
  for (size_t j = 0; j < arm_part.size() && j < arms.join.offsets.size(); ++j) {
    const auto& offsets = arms.join.offsets[j];
    const size_t count = std::min(offsets.size(), arm_part[j].size());
    for (size_t v = 0; v < count; ++v) arm_part[j][v] += offsets[v];
  }
  return {std::move(body), std::move(arm_part)};
}

BodyAndArmPositions body_positions_with_arms(const std::shared_ptr<const ShapedArms>& arms,
                                             const MorphedPositions& positions) {
  if (!arms) return {positions, std::nullopt};
  auto [body, arm_part] = join_arm_positions(*arms, positions);
  return {std::move(body), std::move(arm_part)};
}

}  // namespace tvl::red4
