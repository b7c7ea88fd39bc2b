// The sample game's walks and rigs: for each of the three locomotion rigs (woman_average,
// man_average, man_big) a rig with the body skeleton's joints and the corpo unarmed relaxed
// locomotion, whose "walk_0" is one gait cycle: the hips travel forward (game +y) with bob and
// sway, thighs, knees and arms swing in opposition, the spine turns a little.
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>

#include "red4/glb/mesh.h"
#include "testkit/lib/sample_game_builder.h"
#include "testkit/lib/walk_builder.h"

namespace tvl::testkit {

namespace {

constexpr float kFullTurn = 2.0f * std::numbers::pi_v<float>;

// The rig of a skeleton (game axes), its bones unrotated.
Json skeleton_rig(std::span<const HumanoidJoint> skeleton) {
  std::vector<RigJoint> joints;
  for (const HumanoidJoint& joint : skeleton) joints.push_back({joint.name, joint.parent, joint.position});
  return rig_document(rig_bones(joints));
}

// One gait cycle over the skeleton, in glTF axes.
WalkBuildScene walk_scene(std::span<const HumanoidJoint> skeleton, SampleRng rng) {
  WalkBuildScene scene;
  auto index_of = [&](std::string_view name) {
    for (std::size_t i = 0; i < skeleton.size(); ++i)
      if (skeleton[i].name == name) return i;
    return std::size_t{0};
  };
  for (const HumanoidJoint& joint : skeleton) {
    const glm::vec3 parent = joint.parent >= 0 ? skeleton[static_cast<std::size_t>(joint.parent)].position : glm::vec3(0.0f);
    scene.nodes.push_back({joint.name, joint.parent, red4::gltf_from_game(joint.position - parent), glm::quat(1, 0, 0, 0)});
  }
  const int frames = 32;
  const float fps = 30.0f, cycle = static_cast<float>(frames) / fps;
  const float speed = rng.uniform(1.25f, 1.45f), bob = rng.uniform(0.02f, 0.035f), sway = rng.uniform(0.015f, 0.03f);
  const float leg_swing = rng.uniform(0.38f, 0.48f), arm_swing = rng.uniform(0.22f, 0.32f);
  const glm::vec3 hips_rest = skeleton[index_of("Hips")].position;

  WalkBuildAnimation walk;
  walk.name = "walk_0";
  WalkBuildChannel hips{index_of("Hips"), "translation", {}, {}};
  struct Swing {
    const char* joint;
    glm::vec3 axis;  // glTF axes
    float amplitude, phase, bias;
    bool one_sided;  // knees and elbows only bend one way
  };
  const Swing swings[] = {
      {"LeftUpLeg", {-1, 0, 0}, leg_swing, 0.0f, 0.0f, false},      {"RightUpLeg", {-1, 0, 0}, leg_swing, kFullTurn / 2, 0.0f, false},
      {"LeftLeg", {-1, 0, 0}, -0.7f, -0.8f, 0.0f, true},             {"RightLeg", {-1, 0, 0}, -0.7f, kFullTurn / 2 - 0.8f, 0.0f, true},
      {"LeftArm", {-1, 0, 0}, arm_swing, kFullTurn / 2, 0.0f, false},     {"RightArm", {-1, 0, 0}, arm_swing, 0.0f, 0.0f, false},
      {"LeftForeArm", {-1, 0, 0}, 0.15f, kFullTurn / 2, 0.2f, false},     {"RightForeArm", {-1, 0, 0}, 0.15f, 0.0f, 0.2f, false},
      {"Spine1", {0, 1, 0}, 0.06f, 0.0f, 0.0f, false},              {"Spine3", {0, 1, 0}, -0.05f, 0.0f, 0.0f, false}};
  std::vector<WalkBuildChannel> rotations;
  for (const Swing& swing : swings) rotations.push_back({index_of(swing.joint), "rotation", {}, {}});
  for (int frame = 0; frame <= frames; ++frame) {
    const float t = static_cast<float>(frame) / fps;
    const float phase = kFullTurn * t / cycle;
    // game axes: forward is +y, up is z
    const glm::vec3 game{hips_rest.x - sway * std::sin(phase), hips_rest.y + speed * t,
                         hips_rest.z + bob * std::cos(2.0f * phase)};
    hips.times.push_back(t);
    hips.values.emplace_back(red4::gltf_from_game(game), 0.0f);
    for (std::size_t s = 0; s < std::size(swings); ++s) {
      const Swing& swing = swings[s];
      float wave = std::sin(phase + swing.phase);
      if (swing.one_sided) wave = std::max(0.0f, wave);
      const glm::quat q = glm::angleAxis(swing.bias + swing.amplitude * wave, swing.axis);
      rotations[s].times.push_back(t);
      rotations[s].values.emplace_back(q.x, q.y, q.z, q.w);
    }
  }
  walk.channels.push_back(std::move(hips));
  for (WalkBuildChannel& channel : rotations) walk.channels.push_back(std::move(channel));
  scene.animations.push_back(std::move(walk));
  return scene;
}

}  // namespace

SampleResult add_sample_animations(SampleGameBuilder& builder) {
  const std::string archive(kSampleAnimationArchive);
  struct Rig {
    const char* name;
    const char* prefix;
    HumanoidShape shape;
  };
  HumanoidShape big = masculine_humanoid();
  big.height = 1.12f;
  big.girth = 1.18f;
  const Rig rigs[] = {{"woman_average", "wa", feminine_humanoid()}, {"man_average", "ma", masculine_humanoid()},
                      {"man_big", "mb", big}};
  for (const Rig& rig : rigs) {
    const std::vector<HumanoidJoint> skeleton = humanoid_skeleton(rig.shape);
    const std::string rig_path = fmt::format("base\\characters\\base_entities\\{0}\\{0}.rig", rig.name);
    builder.add_resource(archive, rig_path, skeleton_rig(skeleton));
    const std::string anims_path = fmt::format(
        "base\\animations\\npc\\gameplay\\{}\\corpo\\unarmed\\{}_corpo_unarmed_locomotion_relaxed.anims", rig.name, rig.prefix);
    AnimsResource anims;
    anims.glb = build_walk_glb(walk_scene(skeleton, builder.rng(anims_path)));
    anims.animation_names = {"walk_0"};
    anims.rig = rig_path;
    builder.add_resource(archive, anims_path, anims_document(anims));
  }
  return {};
}

}  // namespace tvl::testkit
