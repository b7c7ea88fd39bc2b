// The listing's agent tools and its snapshot section.
#include "app/wardrobe/listing_tools.h"

#include <fmt/format.h>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/bodies/groups.h"
#include "app/wardrobe/fit_note.h"
#include "app/wardrobe/listing.h"
#include "app/model/wardrobe/refit_choice.h"
#include "app/wardrobe/wardrobe_args.h"

namespace tvl::app::wardrobe {

namespace {

// The interface's units: millimetres and centimetres of metre values, multiplied in f32.
constexpr float kMillimetresPerMetre = 1000.0f;
constexpr float kCentimetresPerMetre = 100.0f;

// A missing group becomes JSON null, so the key stays in the snapshot either way.
Json group_id_json(const std::optional<bodies::BodyGroup>& group) {
  return group ? Json(bodies::body_group_id(*group)) : Json(nullptr);
}

// Scales lengths from metres: a min_gap of 0.002 gives 2 mm and a falloff_start of 0.05 gives 5
// cm. The smoothing passes are a count and go through unscaled.
Json fit_json(const refit::RefitParams& params) {
  Json fit = Json::object();
  fit["min_gap_mm"] = agent::scaled_f32_json(params.min_gap, kMillimetresPerMetre);
  fit["smoothing_passes"] = params.smooth_iterations;
  fit["follow_full_cm"] = agent::scaled_f32_json(params.falloff_start, kCentimetresPerMetre);
  fit["follow_none_cm"] = agent::scaled_f32_json(params.falloff_end, kCentimetresPerMetre);
  return fit;
}

Json preview_json(const WardrobeState& wardrobe) {
  // The preview refers to its garment by position, so a position past the end of the list is
  // reported like no preview at all, before it is used as an index below.
  if (!wardrobe.preview || wardrobe.preview->index >= wardrobe.garments.size()) return nullptr;
  const GarmentPreview& preview = *wardrobe.preview;
  // The push figures exist only for a refit. Without one they are null and not 0, which would read
  // as a refit that moved nothing.
  const bool refit = preview.refit_positions.has_value();
  Json object = Json::object();
  object["garment"] = wardrobe.garments[preview.index].name;
  object["pushed"] = refit ? Json(preview.pushed_vertices) : Json(nullptr);
  object["max_push_mm"] = refit ? agent::scaled_f32_json(preview.max_push, kMillimetresPerMetre) : Json(nullptr);
  return object;
}

}  // namespace

mcp::ToolReply scan_garments_tool(App& app, const Json& arguments) {
  // Tested before any state changes, because start_garment_listing does not refuse a start while
  // another task runs.
  if (auto busy = agent::busy_refusal(app)) return std::unexpected(std::move(*busy));

  // the regex: a preset's over `regex`; neither: the current source
  std::optional<std::string> regex;
  if (const std::optional<std::string> preset = agent::optional_text_argument(arguments, "preset")) {
    const std::optional<GarmentSource> source = find_scan_preset(*preset);
    // An unknown preset ends the call, even when a `regex` was given beside it; the regex is no
    // fallback.
    if (!source) return std::unexpected(fmt::format("no preset `{}`", *preset));
    regex = std::string(source->regex);
  } else if (std::optional<std::string> given = agent::optional_text_argument(arguments, "regex")) {
    regex = *given;
  }
  // The start functions return silently without these two, so the agent would be told of a scan
  // that never began. Standing before the store of scan_regex, the refusal also leaves that regex
  // unchanged.
  if (!app.env.game || !app.env.wolvenkit_cli) return std::unexpected(std::string("set the game folder and WolvenKit CLI first"));

  const bool rescan = agent::optional_bool_argument(arguments, "rescan").value_or(false);
  constexpr std::string_view kStarted = "scan started; poll get_state until busy is null, then list_garments";
  // the current source of a body kind is all its expected sources: the one stored regex would
  // replace the complete list with a part of it (the expansion's garments gone)
  if (!regex && app.wardrobe.wardrobe_body_kind != BodyKind::Unset) {
    // `rescan` goes on as force_rescan, and scan_regex keeps its value, since this path lists by
    // body kind.
    start_expected_garment_listing(app, rescan);
    return agent::text_reply(std::string(kStarted));
  }
  // The given regex is remembered, so a later call with neither argument repeats it as long as no
  // body kind is set.
  if (regex) app.wardrobe.scan_regex = *regex;
  start_garment_listing_one(app, app.wardrobe.scan_regex, rescan);
  return agent::text_reply(std::string(kStarted));
}

mcp::ToolReply list_garments_tool(App& app, const Json& arguments) {
  // The resolved group only decides whether the call may go on; its value is not used for the
  // rows.
  if (auto group = resolve_wardrobe_group(app, arguments); !group) return std::unexpected(std::move(group.error()));
  Json rows = Json::array();
  // Rows follow the order of the wardrobe's list, and an empty list gives an empty array, not an
  // error.
  for (const Garment& garment : app.wardrobe.garments) rows.push_back(garment_list_row(app.wardrobe, garment));
  return agent::json_reply(rows);
}

Json wardrobe_state_json(const App& app) {
  const WardrobeState& wardrobe = app.wardrobe;
  // Taken from the loaded body, whereas `listing_group` below comes from the body list's live
  // group; the two are separate state and are reported separately.
  const std::optional<bodies::BodyGroup> loaded_group =
      app.shaping.loaded ? std::optional(bodies::body_group_of(app.shaping.loaded->entry.depot_path)) : std::nullopt;
  const std::optional<std::string> note = wardrobe_fit_note(app);

  Json object = Json::object();
  object["group"] = group_id_json(loaded_group);
  // False without a loaded body: the test stops before it reads the empty optional.
  object["has_wardrobe"] = loaded_group && loaded_group->is_v();
  object["listing_group"] = group_id_json(app.body_list.live_group);
  object["fit"] = fit_json(wardrobe.live_refit_params);
  object["fit_note"] = note ? Json(*note) : Json(nullptr);
  object["preview"] = preview_json(wardrobe);
  object["included"] = included_garment_count(wardrobe);
  object["total"] = refitable_garment_count(wardrobe);
  // `listed` and `scanning` cannot both be true, since garments_are_listed answers false while the
  // running flag is set. Both false means that the scanned sources are not the expected ones.
  object["listed"] = garments_are_listed(app);
  object["scanning"] = app.wardrobe.listing_running;
  object["scan_error"] = wardrobe.scan_error ? Json(*wardrobe.scan_error) : Json(nullptr);
  object["regex"] = wardrobe.scan_regex;
  return object;
}

std::span<const agent::ToolRow> listing_tool_rows() {
  // Static storage keeps the rows alive after the return, as the span only views them.
  static constexpr agent::ToolRow kRows[] = {
      {"scan_garments", scan_garments_tool},
      {"list_garments", list_garments_tool},
  };
  return kRows;
}

}  // namespace tvl::app::wardrobe
