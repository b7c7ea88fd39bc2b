// The preview's and the Inspector's agent tools.
#include "app/preview/view_tools.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/replies.h"
#include "app/kit/agent/resolvers.h"
#include "app/base/app.h"
#include "app/bodies/groups_json.h"
#include "app/model/bodies/inspector.h"
#include "app/bodies/slider_sets.h"
#include "app/render/renderer.h"
#include "app/kit/settings/shading_setting.h"

namespace tvl::app::preview {

namespace {

// Handles two agent commands that change the preview, and lists them in a table of names and
// handlers. The helpers turn loosely typed JSON into optionals, where an empty one means the
// setting is left alone. set_view_tool writes each value into the app as soon as it has parsed it,
// while set_inspector_tool first gathers its values in one argument struct and hands them over
// together. Both ask for a repaint themselves when one is needed.
constexpr float kRadiansPerDegree = 0.017453292f;
// In radians, about 85.9 degrees, so a clamped pitch stops short of straight up or down.
constexpr float kPitchLimit = 1.5f;
constexpr float kDistanceMin = 0.1f;
constexpr float kDistanceMax = 50.0f;

// A number argument whose f32 is finite; none otherwise (1e39 narrows to infinity).
std::optional<float> finite_number_argument(const Json& arguments, std::string_view key) {
  const std::optional<float> value = agent::number_argument(arguments, key);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Exactly three numbers of the array under `key` (other elements skipped, and with
// `finite_only` those not finite as f32s); none when the key holds no array; `refusal` for
// another count.
std::expected<std::optional<std::array<float, 3>>, std::string> three_numbers_argument(const Json& arguments,
                                                                                      std::string_view key,
                                                                                      bool finite_only,
                                                                                      std::string_view refusal) {
  const Json* value = agent::find_argument(arguments, key);
  // A missing key and a value of another type, such as a string, both come back as success with an
  // empty optional, so callers see "not given" rather than an error.
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<float> numbers = agent::json_number_list(*value);
  // The count is taken after this filter: [1, 2, 1e39] shrinks to two numbers and is refused,
  // while [1, 2, 1e39, 3] passes as 1, 2, 3.
  if (finite_only) std::erase_if(numbers, [](float number) { return !std::isfinite(number); });
  if (numbers.size() != 3) return std::unexpected(std::string(refusal));
  return std::array<float, 3>{numbers[0], numbers[1], numbers[2]};
}

// True only for a JSON true under `key`.
bool true_argument(const Json& arguments, std::string_view key) {
  // Suits one-shot commands such as `home`, where absent and false both mean do nothing. `texture`
  // is read without this helper because there false has to switch the texture off.
  return agent::optional_bool_argument(arguments, key).value_or(false);
}

// The body's base submeshes; empty without a body.
std::span<const morph::Submesh> base_submeshes(const App& app) {
  // The span borrows the loaded body's parts, so it must not be kept across a change of body.
  if (!app.shaping.loaded) return {};
  return app.shaping.loaded->parts;
}

}  // namespace

mcp::ToolReply set_view_tool(App& app, const Json& arguments) {
  if (const std::optional<std::string> tab_text = agent::optional_text_argument(arguments, "tab")) {
    const std::optional<SideTab> tab = agent::parse_side_tab(*tab_text);
    if (!tab) return std::unexpected(fmt::format("unknown tab `{}`", *tab_text));
    app.main_window.side_tab = *tab;
    // What is drawn over the body depends on the tab, so the preview is refreshed here; camera
    // changes need only the repaint at the end.
    bodies::refresh_preview_and_repaint(app);
  }
  if (const std::optional<std::string> shading_text = agent::optional_text_argument(arguments, "shading")) {
    const std::optional<Shading> shading = parse_shading(*shading_text);
    if (!shading) return std::unexpected(fmt::format("unknown shading `{}`", *shading_text));
    app.preview.view.shading = *shading;
    settings::store_shading_setting(app);
  }
  if (const std::optional<bool> texture = agent::optional_bool_argument(arguments, "texture"))
    app.preview.view.skin_texture = *texture;

  OrbitCamera& camera = app.preview.view.camera;
  // Home comes before the single camera values so that they can refine it: `home` with `yaw` 90
  // resets the view, then turns it to about 1.571 rad. In the other order the reset would wipe the
  // yaw.
  if (true_argument(arguments, "home")) reset_view(camera);
  if (const std::optional<float> yaw = finite_number_argument(arguments, "yaw"))
    camera.live.yaw = *yaw * kRadiansPerDegree;
  // An infinite value needs no filter here because the clamp absorbs it: 1e39 ends at 1.5, just as
  // 120 degrees (2.094 rad) does. Yaw has no clamp, so it goes through finite_number_argument
  // instead.
  if (const std::optional<float> pitch = agent::number_argument(arguments, "pitch"))
    camera.live.pitch = std::clamp(*pitch * kRadiansPerDegree, -kPitchLimit, kPitchLimit);
  if (const std::optional<float> distance = agent::number_argument(arguments, "distance"))
    camera.live.distance = std::clamp(*distance, kDistanceMin, kDistanceMax);
  // The result has two layers: the outer one holds the refusal, the inner one tells whether a
  // target was given, hence the two tests and the double dereference.
  const auto target = three_numbers_argument(arguments, "target", true, "target takes [x, y, z]");
  if (!target) return std::unexpected(target.error());
  if (*target) camera.live.target = {(**target)[0], (**target)[1], (**target)[2]};

  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
  return agent::text_reply("view updated");
}

mcp::ToolReply set_inspector_tool(App& app, const Json& arguments) {
  if (!app.shaping.loaded) return std::unexpected(std::string("load a body first"));

  bodies::InspectorArgs args;
  auto pick = agent::vertex_ref_argument(arguments, "pick");
  if (!pick) return std::unexpected(std::move(pick.error()));
  args.pick = *pick;
  auto select = agent::vertex_ref_argument(arguments, "select");
  if (!select) return std::unexpected(std::move(select.error()));
  args.select = *select;
  args.clear_selection = true_argument(arguments, "clear_selection");
  if (const std::optional<std::string> shape = agent::optional_text_argument(arguments, "shape")) {
    if (*shape == "box")
      args.shape = bodies::InspectorShape::Box;
    else if (*shape == "sphere")
      args.shape = bodies::InspectorShape::Sphere;
    else
      return std::unexpected(fmt::format("unknown shape `{}`", *shape));
  }
  args.radius = agent::number_argument(arguments, "radius");
  // Infinite numbers are kept and counted here, so [1e39, 1, 1] goes on as three numbers, where
  // set_view_tool's target would be refused.
  auto half = three_numbers_argument(arguments, "half", false, "half takes [x, y, z]");
  if (!half) return std::unexpected(std::move(half.error()));
  args.half = *half;
  args.falloff = finite_number_argument(arguments, "falloff");
  args.mirror = agent::optional_bool_argument(arguments, "mirror");
  args.show_weights = agent::optional_bool_argument(arguments, "show_weights");
  args.region_id = agent::optional_text_argument(arguments, "region_id");
  args.center_on_pick = true_argument(arguments, "center_on_pick");

  // the weights and markers drawn over the body follow the Inspector tab too
  const bool tab_moved = args.pick && app.main_window.side_tab != SideTab::Inspector;
  // tab_moved has to be taken before this assignment. Computed afterwards it would always be
  // false, and a pick that changes nothing else would skip the refresh below.
  if (args.pick) app.main_window.side_tab = SideTab::Inspector;
  const auto changed = bodies::apply_inspector_args(app.body_list.inspector, args, base_submeshes(app));
  if (!changed) return std::unexpected(changed.error());
  if (*changed || tab_moved) bodies::refresh_preview_and_repaint(app);
  return agent::json_reply(bodies::inspector_json(app));
}

std::span<const agent::ToolRow> tool_rows() {
  // Static storage keeps the rows alive after the return, which the returned span depends on.
  static constexpr agent::ToolRow kRows[] = {
      {"set_view", set_view_tool},
      {"set_inspector", set_inspector_tool},
  };
  return kRows;
}

}  // namespace tvl::app::preview
