// Reading the UI-driving calls into drive jobs.
//
// [SECTION] Readers
// [SECTION] Tools
// [SECTION] Request
#include "app/kit/agent/drive_requests.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/kit/agent/agent_windows.h"
#include "app/kit/agent/arguments.h"
#include "app/kit/agent/synthetic_input.h"
#include "app/kit/agent/widget_actions.h"
#include "app/base/app.h"

namespace tvl::app::agent {

namespace {

// What every UI-driving tool reads before its own arguments.
struct CommonArguments {
  gui::ViewportId window = gui::kRootViewport;  // the window named
  gui::ViewportId input = gui::kRootViewport;   // the window receiving input (main while embedded)
  // Filled for each call, even for tools that click nothing: ui_key takes its repeat count and
  // extra modifiers from here.
  ClickParams click;
};

// What a tool's own reading is given.
struct ToolReading {
  // These are references into the frame of read_drive_request, so a reading must not be kept
  // beyond the tool's own call.
  const App& app;
  const Json& arguments;
  const CommonArguments& common;
  DriveInstant now;
};

using ToolSteps = std::expected<std::vector<DriveStep>, std::string>;

// Wider counts than a frame count can hold mean "as many as possible".
uint32_t to_u32(uint64_t value) {
  // The clamp comes before the narrowing: 4294967296 would otherwise wrap to 0, and a wait of 0
  // frames holds at once. It becomes 4294967295 instead.
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// The union of both sets: a modifier held in either one is held in the result.
gui::Modifiers combined(const gui::Modifiers& a, const gui::Modifiers& b) {
  return {.alt = a.alt || b.alt, .ctrl = a.ctrl || b.ctrl, .shift = a.shift || b.shift,
          .mac_cmd = a.mac_cmd || b.mac_cmd, .command = a.command || b.command};
}

// Moves the elements over in order and leaves `more` holding moved-from steps. The two vectors
// must be distinct, as growing `steps` would invalidate the range being read.
void append(std::vector<DriveStep>& steps, std::vector<DriveStep>&& more) {
  std::ranges::move(more, std::back_inserter(steps));
}

DriveStep note(std::string text) { return DriveStep{DriveStep::Note{std::move(text)}}; }

// (the wait is put in place: GCC 12 misreads a moved variant of variants as uninitialised)
template <typename Kind>
DriveStep wait_until(Kind kind, DriveInstant deadline) {
  DriveStep step{DriveStep::Wait{.wait = {}, .deadline = deadline}};
  // Kind has to be one of the alternatives of DriveWait's variant. When the step runs, the
  // condition is tested before the deadline, so a wait that holds on a late frame still succeeds.
  std::get<DriveStep::Wait>(step.kind).wait.kind.template emplace<Kind>(std::move(kind));
  return step;
}

// Separate calls' clicks are never merged into a double click.
DriveStep click_gap(DriveInstant now) { return wait_until(DriveWait::ClickGap{}, now + kClickGapDeadline); }

// Stops at the first bad argument, in the order window, button, modifiers. The count cannot fail,
// since an unusable one reads as 1.
std::expected<CommonArguments, std::string> read_common_arguments(const App& app, const Json& arguments) {
  CommonArguments common;
  const auto window = window_viewport_id(app, optional_text_argument(arguments, "window"));
  if (!window) return std::unexpected(window.error());
  common.window = *window;
  // The two ids differ while windows are embedded: input then goes to the main window, while label
  // lookups keep using the window that was named.
  common.input = input_window(app, *window);
  const auto button = parse_button(find_argument(arguments, "button"));
  if (!button) return std::unexpected(button.error());
  common.click.button = *button;
  const auto modifiers = parse_modifiers(find_argument(arguments, "modifiers"));
  if (!modifiers) return std::unexpected(modifiers.error());
  common.click.modifiers = *modifiers;
  common.click.count = click_count_argument(arguments);
  return common;
}

// [SECTION] Tools

ToolSteps ui_key(const ToolReading& r) {
  const auto text = read_text_argument(r.arguments, "key");
  if (!text) return std::unexpected(text.error());
  const auto combo = parse_key_combo(*text);
  if (!combo) return std::unexpected(combo.error());
  // Modifiers written inside the key text and those of the `modifiers` argument add up, so either
  // place may supply them.
  const gui::Modifiers modifiers = combined(combo->first, r.common.click.modifiers);
  std::vector<DriveStep> steps;
  // The count is already held to 1..3, so `count` 2 queues the key's events twice and `count` 10
  // queues them three times.
  for (uint32_t i = 0; i < r.common.click.count; ++i)
    append(steps, key_press_events(r.common.input, combo->second, modifiers));
  return steps;
}

// Of the common arguments only the input window matters here, yet a bad button or modifier has
// already refused the call.
ToolSteps ui_type(const ToolReading& r) {
  const auto text = read_text_argument(r.arguments, "text");
  if (!text) return std::unexpected(text.error());
  return plan_type(r.common.input, *text);
}

ToolSteps ui_drag(const ToolReading& r) {
  // Checked before the tool's own arguments, so a call on a secondary window gets this refusal
  // even when its points are missing too.
  if (auto pointer = require_main_pointer_window("ui_drag", r.common.input); !pointer)
    return std::unexpected(pointer.error());
  // An absent, negative or fractional `frames` gives 8. An explicit 0 is passed on as 0.
  const uint32_t frames = to_u32(optional_count_argument(r.arguments, "frames").value_or(8));
  const auto from = read_point_argument(r.arguments, "from");
  if (!from) return std::unexpected(from.error());
  const auto to = read_point_argument(r.arguments, "to");
  if (!to) return std::unexpected(to.error());
  std::vector<DriveStep> steps;
  // Has to be the first step: it holds the drag back until 350 ms have passed since the last
  // pointer release, measured when the step runs and not when the call is read.
  steps.push_back(click_gap(r.now));
  append(steps, plan_drag(r.common.input, *from, *to, frames, r.common.click.button, r.common.click.modifiers));
  return steps;
}

// Turns each condition given into one wait step, in a fixed order. The steps run one after
// another, so an earlier condition need not still hold when a later one is met; all but `ms` share
// a single deadline.
ToolSteps ui_wait(const ToolReading& r) {
  // With no timeout_ms the limit is 30000, and 90000 is cut to 55000. With 0 the deadline is the
  // request itself, so a condition that fails its first look times out there.
  const uint64_t timeout_ms = std::min(optional_count_argument(r.arguments, "timeout_ms").value_or(kWaitDefaultMs),
                                       kWaitLimitMs);
  // Counted from the request, so time the job spends queued behind others uses up the limit too.
  const DriveInstant deadline = r.now + std::chrono::milliseconds(timeout_ms);
  std::vector<DriveStep> steps;
  // Comparing the optional with true makes an absent argument and an explicit false alike: neither
  // adds a step.
  if (optional_bool_argument(r.arguments, "busy_null") == true) steps.push_back(wait_until(DriveWait::Idle{}, deadline));
  // Only `label` creates this step; `role` or `gone` without it is ignored. With `gone` true, a
  // window that is closed or has not drawn satisfies the wait.
  if (auto label = optional_text_argument(r.arguments, "label")) {
    steps.push_back(wait_until(DriveWait::Widget{.viewport = r.common.window,
                                                 .label = std::move(*label),
                                                 .role = optional_text_argument(r.arguments, "role"),
                                                 .gone = optional_bool_argument(r.arguments, "gone").value_or(false)},
                               deadline));
  }
  // Matched without regard to case against the status line, and against the busy text while a task
  // runs.
  if (auto status = optional_text_argument(r.arguments, "status_contains"))
    steps.push_back(wait_until(DriveWait::Status{std::move(*status)}, deadline));
  // Each look that finds the count above 0 lowers it by one and waits for a later frame. A count
  // of 2 goes to 1, then to 0, and holds on the third look; 0 holds at once.
  if (auto frames = optional_count_argument(r.arguments, "frames"))
    steps.push_back(wait_until(DriveWait::Frames{to_u32(*frames)}, deadline));
  if (auto ms = optional_count_argument(r.arguments, "ms")) {
    // A fixed instant from the request, so time spent in the waits before it counts towards the
    // pause. With timeout_ms 1000 and ms 5000 the shared deadline would fall 4 s too early, hence
    // the later of the two below.
    const DriveInstant at = r.now + std::chrono::milliseconds(std::min(*ms, kWaitLimitMs));
    // a pause longer than the shared limit still gets its whole length
    steps.push_back(wait_until(DriveWait::Time{at}, std::max(deadline, at)));
  }
  // A job without steps would be answered as done without having waited for anything, so it is
  // refused here.
  if (steps.empty()) return std::unexpected(std::string("pass busy_null, label (with gone for its disappearance), status_contains or frames"));
  return steps;
}

// Clicks by one of two routes: pointer input at the point in the main window, or the widget found
// under the point in a secondary one.
ToolSteps ui_click(const ToolReading& r) {
  const auto x = read_number_argument(r.arguments, "x");
  if (!x) return std::unexpected(x.error());
  const auto y = read_number_argument(r.arguments, "y");
  if (!y) return std::unexpected(y.error());
  std::vector<DriveStep> steps;
  steps.push_back(click_gap(r.now));
  if (r.common.input == gui::kRootViewport) {
    append(steps, plan_click(r.common.input, *x, *y, r.common.click.button, r.common.click.count,
                             r.common.click.modifiers));
    return steps;
  }
  // a secondary window takes no pointer input: the widget under the point is clicked instead
  const auto widgets = window_widgets(r.app, r.common.input);
  if (!widgets) return std::unexpected(widgets.error());
  // The widget is chosen from the rows known when the call is read, not when the click runs, so a
  // layout that changes while the job is queued does not change the choice.
  const std::optional<gui::WidgetRow> row = widget_at_point((*widgets)->rows, *x, *y);
  if (!row) return std::unexpected(fmt::format("no widget at ({}, {})", *x, *y));
  auto click = plan_widget_click(r.app, r.common.input, *row, r.common.click);
  if (!click) return std::unexpected(click.error());
  append(steps, std::move(*click));
  // Placed after the click's steps, so it reaches the answer only if they all went through. A
  // widget without a label shows as empty backquotes.
  steps.push_back(note(fmt::format("clicked {} `{}`", row->role, row->label.value_or(""))));
  return steps;
}

// The window is checked first, then x, then y; the first failure is the one reported.
ToolSteps ui_hover(const ToolReading& r) {
  if (auto pointer = require_main_pointer_window("ui_hover", r.common.input); !pointer)
    return std::unexpected(pointer.error());
  const auto x = read_number_argument(r.arguments, "x");
  if (!x) return std::unexpected(x.error());
  const auto y = read_number_argument(r.arguments, "y");
  if (!y) return std::unexpected(y.error());
  return plan_hover(r.common.input, *x, *y);
}

ToolSteps ui_scroll(const ToolReading& r) {
  if (auto pointer = require_main_pointer_window("ui_scroll", r.common.input); !pointer)
    return std::unexpected(pointer.error());
  const auto x = read_number_argument(r.arguments, "x");
  if (!x) return std::unexpected(x.error());
  const auto y = read_number_argument(r.arguments, "y");
  if (!y) return std::unexpected(y.error());
  // Unlike x and y, a missing or non-numeric dx or dy is not refused but read as 0, so a vertical
  // scroll needs only `dy`.
  return plan_scroll(r.common.input, *x, *y, optional_number_argument(r.arguments, "dx"),
                     optional_number_argument(r.arguments, "dy"));
}

// Searches the named window and not the one receiving input. Nothing is refused here: an index
// that is negative or fractional reads as absent.
TargetQuery target_query(const ToolReading& r) {
  return {.viewport = r.common.window,
          .label = optional_text_argument(r.arguments, "label"),
          .role = optional_text_argument(r.arguments, "role"),
          .index = optional_count_argument(r.arguments, "index")};
}

ToolSteps ui_set_value(const ToolReading& r) {
  // The null only fills the field until the argument has been found, two steps below.
  SetValueRequest request{.value = nullptr, .method = std::nullopt, .target = target_query(r)};
  const Json* value = find_argument(r.arguments, "value");
  if (value == nullptr) return std::unexpected(std::string("missing `value`"));
  request.value = *value;
  request.method = optional_text_argument(r.arguments, "method");
  // Runs before the planning, so plan_set_value receives no method, or one of type, drag and
  // action.
  if (auto method = unknown_set_value_method(request.method); !method) return std::unexpected(method.error());
  // Planned before the gap step is queued, so a refusal is answered at once instead of after the
  // wait.
  auto planned = plan_set_value(r.app, request, r.now);
  if (!planned) return std::unexpected(planned.error());
  std::vector<DriveStep> steps;
  steps.push_back(click_gap(r.now));
  append(steps, std::move(*planned));
  steps.push_back(note(fmt::format("ui_set_value to {}", value_to_text(request.value))));
  return steps;
}

ToolSteps ui_click_label(const ToolReading& r) {
  const TargetQuery query = target_query(r);
  auto planned = plan_click_label(r.app, query, r.common.click, r.now);
  if (!planned) return std::unexpected(planned.error());
  std::vector<DriveStep> steps;
  steps.push_back(click_gap(r.now));
  append(steps, std::move(*planned));
  // The label names the click when there is one, else the role. With neither, as when only an
  // index was sent, no note is added.
  if (const std::optional<std::string>& named = query.label ? query.label : query.role)
    steps.push_back(note(fmt::format("ui_click_label `{}`", *named)));
  return steps;
}

// Pairs a tool's exact name with the function that turns its arguments into steps.
struct DriveTool {
  std::string_view name;
  ToolSteps (*read)(const ToolReading& reading);
};

// A new tool of this kind needs a row here. One that the dispatcher runs instead must be excluded
// in is_drive_tool if its name starts with "ui_".
constexpr DriveTool kDriveTools[] = {
    {"ui_key", ui_key},       {"ui_type", ui_type},   {"ui_drag", ui_drag},
    {"ui_wait", ui_wait},     {"ui_click", ui_click}, {"ui_hover", ui_hover},
    {"ui_scroll", ui_scroll}, {"ui_set_value", ui_set_value}, {"ui_click_label", ui_click_label},
};

}  // namespace

// [SECTION] Readers

std::expected<float, std::string> read_number_argument(const Json& arguments, std::string_view name) {
  // An argument that is present but not a number gives the same text as a missing one.
  if (const std::optional<float> value = number_argument(arguments, name)) return *value;
  return std::unexpected(fmt::format("missing number argument `{}`", name));
}

std::expected<std::string, std::string> read_text_argument(const Json& arguments, std::string_view name) {
  return required_text_argument(arguments, name);
}

std::expected<gui::Vec2, std::string> read_point_argument(const Json& arguments, std::string_view name) {
  const Json* point = find_argument(arguments, name);
  if (point == nullptr || !point->is_array()) return std::unexpected(fmt::format("missing `{}`: [x, y]", name));
  // The reads of elements 0 and 1 below rely on this length check.
  if (point->size() != 2) return std::unexpected(fmt::format("`{}` takes [x, y]", name));
  const std::optional<float> x = number_value((*point)[0]);
  if (!x) return std::unexpected(std::string("x must be a number"));
  const std::optional<float> y = number_value((*point)[1]);
  if (!y) return std::unexpected(std::string("y must be a number"));
  return gui::Vec2{*x, *y};
}

float optional_number_argument(const Json& arguments, std::string_view name) {
  return number_argument(arguments, name).value_or(0.0f);
}

std::optional<uint64_t> optional_count_argument(const Json& arguments, std::string_view name) {
  const Json* value = find_argument(arguments, name);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // Taken before the signed read, so values above the int64 maximum come through whole.
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  const int64_t signed_value = value->get<int64_t>();
  // A negative value would turn into a huge count in the unsigned cast below.
  if (signed_value < 0) return std::nullopt;
  return static_cast<uint64_t>(signed_value);
}

uint32_t click_count_argument(const Json& arguments) {
  const std::optional<uint64_t> count = optional_count_argument(arguments, "count");
  if (!count) return 1;
  // Clamped at 64 bits before narrowing, so 4294967296 becomes 3 rather than wrapping to 0.
  return static_cast<uint32_t>(std::clamp<uint64_t>(*count, 1, 3));
}

std::expected<void, std::string> require_main_pointer_window(std::string_view tool, gui::ViewportId input_window) {
  if (input_window == gui::kRootViewport) return {};
  return std::unexpected(fmt::format(
      "{} needs real pointer input, which only reaches the main window; in the {} window use ui_click_label and "
      "ui_set_value, or ui_embed_windows first",
      tool, window_short_name(input_window)));
}

std::expected<void, std::string> unknown_set_value_method(const std::optional<std::string>& method) {
  // The comparison is exact, so "Type" is refused.
  if (!method || *method == "type" || *method == "drag" || *method == "action") return {};
  return std::unexpected(fmt::format("unknown method `{}`: type, drag or action", *method));
}

// [SECTION] Request

bool is_drive_tool(std::string_view name) {
  // Accepts names that no tool has, such as "ui_foo"; read_drive_request refuses those itself.
  if (!name.starts_with("ui_")) return false;
  return name != "ui_find" && name != "ui_file_dialog" && name != "ui_embed_windows";
}

std::expected<DriveJob, std::string> read_drive_request(const App& app, std::string_view name, const Json& arguments,
                                                        OneshotSender<mcp::ToolReply>& reply) {
  // Read once, so that all deadlines and pauses of the job count from the same instant.
  const DriveInstant now = monotonic_now(app);
  // the common arguments come first, so a bad one refuses every tool
  const auto common = read_common_arguments(app, arguments);
  if (!common) return std::unexpected(common.error());
  const auto* tool = std::ranges::find(kDriveTools, name, &DriveTool::name);
  // Reached only with good common arguments: an unknown name sent with a bad button is refused for
  // the button.
  if (tool == std::end(kDriveTools)) return std::unexpected(fmt::format("unknown tool `{}`", name));
  auto steps = tool->read(ToolReading{app, arguments, *common, now});
  if (!steps) return std::unexpected(std::move(steps.error()));
  DriveJob job;
  // Moved only after the last possible refusal, so on an error the caller still holds the reply
  // and can answer through it.
  job.reply = std::move(reply);
  // The order is kept, as the advance takes steps from the front.
  job.steps.assign(std::make_move_iterator(steps->begin()), std::make_move_iterator(steps->end()));
  return job;
}

}  // namespace tvl::app::agent
