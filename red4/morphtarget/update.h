// The body morphtarget rewritten for shaped bodies: each updated target's diffs become the
// shaped target body minus the shaped base body, chunk by chunk, and the bounding box grows to
// hold the shaped bodies. Works on the morphtarget's WolvenKit JSON.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/base/json.h"
#include "red4/error.h"

namespace tvl::red4 {

// A render chunk may hold at most this many vertices (its vertex indices are u16).
inline constexpr std::size_t kMaxChunkVertices = 65536;

// One target to rewrite.
struct MorphTargetUpdate {
  std::string name;  // the first target whose name ends with it is rewritten
  std::vector<std::vector<glm::vec3>> chunk_positions;  // shaped positions per render chunk, game axes
};

// Rewrites the targets named by `updates` against `base_chunk_positions` (the shaped base body
// per render chunk, same chunk and vertex order) and re-encodes every target's diffs. Errors are
// Format; a failure before the re-encode leaves the document untouched.
Red4Result<void> update_morphtarget_json(Json& document, std::span<const std::vector<glm::vec3>> base_chunk_positions,
                                         std::span<const MorphTargetUpdate> updates);

}  // namespace tvl::red4
