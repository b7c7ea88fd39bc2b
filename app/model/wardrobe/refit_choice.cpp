// Refit choice, showcase input and build-time garment listing.
#include "app/model/wardrobe/refit_choice.h"

#include <unordered_map>

#include "core/base/log.h"
#include "core/base/text.h"
#include "red4/game/depot_path.h"
#include "red4/game/mod_output.h"
#include "red4/pipeline/mod_garments.h"

namespace tvl::app::wardrobe {

namespace {

// How the refit-leaving-out warning names where a garment came from.
std::string garment_origin(const Garment& garment) {
  return garment.source_mod ? std::string(*garment.source_mod) : std::string("the game");
}

// GARMENT_TYPES lists the headgear first: Helmet, Head, Face.
constexpr size_t kHeadgearTypes = 3;
// is_headgear_order looks only at a type's position, so moving these rows in GARMENT_TYPES has to
// stop the build rather than silently block other garments.
static_assert(GARMENT_TYPES[0].label == "Helmet" && GARMENT_TYPES[1].label == "Head" && GARMENT_TYPES[2].label == "Face");

bool is_headgear_order(size_t type_order) { return type_order < kHeadgearTypes; }

// garment_fits_body over the derived facts.
bool fits_body(bool phantom_liberty_installed, BodyKind kind, const GarmentFacts& facts) {
  if (is_headgear_order(facts.type_order)) return false;
  if (!phantom_liberty_installed && facts.expansion) return false;
  // An unset kind accepts garments of either marker; headgear and uninstalled expansion files are
  // already ruled out above.
  if (kind == BodyKind::Unset) return true;
  const bool own = kind == BodyKind::Feminine ? facts.feminine_marker : facts.masculine_marker;
  const bool other = kind == BodyKind::Feminine ? facts.masculine_marker : facts.feminine_marker;
  // Only a garment marked solely for the other body fails. For Feminine, a name with just "_pma_"
  // gives own = false and other = true, so false; a name with both markers or with neither passes.
  return own || !other;
}

std::optional<std::string_view> block_reason_of(const WardrobeState& wardrobe, const Garment& garment,
                                                const GarmentFacts& facts) {
  // Only the game's own version gives way to a mod's garment of the same path.
  if (!garment.source_mod && facts.replaced) return kReplacedByModReason;
  // fits_body also rejects headgear, so this test has to come first for headgear to get its own
  // reason instead of the other-body one.
  if (is_headgear_order(facts.type_order)) return kHeadgearReason;
  if (!fits_body(wardrobe.phantom_liberty_installed, wardrobe.wardrobe_body_kind, facts)) return kOtherBodyReason;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> refit_block_reason(const WardrobeState& wardrobe, const Garment& garment) {
  // The temporary facts may end with this statement, because the returned view points at one of
  // the constant reason texts and not into them.
  if (!garment.facts) return block_reason_of(wardrobe, garment, derive_garment_facts(wardrobe, garment));
  return block_reason_of(wardrobe, garment, *garment.facts);
}

bool garment_fits_body(bool phantom_liberty_installed, BodyKind kind, std::string_view depot_path,
                       std::string_view name) {
  // A stand-alone garment without a mod or stored facts; deriving against an empty wardrobe is
  // enough, since fits_body never reads the `replaced` flag.
  const Garment garment{std::string(name), {std::string(depot_path), {}, {}}, std::nullopt, true, false};
  return fits_body(phantom_liberty_installed, kind, derive_garment_facts(WardrobeState{}, garment));
}

std::vector<red4::GarmentFile> refitable_garments(const WardrobeState& wardrobe) {
  std::vector<red4::GarmentFile> files;
  for (const Garment& garment : wardrobe.garments) {
    if (!refit_block_reason(wardrobe, garment)) files.push_back(garment.file);
  }
  return files;
}

std::vector<red4::GarmentFile> garments_to_refit(const WardrobeState& wardrobe) {
  // Two mod garments of one depot path would be refit into the one output file that path
  // maps to, at the same time on the pool, and the build would hold the path twice.
  std::vector<red4::GarmentFile> files;
  // Points into wardrobe.garments, which does not change during the call; used to name the garment
  // that won a path.
  std::vector<const Garment*> chosen;
  std::unordered_map<std::string, size_t> by_path;
  for (const Garment& garment : wardrobe.garments) {
    if (!garment.included || refit_block_reason(wardrobe, garment)) continue;
    // Stores the position the garment will take in `chosen`. emplace leaves an existing entry
    // alone, so the first garment in list order keeps the path: if it was stored with 0, a later
    // duplicate finds 0 and is logged against chosen[0].
    const auto [kept, inserted] = by_path.emplace(red4::normalize_depot_path(garment.file.depot_path), chosen.size());
    if (!inserted) {
      const Garment& first = *chosen[kept->second];
      TVL_WARN(kWardrobeLogTarget, "garment {} of {} left out: {} of {} is refit to the same depot path {}",
               garment.name, garment_origin(garment), first.name, garment_origin(first), garment.file.depot_path);
      continue;
    }
    chosen.push_back(&garment);
    files.push_back(garment.file);
  }
  return files;
}

size_t refitable_garment_count(const WardrobeState& wardrobe) {
  size_t count = 0;
  for (const Garment& garment : wardrobe.garments) {
    if (!refit_block_reason(wardrobe, garment)) ++count;
  }
  return count;
}

size_t included_garment_count(const WardrobeState& wardrobe) {
  size_t count = 0;
  for (const Garment& garment : wardrobe.garments) {
    if (garment.included && !refit_block_reason(wardrobe, garment)) ++count;
  }
  return count;
}

ShowcaseInput showcase_input(const WardrobeState& wardrobe) {
  ShowcaseInput input;
  input.garments = garments_to_refit(wardrobe);
  // Each fallback runs only when the step before found nothing: unticking everything still
  // showcases the refitable garments, and scan regexes are used only when there are none of those
  // either.
  if (input.garments.empty()) input.garments = refitable_garments(wardrobe);
  if (input.garments.empty() && wardrobe.wardrobe_body_kind != BodyKind::Unset) {
    input.regexes = expected_garment_sources(wardrobe.wardrobe_body_kind, wardrobe.phantom_liberty_installed);
  }
  input.phantom_liberty_installed = wardrobe.phantom_liberty_installed;
  input.wardrobe_body_kind = wardrobe.wardrobe_body_kind;
  return input;
}

red4::Red4Result<std::vector<red4::GarmentFile>> list_garments_for_build(
    const red4::PipelineContext& ctx, bool feminine, bool phantom_liberty_installed,
    const std::optional<std::vector<std::string>>& selection,
    std::span<const settings::ImportedGarments> imported_garments, const red4::StatusFn& status) {
  WardrobeState wardrobe = new_wardrobe_state();
  set_phantom_liberty(wardrobe, phantom_liberty_installed);
  // Set before anything is listed, since both the choice of scans and the final refit check read
  // the body kind.
  wardrobe.wardrobe_body_kind = feminine ? BodyKind::Feminine : BodyKind::Masculine;

  // imported mods, from their folders
  std::vector<std::filesystem::path> imported_archives;
  for (const settings::ImportedGarments& mod : imported_garments) {
    // Recorded even when the mod's folder yields no garments, so the loaded-mod listing below
    // receives the source of every imported mod.
    imported_archives.push_back(mod.source);
    const std::vector<red4::GarmentFile> files = red4::list_cached_garments(mod.root);
    if (!files.empty()) merge_mod_garments(wardrobe, mod.name, files);
  }
  // Has to follow the imported merges, whose garments it ticks directly, and precede the game and
  // loaded-mod merges, which take their ticks from the pending selection it leaves.
  if (selection) apply_garment_selection(wardrobe, *selection);

  // the game's scans of the body kind
  std::vector<red4::GarmentFile> game_files;
  for (const std::string& regex : expected_garment_sources(wardrobe.wardrobe_body_kind, phantom_liberty_installed)) {
    auto listed = red4::list_game_garments(ctx, regex, false, status);
    if (!listed) return std::unexpected(std::move(listed.error()));
    // All scans are collected before one merge, because merge_game_garments replaces every listed
    // game garment; merging scan by scan would keep only the last one's results.
    game_files.insert(game_files.end(), listed->begin(), listed->end());
  }
  merge_game_garments(wardrobe, game_files);

  // the loaded mods
  std::vector<ModGarmentFiles> loaded;
  if (auto mods = red4::list_loaded_mod_garments(ctx, imported_archives, status)) {
    for (red4::ModGarments& mod : *mods) loaded.emplace_back(std::move(mod.name), std::move(mod.garments));
  } else {
    TVL_WARN(kWardrobeLogTarget, "garments of loaded mods: {}", mods.error().display());
  }
  // Comes after the game merge because it clears the pending selection that merge needs. After a
  // failed listing it runs with an empty list, and the build goes on with game and imported
  // garments.
  merge_loaded_mod_garments(wardrobe, loaded);
  return garments_to_refit(wardrobe);
}

}  // namespace tvl::app::wardrobe
