// The deploy flow: the check on a worker (other body mods in the way, what an imported body
// needs, the Unique V rig framework), its result on the user-interface thread, the answers of
// the two prompts that may stop it, the decision after a passed check, and the archive export,
// which skips the check.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/model/bodies/body.h"
#include "app/build/start_build.h"
#include "app/base/jobs.h"
#include "app/base/status.h"
#include "app/base/tasks.h"
#include "red4/game/install.h"
#include "red4/mods/moved_mods.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// The busy text while the check starts, and the progress text before the search for mods.
inline constexpr std::string_view kCheckingModsText = "Checking the game's mods...";
inline constexpr std::string_view kLookingForModsText = "Looking for other body mods...";
// The log target of the check's worker.
inline constexpr std::string_view kDeployCheckLogTarget = "tavrel::app::deploy_check";
// The check's work folder in the cache, shared with `corvane-dev deps`.
inline constexpr std::string_view kDeployCheckWorkFolder = "deploy_check_work";

// Everything the check's worker reads, copied out of the App.
struct DeployCheckJob {
  JobSender sender;                                        // for its progress texts
  red4::GameInstall game;
  std::vector<std::filesystem::path> imported_body_files;  // the reshaped imported bodies' meshes
  std::vector<std::string> written;                        // W: the game files the build writes
  std::filesystem::path mod_archive;                       // the archive the deploy installs
  std::optional<BuildDestination> request;                 // none: check only
  std::shared_ptr<const red4::WolvenKitRunner> wolvenkit;
  std::unordered_set<std::string> written_set;             // W and the meshes' morphtargets
  bool physics_in_build = false;                           // some included V group has physics on
  bool unique_v_rig = false;                               // the App's output choice
  // The work folder; empty: the cache's deploy_check_work.
  std::filesystem::path work_dir{};
};

// The bodies a deploy reshapes: the loaded body when it has moved sliders and is ticked, then
// each ticked body with kept edits (first body-list row of that key, each once).
std::vector<BodyEntry> deploy_reshaped_bodies(const App& app);

// W: the depot paths of `reshaped` in order, then for a body of female V's breast-size family
// her base and each variant not already listed (compared normalised).
std::vector<std::string> deploy_written_paths(std::span<const BodyEntry> reshaped);

// W's paths and, for each one ending in ".mesh" (any case), its morphtarget's path.
std::unordered_set<std::string> written_files_set(std::span<const std::string> written);

// [SECTION] The deploy flow's transitions (the record is app/model/build/deploy_flow.h)

// Begins the deploy check for `request` (none: the check alone): none when its worker runs (the
// flow is then checking, unless a prompt asks), else the refusal text (busy, nothing ticked for
// a deploy, no game folder, no CLI, the thread could not start), the flow unchanged.
std::optional<std::string> begin_deploy_check(App& app, std::optional<BuildDestination> request);
// begin_deploy_check over the given thread starter (an empty one: spawn_worker).
std::optional<std::string> begin_deploy_check_with(App& app, std::optional<BuildDestination> request,
                                                   const WorkerSpawner& spawner);

// The check's worker body: sends its progress texts on the job's sender and returns the one
// DeployChecked message (the report with its problems, and the request).
JobMessage run_deploy_check(const DeployCheckJob& job);

// Applies a DeployChecked message: busy ends and a checking flow goes idle; an error keeps every
// prompt and the last check; a report replaces the Unique V detection, shows "Checked: ..." and
// either goes on with the deploy (deploy_after_check, its outcome shown), asks about the
// conflicts or becomes the last check.
void apply_deploy_checked(App& app, job::DeployChecked&& message);

// "no other body mods in the way", or "{} in the way, {} problem(s)".
std::string deploy_check_finding(const red4::DeployCheckReport& report);
// "Checked: {finding}", with "; uses {names}" when some mods are used as installed.
std::string deploy_check_status_text(const red4::DeployCheckReport& report);

// After a passed check: asks before replacing an archive that is already there ("Replace the
// mod?"), else starts the build through start_deploy_build; its outcome.
Outcome deploy_after_check(App& app, BuildDestination destination);

// Starts the build of a deploy (the flow is then building, unless a prompt asks): none when it
// runs, which reveals its archive when it ends unless an agent started the deploy; else the error
// "Deploy failed: {}" (a running task among the refusals).
Outcome start_deploy_build(App& app, BuildDestination destination);

// File > Export > Mod...: the "Export" save dialog (or the queued answer), then the build into
// the chosen file: none when it runs or the dialog was cancelled, else "Export failed: {}".
Outcome export_mod_to_archive(App& app);

// [SECTION] The prompts' answers

// The answers of "Before deploying", in the prompt's numbering.
enum class ConflictAnswer : uint8_t { None = 0, CheckAgain = 1, MoveAside = 2, DeployAnyway = 3, Cancel = 4 };

// CHECK AGAIN on the pending conflict prompt (nothing pending: nothing happens): the prompt goes,
// whatever the new check answers, then the check begins again for its request; the refusal text.
std::optional<std::string> check_conflicts_again(App& app);

// Carries out an answer to the pending conflict prompt (nothing pending: nothing happens) and
// returns its outcome. None keeps it open; CHECK AGAIN checks again; MOVE ASIDE moves the
// hand-installed mods into moved_mods_folder() and checks again (a failure keeps the prompt
// open); DEPLOY ANYWAY and CANCEL make the report the last check, then go on with the deploy or
// end with "Deploy cancelled". A dismissed prompt counts as Cancel.
Outcome answer_conflict_prompt(App& app, ConflictAnswer answer, const red4::MoveSeams& seams = red4::system_move_seams());

// The answers of "Replace the mod?".
enum class OverwriteAnswer : uint8_t { None = 0, Replace = 1, Cancel = 2 };

// "{file name} is already in {folder}. Replace it?" for the pending replace prompt; empty
// names when there is no target.
std::string overwrite_prompt_text(const App& app);

// Carries out an answer to the pending replace prompt and returns its outcome: REPLACE starts the
// build through start_deploy_build, CANCEL (or a dismissal) drops it, None keeps it.
Outcome answer_overwrite_prompt(App& app, OverwriteAnswer answer);

}  // namespace tvl::app::build
