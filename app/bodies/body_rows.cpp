// Body lookups, body-list rows and import rows for the agent tools.
#include "app/bodies/body_rows.h"

#include <algorithm>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/replies.h"
#include "app/bodies/slider_sets.h"
#include "app/bodies/groups.h"
#include "app/bodies/include_ticks.h"
#include "core/base/text.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies {

std::optional<size_t> find_game_body_row(std::string_view text) {
  for (size_t row = 0; row < red4::GAME_BODIES.size(); ++row) {
    // The path is compared as written, without normalize_depot_path, so only letter case may
    // differ from the table's spelling.
    if (ascii_iequal(red4::GAME_BODIES[row].label, text) || ascii_iequal(red4::GAME_BODIES[row].depot_path, text))
      return row;
  }
  return std::nullopt;
}

std::string_view game_body_label(size_t row) {
  // For a table of 10 rows, an index of 12 gives row 9. The subtraction relies on the table not
  // being empty.
  return red4::GAME_BODIES[std::min(row, red4::GAME_BODIES.size() - 1)].label;
}

std::optional<size_t> body_entry_position(std::span<const BodyEntry> entries, const BodyEntry& entry) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const BodyEntry& other = entries[i];
    if (other.label != entry.label || other.depot_path != entry.depot_path) continue;
    // Once this has passed, both folders are present or both absent, so testing `other` alone is
    // enough before both are dereferenced below.
    if (other.imported.has_value() != entry.imported.has_value()) continue;
    if (other.imported && !agent::paths_equal(*other.imported, *entry.imported)) continue;
    return i;
  }
  return std::nullopt;
}

Json import_scan_row(const bodies::ImportCandidate& candidate) {
  Json row = Json::object();
  // `replaces` is an index into GAME_BODIES, and the label it leads to is a view, hence the copy
  // into a string.
  row["replaces"] = std::string(game_body_label(candidate.replaces));
  row["detected"] = candidate.replaces_known;
  row["name"] = candidate.name;
  row["selected"] = candidate.ticked;
  row["morphtarget"] = candidate.has_morphtarget;
  row["source"] = agent::path_text(candidate.source);
  return row;
}

Json body_list_row(const App& app, const BodyEntry& entry, size_t position) {
  // Read once and written under both `include` and `active`, so the two keys cannot disagree
  // within a row.
  const bool included = is_included(app, entry);
  Json row = Json::object();
  row["index"] = position;
  row["label"] = entry.label;
  row["depot_path"] = entry.depot_path;
  row["imported"] = entry.imported.has_value();
  row["modified"] = is_body_modified(app, entry);
  row["group"] = body_group_id(body_group_of(entry.depot_path));
  row["include"] = included;
  row["active"] = included;
  return row;
}

// Shorter than import_scan_row: whether the replaced body was detected, the morphtarget and the
// source are left out.
Json import_window_row(const bodies::ImportCandidate& candidate) {
  Json row = Json::object();
  row["name"] = candidate.name;
  row["selected"] = candidate.ticked;
  row["replaces"] = std::string(game_body_label(candidate.replaces));
  return row;
}

}  // namespace tvl::app::bodies
