// The garment listing of the wardrobe: the game's garments of the loaded V's body kind and the
// garments of the mods the game loads, extracted and exported by the WolvenKit CLI on a worker
// (minutes on a first run, the cache afterwards) and merged into the garment list when its one
// result message arrives. Also the frame step that starts it by itself, and the predicate the
// build and the agent tools use to refuse work on an incomplete list.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/jobs.h"
#include "app/model/wardrobe/listing_result.h"
#include "red4/game/install.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::wardrobe {

inline constexpr std::string_view kListingBusyText = "Listing the game's garments...";

// What the listing worker gets: copies only, and the shared CLI.
struct GarmentListingJob {
  JobSender sender;                                  // for the Status texts
  red4::GameInstall game;
  std::vector<std::string> regexes;                  // scanned in this order
  std::vector<std::filesystem::path> skip_archives;  // imported mods' sources, left out of the loaded mods
  std::shared_ptr<const red4::WolvenKitCli> cli;
  bool force_rescan = false;                         // extract again whatever the cache holds
};

// False while a listing runs; else whether the scanned sources are exactly the expected ones of
// the wardrobe's body kind (none expected without a body kind).
bool garments_are_listed(const App& app);

// Once a frame after the job messages: while idle with the game folder and the CLI linked,
// starts the listing of the body kind's sources when they differ from the scanned ones (which
// it replaces first, so a failed listing is not started again by itself).
void auto_list_garments(App& app);

// Starts the worker over `regexes` (busy "Listing the game's garments..."); without a game
// folder or a CLI does nothing at all. Checks neither the busy state nor a running listing.
void start_garment_listing(App& app, std::span<const std::string> regexes, bool force_rescan);

// Lists the body kind's expected sources (none without a body kind), which replace the scanned
// ones first; the automatic listing, Manage Wardrobe's RESCAN and scan_garments without a
// regex start it (the last with its `rescan` as `force_rescan`). No other checks.
void start_expected_garment_listing(App& app, bool force_rescan = false);
// start_garment_listing with the one regex.
void start_garment_listing_one(App& app, std::string_view regex, bool force_rescan);

// The worker's body: every regex in order (the first failure ends the scans and is the
// result), then, when all succeeded, the loaded mods (their failure logged at warn and
// taken as none). Sends its progress as Status texts; returns the result message.
job::GarmentsListed list_garments_worker(const GarmentListingJob& job);

// The result on the user-interface thread, after the job pump ended the busy state: an error becomes the scan
// error and the status "Scan failed: {}" with the list untouched; a listing clears the scan
// error, reports the counts and merges the game's, then the loaded mods' garments. Either way
// the preview refits.
void apply_garments_listed(App& app, std::expected<GarmentListing, std::string> result);

// Applies a listing's message: ends the listing's busy state and flag, then the result as above.
void apply_garments_listed(App& app, job::GarmentsListed&& message);

}  // namespace tvl::app::wardrobe
