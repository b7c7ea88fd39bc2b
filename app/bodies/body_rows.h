// Lookups and rows of the agent tools that list, import, edit and remove bodies: a game body
// named by label or depot path, a game body's label, a body-list entry's position, one row of
// the body list, and one row of an import scan or of the open Import Body window.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "app/model/bodies/body.h"
#include "app/model/bodies/import_scan.h"
#include "core/base/json.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::bodies {

// The first GAME_BODIES row whose label, or else whose depot path, equals `text` ignoring ASCII
// case (label tried first in each row); none otherwise.
std::optional<size_t> find_game_body_row(std::string_view text);

// The label of the GAME_BODIES row `row`; the last row's for an index past the table (callers
// hand rows of the table; the clamp only keeps a stray index inside it).
std::string_view game_body_label(size_t row);

// The position of the first entry equal to `entry`: label and depot path exact, import folders
// both absent or both present and path-equal; none otherwise.
std::optional<size_t> body_entry_position(std::span<const BodyEntry> entries, const BodyEntry& entry);

// One candidate of an import scan: `replaces` (the game body's label), `detected`, `name`,
// `selected`, `morphtarget`, `source` (its file as the path displays), in this order.
Json import_scan_row(const bodies::ImportCandidate& candidate);

// One entry of the body list at `position` as list_bodies answers it: `index` (the position,
// which find_body_by_argument accepts), `label`, `depot_path` (as stored), `imported`,
// `modified`, `group` (the id of the depot path's body group), `include` (its Include tick)
// and `active` (the same tick), in this order.
Json body_list_row(const App& app, const BodyEntry& entry, size_t position);

// One candidate of the open Import Body window: `name` (as the window holds it now),
// `selected` (its tick), `replaces` (the game body's label), in this order.
Json import_window_row(const bodies::ImportCandidate& candidate);

}  // namespace tvl::app::bodies
