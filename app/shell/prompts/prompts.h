// The four modal prompts over the main window: "Unsaved changes", "Replace the mod?", "Before
// deploying" and About. Each shows while its slot in the App is filled, in one shared frame,
// and its buttons run the same actions that answer_dialog presses for agents; only a refusal
// surfaces differently, in the status line here. User-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/build/deploy.h"
#include "gui/panels.h"
#include "red4/mods/deploy_check_report.h"
#include "red4/mods/moved_mods.h"

namespace tvl::app {

struct App;

// The prompts' toolkit identifiers and content widths (points, both the least and the most).
inline constexpr std::string_view kUnsavedPromptId = "unsaved_prompt";
inline constexpr std::string_view kOverwritePromptId = "overwrite_prompt";
inline constexpr std::string_view kConflictPromptId = "conflict_prompt";
inline constexpr std::string_view kAboutPromptId = "help_dialog";
inline constexpr float kUnsavedPromptWidth = 440.0f;
inline constexpr float kOverwritePromptWidth = 460.0f;
inline constexpr float kConflictPromptWidth = 620.0f;
inline constexpr float kAboutPromptWidth = 480.0f;
// The gap above a prompt's button row, between the conflict body's sections, and the tallest
// the conflict body's scroll area grows.
inline constexpr float kPromptButtonGap = 12.0f;
inline constexpr float kConflictSectionGap = 6.0f;
inline constexpr float kConflictBodyMaxHeight = 360.0f;

// The shared frame: the palette's `window` fill, a 1-point `outline` border, margin 16.
gui::PanelFrame prompt_frame();

// [SECTION] Texts

// The open project's file name (lossy text), or "This project" without a path or file name.
std::string unsaved_project_name(const App& app);
// "{} has changes that are not saved. Save them before {}?"
std::string unsaved_prompt_label(std::string_view project_name, std::string_view reason_words);

// The file the pending overwrite would replace, split into its file name and its folder (each
// empty when missing; both empty without a pending overwrite or a game folder).
struct OverwriteTarget {
  std::string file_name;
  std::string folder;
};
OverwriteTarget overwrite_target(const App& app);

// The lines of "Before deploying"'s body, from the report alone.
struct ConflictLine {
  std::string text;
  std::string hover;  // empty: none
};
struct ConflictBody {
  std::vector<std::string> problems;          // in report order
  std::vector<std::string> vortex;            // "{name}: {reasons}", one per distinct name
  std::vector<ConflictLine> by_hand;          // "{path}: {reasons}", hover: the mod's name
  std::vector<std::string> used_as_installed;  // one per distinct name
};
ConflictBody conflict_body(const red4::DeployCheckReport& report);

// [SECTION] The prompts' contents

// What the unsaved-changes prompt's buttons answered in this frame.
enum class UnsavedAnswer : uint8_t { DontSave = 0, Save = 1, None = 2, Cancel = 3 };
// What About's buttons answered in this frame.
enum class AboutAnswer : uint8_t { None, OpenPage, Close };

// "Unsaved changes": the heading, the label, then SAVE, DON'T SAVE and CANCEL.
void show_unsaved_prompt(std::string_view project_name, std::string_view reason_words, UnsavedAnswer& answer);
// "Replace the mod?": the heading, "{} is already in {}. Replace it?", REPLACE and CANCEL.
void show_overwrite_prompt(std::string_view file_name, std::string_view folder, build::OverwriteAnswer& answer);
// "Before deploying": the heading, the body in a scroll area at most 360 points tall, then
// CHECK AGAIN, MOVE ASIDE (only with hand-installed mods), DEPLOY ANYWAY and CANCEL.
void show_conflict_prompt(const red4::DeployCheckReport& report, build::ConflictAnswer& answer);
// The body of "Before deploying": the problems in yellow, then the Vortex, by-hand and
// used-as-installed sections, each after a 6-point gap when it has entries.
void conflict_prompt_body(const red4::DeployCheckReport& report);
// About: the About text, then PROJECT PAGE and CLOSE.
void show_about_prompt(App& app, AboutAnswer& answer);

// [SECTION] The prompts in the frame

// Each draws its prompt while its slot is filled and carries out the answer (a dismissal is
// CANCEL, or CLOSE for About).
void show_unsaved_changes(App& app);
void show_replace_mod(App& app);
void show_before_deploying(App& app, const red4::MoveSeams& seams = red4::system_move_seams());
void show_about_box(App& app);

}  // namespace tvl::app
