// The wardrobe tools' shared lookups and rows.
#include "app/wardrobe/wardrobe_args.h"

#include <fmt/format.h>

#include "app/kit/agent/arguments.h"
#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/model/wardrobe/refit_choice.h"
#include "core/base/text.h"
#include "red4/game/mod_output.h"

namespace tvl::app::wardrobe {

// Turns what an agent writes into values the wardrobe tools can act on, and a garment into the
// JSON they send back. The app's state is only read here. A refusal travels back as error text for
// the caller to pass on, as the garment tick tool does before it changes anything. Preset labels,
// garment types and names are compared whole, ignoring case.
std::optional<wardrobe::GarmentSource> find_scan_preset(std::string_view name) {
  for (const wardrobe::GarmentSource& source : wardrobe::GARMENT_SOURCES)
    if (agent::names_equal_caseless(source.label, name)) return source;
  return std::nullopt;
}

std::expected<bodies::BodyGroup, std::string> resolve_wardrobe_group(const App& app, const Json& arguments) {
  auto group = bodies::body_group_argument(app, arguments);
  if (!group) return std::unexpected(std::move(group.error()));
  if (!group->is_v()) {
    return std::unexpected(fmt::format("{} is an NPC group: it has no wardrobe (Corvane refits V's garments only)",
                                       bodies::body_group_label(*group)));
  }
  // With no live group the optional is empty and equals no group, so this falls through to the
  // refusal, which then says "no group".
  if (app.body_list.live_group == *group) return std::move(*group);
  const std::string listed = app.body_list.live_group ? bodies::body_group_label(*app.body_list.live_group) : std::string("no group");
  return std::unexpected(fmt::format("the Wardrobe lists {}'s garments now; load one of {}'s bodies to list its own",
                                     listed, bodies::body_group_label(*group)));
}

Json garment_list_row(const wardrobe::WardrobeState& wardrobe, const wardrobe::Garment& garment) {
  // One reason drives three fields: a ticked garment with a reason gives include and refit false
  // plus the text, while an unticked one without a reason gives false, false and null.
  const std::optional<std::string_view> reason = wardrobe::refit_block_reason(wardrobe, garment);
  Json row = Json::object();
  row["name"] = garment.name;
  row["depot_path"] = garment.file.depot_path;
  if (garment.source_mod) {
    row["source"] = *garment.source_mod;
  } else {
    row["source"] = red4::is_ep1_depot_path(garment.file.depot_path) ? "Phantom Liberty" : "Game";
  }
  row["type"] = wardrobe::garment_type(garment.file.depot_path);
  row["imported"] = garment.source_mod.has_value();
  // as Manage Wardrobe shows the row: a garment left out is shown unticked, its reason beside
  row["include"] = garment.included && !reason;
  row["refit"] = garment.included && !reason;
  row["not_refit"] = reason ? Json(std::string(*reason)) : Json(nullptr);
  return row;
}

bool garment_matches_types(std::span<const std::string> types, std::span<const std::string> names,
                           const wardrobe::Garment& garment) {
  const std::string_view type = garment_type(garment.file.depot_path);
  // Builds a predicate around one text of the garment. An empty list matches nothing, so leaving
  // out the names never selects a garment by accident.
  const auto equals = [](std::string_view text) { return [text](const std::string& given) { return ascii_iequal(given, text); }; };
  return std::ranges::any_of(types, equals(type)) || std::ranges::any_of(names, equals(garment.name));
}

}  // namespace tvl::app::wardrobe
