// The body-list row, the body being edited and the stored edits of the bodies that are not
// loaded.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "app/render/renderer.h"
#include "app/render/rig.h"
#include "core/morph/evaluate.h"
#include "core/morph/submesh.h"
#include "red4/bodies/arms.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/mesh.h"

namespace tvl::app {

// One row of the body list: a game body, or an imported body that replaces one.
struct BodyEntry {
  std::string label;
  std::string depot_path;                           // the game body's depot path (the one replaced)
  std::optional<std::filesystem::path> imported;    // the imported body's folder

  bool operator==(const BodyEntry&) const = default;
};

// The text under which the App's per-body maps hold a body-list row: the import folder's
// display text for an imported body, else the depot path exactly as the row holds it.
std::string body_key(const BodyEntry& entry);

}  // namespace tvl::app

namespace tvl::app::bodies {

// The edits of a body that is not the loaded one, kept under its body key.
struct BodyEdits {
  std::string config_name;            // the name of the slider set selected for the body
  std::filesystem::path config_path;  // the file that set was loaded from
  morph::SliderValues values;         // the body's slider values when it was left

  bool operator==(const BodyEdits&) const = default;
};

// Where the body's own texture lies inside the combined body-and-arms skin image, as fractions
// of the combined image measured from its top-left corner.
struct SkinPlacement {
  float u_offset = 0.0f;  // left edge; always 0
  float u_scale = 1.0f;   // body texture width over combined width
  float v_scale = 1.0f;   // body texture height over combined height

  bool operator==(const SkinPlacement&) const = default;
};

// One part's texture coordinates (TEXCOORD_0), when the part has them.
using PartUvs = std::optional<std::vector<glm::vec2>>;

// The body being edited: built by the loader, installed in the App when applied.
struct LoadedBody {
  BodyEntry entry;                        // the body-list row it was loaded from
  red4::ExportedMesh source;              // where its geometry came from (depot path, .mesh, .glb)
  red4::GlbMesh glb;                      // the parsed glTF file
  std::vector<morph::Submesh> parts;      // glTF primitive order, game axes
  std::vector<bool> first_lod;            // per part: shown, measured and shaped for the preview
  // The rest shape garments are refit from when it is not `parts` (a breast-size variant's plain
  // body), one submesh per part; none: the body's own parts.
  std::optional<std::vector<morph::Submesh>> rest_shape;
  std::vector<PartUvs> uvs;               // per part
  std::vector<std::vector<float>> blur_weights;  // per part, one per vertex; filled when applied
  std::optional<preview::SkinImage> skin;  // the preview's skin texture
  std::optional<SkinPlacement> skin_placement;  // set when the arms' skin joined the body's
  // the preview rig's binding and one skin per part; none when the first skin has no joints
  std::optional<preview::RigBinding> rig;
  std::optional<std::vector<preview::PrimitiveSkin>> skins;
  // V's arms joined to a game player body: `parts` holds the joined list (the body's own parts
  // first, then the arms); none when no arms were joined
  std::shared_ptr<const red4::ShapedArms> walk_arms;
};

}  // namespace tvl::app::bodies
