// The refit target of a shaped body over its top level of detail.
#include "testkit/dev/body_target.h"

#include <fmt/format.h>

#include "red4/glb/geometry.h"

namespace tvl::dev {

std::expected<BodyTarget, std::string> body_refit_target(const red4::GlbMesh& body,
                                                         const std::vector<std::vector<glm::vec3>>& shaped) {
  const auto base = red4::glb_submeshes(body);
  if (base.size() != shaped.size())
    return std::unexpected(fmt::format("the body has {} primitives, its shape {}", base.size(), shaped.size()));
  const std::vector<bool> top = red4::top_lod_mask(body);
  std::vector<glm::vec3> base_positions, shaped_positions;
  std::vector<std::uint32_t> indices;
  for (std::size_t s = 0; s < base.size(); ++s) {
    if (s < top.size() && !top[s]) continue;
    if (base[s].positions.size() != shaped[s].size())
      return std::unexpected(fmt::format("{}: {} vertices, {} shaped", base[s].name, base[s].positions.size(), shaped[s].size()));
    const auto offset = static_cast<std::uint32_t>(base_positions.size());
    base_positions.insert(base_positions.end(), base[s].positions.begin(), base[s].positions.end());
    shaped_positions.insert(shaped_positions.end(), shaped[s].begin(), shaped[s].end());
    for (std::uint32_t index : base[s].indices) indices.push_back(offset + index);
  }
  std::vector<glm::vec3> kept = shaped_positions;
  auto target = refit::build_refit_target(std::move(base_positions), std::move(shaped_positions), std::move(indices));
  if (!target) return std::unexpected(target.error());
  return BodyTarget{std::move(*target), std::move(kept)};
}

}  // namespace tvl::dev
