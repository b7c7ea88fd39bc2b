// corvane-dev glb info, morph and refit over glTF binaries the sample game's builders write: a
// skinned LOD mesh, a walk, a humanoid body shaped with the fixture slider set and a top refit
// to it; names holding terminal controls printed escaped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "core/base/text.h"
#include "platform/process.h"
#include "run_dev.h"
#include "testkit/lib/body_fixture.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/glb_builder.h"
#include "testkit/lib/humanoid_mesh.h"
#include "testkit/lib/sample_game_builder.h"
#include "testkit/lib/walk_builder.h"

namespace tvl::testkit {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(GlbCommand, DescribesPrimitivesSkinAndAnimations) {
  GameTree tree(false);
  // a triangle in two levels of detail, the first skinned to a two-joint skeleton
  MeshPart first;
  first.name = submesh_name(0, 1);
  // The triangle lies flat in the plane y = 0, one metre wide and two high, which gives the bounds
  // expected below.
  first.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 2}};
  first.normals.assign(3, glm::vec3(0, -1, 0));
  first.uv0 = {{0, 0}, {1, 0}, {0, 1}};
  first.indices = {0, 1, 2};
  // One list per vertex, as pairs of joint and weight that add up to 1; the third vertex is shared
  // equally by both joints.
  first.influences = red4::InfluenceLists{{{0, 1.0f}}, {{1, 1.0f}}, {{0, 0.5f}, {1, 0.5f}}};
  // Copying keeps the geometry the same, so the two parts differ only in name and in the
  // influences cleared below.
  MeshPart second = first;
  second.name = submesh_name(1, 2);
  second.influences = {};
  // The number after the name is the parent's index: -1 marks the root, and Hips hangs from joint
  // 0.
  const std::vector<HumanoidJoint> skeleton = {{"Root", -1, {0, 0, 0}}, {"Hips", 0, {0, 0, 1}}};
  const std::vector<MeshPart> parts = {first, second};
  const auto glb = parts_glb(parts, skeleton);
  const fs::path mesh = tree.write("mesh.glb", std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));

  const auto described = run_dev({"glb", "info", mesh.string()});
  EXPECT_EQ(described.status.code, 0) << described.err;
  // Totals over both parts: 3 + 3 vertices and 1 + 1 triangles. The skeleton's two joints count
  // although only one part uses them.
  EXPECT_THAT(described.out, HasSubstr(": 2 primitives, 6 vertices, 2 triangles, 2 skin joints\n"));
  // Matched with its padding, so a change to a column's width or order fails here and has to be
  // made in this text as well.
  EXPECT_THAT(described.out, HasSubstr("    0  submesh_00_LOD_1                     3         1    1  yes  yes   no   yes\n"));
  EXPECT_THAT(described.out, HasSubstr("    1  submesh_01_LOD_2                     3         1    2   no  yes   no    no\n"));
  EXPECT_THAT(described.out, HasSubstr("bounds (game axes, metres): min (0.0000, 0.0000, 0.0000) max (1.0000, 0.0000, 2.0000)\n"));
  EXPECT_THAT(described.out, HasSubstr("joints: Root, Hips\n"));

  SyntheticWalkParams params;
  params.frames = 30;
  const auto walk_glb = build_walk_glb(synthetic_walk(params));
  const fs::path walk = tree.write("walk.glb", std::string_view(reinterpret_cast<const char*>(walk_glb.data()), walk_glb.size()));
  const auto walked = run_dev({"glb", "info", walk.string()});
  EXPECT_EQ(walked.status.code, 0) << walked.err;
  // A file that holds only an animation is valid: its counts are zero and the command still exits
  // with 0.
  EXPECT_THAT(walked.out, HasSubstr(": 0 primitives, 0 vertices, 0 triangles, 0 skin joints\n"));
  EXPECT_THAT(walked.out, HasSubstr("animation walk_0: 1.000 s, "));
}

