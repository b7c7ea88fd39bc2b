// A body the body tests share (their slider sets are the test kit's lift sets).
#pragma once

#include "app/model/bodies/body.h"

namespace tvl::app::bodies::body_fixtures {

// A closed tetrahedron in the unit box (no open edge holds it back), loaded as `entry`.
inline LoadedBody tetra_body(BodyEntry entry) {
  LoadedBody body;
  body.entry = std::move(entry);
  morph::Submesh part;
  part.name = "body_LOD_1";
  part.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  part.indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  body.parts = {part};
  body.first_lod = {true};
  body.uvs = {std::nullopt};
  return body;
}

}  // namespace tvl::app::bodies::body_fixtures
