// Every GLB the module writes goes through the Khronos glTF validator (the npm package that
// scripts/setup.sh installs), run by node over the files of one temporary folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#include "red4/glb/geometry.h"
#include "red4/glb/skin.h"
#include "testkit/lib/temp_folder.h"
#include "tests/red4/glb/glb_test_support.h"

// POSIX leaves it to the program to declare this. Passing it to posix_spawnp gives node the
// environment of the test process.
extern char** environ;

namespace tvl::red4 {
namespace {

namespace fs = std::filesystem;
using namespace glb_test;

// A closed UV sphere of radius `radius` around `centre` (glTF axes), with unit normals, two
// texture-coordinate sets, and a seam where the first and last segment meet.
testkit::GlbBuildPrimitive sphere(int rings, int segments, float radius, glm::vec3 centre) {
  // Both loops include their end value, giving (rings + 1) * (segments + 1) vertices: 5 * 7 = 35
  // for 4 rings and 6 segments. The last column repeats the first column's positions with u = 1
  // instead of 0, and each pole is a whole row of coinciding vertices.
  testkit::GlbBuildPrimitive primitive;
  for (int r = 0; r <= rings; ++r) {
    const float theta = glm::pi<float>() * static_cast<float>(r) / static_cast<float>(rings);
    for (int s = 0; s <= segments; ++s) {
      const float phi = glm::two_pi<float>() * static_cast<float>(s) / static_cast<float>(segments);
      const glm::vec3 normal(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
      primitive.positions.push_back(centre + radius * normal);
      primitive.normals.push_back(glm::normalize(normal));
      primitive.uv0.push_back({static_cast<float>(s) / segments, static_cast<float>(r) / rings});
      primitive.uv1.push_back({static_cast<float>(r) / rings, static_cast<float>(s) / segments});
    }
  }
  // A row is segments + 1 long because of the repeated seam column; with 6 segments, at(1, 0) is
  // 7.
  const auto at = [&](int r, int s) { return static_cast<std::uint32_t>(r * (segments + 1) + s); };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      // Next to a pole one edge of each cell shrinks to a point, so the triangle on that edge is
      // left out. That makes 2 * segments * (rings - 1) triangles, 36 for 4 rings and 6 segments.
      if (r > 0) primitive.indices.insert(primitive.indices.end(), {at(r, s), at(r, s + 1), at(r + 1, s)});
      if (r < rings - 1) primitive.indices.insert(primitive.indices.end(), {at(r, s + 1), at(r + 1, s + 1), at(r + 1, s)});
    }
  return primitive;
}

// Binds every vertex to the two nearest joints of a chain along glTF +y, weights summing to 1.
void bind_to_chain(testkit::GlbBuildPrimitive& primitive, std::size_t joints, float spacing) {
  InfluenceLists lists;
  for (const glm::vec3& p : primitive.positions) {
    // A height becomes a position counted in joints, held between the first and the last: with
    // spacing 0.2, y = 0.5 gives about 2.5, so joints 2 and 3 get half each.
    const float along = std::clamp(p.y / spacing, 0.0f, static_cast<float>(joints - 1));
    // Capping at joints - 2 keeps lower + 1 a valid joint even at the top of the chain, where the
    // upper weight becomes 1. The chain needs at least two joints.
    const auto lower = static_cast<std::uint16_t>(std::min<float>(std::floor(along), static_cast<float>(joints - 2)));
    const float upper_weight = along - lower;
    const Influence pair[] = {{lower, 1.0f - upper_weight}, {static_cast<std::uint16_t>(lower + 1), upper_weight}};
    // A vertex level with its lower joint gets a single influence, so no zero weight is listed for
    // the joint above.
    lists.push_vertex(upper_weight > 0.0f ? std::span<const Influence>(pair) : std::span<const Influence>(pair, 1));
  }
  set_primitive_influences(primitive, lists);
}

testkit::GlbBuildScene garment_scene(std::uint32_t joint_component, bool two_sets, bool inverse_binds) {
  testkit::GlbBuildPrimitive lod1 = sphere(12, 16, 0.3f, {0, 0.5f, 0});
  testkit::GlbBuildPrimitive lod2 = sphere(6, 8, 0.3f, {0, 0.5f, 0});
  for (testkit::GlbBuildPrimitive* primitive : {&lod1, &lod2}) {
    primitive->joint_component = joint_component;
    bind_to_chain(*primitive, 6, 0.2f);
    // Binding uses at most two influences per vertex, so the second set starts empty and only
    // makes room for the dangle influences written later.
    if (two_sets) {
      primitive->joints1.assign(primitive->positions.size(), {0, 0, 0, 0});
      primitive->weights1.assign(primitive->positions.size(), glm::vec4(0));
    }
  }
  testkit::GlbBuildScene scene;
  scene.meshes.push_back({"skirt_LOD_1", {lod1}});
  scene.meshes.push_back({"skirt_LOD_2", {lod2}});
  scene.skin = chain_skin(6);
  // The spacing becomes 0.2 to agree with the value given to bind_to_chain. The rotation grows
  // with j, so the joints' bind transforms are more than plain translations; the root keeps its
  // defaults.
  for (std::size_t j = 1; j < scene.skin->joints.size(); ++j) {
    scene.skin->joints[j].translation = {0, 0.2f, 0};
    scene.skin->joints[j].rotation = glm::angleAxis(0.1f * static_cast<float>(j), glm::vec3(0, 0, 1));
  }
  scene.skin->inverse_bind_matrices = inverse_binds;
  return scene;
}

// Stretches x, squeezes y and jitters both in game axes, leaving z alone. The uneven scale tilts
// the surface, so old normals no longer fit. A fixed seed makes runs of one build repeat. Each
// vertex draws its own jitter, so coinciding seam vertices drift apart slightly.
MorphedPositions shaped(const GlbMesh& mesh, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> jitter(-0.01f, 0.01f);
  MorphedPositions positions;
  for (const Submesh& submesh : glb_submeshes(mesh)) {
    std::vector<glm::vec3> moved = submesh.positions;
    for (glm::vec3& p : moved) p = p * glm::vec3(1.1f, 0.95f, 1.0f) + glm::vec3(jitter(random), jitter(random), 0);
    positions.push_back(std::move(moved));
  }
  return positions;
}

// Per primitive: new influences reaching the dangle bones J.. from every vertex below y = 0.4
// (glTF), given unsorted and unnormalised, with zero weights mixed in.
std::vector<std::optional<InfluenceLists>> dangle_influences(const GlbMesh& mesh, std::size_t first_bone) {
  std::vector<std::optional<InfluenceLists>> entries;
  for (const GlbPrimitive& primitive : mesh.primitives) {
    // The height limit is in glTF axes, so the stored positions are read here instead of the
    // game-axis ones used for shaping.
    const std::vector<glm::vec3> gltf = read_vec3_values(primitive.position.view, mesh.bin);
    InfluenceLists lists;
    for (std::size_t v = 0; v < gltf.size(); ++v) {
      // Vertices take turns over three bones: with first_bone 6, vertex 4 goes to joint 7. The
      // caller must therefore add at least three bones.
      const auto bone = static_cast<std::uint16_t>(first_bone + v % 3);
      if (gltf[v].y < 0.4f) {
        // Five weights are above zero and sum to 3.1. With one set the 0.1 is cut and the bone
        // gets 2 / 3; with two sets all five fit and it gets 2 / 3.1, about 0.645.
        const Influence influences[] = {{0, 0.0f}, {bone, 2.0f}, {1, 0.5f}, {2, 0.25f}, {3, 0.25f}, {4, 0.1f}};
        lists.push_vertex(influences);
      } else {
        // An entry needs a list for every vertex of its primitive, so untouched vertices hand back
        // their current influences. The primitive must already be skinned.
        const auto current = (*primitive.influences)[v];
        lists.push_vertex(current);
      }
    }
    entries.push_back(std::move(lists));
  }
  return entries;
}

// Collects the files of a test in one folder and checks them together, so node starts once and not
// once per file. Tests call write for each file first and validate last, as only files recorded by
// then are passed on.
class GlbValidator : public ::testing::Test {
 protected:
  void write(const std::string& name, const Bytes& bytes) {
    const fs::path path = folder_ / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // before node opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    files_.push_back(path.string());
  }

