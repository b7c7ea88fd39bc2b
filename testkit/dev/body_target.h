// The shaped body a garment is refit onto, for the developer commands: the body's top level of
// detail, base and shaped, welded into one refit target, with the shaped positions kept.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "core/morph/evaluate.h"
#include "core/refit/refit_target.h"
#include "red4/glb/mesh.h"

namespace tvl::dev {

struct BodyTarget {
  refit::RefitTarget target;
  std::vector<glm::vec3> shaped;  // the shaped top-level-of-detail positions, primitive after primitive
};

// The body's positions per primitive shaped by the slider set at `slider_set_path` (its profile
// for `body_path`, with `values` over the defaults), or as they are without a set. The error is
// the text to print, outside text escaped for the terminal.
std::expected<std::vector<std::vector<glm::vec3>>, std::string> shaped_body(
    const red4::GlbMesh& body, std::string_view body_path, const std::optional<std::string>& slider_set_path,
    const morph::SliderValues& values);

// The target of `body` shaped to `shaped` (one list per primitive, as glb_submeshes gives them).
// The error names a primitive whose vertex count differs, or the target's refusal.
std::expected<BodyTarget, std::string> body_refit_target(const red4::GlbMesh& body,
                                                         const std::vector<std::vector<glm::vec3>>& shaped);

}  // namespace tvl::dev
