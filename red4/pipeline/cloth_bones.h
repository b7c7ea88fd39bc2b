// Cloth-bone fixup: garments whose skin gained dangle bones get a per-bone LOD mask as long as
// their new bone list. The import writes the new joints into a garment's "boneNames" but
// leaves "lodBoneMask" at its old length, which the game refuses; so the imported meshes are
// serialised to WolvenKit JSON in one run, each mask padded with 1 (or cut) to the glTF's
// joint count, and rebuilt in one run. A garment that cannot be repaired leaves the build
// with a warning instead of failing it.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "red4/error.h"
#include "red4/pipeline/build_mesh.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::red4 {

// Sub-folder of the build folder the fixup owns: <i>.mesh and <i>.mesh.json per entry i.
inline constexpr std::string_view kFixupFolder = "fixup";

// A garment with cloth bones that the import changed, and its .mesh in the mod folder.
struct ClothFixupEntry {
  const BuildMesh* mesh = nullptr;  // never null
  std::filesystem::path mesh_file;
};

// Repairs every entry in place. An entry that fails is deleted from the mod folder, its depot
// path removed from `files` and added to `left_out` ("{}: {}" with the error, or the bare
// path when the rebuild left no mesh for it). Errors (folder, copies, failed runs) end the build.
Red4Result<void> run_cloth_bone_fixup(const WolvenKitRunner& runner, std::span<const ClothFixupEntry> entries,
                                      const std::filesystem::path& build_folder, std::vector<std::string>& files,
                                      std::vector<std::string>& left_out);

// Removes every entry equal to `text` byte for byte, keeping the order of the others.
void remove_equal_strings(std::vector<std::string>& list, std::string_view text);

// Checks that the mesh document took the glTF's joints, resizes its "lodBoneMask" to the joint
// count, writes it compact to `json_file` and deletes `mesh_copy`, so that only a rebuild can
// bring it back. Errors are Format (the mesh's texts), Io, or the glTF reader's.
Red4Result<void> fix_cloth_bone_masks(const BuildMesh& mesh, const std::filesystem::path& json_file,
                                      const std::filesystem::path& mesh_copy, Json& document);

}  // namespace tvl::red4
