// The bridge between a garment's glTF and the cloth layout: a skinned skirt of two levels of
// detail over a humanoid body is read, laid out and rewritten with the particles as cloth bones;
// the rewritten file is checked (accessor counts, normalised weights, joints within the skin)
// and read back with the rotations the layout gave.
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "core/refit/refit_target.h"
#include "red4/cloth/cloth_bridge.h"
#include "red4/cloth/cloth_layout.h"
#include "red4/glb/geometry.h"
#include "red4/glb/skin.h"
#include "testkit/lib/humanoid_mesh.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::red4::cloth_bridge_cases {
namespace {

// A feminine body meshed coarser than the sample game's, its skeleton as a rig (identity
// rotations) and a flared skirt with a coarser second level of detail skinned to it.
struct SkirtScene {
  testkit::SampleWearer wearer;
  DeformationRig rig;
  std::vector<glm::vec3> body_positions;
  std::optional<refit::RefitTarget> target;
  std::vector<std::uint8_t> glb;
};

const SkirtScene& skirt_scene() {
  static const SkirtScene scene = [] {
    SkirtScene s;
    testkit::HumanoidDetail detail;
    detail.columns = 64;
    detail.torso_rows = 64;
    detail.leg_rows = 96;
    detail.lods = 2;
    s.wearer.shape = testkit::feminine_humanoid();
    s.wearer.body = testkit::humanoid_body(s.wearer.shape, detail);
    s.wearer.layout = testkit::body_layout(detail.lods);
    for (const testkit::HumanoidJoint& joint : s.wearer.body.skeleton) {
      s.rig.bone_names.push_back(joint.name);
      s.rig.parents.push_back(joint.parent);
      s.rig.model_transforms.push_back({{joint.position.x, joint.position.y, joint.position.z}, {0, 0, 0, 1}});
    }
    s.rig.local_transforms = s.rig.model_transforms;
    std::vector<std::uint32_t> indices;
    for (std::uint32_t part : {s.wearer.layout.torso[0], s.wearer.layout.feet[0], s.wearer.layout.legs[0]}) {
      const testkit::MeshPart& p = s.wearer.body.parts[part];
      const auto offset = static_cast<std::uint32_t>(s.body_positions.size());
      s.body_positions.insert(s.body_positions.end(), p.positions.begin(), p.positions.end());
      for (std::uint32_t index : p.indices) indices.push_back(offset + index);
    }
    auto target = refit::build_refit_target(s.body_positions, s.body_positions, indices);
    if (!target) throw std::runtime_error(target.error());
    s.target = std::move(*target);
    std::vector<testkit::MeshPart> parts = testkit::sample_skirt(s.wearer, 0.45f, 0.5f, 0.008f, 40, 48);
    testkit::MeshPart coarse = testkit::sample_skirt(s.wearer, 0.45f, 0.5f, 0.008f, 10, 24)[0];
    coarse.name = testkit::submesh_name(1, 2);
    parts.push_back(std::move(coarse));
    s.glb = testkit::parts_glb(parts, s.wearer.body.skeleton);
    return s;
  }();
  return scene;
}

TEST(ClothBridge, RewrittenSkirtHoldsTheParticlesAsValidSkinJoints) {
  const SkirtScene& scene = skirt_scene();
  auto mesh = read_glb_mesh(scene.glb);
  ASSERT_TRUE(mesh.has_value()) << mesh.error().display();
  ASSERT_EQ(mesh->primitives.size(), 2u);
  MorphedPositions positions;
  for (const Submesh& submesh : glb_submeshes(*mesh)) positions.push_back(submesh.positions);

  // the garment input: positions, levels of detail, joints with translations, influences
  const ClothGarment garment = cloth_garment_input(*mesh, positions);
  EXPECT_EQ(garment.positions, positions);
  EXPECT_EQ(garment.top_lod, (std::vector<bool>{true, false}));
  ASSERT_EQ(garment.joints.size(), scene.wearer.body.skeleton.size());
  // the joints' nodes hold translations relative to their parents; the input composes them
  for (std::size_t j = 0; j < garment.joints.size(); ++j) {
    const testkit::HumanoidJoint& joint = scene.wearer.body.skeleton[j];
    EXPECT_EQ(garment.joints[j].name, joint.name);
    EXPECT_NEAR(glm::distance(garment.joints[j].translation, joint.position), 0.0f, 1e-5f) << joint.name;
  }
  ASSERT_EQ(garment.influences.size(), 2u);
  ASSERT_TRUE(garment.influences[0] && garment.influences[1]);

  const auto layout = lay_out_garment_cloth(garment, ClothBody{*scene.target, scene.body_positions}, scene.rig, ClothLayoutParams{});
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->skin.size(), 2u);
  EXPECT_TRUE(layout->skin[0]);
  EXPECT_FALSE(layout->skin[1]);

  const std::vector<ClothBone> bones = cloth_bones(*layout);
  auto bytes = rewrite_glb_skin(*mesh, positions, bones, layout->skin);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
  auto rewritten = read_glb_mesh(*bytes);
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().display();

