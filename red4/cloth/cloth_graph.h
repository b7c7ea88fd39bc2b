// The cloth dangle graph of one garment: a copy of the hair dangle graph whose inline Dyng
// simulations get one particle per cloth bone, a link, a cone and an ellipsoid constraint per
// particle below a chain root, the garment's leg capsules as collision shapes and the cloth's
// gravity. Also the small JSON builders the cloth rig shares.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "red4/cloth/cloth_layout.h"
#include "red4/cloth/cloth_tuning.h"
#include "red4/error.h"

namespace tvl::red4 {

// A copy of `pattern` with Translation X, Y, Z (and W 1.0), Rotation i, j, k, r and Scale
// X, Y, Z, W (all 1.0) set; a null pattern or part becomes an object. The error is the reason
// "{} is not an object" for a pattern or part of another kind.
std::expected<Json, std::string> set_transform(const Json& pattern, const std::array<float, 3>& translation,
                                               const std::array<float, 4>& rotation);

// One "animCollisionRoundedShape" per capsule, in order, each transform made from `pattern`.
std::expected<Json, std::string> collision_shape_values(std::span<const ClothCollisionCapsule> capsules,
                                                        const Json& pattern);

// The garment's graph from the hair dangle graph `template_graph` (not changed). Format
// "cloth graph: {}" with "no Dyng simulation", "no particle", "no link constraint", "no cone
// constraint", "no Dangle node with an inline simulation" or "{} is not an object".
Red4Result<Json> write_cloth_graph(const Json& template_graph, const ClothLayout& layout, const ClothTuning& tuning);

}  // namespace tvl::red4
