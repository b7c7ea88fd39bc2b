/*
 * Drives rewrite_glb_skin through whole files: a scene is built in memory, read back as a GlbMesh,
 * rewritten, and read again, so the checks see what a reader of the output would see. Small
 * helpers prepare the two per-primitive inputs, positions and optional influence lists, and
 * raw_slots looks beneath the parsed influences at the stored bytes. The tests cover influence
 * order and weights, the limit set by the joint index width, the nodes and matrices added for new
 * bones, and the exact error text of refused input. A last table checks find_armature alone on
 * hand-written JSON.
 */
#include "red4/glb/skin.h"

#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/quaternion.hpp>
#include <gtest/gtest.h>

#include "red4/glb/geometry.h"
#include "tests/red4/glb/glb_test_support.h"

namespace tvl::red4 {
namespace {

using namespace glb_test;

using Slots = std::vector<Influence>;

// The raw slots of influence set `set` of a vertex, zero weights included.
Slots raw_slots(const GlbMesh& mesh, std::size_t primitive, std::size_t set, std::size_t vertex) {
  // Goes to BIN directly because the parsed influences would not show how unused slots were
  // stored. The set must exist on the primitive, since its entry is dereferenced unchecked.
  const InfluenceSource& source = *mesh.primitives[primitive].influence_sources[set];
  Slots slots;
  for (std::size_t k = 0; k < 4; ++k) {
    Influence slot;
    const std::size_t joints_at = source.joints_offset + vertex * source.joints_stride;
    // Byte joints lie one byte apart and the others two, so slot k is at k or 2 * k. Weights are
    // read as 32-bit floats whatever the joint width.
    if (source.joints_component_type == kComponentUnsignedByte) slot.joint = mesh.bin[joints_at + k];
    else std::memcpy(&slot.joint, mesh.bin.data() + joints_at + 2 * k, 2);
    std::memcpy(&slot.weight, mesh.bin.data() + source.weights_offset + vertex * source.weights_stride + 4 * k, 4);
    slots.push_back(slot);
  }
  return slots;
}

// A quad bound to joint 0, with `sets` influence sets, in a skin of `joints` chained joints.
testkit::GlbBuildScene skinned_quad(std::size_t joints, int sets = 1,
                                    std::uint32_t joint_component = kComponentUnsignedShort) {
  testkit::GlbBuildPrimitive quad = quad_primitive();
  quad.joint_component = joint_component;
  // Each vertex starts fully on joint 0, so a changed slot after a rewrite can only come from the
  // lists a test passes in.
  quad.joints0.assign(4, {0, 0, 0, 0});
  quad.weights0.assign(4, glm::vec4(1, 0, 0, 0));
  if (sets == 2) {
    // An all-zero second set adds no influence of its own but gives the rewrite four more slots
    // per vertex to fill.
    quad.joints1.assign(4, {0, 0, 0, 0});
    quad.weights1.assign(4, glm::vec4(0));
  }
  testkit::GlbBuildScene scene = one_mesh("cape", {quad});
  scene.skin = chain_skin(joints);
  return scene;
}

// Influence entries: the given lists for the first primitive, nothing for the rest.
std::vector<std::optional<InfluenceLists>> first_only(const GlbMesh& mesh, InfluenceLists lists) {
  // An empty optional leaves that primitive's influences as they are. The vector needs one entry
  // per primitive, and the mesh at least one primitive because entry 0 is assigned unchecked.
  std::vector<std::optional<InfluenceLists>> entries(mesh.primitives.size());
  entries[0] = std::move(lists);
  return entries;
}

// Four vertices: the one under test first, then three bound to joint 0.
InfluenceLists with_vertex(std::initializer_list<Influence> vertex) {
  InfluenceLists lists;
  // The count of four matches the quad's vertices; a list count that differs from the vertex count
  // is refused, as Refusals shows with three.
  lists.push_vertex(std::span<const Influence>(vertex.begin(), vertex.size()));
  const Influence joint0[] = {{0, 1.0f}};
  for (int v = 1; v < 4; ++v) lists.push_vertex(joint0);
  return lists;
}

GlbMesh rewritten(const GlbMesh& mesh, std::span<const ClothBone> bones,
                  const std::vector<std::optional<InfluenceLists>>& influences) {
  // Passing the mesh's own positions keeps the geometry still, so differences in the result come
  // from the skin. The check is an EXPECT because gtest's ASSERT macros need a function returning
  // void; on failure an empty mesh comes back.
  auto bytes = rewrite_glb_skin(mesh, game_positions(mesh), bones, influences);
  EXPECT_TRUE(bytes.has_value()) << format_error(bytes);
  return bytes ? read_ok(*bytes) : GlbMesh{};
}

TEST(GlbSkinRewrite, InfluencesSortedCutAndRenormalised) {
  // set 0 only: the zero weight drops, the 0.2 tie keeps its given order
  const GlbMesh one_set = read_ok(testkit::build_glb(skinned_quad(10)));
  const GlbMesh sorted =
      rewritten(one_set, {}, first_only(one_set, with_vertex({{3, 0.2f}, {5, 0.6f}, {9, 0.0f}, {2, 0.2f}})));
  const Slots slots = raw_slots(sorted, 0, 0, 0);
  // Weights 0.2, 0.6, 0.0, 0.2 on joints 3, 5, 9, 2 become 5, 3, 2. Joint 3 stays ahead of joint
  // 2, so ties follow input order and not joint number.
  EXPECT_EQ(slots[0].joint, 5);
  EXPECT_EQ(slots[1].joint, 3);
  EXPECT_EQ(slots[2].joint, 2);
  // The free slot holds joint 0, not the dropped joint 9: a slot without weight must not keep a
  // stale index.
  EXPECT_EQ(slots[3], (Influence{0, 0.0f}));
  EXPECT_NEAR(slots[0].weight + slots[1].weight + slots[2].weight, 1.0f, 1e-6f);
  EXPECT_NEAR(slots[0].weight / slots[1].weight, 3.0f, 1e-5f);
  // Exact equality is fair here, as two equal weights scaled by the same sum give the same float.
  EXPECT_EQ(slots[1].weight, slots[2].weight);
  EXPECT_EQ(raw_slots(sorted, 0, 0, 1), (Slots{{0, 1}, {0, 0}, {0, 0}, {0, 0}}));

  // six influences: sets 0 and 1 hold them all in weight order; set 0 alone keeps four
  const auto six = with_vertex({{1, 0.05f}, {2, 0.3f}, {3, 0.1f}, {4, 0.2f}, {5, 0.15f}, {6, 0.2f}});
  // The six weights add up to 1, so with eight slots nothing is cut and joint 2 keeps its 0.3. The
  // last two slots of set 1 are filled with joint 0 at zero weight.
  const GlbMesh two_sets = read_ok(testkit::build_glb(skinned_quad(10, 2)));
  const GlbMesh eight_slots = rewritten(two_sets, {}, first_only(two_sets, six));
  const Slots set0 = raw_slots(eight_slots, 0, 0, 0), set1 = raw_slots(eight_slots, 0, 1, 0);
  EXPECT_EQ((std::vector<int>{set0[0].joint, set0[1].joint, set0[2].joint, set0[3].joint, set1[0].joint, set1[1].joint}),
            (std::vector<int>{2, 4, 6, 5, 3, 1}));
  EXPECT_EQ(set1[2], (Influence{0, 0.0f}));
  EXPECT_EQ(set1[3], (Influence{0, 0.0f}));
  EXPECT_NEAR(set0[0].weight, 0.3f, 1e-6f);

  // With one set, joints 3 and 1 fall out as the lightest. The kept weights 0.3 + 0.2 + 0.2 + 0.15
  // make 0.85, so joint 2 ends at 0.3 / 0.85, about 0.353: scaling happens after the cut.
  const GlbMesh four_slots = rewritten(one_set, {}, first_only(one_set, six));
  const Slots kept = raw_slots(four_slots, 0, 0, 0);
  EXPECT_EQ((std::vector<int>{kept[0].joint, kept[1].joint, kept[2].joint, kept[3].joint}),
            (std::vector<int>{2, 4, 6, 5}));
  EXPECT_NEAR(kept[0].weight + kept[1].weight + kept[2].weight + kept[3].weight, 1.0f, 1e-6f);
  EXPECT_NEAR(kept[0].weight, 0.3f / 0.85f, 1e-6f);
}

TEST(GlbSkinRewrite, JointCapacity) {
  const ClothBone two_bones[] = {{"dangle_0", kIdentity, {}}, {"dangle_1", kIdentity, {}}};
  // The lists name joint 0 alone, so a refusal shows that the total joint count is what matters,
  // not the highest index in use.
  const auto bound = [](const GlbMesh& mesh) { return first_only(mesh, with_vertex({{0, 1.0f}})); };

  // 255 joints plus two bones make 257, whose last index, 256, is one more than a byte can hold.
  const GlbMesh bytes255 = read_ok(testkit::build_glb(skinned_quad(255, 1, kComponentUnsignedByte)));
  EXPECT_EQ(format_error(rewrite_glb_skin(bytes255, game_positions(bytes255), two_bones, bound(bytes255))),
            "cape: 257 joints do not fit the file's joint indices");
  // without influences to write, the joint indices are never touched
  EXPECT_TRUE(rewrite_glb_skin(bytes255, game_positions(bytes255), two_bones,
                               std::vector<std::optional<InfluenceLists>>(1))
                  .has_value());
  // 254 plus two is 256 joints with last index 255, the largest count that byte indices can
  // address.
  const GlbMesh bytes254 = read_ok(testkit::build_glb(skinned_quad(254, 1, kComponentUnsignedByte)));
  EXPECT_TRUE(rewrite_glb_skin(bytes254, game_positions(bytes254), two_bones, bound(bytes254)).has_value());

  // set 1 is held to its own joint type as well
  const GlbMesh mixed = read_ok(edited_glb(skinned_quad(255, 2), [](Json& d) {
    const std::uint64_t joints1 = d["meshes"][0]["primitives"][0]["attributes"]["JOINTS_1"];
    d["accessors"][joints1]["componentType"] = kComponentUnsignedByte;
  }));
  ASSERT_EQ(mixed.primitives[0].influence_sources[1]->joints_component_type, kComponentUnsignedByte);
  EXPECT_EQ(format_error(rewrite_glb_skin(mixed, game_positions(mixed), two_bones, bound(mixed))),
            "cape: 257 joints do not fit the file's joint indices");
}

TEST(GlbSkinRewrite, BoneNodesJointsAndInverseBinds) {
  const GlbMesh mesh = read_ok(testkit::build_glb(skinned_quad(4)));
  // The first bone's identity rotation allows exact comparisons; this oblique one brings out
  // mistakes in axis order or in the inverse, which are then checked within a tolerance. The four
  // old joints make the new bones joints 4 and 5.
  const glm::quat turn = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, -2, 0.5f)));
  const ClothBone bones[] = {{"dangle_0", glm::quat(1, 0, 0, 0), {1, 2, 3}}, {"dangle_1", turn, {-0.5f, 0.25f, 2}}};
  const GlbMesh result =
      rewritten(mesh, bones, first_only(mesh, with_vertex({{4, 0.25f}, {5, 0.75f}})));

  // nodes appended with exactly name, rotation, translation, in glTF axes
  const Json& nodes = result.json.at("nodes");
  const std::size_t first_node = mesh.json.at("nodes").size();
  ASSERT_EQ(nodes.size(), first_node + 2);
  std::vector<std::string> keys;
  for (const auto& [key, value] : nodes.at(first_node).items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "rotation", "translation"}));
  EXPECT_EQ(nodes.at(first_node).at("name"), "dangle_0");
  // glTF stores quaternions as x, y, z, w, so identity ends in 1. JSON numbers compare by value,
  // which lets the integers here match written floats.
  EXPECT_EQ(nodes.at(first_node).at("rotation"), Json::parse("[0, 0, 0, 1]"));
  // From game to glTF axes x stays, y takes the game z and z takes the negated game y: (1, 2, 3)
  // becomes (1, 3, -2).
  EXPECT_EQ(nodes.at(first_node).at("translation"), Json::parse("[1, 3, -2]"));
  EXPECT_EQ(nodes.at(0).at("children").back(), first_node + 1) << "children of the armature";
  const Json& joints = result.json.at("skins").at(0).at("joints");
  EXPECT_EQ(joints.size(), 6u);
  // Joints hold node indices, so slot 4 must point at the first appended node. Appending keeps the
  // old joint numbers valid for influences already stored in the file.
  EXPECT_EQ(joints.at(4), first_node);
  const std::vector<SkinJoint> names = skin_joint_names(result);
  EXPECT_EQ(names[4], (SkinJoint{"dangle_0", {1, 2, 3}}));
  EXPECT_EQ(names[5].name, "dangle_1");

  // the matrices move to a new view and accessor at the end of BIN; the old bytes stay
  const std::uint64_t ibm = result.json.at("skins").at(0).at("inverseBindMatrices");
  // The new accessor's index equals the old accessor count, which proves it was appended and that
  // references to earlier accessors still hold.
  EXPECT_EQ(ibm, mesh.json.at("accessors").size());
  EXPECT_EQ(dump_compact(result.json.at("accessors").at(ibm)),
            fmt::format(R"({{"bufferView":{},"componentType":5126,"count":6,"type":"MAT4"}})",
                        mesh.json.at("bufferViews").size()));
  const Json& view = result.json.at("bufferViews").back();
  // Six matrices of sixteen 4-byte floats take 6 * 64 = 384 bytes, starting exactly where the old
  // BIN ended.
  EXPECT_EQ(dump_compact(view), fmt::format(R"({{"buffer":0,"byteOffset":{},"byteLength":384}})", mesh.bin.size()));
  EXPECT_EQ(result.json.at("buffers").at(0).at("byteLength"), result.bin.size());
  EXPECT_EQ(result.bin.size(), mesh.bin.size() + 384);
  // The old four matrices cover 4 * 64 = 256 bytes. They stay in place because the skin now points
  // elsewhere and no other offset in the file has to move.
  const Json& old_ibm = mesh.json.at("accessors").at(mesh.json.at("skins").at(0).at("inverseBindMatrices").get<int>());
  const std::size_t old_offset = mesh.json.at("bufferViews").at(old_ibm.at("bufferView").get<int>()).at("byteOffset");
  EXPECT_TRUE(std::equal(mesh.bin.begin() + old_offset, mesh.bin.begin() + old_offset + 256,
                         result.bin.begin() + old_offset));

  auto matrices = read_mat4_accessor(result.json, result.bin, ibm);
  ASSERT_TRUE(matrices.has_value());
  auto old_matrices = read_mat4_accessor(mesh.json, mesh.bin, mesh.json.at("skins").at(0).at("inverseBindMatrices"));
  // Old joints must keep their matrices bit for bit; recomputing them from the nodes could shift
  // the bind pose of existing vertices.
  for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ((*matrices)[j], (*old_matrices)[j]) << j;
  // game translation (1, 2, 3) is glTF (1, 3, -2): the inverse bind translates back
  EXPECT_EQ((*matrices)[4], glm::translate(glm::mat4(1.0f), glm::vec3(-1, -3, 2)));
  // bind x inverse bind = identity for the rotated bone, with an exactly affine last row
  const Json& turned = nodes.at(first_node + 1);
  // glm's constructor takes w first while the JSON array has it last, hence index 3 before 0, 1
  // and 2.
  const glm::quat rotation(turned.at("rotation")[3].get<float>(), turned.at("rotation")[0].get<float>(),
                           turned.at("rotation")[1].get<float>(), turned.at("rotation")[2].get<float>());
  const glm::vec3 translation(turned.at("translation")[0].get<float>(), turned.at("translation")[1].get<float>(),
                              turned.at("translation")[2].get<float>());
  EXPECT_EQ(translation, gltf_from_game(bones[1].translation));
  const glm::mat4 bind = glm::translate(glm::mat4(1.0f), translation) * glm::mat4_cast(rotation);
  const glm::mat4 product = bind * (*matrices)[5];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(product[c][r], c == r ? 1.0f : 0.0f, 1e-6f) << c << "," << r;
  // glm indexes by column first, so element 3 of each column forms the last row. It is compared
  // exactly because glTF requires 0, 0, 0, 1 there, and rounding left by a general inverse would
  // break that.
  const glm::mat4& turned_inverse = (*matrices)[5];
  EXPECT_EQ(glm::vec4(turned_inverse[0][3], turned_inverse[1][3], turned_inverse[2][3], turned_inverse[3][3]),
            glm::vec4(0, 0, 0, 1));

  // influences on the new bones read back
  const auto first_vertex = (*result.primitives[0].influences)[0];
  EXPECT_EQ(Slots(first_vertex.begin(), first_vertex.end()), (Slots{{5, 0.75f}, {4, 0.25f}}));
}

