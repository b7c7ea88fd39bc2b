// The chest grid row by row from the bottom, two triangles a cell.
#include "testkit/lib/chest_body.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tvl::testkit {

app::bodies::LoadedBody chest_body(std::string_view depot_path) {
  app::bodies::LoadedBody body;
  body.entry = {"Chest", std::string(depot_path), std::nullopt};
  morph::Submesh chest;
  chest.name = "submesh_00_LOD_1";
  constexpr uint32_t kCells = 8;
  // Eight cells need nine vertices a side, hence `<=`, which gives 81 vertices. Row 4, column 4 is
  // the middle of the grid, at (0, 0, 1.3).
  for (uint32_t row = 0; row <= kCells; ++row)
    for (uint32_t column = 0; column <= kCells; ++column)
      chest.positions.push_back({-0.2f + 0.4f * column / kCells, 0.0f, 1.1f + 0.4f * row / kCells});
  for (uint32_t row = 0; row < kCells; ++row) {
    for (uint32_t column = 0; column < kCells; ++column) {
      // `v` is the cell's corner at low x and low z, and the row above starts `kCells + 1` later.
      // Row 1, column 2 gives v = 11 and the triangles 11, 12, 21 and 11, 21, 20. This winding is
      // what makes the grid face -y.
      const uint32_t v = row * (kCells + 1) + column;
      chest.indices.insert(chest.indices.end(), {v, v + 1, v + kCells + 2, v, v + kCells + 2, v + kCells + 1});
    }
  }
  body.parts = {chest};
  body.first_lod = {true};
  body.uvs = {std::nullopt};
  return body;
}

app::preview::NippleOverlayPreview chest_fan_overlay(const app::bodies::LoadedBody& body, std::string key) {
  morph::Submesh fan;
  fan.positions = {{0.06f, -0.002f, 1.3f}, {0.07f, -0.002f, 1.3f}, {0.06f, -0.002f, 1.31f}, {0.05f, -0.002f, 1.3f},
                   {0.06f, -0.002f, 1.29f}};
  // Vertex 0 is the centre shared by the four triangles, and the last one closes the ring back to
  // vertex 1. The winding faces -y like the chest grid.
  fan.indices = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};
  const std::vector<morph::Submesh> overlay{fan};
  // Both lists hold one coordinate per fan vertex, in the order of `fan.positions`.
  const std::vector<app::preview::OverlayUvSet> sets{
      {std::vector<glm::vec2>{{0.25f, 0.5f}, {0.35f, 0.5f}, {0.25f, 0.6f}, {0.15f, 0.5f}, {0.25f, 0.4f}},
       std::vector<glm::vec2>{{0.3f, 0.6f}, {0.31f, 0.6f}, {0.3f, 0.61f}, {0.29f, 0.6f}, {0.3f, 0.59f}}}};
  std::optional<app::preview::NippleOverlayPreview> bound =
      app::preview::make_nipple_overlay_mesh(std::move(key), overlay, sets, body.parts, std::vector<uint8_t>{1});
  // Stopping here lets callers take the overlay without checking an optional.
  if (!bound) {
    std::fputs("chest_fan_overlay: the fan did not bind to the body\n", stderr);
    std::abort();
  }
  return std::move(*bound);
}

}  // namespace tvl::testkit
