// Which garments of a wardrobe a build refits and, for the others, the one-line reason the
// interface shows; the garment input of the build showcase; and the listing of a V group's
// garments on the build thread when they are not the ones the interface lists.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/settings/settings.h"
#include "app/model/wardrobe/wardrobe.h"
#include "red4/error.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::app::wardrobe {

inline constexpr std::string_view kReplacedByModReason =
    "Not refit: a loaded mod replaces this garment, and its version is refit instead";
inline constexpr std::string_view kHeadgearReason = "Not refit: headgear sits on the head, which no slider shapes";
inline constexpr std::string_view kOtherBodyReason =
    "Not refit: made for the other body, or for Phantom Liberty, which is not installed";

// Why the garment is not refit (a mod ships its depot path, headgear, other body or missing
// expansion), first match; none when it can be.
std::optional<std::string_view> refit_block_reason(const WardrobeState& wardrobe, const Garment& garment);

// False for headgear, for an expansion garment without the expansion, and for a garment whose
// name carries only the other body kind's marker.
bool garment_fits_body(bool phantom_liberty_installed, BodyKind kind, std::string_view depot_path,
                       std::string_view name);

// Every garment without a reason, ticked or not, in list order.
std::vector<red4::GarmentFile> refitable_garments(const WardrobeState& wardrobe);

// The ticked garments without a reason, in list order; of several with one depot path
// (normalised) only the first, the others logged as left out.
std::vector<red4::GarmentFile> garments_to_refit(const WardrobeState& wardrobe);

// Garments without a reason, and those of them that are ticked.
size_t refitable_garment_count(const WardrobeState& wardrobe);
size_t included_garment_count(const WardrobeState& wardrobe);

// What the build showcase gets.
struct ShowcaseInput {
  std::vector<red4::GarmentFile> garments;  // list order
  std::vector<std::string> regexes;         // scans to fall back on when `garments` is empty
  bool phantom_liberty_installed = false;
  BodyKind wardrobe_body_kind = BodyKind::Unset;

  bool operator==(const ShowcaseInput&) const = default;
};

// The garments to refit, else every refitable one, else the body kind's scan regexes.
ShowcaseInput showcase_input(const WardrobeState& wardrobe);

// A V group's garments to refit, listed on the build thread in a private wardrobe: the imported
// mods from their folders, the selection (none: every garment), the game's scans of the body
// kind and the loaded mods (a failed loaded-mod listing is logged and left out). Fails with the
// first failed game scan.
red4::Red4Result<std::vector<red4::GarmentFile>> list_garments_for_build(
    const red4::PipelineContext& ctx, bool feminine, bool phantom_liberty_installed,
    const std::optional<std::vector<std::string>>& selection,
    std::span<const settings::ImportedGarments> imported_garments, const red4::StatusFn& status);

}  // namespace tvl::app::wardrobe
