// The cloth rig of one garment: a copy of the hair dangle skeleton whose bone lists hold the
// body bones the garment's chains hang from (with their ancestors) and then one bone per
// cloth particle, each relative to its parent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/json.h"
#include "red4/cloth/cloth_layout.h"
#include "red4/cloth/deformation_rig.h"
#include "red4/error.h"

namespace tvl::red4 {

// The body rig bones a layout's rig keeps: each chain's parent bone and its ancestors, once
// each, ascending. Nothing when a chain's parent bone (or an ancestor) is not in the rig.
std::optional<std::vector<std::uint64_t>> cloth_rig_kept_bones(const DeformationRig& rig, const ClothLayout& layout);

// The garment's rig from the dangle skeleton `template_rig` (not changed), the body rig the
// layout was made against and the layout. Format "cloth rig: {}" with "a chain's parent bone is
// not in the rig", "template has no root", "template has no transforms", "template has no bone
// names" or "{} is not an object".
Red4Result<Json> write_cloth_rig(const Json& template_rig, const DeformationRig& rig, const ClothLayout& layout);

}  // namespace tvl::red4
