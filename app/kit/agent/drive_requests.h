// Reading the UI-driving calls (ui_click, ui_drag, ui_scroll, ui_hover, ui_type, ui_key,
// ui_click_label, ui_set_value, ui_wait): their arguments checked in a fixed order, the target
// window resolved, and the steps chosen. The result is a drive job ready to queue, or the
// refusal text answered at once. Nothing acts on a window here.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/agent/drive.h"
#include "core/base/channel.h"
#include "core/base/json.h"
#include "gui/geometry.h"
#include "gui/viewport.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// The click gap's deadline after the request: the gap is 350 ms, so it holds well before.
inline constexpr std::chrono::milliseconds kClickGapDeadline{2000};
// ui_wait's time limit: 30 s unless timeout_ms says otherwise, never past 55 s, so that the
// server's 60 s wait for the answer always outlasts the job.
inline constexpr uint64_t kWaitDefaultMs = 30000;
inline constexpr uint64_t kWaitLimitMs = 55000;

// True for the names this reading answers: a name beginning with "ui_" other than ui_find,
// ui_file_dialog and ui_embed_windows (which the dispatcher runs).
bool is_drive_tool(std::string_view name);

// Reads the call `name` with `arguments`: the common arguments (window, button, modifiers,
// count), then the tool's own. On success the job holds `reply` (moved out of it), the steps,
// no notes, frames 0 and settle_frames 1; on a refusal `reply` is left as it was. Instants
// count from monotonic_now(app).
std::expected<DriveJob, std::string> read_drive_request(const App& app, std::string_view name, const Json& arguments,
                                                        OneshotSender<mcp::ToolReply>& reply);

// Passes for the main window; for a secondary input window: "{} needs real pointer input, which
// only reaches the main window; in the {} window use ui_click_label and ui_set_value, or
// ui_embed_windows first" with the tool and the window's short name.
std::expected<void, std::string> require_main_pointer_window(std::string_view tool, gui::ViewportId input_window);

// Passes when `method` is absent, "type", "drag" or "action"; else "unknown method `{}`: type,
// drag or action".
std::expected<void, std::string> unknown_set_value_method(const std::optional<std::string>& method);

// [SECTION] Argument readers of the UI-driving tools

// Any JSON number as an f32; else "missing number argument `{}`".
std::expected<float, std::string> read_number_argument(const Json& arguments, std::string_view name);
// A JSON text, unchanged; else "missing string argument `{}`".
std::expected<std::string, std::string> read_text_argument(const Json& arguments, std::string_view name);
// [x, y] of two JSON numbers as f32: "missing `{}`: [x, y]" (absent or not an array), "`{}`
// takes [x, y]" (another length), "x must be a number", "y must be a number".
std::expected<gui::Vec2, std::string> read_point_argument(const Json& arguments, std::string_view name);
// Any JSON number as an f32; 0 when missing or not a number.
float optional_number_argument(const Json& arguments, std::string_view name);
// A JSON integer that is not negative; none for anything else (a float, even whole, included).
std::optional<uint64_t> optional_count_argument(const Json& arguments, std::string_view name);
// `count`: 0 counts as 1, above 3 as 3; 1 when absent, negative, fractional or not a number.
uint32_t click_count_argument(const Json& arguments);

}  // namespace tvl::app::agent
