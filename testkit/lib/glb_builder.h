// A small GLB writer for tests and the sample game: meshes of several primitives (LOD-named
// when the caller names them so), normals, two texture-coordinate sets, skins with a joint
// hierarchy under one armature node and inverse bind matrices. Every file it writes is valid
// glTF 2.0. All geometry is given in glTF axes (y up); red4::gltf_from_game converts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "red4/glb/accessors.h"
#include "red4/glb/container.h"

namespace tvl::testkit {

// One triangle primitive. Empty lists are left out of the file.
struct GlbBuildPrimitive {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;      // unit length, one per position
  std::vector<glm::vec2> uv0;          // TEXCOORD_0
  std::vector<glm::vec2> uv1;          // TEXCOORD_1
  bool uv_bounds = false;              // give the TEXCOORD accessors min and max
  std::vector<std::uint32_t> indices;  // empty: a non-indexed primitive
  std::uint32_t index_component = 0;   // 5121, 5123 or 5125; 0 picks 5123 or 5125 by the largest index
  // Skin influence sets: four joints and four weights per vertex (weights summing to 1,
  // unused slots joint 0 with weight 0); set 1 needs set 0.
  std::vector<std::array<std::uint16_t, 4>> joints0;
  std::vector<glm::vec4> weights0;
  std::vector<std::array<std::uint16_t, 4>> joints1;
  std::vector<glm::vec4> weights1;
  std::uint32_t joint_component = red4::kComponentUnsignedShort;  // or red4::kComponentUnsignedByte
  // What real meshes carry beside the geometry, which a write-back must leave as it is:
  std::vector<glm::vec4> tangents;                    // TANGENT: unit xyz, w the handedness (±1)
  std::vector<glm::vec4> colors0;                     // COLOR_0 as floats 0..1
  std::vector<std::vector<glm::vec3>> morph_targets;  // per target, a POSITION offset per vertex
  std::optional<std::uint32_t> material;              // index into GlbBuildScene::materials
};

// One glTF mesh; a mesh without a name is written without the key.
struct GlbBuildMesh {
  std::optional<std::string> name;
  std::vector<GlbBuildPrimitive> primitives;
};

// One skin joint, placed relative to its parent joint (or to the armature when parent < 0).
struct GlbBuildJoint {
  std::string name;
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // glm order: w, x, y, z
  int parent = -1;                             // index of an earlier joint, or -1
};

// The skin every skinned primitive uses: joints below one armature node at the origin.
struct GlbBuildSkin {
  std::string armature = "Armature";
  std::vector<GlbBuildJoint> joints;
  bool inverse_bind_matrices = true;
};

// A whole file: one node per mesh (carrying the skin when the mesh has influences).
struct GlbBuildScene {
  std::vector<GlbBuildMesh> meshes;
  std::optional<GlbBuildSkin> skin;
  std::vector<std::string> materials;  // one material of each name, primitives naming them by index
};

// The document and BIN of a scene, for tests that edit the document before writing it with
// red4::write_glb_container.
red4::GlbContainer build_glb_document(const GlbBuildScene& scene);

// The bytes of a GLB file holding the scene.
std::vector<std::uint8_t> build_glb(const GlbBuildScene& scene);

// The small fixture shirt (one unskinned mesh "shirt_LOD_1") as a glTF binary, `inset` metres
// inside the fixture body's skin, so that a refit pushes it out.
std::vector<std::uint8_t> inset_shirt_glb(float inset);

// For the showcase's size limits: a flat sheet of `vertices` first-LOD vertices (rows of 50,
// triangles over whole quads) rising from `bottom` to exactly `bottom` + `height` metres (game
// z), in front of the fixture body, plus a coarse LOD_2 copy of 3,003 vertices that never count.
std::vector<std::uint8_t> showcase_sheet_glb(std::size_t vertices, float bottom, float height);

// Fills a primitive's influence sets from per-vertex lists: up to four influences go to set 0,
// up to eight add set 1; each vertex's weights are kept as given.
void set_primitive_influences(GlbBuildPrimitive& primitive, const red4::InfluenceLists& influences);

}  // namespace tvl::testkit