TEST(GlbSkinRewrite, SkinWithoutInverseBindMatrices) {
  testkit::GlbBuildScene scene = skinned_quad(3);
  // A skin may omit its matrices. The new bone then adds a node and a joint but no matrix data, so
  // BIN, accessors and buffer views must equal the input even though the positions were written
  // again.
  scene.skin->inverse_bind_matrices = false;
  const GlbMesh mesh = read_ok(testkit::build_glb(scene));
  const ClothBone bone[] = {{"dangle", kIdentity, {0, 0, 1}}};
  const GlbMesh result = rewritten(mesh, bone, std::vector<std::optional<InfluenceLists>>(1));
  EXPECT_EQ(result.json.at("skins").at(0).at("joints").size(), 4u);
  EXPECT_FALSE(result.json.at("skins").at(0).contains("inverseBindMatrices"));
  EXPECT_EQ(result.json.at("accessors"), mesh.json.at("accessors"));
  EXPECT_EQ(result.json.at("bufferViews"), mesh.json.at("bufferViews"));
  EXPECT_EQ(result.bin, mesh.bin);
}

TEST(GlbSkinRewrite, NothingToRewriteWritesPositionsOnly) {
  const GlbMesh mesh = read_ok(testkit::build_glb(skinned_quad(3)));
  MorphedPositions moved = game_positions(mesh);
  // Game z is glTF y, so this lifts one corner out of the quad's plane and the comparison covers a
  // real change of geometry.
  moved[0][2].z += 0.25f;
  auto skin = rewrite_glb_skin(mesh, moved, {}, std::vector<std::optional<InfluenceLists>>(1));
  ASSERT_TRUE(skin.has_value());
  // With no bones and no influences the output must match the positions writer byte for byte, so
  // callers can use either path.
  EXPECT_EQ(*skin, *write_glb_positions(mesh, moved));
}

