// What the build's stages hand one another on the build thread: the V groups a build plans per
// group, a reshaped body copied out of the application, a shaped body mesh, the body a group's
// garments are refit to, and the physics requests. Nothing here reads the application.
#pragma once

#include <cassert>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config/slider_config.h"
#include "core/morph/evaluate.h"
#include "core/morph/submesh.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/pipeline/build.h"

namespace tvl::red4 {

using morph::MorphedPositions;
using morph::SliderValues;
using morph::Submesh;

// The two player body groups a build plans per group; stored as one byte.
enum class VGroup : std::uint8_t { Female = 0, Male = 1 };

// "Female" or "Male", for the log.
std::string_view debug_text(VGroup group);
// "female V" or "male V", for the texts users read.
std::string_view label_of(VGroup group);

// One reshaped body that is not the loaded one, built from its stored edits.
struct BuildBody {
  std::string label;
  std::string depot_path;                             // the game body file it is or replaces
  std::optional<std::filesystem::path> import_folder; // an imported body's folder; none for a game body
  config::SliderConfig slider_set;                    // without the folder it was loaded from
  SliderValues values;                                // a missing slider counts at its default
  std::size_t profile = 0;                            // the profile whose depot paths hold depot_path

  bool operator==(const BuildBody&) const = default;
};

// A body mesh split into submeshes, with its rest positions and the positions the sliders give
// it; joined arm submeshes follow the body's own. The three lists always have one entry per
// submesh, and each position list as many entries as its submesh has vertices; the joined arm
// submeshes are at most all of them.
struct ShapedBody {
  std::vector<Submesh> submeshes;
  std::vector<bool> lod_mask;  // true for the first level of detail
  MorphedPositions positions;
  std::size_t arm_submeshes = 0;  // how many trailing entries are joined arms; 0 without arms

  // The number of leading entries that are the body's own.
  std::size_t own_submeshes() const { return submeshes.size() - arm_submeshes; }

  // Whether the invariant above holds.
  bool well_formed() const;
};

// A ShapedBody of the three lists, the last `arm_submeshes` entries joined arms, the invariant
// asserted.
ShapedBody make_shaped_body(std::vector<Submesh> submeshes, std::vector<bool> lod_mask, MorphedPositions positions,
                            std::size_t arm_submeshes = 0);

// The loaded body's depot path and nipple effects under the live values (game bodies only).
struct FitNipples {
  std::string depot_path;
  NippleEffects effects;
};

// The shaped V body a group's garments are refit to.
struct FitBody {
  struct Loaded {  // the loaded body is that body: its current shaped positions, not evaluated again
    ShapedBody body;
    std::optional<FitNipples> nipples;
  };
  struct Stored {  // another body, at its stored values (empty: every slider at its default)
    BuildBody body;
  };
  std::variant<Loaded, Stored> body;
};

// One V group whose physics is on.
struct GroupPhysicsRequest {
  VGroup group = VGroup::Female;
  float breasts = 1.0f;  // the group's breast multiplier
  float glutes = 1.0f;   // the group's glute multiplier
};

// A ticked imported body of a V group whose physics is on; the physics stage measures its shape.
struct ImportedPhysicsBody {
  std::string key;  // its include key: the import folder as text
  std::string label;
  std::string depot_path;
  std::filesystem::path glb_file;                   // its local glTF for depot_path under the import folder
  std::optional<MorphedPositions> shaped_positions; // the loaded body's, arms joined, when it is this body
};

// The mesh record of one garment the wardrobe stage refit: its local mesh, its depot path and
// its refit glTF file; no variants, no morphtarget, no cloth bones, not a body.
BuildMesh garment_mod_mesh(std::string_view depot_path, const std::filesystem::path& mesh_file,
                           const std::filesystem::path& glb_file);

}  // namespace tvl::red4
