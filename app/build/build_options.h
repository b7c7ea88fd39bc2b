// The Build pane's options: the mod name, what a build includes and why, the Unique V body rig
// option, the destination (Deploy or Export) with the layout and install path, and the last
// deploy check with CHECK NOW. Everything is computed again each frame from the App; the
// texts are pure functions of their inputs.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/bodies/groups.h"
#include "app/build/includes.h"
#include "app/model/project/groups.h"
#include "red4/mods/deploy_check_report.h"
#include "red4/shared_types.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// [SECTION] Layout choices

// "archive/pc/mod" or "REDmod".
std::string_view mod_layout_choice_label(red4::ModLayout layout);
// What the layout means for the user, shown while the pointer rests on its choice.
std::string_view mod_layout_hover(red4::ModLayout layout);

// [SECTION] Includes

// What one group's line says.
struct GroupLineFacts {
  bodies::BodyGroup group{};
  std::string label{};                     // body_group_label of the group
  bool wardrobe_refit = false;            // the group is among the includes' wardrobe groups
  project::WardrobeFit fit = project::WardrobeFit::Default;  // female V's wardrobe fit
  bool physics = false;                   // the group is among the includes' physics groups
  std::vector<std::string> fitted_to{};     // labels of its ticked imported bodies the physics fits
  bool cloth_in_mod = false;
  float wardrobe_amount = 1.0F;           // the physics' wardrobe amount

  bool operator==(const GroupLineFacts&) const = default;
};

// "{}: body only (NPC clothes stay the game's)" for an NPC group, else "{}: {}, {}" with the
// wardrobe part and the physics part.
std::string group_line_text(const GroupLineFacts& facts);
// The facts of each group of `includes`, in order, as the App's group settings give them.
std::vector<GroupLineFacts> group_line_facts(const App& app, const BuildIncludes& includes,
                                             std::span<const bodies::BodyRow> rows);
// True when female V's game bodies are among the reshaped ones and her plain body is not: her
// plain body then comes along as the game has it.
bool plain_body_note_shown(const BuildIncludes& includes, std::span<const bodies::BodyRow> rows);
// "Not ticked (edits kept): {}" with the labels of the edited bodies left out; none when there are none.
std::optional<std::string> unticked_edited_line(const BuildIncludes& includes, std::span<const bodies::BodyRow> rows);

// The plain-body note and its hover text.
inline constexpr std::string_view kPlainBodyNote =
    "Female V's plain body comes along as the game has it: her three sizes are drawn through its morphtarget.";
std::string plain_body_note_hover();

// [SECTION] Unique V

// The "Use Unique V body rig" hover: the framework archive's path, and when the box is disabled
// the sentence that physics must be on.
std::string unique_v_rig_hover(const std::filesystem::path& archive, bool enabled);

// [SECTION] Destination and deploy check

// The Export tab's one line.
inline constexpr std::string_view kExportTabNote =
    "Builds the same archive as Deploy and asks where to save it, for sharing or installing by hand. Nothing in "
    "the game folder changes.";
// "Installs to {}" with the mod's archive path in the game, or the hint to link a game folder.
std::string install_path_text(const App& app);

// The deploy-check block's texts for one report.
struct DeployCheckLines {
  bool clear = false;
  std::string headline{};                 // "Checked {} ago: ..."
  std::vector<std::string> problems{};    // "! {}" each
  std::vector<std::string> groups{};      // "Managed by Vortex: ...", "Installed by hand: ...", "Used as installed: ..."

  bool operator==(const DeployCheckLines&) const = default;
};
// The lines of `report` as seen at `now` (its age written as format_elapsed writes it).
DeployCheckLines deploy_check_lines(const red4::DeployCheckReport& report, std::chrono::steady_clock::time_point now);

// CHECK NOW as drawn.
struct CheckNowLook {
  bool enabled = false;
  std::string_view hover;

  bool operator==(const CheckNowLook&) const = default;
};
CheckNowLook check_now_look(bool busy, bool game, bool cli);

// [SECTION] Drawing

// The options area, top to bottom; may start a deploy check (CHECK NOW) or open Manage Bodies.
void show_build_options(App& app);

}  // namespace tvl::app::build