TEST(GlbSkinRewrite, Refusals) {
  const GlbMesh mesh = read_ok(testkit::build_glb(skinned_quad(4)));
  const MorphedPositions same = game_positions(mesh);
  const ClothBone bone[] = {{"dangle", kIdentity, {}}};
  using Entries = std::vector<std::optional<InfluenceLists>>;
  const Entries none(1);
  const Entries bound = first_only(mesh, with_vertex({{0, 1.0f}}));

  // A rewrite that succeeds yields the text "<succeeded>", so each comparison below also fails
  // when a refusal is missing.
  auto refusal = [&](const GlbMesh& file, const MorphedPositions& positions, std::span<const ClothBone> bones,
                     const Entries& entries) {
    return format_error(rewrite_glb_skin(file, positions, bones, entries));
  };
  // The edits touch the JSON and leave BIN alone. The edited file must still pass read_ok, which
  // places the refusal in the rewrite and not in the reader.
  auto edited = [&](const std::function<void(Json&)>& edit) { return read_ok(edited_glb(skinned_quad(4), edit)); };

  EXPECT_EQ(refusal(mesh, same, bone, Entries(2)), "expected 1 submeshes, got 2");
  EXPECT_EQ(refusal(mesh, {same[0], same[0]}, bone, none), "expected 1 submeshes, got 2");
  EXPECT_EQ(refusal(mesh, same, bone, first_only(mesh, InfluenceLists{{{0, 1}}, {{0, 1}}, {{0, 1}}})),
            "cape: expected 4 influence lists, got 3");
  // Four joints plus one new bone allow indices 0 to 4, so 5 is the first one out of range.
  EXPECT_EQ(refusal(mesh, same, bone, first_only(mesh, with_vertex({{5, 0.5f}}))), "cape: joint index out of range");
  EXPECT_TRUE(rewrite_glb_skin(mesh, same, bone, first_only(mesh, with_vertex({{4, 0.5f}, {900, 0.0f}}))).has_value())
      << "joint 4 is the new bone; a zero weight drops before its joint is checked";

  const GlbMesh unskinned = read_ok(testkit::build_glb(one_mesh("shirt", {quad_primitive()})));
  EXPECT_EQ(refusal(unskinned, game_positions(unskinned), {}, none), "the file has no skin to add joints to");
  // The skin itself remains and no bones are added; the refusal comes from having influences to
  // write for a primitive without joints.
  const GlbMesh no_joints_attribute = edited([](Json& d) {
    d["meshes"][0]["primitives"][0]["attributes"].erase("JOINTS_0");
  });
  EXPECT_EQ(refusal(no_joints_attribute, same, {}, bound), "cape: not skinned");

  EXPECT_EQ(refusal(edited([](Json& d) { d["nodes"][0]["children"] = Json::array(); }), same, bone, none),
            "the skin's joints have no armature");
  EXPECT_EQ(refusal(edited([](Json& d) { d.erase("nodes"); }), same, bone, none), "the skin's joints have no armature");
  // The count of 3 disagrees with the four joints, so appending a matrix would pair the new bone
  // with the wrong one.
  EXPECT_EQ(refusal(edited([](Json& d) {
                      const std::uint64_t ibm = d["skins"][0]["inverseBindMatrices"];
                      d["accessors"][ibm]["count"] = 3;
                    }),
                    same, bone, none),
            "the skin's inverse bind matrices do not match its joints");
  EXPECT_EQ(refusal(edited([](Json& d) {
                      const std::uint64_t ibm = d["skins"][0]["inverseBindMatrices"];
                      d["accessors"][ibm]["type"] = "VEC4";
                    }),
                    same, bone, none),
            fmt::format("accessor {} is not float MAT4", mesh.json.at("skins").at(0).at("inverseBindMatrices").get<int>()));

  // documents missing what new bones need are refused, never patched up
  EXPECT_EQ(refusal(edited([](Json& d) { d["skins"] = Json::array(); }), same, bone, none),
            "the file has no skin to add joints to");
  EXPECT_EQ(refusal(edited([](Json& d) { d["skins"][0].erase("joints"); }), same, bone, none),
            "the file has no skin to add joints to");
  EXPECT_EQ(refusal(edited([](Json& d) { d["skins"][0]["joints"] = 3; }), same, bone, none),
            "the file has no skin to add joints to");
  // the matrices read without a buffer view from the start of BIN; a new one has nowhere to go
  // (a file without meshes, since every primitive needs buffer views; the builder writes the
  // matrices first, so they still read from the start of BIN)
  const GlbMesh skin_only = edited([](Json& d) {
    const std::uint64_t ibm = d["skins"][0]["inverseBindMatrices"];
    d["accessors"][ibm].erase("bufferView");
    d.erase("bufferViews");
    d.erase("meshes");
  });
  // With no primitives, the empty positions and entries passed next have the right counts, and the
  // refusal reaches the buffer view check.
  ASSERT_TRUE(skin_only.primitives.empty());
  EXPECT_EQ(refusal(skin_only, {}, bone, {}), "the file has no buffer views to hold inverse bind matrices");
  EXPECT_EQ(refusal(edited([](Json& d) { d.erase("buffers"); }), same, bone, none),
            "the file has no buffer to hold inverse bind matrices");
  EXPECT_EQ(refusal(edited([](Json& d) { d["buffers"] = Json::array({5}); }), same, bone, none),
            "the file has no buffer to hold inverse bind matrices");
}

