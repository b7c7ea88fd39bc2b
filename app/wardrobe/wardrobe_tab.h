// The Wardrobe tab of the side panel: the loaded body's group banner, "Refit wardrobe" and
// female V's "Fit wardrobe to" row, the included garments as a filterable list whose rows
// preview a garment on the body, MANAGE WARDROBE and the Fit section. The tab only edits the
// live wardrobe values in place and hands back one request per frame.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/project/groups.h"
#include "app/model/wardrobe/wardrobe.h"
#include "gui/fonts.h"
#include "gui/geometry.h"
#include "gui/palette.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::wardrobe {

// [SECTION] Texts

inline constexpr std::string_view kLoadBodyForWardrobeText = "Load a body to set its wardrobe.";
inline constexpr std::string_view kNpcWardrobeNote =
    "NPC bodies have no wardrobe here: Corvane refits V's (player) garments only, so a build leaves NPC clothes as "
    "the game has them. Load female or male V to choose and fit garments.";
inline constexpr std::string_view kFitWardrobeNote =
    "The game has one set of garments for all three of female V's breast sizes, so the mod's refit garments fit one "
    "of them. Pick the size your V uses in the character creator.";
inline constexpr std::string_view kNeedsRefitWardrobe = "Needs Refit wardrobe";
inline constexpr std::string_view kManageWardrobeHover = "Choose which garments are refit, and import garments from mods";
inline constexpr std::string_view kDeselectHover = "Stop previewing the garment";
inline constexpr std::string_view kDeselectDisabledHover = "Click a garment to preview it on the body";
inline constexpr std::string_view kTabFilterHint = "filter by name or type";
inline constexpr std::string_view kTabFilterHover = "Show only included garments whose name or type contains this";
inline constexpr std::string_view kNoIncludedText = "No garments included. Manage Wardrobe lists them.";
inline constexpr std::string_view kNoIncludedMatchText = "No included garments match the filter.";

// [SECTION] Geometry, in points

inline constexpr float kTabRowHeight = 22.0f;
inline constexpr size_t kTabListMinRows = 8;
// Kept free under the list for MANAGE WARDROBE with its spaces, added to the Fit section's
// measured height.
inline constexpr float kTabListReserve = 60.0f;

// [SECTION] Pure rules

// The garment-list indices of the ticked garments that have no refit block reason, in list
// order.
std::vector<size_t> included_garment_indices(const WardrobeState& wardrobe);

// The rows the tab's list shows: those of the `included` garment-list indices that the
// lower-cased `tab_filter` keeps (name, else type label). `tab_rows` is replaced by their
// names, in order.
std::vector<size_t> collect_tab_rows(WardrobeState& wardrobe, std::span<const size_t> included);

// How many garments a build refits: those garments_to_refit returns (ticked, no block reason,
// the first of each normalised depot path), counted without copying them.
size_t garments_to_refit_count(const WardrobeState& wardrobe);

// "Builds that include {group} refit its {count} included garments to its body and pack them
// into the mod".
std::string refit_wardrobe_hover(std::string_view group_label, size_t count);

// A row's hover: the source (the mod, "Phantom Liberty" or "Game"), then the depot path.
std::string garment_row_hover(const Garment& garment);

// The text of an empty list: nothing included without a filter, else nothing matching.
std::string_view empty_included_text(std::string_view filter);

// The scroll area's height: the panel height left below `list_top` after reserving the Fit
// section's last height and kTabListReserve, but at least 8 rows.
float tab_list_height(float panel_bottom, float list_top, float fit_section_height);

// [SECTION] Drawing

// The tab for one frame in the height the tab area offers: the header, then (for female or
// male V) the Garments panel in what is left. Without the panel `tab_rows` is emptied and the
// request is Nothing.
WardrobeAction show_wardrobe_tab(App& app, float height);

// The header: the load text alone without a body; else the group banner, then the NPC note
// alone for an NPC group, or "Refit wardrobe" and (female V) the "Fit wardrobe to" row. True
// when the Garments panel follows.
bool show_wardrobe_tab_header(App& app);

// "Fit wardrobe to" and the combo "wardrobe_fit" over the three sizes, both with `note` as
// hover ("Needs Refit wardrobe" forms while disabled); true when the size changed.
bool show_wardrobe_fit_row(std::string_view note, project::WardrobeFit& fit);

// The header's fit row: `show_wardrobe_fit_row` with the fit note for `fit`, drawn disabled
// (showing the size, taking no input) unless `enabled`, the live group's Refit wardrobe
// switch. True when the size changed.
bool enabled_fit_row(bool enabled, project::WardrobeFit& fit);

// The Garments section, the preview error, MANAGE WARDROBE and the Fit section (its height
// kept in fit_section_height) in `height` points; the frame's request.
WardrobeAction show_garments_panel(WardrobeState& wardrobe, float height);

// The count row, the filter field and the list; the list stops where the panel ending at
// `panel_bottom` still has room for the Fit section. A DESELECT or row click sets `action`.
void show_garments_section(WardrobeState& wardrobe, float panel_bottom, WardrobeAction& action);

// "{} included" and DESELECT at the row's right end; a click stops the preview and asks for a
// preview refit.
void show_included_count_row(WardrobeState& wardrobe, size_t included, WardrobeAction& action);

// DESELECT, enabled while a garment is previewed; true when clicked.
bool show_deselect_button(bool previewing);

// The list's frame with its header band, then the empty text or the scroll area
// "wardrobe_tab_list" of `height` points holding the rows; the clicked garment-list index.
std::optional<size_t> show_included_garment_list(WardrobeState& wardrobe, std::span<const size_t> rows, float height);

// The visible rows of the scroll area; `tab_scroll_to` (a position in `rows`) is honoured
// once. The clicked garment-list index.
std::optional<size_t> draw_included_garment_rows(WardrobeState& wardrobe, std::span<const size_t> rows);

// The empty list's text, 6 points below the header band.
void show_empty_included_text(std::string_view filter);

// Paints `text` on one line in the cell `left` .. `left + width` of the row (offsets from its
// left edge), clipped to the cell and centred vertically.
void paint_cell_text(gui::FontId font, const gui::Rect& row, float left, float width, std::string_view text,
                     gui::Color color);

}  // namespace tvl::app::wardrobe
