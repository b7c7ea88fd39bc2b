// Skin rewrite in place: influences sorted, cut to the file's slots and renormalised; new
// dangle bones appended as armature children with inverse bind matrices computed as if the
// armature sat at the model origin.
#include "red4/glb/skin.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include "red4/glb/container.h"
#include "red4/glb/geometry.h"
#include "red4/glb/json_fields.h"

namespace tvl::red4 {

namespace {

constexpr std::size_t kSlotsPerSet = 4;
constexpr std::uint64_t kSkinMatrixSize = 64;

Red4Error skin_primitive_error(const GlbPrimitive& primitive, std::string_view what) {
  return Red4Error::format(fmt::format("{}: {}", primitive.name, what));
}

// How many joints a joints componentType can number.
std::size_t joint_capacity(std::uint32_t component_type) {
  return component_type == kComponentUnsignedByte ? 256 : 65536;
}

// Writes one primitive's new influences over its JOINTS_n / WEIGHTS_n data in `bin`.
Red4Result<void> rewrite_influences(const GlbPrimitive& primitive, const InfluenceLists& lists,
                                    std::size_t total_joints, std::vector<std::uint8_t>& bin) {
  if (!primitive.influence_sources[0]) return std::unexpected(skin_primitive_error(primitive, "not skinned"));
  if (lists.size() != primitive.vertex_count())
    return std::unexpected(skin_primitive_error(
        primitive, fmt::format("expected {} influence lists, got {}", primitive.vertex_count(), lists.size())));

  // every present set must number all joints, set 1 as well as set 0
  std::vector<InfluenceSource> sets;
  for (const auto& source : primitive.influence_sources)
    if (source) sets.push_back(*source);
  for (const InfluenceSource& set : sets)
    if (total_joints > joint_capacity(set.joints_component_type))
      return std::unexpected(skin_primitive_error(
          primitive, fmt::format("{} joints do not fit the file's joint indices", total_joints)));
  const std::size_t slot_count = kSlotsPerSet * sets.size();

  std::vector<Influence> kept;
  for (std::size_t v = 0; v < lists.size(); ++v) {
    // drop non-positive weights, keep the largest (ties in given order), renormalise
    kept.clear();
    for (const Influence& influence : lists[v]) {
      if (!(influence.weight > 0.0f)) continue;
      if (influence.joint >= total_joints) return std::unexpected(skin_primitive_error(primitive, "joint index out of range"));
      kept.push_back(influence);
    }
    // insertion sort: stable, and without the buffer std::stable_sort allocates per call
    for (std::size_t i = 1; i < kept.size(); ++i) {
      const Influence influence = kept[i];
      std::size_t j = i;
      for (; j > 0 && kept[j - 1].weight < influence.weight; --j) kept[j] = kept[j - 1];
      kept[j] = influence;
    }
    if (kept.size() > slot_count) kept.resize(slot_count);
    float sum = 0.0f;
    for (const Influence& influence : kept) sum += influence.weight;
    for (Influence& influence : kept) influence.weight /= sum;

    // slot k of set s takes kept influence 4s + k, else joint 0 with weight 0
    for (std::size_t s = 0; s < sets.size(); ++s) {
      const InfluenceSource& set = sets[s];
      for (std::size_t k = 0; k < kSlotsPerSet; ++k) {
        const std::size_t slot = kSlotsPerSet * s + k;
        const Influence influence = slot < kept.size() ? kept[slot] : Influence{};
        const std::uint64_t joint_at = set.joints_offset + v * set.joints_stride;
        if (set.joints_component_type == kComponentUnsignedByte) {
          bin[joint_at + k] = static_cast<std::uint8_t>(influence.joint);
        } else {
          std::memcpy(bin.data() + joint_at + 2 * k, &influence.joint, 2);
        }
        std::memcpy(bin.data() + set.weights_offset + v * set.weights_stride + 4 * k, &influence.weight, 4);
      }
    }
  }
  return {};
}

// A bone's rotation in glTF axes: game (x, y, z, w) becomes (x, z, -y, w).
glm::quat gltf_rotation(const glm::quat& game) { return glm::quat(game.w, game.x, game.z, -game.y); }

// The inverse of "rotate by the bone's glTF rotation, then translate by its glTF translation".
glm::mat4 bone_inverse_bind(const ClothBone& bone) {
  const glm::mat4 bind = glm::translate(glm::mat4(1.0f), gltf_from_game(bone.translation)) *
                         glm::mat4_cast(gltf_rotation(bone.rotation));
  glm::mat4 inverse = glm::inverse(bind);
  // The inverse of an affine matrix is affine; pin its last row to exactly (0, 0, 0, 1) so
  // rounding in the cofactors cannot leave a non-affine matrix behind.
  inverse[0][3] = inverse[1][3] = inverse[2][3] = 0.0f;
  inverse[3][3] = 1.0f;
  return inverse;
}

Json bone_node(const ClothBone& bone) {
  const glm::quat rotation = gltf_rotation(bone.rotation);
  const glm::vec3 translation = gltf_from_game(bone.translation);
  Json node = Json::object();
  node["name"] = bone.name;
  node["rotation"] = Json::array({json_f32(rotation.x), json_f32(rotation.y), json_f32(rotation.z), json_f32(rotation.w)});
  node["translation"] = Json::array({json_f32(translation.x), json_f32(translation.y), json_f32(translation.z)});
  return node;
}

// Appends every matrix as a new buffer view and accessor at the end of BIN, and points the
// first skin at them. The old matrix bytes stay in BIN, unreferenced.
Red4Result<void> append_inverse_binds(GlbContainer& file, std::span<const glm::mat4> matrices) {
  Json& document = file.json;
  if (!document["bufferViews"].is_array())
    return std::unexpected(Red4Error::format("the file has no buffer views to hold inverse bind matrices"));
  if (!document["buffers"].is_array() || document["buffers"].empty() || !document["buffers"][0].is_object())
    return std::unexpected(Red4Error::format("the file has no buffer to hold inverse bind matrices"));
  // the old matrices were read through `accessors`, so that array exists
  assert(document["accessors"].is_array());

  file.bin.resize((file.bin.size() + 3) & ~std::size_t{3}, 0);
  const std::size_t offset = file.bin.size();
  file.bin.resize(offset + matrices.size() * kSkinMatrixSize);
  for (std::size_t i = 0; i < matrices.size(); ++i)
    std::memcpy(file.bin.data() + offset + i * kSkinMatrixSize, glm::value_ptr(matrices[i]), kSkinMatrixSize);

  Json buffer_view = Json::object();
  buffer_view["buffer"] = 0;
  buffer_view["byteOffset"] = offset;
  buffer_view["byteLength"] = matrices.size() * kSkinMatrixSize;
  document["bufferViews"].push_back(std::move(buffer_view));
  Json accessor = Json::object();
  accessor["bufferView"] = document["bufferViews"].size() - 1;
  accessor["componentType"] = kComponentFloat;
  accessor["count"] = matrices.size();
  accessor["type"] = "MAT4";
  document["accessors"].push_back(std::move(accessor));
  document["skins"][0]["inverseBindMatrices"] = document["accessors"].size() - 1;
  document["buffers"][0]["byteLength"] = file.bin.size();
  return {};
}

// Appends the bones as nodes under the armature, as joints of the first skin, and (when the
// skin has them) as inverse bind matrices.
Red4Result<void> add_bones(GlbContainer& file, std::size_t joint_count, std::span<const ClothBone> bones) {
  Json& document = file.json;
  Json& skins = document["skins"];
  if (skins.empty() || !skins[0].is_object() || !skins[0].contains("joints") || !skins[0]["joints"].is_array())
    return std::unexpected(Red4Error::format("the file has no skin to add joints to"));
  Json& skin = skins[0];

  std::vector<glm::mat4> matrices;
  if (auto accessor = json_index(skin, "inverseBindMatrices")) {
    auto read = read_mat4_accessor(document, file.bin, *accessor);
    if (!read) return std::unexpected(read.error());
    matrices = std::move(*read);
    if (!matrices.empty() && matrices.size() != joint_count)
      return std::unexpected(Red4Error::format("the skin's inverse bind matrices do not match its joints"));
  }

  const Json* nodes_field = json_field(document, "nodes");
  auto armature = nodes_field != nullptr ? find_armature(skin, *nodes_field) : std::nullopt;
  if (!armature) return std::unexpected(Red4Error::format("the skin's joints have no armature"));

  Json& nodes = document["nodes"];
  for (const ClothBone& bone : bones) {
    const std::size_t node_index = nodes.size();
    nodes.push_back(bone_node(bone));
    nodes[*armature]["children"].push_back(node_index);
    skin["joints"].push_back(node_index);
    if (!matrices.empty()) matrices.push_back(bone_inverse_bind(bone));
  }
  if (!matrices.empty()) return append_inverse_binds(file, matrices);
  return {};
}

}  // namespace

std::optional<std::size_t> find_armature(const Json& skin, const Json& nodes) {
  if (!nodes.is_array()) return std::nullopt;
  const Json::array_t* joints = json_array(skin, "joints");
  const Json first_joint = joints != nullptr && !joints->empty() ? joints->front() : Json(nullptr);
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const Json::array_t* children = json_array(nodes[n], "children");
    if (children == nullptr) continue;
    if (std::find(children->begin(), children->end(), first_joint) != children->end()) return n;
  }
  return std::nullopt;
}

