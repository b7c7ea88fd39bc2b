// Animation GLB writing: one tightly packed, 4-byte aligned buffer view per accessor, key
// times as float SCALAR with bounds (glTF asks for them on sampler inputs).
#include "testkit/lib/walk_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tvl::testkit {

namespace {

// Appends each accessor's data to the container's binary chunk at once, but holds the accessor and
// view lists back until finish() moves them into the JSON. Call finish() once, after the last
// add().
struct AccessorWriter {
  red4::GlbContainer& file;
  Json accessors = Json::array();
  Json views = Json::array();

  std::size_t add(const void* data, std::size_t bytes, std::uint32_t component, const char* type, std::size_t count,
                  bool normalized, Json min = nullptr, Json max = nullptr) {
    // Pads before the offset is taken, so that the view starts on a multiple of four: a size of 13
    // grows to 16, while 12 stays 12.
    file.bin.resize((file.bin.size() + 3) & ~std::size_t{3}, 0);
    const std::size_t offset = file.bin.size();
    file.bin.resize(offset + bytes);
    // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
    if (bytes > 0) std::memcpy(file.bin.data() + offset, data, bytes);
    views.push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes}});
    Json accessor = {{"bufferView", views.size() - 1}, {"componentType", component}, {"count", count}, {"type", type}};
    if (normalized) accessor["normalized"] = true;
    if (!min.is_null()) accessor["min"] = std::move(min);
    if (!max.is_null()) accessor["max"] = std::move(max);
    accessors.push_back(std::move(accessor));
    return accessors.size() - 1;
  }

  void finish() {
    // The last view may end unaligned, so the chunk is padded once more before its size becomes
    // the buffer's byteLength.
    file.bin.resize((file.bin.size() + 3) & ~std::size_t{3}, 0);
    file.json["accessors"] = std::move(accessors);
    file.json["bufferViews"] = std::move(views);
    file.json["buffers"] = Json::array({Json{{"byteLength", file.bin.size()}}});
  }
};

// A component stored as a normalised integer of the given type (glTF's rounding rule).
template <typename T>
void append_normalised(std::vector<std::uint8_t>& out, float value, float scale) {
  // Signed types clamp to -1..1 and unsigned ones to 0..1, so the cast cannot overflow. As a
  // signed byte, -1 becomes -127 and 0.5 becomes 64 (63.5 rounded away from zero); -128 never
  // occurs.
  const float clamped = std::clamp(value, std::is_signed_v<T> ? -1.0f : 0.0f, 1.0f);
  const T stored = static_cast<T>(std::round(clamped * scale));
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &stored, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Packs the channel's keys without gaps and returns the index of their accessor. Rotations write
// all four components; other paths write three and drop the vector's fourth.
std::size_t add_values(AccessorWriter& writer, const WalkBuildChannel& channel) {
  const int width = channel.path == "rotation" ? 4 : 3;
  std::vector<std::uint8_t> bytes;
  for (const glm::vec4& value : channel.values) {
    for (int c = 0; c < width; ++c) {
      switch (channel.value_component) {
        case red4::kComponentByte: append_normalised<std::int8_t>(bytes, value[c], 127.0f); break;
        case red4::kComponentUnsignedByte: append_normalised<std::uint8_t>(bytes, value[c], 255.0f); break;
        case red4::kComponentShort: append_normalised<std::int16_t>(bytes, value[c], 32767.0f); break;
        case red4::kComponentUnsignedShort: append_normalised<std::uint16_t>(bytes, value[c], 65535.0f); break;
        default: {
          std::uint8_t raw[4];
          std::memcpy(raw, &value[c], 4);
          bytes.insert(bytes.end(), raw, raw + 4);
        }
      }
    }
  }
  const bool normalized = channel.value_component != red4::kComponentFloat;
  return writer.add(bytes.data(), bytes.size(), channel.value_component, width == 4 ? "VEC4" : "VEC3",
                    channel.values.size(), normalized);
}

Json vector_json(std::initializer_list<float> values) {
  Json out = Json::array();
  for (float v : values) out.push_back(json_f32(v));
  return out;
}

}  // namespace

