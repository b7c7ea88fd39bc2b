// The refit values' agent tool.
#include "app/build/fit_tool.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/build/group_wardrobe.h"
#include "app/wardrobe/garment_mods.h"

namespace tvl::app::build {

namespace {

// This is both the upper limit and the divisor that turns centimetres into the stored falloff
// values, so 50 cm is stored as 0.5.
constexpr float kFollowMaxCm = 100.0f;

// A follow distance in centimetres, within 0..100.
std::optional<float> follow_cm_argument(const Json& arguments, std::string_view key) {
  const std::optional<float> value = agent::number_argument(arguments, key);
  // An absent argument stays distinct from 0, which is a valid distance. Values outside the range
  // are pulled in rather than refused: 140 becomes 100 and -5 becomes 0.
  if (!value) return std::nullopt;
  return std::clamp(*value, 0.0f, kFollowMaxCm);
}

}  // namespace

mcp::ToolReply set_fit_tool(App& app, const Json& arguments) {
  const auto group = bodies::body_group_argument(app, arguments);
  if (!group) return std::unexpected(group.error());
  if (!group->is_v())
    return std::unexpected(fmt::format("{} is an NPC group: it has no wardrobe (pass group: female_v or male_v)",
                                       bodies::body_group_label(*group)));

  // The current values are the starting point, so a call that names neither distance writes back
  // what was there.
  const refit::RefitParams current = bodies::body_group_settings(app, *group).wardrobe.params;
  const std::optional<float> full_cm = follow_cm_argument(arguments, "follow_full_cm");
  const std::optional<float> none_cm = follow_cm_argument(arguments, "follow_none_cm");
  float full = current.falloff_start;
  float none = current.falloff_end;
  if (full_cm && none_cm) {
    // The clamped values are compared, so 150 and 120 both count as 100 and pass. Equal distances
    // are allowed.
    if (*full_cm > *none_cm)
      return std::unexpected(
          fmt::format("follow_full_cm ({:.0f}) must not be more than follow_none_cm ({:.0f})", *full_cm, *none_cm));
    full = *full_cm / kFollowMaxCm;
    none = *none_cm / kFollowMaxCm;
  } else if (full_cm) {
    full = *full_cm / kFollowMaxCm;
    // With one distance given, the other gives way to keep full within none. From 0.1 and 0.3, a
    // full of 50 cm gives 0.5 and 0.5.
    none = std::max(none, full);
  } else if (none_cm) {
    none = *none_cm / kFollowMaxCm;
    // Here full gives way: from 0.1 and 0.3, a none of 5 cm gives 0.05 and 0.05.
    full = std::min(full, none);
  }

  FitArguments fit;
  // When true, write_fit resets everything and ignores the other values, though contradictory
  // distances have already been refused above.
  fit.defaults = agent::optional_bool_argument(arguments, "defaults").value_or(false);
  fit.min_gap_mm = agent::number_argument(arguments, "min_gap_mm");
  fit.smoothing_passes = agent::number_argument(arguments, "smoothing_passes");
  fit.follow_full = full;
  fit.follow_none = none;
  apply_fit(app, *group, fit);

  wardrobe::apply_wardrobe_action(app, wardrobe::WardrobeAction{wardrobe::WardrobeAction::Kind::RefitPreview, {}});
  return agent::text_reply(
      fmt::format("{}'s fit updated; the preview refits next frame", bodies::body_group_label(*group)));
}

std::span<const agent::ToolRow> fit_tool_rows() {
  static constexpr agent::ToolRow kRows[] = {
      {"set_fit", set_fit_tool},
  };
  return kRows;
}

}  // namespace tvl::app::build
