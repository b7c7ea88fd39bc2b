// Cloth rig writing. Kept body bones carry their stored local transforms; a particle's local
// transform is its model transform seen from its parent's (R^-1 (p - t), R^-1 q), so the game's
// composition of the lists puts every particle back where the layout placed it.
#include "red4/cloth/cloth_rig.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>

#include "red4/cloth/cloth_graph.h"
#include "red4/morphtarget/json.h"
#include "red4/physics/resource_json.h"

namespace tvl::red4 {

namespace {

Red4Error cloth_rig_error(std::string_view reason) { return Red4Error::format(fmt::format("cloth rig: {}", reason)); }

constexpr std::string_view kParentNotInRig = "a chain's parent bone is not in the rig";

// Rotations are stored (x, y, z, w) but glm's constructor takes w first, so index 3 leads; the
// stored default {0, 0, 0, 1} becomes the identity. Swapping the order would still compile and
// silently turn bones the wrong way.
glm::quat to_quat(const std::array<float, 4>& r) { return glm::quat(r[3], r[0], r[1], r[2]); }
glm::vec3 to_vec(const std::array<float, 3>& t) { return glm::vec3(t[0], t[1], t[2]); }

// `child` (model space) relative to `parent` (model space).
BoneTransform relative_to(const glm::vec3& parent_t, const glm::quat& parent_r, const glm::vec3& child_t,
                          const glm::quat& child_r) {
  // The conjugate equals the inverse only for a unit quaternion, so parent_r must have length 1;
  // otherwise both the offset and the rotation below would come out scaled.
  const glm::quat inverse = glm::conjugate(parent_r);
  const glm::vec3 t = inverse * (child_t - parent_t);
  glm::quat r = inverse * child_r;
  const float length = glm::length(r);
  // Takes out rounding drift from the product. A zero or non-finite length leaves r as it is,
  // since dividing by it would only spread NaN or infinity.
  if (length > 0.0f && std::isfinite(length)) r = r / length;
  return BoneTransform{{t.x, t.y, t.z}, {r.x, r.y, r.z, r.w}};
}

bool is_non_empty_array(const Json* value) { return value && value->is_array() && !value->empty(); }

}  // namespace

std::optional<std::vector<std::uint64_t>> cloth_rig_kept_bones(const DeformationRig& rig, const ClothLayout& layout) {
  // The shortest of the four lists sets the limit, so a bone index below count can be used in each
  // of them, here and in write_cloth_rig.
  const std::size_t count = std::min({rig.bone_names.size(), rig.parents.size(), rig.local_transforms.size(),
                                      rig.model_transforms.size()});
  std::vector<std::uint64_t> kept;
  for (const ClothChain& chain : layout.chains) {
    // the path from the chain's bone up to its root; a parent must come before its bone
    std::vector<std::uint64_t> path;
    std::uint64_t bone = chain.parent_bone;
    if (bone >= count) return std::nullopt;
    for (;;) {
      path.push_back(bone);
      const std::int64_t parent = rig.parents[bone];
      if (parent < 0) break;
      // Each step must go to a smaller index. That keeps the index below count and makes the walk
      // end, even when the parents form a loop or a bone names itself.
      if (static_cast<std::uint64_t>(parent) >= bone) return std::nullopt;
      bone = static_cast<std::uint64_t>(parent);
    }
    // The path runs from bone to root, so it is read backwards to add ancestors first; the search
    // skips bones an earlier chain already added.
    for (auto it = path.rbegin(); it != path.rend(); ++it)
      if (std::find(kept.begin(), kept.end(), *it) == kept.end()) kept.push_back(*it);
  }
  // Because a parent's index is smaller than its bone's, ascending order also puts parents before
  // children. For example, chains on bone 5 (path 5, 2, 0) and bone 3 (path 3, 0) collect 0, 2, 5,
  // 3 and return 0, 2, 3, 5.
  std::sort(kept.begin(), kept.end());
  return kept;
}

// Works in two stages: names, parent indices and local transforms are gathered in three parallel
// lists, kept bones first, and then written over a copy of the template using its first entries as
// patterns. A bad layout is therefore reported before the template is looked at.
Red4Result<Json> write_cloth_rig(const Json& template_rig, const DeformationRig& rig, const ClothLayout& layout) {
  // kept body bones, then the particles
  const auto kept = cloth_rig_kept_bones(rig, layout);
  if (!kept) return std::unexpected(cloth_rig_error(kParentNotInRig));
  // Turns a body rig index into an index in the new rig, or -1 when the bone is not kept. With
  // kept bones 0, 2, 5, bone 5 becomes 2.
  const auto kept_position = [&](std::uint64_t bone) -> std::int64_t {
    const auto it = std::find(kept->begin(), kept->end(), bone);
    return it == kept->end() ? -1 : static_cast<std::int64_t>(it - kept->begin());
  };
  std::vector<std::string> names;
  std::vector<std::int64_t> parent_indices;
  std::vector<BoneTransform> transforms;
  for (std::uint64_t bone : *kept) {
    names.push_back(rig.bone_names[bone]);
    const std::int64_t parent = rig.parents[bone];
    // The kept list holds every ancestor up to the root, so a parent is found here and -1 is
    // written only for roots.
    parent_indices.push_back(parent < 0 ? -1 : kept_position(static_cast<std::uint64_t>(parent)));
    transforms.push_back(rig.local_transforms[bone]);
  }
  const std::vector<ParticleParent> parents = particle_parents(layout);
  // The loop below reads parents[i] for each particle, so a length mismatch must stop here and not
  // run past the end.
  if (parents.size() != layout.particles.size()) throw std::logic_error("every particle has a slot");
  for (std::size_t i = 0; i < layout.particles.size(); ++i) {
    const ClothParticle& particle = layout.particles[i];
    glm::vec3 parent_t;
    glm::quat parent_r;
    if (const auto* bone = std::get_if<ParticleBone>(&parents[i])) {
      const std::int64_t position = kept_position(bone->bone);
      // Without this check the -1 would be stored as a parent index and the particle would become
      // a root.
      if (position < 0) return std::unexpected(cloth_rig_error(kParentNotInRig));
      parent_indices.push_back(position);
      // The model transform is needed, not the local one copied for the kept bones, because
      // particle positions and rotations are in model space.
      const BoneTransform& model = rig.model_transforms[bone->bone];
      parent_t = to_vec(model.translation);
      parent_r = to_quat(model.rotation);
    } else {
      const std::uint64_t above = std::get<ParticleIndex>(parents[i]).particle;
      // Particles follow the kept bones in the new lists, so particle indices shift by the number
      // kept: with 3 kept bones, particle 4 is bone 7.
      parent_indices.push_back(static_cast<std::int64_t>(kept->size() + above));
      parent_t = to_vec(layout.particles[above].position);
      parent_r = to_quat(layout.particles[above].rotation);
    }
    names.push_back(particle.name);
    transforms.push_back(relative_to(parent_t, parent_r, to_vec(particle.position), to_quat(particle.rotation)));
  }

  // the template's first name and transform entries are the patterns; its bones go
  Json document = template_rig;
  Json* root = find_json_pointer(document, "/Data/RootChunk");
  if (!root) return std::unexpected(cloth_rig_error("template has no root"));
  const Json* transform_list = root->is_object() ? find_json_pointer(*root, "/boneTransforms") : nullptr;
  if (!is_non_empty_array(transform_list)) return std::unexpected(cloth_rig_error("template has no transforms"));
  // Held by value, as the list it comes from is replaced further down.
  const Json transform_pattern = transform_list->front();
  const Json* name_list = find_json_pointer(*root, "/boneNames");
  if (!is_non_empty_array(name_list)) return std::unexpected(cloth_rig_error("template has no bone names"));
  const Json name_pattern = name_list->front();
  // Null is let through because writing "$value" into a null value turns it into an object; other
  // kinds cannot take a named member.
  if (!name_pattern.is_object() && !name_pattern.is_null())
    return std::unexpected(cloth_rig_error("the bone name pattern is not an object"));

  Json bone_names = Json::array(), bone_parents = Json::array(), bone_transforms = Json::array();
  // The three arrays grow together, so entry i describes the same bone in each.
  for (std::size_t i = 0; i < names.size(); ++i) {
    Json name = name_pattern;
    name["$value"] = names[i];
    bone_names.push_back(std::move(name));
    bone_parents.push_back(parent_indices[i]);
    auto transform = set_transform(transform_pattern, transforms[i].translation, transforms[i].rotation);
    if (!transform) return std::unexpected(cloth_rig_error(transform.error()));
    bone_transforms.push_back(std::move(*transform));
  }
  (*root)["boneNames"] = std::move(bone_names);
  (*root)["boneParentIndexes"] = std::move(bone_parents);
  (*root)["boneTransforms"] = std::move(bone_transforms);
  (*root)["levelOfDetailStartIndices"] = Json::array({kept->size()});
  // Stored poses belong to the template's own bones, which are gone, so filled arrays are emptied.
  // A pose that is missing or not an array stays as it is.
  for (const char* pose : {"aPoseLS", "aPoseMS", "referencePoseMS"}) {
    const auto it = root->find(pose);
    if (it != root->end() && it->is_array() && !it->empty()) *it = Json::array();
  }
  return document;
}

}  // namespace tvl::red4