// Nodes keep their positions from the scene, so parent and channel indices hold in the document
// without remapping.
red4::GlbContainer build_walk_document(const WalkBuildScene& scene) {
  red4::GlbContainer file;
  file.json = {{"asset", {{"generator", "corvane testkit"}, {"version", "2.0"}}}};

  // nodes with their children lists; the roots make the scene
  Json nodes = Json::array();
  Json roots = Json::array();
  for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
    const WalkBuildNode& node = scene.nodes[i];
    Json entry = {{"name", node.name}};
    const glm::quat& q = node.rotation;
    // An identity rotation is glTF's default and is left out. The quaternion's constructor takes w
    // first, whereas glTF stores x, y, z, w.
    if (q != glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) entry["rotation"] = vector_json({q.x, q.y, q.z, q.w});
    if (node.translation != glm::vec3(0.0f))
      entry["translation"] = vector_json({node.translation.x, node.translation.y, node.translation.z});
    Json children = Json::array();
    // The scene names each node's parent but glTF wants lists of children, so every node is
    // scanned for those pointing at i. With Hips (1) under Root (0), Root gets [1].
    for (std::size_t j = 0; j < scene.nodes.size(); ++j)
      if (scene.nodes[j].parent == static_cast<int>(i)) children.push_back(j);
    // glTF does not allow an empty children array, so leaves have no such key.
    if (!children.empty()) entry["children"] = std::move(children);
    nodes.push_back(std::move(entry));
    if (node.parent < 0) roots.push_back(i);
  }
  file.json["scene"] = 0;
  file.json["scenes"] = Json::array({Json{{"nodes", std::move(roots)}}});
  file.json["nodes"] = std::move(nodes);

  AccessorWriter writer{file};
  Json animations = Json::array();
  for (const WalkBuildAnimation& animation : scene.animations) {
    Json samplers = Json::array();
    Json channels = Json::array();
    for (const WalkBuildChannel& channel : animation.channels) {
      // Bounds left null are omitted by add(), which is what happens for a channel without keys.
      Json min = nullptr, max = nullptr;
      if (!channel.times.empty()) {
        const auto [lo, hi] = std::minmax_element(channel.times.begin(), channel.times.end());
        min = vector_json({*lo});
        max = vector_json({*hi});
      }
      const std::size_t input = writer.add(channel.times.data(), channel.times.size() * 4, red4::kComponentFloat,
                                           "SCALAR", channel.times.size(), false, std::move(min), std::move(max));
      const std::size_t output = add_values(writer, channel);
      Json sampler = {{"input", input}, {"output", output}};
      if (!channel.interpolation.empty()) sampler["interpolation"] = channel.interpolation;
      samplers.push_back(std::move(sampler));
      // The sampler was pushed just before, so its index is the list's size minus one. Channels
      // and samplers therefore pair up one to one within an animation.
      channels.push_back({{"sampler", samplers.size() - 1}, {"target", {{"node", channel.node}, {"path", channel.path}}}});
    }
    animations.push_back({{"name", animation.name}, {"channels", std::move(channels)}, {"samplers", std::move(samplers)}});
  }
  if (!scene.animations.empty()) file.json["animations"] = std::move(animations);
  writer.finish();
  return file;
}

std::vector<std::uint8_t> build_walk_glb(const WalkBuildScene& scene) {
  const red4::GlbContainer file = build_walk_document(scene);
  return red4::write_glb_container(file.json, file.bin);
}

