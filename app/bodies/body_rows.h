// Lookups and rows of the agent tools that import, edit and remove bodies: a game body named by
// label or depot path, a body-list entry's position, and one row of an import scan.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "app/bodies/model/body.h"
#include "app/bodies/model/import_scan.h"
#include "core/base/json.h"

namespace tvl::app::bodies {

// The first GAME_BODIES row whose label, or else whose depot path, equals `text` ignoring ASCII
// case (label tried first in each row); none otherwise.
std::optional<size_t> find_game_body_row(std::string_view text);

// The position of the first entry equal to `entry`: label and depot path exact, import folders
// both absent or both present and path-equal; none otherwise.
std::optional<size_t> body_entry_position(std::span<const BodyEntry> entries, const BodyEntry& entry);

// One candidate of an import scan: `replaces` (the game body's label), `detected`, `name`,
// `selected`, `morphtarget`, `source` (its file as the path displays), in this order.
Json import_scan_row(const bodies::ImportCandidate& candidate);

}  // namespace tvl::app::bodies