  // accessor counts: every attribute of a primitive has its vertex count
  ASSERT_EQ(rewritten->primitives.size(), 2u);
  const Json& accessors = rewritten->json["accessors"];
  const Json& gltf_meshes = rewritten->json["meshes"];
  std::size_t p = 0;
  for (const Json& gltf_mesh : gltf_meshes)
    for (const Json& primitive : gltf_mesh["primitives"]) {
      const std::uint32_t count = rewritten->primitives[p].vertex_count();
      EXPECT_EQ(count, positions[p].size());
      for (const auto& [attribute, accessor] : primitive["attributes"].items())
        EXPECT_EQ(accessors[accessor.get<std::size_t>()]["count"], count) << p << " " << attribute;
      ++p;
    }
  // the skin: the garment's joints, then the particles in order under the armature
  const std::vector<SkinJoint> joints = skin_joint_names(*rewritten);
  const std::size_t first = garment.joints.size();
  ASSERT_EQ(joints.size(), first + layout->particles.size());
  const Json& skin = rewritten->json["skins"][0];
  EXPECT_EQ(accessors[skin["inverseBindMatrices"].get<std::size_t>()]["count"], joints.size());
  const auto armature = find_armature(skin, rewritten->json["nodes"]);
  ASSERT_TRUE(armature);
  const Json& children = rewritten->json["nodes"][*armature]["children"];
  for (std::size_t i = 0; i < layout->particles.size(); ++i) {
    const ClothParticle& particle = layout->particles[i];
    EXPECT_EQ(joints[first + i].name, particle.name);
    EXPECT_NEAR(glm::distance(joints[first + i].translation, glm::vec3(particle.position[0], particle.position[1], particle.position[2])),
                0.0f, 1e-5f);
    const std::size_t node = skin["joints"][first + i].get<std::size_t>();
    EXPECT_NE(std::ranges::find(children, Json(node)), children.end()) << particle.name;
    // stored (x, y, z, w) in game axes; the node holds glTF axes: (x, z, -y, w)
    const Json& r = rewritten->json["nodes"][node]["rotation"];
    const auto& q = particle.rotation;
    EXPECT_NEAR(r[0].get<float>(), q[0], 1e-6f) << particle.name;
    EXPECT_NEAR(r[1].get<float>(), q[2], 1e-6f) << particle.name;
    EXPECT_NEAR(r[2].get<float>(), -q[1], 1e-6f) << particle.name;
    EXPECT_NEAR(r[3].get<float>(), q[3], 1e-6f) << particle.name;
  }
  // weights: normalised, on joints of the skin; the lower level keeps its skin
  const auto influences = submesh_influences(*rewritten);
  ASSERT_EQ(influences.size(), 2u);
  std::size_t on_particles = 0;
  for (const auto& lists : influences) {
    ASSERT_TRUE(lists);
    for (std::size_t v = 0; v < lists->size(); ++v) {
      float sum = 0.0f;
      for (const Influence& influence : (*lists)[v]) {
        sum += influence.weight;
        EXPECT_LT(influence.joint, joints.size());
        on_particles += influence.joint >= first;
      }
      EXPECT_NEAR(sum, 1.0f, 1e-3f) << v;
    }
  }
  EXPECT_GT(on_particles, positions[0].size());
  EXPECT_EQ(*influences[1], *garment.influences[1]);
}


TEST(ClothBridge, JointPositionsAreComposedThroughTheirParentsBelowTheArmature) {
  GlbMesh mesh;
  // glTF axes (y up): Hips 1 up, a quarter turn about y 0.5 above it, its child 1 along x
  mesh.json = Json::parse(R"({
    "nodes": [
      {"name": "Armature", "translation": [5, 5, 5], "rotation": [0.7071068, 0, 0, 0.7071068], "children": [1]},
      {"name": "Hips", "translation": [0, 1, 0], "children": [2, 4]},
      {"name": "Turned", "translation": [0, 0.5, 0], "rotation": [0, 0.7071068, 0, 0.7071068], "children": [3]},
      {"name": "Child", "translation": [1, 0, 0]},
      {"name": "Matrixed", "matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 2,0,0,1]},
      {"name": "LoopA", "translation": [1, 0, 0], "children": [6]},
      {"name": "LoopB", "translation": [0, 0, 1], "children": [5], "rotation": [0, 0, 0, 0]}
    ],
    "skins": [{"joints": [1, 2, 3, 4, 6, 99]}]
  })");
  const ClothGarment garment = cloth_garment_input(mesh, {});
  ASSERT_EQ(garment.joints.size(), 6u);
  const std::vector<std::pair<std::string, glm::vec3>> expected = {
      {"Hips", {0, 0, 1}}, {"Turned", {0, 0, 1.5f}}, {"Child", {0, 1, 1.5f}}, {"Matrixed", {2, 0, 1}}};
  for (std::size_t j = 0; j < expected.size(); ++j) {
    EXPECT_EQ(garment.joints[j].name, expected[j].first);
    EXPECT_NEAR(glm::distance(garment.joints[j].translation, expected[j].second), 0.0f, 1e-5f) << expected[j].first;
  }
  // a loop of parents ends the walk; a joint without a node keeps what the skin reader gave
  EXPECT_EQ(garment.joints[4].name, "LoopB");
  EXPECT_TRUE(std::isfinite(garment.joints[4].translation.z));
  EXPECT_EQ(garment.joints[5], (SkinJoint{"joint_5", glm::vec3(0.0f)}));
}
}  // namespace
}  // namespace tvl::red4::cloth_bridge_cases
