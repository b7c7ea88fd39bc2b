// The sample game's meshes as rich as the game's: female V's bodies and her detailed garments
// carry tangents, a vertex colour set, a second joint and weight set, a glTF morph target and
// their material; the jacket and the trousers are shells of their own that her body crosses.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/refit/kd_tree.h"
#include "red4/glb/accessors.h"
#include "red4/shared_types.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::testkit::sample_game_detail_test {

using sample_game_test::mesh_of;
using sample_game_test::shared_game;

// The float values of a primitive's attribute (`components` per element, glTF axes); empty
// when the primitive has no such float attribute.
std::vector<float> float_values(const red4::GlbMesh& mesh, const Json& attributes, const char* key,
                                std::uint32_t components) {
  if (!attributes.contains(key)) return {};
  const red4::AccessorTables tables = red4::accessor_tables(mesh.json, mesh.bin.size());
  auto view = red4::resolve_accessor(tables, attributes[key].get<std::uint64_t>(), components);
  if (!view || view->component_type != red4::kComponentFloat) return {};
  std::vector<float> values(static_cast<std::size_t>(view->count) * components);
  for (std::uint32_t e = 0; e < view->count; ++e)
    std::memcpy(&values[e * components], mesh.bin.data() + view->offset + e * view->stride, components * sizeof(float));
  return values;
}

// The meshes that carry everything, with the material their primitives name.
struct Detailed {
  std::string depot_path;
  std::string material;
};
std::vector<Detailed> detailed_meshes() {
  std::vector<Detailed> meshes;
  for (std::size_t row : {0, 1, 2}) meshes.push_back({std::string(red4::GAME_BODIES[row].depot_path), "skin"});
  for (std::string_view garment : kSampleDetailedGarments) meshes.push_back({std::string(garment), "cloth"});
  return meshes;
}

TEST(SampleGameDetail, DetailedMeshesCarryWhatTheGamesMeshesCarry) {
  const SampleGame& game = shared_game().game;
  for (const Detailed& detailed : detailed_meshes()) {
    SCOPED_TRACE(detailed.depot_path);
    const red4::GlbMesh mesh = mesh_of(game, detailed.depot_path);
    ASSERT_FALSE(mesh.primitives.empty());
    std::size_t widest = 0;
    std::size_t p = 0;
    for (const Json& gltf_mesh : mesh.json["meshes"]) {
      for (const Json& primitive : gltf_mesh["primitives"]) {
        SCOPED_TRACE(mesh.primitives[p].name);
        const Json& attributes = primitive["attributes"];
        const std::uint32_t count = mesh.primitives[p].vertex_count();
        const red4::InfluenceLists& influences = *mesh.primitives[p].influences;
        for (std::size_t v = 0; v < influences.size(); ++v) widest = std::max<std::size_t>(widest, influences[v].size());
        ASSERT_TRUE(mesh.primitives[p].influence_sources[1].has_value()) << "a second joint and weight set";
        ++p;

        // tangents: unit, at right angles to the normal, a handedness of +1 or -1
        const std::vector<float> tangents = float_values(mesh, attributes, "TANGENT", 4);
        const std::vector<float> normals = float_values(mesh, attributes, "NORMAL", 3);
        ASSERT_EQ(tangents.size(), count * 4u);
        ASSERT_EQ(normals.size(), count * 3u);
        for (std::uint32_t v = 0; v < count; ++v) {
          const glm::vec3 t(tangents[4 * v], tangents[4 * v + 1], tangents[4 * v + 2]);
          const glm::vec3 n(normals[3 * v], normals[3 * v + 1], normals[3 * v + 2]);
          ASSERT_NEAR(glm::length(t), 1.0f, 0.005f) << "vertex " << v;
          ASSERT_LT(std::abs(glm::dot(t, n)), 0.01f) << "vertex " << v;
          ASSERT_EQ(std::abs(tangents[4 * v + 3]), 1.0f) << "vertex " << v;
        }

        // a colour set on the game's 8-bit steps, not one colour everywhere
        const std::vector<float> colours = float_values(mesh, attributes, "COLOR_0", 4);
        ASSERT_EQ(colours.size(), count * 4u);
        for (float c : colours) ASSERT_EQ(std::round(c * 255.0f) / 255.0f, c);
        EXPECT_NE(std::adjacent_find(colours.begin(), colours.end(), std::not_equal_to<>()), colours.end());

        // one morph target that moves something
        ASSERT_EQ(primitive["targets"].size(), 1u);
        const std::vector<float> offsets = float_values(mesh, primitive["targets"][0], "POSITION", 3);
        ASSERT_EQ(offsets.size(), count * 3u);
        EXPECT_TRUE(std::any_of(offsets.begin(), offsets.end(), [](float o) { return std::abs(o) > 1e-4f; }));

        // the material the mesh's chunks use
        ASSERT_TRUE(primitive.contains("material"));
        EXPECT_EQ(mesh.json["materials"][primitive["material"].get<std::size_t>()]["name"], detailed.material);
      }
    }
    EXPECT_GT(widest, 4u) << "some vertex has more than four influences";
  }

  // a garment cut from the body without the detail keeps the plain form
  const red4::GlbMesh cap = mesh_of(
      game, "base\\characters\\garment\\player_equipment\\head\\h1_003_cap__baseball\\h1_003_pwa_cap__baseball.mesh");
  ASSERT_FALSE(cap.primitives.empty());
  EXPECT_FALSE(cap.json["meshes"][0]["primitives"][0]["attributes"].contains("TANGENT"));
  EXPECT_FALSE(cap.primitives[0].influence_sources[1].has_value());
}