TEST(GlbSkinRewrite, FindArmature) {
  // An empty `armature` means that no node may be found; `rule` is printed when a case fails. In
  // the first case node 0 holds only the second joint, 1, and is passed over; nodes 1 and 2 both
  // hold joint 2, and the earlier one wins.
  struct Case {
    const char* rule;
    const char* skin;
    const char* nodes;
    std::optional<std::size_t> armature;
  } cases[] = {
      {"first node holding the first joint", R"({"joints":[2,1]})", R"([{"children":[1]},{"children":[5,2]},{"children":[2]}])", 1},
      {"compared as JSON values", R"({"joints":[2]})", R"([{"children":[2.0]}])", 0},
      {"no node holds it", R"({"joints":[2]})", R"([{"children":[1]},{}])", std::nullopt},
      {"children that are not an array", R"({"joints":[2]})", R"([{"children":2},{"children":[2]}])", 1},
      {"no joints: the first joint is null", R"({})", R"([{"children":[0]},{"children":[null]}])", 1},
      {"empty joints", R"({"joints":[]})", R"([{"children":[0]}])", std::nullopt},
      {"nodes not an array", R"({"joints":[0]})", R"({"children":[0]})", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_armature(Json::parse(c.skin), Json::parse(c.nodes)), c.armature) << c.rule;
}

}  // namespace
}  // namespace tvl::red4
