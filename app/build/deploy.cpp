// The deploy flow: the check's start and its worker, the check's result, the answers of the
// prompts that may stop a deploy, the step after a passed check and the archive export.
//
// [SECTION] What a deploy writes
// [SECTION] The check
// [SECTION] The check's result
// [SECTION] After the check
// [SECTION] The prompts' answers
#include "app/build/deploy.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/groups.h"
#include "app/bodies/include_ticks.h"
#include "app/bodies/slider_sets.h"
#include "app/build/build_result.h"
#include "app/build/build_task.h"
#include "app/build/deploy_check.h"
#include "app/build/includes.h"
#include "app/build/output_target.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "app/kit/windows/file_dialog.h"
#include "core/base/log.h"
#include "red4/error.h"
#include "red4/game/depot_path.h"
#include "red4/game/mod_output.h"
#include "red4/mods/conflicts.h"
#include "red4/mods/dependencies.h"
#include "red4/mods/unique_v.h"
#include "red4/morphtarget/paths.h"

namespace tvl::app::build {

namespace {

namespace fs = std::filesystem;

// The refusal of every start while another task holds the busy state.
std::optional<std::string> busy_start_refusal(const App& app) {
  if (!app.tasks.busy) return std::nullopt;
  return fmt::format("wait for \"{}\" to finish first", *app.tasks.busy);
}

// The layout of the archive a check looks at: the deploy's own, else the App's choice.
red4::ModLayout checked_layout(const App& app, const std::optional<BuildDestination>& request) {
  // Only an Install destination carries a layout. An Export destination and a check without a
  // request both fall through to the App's choice.
  if (request)
    if (const auto* install = std::get_if<BuildDestination::Install>(&request->where)) return install->layout;
  return app.build.mod_layout;
}

}  // namespace

// [SECTION] What a deploy writes

std::vector<BodyEntry> deploy_reshaped_bodies(const App& app) {
  // Edits come from two places: the loaded body, which counts only once a slider has moved, and
  // the bodies whose edits are held in other_bodies. Either way a body must be ticked for the
  // build.
  std::vector<BodyEntry> reshaped;
  if (app.shaping.loaded && bodies::body_has_moved_sliders(app) && bodies::is_included(app, app.shaping.loaded->entry))
    reshaped.push_back(app.shaping.loaded->entry);
  // The held edits are keyed by body, so the key is looked up among the current rows. A key that
  // no longer has a row is skipped rather than written.
  for (const auto& [key, edits] : app.body_list.other_bodies) {
    const auto entry = std::ranges::find_if(app.body_list.entries, [&](const BodyEntry& row) { return body_key(row) == key; });
    if (entry == app.body_list.entries.end() || !bodies::is_included(app, *entry)) continue;
    // The loaded body may also be held in other_bodies; it must appear once, since the paths
    // derived from this list start with one entry per body.
    if (std::ranges::find(reshaped, *entry) == reshaped.end()) reshaped.push_back(*entry);
  }
  return reshaped;
}

// The bodies' own paths come first, in order, then the family paths not yet listed. If A and B are
// reshaped and their family lists A, B and C, the first loop gives A, B and the second adds only
// C.
std::vector<std::string> deploy_written_paths(std::span<const BodyEntry> reshaped) {
  std::vector<std::string> written;
  for (const BodyEntry& body : reshaped) written.push_back(body.depot_path);
  // a body of the breast-size family rewrites the whole family's morphtargets
  for (const BodyEntry& body : reshaped) {
    const std::optional<red4::BodyVariants> family = red4::body_variants_of(body.depot_path);
    if (!family) continue;
    for (const std::string_view path : red4::body_variant_paths(*family)) {
      const std::string normalized = red4::normalize_depot_path(path);
      // Both sides are normalized for the comparison, so two spellings of one depot path count as
      // the same file, while the list keeps the spelling that came first.
      const bool listed = std::ranges::any_of(
          written, [&](const std::string& held) { return red4::normalize_depot_path(held) == normalized; });
      if (!listed) written.emplace_back(path);
    }
  }
  return written;
}

// Holds each written path plus the morphtarget path that belongs to it, if it has one. The
// dependency check gets this set, and the conflict search gets the plain list. The set also
// absorbs a morphtarget that was already among the written paths.
std::unordered_set<std::string> written_files_set(std::span<const std::string> written) {
  std::unordered_set<std::string> files(written.begin(), written.end());
  for (const std::string& path : written)
    if (std::optional<std::string> morphtarget = red4::morphtarget_path_for(path)) files.insert(std::move(*morphtarget));
  return files;
}

// [SECTION] The check

std::optional<std::string> begin_deploy_check(App& app, std::optional<BuildDestination> request) {
  return begin_deploy_check_with(app, std::move(request), {});
}

// The refusals are tried in order and the first that holds is returned. The deploy stage changes
// only after the worker has started, so a refusal leaves the flow as it was.
std::optional<std::string> begin_deploy_check_with(App& app, std::optional<BuildDestination> request,
                                                   const WorkerSpawner& spawner) {
  if (auto refused = busy_start_refusal(app)) return refused;
  const std::vector<bodies::BodyRow> rows = bodies::body_rows(app);
  const BuildIncludes includes = summarize_build_includes(rows, app.body_list.include_map, app);
  // Only a deploy needs a ticked body. A check without a request may run with nothing ticked and
  // then looks at whatever deploy_reshaped_bodies gives, even an empty list.
  if (request && includes.groups.empty())
    return "nothing to build: no body is ticked. Tick the bodies to build in Body > Manage Bodies (a body ticks itself "
           "when you first move one of its sliders)";
  if (!app.env.game) return "set the game folder first";
  if (!app.env.wolvenkit_cli) return "set the WolvenKit CLI first";
  if (auto refused = red4::mod_name_length_refusal(app.build.mod_name)) return refused;

  const std::vector<BodyEntry> reshaped = deploy_reshaped_bodies(app);
  // The worker's input is gathered here on the calling thread, because run_deploy_check takes the
  // job alone and does not read the App, which may change while it runs.
  DeployCheckJob job;
  job.sender = app.tasks.job_sender;
  job.game = *app.env.game;
  job.imported_body_files = imported_body_files(reshaped);
  job.written = deploy_written_paths(reshaped);
  // The layout is read from the request, so this must come before the request is moved into the
  // job on the next line.
  job.mod_archive = red4::mod_archive_path(*app.env.game, checked_layout(app, request), app.build.mod_name);
  job.request = std::move(request);
  job.wolvenkit = app.env.wolvenkit_cli;
  // Built from job.written, so that field must be filled first.
  job.written_set = written_files_set(job.written);
  job.physics_in_build = !includes.physics_groups.empty();
  job.unique_v_rig = app.build.unique_v_rig;

  // Shared ownership keeps the job alive for as long as the work function or a copy of it exists,
  // and copying the function does not copy the job.
  auto held = std::make_shared<DeployCheckJob>(std::move(job));
  // The sender passed in is ignored because the job carries its own, which run_deploy_check uses
  // for its progress texts.
  TaskWork work = [held](const JobSender&) { return run_deploy_check(*held); };
  // a worker that fails inside keeps the request out: no deploy follows an error
  TaskFailure failure = [](std::string text) {
    return JobMessage{job::DeployChecked{std::unexpected(red4::BuildError(std::move(text))), std::nullopt}};
  };
  const TaskStart start{.busy_text = std::string(kCheckingModsText)};
  if (auto refused = start_build_task(app, start, std::move(work), std::move(failure), spawner)) return refused;
  // a check alone while a prompt asks leaves the prompt in place
  if (!app.build.deploy.asking()) app.build.deploy.stage = DeployChecking{};
  return std::nullopt;
}

// Runs on the worker. A failed dependency check does not end it: the failure becomes one of the
// report's problems and the conflict and framework searches still run. An error result therefore
// comes only from the failure handler given at the start.
JobMessage run_deploy_check(const DeployCheckJob& job) {
  // An empty work_dir, as begin_deploy_check_with leaves it, selects the check's folder under the
  // data folder.
  const fs::path work_dir =
      job.work_dir.empty() ? settings::data_folder() / std::string(kDeployCheckWorkFolder) : job.work_dir;
  red4::DeployCheckReport report;

  // what the imported bodies need of other mods
  auto dependencies = red4::check_body_dependencies(*job.wolvenkit, work_dir, job.game, job.imported_body_files,
                                                    job.written_set, status_sender(job.sender));
  if (dependencies) {
    report.dependencies = std::move(*dependencies);
  } else {
    TVL_WARN(kDeployCheckLogTarget, "deploy check: what the body needs: {}", dependencies.error().display());
    // Recording a problem matters beyond the text: the person deploying learns that the
    // dependencies are unknown instead of reading a report without missing files as complete.
    report.problems.push_back(
        fmt::format("Could not check what the imported body needs of other mods: {}", dependencies.error().display()));
  }
  for (const red4::ProvidedReference& reference : report.dependencies.from_mods)
    TVL_INFO(kDeployCheckLogTarget, "deploy check: {} needs {} from {}", reference.referenced_by, reference.path,
             red4::display_path(reference.archive));
  for (const red4::MissingReference& reference : report.dependencies.missing)
    TVL_WARN(kDeployCheckLogTarget, "deploy check: {} references {}, which nothing provides", reference.referenced_by,
             reference.path);
  if (std::optional<std::string> missing = red4::missing_references_summary(report.dependencies))
    report.problems.push_back(std::move(*missing));

  // the mods in the way, and the rig framework
  send_status(job.sender, kLookingForModsText);
  // Needs the providers found by the dependency step, so the two cannot be swapped. The path of
  // the archive about to be deployed is passed along with them.
  red4::ConflictSearch search =
      red4::find_conflicting_mods(job.game, job.written, report.dependencies.providers, job.mod_archive);
  report.conflicts = std::move(search.conflicts);
  report.manifests = std::move(search.manifests);
  report.unique_v_framework = red4::find_unique_v_framework(job.game);
  for (std::string& warning :
       red4::unique_v_warnings(report.unique_v_framework, job.physics_in_build, job.unique_v_rig, job.mod_archive))
    report.problems.push_back(std::move(warning));
  // Stamped after the searches, so it tells when the findings were complete. The steady clock
  // keeps later age calculations unaffected by changes to the system time.
  report.check_time = std::chrono::steady_clock::now();
  return JobMessage{job::DeployChecked{std::move(report), job.request}};
}

// [SECTION] The check's result

std::string deploy_check_finding(const red4::DeployCheckReport& report) {
  if (deploy_check_clear(report)) return "no other body mods in the way";
  return fmt::format("{} in the way, {} problem(s)", deploy_check_in_the_way(report), report.problems.size());
}

std::string deploy_check_status_text(const red4::DeployCheckReport& report) {
  // Names are listed once, in the order first seen: conflicts from A, B and A again end the text
  // with "uses A, B".
  std::vector<std::string> used;
  for (const red4::ConflictingMod* mod : red4::mods_used_as_installed(report.conflicts))
    if (std::ranges::find(used, mod->name) == used.end()) used.push_back(mod->name);
  if (used.empty()) return fmt::format("Checked: {}", deploy_check_finding(report));
  return fmt::format("Checked: {}; uses {}", deploy_check_finding(report), fmt::join(used, ", "));
}

// Ends a check in one of three ways: a check alone stores its report, a clear check with a request
// goes on to the deploy, and otherwise the conflict prompt opens. Busy must be cleared first,
// because start_deploy_build refuses while it is set.
void apply_deploy_checked(App& app, job::DeployChecked&& message) {
  app.tasks.busy.reset();
  DeployFlow& flow = app.build.deploy;
  // Only the checking stage returns to idle. A prompt that was open when a check alone started is
  // still the stage here and must survive.
  if (std::holds_alternative<DeployChecking>(flow.stage)) flow.stage = DeployIdle{};
  if (!message.result) {
    show_outcome(app, build_result(app, status_error(fmt::format("Deploy check failed: {}", message.result.error()))));
    return;
  }
  red4::DeployCheckReport& report = *message.result;
  app.build.unique_v_framework = report.unique_v_framework;
  show_outcome(app, build_result(app, status_info_owned(deploy_check_status_text(report))));
  // Without a request there is nothing to hold back, so the report is stored without a prompt even
  // when it found mods in the way.
  if (!message.request) {
    flow.last_check = std::move(report);
    return;
  }
  // The report is moved away in each branch, so the status text above and this test have to read
  // it first.
  if (deploy_check_clear(report)) {
    flow.last_check = std::move(report);
    show_outcome(app, build_result(app, deploy_after_check(app, std::move(*message.request))));
    return;
  }
  // The prompt owns the request and the report while it asks. The report reaches last_check only
  // when the answer is to deploy anyway or to cancel.
  flow.stage = ConflictPrompt{std::move(message.request), std::move(report)};
}

// [SECTION] After the check

Outcome deploy_after_check(App& app, BuildDestination destination) {
  // Asks before replacing an existing file; a destination without a target goes straight to the
  // build. Both the clear check and the DeployAnyway answer come through here, so accepting
  // conflicts does not also accept an overwrite.
  if (const std::optional<fs::path> target = mod_output_target(app, destination)) {
    std::error_code error;
    const fs::file_status status = fs::status(*target, error);
    if (!error && fs::exists(status)) {
      // The destination waits inside the prompt until answer_overwrite_prompt takes it out. The
      // empty outcome means that nothing was started and there is nothing new to say.
      app.build.deploy.stage = OverwritePrompt{std::move(destination)};
      return std::nullopt;
    }
  }
  return start_deploy_build(app, std::move(destination));
}

Outcome start_deploy_build(App& app, BuildDestination destination) {
  // REPLACE and DEPLOY ANYWAY reach here without a check of their own: a second build would
  // write into the running one's work folders
  std::optional<std::string> refused = busy_start_refusal(app);
  if (!refused) refused = start_build(app, std::move(destination));
  if (refused) return build_result(app, status_error(fmt::format("Deploy failed: {}", *refused)));
  DeployFlow& flow = app.build.deploy;
  // Set only once the build has started, and read before started_by_agent is cleared. With
  // started_by_agent true the reveal flag becomes false and the mark is reset, so the next deploy
  // counts as the user's own. apply_mod_built consumes the reveal flag.
  flow.reveal_after_build = !flow.started_by_agent;
  flow.started_by_agent = false;
  return std::nullopt;
}

// An export goes from the file dialog directly to the build, with neither the deploy check nor the
// overwrite prompt of this flow. Cancelling the dialog gives an empty outcome, so the last result
// stays.
Outcome export_mod_to_archive(App& app) {
  windows::DialogDescription description;
  description.title = "Export";
  description.filters = {{"Cyberpunk archive", {"archive"}}};
  description.file_name = fmt::format("{}.archive", red4::sanitize_mod_name(app.build.mod_name));
  const std::optional<fs::path> path = windows::save_file_dialog(description, app.env.game_folder());
  if (!path) return std::nullopt;
  // Asked after the dialog has closed, so that it reflects the state at the moment the build would
  // start.
  std::optional<std::string> refused = busy_start_refusal(app);
  if (!refused) refused = start_build(app, BuildDestination{BuildDestination::Export{*path}});
  if (refused) return build_result(app, status_error(fmt::format("Export failed: {}", *refused)));
  return std::nullopt;
}

// [SECTION] The prompts' answers

std::optional<std::string> check_conflicts_again(App& app) {
  const ConflictPrompt* asking = app.build.deploy.conflict_prompt();
  if (!asking) return std::nullopt;
  // Copied before the stage is reset, since the assignment destroys the prompt that the pointer
  // refers to. The reset must also come before the new check: begin_deploy_check_with does not
  // enter the checking stage while a prompt is still open.
  std::optional<BuildDestination> request = asking->request;
  app.build.deploy.stage = DeployIdle{};
  return begin_deploy_check(app, std::move(request));
}

namespace {

// The conflict prompt's answer and what it ends with.
Outcome conflict_answer(App& app, ConflictAnswer answer, const red4::MoveSeams& seams) {
  DeployFlow& flow = app.build.deploy;
  if (!flow.conflict_prompt() || answer == ConflictAnswer::None) return std::nullopt;
  // Handled before the prompt is moved out below, because check_conflicts_again reads the request
  // from the stage itself.
  if (answer == ConflictAnswer::CheckAgain) {
    if (auto refused = check_conflicts_again(app)) return status_error(*refused);
    return std::nullopt;
  }
  // The prompt is taken out and the flow set to idle first, so that a new check or a build may set
  // its own stage. The failing moves put the prompt back.
  ConflictPrompt prompt = std::move(*flow.conflict_prompt());
  flow.stage = DeployIdle{};
  switch (answer) {
    case ConflictAnswer::None:
    case ConflictAnswer::CheckAgain: return std::nullopt;
    case ConflictAnswer::MoveAside: {
      if (!app.env.game) return std::nullopt;
      // Only mods installed by hand are moved; the other conflicting mods stay. The pointers refer
      // into prompt.report, so the prompt must not be moved on until move_mods_aside has returned.
      const std::vector<const red4::ConflictingMod*> by_hand =
          prompt.report ? red4::mods_installed_by_hand(prompt.report->conflicts) : std::vector<const red4::ConflictingMod*>{};
      auto moved = red4::move_mods_aside(app.env.game->dir, by_hand, moved_mods_folder(), seams);
      if (!moved) {
        // nothing left the game folder: the move wrote its restore point first and put back
        // what it had moved
        flow.stage = std::move(prompt);
        return status_error(fmt::format("Could not move them: {}", moved.error().display()));
      }
      // Some files have already left the game folder here, so the text gives the count and the
      // folder. The prompt returns with its earlier report, which a new check would bring up to
      // date.
      if (moved->stopped) {
        flow.stage = std::move(prompt);
        return status_error(fmt::format("Moved {} file(s) to {} before the move failed ({}); Settings > Advanced "
                                        "restores them",
                                        moved->moved.size(), red4::display_path(moved->folder),
                                        moved->stopped->display()));
      }
      Outcome moved_text = status_info_owned(fmt::format("Moved {} file(s) to {}; Settings > Advanced restores them",
                                                         moved->moved.size(), red4::display_path(moved->folder)));
      // The report is out of date once files have moved, so the request goes through a whole new
      // check rather than on to the deploy. A refusal to start it replaces the text about the
      // move.
      if (auto refused = begin_deploy_check(app, std::move(prompt.request))) return status_error(*refused);
      return moved_text;
    }
    case ConflictAnswer::DeployAnyway:
      if (prompt.report) flow.last_check = std::move(*prompt.report);
      // Without a request the prompt had no deploy behind it, and accepting the findings just
      // keeps the report.
      if (prompt.request) return deploy_after_check(app, std::move(*prompt.request));
      return std::nullopt;
    case ConflictAnswer::Cancel:
      // The request is dropped with the local prompt, while the findings remain readable as the
      // last check.
      if (prompt.report) flow.last_check = std::move(*prompt.report);
      return status_info("Deploy cancelled");
  }
  return std::nullopt;
}

}  // namespace

// Records whatever the answer ended with. A refusal from start_deploy_build has been recorded
// already, and recording it again just sets the same result.
Outcome answer_conflict_prompt(App& app, ConflictAnswer answer, const red4::MoveSeams& seams) {
  return build_result(app, conflict_answer(app, answer, seams));
}

std::string overwrite_prompt_text(const App& app) {
  std::string name;
  std::string folder;
  // The target is worked out from the held destination at each call, since the prompt does not
  // store the path it found.
  if (const OverwritePrompt* asking = app.build.deploy.overwrite_prompt())
    if (const std::optional<fs::path> target = mod_output_target(app, asking->destination)) {
      name = red4::display_path(target->filename());
      folder = red4::display_path(target->parent_path());
    }
  return fmt::format("{} is already in {}. Replace it?", name, folder);
}

Outcome answer_overwrite_prompt(App& app, OverwriteAnswer answer) {
  const OverwritePrompt* asking = app.build.deploy.overwrite_prompt();
  if (!asking || answer == OverwriteAnswer::None) return std::nullopt;
  // Copied before the stage is reset, because resetting it destroys the prompt. An answer other
  // than Replace then ends the deploy without a message.
  BuildDestination destination = asking->destination;
  app.build.deploy.stage = DeployIdle{};
  if (answer == OverwriteAnswer::Replace) return start_deploy_build(app, std::move(destination));
  return std::nullopt;
}

}  // namespace tvl::app::build
