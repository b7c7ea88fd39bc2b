// Starting a mod build: the checks that refuse a build that cannot run, the snapshot of
// everything the build reads copied out of the App into one BuildJob, the busy state, the
// banner and the garment showcase, and the build thread that runs the driver and always sends
// ModBuilt back.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/model/bodies/body.h"
#include "app/build/job.h"
#include "app/base/jobs.h"
#include "app/base/tasks.h"
#include "app/wardrobe/showcase.h"
#include "red4/build/build_error.h"
#include "red4/build/records.h"
#include "red4/build/summary.h"
#include "red4/pipeline/build.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// Where a build goes: installed into the linked game folder in a layout, or exported to a file.
using BuildDestination = red4::ArchiveTarget;

// The busy text of a running build.
inline constexpr std::string_view kBuildingModText = "Building mod...";

// The build's driver: the whole build of a job on the calling thread.
using BuildDriver = std::function<red4::BuildResult<red4::BuildSummary>(BuildJob job)>;

// What start_build_with runs the build on; tests replace a part (an empty one is the real one).
struct BuildStartSeams {
  BuildDriver driver{};                     // run_build_driver
  WorkerSpawner spawner{};                  // spawn_worker
  wardrobe::ShowcaseSpawner showcase{};     // spawn_worker
};

// Starts a build to `destination`: nothing when the build thread runs, else the refusal text
// (refusals after the body-variant sync and the Unique V refresh leave those done).
std::optional<std::string> start_build(App& app, BuildDestination destination);
// start_build over the given driver and thread starters.
std::optional<std::string> start_build_with(App& app, BuildDestination destination, const BuildStartSeams& seams);

// The real driver: red4::run_build_job over the job's driver part, with the App's side of it
// (each body's include key, progress sent on the job's sender, the cache folder, and a Stored
// group's garments listed as the wardrobe lists them for a build).
red4::BuildResult<red4::BuildSummary> run_build_driver(BuildJob job);

// The build thread's body: runs `driver` (run_build_driver when empty) on the job and returns the
// ModBuilt message of its result; the job ends with the call.
JobMessage run_build_thread(BuildJob job, const BuildDriver& driver = {});

// The Skipped plan of a V group: "{group label}: {reason}", logged "wardrobe not refit: {}".
red4::WardrobePlan skip_wardrobe(red4::VGroup group, std::string_view reason);

// One physics request per V group in order, with the group's breast and glute multipliers.
std::vector<red4::GroupPhysicsRequest> group_physics_requests(std::span<const red4::VGroup> physics_groups,
                                                              const App& app);

// One request per imported body at `indices` (game bodies left out), in order: its include key,
// label, depot path, the glTF beside its mesh under the import folder, and `loaded_positions`
// when it is the loaded body.
std::vector<red4::ImportedPhysicsBody> imported_physics_bodies(std::span<const std::size_t> indices,
                                                               std::span<const BodyEntry> bodies,
                                                               const BodyEntry& loaded,
                                                               const red4::MorphedPositions& loaded_positions);

}  // namespace tvl::app::build
