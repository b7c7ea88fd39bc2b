// The garment list model: the garments a build refits to a V group's shaped body with their
// ticks, the live wardrobe settings of that group, the built-in garment types and scan presets,
// how a garment is named, typed and ordered, and every change of the list (the merges of
// freshly listed garments, removals, the tick rules).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/model/project/groups.h"
#include "core/morph/submesh.h"
#include "core/refit/refit_params.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/garments.h"

namespace tvl::app::wardrobe {

// Log target of the wardrobe model and the build-time listing.
inline constexpr std::string_view kWardrobeLogTarget = "tavrel::wardrobe";
// Log target of the application's garment listings and imports.
inline constexpr std::string_view kGarmentsLogTarget = "tavrel::app::garments";

// Which V the list is set up for.
enum class BodyKind : uint8_t { Unset, Feminine, Masculine };

// "_pwa_" for feminine, "_pma_" for masculine, empty when unset.
std::string_view body_kind_marker(BodyKind kind);

// What the per-frame reads need of a garment, derived once when the list changes: the
// Wardrobe tab asks every garment's refit reason, the counts and its filter every frame.
struct GarmentFacts {
  size_t type_order = 12;         // garment_type_order of the depot path
  bool expansion = false;         // an expansion file (ep1\)
  bool feminine_marker = false;   // the name holds "_pwa_", ASCII case ignored
  bool masculine_marker = false;  // the name holds "_pma_", ASCII case ignored
  bool replaced = false;          // a game garment whose depot path a listed mod garment ships
  std::string lower_name;         // the name in full Unicode lower case (sorting, filters)
  std::string lower_path;         // the depot path in ASCII lower case

  bool operator==(const GarmentFacts&) const = default;
};

// One entry of the garment list.
struct Garment {
  std::string name;                       // mesh_file_stem of the depot path
  red4::GarmentFile file;
  std::optional<std::string> source_mod;  // none for the game's own garments
  bool included = true;                   // ticked for refit by builds of the group
  bool from_loaded_mod = false;           // found in a mod the game loads, not an imported archive
  // Derived by the list changes; none for a garment made elsewhere, whose facts are worked out
  // when asked.
  std::optional<GarmentFacts> facts{};

  bool operator==(const Garment&) const = default;
};

// The skin of a previewed garment: the glTF's first skin and each submesh's influences.
struct GarmentSkin {
  std::vector<red4::SkinJoint> joints;
  std::vector<std::optional<red4::InfluenceLists>> influences;  // per submesh; none when unskinned
};

// The garment shown in the 3D preview.
struct GarmentPreview {
  std::vector<morph::Submesh> submeshes;                               // every glTF primitive, game axes
  std::optional<std::vector<std::vector<morph::Vec3>>> refit_positions; // per submesh; none before the first refit
  std::optional<GarmentSkin> skin;                                     // when the first skin has a joint
  size_t index = 0;                                                    // into WardrobeState::garments
  uint64_t pushed_vertices = 0;                                        // moved by the last refit's push-out
  float max_push = 0.0f;                                               // metres
};

// The wardrobe: the garment list, the live group's wardrobe values and the views' state.
struct WardrobeState {
  std::vector<Garment> garments;                // list order
  std::string scan_regex;                       // the next game-garment scan's regex
  std::vector<std::string> scanned_sources;     // regexes the list was or is being built from
  std::optional<std::string> scan_error;        // the last listing's error
  std::optional<std::vector<std::string>> pending_selection;  // selection kept for garments not listed yet
  std::unordered_set<std::string> replaced_paths;  // lower-cased depot paths of every mod garment
  bool phantom_liberty_installed = false;
  BodyKind wardrobe_body_kind = BodyKind::Unset;
  refit::RefitParams live_refit_params;         // the live group's fit
  bool live_refit_wardrobe = true;              // the live group's "Refit wardrobe" switch
  project::WardrobeFit live_wardrobe_fit = project::WardrobeFit::Default;
  uint64_t tick_generation = 0;                 // raised by tick changes from the views and tick_garments
  std::optional<GarmentPreview> preview;
  std::optional<std::string> preview_error;
  std::set<size_t> selection;                   // Manage Wardrobe's selected rows
  std::optional<size_t> selection_anchor;
  std::optional<size_t> tab_scroll_to;
  std::optional<size_t> manage_scroll_to;
  std::string tab_filter;
  std::string manage_filter;
  std::vector<std::string> tab_rows;            // names of the rows each list shows this frame
  std::vector<std::string> manage_rows;
  std::optional<std::string> fit_note;          // shown in the Fit section
  float fit_section_height = 260.0f;            // points, as drawn last frame
  bool listing_running = false;                 // a garment listing worker runs
  bool import_running = false;                  // a garment import's worker runs
};

// One garment type: the file-name prefix and the label.
struct GarmentType {
  std::string_view prefix;
  std::string_view label;
};

// The types in list order; any other garment is "Other".
inline constexpr std::array<GarmentType, 12> GARMENT_TYPES = {{
    {"h2", "Helmet"},
    {"h1", "Head"},
    {"f1", "Face"},
    {"t0", "Bodysuit"},
    {"t1", "Inner torso"},
    {"t2", "Outer torso"},
    {"a0", "Arms"},
    {"g1", "Hands"},
    {"l0", "Legs"},
    {"l1", "Legs"},
    {"s1", "Feet"},
    {"i1", "Accessory"},
}};

// One game-garment scan preset: its label and the depot-path regex handed to the CLI.
struct GarmentSource {
  std::string_view label;
  std::string_view regex;
};

inline constexpr std::array<GarmentSource, 4> GARMENT_SOURCES = {{
    {"Player feminine garments (_pwa_)", R"(^base\\characters\\garment\\.*_pwa_.*\.mesh$)"},
    {"Player masculine garments (_pma_)", R"(^base\\characters\\garment\\.*_pma_.*\.mesh$)"},
    {"Phantom Liberty feminine garments (_pwa_)", R"(^ep1\\characters\\garment\\.*_pwa_.*\.mesh$)"},
    {"Phantom Liberty masculine garments (_pma_)", R"(^ep1\\characters\\garment\\.*_pma_.*\.mesh$)"},
}};

// What a wardrobe view asks for in its frame.
struct WardrobeAction {
  // Rescan: list the body kind's garments again (Manage Wardrobe's RESCAN).
  enum class Kind : uint8_t { Nothing, RefitPreview, OpenManageWardrobe, ImportGarments, RemoveGarmentMods, Rescan };
  Kind kind = Kind::Nothing;
  std::vector<std::string> mod_names;  // RemoveGarmentMods: the imported mods to remove