  // Runs the validator over every written file; returns its exit status and fills `report`.
  int validate(std::string& report) {
    const std::string script = std::string(CORVANE_SOURCE_DIR) + "/tests/red4/glb/validate_glb.js";
    const std::string log = (folder_ / "validator.log").string();
    std::vector<std::string> arguments = {"node", script};
    arguments.insert(arguments.end(), files_.begin(), files_.end());
    std::vector<char*> argv;
    // argv points into the strings themselves, so every argument must be in place before this
    // loop; growing the vector later could leave the pointers dangling. The exec family also
    // expects the closing null.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order added: stdout is first opened on the log, then stderr is made
    // a copy of it, so both streams land in one report.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number instead of setting errno, which is why the return
    // value goes to strerror. The file actions are already released on both paths.
    if (spawned != 0) {
      report = "could not start node: " + std::string(std::strerror(spawned));
      return -1;
    }
    int status = 0;
    // The log is complete only once the child has ended, so the wait comes before reading it.
    waitpid(pid, &status, 0);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    report = text.str();
    // WEXITSTATUS has meaning only after a normal exit; a child killed by a signal reports -1, the
    // same as a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Members initialise in declaration order, so this must stay above folder_, which is built from
  // its path.
  const testkit::TempFolder temp_;
  const fs::path folder_ = temp_.path();
  std::vector<std::string> files_;
};

TEST_F(GlbValidator, EveryWrittenFilePasses) {
  // builder output: LOD-named meshes, every index width, non-indexed, both joint widths and sets
  testkit::GlbBuildScene plain;
  testkit::GlbBuildPrimitive narrow = sphere(4, 6, 1, {0, 0, 0});
  // This sphere's 35 vertices give a highest index of 34, well within a byte.
  narrow.index_component = kComponentUnsignedByte;
  testkit::GlbBuildPrimitive wide = sphere(5, 7, 1, {2, 0, 0});
  wide.index_component = kComponentUnsignedInt;
  wide.uv_bounds = true;
  // Three bare positions without normals, texture coordinates or indices, later placed in a mesh
  // without a name: the least a triangle primitive can hold.
  testkit::GlbBuildPrimitive loose;
  loose.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}};
  plain.meshes.push_back({"body_LOD_1", {sphere(8, 10, 1, {0, 1, 0}), narrow}});
  plain.meshes.push_back({"body_LOD_2", {wide}});
  plain.meshes.push_back({std::nullopt, {loose}});
  write("builder_plain.glb", testkit::build_glb(plain));
  write("builder_skin_u8.glb", testkit::build_glb(garment_scene(kComponentUnsignedByte, false, true)));
  write("builder_skin_two_sets.glb", testkit::build_glb(garment_scene(kComponentUnsignedShort, true, true)));
  const GlbMesh rich = read_ok(testkit::build_glb(rich_quad_scene()));
  write("builder_rich.glb", testkit::build_glb(rich_quad_scene()));
  write("positions_rich.glb", *write_glb_positions(rich, shaped(rich, 4)));