Red4Result<std::vector<std::uint8_t>> rewrite_glb_skin(const GlbMesh& mesh, const MorphedPositions& positions,
                                                       std::span<const ClothBone> bones,
                                                       std::span<const std::optional<InfluenceLists>> influences) {
  if (influences.size() != mesh.primitives.size())
    return std::unexpected(Red4Error::format(
        fmt::format("expected {} submeshes, got {}", mesh.primitives.size(), influences.size())));
  auto file = apply_geometry(mesh, positions, GlbWriteOptions{});
  if (!file) return std::unexpected(file.error());

  const Json::array_t* skins = json_array(file->json, "skins");
  if (skins == nullptr) return std::unexpected(Red4Error::format("the file has no skin to add joints to"));
  const std::size_t joint_count = skin_joint_names(mesh).size();
  const std::size_t total_joints = joint_count + bones.size();

  for (std::size_t i = 0; i < influences.size(); ++i) {
    if (!influences[i]) continue;
    auto written = rewrite_influences(mesh.primitives[i], *influences[i], total_joints, file->bin);
    if (!written) return std::unexpected(written.error());
  }
  if (!bones.empty()) {
    auto added = add_bones(*file, joint_count, bones);
    if (!added) return std::unexpected(added.error());
  }
  return write_glb_container(file->json, file->bin);
}

}  // namespace tvl::red4