  bool operator==(const WardrobeAction&) const = default;
};

// The initial wardrobe.
WardrobeState new_wardrobe_state();

// The display name of a garment or body: the file name without one ".mesh" (any ASCII case).
std::string mesh_file_stem(std::string_view depot_path);

// The type label by the file name's two-letter prefix, else "Other".
std::string_view garment_type(std::string_view depot_path);

// The type's place in GARMENT_TYPES (the first row with its label), 12 for "Other".
size_t garment_type_order(std::string_view depot_path);

// The facts of a garment of this wardrobe (`replaced` from its replaced_paths), worked out anew.
GarmentFacts derive_garment_facts(const WardrobeState& wardrobe, const Garment& garment);

// The lower-case type label of a garment_type_order.
std::string_view garment_type_label_lower(size_t type_order);

// The regexes a list of that body kind is built from, in GARMENT_SOURCES order.
std::vector<std::string> expected_garment_sources(BodyKind kind, bool phantom_liberty_installed);

// Points the game-garment scan at the body's garments (row 0 for female V, row 1 for male V);
// a path with neither marker leaves it.
void set_scan_for_body(WardrobeState& wardrobe, std::string_view body_depot_path);

// Stores the flag; without the expansion an expansion scan falls back to the base game's.
void set_phantom_liberty(WardrobeState& wardrobe, bool installed);

// A loaded mod's name with its garment files.
using ModGarmentFiles = std::pair<std::string, std::vector<red4::GarmentFile>>;

// The game's garments replace the listed game garments (ticks by the pending selection, else
// kept by depot path, else ticked).
void merge_game_garments(WardrobeState& wardrobe, std::span<const red4::GarmentFile> files);
// The loaded mods' garments replace the listed loaded-mod garments; forgets the pending
// selection.
void merge_loaded_mod_garments(WardrobeState& wardrobe, std::span<const ModGarmentFiles> mods);
// An imported mod's garments replace that mod's listed garments (ticks kept, new ones ticked).
void merge_mod_garments(WardrobeState& wardrobe, std::string_view mod_name, std::span<const red4::GarmentFile> files);
// Removes the garments of these imported mods.
void drop_garment_mods(WardrobeState& wardrobe, std::span<const std::string> mod_names);
// Keeps only the imported mods' garments, so the game and loaded mods are listed again.
void forget_listed_garments(WardrobeState& wardrobe);

// Ticks exactly the listed garments whose depot path is in `selection` and keeps it for
// garments listed later.
void apply_garment_selection(WardrobeState& wardrobe, std::span<const std::string> selection);

// The ticked garments' depot paths in list order, each once; with an empty list the pending selection.
std::optional<std::vector<std::string>> garment_selection(const WardrobeState& wardrobe);

// Sets the tick of every garment (no texts) or of those whose name or depot path equals a text
// (ASCII case ignored); the number whose tick changed, raising tick_generation when not 0.
size_t tick_garments(WardrobeState& wardrobe, std::span<const std::string> texts, bool value);

// The indices whose garment's lower-cased name, else type label, holds the lower-cased filter.
std::vector<size_t> filter_garment_rows(const WardrobeState& wardrobe, std::span<const size_t> indices,
                                        std::string_view filter);

}  // namespace tvl::app::wardrobe
