// The agent tools that list the bodies, load one, tick one for builds and apply slider sets
// and values to it, the lookups that
// turn an agent's names into bodies, sliders and slider sets, and the rows and state keys they
// answer with. All of it runs on the user-interface thread inside one tool call or snapshot.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/agent/tool_row.h"
#include "app/model/bodies/body.h"
#include "core/base/json.h"
#include "core/config/slider_config.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::bodies {

// [SECTION] Tools: each takes the App and the call's arguments object.

// The body list as rows of body_list_row, in list order.
mcp::ToolReply list_bodies_tool(App& app, const Json& arguments);
// Ticks the body named by `body` for builds (unticking any other ticked body of its game
// file); answers with the status message.
mcp::ToolReply set_active_body_tool(App& app, const Json& arguments);

// Loads the body named by `body` (refused while busy); answers with the status reply.
mcp::ToolReply select_body_tool(App& app, const Json& arguments);
// The slider sets for the loaded body as rows `name`, `path`, `selected`; [] without a body.
mcp::ToolReply list_slider_sets_tool(App& app, const Json& arguments);
// Selects the set for the loaded body named exactly `name` and prepares it.
mcp::ToolReply select_slider_set_tool(App& app, const Json& arguments);
// Loads the slider sets again, keeps the selection by file when it is still there, prepares
// it; answers `slider_sets`, `errors`, `selected`.
mcp::ToolReply reload_slider_sets_tool(App& app, const Json& arguments);
// The active profile's sliders as rows.
mcp::ToolReply get_sliders_tool(App& app, const Json& arguments);
// Stores the numbers of `values` for known slider ids, clamped to their range.
mcp::ToolReply set_sliders_tool(App& app, const Json& arguments);
// Puts the sliders named by `ids` and `group` (all without either) back at their defaults.
mcp::ToolReply reset_sliders_tool(App& app, const Json& arguments);

// [SECTION] Lookups

// The body-list row an agent names: the White_Space-trimmed text as an index ("+" allowed,
// 64-bit, below the list length), else the first row whose label equals it in full Unicode
// lower case, else the first row whose normalised depot path equals that of the untrimmed
// text; none otherwise.
std::optional<BodyEntry> find_body_by_argument(const App& app, std::string_view text);

// Whether reset_sliders resets `slider` (slider_picked): its id is one of `ids` (exact); else,
// with `group`, whether its group ("General" when it has none) equals `group` ignoring ASCII
// case; else whether `ids` is empty.
bool slider_selected_for_reset(std::span<const std::string> ids, const std::optional<std::string>& group,
                               const config::Slider& slider);

// The slider whose id is exactly `id`, or null.
const config::Slider* find_slider_by_id(std::span<const config::Slider> sliders, std::string_view id);

// The first of `ids` that names no slider (exact); with no sliders at all the first id.
std::optional<std::string> first_unknown_slider_id(std::span<const std::string> ids,
                                                   std::span<const config::Slider> sliders);

// Whether a slider belongs to `group` ignoring ASCII case, one without a group counting as
// "General".
bool slider_group_exists(std::span<const config::Slider> sliders, std::string_view group);

// The first of `positions`, in their order, whose set's name equals `name` byte for byte.
std::optional<size_t> find_slider_set_by_name(std::span<const config::SliderConfig> sets,
                                              std::span<const size_t> positions, std::string_view name);

// [SECTION] Rows and state keys

// `id`, `label`, `group` (null without one), `min`, `max`, `default`, `value` (from `values`,
// the body's values with defaults filled in; the default when absent) and `hidden` (left out
// of the body's fitted set).
Json slider_json(const App& app, const config::Slider& slider, const morph::SliderValues& values);

// One slider_json row per slider of the active profile, in profile order; [] without one.
Json get_sliders_rows(const App& app);

// `name`, `path` (the set's file as display text) and `selected` for the set at `position`.
Json slider_set_row(std::span<const config::SliderConfig> sets, std::optional<size_t> selected, size_t position);

// get_state's `body`: `label`, `depot_path`, `imported`, `modified`, `loading`; null without
// a loaded body.
Json loaded_body_state_json(const App& app);

// get_state's `slider_set`: `name`, `path` (the set's folder), `profile` (null when the
// profile index addresses none); null while no set is selected.
Json slider_set_state_json(const App& app);

// get_state's `modified_bodies`: the labels of the modified bodies, in body-list order.
Json modified_bodies_json(const App& app);

// The body and slider tools' rows of the agents' tool table.
std::span<const agent::ToolRow> tool_rows();

}  // namespace tvl::app::bodies
