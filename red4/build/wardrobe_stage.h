// The wardrobe refit stage of one V group: the body the group's garments are fitted to (shaped
// here when it is not the loaded body), the nipple bumps garments are kept above, the refit
// target from the body's rest shape and its shaped positions, and every garment refit whole on
// the shared task pool into the group's work folder, which is emptied first.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "core/refit/refit_params.h"
#include "core/refit/refit_target.h"
#include "red4/build/build_error.h"
#include "red4/build/records.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/garments.h"
#include "red4/pipeline/refit_garments.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// What the stage gives the driver; both lists keep the order of the garments handed in.
struct WardrobeRefit {
  std::vector<RefitOutput> refit;     // the garments written
  std::vector<std::string> failures;  // "{depot path}: {error}" per garment that failed
  refit::RefitTarget target;          // the body the garments were refit onto, nipple bumps included
  std::vector<glm::vec3> body_positions;  // its merged shaped positions (first level of detail), target order
};

// Progress texts ({} = the body's label, the number of garments).
inline constexpr std::string_view kMorphingBodyText = "Morphing {}...";
inline constexpr std::string_view kFittingOverNipplesText = "Fitting garments over the nipples...";
inline constexpr std::string_view kRefittingGarmentsText = "Refitting {} garments...";

// The group's work folder below the cache: refit/wardrobe/feminine or refit/wardrobe/masculine.
std::filesystem::path wardrobe_work_folder(const PipelineContext& ctx, VGroup group);

// Refits `garments` (never empty in a build) to the group's fit body with `params`, whole-mesh
// mode, into the emptied work folder; blocks until every garment job is done. Progress goes
// through `status` (also from pool threads, one text at a time). Fails with the shaping error,
// the refit target's refusal or the work folder's deletion error; a failed nipple raise is
// logged and the garments go on without bumps, a failed garment is one text of `failures`.
BuildResult<WardrobeRefit> refit_wardrobe_stage(const FitBody& fit, std::span<const GarmentFile> garments,
                                                const refit::RefitParams& params, VGroup group,
                                                const PipelineContext& ctx, const StatusFn& status);

}  // namespace tvl::red4
