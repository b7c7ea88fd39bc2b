// Rigs made of joint chains: a template rig filled with the bones of a body rig that lead to
// given joints (the glute rig from the breast rig and the body's deformation rig).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "red4/error.h"

namespace tvl::red4 {

// A copy of `template_rig` whose root chunk holds the source rig's bones that are `joints` or
// their ancestors, in ascending source order with parents remapped ("boneNames",
// "boneTransforms", "aPoseLS", "aPoseMS", "boneParentIndexes", "levelOfDetailStartIndices"
// [n, n]). Format "rig: {}" with "no root chunk", "no bone names", "no parents", "no {joint}",
// "parent index out of range", "template has no root" or "template root is not an object".
Red4Result<Json> build_joint_chain_rig(const Json& template_rig, const Json& source_rig,
                                       std::span<const std::string_view> joints);

// A "boneParentIndexes" entry: an integer that fits a signed 64-bit value, else -1 (a root).
std::int64_t parent_index(const Json& entry);

// The texts of a "boneNames" array: each entry's "$value" text, empty for anything else.
std::vector<std::string> bone_name_texts(const Json& bone_names);

}  // namespace tvl::red4
