// Runs every GLB reader and writer over one input, for the libFuzzer target and for the corpus
// regression test of the normal suite. Memory errors are the sanitizers' to find; the checks
// here catch reads that break their own promises.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "red4/glb/container.h"
#include "red4/glb/geometry.h"
#include "red4/glb/mesh.h"
#include "red4/glb/skin.h"

namespace tvl::fuzz {

namespace glb_detail {

template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

template <typename T>
bool same_bits(const std::optional<std::vector<T>>& a, const std::optional<std::vector<T>>& b) {
  return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

inline bool same_bits(const std::optional<red4::InfluenceLists>& a, const std::optional<red4::InfluenceLists>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  // field by field: Influence has padding between its joint and its weight
  const auto x = a->items(), y = b->items();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i].joint != y[i].joint || std::memcmp(&x[i].weight, &y[i].weight, sizeof(float)) != 0) return false;
  for (std::size_t v = 0; v < a->size(); ++v)
    if ((*a)[v].size() != (*b)[v].size()) return false;
  return true;
}

// What a successful read promises about its primitives.
inline std::string broken_read_promise(const red4::GlbMesh& mesh) {
  for (const red4::GlbPrimitive& primitive : mesh.primitives) {
    const std::uint32_t vertices = primitive.vertex_count();
    for (std::uint32_t index : primitive.indices)
      if (index >= vertices) return primitive.name + ": index past the vertices";
    if (primitive.normal && primitive.normal->view.count != vertices) return primitive.name + ": normal count";
    if (primitive.uv0.has_value() != primitive.uv_sources[0].has_value() ||
        primitive.uv1.has_value() != primitive.uv_sources[1].has_value())
      return primitive.name + ": texture sets without their sources";
    if ((primitive.uv0 && primitive.uv0->size() != vertices) || (primitive.uv1 && primitive.uv1->size() != vertices))
      return primitive.name + ": texture coordinate count";
    if (primitive.influence_sources[1] && !primitive.influence_sources[0]) return primitive.name + ": set 1 alone";
    if (primitive.influences) {
      if (primitive.influences->size() != vertices) return primitive.name + ": influence list count";
      for (std::size_t v = 0; v < vertices; ++v) {
        if ((*primitive.influences)[v].size() > 8) return primitive.name + ": more than 8 influences";
        for (const red4::Influence& influence : (*primitive.influences)[v])
          if (!(influence.weight > 0.0f)) return primitive.name + ": influence without weight";
      }
    }
  }
  return {};
}

}  // namespace glb_detail

// Reads the input; when it reads, writes it back unchanged (which must read back the same),
// moved with texture coordinates, and with a new cloth bone. Returns what broke, or "".
inline std::string exercise_glb(std::span<const std::uint8_t> data) {
  using namespace red4;
  (void)parse_glb_container(data);
  auto mesh = read_glb_mesh(data);
  if (!mesh) return {};
  if (std::string broken = glb_detail::broken_read_promise(*mesh); !broken.empty()) return broken;

  const std::vector<Submesh> submeshes = glb_submeshes(*mesh);
  (void)top_lod_mask(*mesh);
  (void)submesh_uvs(*mesh);
  (void)submesh_influences(*mesh);
  const std::size_t joint_count = skin_joint_names(*mesh).size();

  // unchanged positions: the file reads back with the same primitives
  MorphedPositions same;
  for (const Submesh& submesh : submeshes) same.push_back(submesh.positions);
  auto unchanged = write_glb_positions(*mesh, same);
  if (!unchanged) return "unchanged write-back failed: " + unchanged.error().debug();
  auto again = read_glb_mesh(*unchanged);
  if (!again) return "unchanged write-back does not read back: " + again.error().debug();
  if (again->primitives.size() != mesh->primitives.size()) return "unchanged write-back lost primitives";
  const std::vector<Submesh> again_submeshes = glb_submeshes(*again);
  for (std::size_t i = 0; i < mesh->primitives.size(); ++i) {
    const GlbPrimitive& before = mesh->primitives[i];
    const GlbPrimitive& after = again->primitives[i];
    if (before.name != after.name || before.indices != after.indices ||
        !glb_detail::same_bits(submeshes[i].positions, again_submeshes[i].positions) ||
        !glb_detail::same_bits(before.uv0, after.uv0) || !glb_detail::same_bits(before.uv1, after.uv1) ||
        !glb_detail::same_bits(before.influences, after.influences))
      return "unchanged write-back changed " + before.name;
  }

  // moved positions and new texture coordinates: consistent input never fails
  MorphedPositions moved = same;
  for (auto& positions : moved)
    for (glm::vec3& p : positions) p += glm::vec3(0.001f, -0.002f, 0.003f);
  std::vector<std::optional<std::vector<glm::vec2>>> uvs;
  for (const GlbPrimitive& primitive : mesh->primitives) uvs.push_back(primitive.uv0);
  auto moved_bytes = write_glb_geometry(*mesh, moved, GlbWriteOptions{0, uvs});
  if (!moved_bytes) return "moved write-back failed: " + moved_bytes.error().debug();
  (void)read_glb_mesh(*moved_bytes);

  // a cloth bone taking half of every skinned vertex
  if (joint_count < 65535) {
    const ClothBone bone[] = {{"fuzz_dangle", glm::quat(1, 0, 0, 0), {0.0f, 0.1f, 0.2f}}};
    std::vector<std::optional<InfluenceLists>> influences;
    for (const GlbPrimitive& primitive : mesh->primitives) {
      if (!primitive.influence_sources[0]) {
        influences.emplace_back();
        continue;
      }
      InfluenceLists lists;
      const Influence halves[] = {{0, 0.5f}, {static_cast<std::uint16_t>(joint_count), 0.5f}};
      for (std::uint32_t v = 0; v < primitive.vertex_count(); ++v) lists.push_vertex(halves);
      influences.push_back(std::move(lists));
    }
    auto rewritten = rewrite_glb_skin(*mesh, moved, bone, influences);
    if (rewritten) (void)read_glb_mesh(*rewritten);
  }
  return {};
}

}  // namespace tvl::fuzz
