// Body lookups and import scan rows for the agent tools.
#include "app/bodies/body_rows.h"

#include <algorithm>

#include "app/agent/arguments.h"
#include "app/agent/replies.h"
#include "core/base/text.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies {

std::optional<size_t> find_game_body_row(std::string_view text) {
  for (size_t row = 0; row < red4::GAME_BODIES.size(); ++row) {
    if (ascii_iequal(red4::GAME_BODIES[row].label, text) || ascii_iequal(red4::GAME_BODIES[row].depot_path, text))
      return row;
  }
  return std::nullopt;
}

std::optional<size_t> body_entry_position(std::span<const BodyEntry> entries, const BodyEntry& entry) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const BodyEntry& other = entries[i];
    if (other.label != entry.label || other.depot_path != entry.depot_path) continue;
    if (other.imported.has_value() != entry.imported.has_value()) continue;
    if (other.imported && !agent::paths_equal(*other.imported, *entry.imported)) continue;
    return i;
  }
  return std::nullopt;
}

Json import_scan_row(const bodies::ImportCandidate& candidate) {
  Json row = Json::object();
  row["replaces"] = std::string(red4::GAME_BODIES[std::min(candidate.replaces, red4::GAME_BODIES.size() - 1)].label);
  row["detected"] = candidate.replaces_known;
  row["name"] = candidate.name;
  row["selected"] = candidate.ticked;
  row["morphtarget"] = candidate.has_morphtarget;
  row["source"] = agent::path_text(candidate.source);
  return row;
}

}  // namespace tvl::app::bodies
