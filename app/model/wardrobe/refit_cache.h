// The refit data the App keeps between frames: the refit target of the loaded shaped body with
// what it was built from, and the previewed garment read against the base body; each kept
// while its inputs stay the same, compared bit for bit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

#include "core/refit/garment_refit.h"
#include "core/refit/refit_target.h"

namespace tvl::app::wardrobe {

// The refit target last built for the loaded body and what it was built from: the shaping
// revision of its shape (every change of the body, its model or its values raises it) and the
// bumps, compared bit for bit.
struct BodyTargetCache {
  std::optional<uint64_t> revision;      // none: nothing built yet
  std::vector<refit::NippleBump> bumps;  // as computed, before the target sanitises them
  std::shared_ptr<const refit::RefitTarget> target;  // null: nothing built yet
};

// The kept refit data are keyed by their lists' bits.
using refit::same_bits;

// The previewed garment read against the base body (joined, as refit_garment_mesh joins it),
// kept so that a refit onto a new shape of the same body, or with another fit of the same
// neighbour count, skips that reading. Keyed by content: the garment, the neighbour count and
// the base body's positions and triangles. Its refits' memo goes with it: a slider that moves
// part of the body leaves the answers near the rest standing.
struct PreviewGarmentCache {
  std::optional<refit::PreparedGarment> garment;
  std::vector<glm::vec3> base_positions;
  std::vector<uint32_t> base_indices;
  refit::RefitMemo memo;
};

}  // namespace tvl::app::wardrobe
