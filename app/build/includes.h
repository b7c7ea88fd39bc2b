// Which bodies and body groups a build takes: the ticked bodies with edits and without, the
// edited bodies left out, the groups with a ticked body and the V groups among them whose
// wardrobe or physics switch is on; the build's log line of it, and the texts and paths the
// Build pane and the deploy check make of its index lists.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/bodies/groups.h"
#include "app/model/bodies/body.h"
#include "app/model/bodies/include_ticks.h"
#include "red4/build/records.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::build {

// What a build includes; every index is a position in the body list (and its rows), each list
// holds an index or group at most once.
struct BuildIncludes {
  std::vector<std::size_t> reshaped;         // ticked and modified
  std::vector<std::size_t> at_defaults;      // ticked and not modified
  std::vector<std::size_t> unticked_edited;  // modified and not ticked: their edits stay, builds leave them out
  std::vector<bodies::BodyGroup> groups;     // groups with a ticked member, in the order of their first member
  std::vector<red4::VGroup> wardrobe_groups; // V groups of `groups` whose Refit wardrobe switch is on
  std::vector<red4::VGroup> physics_groups;  // V groups of `groups` whose physics is enabled
  std::vector<std::size_t> physics_imported; // ticked imported bodies of a V group in `physics_groups`

  bool operator==(const BuildIncludes&) const = default;
};

// The V group of a body group; none for an NPC group.
std::optional<red4::VGroup> v_group_of(const bodies::BodyGroup& group);

// The includes of the body rows under the include ticks, with each group's switches as
// body_group_settings gives them (the live group's current ones).
BuildIncludes summarize_build_includes(std::span<const bodies::BodyRow> rows, const bodies::IncludeMap& include_map,
                                       const App& app);

// "build includes: {groups} ({} bodies reshaped, {} at their defaults; wardrobe: [Female];
// physics: [])", the line a build start logs.
std::string build_includes_log_text(const BuildIncludes& includes, const bodies::IncludeMap& include_map,
                                    std::span<const bodies::BodyRow> rows);

// The depot paths of the bodies at `indices`, in that order, borrowed from `bodies`.
std::vector<std::string_view> depot_paths_of_bodies(std::span<const std::size_t> indices,
                                                    std::span<const BodyEntry> bodies);

// The local mesh file of each imported body (its depot path below its import folder), in order,
// when that file exists; game bodies and missing files are left out.
std::vector<std::filesystem::path> imported_body_files(std::span<const BodyEntry> bodies);

}  // namespace tvl::app::build
