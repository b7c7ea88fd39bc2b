// What the wardrobe's agent tools share: the scan preset an agent names, the V group whose
// garments a tool may read or change, the garments a type-and-name selection picks, and one
// garment as a row of list_garments.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/bodies/groups.h"
#include "app/model/wardrobe/wardrobe.h"
#include "core/base/json.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::wardrobe {

// The GARMENT_SOURCES row whose label equals `name` ignoring ASCII case; none otherwise (the
// tool then refuses with "no preset `{}`").
std::optional<wardrobe::GarmentSource> find_scan_preset(std::string_view name);

// The group a wardrobe tool acts for: `group` when the arguments name one, else the loaded
// body's (body_group_argument's refusals pass through). Refused for an NPC group and for the
// V group whose garments the wardrobe does not list now. Changes nothing.
std::expected<bodies::BodyGroup, std::string> resolve_wardrobe_group(const App& app, const Json& arguments);

// Whether the garment's type label (garment_type of its depot path) equals one of `types`, or
// its name equals one of `names` (never its depot path); both compared ignoring the case of A to
// Z only, whole texts, untrimmed. The selection of set_garments_included; unlike Manage
// Wardrobe's filter (garment_matches_filter), nothing matches by containing.
bool garment_matches_types(std::span<const std::string> types, std::span<const std::string> names,
                           const wardrobe::Garment& garment);

// One garment of the list as list_garments shows it: `name`, `depot_path`, `source` (the mod's
// name, else "Phantom Liberty" for an ep1\ path, else "Game"), `type`, `imported`, `include` (as
// Manage Wardrobe shows its tick: ticked and not left out), `refit` (the same) and `not_refit`
// (the reason it is left out, or null).
Json garment_list_row(const wardrobe::WardrobeState& wardrobe, const wardrobe::Garment& garment);

}  // namespace tvl::app::wardrobe
