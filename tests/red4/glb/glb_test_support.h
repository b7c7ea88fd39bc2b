// Fixtures shared by the GLB tests: raw chunk files, small scenes from the test kit's builder,
// and error checks.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "red4/glb/container.h"
#include "red4/glb/geometry.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/glb_builder.h"

namespace tvl::red4::glb_test {

using Bytes = std::vector<std::uint8_t>;

// The identity rotation (glm's order is w, x, y, z; a bare {} would be the zero quaternion).
inline const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

inline constexpr std::uint32_t kJson = 0x4E4F534A;
inline constexpr std::uint32_t kBin = 0x004E4942;

inline void put_u32(Bytes& out, std::uint32_t value) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  out.insert(out.end(), bytes, bytes + 4);
}

// A GLB file written chunk by chunk, exactly as given (no padding).
struct RawChunk {
  std::uint32_t type;
  std::string data;
};
inline Bytes raw_glb(const std::vector<RawChunk>& chunks, std::uint32_t version = 2, std::uint32_t total = 0) {
  Bytes out;
  put_u32(out, 0x46546C67);
  put_u32(out, version);
  put_u32(out, total);
  for (const RawChunk& chunk : chunks) {
    put_u32(out, static_cast<std::uint32_t>(chunk.data.size()));
    put_u32(out, chunk.type);
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
  }
  return out;
}

// f32 values as raw BIN bytes.
inline std::string float_bytes(std::initializer_list<float> values) {
  std::string out(values.size() * 4, '\0');
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

// A file from a builder scene after `edit` changed its document.
inline Bytes edited_glb(const testkit::GlbBuildScene& scene, const std::function<void(Json&)>& edit) {
  GlbContainer file = testkit::build_glb_document(scene);
  edit(file.json);
  return write_glb_container(file.json, file.bin);
}

// A unit quad in the glTF x-z plane (game x-y plane), facing +y (game +z): two triangles.
inline testkit::GlbBuildPrimitive quad_primitive() {
  testkit::GlbBuildPrimitive quad;
  quad.positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, -1}, {0, 0, -1}};
  quad.normals.assign(4, glm::vec3(0, 1, 0));
  quad.uv0 = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  quad.indices = {0, 1, 2, 0, 2, 3};
  return quad;
}

// A skinned quad carrying what real meshes hold beside their geometry: tangents, a colour set,
// a second joint and weight set (8 influences), a morph target and a material ("skin").
inline testkit::GlbBuildScene rich_quad_scene() {
  testkit::GlbBuildPrimitive quad = quad_primitive();
  quad.tangents.assign(4, glm::vec4(1, 0, 0, 1));
  quad.colors0 = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 0.5f}};
  quad.joints0.assign(4, {0, 1, 2, 3});
  quad.weights0.assign(4, glm::vec4(0.2f, 0.2f, 0.1f, 0.1f));
  quad.joints1.assign(4, {4, 5, 6, 7});
  quad.weights1.assign(4, glm::vec4(0.1f, 0.1f, 0.1f, 0.1f));
  quad.morph_targets = {{{0, 0.01f, 0}, {0, 0.02f, 0}, {0, 0.01f, 0}, {0, 0, 0}}};
  quad.material = 0;
  testkit::GlbBuildScene scene;
  scene.meshes.push_back({"body_LOD_1", {quad}});
  scene.materials = {"skin"};
  testkit::GlbBuildSkin skin;
  for (std::size_t j = 0; j < 8; ++j)
    skin.joints.push_back({"joint" + std::to_string(j), j == 0 ? glm::vec3(0) : glm::vec3(0, 0.1f, 0), kIdentity,
                           static_cast<int>(j) - 1});
  scene.skin = std::move(skin);
  return scene;
}

// A scene of one mesh named `name` holding `primitives`.
inline testkit::GlbBuildScene one_mesh(std::string name, std::vector<testkit::GlbBuildPrimitive> primitives) {
  testkit::GlbBuildScene scene;
  scene.meshes.push_back({std::move(name), std::move(primitives)});
  return scene;
}

// A skin of `count` joints in a chain along glTF +y, each 0.1 above the last.
inline testkit::GlbBuildSkin chain_skin(std::size_t count) {
  testkit::GlbBuildSkin skin;
  for (std::size_t j = 0; j < count; ++j)
    skin.joints.push_back({"joint" + std::to_string(j), j == 0 ? glm::vec3(0) : glm::vec3(0, 0.1f, 0), kIdentity,
                           static_cast<int>(j) - 1});
  return skin;
}

inline GlbMesh read_ok(const Bytes& bytes) {
  auto mesh = read_glb_mesh(bytes);
  EXPECT_TRUE(mesh.has_value()) << (mesh ? "" : mesh.error().debug());
  return mesh ? std::move(*mesh) : GlbMesh{};
}

// The Format error text of a failed result, or a note that it did not fail as a Format error.
template <typename T>
std::string format_error(const Red4Result<T>& result) {
  if (result.has_value()) return "<succeeded>";
  if (result.error().kind() != Red4Error::Kind::Format) return "<not Format: " + result.error().debug() + ">";
  return result.error().text();
}

// The positions of every submesh of `mesh` in game axes, as the morph engine takes them.
inline MorphedPositions game_positions(const GlbMesh& mesh) {
  MorphedPositions positions;
  for (const Submesh& submesh : glb_submeshes(mesh)) positions.push_back(submesh.positions);
  return positions;
}

}  // namespace tvl::red4::glb_test
