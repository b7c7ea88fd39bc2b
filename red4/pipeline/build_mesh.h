// A morphed mesh as a build takes it: its glTF binary (a file or bytes in memory), the game
// mesh it replaces, its breast-size variants and what its import must change. The build, the
// cloth-bone fixup and the morphtarget update all read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "red4/error.h"
#include "red4/morphtarget/update.h"
#include "red4/pipeline/mesh.h"

namespace tvl::red4 {

// A morphed mesh as a glTF binary: a file on disk or the bytes in memory.
struct GlbSource {
  struct File {
    std::filesystem::path path;
  };
  struct Bytes {
    std::vector<std::uint8_t> bytes;
  };
  std::variant<File, Bytes> data;

  static GlbSource file(std::filesystem::path path) { return {File{std::move(path)}}; }
  static GlbSource from_bytes(std::vector<std::uint8_t> bytes) { return {Bytes{std::move(bytes)}}; }
};

// The whole glTF binary of a source: Bytes as they are, a File read whole (Io on failure).
Red4Result<std::vector<std::uint8_t>> read_glb_source(const GlbSource& glb);

// One morphed mesh of a build (and the input of a body export in game-mesh form).
struct BuildMesh {
  std::filesystem::path source;                     // the game .mesh the import starts from
  std::string depot_path;                           // the path it replaces, as the driver gave it; what lists show
  std::vector<MorphTargetUpdate> variants;          // shaped breast-size variants for the body morphtarget
  GlbSource glb;                                    // the morphed mesh
  std::optional<std::filesystem::path> morphtarget; // the body's own .morphtarget; else the game's is used
  std::uint64_t cloth_bones = 0;                    // non-zero: the skin gained dangle bones (cloth fixup)
  bool has_morphtarget = false;                     // a body whose .morphtarget this build rewrites
  // The mesh's own geometry was meant to change: when its content differs from the mesh it
  // replaces, an import that leaves the file unchanged fails the build ("{} was not modified").
  // A mesh whose content is the game's is left out whatever this says (or, for a body carrying
  // variant targets, only its morphtarget is rebuilt); a plain body that only carries variant
  // targets leaves it off.
  bool must_change = false;
};

// What body_morphtarget_file reads of a build mesh.
BodyMorphtargetQuery body_morphtarget_query(const BuildMesh& mesh);

}  // namespace tvl::red4
