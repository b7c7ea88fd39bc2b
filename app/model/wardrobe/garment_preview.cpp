// The previewed garment's mesh for the renderer and its key.
#include "app/model/wardrobe/garment_preview.h"

#include <span>
#include <vector>

#include <fmt/format.h>

namespace tvl::app::wardrobe {

// Turns the previewed garment into buffers the renderer can draw and into a text key that tells it
// from others, reading the wardrobe without changing it. Refit positions replace a submesh's own
// where they exist, while its indices stay the same.
std::optional<preview::PreviewBuffers> preview_garment_mesh(const WardrobeState& wardrobe) {
  if (!wardrobe.preview) return std::nullopt;
  const GarmentPreview& garment = *wardrobe.preview;
  std::vector<preview::PreviewMesh> meshes;
  meshes.reserve(garment.submeshes.size());
  for (std::size_t i = 0; i < garment.submeshes.size(); ++i) {
    const morph::Submesh& submesh = garment.submeshes[i];
    // A refit list shorter than the submesh list falls back per submesh: with 3 submeshes and 2
    // refit entries, submesh 2 keeps its original positions.
    const bool refit = garment.refit_positions && i < garment.refit_positions->size();
    meshes.push_back({refit ? std::span<const glm::vec3>((*garment.refit_positions)[i])
                            : std::span<const glm::vec3>(submesh.positions),
                      submesh.indices});
  }
  return preview::build_preview_buffers(meshes);
}

std::optional<std::string> previewed_garment_key(const WardrobeState& wardrobe) {
  // An index beyond the list also gives no key, which keeps the lookup below in range.
  if (!wardrobe.preview || wardrobe.preview->index >= wardrobe.garments.size()) return std::nullopt;
  const Garment& garment = wardrobe.garments[wardrobe.preview->index];
  return fmt::format("{}\n{}", garment.name, garment.file.depot_path);
}

void mark_refit_stale(GarmentPreviewState& state) { ++state.revision; }

}  // namespace tvl::app::wardrobe
