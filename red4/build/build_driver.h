// The build thread's driver: turns a BuildJob into the mod's meshes and generated files stage by
// stage (each reshaped body, the plain body's breast-size targets, the body-following meshes,
// the physics, each V group's wardrobe and cloth), hands them to build_mod and assembles the
// summary. Reads only the job and what its caller hands it.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "red4/build/build_error.h"
#include "red4/build/build_job.h"
#include "red4/build/records.h"
#include "red4/build/summary.h"
#include "red4/error.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/garments.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// Log target of the driver's lines.
inline constexpr std::string_view kBuildLogTarget = "tavrel::app::build";

// Lists a Stored V group's garments to refit on the build thread (the caller's listing, which
// knows the imported garment mods); its error ends that group's refit only.
using GarmentLister = std::function<Red4Result<std::vector<GarmentFile>>(
    const PipelineContext& ctx, VGroup group, const GarmentSource::Stored& stored, const StatusFn& status)>;

// Runs the whole build of `job` on the calling (build) thread in the cache folder `cache`,
// sending progress texts to `status`: the summary, or the error of the stage that ended the
// build. `body_keys` holds the include key of each of `job.bodies`, in order (the key its
// imported physics request names it by).
BuildResult<BuildSummary> run_build_job(BuildJob job, std::span<const std::string> body_keys,
                                        const std::filesystem::path& cache, const StatusFn& status,
                                        const GarmentLister& list_garments);

// The garments a V group's refit takes: a copy of listed ones, or the group's stored garments
// listed now by `list_garments` (after "Listing {}'s garments..."); the listing's error unchanged.
Red4Result<std::vector<GarmentFile>> list_group_garments(const GarmentSource& source, const PipelineContext& ctx,
                                                         VGroup group, const StatusFn& status,
                                                         const GarmentLister& list_garments);

}  // namespace tvl::red4
