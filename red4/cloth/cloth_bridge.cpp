// The cloth layout's garment input and its particles as glTF cloth bones.
#include "red4/cloth/cloth_bridge.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "red4/anim/anim.h"

namespace tvl::red4 {

namespace {

// `count` numbers of a node's member, or nothing when it is missing or not `count` numbers.
template <std::size_t count>
std::optional<std::array<float, count>> node_numbers(const Json& node, std::string_view member) {
  const auto it = node.find(member);
  if (it == node.end() || !it->is_array() || it->size() != count) return std::nullopt;
  std::array<float, count> numbers{};
  for (std::size_t i = 0; i < count; ++i) {
    if (!(*it)[i].is_number()) return std::nullopt;
    numbers[i] = static_cast<float>((*it)[i].get<double>());
  }
  return numbers;
}

// A node's transform relative to its parent (glTF axes): its matrix, else translation,
// rotation and scale; a missing or malformed part counts as none.
glm::mat4 node_transform(const Json& node) {
  if (!node.is_object()) return glm::mat4(1.0f);
  if (const auto matrix = node_numbers<16>(node, "matrix")) return glm::make_mat4(matrix->data());
  glm::mat4 transform(1.0f);
  if (const auto t = node_numbers<3>(node, "translation")) transform = glm::translate(transform, glm::vec3((*t)[0], (*t)[1], (*t)[2]));
  if (const auto r = node_numbers<4>(node, "rotation"))
    transform *= glm::mat4_cast(unit_rotation_or_identity(glm::quat((*r)[3], (*r)[0], (*r)[1], (*r)[2])));
  if (const auto s = node_numbers<3>(node, "scale")) transform = glm::scale(transform, glm::vec3((*s)[0], (*s)[1], (*s)[2]));
  return transform;
}

// Every skin joint's position relative to the armature node (game axes), composed through the
// joint's ancestors below the armature; a joint whose node cannot be found keeps its own node
// translation.
void place_joints_in_armature_space(const GlbMesh& mesh, std::vector<SkinJoint>& joints) {
  const auto skins = mesh.json.find("skins");
  const auto nodes = mesh.json.find("nodes");
  if (skins == mesh.json.end() || !skins->is_array() || skins->empty() || nodes == mesh.json.end() || !nodes->is_array())
    return;
  const Json& skin = skins->front();
  const auto skin_joints = skin.find("joints");
  if (!skin.is_object() || skin_joints == skin.end() || !skin_joints->is_array()) return;

  // parents from the children lists, the first list naming a node winning
  const std::size_t node_count = nodes->size();
  std::vector<std::optional<std::size_t>> parent(node_count);
  for (std::size_t i = 0; i < node_count; ++i) {
    const Json& node = (*nodes)[i];
    const auto children = node.is_object() ? node.find("children") : node.end();
    if (!node.is_object() || children == node.end() || !children->is_array()) continue;
    for (const Json& child : *children)
      if (child.is_number_unsigned() && child.get<std::uint64_t>() < node_count && !parent[child.get<std::size_t>()])
        parent[child.get<std::size_t>()] = i;
  }
  const std::optional<std::size_t> armature = find_armature(skin, *nodes);

  for (std::size_t k = 0; k < joints.size() && k < skin_joints->size(); ++k) {
    const Json& index = (*skin_joints)[k];
    if (!index.is_number_unsigned() || index.get<std::uint64_t>() >= node_count) continue;
    glm::mat4 transform(1.0f);
    std::optional<std::size_t> at = index.get<std::size_t>();
    // at most one step per node: a cycle in a damaged file ends the walk
    for (std::size_t steps = 0; at && at != armature && steps < node_count; ++steps) {
      transform = node_transform((*nodes)[*at]) * transform;
      at = parent[*at];
    }
    const glm::vec3 position = game_from_gltf(glm::vec3(transform[3]));
    if (std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z)) joints[k].translation = position;
  }
}

}  // namespace

ClothGarment cloth_garment_input(const GlbMesh& mesh, const MorphedPositions& positions) {
  ClothGarment garment;
  garment.positions = positions;
  garment.top_lod = top_lod_mask(mesh);
  garment.joints = skin_joint_names(mesh);
  place_joints_in_armature_space(mesh, garment.joints);
  garment.influences = submesh_influences(mesh);
  return garment;
}

std::vector<ClothBone> cloth_bones(const ClothLayout& layout) {
  std::vector<ClothBone> bones;
  bones.reserve(layout.particles.size());
  for (const ClothParticle& particle : layout.particles) {
    const auto& r = particle.rotation;
    const auto& p = particle.position;
    bones.push_back(ClothBone{particle.name, glm::quat(r[3], r[0], r[1], r[2]), glm::vec3(p[0], p[1], p[2])});
  }
  return bones;
}

}  // namespace tvl::red4
