// Joint-chain rigs: every requested joint keeps its chain of ancestors, so the bones written
// keep their parents before them and only root bones get the parent -1.
#include "red4/physics/joint_chain_rig.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "red4/morphtarget/json.h"
#include "red4/physics/resource_json.h"

namespace tvl::red4 {

namespace {

// Each failure of the build below goes through here, so they share the "rig: " prefix, as in "rig:
// no parents".
Red4Error joint_chain_rig_error(std::string_view reason) { return Red4Error::format(fmt::format("rig: {}", reason)); }

// The source root's entries of `member` at the kept indices; missing or not an array: empty.
Json kept_entries(const Json& root, std::string_view member, std::span<const std::size_t> kept) {
  Json out = Json::array();
  const auto it = root.find(member);
  if (it == root.end() || !it->is_array()) return out;
  // `kept` ascends, so indices past the end can only be its last ones. Skipping them shortens the
  // list, but the entries before them still line up with the kept bones.
  for (std::size_t index : kept)
    if (index < it->size()) out.push_back((*it)[index]);
  return out;
}

}  // namespace

std::int64_t parent_index(const Json& entry) {
  // is_number_integer() is also true for unsigned values, so those are left to the range check
  // below: 2^63 gives -1 instead of wrapping. Negative values pass through unchanged, and callers
  // take anything below 0 as a root.
  if (entry.is_number_integer() && !entry.is_number_unsigned()) return entry.get<std::int64_t>();
  if (entry.is_number_unsigned() &&
      entry.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(entry.get<std::uint64_t>());
  return -1;
}

std::vector<std::string> bone_name_texts(const Json& bone_names) {
  std::vector<std::string> names;
  if (!bone_names.is_array()) return names;
  for (const Json& entry : bone_names) {
    const Json* text = entry.is_object() ? find_json_pointer(entry, "/$value") : nullptr;
    // An unreadable entry still adds an empty text, because a name's position here is its bone
    // index into the parent list.
    names.push_back(text && text->is_string() ? text->get<std::string>() : std::string());
  }
  return names;
}

Red4Result<Json> build_joint_chain_rig(const Json& template_rig, const Json& source_rig,
                                       std::span<const std::string_view> joints) {
  const Json* source = find_json_pointer(source_rig, "/Data/RootChunk");
  if (!source) return std::unexpected(joint_chain_rig_error("no root chunk"));
  const Json* names_json = find_json_pointer(*source, "/boneNames");
  if (!names_json || !names_json->is_array()) return std::unexpected(joint_chain_rig_error("no bone names"));
  const std::vector<std::string> names = bone_name_texts(*names_json);
  const Json* parents_json = find_json_pointer(*source, "/boneParentIndexes");
  if (!parents_json || !parents_json->is_array()) return std::unexpected(joint_chain_rig_error("no parents"));
  std::vector<std::int64_t> parents;
  for (const Json& entry : *parents_json) parents.push_back(parent_index(entry));

  // kept bones: each joint and its ancestors, a walk ending at a root or a bone already kept
  std::set<std::size_t> kept_set;
  for (std::string_view joint : joints) {
    // With duplicate names, the first bone of that name is taken.
    const auto found = std::find(names.begin(), names.end(), joint);
    if (found == names.end()) return std::unexpected(joint_chain_rig_error(fmt::format("no {}", joint)));
    std::int64_t index = found - names.begin();
    while (index >= 0) {
      const auto at = static_cast<std::size_t>(index);
      // This covers the joint's own index, when there are more names than parents, as well as each
      // parent followed. It lets the later loop read parents[index] unchecked.
      if (at >= parents.size()) return std::unexpected(joint_chain_rig_error("parent index out of range"));
      // The ancestors of a bone already kept were added by the walk that kept it. Stopping here
      // also ends a walk through parents that form a cycle.
      if (!kept_set.insert(at).second) break;
      index = parents[at];
    }
  }
  // The set yields ascending, unique indices, which the binary search below depends on.
  const std::vector<std::size_t> kept(kept_set.begin(), kept_set.end());
  const std::size_t n = kept.size();

  Json output = template_rig;
  Json* root = find_json_pointer(output, "/Data/RootChunk");
  if (!root) return std::unexpected(joint_chain_rig_error("template has no root"));
  // A null root chunk counts as an empty one. Any other non-object is refused, since members could
  // not be assigned to it by name.
  if (root->is_null()) *root = Json::object();
  if (!root->is_object()) return std::unexpected(joint_chain_rig_error("template root is not an object"));

  for (const char* member : {"boneNames", "boneTransforms", "aPoseLS", "aPoseMS"})
    (*root)[member] = kept_entries(*source, member, kept);
  Json parent_out = Json::array();
  for (std::size_t index : kept) {
    const std::int64_t parent = parents[index];
    // Parents become positions in `kept`. With source parents [-1, 0, 1, 1] and bone 3 as the
    // joint, `kept` is [0, 1, 3] and the parents written are [-1, 0, 1].
    const auto position =
        parent >= 0 ? std::lower_bound(kept.begin(), kept.end(), static_cast<std::size_t>(parent)) : kept.end();
    const bool is_kept = position != kept.end() && *position == static_cast<std::size_t>(parent);
    parent_out.push_back(is_kept ? static_cast<std::int64_t>(position - kept.begin()) : std::int64_t{-1});
  }
  (*root)["boneParentIndexes"] = std::move(parent_out);
  (*root)["levelOfDetailStartIndices"] = Json::array({n, n});
  return output;
}

}  // namespace tvl::red4