TEST(SampleGameDetail, JacketAndTrousersAreShellsTheBodyCrosses) {
  const SampleGame& game = shared_game().game;
  // the body's first level of detail: where its surface is and which way it faces
  const red4::GlbMesh body = mesh_of(game, red4::GAME_BODIES[0].depot_path);
  const std::vector<bool> first = red4::top_lod_mask(body);
  std::vector<glm::vec3> points, facing;
  for (std::size_t i = 0; i < body.primitives.size(); ++i) {
    if (!first[i]) continue;
    const auto positions = red4::primitive_positions(body, body.primitives[i]);
    const auto normals = red4::read_vec3_values(body.primitives[i].normal->view, body.bin);
    for (std::size_t v = 0; v < positions.size(); ++v) {
      points.push_back(positions[v]);
      facing.push_back(red4::game_from_gltf(normals[v]));
    }
  }
  const refit::KdTree tree = refit::build_kd_tree(points);

  for (std::string_view shell : {kSampleJacket, kSampleTrousers}) {
    SCOPED_TRACE(shell);
    const red4::GlbMesh mesh = mesh_of(game, shell);
    ASSERT_EQ(mesh.primitives.size(), 1u);
    const std::vector<glm::vec3> positions = red4::glb_submeshes(mesh)[0].positions;
    std::size_t inside = 0, on_body = 0;
    float deepest = 0.0f;
    for (const glm::vec3& p : positions) {
      const refit::Neighbor nearest = refit::kd_nearest(tree, p, 1).at(0);
      const float height = glm::dot(p - points[nearest.index], facing[nearest.index]);
      // a vertex within 0.5 mm of a body vertex is one cut from the body, not a surface of its own
      on_body += nearest.dist_sq < 0.0005f * 0.0005f;
      if (height < 0.0f) {
        ++inside;
        deepest = std::max(deepest, -height);
      }
    }
    EXPECT_EQ(on_body, 0u);
    // the body crosses the shell in places, a few centimetres at most; the rest stands off it
    EXPECT_GT(inside, positions.size() / 100) << inside << " of " << positions.size();
    EXPECT_LT(inside, positions.size() / 3) << inside << " of " << positions.size();
    EXPECT_GT(deepest, 0.002f);
    EXPECT_LT(deepest, 0.03f);
  }
}

}  // namespace tvl::testkit::sample_game_detail_test
