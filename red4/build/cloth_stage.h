// The cloth stage of one V group: which of the group's refit garments may hang loose (a loose
// file name and a garment entity of the body kind drawing it), their dangle chains laid out on
// the shared task pool with each refit glTF rewritten to carry the chains' bones, and the cloth
// rigs, graphs and entities the cloth build writes for them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "core/refit/refit_target.h"
#include "red4/build/build_error.h"
#include "red4/build/records.h"
#include "red4/cloth/cloth_build.h"
#include "red4/cloth/cloth_layout.h"
#include "red4/cloth/deformation_rig.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/garment_ents.h"
#include "red4/pipeline/refit_garments.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// What the stage reads, borrowed for its length.
struct ClothStageInput {
  VGroup kind = VGroup::Female;          // the garment entities and the deformation rig of this body kind
  float intensity = 1.0f;                // the group's cloth multiplier, passed to the cloth build and the log
  std::span<const RefitOutput> refit;    // the wardrobe refit's garments, in its order
  const refit::RefitTarget& target;      // the body they were refit onto
  std::span<const glm::vec3> body_positions;  // its merged shaped positions (first level of detail)
};

// What the stage gives the driver.
struct WardrobeCloth {
  std::vector<ExtraFile> cloth;  // the dangle rigs, graphs and edited garment entities
  // normalised depot path of each garment laid out -> its cloth bone count (particles)
  std::map<std::string, std::uint64_t, std::less<>> per_garment;
  // "{}: cloth: {}" per failed layout in candidate order, then "{}: cloth: no entity draws it"
  std::vector<std::string> failures;
};

// The cloth build the stage hands its layouts to; build_cloth_physics in a build.
using ClothPhysicsBuilder = std::function<Red4Result<ClothBuildResult>(
    const PipelineContext& ctx, bool female, float intensity, std::span<const GarmentClothLayout> garments,
    std::span<const GarmentEntity> entities, const StatusFn& status)>;

// Progress text ({} = the number of candidates).
inline constexpr std::string_view kLayingOutClothText = "Laying out cloth for {} garments...";

// What every layout job shares, read-only.
struct ClothJobInput {
  const refit::RefitTarget& target;
  std::span<const glm::vec3> body_positions;
  const DeformationRig& rig;
  const ClothLayoutParams& params;
};

// Whether a refit garment may get cloth: its file name may hang loose and a garment entity's
// skinned mesh component shows it.
bool is_cloth_candidate(std::string_view depot_path, std::span<const GarmentEntity> entities);

// One garment's layout: reads its refit glTF, lays out its cloth and, when it hangs loose,
// writes the glTF again with the cloth bones in place of the refit file. Nothing when it hangs
// tight (the file untouched); the failure text is "{depot path}: cloth: {error}".
std::expected<std::optional<GarmentClothLayout>, std::string> lay_out_cloth_job(const RefitOutput& garment,
                                                                               const ClothJobInput& input);

// The stage: the garment entities and the deformation rig of the kind, the candidates in refit
// order, "Laying out cloth for {} garments..." through `status`, one layout job per candidate
// on the pool, the log line "cloth: {} of {} refit garments hang loose (intensity {})", then
// the cloth build (also over no layout at all). Fails only with the entities', the rig's or
// the cloth build's error; a failed garment is one text of `failures`.
BuildResult<WardrobeCloth> lay_out_wardrobe_cloth(const PipelineContext& ctx, const ClothStageInput& input,
                                                  const StatusFn& status,
                                                  const ClothPhysicsBuilder& builder = build_cloth_physics);

}  // namespace tvl::red4