TEST(GlbCommand, ReportsUnreadableFilesAndUsage) {
  GameTree tree(false);
  const fs::path text = tree.write("not.glb", "this is no glTF file at all");
  const auto bad = run_dev({"glb", "info", text.string()});
  // Exit code 1 means that the input could not be used, 2 that the command line was wrong; scripts
  // can tell the two apart.
  EXPECT_EQ(bad.status.code, 1);
  EXPECT_EQ(bad.err, text.string() + ": bad format: not a glTF 2.0 binary file\n");
  const auto missing = run_dev({"glb", "info", (tree.root() / "missing.glb").string()});
  EXPECT_EQ(missing.status.code, 1);
  // Only the start is checked, since the reason after the file's name is not what this test is
  // about.
  EXPECT_THAT(missing.err, HasSubstr("missing.glb: "));
  const auto usage = run_dev({"glb", "info"});
  EXPECT_EQ(usage.status.code, 2);
  EXPECT_EQ(usage.err, "usage: corvane-dev glb info FILE\n");
}

TEST(DevCommands, OutsideTextReachesTheTerminalWithItsControlsEscaped) {
  // mesh and joint names (and a file name) that would recolour the terminal, set its title,
  // erase the screen or fake an output line
  GameTree tree(false);
  GlbBuildPrimitive triangle;
  triangle.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  triangle.normals.assign(3, glm::vec3(0, -1, 0));
  triangle.indices = {0, 1, 2};
  // Binds each vertex fully to joint 0, the only joint of the skin set up below.
  triangle.joints0.assign(3, {0, 0, 0, 0});
  triangle.weights0.assign(3, glm::vec4(1, 0, 0, 0));
  struct Name {
    std::string raw;
    std::string shown;
  };
  // Some literals are split because a hex escape in C++ takes every hex digit that follows:
  // without the break, "\x07body" would swallow the b. The last case shows that ordinary UTF-8 and
  // a backslash pass unchanged.
  const Name names[] = {
      {"\x1b]0;owned\x07" "body_LOD_1", "\\x1b]0;owned\\x07body_LOD_1"},
      {"red\x1b[31m_LOD_1", "red\\x1b[31m_LOD_1"},
      {"csi\xc2\x9b" "2J_LOD_1", "csi\\u009b2J_LOD_1"},
      {"two\nlines\r\tdel\x7f", "two\\nlines\\r\\tdel\\x7f"},
      {"plain \xc3\xa9 \\ kept", "plain \xc3\xa9 \\ kept"},
  };
  GlbBuildScene scene;
  for (const Name& name : names) scene.meshes.push_back({name.raw, {triangle}});
  // The joint's name is printed on another line than the mesh names, so it needs a control
  // sequence of its own.
  scene.skin = GlbBuildSkin{"Armature", {{"Hips\x1b[2J", glm::vec3(0.0f), glm::quat(1, 0, 0, 0), -1}}, true};
  const auto glb = build_glb(scene);
  // Linux allows any byte but a slash and a zero byte in a file name, so the name can carry a
  // title sequence as well.
  const fs::path file = tree.write("title\x1b]2;x\x07.glb", std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));

  const auto described = run_dev({"glb", "info", file.string()});
  EXPECT_EQ(described.status.code, 0) << described.err;
  // The spaces around the name tie the match to a table row; a raw line feed in a name would break
  // it in two and fail.
  for (const Name& name : names) EXPECT_THAT(described.out, HasSubstr("  " + name.shown + " ")) << name.shown;
  EXPECT_THAT(described.out, HasSubstr("joints: Hips\\x1b[2J\n"));
  EXPECT_THAT(described.out, HasSubstr("title\\x1b]2;x\\x07.glb: 5 primitives, "));
  // The line feed is missing from this list because the output itself consists of lines.
  for (const char control : {'\x1b', '\x07', '\r', '\t', '\x7f'}) EXPECT_EQ(described.out.find(control), std::string::npos);
  // U+009B takes two bytes in UTF-8, so it is searched for as a string and not as a single char.
  EXPECT_EQ(described.out.find("\xc2\x9b"), std::string::npos);

  // a slider set's name, and an error quoting a file's name
  std::string set_text = body_slider_set_text();
  set_text = replace_all(set_text, "name = \"Fixture body\"", "name = \"Fixture\\u001b[2J body\"");
  const fs::path slider_set = tree.write("set.corvs", set_text);
  const auto checked = run_dev({"slider-set", "check", slider_set.string()});
  EXPECT_EQ(checked.status.code, 0) << checked.out;
  EXPECT_EQ(checked.out, "ok: Fixture\\x1b[2J body (1 profiles)\n");
  // The byte 0xff is never valid UTF-8; it has to come out as \xff instead of breaking the
  // message.
  const auto missing = run_dev({"glb", "info", (tree.root() / "gone\x1b[5m\xff.glb").string()});
  EXPECT_EQ(missing.status.code, 1);
  EXPECT_THAT(missing.err, HasSubstr("gone\\x1b[5m\\xff.glb: "));
  EXPECT_EQ(missing.err.find('\x1b'), std::string::npos);
}

