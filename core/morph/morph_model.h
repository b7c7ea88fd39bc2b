// A slider-set profile compiled for one body mesh: precomputed sparse offsets per slider key
// and the welded topology that smoothing and triangle repair need. Never changes after
// compile, so any number of threads may evaluate one model at once.
#pragma once

#include "core/config/delta_file.h"
#include "core/config/slider_config.h"
#include "core/morph/submesh.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvl::morph {

// A face of the welded body.
struct WeldedTriangle {
  std::array<uint32_t, 3> corners{};  // welded ids, in the source triangle's corner order
  Vec3 normal{0.0f};                  // unit face normal of the base body
};

// A vertex of the body: its submesh and its place in that submesh.
struct VertexRef {
  uint32_t submesh = 0;
  uint32_t vertex = 0;
};

// The body with coincident vertices (same 0.1 mm grid point) merged into N welded vertices.
struct WeldedMesh {
  std::vector<std::vector<uint32_t>> weld_ids;  // per submesh, per vertex: its welded id
  std::vector<uint32_t> neighbor_offsets;       // CSR, N + 1 entries, the first 0
  std::vector<uint32_t> neighbors;              // edge neighbours, each run ascending, no repeats
  std::vector<float> vertex_weights;            // least seam weight welded into the vertex
  std::vector<Vec3> normals;                    // smoothed unit vertex normals, or zero
  std::vector<Vec3> positions;                  // base position (of the last vertex welded in)
  std::vector<WeldedTriangle> triangles;        // non-degenerate faces, submesh then triangle order
  std::vector<uint32_t> triangle_offsets;       // CSR, N + 1 entries, the first 0
  std::vector<uint32_t> vertex_triangles;       // per welded vertex, its triangles, ascending
  std::vector<uint32_t> member_offsets;         // CSR, N + 1 entries, the first 0
  std::vector<VertexRef> members;               // per welded vertex, the vertices welded into it, ascending
  std::vector<uint32_t> rest_inverted;          // faces that count as turned over with no offset at all
                                                // (welded positions differ from the face's own); ascending
  bool finite = true;                           // every base position finite: an untouched vertex's offset is 0
};

// The offsets of one key. Both lists ascend by (submesh, vertex), hold each pair at most once
// and no all-zero offset.
struct CompiledKey {
  std::vector<config::DeltaRecord> deltas;        // every op except sharp inflates, seam-weighted
  std::vector<config::DeltaRecord> sharp_deltas;  // sharp inflates, seam-weighted
  float at = 0.0f;                                // slider value; inside a row, the partner's value
};

// The keys at one value of a two-slider (`with`) slider, along the partner's axis.
struct KeyRow {
  std::vector<CompiledKey> keys;  // ascending `at`; always one at the partner's rest
  float at = 0.0f;                // the slider's own value
};

struct CompiledSlider {
  std::string id;
  std::vector<CompiledKey> keys;  // ascending `at`, with a zero key at rest; only that with `with`
  std::vector<KeyRow> rows;       // ascending `at`; only with `with`
  std::optional<std::string> group;
  std::optional<std::string> with;
  float with_min = 0.0f;  // the partner's range and rest (only with `with`)
  float with_max = 0.0f;
  float with_rest = 0.0f;
  std::optional<config::Smooth> smooth;  // present: a smoothing slider
  float min = 0.0f;
  float max = 0.0f;
};

struct MorphModel {
  std::vector<Submesh> base;          // the mesh compiled for, unchanged
  std::vector<CompiledSlider> sliders;  // profile order
  std::optional<WeldedMesh> welded;   // compile always fills it
  bool keep_sides = false;
};

// The shaped positions: one list per base submesh, as long as its position list.
using MorphedPositions = std::vector<std::vector<Vec3>>;

}  // namespace tvl::morph
