// Fixtures of the stand-in tests: small skinned meshes, resource files of every payload kind,
// and byte helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "testkit/lib/glb_builder.h"
#include "testkit/lib/resource_format.h"

namespace tvl::testkit::standin_test {

using Bytes = std::vector<std::uint8_t>;

inline const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

// A body-like mesh: two LOD primitives (a quad and a triangle) skinned to a three-joint chain.
// Every coordinate is a corner of the bounding box, so the positions lie on the game's 16-bit
// grid as they are, and stay on it when the whole mesh moves; normals, texture coordinates and
// weights are values the game's mesh format stores (weights in parts of 255).
inline GlbBuildScene body_scene() {
  GlbBuildPrimitive quad;
  quad.positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, -1}, {0, 0, -1}};
  quad.normals.assign(4, glm::vec3(0, 1, 0));
  quad.uv0 = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  quad.indices = {0, 1, 2, 0, 2, 3};
  quad.joints0.assign(4, {0, 1, 0, 0});
  quad.weights0.assign(4, glm::vec4(128.0f / 255.0f, 127.0f / 255.0f, 0, 0));
  GlbBuildPrimitive tri;
  tri.positions = {{0, 2, 0}, {0, 2, -1}, {1, 2, 0}};
  tri.normals.assign(3, glm::vec3(0, 1, 0));
  tri.uv0 = {{0, 0}, {0.5f, 1}, {1, 0}};
  tri.indices = {0, 1, 2};
  tri.joints0.assign(3, {2, 0, 0, 0});
  tri.weights0.assign(3, glm::vec4(1, 0, 0, 0));
  GlbBuildScene scene;
  scene.meshes.push_back({"body_LOD_1", {quad}});
  scene.meshes.push_back({"body_LOD_2", {tri}});
  GlbBuildSkin skin;
  skin.joints = {{"Hips", glm::vec3(0, 1, 0), kIdentity, -1},
                 {"Spine", glm::vec3(0, 0.2f, 0), kIdentity, 0},
                 {"Spine1", glm::vec3(0, 0.2f, 0), kIdentity, 1}};
  scene.skin = skin;
  return scene;
}

// A .mesh document of `glb` with one local material and one external one.
inline Json mesh_of(const Bytes& glb) {
  MeshResource mesh;
  mesh.glb = glb;
  mesh.appearances = {{"default", {"skin", "skin"}}};
  mesh.material_entries = {{"skin", 0, false}, {"local", 0, true}};
  mesh.external_materials = {"base\\characters\\common\\skin\\body.mi"};
  mesh.local_materials = {Json{{"values", Json::array()}}};
  auto document = mesh_document(mesh);
  EXPECT_TRUE(document.has_value()) << (document ? "" : document.error());
  return document ? *document : Json();
}

// A 2 x 3 PNG file's first bytes: signature and IHDR (enough for the texture header).
inline Bytes tiny_png() {
  return Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
               0,    0,   0,   2,   0,    0,    0,    3,    8, 6, 0, 0,  0,   0x72, 0xB6, 0x0D, 0x24};
}

inline std::string_view as_text(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The whole file, or a test failure.
inline std::string file_bytes(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  EXPECT_TRUE(bytes.has_value()) << path << ": " << (bytes ? "" : bytes.error());
  return bytes ? *bytes : std::string();
}

}  // namespace tvl::testkit::standin_test
