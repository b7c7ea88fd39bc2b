// Small animation fixtures for the reader and pose tests: scenes from the test kit's walk
// builder, read back through the GLB reader.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "red4/anim/anim.h"
#include "testkit/lib/walk_builder.h"

namespace tvl::red4::anim_test {

using testkit::WalkBuildChannel;
using testkit::WalkBuildNode;
using testkit::WalkBuildScene;

inline const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

// A GLB of `scene` after `edit` changed its document.
inline std::vector<std::uint8_t> edited_walk(const WalkBuildScene& scene, const std::function<void(Json&)>& edit) {
  GlbContainer file = testkit::build_walk_document(scene);
  if (edit) edit(file.json);
  return write_glb_container(file.json, file.bin);
}

// The error text of a failed read, or "(read)".
inline std::string error_of(const Red4Result<GltfAnimation>& result) {
  return result ? std::string("(read)") : result.error().text();
}

// `scene` read back as its animation `name`; fails the test when it does not read.
inline GltfAnimation read_back(const WalkBuildScene& scene, const std::string& name = "walk_0") {
  auto animation = read_glb_animation(testkit::build_walk_glb(scene), name);
  EXPECT_TRUE(animation.has_value()) << error_of(animation);
  return animation.value_or(GltfAnimation{});
}

// A translation channel of node `node`.
inline WalkBuildChannel translation(std::size_t node, std::vector<float> times, std::vector<glm::vec3> values,
                                    std::string interpolation = "LINEAR") {
  WalkBuildChannel channel{node, "translation", std::move(times), {}, std::move(interpolation)};
  for (glm::vec3 v : values) channel.values.emplace_back(v, 0.0f);
  return channel;
}

// A rotation channel of node `node`.
inline WalkBuildChannel rotation(std::size_t node, std::vector<float> times, std::vector<glm::quat> values,
                                 std::string interpolation = "LINEAR") {
  WalkBuildChannel channel{node, "rotation", std::move(times), {}, std::move(interpolation)};
  for (glm::quat q : values) channel.values.emplace_back(q.x, q.y, q.z, q.w);
  return channel;
}

// One root node "Root" and one child "Hips" at (0, 1, 0), with the given channels as "walk_0".
inline WalkBuildScene two_nodes(std::vector<WalkBuildChannel> channels) {
  WalkBuildScene scene;
  scene.nodes = {{"Root", -1, glm::vec3(0.0f), kIdentity}, {"Hips", 0, glm::vec3(0.0f, 1.0f, 0.0f), kIdentity}};
  scene.animations.push_back({"walk_0", std::move(channels)});
  return scene;
}

inline void expect_quat_near(glm::quat actual, glm::quat expected, float tolerance, const std::string& what = "") {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
  EXPECT_NEAR(actual.w, expected.w, tolerance) << what;
}

inline void expect_vec3_near(glm::vec3 actual, glm::vec3 expected, float tolerance, const std::string& what = "") {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

}  // namespace tvl::red4::anim_test
