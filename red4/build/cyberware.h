// V's arm cyberware carried along with her shaped arms: the game's cyberware meshes of the
// body kind are listed by a stored depot-path pattern, each is assigned to the third-person
// body or to female V's first-person meshes by which one it sits on (the median of squared
// nearest distances from every fifth first-level-of-detail vertex), and each body's meshes are
// moved by that body's displacement alone: carried, never smoothed into or pushed out of it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/refit/kd_tree.h"
#include "core/refit/refit_params.h"
#include "red4/build/build_error.h"
#include "red4/build/records.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/garments.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// The depot-path pattern of the player's arm cyberware sets a0_002, a0_003, a0_005 and a0_006,
// in their folder or its entities\meshes folder; "{}" takes the body kind word "wa" or "ma".
inline constexpr std::string_view kArmCyberwarePattern =
    R"(^base\\characters\\cyberware\\player\\a0_00[2356]__[a-z_]+\\(entities\\meshes\\)?a0_00[2356]_{}__[^\\]*\.mesh$)";

// The cyberware meshes follow the body fully within this distance (metres) and not at all
// beyond the end: they sit on the arms, far from any other part of the body.
inline constexpr float kCyberwareFalloffStart = 0.5f;
inline constexpr float kCyberwareFalloffEnd = 1.0f;

// A borrowed view of a shaped body: its submeshes (rest positions), their first-level-of-detail
// mask and their shaped positions, one entry per submesh in each.
struct ShapedBodyView {
  std::span<const Submesh> submeshes;
  const std::vector<bool>& lod_mask;
  std::span<const std::vector<refit::Vec3>> positions;
};

// The view of a whole shaped body.
ShapedBodyView view_of(const ShapedBody& body);

// What the refit gives back.
struct CyberwareRefit {
  std::vector<BuildMesh> meshes;      // body A's meshes, then body B's, each in listing order
  std::vector<std::string> failures;  // "{depot path}: {error}": assignment reads, then body A's refits, then body B's
};

// The listing pattern of a body kind: kArmCyberwarePattern with "wa" (feminine) or "ma".
std::string arm_cyberware_pattern(bool feminine);

// The median of the squared distances from `points` to their nearest tree point: the element at
// n/2 of the sorted distances (the upper middle for an even count). No points, or a point with
// no nearest point (an empty tree), counts as the largest finite f32.
float median_of(std::span<const refit::Vec3> points, const refit::KdTree& tree);

// The listed meshes split between the bodies, each list in listing order.
struct CyberwareAssignment {
  std::vector<GarmentFile> body_a;
  std::vector<GarmentFile> body_b;
  std::vector<std::string> failures;  // "{depot path}: {error}" of the meshes that could not be read
};

// Assigns every mesh to body A or body B. Without body B every mesh goes to A unread. With it,
// each mesh's glTF is read and every fifth of its first-level-of-detail positions (from the
// first) is measured against both bodies' merged rest positions; it goes to B only when its
// median against A is greater (a tie goes to A). A mesh that cannot be read is a failure.
CyberwareAssignment assign_arm_cyberware(std::span<const GarmentFile> meshes, const ShapedBodyView& body_a,
                                         const std::optional<ShapedBodyView>& body_b);

// The group's fit setting for carrying cyberware along: its neighbour count, smoothing and
// passes, with the falloff of kCyberwareFalloffStart..End and no gap.
refit::RefitParams cyberware_refit_params(const refit::RefitParams& group);

// Lists the cyberware meshes of the body kind (reusing a finished scan), empties `work_folder`
// (which must lie inside the cache), assigns each mesh to body A (the third-person body with
// its arms joined) or body B (female V's first-person meshes) and carries each body's meshes
// along with its displacement, writing them below `work_folder`. Sends "Finding arm
// cyberware..." and, per body with meshes, "Refitting {} cyberware meshes...". Listing, clearing
// the folder and building a body's refit target end it; a mesh that cannot be read or refit is
// one failure text.
BuildResult<CyberwareRefit> refit_arm_cyberware(const PipelineContext& ctx, bool feminine, const ShapedBodyView& body_a,
                                                const std::optional<ShapedBodyView>& body_b,
                                                const refit::RefitParams& params,
                                                const std::filesystem::path& work_folder, const StatusFn& status);

}  // namespace tvl::red4
