// Manage Wardrobe: the window listing every garment of the wardrobe with its Include tick (or
// the reason it cannot be refit), a filter, NONE and ALL, a multi-row selection, the preview
// by row click, and the footer's RESCAN, "+" and "-"; the one request it returns per frame;
// and the window's context from the App.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/wardrobe/wardrobe.h"
#include "gui/palette.h"
#include "gui/ui.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::wardrobe {

// [SECTION] Pure rules

// True when the filter (lower-cased) is empty or the garment's lower-cased name, else its
// lower-cased type label, contains it.
bool garment_matches_filter(const Garment& garment, std::string_view lower_filter);

// The garment-list indices the grid lists, in list order: those matching the filter, without
// expansion garments while the expansion is not installed.
std::vector<size_t> manage_list_indices(const WardrobeState& wardrobe, std::string_view lower_filter);

// The grid's rows (manage_list_indices), with `manage_rows` replaced by their names.
std::vector<size_t> collect_manage_rows(WardrobeState& wardrobe, std::string_view lower_filter);

// Replaces `names` by the names of the garments at `rows`, in order, assigning into the strings
// already there: the lists do this every frame, and a frame like the last allocates nothing.
void assign_row_names(std::vector<std::string>& names, const WardrobeState& wardrobe, std::span<const size_t> rows);

// The imported mods of the selected garments (not the game's, not the loaded mods'), sorted,
// each once.
std::vector<std::string> selected_mod_names(const WardrobeState& wardrobe);

// Drops selected indices that are no longer inside the garment list.
void drop_selection_past_list(WardrobeState& wardrobe);

// NONE (false) and ALL (true): sets the tick of every garment the filter matches, the hidden
// expansion garments too, then raises tick_generation by one.
void tick_filtered_garments(WardrobeState& wardrobe, std::string_view lower_filter, bool value);

// What a row click that was the frame's only request does: the previewed garment's row stops
// the preview, another row is previewed through `preview_garment`. Asks for a preview refit.
using PreviewGarmentFn = std::function<void(WardrobeState&, size_t)>;
WardrobeAction preview_clicked_garment(WardrobeState& wardrobe, size_t index, const PreviewGarmentFn& preview_garment);

// The grid's text when it has no rows, by the first that holds: a listing runs, no body kind
// is set, no filter, a filter.
std::string_view manage_wardrobe_empty_text(bool garments_listing, BodyKind kind, std::string_view lower_filter);

// The Source cell: the mod's name, else "Phantom Liberty" for an expansion garment, else "Game".
std::string_view garment_source_text(const Garment& garment);

// The Name cell's colour: muted when unticked or blocked, else cyan when previewed, else the
// text colour.
gui::Color manage_name_color(bool previewed, bool ticked, bool blocked);

// The grid's height: the larger of 96 points and the height left minus the footer's 40.
float manage_wardrobe_grid_height(float available);

// A footer button's state: enabled, and its hover text.
struct FooterButton {
  bool enabled = false;
  std::string hover;
  bool operator==(const FooterButton&) const = default;
};

// "-": needs a selected imported mod (that hover first), then no task running.
FooterButton remove_mods_button(const std::vector<std::string>& mod_names, bool busy);
// RESCAN: needs no task running, the game folder and the WolvenKit CLI, and a body kind.
FooterButton rescan_button(bool busy, bool tools_linked, BodyKind kind);

inline constexpr std::string_view kManageWardrobeHint =
    "Checked garments are refit when you deploy. Click one to preview it.";
inline constexpr std::string_view kRemoveModsDisabledHover =
    "Select imported garments to remove their mod. The game's garments and those of mods the game loads (found "
    "automatically) stay.";
inline constexpr std::string_view kImportGarmentsHover =
    "Import the garments in a mod's .archive. Mods the game loads are found automatically; import the ones it "
    "doesn't.";
inline constexpr std::string_view kRescanHover =
    "List this body's garments again: scans that failed or did not finish run again, finished ones come from the "
    "cache";
inline constexpr std::string_view kBusyHover = "Wait for the current task to finish";
inline constexpr std::string_view kLoadBodyToListText = "Load a body to list the garments for it.";

// [SECTION] Window

// What the window reads of the rest of the program each frame.
struct ManageWardrobeContext {
  bool garments_listing = false;  // the game's garments are being listed
  bool busy = false;              // a task holds the busy status
  bool tools_linked = false;      // the game folder and the WolvenKit CLI are both set
  PreviewGarmentFn preview_garment;  // makes the garment at a list index the previewed one
};

// Draws the window's content for one frame and returns its request.
WardrobeAction show_manage_wardrobe(WardrobeState& wardrobe, const ManageWardrobeContext& context);

// The Include cell of a row: a blocked garment's box is unticked and disabled with the reason
// as its hover; another's is bound to its tick. Both are named "Include {name}". The box's
// response, `changed` when the tick changed.
gui::Response blocked_include_checkbox(Garment& garment, size_t index, std::optional<std::string_view> block_reason);

// [SECTION] Hosting

// The window's context from the App, with the garment preview's loader.
ManageWardrobeContext manage_wardrobe_context(const App& app, PreviewGarmentFn preview_garment);

}  // namespace tvl::app::wardrobe
