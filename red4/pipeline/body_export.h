// Exporting one shaped body as game files: its .mesh and, on request, the .morphtarget that
// goes with it, made the way the build makes them (import over a copy of the game mesh,
// morphtarget rebuilt) and copied to where the user chose through temporary files.
//
// Work folder cache/export_mesh, deleted at the start of every call:
//   source/       the copy of the source at its depot path; the import rewrites it
//   raw/          the morphed glTF binary at the same path, extension glb
//   morphtarget/  the morphtarget rebuild
//   body.morphtarget  the rebuilt morphtarget before it is copied out
#pragma once

#include <filesystem>
#include <vector>

#include "red4/error.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/build.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// Progress text before the import of an exported body.
inline constexpr std::string_view kWritingMorphedMeshText = "Writing the morphed mesh (WolvenKit import)...";

// Writes `mesh` as a game mesh at `destination` and, with `with_morphtarget`, its morphtarget
// at the destination with the extension "morphtarget". Returns the paths written, in order.
// Refuses (Unsupported) a protected destination, or two destinations that are one file,
// before anything is written.
Red4Result<std::vector<std::filesystem::path>> export_body_files(const PipelineContext& ctx, const BuildMesh& mesh,
                                                                 const std::filesystem::path& destination,
                                                                 bool with_morphtarget, const StatusFn& status);

// Copies `source` to "<destination>.tmp" (the destination's folder created), flushes it and
// renames it over `destination`; every failure removes the temporary. Errors are Io, the
// system's own for the call that failed.
Red4Result<void> copy_into_place(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace tvl::red4
