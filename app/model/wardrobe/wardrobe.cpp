// The garment list model.
#include "app/model/wardrobe/wardrobe.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <stdexcept>

#include <fmt/format.h>

#include "core/base/text.h"
#include "red4/game/mod_output.h"

namespace tvl::app::wardrobe {

namespace {

// Keeps the wardrobe's garment list and the values derived from it. A merge remembers the old
// ticks, makes new garments from the listed files, joins them with the entries it keeps, sorts the
// result and then refreshes the replaced flags and clears row-based view state. Removals skip the
// sort but end with the same refresh. A pending selection carries ticks over to garments not
// listed yet: the game merge reads it, and the loaded-mod merge reads it and then drops it, so the
// game merge has to run first when both depend on it.
constexpr std::string_view kMeshEnding = ".mesh";
// Compared with the text of a preset regex, not matched against depot paths.
constexpr std::string_view kExpansionRegexStart = "^ep1";
constexpr std::string_view kFeminineMarker = "_pwa_";
constexpr std::string_view kMasculineMarker = "_pma_";
// garment_type_order of "Other".
constexpr size_t kOtherTypeOrder = GARMENT_TYPES.size();

// The type labels lower-cased, by type order, "Other" last (filters compare with these).
constexpr std::array<std::string_view, GARMENT_TYPES.size() + 1> kLowerTypeLabels = {
    "helmet", "head", "face", "bodysuit", "inner torso", "outer torso", "arms",
    "hands",  "legs", "legs", "feet",     "accessory",   "other"};

// Ticks of the list before a merge, by (depot path, source mod).
using TickMemory = std::map<std::pair<std::string_view, std::optional<std::string_view>>, bool>;

// The keys are views into the garments' own strings, so the result is usable only until those
// garments are moved or changed; merges finish reading it before replace_garments runs. For a
// repeated key the first tick is kept.
TickMemory remember_ticks(const std::vector<Garment>& garments) {
  TickMemory ticks;
  for (const Garment& garment : garments) {
    const std::optional<std::string_view> mod =
        garment.source_mod ? std::optional<std::string_view>(*garment.source_mod) : std::nullopt;
    ticks.emplace(std::pair(std::string_view(garment.file.depot_path), mod), garment.included);
  }
  return ticks;
}

// Garments made from a listing; `ticks` views into the list before the merge.
std::vector<Garment> make_garments(const WardrobeState& wardrobe, const TickMemory& ticks,
                                   std::span<const red4::GarmentFile> files, const std::optional<std::string>& mod,
                                   bool use_pending) {
  std::vector<Garment> made;
  made.reserve(files.size());
  for (const red4::GarmentFile& file : files) {
    bool included = true;
    // A pending selection decides alone: a path missing from it is unticked even if the same
    // garment was ticked before. Paths are compared exactly, case included.
    if (use_pending && wardrobe.pending_selection) {
      const auto& selection = *wardrobe.pending_selection;
      included = std::find(selection.begin(), selection.end(), file.depot_path) != selection.end();
    } else {
      const std::optional<std::string_view> mod_view = mod ? std::optional<std::string_view>(*mod) : std::nullopt;
      if (const auto old = ticks.find(std::pair(std::string_view(file.depot_path), mod_view)); old != ticks.end()) {
        // The source mod is part of the key, so a game garment and a mod's garment of one path
        // keep separate ticks.
        included = old->second;
      }
    }
    Garment garment{mesh_file_stem(file.depot_path), file, mod, included, false};
    // `replaced` is still based on the paths from before the merge here; finish_list_change sets
    // it again once the new list is complete.
    garment.facts = derive_garment_facts(wardrobe, garment);
    made.push_back(std::move(garment));
  }
  return made;
}

// Stable sort by (type order, lower-cased name, source mod with the game first).
void sort_garments(WardrobeState& wardrobe) {
  std::vector<Garment>& garments = wardrobe.garments;
  for (Garment& garment : garments) {
    // The comparison below dereferences the facts of every garment, so none may be missing.
    if (!garment.facts) garment.facts = derive_garment_facts(wardrobe, garment);
  }
  // Sorts positions rather than garments, so the comparison reads entries that stay in place and
  // each garment is moved once afterwards.
  std::vector<size_t> order(garments.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const GarmentFacts& fa = *garments[a].facts;
    const GarmentFacts& fb = *garments[b].facts;
    if (fa.type_order != fb.type_order) return fa.type_order < fb.type_order;
    if (fa.lower_name != fb.lower_name) return fa.lower_name < fb.lower_name;
    return garments[a].source_mod < garments[b].source_mod;  // none before any name, then bytes
  });
  std::vector<Garment> sorted;
  sorted.reserve(garments.size());
  for (const size_t i : order) sorted.push_back(std::move(garments[i]));
  garments = std::move(sorted);
}

// What every change of the list ends with.
void finish_list_change(WardrobeState& wardrobe) {
  // The paths of all mod garments are gathered before any flag is set; in a single pass, a game
  // garment listed ahead of the mod garment that replaces it would be missed.
  wardrobe.replaced_paths.clear();
  for (const Garment& garment : wardrobe.garments) {
    if (garment.source_mod) wardrobe.replaced_paths.insert(ascii_lower(garment.file.depot_path));
  }
  for (Garment& garment : wardrobe.garments) {
    if (!garment.facts) garment.facts = derive_garment_facts(wardrobe, garment);
    garment.facts->replaced =
        !garment.source_mod && wardrobe.replaced_paths.contains(garment.facts->lower_path);
  }
  // The preview and the selected rows refer to garments by list position, which may now mean
  // another garment or none.
  wardrobe.preview.reset();
  wardrobe.selection.clear();
  wardrobe.selection_anchor.reset();
}

bool is_imported_mod_garment(const Garment& garment) { return garment.source_mod && !garment.from_loaded_mod; }

// New garments first, then the kept ones, sorted.
void replace_garments(WardrobeState& wardrobe, std::vector<Garment> made, auto keep) {
  for (Garment& garment : wardrobe.garments) {
    // Kept garments go behind the new ones, and the stable sort preserves that order where type,
    // name and source mod are all equal.
    if (keep(garment)) made.push_back(std::move(garment));
  }
  wardrobe.garments = std::move(made);
  sort_garments(wardrobe);
  finish_list_change(wardrobe);
}

}  // namespace

