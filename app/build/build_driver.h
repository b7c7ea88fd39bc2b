// The build thread's driver: turns a BuildJob into the mod's meshes and generated files stage by
// stage (each reshaped body, the plain body's breast-size targets, the body-following meshes,
// the physics, each V group's wardrobe and cloth), hands them to build_mod and assembles the
// summary. Reads only the job, never the App.
#pragma once

#include <string_view>
#include <vector>

#include "app/build/job.h"
#include "red4/build/build_error.h"
#include "red4/build/records.h"
#include "red4/build/summary.h"
#include "red4/error.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/garments.h"
#include "red4/shared_types.h"

namespace tvl::app::build {

// Log target of the driver's lines.
inline constexpr std::string_view kBuildLogTarget = "tavrel::app::build";

// Runs the whole build of `job` on the calling (build) thread, sending progress texts on the
// job's sender: the summary, or the error of the stage that ended the build.
red4::BuildResult<red4::BuildSummary> run_build_job(BuildJob job);

// The garments a V group's refit takes: a copy of listed ones, or the group's garments listed
// now from the game and the stored imports (after "Listing {}'s garments..."); the listing's
// error unchanged.
red4::Red4Result<std::vector<red4::GarmentFile>> list_group_garments(const GarmentSource& source,
                                                                     const red4::PipelineContext& ctx,
                                                                     red4::VGroup group, const red4::StatusFn& status);

}  // namespace tvl::app::build
