// The bulging garment: the body's largest first-LOD part pushed outwards and listed as a garment.
#include "testkit/lib/bulging_garment.h"

#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "app/wardrobe/garment_preview.h"
#include "app/model/wardrobe/wardrobe.h"
#include "red4/glb/mesh.h"

namespace tvl::testkit {

// Both failure checks come before the first change to `app`, so an error return leaves the
// wardrobe and the preview as they were.
std::expected<void, std::string> preview_bulging_garment(app::App& app, std::string_view name,
                                                         std::string_view depot_path) {
  if (!app.shaping.loaded) return std::unexpected("no body is loaded");
  const app::bodies::LoadedBody& body = *app.shaping.loaded;
  // The strict comparison keeps the earlier of two parts with equal vertex counts.
  size_t part = 0;
  for (size_t i = 0; i < body.parts.size(); ++i)
    if (body.first_lod[i] && body.parts[i].positions.size() > body.parts[part].positions.size()) part = i;
  const std::vector<std::optional<red4::InfluenceLists>> influences = red4::submesh_influences(body.glb);
  if (part >= influences.size() || !influences[part])
    return std::unexpected("the body's largest first-LOD part has no skin");

  app::wardrobe::Garment listed;
  listed.name = std::string(name);
  listed.file.depot_path = std::string(depot_path);
  app.wardrobe.garments.push_back(std::move(listed));

  app::wardrobe::GarmentPreview garment;
  // A copy, so the pushing below leaves the loaded body's own positions alone.
  morph::Submesh top = body.parts[part];
  for (size_t v = 0; v < top.positions.size(); ++v) {
    glm::vec3& p = top.positions[v];
    const glm::vec2 out(p.x, p.y);
    // `v % 13` runs from 0 to 12: vertex 0 moves 0.01 m, vertex 6 moves 0.065 m, vertex 12 moves
    // 0.12 m, and vertex 13 starts again at 0.01 m.
    const float reach = 0.01f + 0.11f * static_cast<float>(v % 13) / 12.0f;
    // A vertex on the axis has no outward direction and normalizing it would divide by zero, so it
    // stays put. The zero z keeps each vertex at its height.
    if (glm::length(out) > 1e-4f) p += glm::vec3(glm::normalize(out) * reach, 0.0f);
  }
  garment.submeshes = {std::move(top)};
  garment.skin = app::wardrobe::GarmentSkin{red4::skin_joint_names(body.glb), {influences[part]}};
  // Points at the entry pushed above, so the listing has to come before this line.
  garment.index = app.wardrobe.garments.size() - 1;
  app.wardrobe.preview = std::move(garment);
  // The key is computed from the wardrobe, so the preview must already be stored there.
  app.garment_preview.shown_garment_key = app::wardrobe::previewed_garment_key(app.wardrobe);
  return {};
}

}  // namespace tvl::testkit