  // geometry write-back: moved positions with turned normals and bounds, texture coordinates
  const GlbMesh body = read_ok(testkit::build_glb(plain));
  write("positions.glb", *write_glb_positions(body, shaped(body, 1)));
  std::vector<std::optional<std::vector<glm::vec2>>> uvs;
  for (const GlbPrimitive& primitive : body.primitives) {
    // Primitives without texture coordinates, such as the bare triangle, pass an empty optional;
    // the others are squeezed from 0..1 into 0.25..0.75.
    std::vector<glm::vec2> shifted = primitive.uv0 ? *primitive.uv0 : std::vector<glm::vec2>{};
    for (glm::vec2& uv : shifted) uv = uv * 0.5f + 0.25f;
    uvs.push_back(primitive.uv0 ? std::optional(shifted) : std::nullopt);
  }
  write("geometry_uv0.glb", *write_glb_geometry(body, shaped(body, 2), GlbWriteOptions{0, uvs}));
  const GlbMesh two_uv_sets = read_ok(testkit::build_glb(one_mesh("companion", {sphere(6, 8, 0.5f, {})})));
  std::vector<glm::vec2> second_set = *two_uv_sets.primitives[0].uv1;
  for (glm::vec2& uv : second_set) uv = glm::vec2(1) - uv;
  write("geometry_uv1.glb",
        *write_glb_geometry(two_uv_sets, shaped(two_uv_sets, 3), GlbWriteOptions{1, std::vector{std::optional(second_set)}}));

  // skin rewrite: new dangle bones with inverse bind matrices, then without matrices
  const ClothBone bones[] = {
      {"dangle_00", glm::angleAxis(0.4f, glm::normalize(glm::vec3(1, 0, 0.3f))), {0.1f, 0.05f, 0.3f}},
      {"dangle_01", glm::angleAxis(-1.2f, glm::vec3(0, 0, 1)), {-0.1f, 0.02f, 0.25f}},
      {"dangle_02", glm::quat(1, 0, 0, 0), {0, -0.12f, 0.2f}},
  };
  // Four combinations in all. Byte joints come with one influence set and 16-bit joints with two,
  // so both the cut to four influences and the spread over eight slots reach the validator.
  for (bool inverse_binds : {true, false})
    for (std::uint32_t component : {kComponentUnsignedByte, kComponentUnsignedShort}) {
      const GlbMesh garment = read_ok(testkit::build_glb(garment_scene(component, component == kComponentUnsignedShort,
                                                                       inverse_binds)));
      // The garment has six joints, 0 to 5, so the three bones become 6, 7 and 8, matching the
      // first_bone of 6.
      auto rewritten = rewrite_glb_skin(garment, shaped(garment, 4), bones, dangle_influences(garment, 6));
      ASSERT_TRUE(rewritten.has_value()) << format_error(rewritten);
      write(fmt::format("skin_{}_{}.glb", inverse_binds ? "ibm" : "no_ibm", component), *rewritten);
    }

  std::string report;
  // Runs after the twelfth and last write. Both checks print the whole report, since the exit
  // status alone would not tell which file failed.
  const int status = validate(report);
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find("0 errors"), std::string::npos) << report;
}

}  // namespace
}  // namespace tvl::red4
