// The banner over a body group's tabs (Wardrobe, Physics): the heading with the group's
// description as hover, the chip that says whether builds include the group, and the
// description again under it.
#pragma once

#include <string_view>

#include "app/bodies/groups.h"
#include "gui/palette.h"
#include "gui/ui.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::bodies {

inline constexpr std::string_view kInBuildHover =
    "A body of this group is ticked in Body > Manage Bodies, so builds include these settings.";
inline constexpr std::string_view kNotInBuildHover =
    "No body of this group is ticked in Body > Manage Bodies, so builds leave these settings out.";

// What the in-build chip shows: its text, colour and hover text.
struct InBuildChipLook {
  std::string_view text;
  gui::Color color;
  std::string_view hover;

  bool operator==(const InBuildChipLook&) const = default;
};

// "IN BUILD" in cyan, or "NOT IN BUILD" in the dim text colour, with their hover texts.
InBuildChipLook in_build_chip_look(bool included);

// Draws the chip for a group that builds include or leave out.
gui::Response in_build_chip(bool included);

// Whether a ticked body puts the group into builds.
bool body_group_in_build(const App& app, const BodyGroup& group);

// The colour of the description under the banner: the muted text, brighter in high contrast.
gui::Color group_description_color(gui::DisplaySwitches switches);

// The banner's heading row: "{label} {word}" ("Female V wardrobe") in `heading_text` with the
// group's description (female V, male V or the NPC text, `body_group_description`) as hover,
// and the in-build chip for `included` at the row's right end, centred on the heading's line.
// The layout cursor ends below the taller of the two.
void group_banner_heading(const BodyGroup& group, std::string_view word, bool included);

// The heading row for the group and whether builds include it, the description as a
// wrapping label, then 4 points of space.
void show_body_group_banner(const App& app, const BodyGroup& group, std::string_view word);

}  // namespace tvl::app::bodies
