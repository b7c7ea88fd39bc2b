/*
 * Builds small walk scenes, serialises them to GLB bytes and checks what read_glb_animation makes
 * of them: node order, rest transforms, tracks, duration, or the exact error text. Scenes the
 * builder can describe go through read_back, while edited_walk changes the JSON document between
 * building and serialising. The rule tables apply each edit to a fresh document of one base scene,
 * and error_of folds success and failure into one string, so "(read)" in an error column means the
 * oddity is tolerated. Where the stored bytes themselves matter, the tests patch the BIN data and
 * write the container again.
 */
#include "red4/anim/anim.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "tests/red4/anim/anim_test_support.h"

namespace tvl::red4 {
namespace {

using namespace anim_test;

TEST(AnimRead, SyntheticWalk) {
  const WalkBuildScene scene = testkit::synthetic_walk();
  const GltfAnimation walk = read_back(scene);
  EXPECT_EQ(walk.name, "walk_0");
  ASSERT_EQ(walk.nodes.size(), scene.nodes.size());
  for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
    // The builder marks a root with parent -1 while the reader leaves the parent empty, so the
    // comparison is on whether a parent exists.
    EXPECT_EQ(walk.nodes[i].name, scene.nodes[i].name);
    EXPECT_EQ(walk.nodes[i].parent.has_value(), scene.nodes[i].parent >= 0);
  }
  // 33 keys have 32 intervals between them, so at 30 keys a second the last one falls at 32/30 s,
  // not 33/30.
  EXPECT_FLOAT_EQ(walk.duration, 32.0f / 30.0f);
  ASSERT_EQ(walk.tracks.size(), 5u);
  EXPECT_EQ(walk.tracks[0].kind, TrackKind::Translation);
  EXPECT_EQ(walk.nodes[walk.tracks[0].node].name, "Hips");
  EXPECT_EQ(walk.tracks[1].kind, TrackKind::Rotation);
  EXPECT_EQ(walk.tracks[1].times.size(), 33u);