// Views the bytes as text without copying them, so `glb` only has to live until the call returns.
fs::path write_glb(const GameTree& tree, const char* name, const std::vector<std::uint8_t>& glb) {
  return tree.write(name, std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));
}

TEST(DevCommands, MorphShapesABodyAndRefitCarriesAGarmentAlong) {
  GameTree tree(false);
  HumanoidDetail detail;
  detail.columns = 48;
  detail.torso_rows = 48;
  detail.leg_rows = 48;
  detail.foot_rows = 8;
  const HumanoidBody body = humanoid_body(feminine_humanoid(), detail);
  const fs::path body_file = write_glb(tree, "body.glb", parts_glb(body.parts, body.skeleton));
  const fs::path slider_set = tree.write("fixture.corvs", body_slider_set_text());
  // a top over the torso, 6 mm off the skin
  MeshPart top = crop_part(body.parts[0], [](glm::vec3 p) { return p.z > 1.0f && p.z < 1.38f; });
  // Positions are in metres, so 0.006 is the 6 mm gap; it keeps the garment from coinciding with
  // the skin it was cut from.
  offset_part(top, 0.006f);
  // The refit report is searched for this name further down, as submesh_00_LOD_1.
  top.name = submesh_name(0, 1);
  const fs::path top_file = write_glb(tree, "top.glb", parts_glb(std::vector<MeshPart>{top}, {}));

  const fs::path shaped = tree.root() / "shaped.glb";
  // --body selects the profile by the mesh's game path, and --set gives one slider a value; the
  // file written here is the refit's second input.
  const auto morphed = run_dev({"morph", slider_set.string(), body_file.string(), "--body", "base\\fixture\\body.mesh", "--set",
                                "breast_size=1", "--out", shaped.string()});
  EXPECT_EQ(morphed.status.code, 0) << morphed.err;
  EXPECT_THAT(morphed.out, HasSubstr("profile 0 \"fixture\": 8 submeshes, "));
  // The first digit must not be zero, so a morph that runs but moves nothing fails.
  EXPECT_THAT(morphed.out, ::testing::ContainsRegex("moved [1-9][0-9]* of [0-9]+ vertices"));
  EXPECT_THAT(morphed.out, HasSubstr("wrote " + shaped.string()));

  const fs::path refit = tree.root() / "refit.glb";
  // The arguments are the body before, the same body after shaping and the garment, which follows
  // the difference between the two.
  const auto carried = run_dev({"refit", body_file.string(), shaped.string(), top_file.string(), "--out", refit.string()});
  EXPECT_EQ(carried.status.code, 0) << carried.err;
  // Needs a non-zero digit after "0.0", so the farthest move is above zero and below 10 cm:
  // "0.0123 m" passes, "0.0000 m" does not.
  EXPECT_THAT(carried.out, ::testing::ContainsRegex("submesh_00_LOD_1: [0-9]+ vertices, the farthest moved 0\\.0[0-9]*[1-9][0-9]* m"));
  EXPECT_THAT(run_dev({"glb", "info", refit.string()}).out, HasSubstr(": 1 primitives, "));

  // refusals name what is wrong
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"morph", slider_set.string(), body_file.string(), "--set", "no_such=1"}, 1, "profile 0 has no slider `no_such`"},
      {{"morph", slider_set.string(), body_file.string(), "--set", "breast_size"}, 2, "`--set breast_size` is not ID=VALUE"},
      {{"morph", slider_set.string(), body_file.string(), "--profile", "3"}, 1, "has 1 profiles; there is no profile 3"},
      {{"morph", slider_set.string(), body_file.string(), "--body", "base\\other.mesh"}, 1, "has no profile for base\\other.mesh"},
      {{"morph", slider_set.string()}, 2, "usage: corvane-dev morph"},
      {{"refit", body_file.string(), top_file.string(), top_file.string()}, 1, "has 8 primitives"},
      {{"refit", body_file.string()}, 2, "usage: corvane-dev refit"}};
  for (const Case& c : cases) {
    const auto run = run_dev(c.args);
    EXPECT_EQ(run.status.code, c.status) << c.message;
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace tvl::testkit