// Builds a small humanoid rig and one walk animation of five channels: the hips' translation and
// the rotations of both thighs and both upper arms. The add helper returns the new node's index,
// so a parent must be added before its children.
WalkBuildScene synthetic_walk(const SyntheticWalkParams& params) {
  WalkBuildScene scene;
  auto add = [&](std::string name, int parent, glm::vec3 translation) {
    scene.nodes.push_back({std::move(name), parent, translation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f)});
    return static_cast<int>(scene.nodes.size() - 1);
  };
  // rig: metres, glTF axes, the character faces -z
  const int root = add("Root", -1, {0.0f, 0.0f, 0.0f});
  const int hips = add("Hips", root, {0.0f, params.hip_height, 0.0f});
  const int spine = add("Spine", hips, {0.0f, 0.1f, 0.0f});
  const int spine1 = add("Spine1", spine, {0.0f, 0.15f, 0.0f});
  const int spine2 = add("Spine2", spine1, {0.0f, 0.15f, 0.0f});
  const int neck = add("Neck", spine2, {0.0f, 0.12f, 0.0f});
  add("Head", neck, {0.0f, 0.1f, 0.0f});
  int thighs[2];
  int arms[2];
  for (int side = 0; side < 2; ++side) {
    const std::string prefix = side == 0 ? "Left" : "Right";
    const float x = side == 0 ? 0.1f : -0.1f;
    // Translations are relative to the parent. From the hips down to the toes the drops sum to
    // 0.05 + 0.45 + 0.42 + 0.05 = 0.97, so a hip height of 0.97 puts the toes at y = 0 in the rest
    // pose.
    thighs[side] = add(prefix + "UpLeg", hips, {x, -0.05f, 0.0f});
    const int leg = add(prefix + "Leg", thighs[side], {0.0f, -0.45f, 0.0f});
    const int foot = add(prefix + "Foot", leg, {0.0f, -0.42f, 0.0f});
    add(prefix + "ToeBase", foot, {0.0f, -0.05f, -0.12f});
    const int shoulder = add(prefix + "Shoulder", spine2, {x * 0.5f, 0.1f, 0.0f});
    arms[side] = add(prefix + "Arm", shoulder, {x * 1.2f, 0.0f, 0.0f});
    const int forearm = add(prefix + "ForeArm", arms[side], {0.0f, -0.28f, 0.0f});
    add(prefix + "Hand", forearm, {0.0f, -0.25f, 0.0f});
  }

  // one gait cycle: keys at every frame, the last one at the cycle's end
  WalkBuildAnimation walk;
  walk.name = params.animation;
  // The cycle length in seconds: 30 frames at 30 fps last 1 second. Both values must be positive,
  // as the phase below divides by this.
  const float cycle = static_cast<float>(params.frames) / params.fps;
  const float tau = 2.0f * std::numbers::pi_v<float>;
  WalkBuildChannel hip_motion{static_cast<std::size_t>(hips), "translation", {}, {}};
  WalkBuildChannel swings[4];
  // The order here must match that of the angles computed for each frame below.
  const int swung[4] = {thighs[0], thighs[1], arms[0], arms[1]};
  for (int s = 0; s < 4; ++s) swings[s] = {static_cast<std::size_t>(swung[s]), "rotation", {}, {}};
  // The inclusive bound gives frames + 1 keys. The last has a phase of one full turn, so the limbs
  // end in their starting pose while the hips have moved on by speed times cycle.
  for (int frame = 0; frame <= params.frames; ++frame) {
    const float t = static_cast<float>(frame) / params.fps;
    const float phase = tau * t / cycle;
    hip_motion.times.push_back(t);
    // An animated translation replaces the node's own, hence the hip height is added again. The
    // bob runs at twice the phase, peaking at the start and middle of the cycle and lowest at its
    // quarters, while the sway goes to each side once. Forward travel is towards -z.
    hip_motion.values.emplace_back(params.sway * std::sin(phase), params.hip_height + params.bob * std::cos(2.0f * phase),
                                   -params.speed * t, 0.0f);
    // left thigh and right arm swing together, against the right thigh and left arm
    const float angles[4] = {params.leg_swing * std::sin(phase), -params.leg_swing * std::sin(phase),
                             -params.arm_swing * std::sin(phase), params.arm_swing * std::sin(phase)};
    for (int s = 0; s < 4; ++s) {
      // A positive angle about x swings a limb that hangs down towards -z, which is forward. At a
      // quarter of the cycle the left thigh is thus fully forward and the right one fully back.
      const glm::quat q = glm::angleAxis(angles[s], glm::vec3(1.0f, 0.0f, 0.0f));
      swings[s].times.push_back(t);
      // Stored as x, y, z, w, the order in which add_values writes the components.
      swings[s].values.emplace_back(q.x, q.y, q.z, q.w);
    }
  }
  walk.channels.push_back(std::move(hip_motion));
  for (WalkBuildChannel& swing : swings) walk.channels.push_back(std::move(swing));
  scene.animations.push_back(std::move(walk));
  return scene;
}

}  // namespace tvl::testkit
