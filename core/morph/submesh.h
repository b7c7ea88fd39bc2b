// One part of a body mesh as the morph engine reads it.
#pragma once

#include "core/refit/geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tvl::morph {

using refit::any_nonzero;
using refit::cross;
using refit::dot;
using refit::length_sq;
using refit::normalize_or_zero;
using refit::total_less;
using refit::Vec3;

// A body mesh is a list of these; a submesh number is its place in that list.
struct Submesh {
  std::string name;
  std::vector<Vec3> positions;   // metres, z up
  std::vector<uint32_t> indices;  // triples are triangles; one or two trailing indices are ignored

  bool operator==(const Submesh&) const = default;
};

}  // namespace tvl::morph
