// The Inspector tab: the picked vertex with its copy buttons, the collected selection with
// its copy-as-region button, and the region tool with its shape, sizes, switches, region id
// and the region text ready to paste into a slider set.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/bodies/inspector.h"
#include "core/morph/submesh.h"

namespace tvl::app::bodies {

// "[x, y, z]" with four decimals each, not trimmed.
std::string inspector_position_text(const morph::Vec3& position);

// "{} vertices: i0 i1 ..." with the first 16 vertex indices, then "... +{}" for the rest.
std::string selection_label_text(std::span<const VertexRef> selection);

// The regions' text blocks joined by one line feed.
std::string inspector_region_text(const InspectorState& state);

// The vertices whose region weight is above 0; 0 when no weights are shown.
size_t affects_count(const InspectorState& state, std::span<const morph::Submesh> base);

// One value row of the region tool: the label on its own line, then the slider row with three
// decimals over [min, max] with `reset`. Raises `changed` when the value changed.
void inspector_value_row(bool& changed, float& value, float min, float max, std::string_view label, float reset);

// Draws the three sections over the state, the body's base submeshes and its shaped positions
// (possibly fewer than the base); whether the state changed this frame (copies and the region
// id are no change).
bool inspector_sections(InspectorState& state, std::span<const morph::Submesh> base,
                        std::span<const std::vector<morph::Vec3>> shaped);

}  // namespace tvl::app::bodies
