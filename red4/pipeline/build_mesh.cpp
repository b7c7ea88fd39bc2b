// A build's morphed mesh: its glTF binary read whole, and the morphtarget query it makes.
#include "red4/pipeline/build_mesh.h"

#include "red4/glb/container.h"

namespace tvl::red4 {

Red4Result<std::vector<std::uint8_t>> read_glb_source(const GlbSource& glb) {
  if (const auto* bytes = std::get_if<GlbSource::Bytes>(&glb.data)) return bytes->bytes;
  return read_glb_file(std::get<GlbSource::File>(glb.data).path);
}

BodyMorphtargetQuery body_morphtarget_query(const BuildMesh& mesh) {
  return {mesh.source, mesh.depot_path, !mesh.variants.empty(), mesh.morphtarget};
}

}  // namespace tvl::red4
