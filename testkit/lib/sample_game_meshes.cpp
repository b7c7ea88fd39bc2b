// Meshes of the sample game as files: parts to a glTF binary (game axes to glTF axes, one glTF
// mesh per part so each primitive carries the part's LOD name, one skin over the skeleton) and
// the .mesh resource document around it. Vertex data is written as the game's meshes hold it
// (positions on the 16-bit grid around the mesh's box, normals, texture coordinates and weights
// quantised), so importing a mesh's own glTF changes nothing. What a part carries beside its
// geometry (tangents, a colour set, a second joint and weight set, morph targets, its material)
// goes into the file as the game's exports write it; add_game_mesh_detail gives a part all of it.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "red4/glb/mesh.h"
#include "testkit/lib/glb_builder.h"
#include "testkit/lib/sample_game_builder.h"
#include "testkit/lib/sample_game_grid.h"

namespace tvl::testkit {

namespace {

std::vector<std::vector<glm::vec3>> gltf_positions(std::span<const MeshPart> parts) {
  std::vector<std::vector<glm::vec3>> positions(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    positions[i].reserve(parts[i].positions.size());
    for (const glm::vec3& p : parts[i].positions) positions[i].push_back(red4::gltf_from_game(p));
  }
  return positions;
}

// A channel on the 8-bit steps a game mesh stores colours in.
float colour_step(float value) { return std::round(std::clamp(value, 0.0f, 1.0f) * 255.0f) / 255.0f; }

}  // namespace

void add_game_mesh_detail(std::span<MeshPart> parts, std::span<const HumanoidJoint> skeleton, std::string_view material) {
  constexpr float kBreath = 0.004f;     // metres out along the normal where the chest rises most
  constexpr float kChestHeight = 1.3f;  // the figure's height units (1.0 is the waist)
  constexpr float kHeadHeight = 1.52f;  // where humanoid_skeleton puts the head joint
  float height = 1.0f;                  // the figure's scale, from its head joint
  for (const HumanoidJoint& joint : skeleton)
    if (joint.name == "Head") height = joint.position.z / kHeadHeight;
  for (MeshPart& part : parts) {
    compute_tangents(part);
    // a colour that varies over the surface: a shade by height, a stripe around it, full alpha
    part.colors.resize(part.positions.size());
    for (std::size_t v = 0; v < part.positions.size(); ++v) {
      const glm::vec3 p = part.positions[v];
      part.colors[v] = {colour_step(0.3f + 0.4f * p.z / (1.6f * height)), colour_step(0.5f + 0.5f * std::sin(40.0f * p.z)),
                        colour_step(0.5f + 0.5f * std::cos(std::atan2(p.y, p.x))), 1.0f};
    }
    if (part.influences.size() == part.positions.size() && !skeleton.empty())
      part.influences = skin_influences(skeleton, part.positions, 8);
    std::vector<glm::vec3>& breath = part.morph_targets.emplace_back(part.positions.size(), glm::vec3(0.0f));
    for (std::size_t v = 0; v < part.positions.size(); ++v) {
      const float from_chest = (part.positions[v].z / height - kChestHeight) / 0.25f;
      breath[v] = part.normals[v] * (kBreath * (0.25f + 0.75f * std::exp(-from_chest * from_chest)));
    }
    part.material = material;
  }
}

std::optional<MeshGridBox> parts_grid_box(std::span<const MeshPart> parts) {
  return mesh_grid_box(gltf_positions(parts));
}

std::vector<std::uint8_t> parts_glb(std::span<const MeshPart> parts, std::span<const HumanoidJoint> skeleton,
                                    const std::optional<MeshGridBox>& grid) {
  std::vector<std::vector<glm::vec3>> positions = gltf_positions(parts);
  if (grid) {
    for (std::vector<glm::vec3>& list : positions)
      for (glm::vec3& p : list) p = snap_to_mesh_grid(p, *grid);
  } else {
    snap_lists_to_mesh_grid(positions);
  }
  GlbBuildScene scene;
  bool skinned = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const MeshPart& part = parts[i];
    GlbBuildPrimitive primitive;
    primitive.positions = std::move(positions[i]);
    for (const glm::vec3& n : part.normals) primitive.normals.push_back(red4::gltf_from_game(n));
    primitive.uv0 = part.uv0;
    primitive.uv1 = part.uv1;
    primitive.indices = part.indices;
    if (!skeleton.empty() && part.influences.size() == part.positions.size() && !part.positions.empty()) {
      set_primitive_influences(primitive, part.influences);
      skinned = true;
    }
    // the axis change is a rotation, so a tangent's handedness stays
    for (const glm::vec4& t : part.tangents) primitive.tangents.emplace_back(red4::gltf_from_game(glm::vec3(t)), t.w);
    primitive.colors0 = part.colors;
    for (const std::vector<glm::vec3>& offsets : part.morph_targets) {
      std::vector<glm::vec3>& target = primitive.morph_targets.emplace_back();
      target.reserve(offsets.size());
      for (const glm::vec3& offset : offsets) target.push_back(red4::gltf_from_game(offset));
    }
    if (!part.material.empty()) {
      const auto known = std::find(scene.materials.begin(), scene.materials.end(), part.material);
      primitive.material = static_cast<std::uint32_t>(known - scene.materials.begin());
      if (known == scene.materials.end()) scene.materials.push_back(part.material);
    }
    scene.meshes.push_back({part.name, {std::move(primitive)}});
  }
  if (skinned) {
    GlbBuildSkin skin;
    // as the game's mesh exports write them: a mesh knows its bones' model-space positions but
    // not their hierarchy, so every joint hangs from the armature with its position as translation
    for (const HumanoidJoint& joint : skeleton)
      skin.joints.push_back({joint.name, red4::gltf_from_game(joint.position), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), -1});
    scene.skin = std::move(skin);
  }
  red4::GlbContainer file = build_glb_document(scene);
  // the builder's own accessors always lie inside its BIN
  [[maybe_unused]] const auto quantised = quantise_glb_attributes(file);
  assert(quantised.has_value());
  return red4::write_glb_container(file.json, file.bin);
}

ResourceResult<Json> parts_mesh_document(std::span<const MeshPart> parts, std::span<const HumanoidJoint> skeleton,
                                         const std::optional<std::string>& material,
                                         const std::optional<MeshGridBox>& grid) {
  MeshResource mesh;
  mesh.glb = parts_glb(parts, skeleton, grid);
  const std::string name = material ? "skin" : "cloth";
  mesh.appearances.push_back({"default", std::vector<std::string>(parts.size(), name)});
  if (material) {
    mesh.material_entries.push_back({name, 0, false});
    mesh.external_materials.push_back(*material);
  } else {
    mesh.material_entries.push_back({name, 0, true});
    mesh.local_materials.push_back(material_instance("base\\characters\\garment\\materials\\cloth.mt", {}));
  }
  return mesh_document(mesh);
}

}  // namespace tvl::testkit
