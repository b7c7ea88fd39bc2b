// The garment listing: its start, its worker and the application of its result.
#include "app/wardrobe/listing.h"

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status.h"
#include "app/base/tasks.h"
#include "app/model/wardrobe/wardrobe.h"
#include "core/base/log.h"
#include "red4/pipeline/context.h"

namespace tvl::app::wardrobe {

bool garments_are_listed(const App& app) {
  // scanned_sources is written when a listing starts, not when it ends, so the comparison below
  // would already hold during the run; the flag has to be tested first.
  if (app.wardrobe.listing_running) return false;
  const WardrobeState& wardrobe = app.wardrobe;
  if (wardrobe.wardrobe_body_kind == BodyKind::Unset) return wardrobe.scanned_sources.empty();
  return wardrobe.scanned_sources ==
         expected_garment_sources(wardrobe.wardrobe_body_kind, wardrobe.phantom_liberty_installed);
}

void auto_list_garments(App& app) {
  // The busy test belongs here because start_garment_listing looks only at the game folder and the
  // CLI.
  if (app.tasks.busy || !app.env.game || !app.env.wolvenkit_cli) return;
  const WardrobeState& wardrobe = app.wardrobe;
  if (wardrobe.wardrobe_body_kind == BodyKind::Unset) return;
  // This equality prevents a new start on each frame: start_expected_garment_listing records the
  // sources before the worker runs, so the next call finds them equal whatever the listing's
  // outcome.
  if (expected_garment_sources(wardrobe.wardrobe_body_kind, wardrobe.phantom_liberty_installed) == wardrobe.scanned_sources)
    return;
  start_expected_garment_listing(app);
}

void start_expected_garment_listing(App& app, bool force_rescan) {
  WardrobeState& wardrobe = app.wardrobe;
  std::vector<std::string> expected =
      expected_garment_sources(wardrobe.wardrobe_body_kind, wardrobe.phantom_liberty_installed);
  if (expected.empty()) return;
  // Recorded before the start, and also when the start returns at once for want of a game folder
  // or a CLI, so callers check both beforehand.
  wardrobe.scanned_sources = expected;
  start_garment_listing(app, expected, force_rescan);
}

void start_garment_listing(App& app, std::span<const std::string> regexes, bool force_rescan) {
  if (!app.env.game || !app.env.wolvenkit_cli) return;
  // The worker runs on after this call, while `regexes` may view a caller's local string, as in
  // start_garment_listing_one; the job therefore owns its strings.
  GarmentListingJob job{
      .sender = app.tasks.job_sender,
      .game = *app.env.game,
      .regexes = {regexes.begin(), regexes.end()},
      .skip_archives = {},
      .cli = app.env.wolvenkit_cli,
      .force_rescan = force_rescan,
  };
  // Names the imported mods' sources so that the scan of loaded mods passes over them; their
  // garments come into the list by restore_imported_garments instead.
  for (const settings::ImportedGarments& mod : app.settings.imported_garments) job.skip_archives.push_back(mod.source);
  // The second callable wraps an error text in the same message type as the worker's result, so
  // both endings reach apply_garments_listed, where the running flag is cleared.
  start_task(
      app, TaskStart{.busy_text = std::string(kListingBusyText), .running_flag = &app.wardrobe.listing_running},
      [job = std::move(job)](const JobSender&) -> JobMessage { return list_garments_worker(job); },
      [](std::string error_text) -> JobMessage { return job::GarmentsListed{std::unexpected(std::move(error_text))}; });
}

void start_garment_listing_one(App& app, std::string_view regex, bool force_rescan) {
  // The span views this local, which lives until the call returns; by then the job holds its own
  // copy.
  const std::string one(regex);
  start_garment_listing(app, std::span<const std::string>(&one, 1), force_rescan);
}

job::GarmentsListed list_garments_worker(const GarmentListingJob& job) {
  const red4::PipelineContext ctx{settings::data_folder(), *job.cli, job.game};
  const red4::StatusFn status = status_sender(job.sender);

  // the game's scans, in order; the first failure ends the listing
  GarmentListing listing;
  for (const std::string& regex : job.regexes) {
    auto files = red4::list_game_garments(ctx, regex, job.force_rescan, status);
    // Garments gathered so far are dropped with `listing`: with two regexes and the second
    // failing, the first one's files are lost too and the loaded mods are not read.
    if (!files) return job::GarmentsListed{std::unexpected(files.error().display())};
    listing.game_garments.insert(listing.game_garments.end(), std::make_move_iterator(files->begin()),
                                 std::make_move_iterator(files->end()));
  }

  // the loaded mods, only after every scan succeeded
  if (auto mods = red4::list_loaded_mod_garments(ctx, job.skip_archives, status)) {
    listing.loaded_mods = std::move(*mods);
  } else {
    TVL_WARN(kGarmentsLogTarget, "garments of loaded mods: {}", mods.error().display());
  }
  return job::GarmentsListed{std::move(listing)};
}

void apply_garments_listed(App& app, std::expected<GarmentListing, std::string> result) {
  mark_refit_stale(app.garment_preview);
  WardrobeState& wardrobe = app.wardrobe;
  if (!result) {
    wardrobe.scan_error = result.error();
    app.tasks.status = status_error(fmt::format("Scan failed: {}", result.error()));
    return;
  }

  wardrobe.scan_error.reset();
  const size_t game_count = result->game_garments.size();
  size_t mod_garment_count = 0;
  std::vector<ModGarmentFiles> loaded;
  loaded.reserve(result->loaded_mods.size());
  for (red4::ModGarments& mod : result->loaded_mods) {
    // Must be counted before the next statement moves the garments out. Mods with 3 and 5 garments
    // give 8, reported as "8 in 2 loaded mods".
    mod_garment_count += mod.garments.size();
    loaded.emplace_back(std::move(mod.name), std::move(mod.garments));
  }
  app.tasks.status = loaded.empty() ? status_info_owned(fmt::format("Found {} garments", game_count))
                              : status_info_owned(fmt::format("Found {} garments, and {} in {} loaded mods", game_count,
                                                              mod_garment_count, loaded.size()));
  merge_game_garments(wardrobe, result->game_garments);
  merge_loaded_mod_garments(wardrobe, loaded);
}

void apply_garments_listed(App& app, job::GarmentsListed&& message) {
  // Both are cleared for a failed listing too: a busy state left set would hold back
  // auto_list_garments, and a running flag left set would keep garments_are_listed false.
  app.tasks.busy.reset();
  app.wardrobe.listing_running = false;
  apply_garments_listed(app, std::move(message.listing));
}

}  // namespace tvl::app::wardrobe
