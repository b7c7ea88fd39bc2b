// The shaped body a garment is refit onto, for the developer commands: the body's top level of
// detail, base and shaped, welded into one refit target, with the shaped positions kept.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/refit/refit_target.h"
#include "red4/glb/mesh.h"

namespace tvl::dev {

struct BodyTarget {
  refit::RefitTarget target;
  std::vector<glm::vec3> shaped;  // the shaped top-level-of-detail positions, primitive after primitive
};

// The target of `body` shaped to `shaped` (one list per primitive, as glb_submeshes gives them).
// The error names a primitive whose vertex count differs, or the target's refusal.
std::expected<BodyTarget, std::string> body_refit_target(const red4::GlbMesh& body,
                                                         const std::vector<std::vector<glm::vec3>>& shaped);

}  // namespace tvl::dev