  // every node once, each after its parent
  ASSERT_EQ(walk.order.size(), walk.nodes.size());
  // Inverts the order: position[n] is where node n comes up, and -1 marks a node that is absent.
  // As the order has as many entries as there are nodes, finding every node in it also rules out
  // duplicates.
  std::vector<int> position(walk.nodes.size(), -1);
  for (std::size_t k = 0; k < walk.order.size(); ++k) position[walk.order[k]] = static_cast<int>(k);
  for (std::size_t i = 0; i < walk.nodes.size(); ++i) {
    ASSERT_GE(position[i], 0);
    if (walk.nodes[i].parent) {
      EXPECT_LT(position[*walk.nodes[i].parent], position[i]) << walk.nodes[i].name;
    }
  }
  // rest: the left foot sits at the sum of its chain's offsets
  const auto foot = std::find_if(walk.nodes.begin(), walk.nodes.end(), [](const RigNode& n) { return n.name == "LeftFoot"; });
  // Each joint on this chain has an identity rest rotation or one that leaves the offsets alone,
  // so the expected height is plain addition: 1.0 - 0.05 - 0.45 - 0.42 = 0.08.
  expect_vec3_near(walk.rest_world[foot - walk.nodes.begin()].translation, {0.1f, 1.0f - 0.05f - 0.45f - 0.42f, 0.0f}, 1e-6f);
}

TEST(AnimRead, BreadthFirstOrderAndWorldTransforms) {
  WalkBuildScene scene;
  // Only the root "a" is turned, so the positions of "c" and "e" are right only if a parent's
  // world rotation is applied to the child's offset.
  const glm::quat quarter_y = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
  // node 0's child 2 and node 1 (a second root) with child 3: roots first, then children
  scene.nodes = {{"a", -1, {1, 0, 0}, quarter_y}, {"b", -1, {0, 0, 0}, kIdentity}, {"c", 0, {0, 0, 1}, kIdentity},
                 {"d", 1, {0, 2, 0}, kIdentity}, {"e", 2, {1, 0, 0}, kIdentity}};
  scene.animations.push_back({"walk_0", {}});
  const GltfAnimation animation = read_back(scene);
  // Level by level gives roots 0 and 1, then their children 2 and 3, then 4. A depth-first walk
  // would give 0, 2, 4, 1, 3, which also keeps parents first but is not the order expected here.
  EXPECT_EQ(animation.order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // c: a's translation plus a quarter turn about y applied to (0, 0, 1)
  expect_vec3_near(animation.rest_world[2].translation, {2.0f, 0.0f, 0.0f}, 1e-6f);
  // The node "e" inherits the quarter turn through "c", which has no rotation of its own: (1, 0,
  // 0) turns to (0, 0, -1), and added to (2, 0, 0) that makes (2, 0, -1).
  expect_vec3_near(animation.rest_world[4].translation, {2.0f, 0.0f, -1.0f}, 1e-6f);
  expect_quat_near(animation.rest_world[4].rotation, quarter_y, 1e-6f);
  // The animation has no channels at all, which is read as a duration of zero and not as an error.
  EXPECT_EQ(animation.duration, 0.0f);

  // a child listed before its parent in the file is still placed after it
  WalkBuildScene reversed;
  reversed.nodes = {{"child", 1, {}, kIdentity}, {"parent", -1, {}, kIdentity}};
  reversed.animations.push_back({"walk_0", {}});
  // The entries are node indices, so {1, 0} means the parent, stored second, is placed first.
  EXPECT_EQ(read_back(reversed).order, (std::vector<std::size_t>{1, 0}));
}

TEST(AnimRead, ChoosingTheAnimation) {
  // Both animations are called "walk_0" and differ only in their last key, 1 s against 2 s, so the
  // duration tells which one was picked.
  WalkBuildScene scene = two_nodes({translation(1, {0, 1}, {{0, 1, 0}, {0, 1, 1}})});
  scene.animations.push_back({"walk_0", {translation(1, {0, 2}, {{0, 1, 0}, {0, 1, 1}})}});
  EXPECT_FLOAT_EQ(read_back(scene).duration, 1.0f);  // the first of two with the name

  // A name that is not text matches nothing and does not fail the read, so the search goes on to
  // the second animation with its 2 s.
  auto nameless_first = edited_walk(scene, [](Json& d) { d["animations"][0]["name"] = 5; });
  EXPECT_FLOAT_EQ(read_glb_animation(nameless_first, "walk_0")->duration, 2.0f);

  auto missing = read_glb_animation(testkit::build_walk_glb(scene), "walk_1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), Red4Error::not_found("no animation named walk_1 in the file"));
  // A missing list and one of the wrong JSON type both count as having no animations, so the
  // caller gets the same not-found error as for an unknown name.
  for (auto edit : std::vector<std::function<void(Json&)>>{[](Json& d) { d.erase("animations"); },
                                                            [](Json& d) { d["animations"] = Json::object(); }})
    EXPECT_EQ(read_glb_animation(edited_walk(scene, edit), "walk_0").error(),
              Red4Error::not_found("no animation named walk_0 in the file"));

  const std::vector<std::uint8_t> not_glb = {'n', 'o', 'p', 'e'};
  // Unreadable container bytes give a format error, which keeps them apart from the not-found
  // error of a sound file without the animation.
  EXPECT_EQ(read_glb_animation(not_glb, "walk_0").error(), Red4Error::format("not a glTF 2.0 binary file"));
}

TEST(AnimRead, NodeRules) {
  // No channels are given, so the outcome depends on the nodes alone; with a track present, the
  // case that replaces the node list would fail on the track's target instead.
  const WalkBuildScene scene = two_nodes({});
  struct Case {
    const char* rule;
    // Root is node 0 and lists node 1, Hips. Making Hips list node 0 therefore closes a loop,
    // while listing itself replaces its parent with itself and is reported as a bad parent.
    std::function<void(Json&)> edit;
    // A bad entry in a children array is an error, but a children or nodes value that is no array
    // counts as empty and reads. Node errors also win over a missing animation, so the nodes are
    // checked first.
    std::string error;
  } cases[] = {
      {"child beyond the nodes", [](Json& d) { d["nodes"][1]["children"] = {2}; }, "node 1 has a child the file does not have"},
      {"child as text", [](Json& d) { d["nodes"][0]["children"] = {"1"}; }, "node 0 has a child the file does not have"},
      {"negative child", [](Json& d) { d["nodes"][0]["children"] = {-1}; }, "node 0 has a child the file does not have"},
      {"child written as 1.0", [](Json& d) { d["nodes"][0]["children"] = {1.0}; }, "node 0 has a child the file does not have"},
      {"node error before the missing animation", [](Json& d) { d["nodes"][1]["children"] = {9}; d.erase("animations"); },
       "node 1 has a child the file does not have"},
      {"own child", [](Json& d) { d["nodes"][1]["children"] = {1}; }, "node Hips has a bad parent"},
      {"two nodes listing each other", [](Json& d) { d["nodes"][1]["children"] = {0}; }, "the rig's nodes form a loop"},
      {"children not an array", [](Json& d) { d["nodes"][0]["children"] = 1; }, "(read)"},
      {"nodes not an array", [](Json& d) { d["nodes"] = Json::object(); }, "(read)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(read_glb_animation(edited_walk(scene, c.edit), "walk_0")), c.error) << c.rule;
}

TEST(AnimRead, NodeFields) {
  WalkBuildScene scene = two_nodes({});
  // Three more children of Root give each odd field value a node of its own; their names are set
  // or removed in the edit below.
  scene.nodes.push_back({"", 0, {}, kIdentity});
  scene.nodes.push_back({"", 0, {}, kIdentity});
  scene.nodes.push_back({"", 0, {}, kIdentity});
  auto bytes = edited_walk(scene, [](Json& d) {
    Json& nodes = d["nodes"];
    nodes[0]["rotation"] = {0, 0, 1};                  // three numbers: identity
    nodes[0]["translation"] = {1, "a", 2, 3};          // the text is skipped
    // The file stores rotations as x, y, z, w, so this is z = 2, which scales to z = 1.
    nodes[1]["rotation"] = {0, 0, 2, 0};               // normalised
    nodes[2].erase("name");                            // node_2
    nodes[2]["rotation"] = {0, 0, 0, 0};               // zero length: identity
    nodes[3]["name"] = 3;                              // node_3
    // 1e30 squared is 1e60, far above the f32 maximum of about 3.4e38, so a length worked out in
    // plain f32 would be infinite. The expected result is sqrt(0.5) for both x and w.
    nodes[3]["rotation"] = {1e30, 0, 0, 1e30};         // normalised without overflowing
    nodes[3]["translation"] = {1, 2};                  // two numbers: zero
    nodes[4]["name"] = "";                             // an empty text is a name
    // 1e39 fits a JSON double but not an f32. Dividing infinity by an infinite length would give
    // NaN, hence the fallback to identity.
    nodes[4]["rotation"] = {1e39, 0, 0, 0};            // infinite as f32: identity
  });
  auto animation = read_glb_animation(bytes, "walk_0");
  ASSERT_TRUE(animation.has_value()) << error_of(animation);
  const auto& nodes = animation->nodes;
  EXPECT_EQ(nodes[0].rotation, kIdentity);
  // The non-number is dropped before counting, so {1, "a", 2, 3} still yields three numbers and is
  // used, unlike the two-number translation of node 3.
  EXPECT_EQ(nodes[0].translation, glm::vec3(1, 2, 3));
  // The glm constructor takes w first, so the last argument is z.
  EXPECT_EQ(nodes[1].rotation, glm::quat(0, 0, 0, 1));
  EXPECT_EQ(nodes[2].name, "node_2");
  EXPECT_EQ(nodes[2].rotation, kIdentity);
  EXPECT_EQ(nodes[3].name, "node_3");
  expect_quat_near(nodes[3].rotation, glm::quat(std::sqrt(0.5f), std::sqrt(0.5f), 0, 0), 1e-7f);
  EXPECT_EQ(nodes[3].translation, glm::vec3(0.0f));
  EXPECT_EQ(nodes[4].name, "");
  EXPECT_EQ(nodes[4].rotation, kIdentity);
  // The w of a quaternion product sums terms from all four components of both factors, so a NaN
  // anywhere in a parent or child rotation shows up in it.
  for (const JointTransform& world : animation->rest_world) EXPECT_FALSE(std::isnan(world.rotation.w));

  // a child listed by two nodes takes the later one as parent
  auto twice = edited_walk(scene, [](Json& d) {
    // This replaces Root's list, so nodes 3 and 4 become roots, and node 2 is claimed first by
    // node 0 and then by node 1.
    d["nodes"][0]["children"] = {1, 2};
    d["nodes"][1]["children"] = {2};
  });
  EXPECT_EQ(read_glb_animation(twice, "walk_0")->nodes[2].parent, std::optional<std::size_t>(1));
}

TEST(AnimRead, ChannelsAndSamplers) {
  const WalkBuildScene scene = two_nodes({translation(1, {0, 1}, {{0, 1, 0}, {0, 1, 2}}),
                                          rotation(1, {0, 0.5f}, {kIdentity, kIdentity}, "STEP")});
  // Returns the result without unwrapping it, so the same lambda serves cases that succeed and
  // cases that fail. An empty function leaves the document unchanged.
  auto read = [&](const std::function<void(Json&)>& edit) { return read_glb_animation(edited_walk(scene, edit), "walk_0"); };

  auto plain = read(nullptr);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->tracks[0].interpolation, Interpolation::Linear);
  EXPECT_EQ(plain->tracks[1].interpolation, Interpolation::Step);
  EXPECT_EQ(plain->tracks[0].translations[1], glm::vec3(0, 1, 2));

  // These edits all make channel 0 something the reader does not animate. Such a channel is left
  // out without an error, and the untouched rotation channel moves up to be track 0.
  struct Skip {
    const char* rule;
    std::function<void(Json&)> edit;
  } skips[] = {
      {"scale", [](Json& d) { d["animations"][0]["channels"][0]["target"]["path"] = "scale"; }},
      {"weights", [](Json& d) { d["animations"][0]["channels"][0]["target"]["path"] = "weights"; }},
      {"no path", [](Json& d) { d["animations"][0]["channels"][0]["target"].erase("path"); }},
      {"no node", [](Json& d) { d["animations"][0]["channels"][0]["target"].erase("node"); }},
      {"no target", [](Json& d) { d["animations"][0]["channels"][0].erase("target"); }},
      {"node as text", [](Json& d) { d["animations"][0]["channels"][0]["target"]["node"] = "1"; }},
  };
  for (const Skip& s : skips) {
    auto skipped = read(s.edit);
    ASSERT_TRUE(skipped.has_value()) << s.rule << ": " << error_of(skipped);
    ASSERT_EQ(skipped->tracks.size(), 1u) << s.rule;
    EXPECT_EQ(skipped->tracks[0].kind, TrackKind::Rotation) << s.rule;
  }

  // Once a channel has a usable target and path, its other faults fail the whole read. A node
  // given as text is skipped above, but a whole number past the node list is an error.
  struct Case {
    const char* rule;
    std::function<void(Json&)> edit;
    // An accessor index that is absent or not a number turns into the largest 64-bit value,
    // 18446744073709551615, so it fails the ordinary lookup and appears in the message. A missing
    // or non-text interpolation is accepted.
    std::string error;
  } cases[] = {
      {"no interpolation", [](Json& d) { d["animations"][0]["samplers"][1].erase("interpolation"); }, "(read)"},
      {"interpolation not text", [](Json& d) { d["animations"][0]["samplers"][1]["interpolation"] = 1; }, "(read)"},
      {"cubic spline", [](Json& d) { d["animations"][0]["samplers"][0]["interpolation"] = "CUBICSPLINE"; },
       "walk_0: CUBICSPLINE interpolation is not supported"},
      {"lower-case step", [](Json& d) { d["animations"][0]["samplers"][0]["interpolation"] = "step"; },
       "walk_0: step interpolation is not supported"},
      {"sampler beyond the list", [](Json& d) { d["animations"][0]["channels"][1]["sampler"] = 2; }, "walk_0: a channel has no sampler"},
      {"no sampler", [](Json& d) { d["animations"][0]["channels"][0].erase("sampler"); }, "walk_0: a channel has no sampler"},
      {"no samplers, unnamed animation",
       [](Json& d) {
         // With the whole list gone no sampler index can be valid, so the message is the same as
         // for an index beyond the list.
         d["animations"][0].erase("samplers");
         d["animations"][0]["name"] = "walk_0";
       },
       "walk_0: a channel has no sampler"},
      {"no input", [](Json& d) { d["animations"][0]["samplers"][0].erase("input"); }, "accessor 18446744073709551615 missing"},
      {"output as text", [](Json& d) { d["animations"][0]["samplers"][0]["output"] = "1"; }, "accessor 18446744073709551615 missing"},
      {"track on a missing node", [](Json& d) { d["animations"][0]["channels"][1]["target"]["node"] = 2; },
       "a track targets a node the file does not have"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(read(c.edit)), c.error) << c.rule;
}

TEST(AnimRead, AccessorRules) {
  // channel 0: times accessor 0, values accessor 1 (float VEC3, two keys)
  const WalkBuildScene scene = two_nodes({translation(1, {0, 1}, {{0, 1, 0}, {0, 1, 2}})});
  auto read = [&](const std::function<void(Json&)>& edit) { return read_glb_animation(edited_walk(scene, edit), "walk_0"); };
  struct Case {
    const char* rule;
    // Every edit starts from sound data, so one layout rule at a time is broken. Edits that remove
    // a whole list are reported for accessor 0, because the times are read before the values.
    std::function<void(Json&)> edit;
    std::string error;
  } cases[] = {
      {"accessor beyond the list", [](Json& d) { d["animations"][0]["samplers"][0]["output"] = 7; }, "accessor 7 missing"},
      {"no accessors", [](Json& d) { d.erase("accessors"); }, "accessor 0 missing"},
      {"no bufferView", [](Json& d) { d["accessors"][1].erase("bufferView"); }, "accessor 1 has no bufferView"},
      {"bufferView beyond the list", [](Json& d) { d["accessors"][1]["bufferView"] = 9; }, "accessor 1 has no bufferView"},
      {"no bufferViews", [](Json& d) { d.erase("bufferViews"); }, "accessor 0 has no bufferView"},
      {"unsigned int", [](Json& d) { d["accessors"][1]["componentType"] = 5125; }, "accessor 1: componentType 5125 is not supported"},
      {"no componentType", [](Json& d) { d["accessors"][0].erase("componentType"); }, "accessor 0: componentType 0 is not supported"},
      {"componentType as float", [](Json& d) { d["accessors"][0]["componentType"] = 5126.0; },
       "accessor 0: componentType 0 is not supported"},
      {"count past BIN", [](Json& d) { d["accessors"][1]["count"] = 3; }, "accessor 1 exceeds the BIN chunk"},
      {"offset past BIN", [](Json& d) { d["accessors"][1]["byteOffset"] = 4; }, "accessor 1 exceeds the BIN chunk"},
      {"overflowing product",
       [](Json& d) {
         // After the wrap only the 12 bytes of the last element would remain to check, and those
         // fit in the 24 bytes of values. The range check therefore has to notice the overflow
         // itself.
         d["accessors"][1]["count"] = (1ull << 62) + 1;  // 12 x (count - 1) wraps past 2^64 to 0
       },
       "accessor 1 exceeds the BIN chunk"},
      {"overflowing offsets",
       [](Json& d) {
         // The two offsets add up to 2^64 + 1, which wraps to byte 1 and would look like a valid
         // start near the beginning of BIN.
         d["bufferViews"][1]["byteOffset"] = std::numeric_limits<std::uint64_t>::max();
         d["accessors"][1]["byteOffset"] = 2;
       },
       "accessor 1 exceeds the BIN chunk"},
      {"stride 0 with a large count",
       [](Json& d) {
         // With stride 0 all elements share one address, so a range check alone would pass for
         // four billion of them. The stride rule has to refuse this before the count is acted on.
         d["bufferViews"][1]["byteStride"] = 0;
         d["accessors"][1]["count"] = 4000000000u;
       },
       "accessor 1: byteStride is smaller than its elements"},
      {"stride below the element", [](Json& d) { d["bufferViews"][1]["byteStride"] = 8; },
       "accessor 1: byteStride is smaller than its elements"},
      {"huge count at element stride", [](Json& d) { d["accessors"][0]["count"] = 4000000000u; }, "accessor 0 exceeds the BIN chunk"},
      {"count of 0 reads nothing", [](Json& d) { d["accessors"][0]["count"] = 0; d["accessors"][0]["byteOffset"] = 1u << 31; },
       "a track of Hips has no keys for its times"},
      // a layout number of the wrong kind is refused: read as missing it would move the read
      {"stride as text", [](Json& d) { d["bufferViews"][1]["byteStride"] = "0"; },
       "accessor 1: byteStride is not a whole number of at least 0"},
      {"negative view offset", [](Json& d) { d["bufferViews"][1]["byteOffset"] = -4; },
       "accessor 1: byteOffset is not a whole number of at least 0"},
  };
  // In the zero-count case even an offset of 2^31 raises no range error, as no byte is touched;
  // the read fails later, when the track turns out to have no keys.
  for (const Case& c : cases) EXPECT_EQ(error_of(read(c.edit)), c.error) << c.rule;
}

TEST(AnimRead, InterleavedStride) {
  // two keys of float VEC3 laid out 16 bytes apart
  const WalkBuildScene scene = two_nodes({translation(1, {0, 1}, {{0, 0, 0}, {0, 0, 0}})});
  GlbContainer file = testkit::build_walk_document(scene);
  // The new data goes behind the existing bytes, so the times and their view keep their offsets.
  const std::size_t at = file.bin.size();
  // The 99s are filler between the keys. Reading the values as tightly packed would make the
  // second key (99, 4, 5).
  const float values[8] = {1, 2, 3, 99, 4, 5, 6, 99};
  file.bin.resize(at + sizeof values);
  std::memcpy(file.bin.data() + at, values, sizeof values);
  // Each key takes 12 bytes and starts 16 after the one before, so the second covers bytes 16 to
  // 28 of the 32 in this view.
  file.json["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", at}, {"byteLength", sizeof values}, {"byteStride", 16}});
  // Only the view is swapped; the accessor keeps its count of two, its type and its component
  // type.
  file.json["accessors"][1]["bufferView"] = file.json["bufferViews"].size() - 1;
  file.json["buffers"][0]["byteLength"] = file.bin.size();
  auto animation = read_glb_animation(write_glb_container(file.json, file.bin), "walk_0");
  ASSERT_TRUE(animation.has_value()) << error_of(animation);
  EXPECT_EQ(animation->tracks[0].translations, (std::vector<glm::vec3>{{1, 2, 3}, {4, 5, 6}}));
}

TEST(AnimRead, NormalisedIntegerKeys) {
  struct Case {
    std::uint32_t component;
    // Arguments run w, x, y, z. Halves do not land on a step: 0.5 x 32767 = 16383.5 is stored as
    // 16384 and 0.5 x 65535 = 32767.5 as 32768, which gives the fractions in the expected column.
    glm::quat stored;
    glm::quat read;
  } cases[] = {
      {kComponentShort, glm::quat(1.0f, -1.0f, 0.5f, 0.0f), glm::quat(1.0f, -1.0f, 16384.0f / 32767.0f, 0.0f)},
      {kComponentByte, glm::quat(1.0f, -1.0f, 0.0f, 0.0f), glm::quat(1.0f, -1.0f, 0.0f, 0.0f)},
      {kComponentUnsignedByte, glm::quat(1.0f, 0.0f, 1.0f, 0.0f), glm::quat(1.0f, 0.0f, 1.0f, 0.0f)},
      {kComponentUnsignedShort, glm::quat(0.5f, 1.0f, 0.0f, 0.0f), glm::quat(32768.0f / 65535.0f, 1.0f, 0.0f, 0.0f)},
  };
  for (const Case& c : cases) {
    WalkBuildChannel channel = rotation(1, {0}, {c.stored});
    channel.value_component = c.component;
    const GltfAnimation animation = read_back(two_nodes({channel}));
    ASSERT_EQ(animation.tracks.size(), 1u);
    // The comparison is exact, and most of these quaternions are not of unit length, so it also
    // shows that key rotations are returned as stored, unlike the rest rotations of nodes, which
    // are normalised.
    EXPECT_EQ(animation.tracks[0].rotations[0], c.read) << c.component;
  }

  // the stored extremes: -128 and -32768 read as -1 (not below), 255 and 65535 as 1
  WalkBuildChannel bytes = rotation(1, {0}, {kIdentity});
  bytes.value_component = kComponentByte;
  auto raw = edited_walk(two_nodes({bytes}), nullptr);
  GlbContainer file = *parse_glb_container(raw);
  // View 1 holds the key values, and its first component is the x of the only key.
  const std::size_t at = file.json["bufferViews"][1]["byteOffset"].get<std::size_t>();
  // Dividing by 127 gives -128 / 127, about -1.008, so the reader has to clamp to reach -1.
  file.bin[at] = 0x80;  // x = -128
  auto extreme = read_glb_animation(write_glb_container(file.json, file.bin), "walk_0");
  ASSERT_TRUE(extreme.has_value());
  EXPECT_EQ(extreme->tracks[0].rotations[0].x, -1.0f);

  WalkBuildChannel shorts = rotation(1, {0}, {kIdentity});
  shorts.value_component = kComponentShort;
  file = *parse_glb_container(edited_walk(two_nodes({shorts}), nullptr));
  const std::size_t short_at = file.json["bufferViews"][1]["byteOffset"].get<std::size_t>();
  // Little-endian order puts the low byte first: 0x00 then 0x80 is 0x8000, or -32768. Divided by
  // 32767 that is just below -1 and is clamped as well.
  file.bin[short_at] = 0x00;
  file.bin[short_at + 1] = 0x80;  // x = -32768
  EXPECT_EQ(read_glb_animation(write_glb_container(file.json, file.bin), "walk_0")->tracks[0].rotations[0].x, -1.0f);
}

TEST(AnimRead, KeyTimes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* rule;
    // Equal neighbours are allowed, but a time may not go back. NaN compares false with
    // everything, so a plain "smaller than the previous" test would miss it, and infinity is
    // refused even though it is in order.
    std::vector<float> times;
    // The number of values is set apart from the number of times so that a track can run short of
    // values.
    std::size_t values;
    std::string error;
  } cases[] = {
      {"equal neighbours", {0, 0.5f, 0.5f, 1}, 4, "(read)"},
      {"a step back", {0, 1, 0.5f}, 3, "a track of Hips has times out of order"},
      {"a NaN time", {0, nan, 1}, 3, "a track of Hips has times out of order"},
      {"an infinite time", {0, 1, std::numeric_limits<float>::infinity()}, 3, "a track of Hips has times out of order"},
      {"fewer values than times", {0, 0.5f, 1}, 2, "a track of Hips has no keys for its times"},
      {"no keys", {}, 0, "a track of Hips has no keys for its times"},
  };
  for (const Case& c : cases) {
    WalkBuildChannel channel = translation(1, c.times, std::vector<glm::vec3>(c.values, glm::vec3(0.0f)));
    EXPECT_EQ(error_of(read_glb_animation(testkit::build_walk_glb(two_nodes({channel})), "walk_0")), c.error) << c.rule;
  }
}

TEST(AnimRead, Duration) {
  // The duration is the time of the last key, not the span between first and last, which would be
  // 1.0 here.
  EXPECT_FLOAT_EQ(read_back(two_nodes({translation(1, {0.2f, 1.2f}, {{0, 0, 0}, {0, 0, 0}})})).duration, 1.2f);
  // The longest track sits in the middle, so taking just the first or the last track would give
  // 0.4 or 0.5.
  EXPECT_FLOAT_EQ(read_back(two_nodes({translation(1, {0, 0.4f}, {{0, 0, 0}, {0, 0, 0}}),
                                       rotation(0, {0, 0.9f, 1.0f}, {kIdentity, kIdentity, kIdentity}),
                                       translation(0, {0, 0.5f}, {{0, 0, 0}, {0, 0, 0}})}))
                      .duration,
                  1.0f);
  // All keys lie before zero, and the duration stops at 0 instead of going negative.
  EXPECT_EQ(read_back(two_nodes({translation(1, {-2.0f, -1.0f}, {{0, 0, 0}, {0, 0, 0}})})).duration, 0.0f);
  WalkBuildChannel scale = translation(1, {0, 3}, {{1, 1, 1}, {1, 1, 1}});
  // A skipped channel adds nothing to the duration, even with a key at 3 s.
  scale.path = "scale";
  EXPECT_EQ(read_back(two_nodes({scale})).duration, 0.0f);
}

}  // namespace
}  // namespace tvl::red4
