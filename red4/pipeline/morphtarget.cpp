// The body morphtarget rebuilt through three CLI runs: the mesh and the morphtarget serialised,
// the morphtarget converted back after its render data and targets were rewritten.
#include "red4/pipeline/morphtarget.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/path_checks.h"
#include "red4/glb/mesh.h"
#include "red4/morphtarget/rebase.h"
#include "red4/morphtarget/update.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/json.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// Runs "convert s" on `file` and reads its JSON. The CLI exits 0 after a failed conversion
// and may leave an empty or cut-off JSON: that file is deleted and counts as missing.
Red4Result<Json> serialize_in_place(const WolvenKitRunner& runner, const fs::path& file) {
  auto output = runner.run(convert_to_json_args(file));
  if (!output) return std::unexpected(output.error());
  return take_serialized_json(file, json_file_of(file), *output);
}

}  // namespace

Red4Result<void> update_body_morphtarget(const WolvenKitRunner& runner, const BuildMesh& mesh, const fs::path& rebuilt_mesh,
                                         const fs::path& morphtarget_source, const fs::path& destination,
                                         const fs::path& work) {
  // the shaped base body per render chunk, only when variant targets are rewritten
  std::vector<std::vector<glm::vec3>> base_chunks;
  if (!mesh.variants.empty()) {
    auto glb = read_glb_source(mesh.glb);
    if (!glb) return std::unexpected(glb.error());
    auto gltf = read_glb_mesh(*glb);
    if (!gltf) return std::unexpected(gltf.error());
    base_chunks.reserve(gltf->primitives.size());
    for (const GlbPrimitive& primitive : gltf->primitives) base_chunks.push_back(primitive_positions(*gltf, primitive));
  }

  std::error_code ec;
  if (fs::exists(fs::symlink_status(work, ec))) {
    fs::remove_all(work, ec);  // a link is removed, never followed
    if (ec) return std::unexpected(Red4Error::io(ec));
  }
  if (auto made = create_folders(work); !made) return made;
  const fs::path work_mesh = work / kMorphtargetWorkMesh, work_morphtarget = work / kMorphtargetWorkFile;
  if (auto copied = copy_file_replacing(rebuilt_mesh, work_mesh); !copied) return copied;
  if (auto copied = copy_file_replacing(morphtarget_source, work_morphtarget); !copied) return copied;

  auto mesh_document = serialize_in_place(runner, work_mesh);
  if (!mesh_document) return std::unexpected(mesh_document.error());
  auto morphtarget = serialize_in_place(runner, work_morphtarget);
  if (!morphtarget) return std::unexpected(morphtarget.error());

  if (auto rebased = rebase_morphtarget_render_data(*mesh_document, *morphtarget); !rebased) return rebased;
  if (!mesh.variants.empty())
    if (auto updated = update_morphtarget_json(*morphtarget, base_chunks, mesh.variants); !updated) return updated;

  const fs::path morphtarget_json = json_file_of(work_morphtarget);
  if (auto written = write_file_replacing(morphtarget_json, to_json_text(*morphtarget)); !written) return written;
  fs::remove(work_morphtarget, ec);
  if (ec) return std::unexpected(Red4Error::io(ec));

  auto rebuilt = runner.run(convert_from_json_args(morphtarget_json));
  if (!rebuilt) return std::unexpected(rebuilt.error());
  if (!is_file(work_morphtarget))
    return std::unexpected(tool_error("convert", "the morphtarget was not rebuilt", *rebuilt));
  if (destination.has_parent_path())
    if (auto made = create_folders(destination.parent_path()); !made) return made;
  return copy_file_replacing(work_morphtarget, destination);
}

}  // namespace tvl::red4
