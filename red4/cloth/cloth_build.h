// The cloth physics build of one player body kind: for every laid-out garment that a garment
// entity draws, a dangle rig and graph under base\tavrel\cloth\, and the entities that draw it
// edited to carry a dangle component bound to the garment's mesh components; all built from
// the hair hh_029_wa__misty's dangle skeleton, dangle graph and "hair_dangle" component, and
// converted back to game files in one WolvenKit run in the cache's cloth_work folder.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "red4/cloth/cloth_layout.h"
#include "red4/error.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/garment_ents.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// The hair whose dangle files every garment's cloth copies.
inline constexpr std::string_view kHairDangleRigPath =
    "base\\characters\\common\\hair\\hh_029_wa__misty\\hh_029_wa__misty_dangle_skeleton.rig";
inline constexpr std::string_view kHairDangleGraphPath =
    "base\\characters\\common\\hair\\hh_029_wa__misty\\hh_029_wa__misty_dangle.animgraph";
inline constexpr std::string_view kHairEntityPath = "base\\characters\\common\\hair\\hh_029_wa__misty.ent";
inline constexpr std::string_view kHairDangleComponent = "hair_dangle";
// Where the cloth rigs and graphs go in the mod.
inline constexpr std::string_view kClothFolder = "base\\tavrel\\cloth\\";

// Progress texts ({} = the number of files).
inline constexpr std::string_view kBuildingClothText = "Building the cloth physics...";
inline constexpr std::string_view kWritingClothText = "Writing {} cloth files (WolvenKit convert)...";

// One garment that got a cloth layout.
struct GarmentClothLayout {
  std::string depot_path;  // the garment mesh
  ClothLayout layout;
};

struct ClothBuildResult {
  std::vector<ExtraFile> files;         // rigs and graphs in garment order, then the entities
  std::vector<std::string> not_drawn;   // garment meshes no entity draws, in garment order
};

// The names of one garment's cloth.
struct ClothNames {
  std::string component;  // the dangle component, "cloth_<stem>"
  std::string file;       // the component name without its leading "cloth_"s
  std::string rig;        // base\tavrel\cloth\<file>.rig
  std::string graph;      // base\tavrel\cloth\<file>.animgraph
};

// The garment's names: the component is "cloth_" and the mesh file's name with every trailing
// ".mesh" removed, the file that name with every leading "cloth_" removed; when a garment of
// this run already took its rig (`taken` holds the normalised rig depot paths), "_2", "_3", ...
// (the smallest free) is appended to the file and component names. The rig's normalised path
// is added to `taken`.
ClothNames unique_cloth_names(std::string_view mesh_depot_path, std::set<std::string, std::less<>>& taken);

// Batch file names of the edited entities, in order: the part after the last '\', and for a
// name already taken "<names taken so far>_<name>" (counting on while that is taken too).
std::vector<std::string> entity_batch_names(std::span<const std::string> entity_depot_paths);

// The files of the cloth physics build. An empty garment list returns at once without a
// progress text, a file touched or a WolvenKit run. Errors: Io for cloth_work, the fetch and
// conversion errors as they are, Format "the hair entity has no hair_dangle component", the
// body rig's "rig: {}", the first failing garment's "cloth rig: {}", "cloth graph: {}" or
// "entity: {}", and rebuild_json_batch's.
Red4Result<ClothBuildResult> build_cloth_physics(const PipelineContext& ctx, bool female, float intensity,
                                                 std::span<const GarmentClothLayout> garments,
                                                 std::span<const GarmentEntity> entities, const StatusFn& status);

}  // namespace tvl::red4
