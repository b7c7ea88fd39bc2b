// A build mesh judged by its content: which glTF is the mesh it replaces (the one beside its
// source, only when the source lies at the mesh's depot path), and how a shaped glTF compares
// with it: unchanged, changed below the game mesh's grid, changed.
#include "red4/pipeline/mesh_precision.h"

#include <gtest/gtest.h>

#include "red4/glb/geometry.h"
#include "testkit/lib/game_tree.h"
#include "tests/testkit/wolvenkit/standin_fixtures.h"

namespace tvl::red4::pipeline_test::mesh_precision_cases {
namespace {

namespace fs = std::filesystem;
using testkit::standin_test::as_text;
using testkit::standin_test::body_scene;

TEST(ReplacedMeshGlb, OnlyTheGlbBesideASourceAtTheMeshsDepotPath) {
  testkit::GameTree tree(false);
  const fs::path source = tree.write("cache/extract/base/test/Body.mesh", "mesh");
  tree.write("cache/extract/base/test/Body.glb", as_text(testkit::build_glb(body_scene())));
  const fs::path lonely = tree.write("cache/extract/base/test/lonely.mesh", "mesh");
  struct Case {
    const char* rule;
    fs::path source;
    std::string depot_path;
    bool found;
  };
  const Case cases[] = {
      {"the source at its depot path", source, "base\\test\\body.mesh", true},
      {"letter case and separators do not matter", source, "BASE/test\\Body.mesh", true},
      {"a profile writing another depot path", source, "base\\other\\body.mesh", false},
      {"a depot path longer than the source's path", source, "a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\base\\test\\body.mesh", false},
      {"no glTF beside the source", lonely, "base\\test\\lonely.mesh", false},
  };
  for (const Case& c : cases) {
    BuildMesh mesh;
    mesh.source = c.source;
    mesh.depot_path = c.depot_path;
    const std::optional<fs::path> glb = replaced_mesh_glb(mesh);
    EXPECT_EQ(glb.has_value(), c.found) << c.rule;
    if (glb) {
      EXPECT_EQ(*glb, fs::path(c.source).replace_extension("glb")) << c.rule;
    }
  }
}

TEST(JudgeMeshContent, UnchangedBelowTheGridOrChanged) {
  testkit::GameTree tree(false);
  const std::vector<std::uint8_t> game_glb = testkit::build_glb(body_scene());
  const fs::path source = tree.write("cache/base/test/body.mesh", "mesh");
  tree.write("cache/base/test/body.glb", as_text(game_glb));
  const GlbMesh game = *read_glb_mesh(game_glb);
  const glm::dvec3 steps = mesh_grid_steps(game);

  struct Case {
    const char* rule;
    double steps_x;  // the first vertex moved along x, in grid steps
    MeshContentChange change;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {"the game's own positions", 0.0, MeshContentChange::Unchanged, "base\\test\\body.mesh: nothing changed it; left out"},
      {"less than a step", 0.4, MeshContentChange::BelowPrecision,
       "base\\test\\body.mesh: its change is below the game mesh's precision; left out"},
      {"three steps", 3.0, MeshContentChange::Changed, std::nullopt},
  };
  for (const Case& c : cases) {
    MorphedPositions positions;
    for (const GlbPrimitive& primitive : game.primitives) positions.push_back(primitive_positions(game, primitive));
    positions[0][0].x += static_cast<float>(c.steps_x * steps.x);
    BuildMesh mesh;
    mesh.source = source;
    mesh.depot_path = "base\\test\\body.mesh";
    mesh.glb = GlbSource::from_bytes(*write_glb_positions(game, positions));
    const MeshContentChange change = judge_mesh_content(mesh);
    EXPECT_EQ(change, c.change) << c.rule;
    EXPECT_EQ(unchanged_mesh_note(change, mesh.depot_path), c.note) << c.rule;
  }

  // a glTF that cannot be read is judged changed, so the build reports what is wrong with it
  BuildMesh broken;
  broken.source = source;
  broken.depot_path = "base\\test\\body.mesh";
  broken.glb = GlbSource::from_bytes({'n', 'o'});
  EXPECT_EQ(judge_mesh_content(broken), MeshContentChange::Changed);
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::mesh_precision_cases