std::string_view body_kind_marker(BodyKind kind) {
  switch (kind) {
    case BodyKind::Feminine: return kFeminineMarker;
    case BodyKind::Masculine: return kMasculineMarker;
    case BodyKind::Unset: break;
  }
  return {};
}

WardrobeState new_wardrobe_state() {
  WardrobeState wardrobe;
  wardrobe.scan_regex = std::string(GARMENT_SOURCES[0].regex);
  return wardrobe;
}

std::string mesh_file_stem(std::string_view depot_path) {
  std::string_view name = depot_path;
  // Both slash kinds end a folder, and a path without one is taken whole: "a\b/t1_x.MESH" gives
  // "t1_x".
  if (const size_t slash = name.find_last_of("\\/"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.size() >= kMeshEnding.size() && ascii_iequal(name.substr(name.size() - kMeshEnding.size()), kMeshEnding)) {
    name.remove_suffix(kMeshEnding.size());
  }
  return std::string(name);
}

std::string_view garment_type(std::string_view depot_path) {
  const std::string stem = ascii_lower(mesh_file_stem(depot_path));
  // Without an underscore the whole stem is the prefix. "t1_024" gives "t1", an inner torso, while
  // "t10_x" gives "t10" and ends up as "Other".
  const std::string_view prefix = std::string_view(stem).substr(0, stem.find('_'));
  if (prefix.size() == 2) {
    for (const GarmentType& type : GARMENT_TYPES) {
      if (type.prefix == prefix) return type.label;
    }
  }
  return "Other";
}

size_t garment_type_order(std::string_view depot_path) {
  const std::string_view label = garment_type(depot_path);
  for (size_t i = 0; i < GARMENT_TYPES.size(); ++i) {
    // The search goes by label, so both "Legs" rows give 8 and files starting with "l0" and "l1"
    // sort as one type.
    if (GARMENT_TYPES[i].label == label) return i;
  }
  return kOtherTypeOrder;
}

GarmentFacts derive_garment_facts(const WardrobeState& wardrobe, const Garment& garment) {
  GarmentFacts facts;
  facts.type_order = garment_type_order(garment.file.depot_path);
  facts.expansion = red4::is_ep1_depot_path(garment.file.depot_path);
  // ASCII lower case is enough for the markers; lower_name below gets its own Unicode conversion
  // for sorting and filtering.
  const std::string name = ascii_lower(garment.name);
  facts.feminine_marker = name.find(kFeminineMarker) != std::string::npos;
  facts.masculine_marker = name.find(kMasculineMarker) != std::string::npos;
  facts.lower_name = to_lower(garment.name);
  // Uses the same conversion as the entries of replaced_paths; with a different one the lookup
  // below could miss a replaced garment.
  facts.lower_path = ascii_lower(garment.file.depot_path);
  facts.replaced = !garment.source_mod && wardrobe.replaced_paths.contains(facts.lower_path);
  return facts;
}

std::string_view garment_type_label_lower(size_t type_order) {
  // Any order past the table is clamped to the last label, "other", instead of reading out of
  // range.
  return kLowerTypeLabels[std::min(type_order, kOtherTypeOrder)];
}

std::vector<std::string> expected_garment_sources(BodyKind kind, bool phantom_liberty_installed) {
  std::vector<std::string> regexes;
  if (kind == BodyKind::Unset) return regexes;
  const std::string_view marker = body_kind_marker(kind);
  for (const GarmentSource& source : GARMENT_SOURCES) {
    // Feminine with the expansion gives rows 0 and 2 of GARMENT_SOURCES; without it the next check
    // drops row 2 and leaves row 0.
    if (source.regex.find(marker) == std::string_view::npos) continue;
    if (!phantom_liberty_installed && source.regex.starts_with(kExpansionRegexStart)) continue;
    regexes.emplace_back(source.regex);
  }
  return regexes;
}

void set_scan_for_body(WardrobeState& wardrobe, std::string_view body_depot_path) {
  const std::string path = to_lower(body_depot_path);
  for (const GarmentSource& source : GARMENT_SOURCES) {
    for (const std::string_view marker : {kMasculineMarker, kFeminineMarker}) {
      // The marker has to be in both the path and the regex. The base game rows come first in the
      // table, so an expansion row is never chosen here, and a path holding both markers gets row
      // 0.
      if (path.find(marker) != std::string::npos && source.regex.find(marker) != std::string_view::npos) {
        wardrobe.scan_regex = std::string(source.regex);
        return;
      }
    }
  }
}

void set_phantom_liberty(WardrobeState& wardrobe, bool installed) {
  wardrobe.phantom_liberty_installed = installed;
  // Only a scan aimed at the expansion is redirected; any other regex stays as it is, and
  // installing the expansion does not change the scan either.
  if (installed || !wardrobe.scan_regex.starts_with(kExpansionRegexStart)) return;
  const bool masculine = wardrobe.scan_regex.find(kMasculineMarker) != std::string::npos;
  wardrobe.scan_regex = std::string(GARMENT_SOURCES[masculine ? 1 : 0].regex);
}

void merge_game_garments(WardrobeState& wardrobe, std::span<const red4::GarmentFile> files) {
  // Has to be read before the merge, while the old game garments are still in the list.
  const TickMemory ticks = remember_ticks(wardrobe.garments);
  std::vector<Garment> made = make_garments(wardrobe, ticks, files, std::nullopt, true);
  // Keeps garments of imported and loaded mods alike. The pending selection is left in place for
  // the loaded mods still to be merged.
  replace_garments(wardrobe, std::move(made), [](const Garment& garment) { return garment.source_mod.has_value(); });
  wardrobe.preview_error.reset();
}

void merge_loaded_mod_garments(WardrobeState& wardrobe, std::span<const ModGarmentFiles> mods) {
  const TickMemory ticks = remember_ticks(wardrobe.garments);
  std::vector<Garment> made;
  for (const auto& [name, files] : mods) {
    for (Garment& garment : make_garments(wardrobe, ticks, files, name, true)) {
      // make_garments leaves this false; without it the next loaded-mod merge would keep these
      // entries and list them twice.
      garment.from_loaded_mod = true;
      made.push_back(std::move(garment));
    }
  }
  replace_garments(wardrobe, std::move(made), [](const Garment& garment) { return !garment.from_loaded_mod; });
  // From here on, merges take ticks from the garments already listed, so later changes by the user
  // survive a new listing.
  wardrobe.pending_selection.reset();
}

void merge_mod_garments(WardrobeState& wardrobe, std::string_view mod_name, std::span<const red4::GarmentFile> files) {
  const TickMemory ticks = remember_ticks(wardrobe.garments);
  // Ignores the pending selection: garments this mod already had keep their ticks and new ones
  // start ticked.
  std::vector<Garment> made = make_garments(wardrobe, ticks, files, std::string(mod_name), false);
  replace_garments(wardrobe, std::move(made), [mod_name](const Garment& garment) {
    // A loaded mod of the same name is left alone, since only imported entries count as this
    // mod's.
    return !(is_imported_mod_garment(garment) && *garment.source_mod == mod_name);
  });
}

void drop_garment_mods(WardrobeState& wardrobe, std::span<const std::string> mod_names) {
  // Erasing keeps the order of the remaining garments, so no new sort is needed.
  std::erase_if(wardrobe.garments, [mod_names](const Garment& garment) {
    return is_imported_mod_garment(garment) &&
           std::find(mod_names.begin(), mod_names.end(), *garment.source_mod) != mod_names.end();
  });
  // Rebuilds the replaced paths, so a game garment hidden by a removed mod can be refit again
  // unless another listed mod ships its path.
  finish_list_change(wardrobe);
}

void forget_listed_garments(WardrobeState& wardrobe) {
  std::erase_if(wardrobe.garments, [](const Garment& garment) { return !is_imported_mod_garment(garment); });
  // With the selection gone, game and loaded-mod garments listed next start ticked, because their
  // old entries are no longer there to copy ticks from.
  wardrobe.pending_selection.reset();
  wardrobe.scan_error.reset();
  wardrobe.scanned_sources.clear();
  finish_list_change(wardrobe);
}

void apply_garment_selection(WardrobeState& wardrobe, std::span<const std::string> selection) {
  const std::unordered_set<std::string_view> selected(selection.begin(), selection.end());
  for (Garment& garment : wardrobe.garments) garment.included = selected.contains(garment.file.depot_path);
  std::vector<std::string> pending;
  std::unordered_set<std::string_view> seen;
  for (const std::string& path : selection)
    if (seen.insert(path).second) pending.push_back(path);
  // Built aside and stored last, so `selection` stays readable even when it views the wardrobe's
  // own pending list.
  wardrobe.pending_selection = std::move(pending);
}

std::optional<std::vector<std::string>> garment_selection(const WardrobeState& wardrobe) {
  // The result can be none only here; a filled list with nothing ticked gives an empty selection
  // instead.
  if (wardrobe.garments.empty()) return wardrobe.pending_selection;
  // a game garment and a mod's garment of the same depot path are one entry: the selection
  // ticks by path, so a second copy says nothing more
  std::vector<std::string> selection;
  std::unordered_set<std::string_view> seen;
  for (const Garment& garment : wardrobe.garments) {
    // The tick is tested before the path is recorded; otherwise an unticked first copy would claim
    // the path and drop a ticked second one.
    if (garment.included && seen.insert(garment.file.depot_path).second) selection.push_back(garment.file.depot_path);
  }
  return selection;
}

size_t tick_garments(WardrobeState& wardrobe, std::span<const std::string> texts, bool value) {
  size_t changed = 0;
  for (Garment& garment : wardrobe.garments) {
    const bool named = texts.empty() || std::any_of(texts.begin(), texts.end(), [&garment](const std::string& text) {
                         return ascii_iequal(text, garment.name) || ascii_iequal(text, garment.file.depot_path);
                       });
    // Garments already at the value are not counted: ticking 5 garments of which 3 are ticked
    // returns 2, and a call that changes nothing leaves tick_generation alone.
    if (!named || garment.included == value) continue;
    garment.included = value;
    ++changed;
  }
  if (changed != 0) ++wardrobe.tick_generation;
  return changed;
}

std::vector<size_t> filter_garment_rows(const WardrobeState& wardrobe, std::span<const size_t> indices,
                                        std::string_view filter) {
  // Returns the rows as given, without the range check below.
  if (filter.empty()) return {indices.begin(), indices.end()};
  std::vector<size_t> kept;
  for (const size_t index : indices) {
    if (index >= wardrobe.garments.size()) {
      // A row outside the list means the caller's indices do not belong to this list, so it throws
      // instead of skipping the row.
      throw std::logic_error(fmt::format("garment row {} of {} garments", index, wardrobe.garments.size()));
    }
    const Garment& garment = wardrobe.garments[index];
    const auto passes = [filter](const GarmentFacts& facts) {
      // `filter` is not converted here, so it has to arrive in lower case: "Legs" would match
      // nothing, while "legs" finds every garment of that type.
      return facts.lower_name.find(filter) != std::string::npos ||
             garment_type_label_lower(facts.type_order).find(filter) != std::string_view::npos;
    };
    if (garment.facts ? passes(*garment.facts) : passes(derive_garment_facts(wardrobe, garment))) {
      kept.push_back(index);
    }
  }
  return kept;
}

}  // namespace tvl::app::wardrobe
