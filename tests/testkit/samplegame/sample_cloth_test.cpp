// The sample game's hanging garments laid out on V's bodies: which get cloth and which do not,
// what the layouts hold, the hem off the legs, legs dense enough for capsules, layouts on the
// pool, and corvane-dev cloth-layout end to end with its rewritten glTF checked by the
// gltf-validator package and read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/refit/garment_refit.h"
#include "core/refit/refit_target.h"
#include "platform/process.h"
#include "red4/cloth/cloth_bridge.h"
#include "red4/cloth/cloth_layout.h"
#include "red4/cloth/deformation_rig.h"
#include "red4/glb/container.h"
#include "red4/glb/geometry.h"
#include "red4/glb/skin.h"
#include "red4/shared_types.h"
#include "testkit/lib/body_fixture.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/wolvenkit_control.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::testkit::sample_cloth_test {
namespace {

namespace fs = std::filesystem;
using sample_game_test::document_of;
using sample_game_test::mesh_of;
using sample_game_test::shared_game;
using sample_game_test::shared_game_dir;
using ::testing::HasSubstr;

// Splits the name at its second underscore and puts the body's code there, while the folder keeps
// the plain name. For the female body l0_031_skirt__circle becomes
// l0_031_skirt__circle\l0_031_pwa_skirt__circle.mesh. The name needs at least two underscores.
std::string garment_path(std::string_view folder, std::string_view name, bool female) {
  const std::size_t cut = name.find('_', name.find('_') + 1);
  return fmt::format("base\\characters\\garment\\{}\\{}\\{}_{}_{}.mesh", folder, name, name.substr(0, cut),
                     female ? "pwa" : "pma", name.substr(cut + 1));
}

const char* const kCircle = "l0_031_skirt__circle";
// This skirt and the next pass the check by name but must get no layout, so they test the checks
// made on the garment itself.
const char* const kPencil = "l1_042_skirt__pencil";
const char* const kDangle = "l1_043_skirt__dangle";
// Has two submeshes, the second a further level of detail that must keep its skin.
const char* const kTiered = "l1_044_skirt__tiered";

// The garments of one body kind that hang loose, and those that must not get a layout.
std::vector<std::string> loose_garments(bool female) {
  std::vector<std::string> paths = {garment_path("citizen_casual\\legs", kCircle, female),
                                    garment_path("citizen_formal\\torso", "t2_040_coat__long", female),
                                    garment_path("citizen_formal\\torso", "t1_041_dress__full", female),
                                    garment_path("citizen_casual\\legs", kTiered, female)};
  // The flared skirt is listed for the female body only, so there are five loose garments for her
  // and four for him.
  if (female) paths.push_back(garment_path("citizen_casual\\legs", "l1_020_skirt__flared", true));
  return paths;
}

// V's body as the layout sees it: its first level of detail (unshaped) as the refit target,
// its vertices and its deformation rig.
struct VBody {
  std::vector<glm::vec3> positions;
  refit::RefitTarget target;
  red4::DeformationRig rig;
};

// Both bodies are built together on the first call, whichever is asked for, and shared by all
// tests afterwards. The initialisation of a local static is thread-safe, and later calls only
// read, so layouts running in parallel may share them.
const VBody& v_body(bool female) {
  static const auto make = [](bool feminine) {
    const red4::GlbMesh mesh = mesh_of(shared_game().game, red4::GAME_BODIES[feminine ? 0 : 3].depot_path);
    const std::vector<bool> top = red4::top_lod_mask(mesh);
    const auto submeshes = red4::glb_submeshes(mesh);
    std::vector<glm::vec3> positions;
    std::vector<std::uint32_t> indices;
    for (std::size_t s = 0; s < submeshes.size(); ++s) {
      // Only the first level of detail is kept. With the coarser levels included, several surfaces
      // would lie over one another.
      if (!top[s]) continue;
      // Each submesh counts its indices from 0, so they are shifted by the vertices already
      // joined: after a submesh of 100 vertices, index 5 of the next becomes 105. The offset has
      // to be taken before the new vertices are added.
      const auto offset = static_cast<std::uint32_t>(positions.size());
      positions.insert(positions.end(), submeshes[s].positions.begin(), submeshes[s].positions.end());
      for (std::uint32_t index : submeshes[s].indices) indices.push_back(offset + index);
    }
    // The same positions are given twice, so the target carries no shaping.
    auto target = refit::build_refit_target(positions, positions, indices);
    // A throw here fails the calling test and leaves the static unset, so the next call tries to
    // build the bodies again.
    if (!target) throw std::runtime_error(target.error());
    auto rig = red4::read_deformation_rig(
        document_of(shared_game().game, feminine ? red4::kFemaleDeformationRigPath : red4::kMaleDeformationRigPath));
    if (!rig) throw std::runtime_error(rig.error().display());
    return std::make_unique<VBody>(VBody{std::move(positions), std::move(*target), std::move(*rig)});
  };
  // The array is indexed with male first, while the lambda takes true for the female body.
  static const std::unique_ptr<VBody> bodies[2] = {make(false), make(true)};
  return *bodies[female ? 1 : 0];
}

// A garment refit onto V's body and read as the layout's input.
struct RefitGarment {
  red4::GlbMesh mesh;
  red4::MorphedPositions positions;
  red4::ClothGarment input;
};

// Each submesh is refit on its own. If one fails, the test is marked failed and the original
// positions take its place, which keeps one list per submesh in the mesh's order.
RefitGarment refit_onto_v(const std::string& depot_path, bool female) {
  RefitGarment garment{mesh_of(shared_game().game, depot_path), {}, {}};
  for (const red4::Submesh& submesh : red4::glb_submeshes(garment.mesh)) {
    auto refit = refit::refit_garment(v_body(female).target, submesh.positions, submesh.indices, refit::RefitParams{});
    EXPECT_TRUE(refit.has_value()) << depot_path;
    garment.positions.push_back(refit ? refit->positions : submesh.positions);
  }
  // The input is read last, once each submesh has its refit positions.
  garment.input = red4::cloth_garment_input(garment.mesh, garment.positions);
  return garment;
}

// An empty result means the garment gets no cloth. All tests use the default parameters.
std::optional<red4::ClothLayout> lay_out(const red4::ClothGarment& garment, bool female) {
  const VBody& body = v_body(female);
  return red4::lay_out_garment_cloth(garment, red4::ClothBody{body.target, body.positions}, body.rig, red4::ClothLayoutParams{});
}

// Checks both stages of the choice: the name alone rules out the cargo pants, while the pencil and
// dangle skirts pass by name and are turned down only when the layout is tried.
TEST(SampleCloth, LooseGarmentsHangAndTightOrRiggedOnesDoNot) {
  for (bool female : {true, false}) {
    for (const std::string& path : loose_garments(female)) {
      EXPECT_TRUE(red4::is_loose_garment_name(path)) << path;
      const auto layout = lay_out(refit_onto_v(path, female).input, female);
      ASSERT_TRUE(layout) << path;
      EXPECT_GE(layout->chains.size(), 3u) << path;
      // One capsule for the upper and one for the lower part of each leg.
      EXPECT_EQ(layout->collision_capsules.size(), 4u) << path;
    }
    for (const char* name : {kPencil, kDangle}) {
      const std::string path = garment_path("citizen_casual\\legs", name, female);
      EXPECT_TRUE(red4::is_loose_garment_name(path)) << path;
      EXPECT_FALSE(lay_out(refit_onto_v(path, female).input, female)) << path;
    }
    EXPECT_FALSE(red4::is_loose_garment_name(garment_path("citizen_casual\\legs", "l1_005_pants__cargo", female)));
  }
}

TEST(SampleCloth, TheLongFlaredSkirtHangsWellOffTheLegs) {
  for (bool female : {true, false}) {
    const RefitGarment skirt = refit_onto_v(garment_path("citizen_casual\\legs", kCircle, female), female);
    // The checks below look at the first list only, so the skirt must consist of a single submesh.
    ASSERT_EQ(skirt.positions.size(), 1u);
    const std::vector<glm::vec3>& positions = skirt.positions[0];
    EXPECT_GE(positions.size(), 9500u);
    EXPECT_LE(positions.size(), 10500u);
    // the hem ring (the lowest vertices) lies below the knee, 5 to 15 cm off the legs
    const float hem = std::ranges::min(positions, {}, &glm::vec3::z).z;
    const auto& rig = v_body(female).rig;
    // The lower leg's bone starts at the knee, so the height of its origin is the knee's.
    const auto knee = std::ranges::find(rig.bone_names, "LeftLeg") - rig.bone_names.begin();
    EXPECT_LT(hem, rig.model_transforms[static_cast<std::size_t>(knee)].translation[2]);
    // Starts above the upper limit, so the test also fails if no hem vertex comes near the legs.
    // Vertices within 1 mm of the lowest count as hem.
    float nearest = 1.0f;
    for (const glm::vec3& p : positions)
      if (p.z < hem + 0.001f) nearest = std::min(nearest, refit::body_surface_distance(v_body(female).target, p));
    EXPECT_GE(nearest, 0.05f);
    EXPECT_LE(nearest, 0.15f);
  }
}

TEST(SampleCloth, EachLegBoneHasWellOverFiftyVerticesInItsMiddle) {
  for (bool female : {true, false}) {
    const VBody& body = v_body(female);
    // Model-space origin of a bone. The names and the transforms are parallel lists, so the
    // position of the name is the index of the transform.
    const auto at = [&](std::string_view name) {
      const auto found = std::ranges::find(body.rig.bone_names, name);
      EXPECT_NE(found, body.rig.bone_names.end()) << name;
      const auto& t = body.rig.model_transforms[static_cast<std::size_t>(found - body.rig.bone_names.begin())].translation;
      return glm::vec3(t[0], t[1], t[2]);
    };
    // Each pair gives the two ends of a leg bone: its own origin and that of the next bone down.
    // Naming the type of the first pair lets the others be written as plain braces.
    for (const auto& [upper, lower] : {std::pair{"LeftUpLeg", "LeftLeg"}, {"RightUpLeg", "RightLeg"}, {"LeftLeg", "LeftFoot"},
                                       {"RightLeg", "RightFoot"}}) {
      const glm::vec3 a = at(upper), b = at(lower);
      std::size_t middle = 0;
      for (const glm::vec3& p : body.positions) {
        // Position along the bone as a fraction, 0 at its start and 1 at its end. Taking 0.1 to
        // 0.9 leaves out the areas around the joints.
        const float t = glm::dot(p - a, b - a) / glm::dot(b - a, b - a);
        middle += t >= 0.1f && t <= 0.9f;
      }
      // The limit is ten times the fifty in the test's name.
      EXPECT_GE(middle, 500u) << upper;
    }
  }
}

// Checks the layout's output for one skirt: names and order of the particles, then the new
// influences against the old ones, vertex by vertex.
TEST(SampleCloth, SkinOfTheLaidOutSkirtKeepsItsSumsAndOtherLevelsKeepTheirSkin) {
  const RefitGarment skirt = refit_onto_v(garment_path("citizen_casual\\legs", kCircle, true), true);
  const auto layout = lay_out(skirt.input, true);
  ASSERT_TRUE(layout);
  // particles level-major from dyng_tvl_01_01
  ASSERT_FALSE(layout->particles.empty());
  EXPECT_EQ(layout->particles[0].name, "dyng_tvl_01_01");
  for (std::size_t i = 0; i < layout->particles.size(); ++i) {
    // Slots run parallel to the particles and count from 0, while names count from 1 with two
    // digits: chain 2, level 0 is dyng_tvl_03_01.
    const red4::ParticleSlot slot = layout->particle_slots[i];
    EXPECT_EQ(layout->particles[i].name, fmt::format("dyng_tvl_{:02}_{:02}", slot.chain + 1, slot.level + 1));
    if (i > 0) {
      // The level never falls along the list, so all chains' first particles come before any
      // second one.
      EXPECT_LE(layout->particle_slots[i - 1].level, slot.level);
    }
  }
  // One optional entry per submesh. An empty entry means that the submesh keeps the skin it had.
  ASSERT_EQ(layout->skin.size(), 1u);
  ASSERT_TRUE(layout->skin[0]);
  const red4::InfluenceLists& old = *skirt.input.influences[0];
  const red4::InfluenceLists& skin = *layout->skin[0];
  ASSERT_EQ(skin.size(), old.size());
  // In the new skin, indices below this are the garment's own joints and the rest are particles:
  // with 40 joints, index 40 is the first particle.
  const std::size_t joints = skirt.input.joints.size();
  std::size_t checked = 0, hanging = 0;
  for (std::size_t v = 0; v < skin.size(); ++v) {
    float before = 0.0f, after = 0.0f;
    for (const red4::Influence& influence : old[v]) before += influence.weight;
    std::size_t on_particles = 0;
    for (const red4::Influence& influence : skin[v]) {
      after += influence.weight;
      // An index must not run past the last particle.
      EXPECT_LT(influence.joint, joints + layout->particles.size());
      on_particles += influence.joint >= joints;
    }
    hanging += on_particles > 0;
    // where the garment's weights summed to 1 and nothing fell below the drop
    const std::size_t kept_old = skin[v].size() - on_particles;
    // Leaves out vertices whose sum was off before, and those that lost old influences when
    // particles were added. With three old influences and a new list of two old and two particles,
    // kept_old is 2, not 3, and the vertex is skipped.
    if (std::abs(before - 1.0f) <= 1e-3f && (on_particles == 0 || kept_old == old[v].size())) {
      EXPECT_NEAR(after, 1.0f, 1e-3f) << v;
      ++checked;
    }
  }
  // These two counts keep the loop from passing on almost nothing: over half the vertices must
  // hang on particles, and over a quarter must have had their sum checked.
  EXPECT_GT(hanging, skin.size() / 2);
  EXPECT_GT(checked, skin.size() / 4);

  // the tiered skirt's second level keeps its skin
  const auto tiered = lay_out(refit_onto_v(garment_path("citizen_casual\\legs", kTiered, true), true).input, true);
  ASSERT_TRUE(tiered);
  // The second entry must be there but empty.
  ASSERT_EQ(tiered->skin.size(), 2u);
  EXPECT_TRUE(tiered->skin[0]);
  EXPECT_FALSE(tiered->skin[1]);
}

// The sample's loose garments of both kinds, repeated to twenty, laid out at once.
std::vector<std::optional<red4::ClothLayout>> twenty_sample_layouts(int threads) {
  // The refits are done here one after another. Only the layouts run in parallel.
  std::vector<std::pair<red4::ClothGarment, bool>> garments;
  // A pass over both bodies adds nine garments, so the third pass stops after two, and the size is
  // checked again before each one is added.
  while (garments.size() < 20)
    for (bool female : {true, false})
      for (const std::string& path : loose_garments(female))
        if (garments.size() < 20) garments.emplace_back(refit_onto_v(path, female).input, female);
  // Sized beforehand so that each task writes its own element and no lock is needed.
  std::vector<std::optional<red4::ClothLayout>> layouts(garments.size());
  // The arena limits how many threads may take part, and the loop has to run inside execute for
  // the limit to apply to it.
  tbb::task_arena arena(threads);
  arena.execute([&] {
    tbb::parallel_for(std::size_t{0}, garments.size(), [&](std::size_t i) { layouts[i] = lay_out(garments[i].first, garments[i].second); });
  });
  return layouts;
}

// Calls v_body first, so that both bodies exist before any arena starts.
TEST(SampleCloth, TwentyLayoutsOnThePoolGiveTheSameWithOneAndEightThreads) {
  (void)v_body(true);
  const auto one = twenty_sample_layouts(1);
  const auto eight = twenty_sample_layouts(8);
  // Compares whole layouts for exact equality, so even a rounding difference caused by the order
  // of the work would fail.
  EXPECT_EQ(one, eight);
  // Without this, twenty empty results would compare equal and pass.
  EXPECT_EQ(std::ranges::count_if(one, [](const auto& layout) { return layout.has_value(); }), 20);
}

// Runs a program with the stand-in as the WolvenKit CLI.
platform::CapturedOutput run(const fs::path& program, std::vector<std::string> args, const WolvenKitStandin& standin) {
  // The third member is added to the child's environment, where corvane-dev finds the command line
  // tool to call. A run that does not start fails the test and gives an empty output.
  platform::ProcessCommand command{program, std::move(args), {{"WOLVENKIT_CLI", standin.exe().string()}}};
  auto ran = platform::run_captured(command, std::chrono::minutes(3));
  EXPECT_TRUE(ran.has_value());
  return ran ? *ran : platform::CapturedOutput{};
}

const fs::path kDev = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";

// Follows one garment through the whole command: the printed layout is checked first, then the
// written file by an outside validator, and last the file read back and compared with the original
// and the printed counts.
TEST(ClothLayoutCommand, LaysOutTheSkirtOnTheShapedBodyAndWritesAValidGarment) {
  WolvenKitStandin standin;
  GameTree tree(false);
  const std::string game = shared_game_dir().string(), cache = (tree.root() / "cache").string();
  std::string slider_set_text = body_slider_set_text();
  const std::string fixture_path = "'base\\fixture\\body.mesh'";
  // Points the fixture's slider set at V's female body. The quotes are part of the text searched
  // for, so the whole path literal is replaced. If it were not found, replace would throw.
  slider_set_text.replace(slider_set_text.find(fixture_path), fixture_path.size(),
                          fmt::format("'{}'", red4::GAME_BODIES[0].depot_path));
  const fs::path slider_set = tree.write("v.corvs", slider_set_text);
  const fs::path written = tree.root() / "skirt.glb";
  const std::string skirt = garment_path("citizen_casual\\legs", kCircle, true);

  const auto laid = run(kDev, {"cloth-layout", game, cache, "--garment", skirt, "--slider-set", slider_set.string(), "--set",
                               "breast_size=1", "--write", written.string()},
                        standin);
  ASSERT_EQ(laid.status.code, 0) << laid.err;
  EXPECT_THAT(laid.out, HasSubstr("garment: " + skirt + "\n"));
  const std::size_t chains_at = laid.out.find("chains: ");
  // Stops here if the label is missing, as the next line reads the number just after its 8
  // characters.
  ASSERT_NE(chains_at, std::string::npos) << laid.out;
  EXPECT_GE(std::stoul(laid.out.substr(chains_at + 8)), 3u);
  EXPECT_THAT(laid.out, HasSubstr("chain 1: "));
  // The first particles of three chains follow one another, which shows the level-by-level order
  // in the printed list too.
  EXPECT_THAT(laid.out, HasSubstr("\n  dyng_tvl_01_01\n  dyng_tvl_02_01\n  dyng_tvl_03_01\n"));
  EXPECT_THAT(laid.out, HasSubstr("capsules: 4\n  LeftUpLeg: centre ("));
  EXPECT_THAT(laid.out, HasSubstr("\n  RightLeg: centre ("));
  EXPECT_THAT(laid.out, HasSubstr("wrote " + written.string()));
  std::size_t radii = 0;
  // Visits each printed radius, the number starting 9 characters after the match, and counts them.
  // There must be four, one for each capsule.
  for (std::size_t at = laid.out.find(", radius "); at != std::string::npos; at = laid.out.find(", radius ", at + 1), ++radii)
    EXPECT_GE(std::stof(laid.out.substr(at + 9)), 0.03f);
  EXPECT_EQ(radii, 4u);

  // the gltf-validator package passes the rewritten garment
  const std::string validator = std::string(CORVANE_SOURCE_DIR) + "/tests/red4/glb/validate_glb.js";
  // env looks up node on the path, so no fixed location is needed.
  const auto validated = run("/usr/bin/env", {"node", validator, written.string()}, standin);
  EXPECT_EQ(validated.status.code, 0) << validated.out << validated.err;
  EXPECT_THAT(validated.out, HasSubstr(": 0 errors"));

  // read back: the particles are the joints after the garment's own, under its armature
  auto bytes = red4::read_glb_file(written);
  ASSERT_TRUE(bytes.has_value());
  auto rewritten = red4::read_glb_mesh(*bytes);
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().display();
  const red4::GlbMesh original = mesh_of(shared_game().game, skirt);
  // Number of joints the garment had before, and so the index of the first particle in the
  // rewritten skin.
  const std::size_t first = red4::skin_joint_names(original).size();
  const std::vector<red4::SkinJoint> joints = red4::skin_joint_names(*rewritten);
  const Json& skin_json = rewritten->json["skins"][0];
  const auto armature = red4::find_armature(skin_json, rewritten->json["nodes"]);
  ASSERT_TRUE(armature);
  const Json& children = rewritten->json["nodes"][*armature]["children"];
  std::size_t particles = 0;
  // Goes through the joints after the garment's own and counts them, for comparison with the
  // number the command printed.
  for (std::size_t j = first; j < joints.size(); ++j, ++particles) {
    EXPECT_EQ(joints[j].name.substr(0, 9), "dyng_tvl_") << j;
    // A skin lists its joints as indices into the file's nodes, so j has to be translated before
    // it is looked up among the armature's children or in the nodes.
    const std::size_t node = skin_json["joints"][j].get<std::size_t>();
    EXPECT_NE(std::ranges::find(children, Json(node)), children.end()) << joints[j].name;
    // a unit rotation, stored in glTF axes
    const Json& r = rewritten->json["nodes"][node]["rotation"];
    // glTF stores a rotation as x, y, z, w, while this constructor takes w first, hence r[3] at
    // the front.
    EXPECT_NEAR(glm::length(glm::quat(r[3].get<float>(), r[0].get<float>(), r[1].get<float>(), r[2].get<float>())), 1.0f, 1e-4f);
  }
  EXPECT_EQ(joints[first].name, "dyng_tvl_01_01");
  // The number starts after the 11 characters of the label.
  const std::size_t printed = std::stoul(laid.out.substr(laid.out.find("particles: ") + 11));
  EXPECT_EQ(particles, printed);
  // every vertex's weights sum to 1 over joints of the skin
  for (const auto& influences : red4::submesh_influences(*rewritten)) {
    // Each submesh must still have a skin, including any the layout did not touch.
    ASSERT_TRUE(influences);
    for (std::size_t v = 0; v < influences->size(); ++v) {
      float sum = 0.0f;
      for (const red4::Influence& influence : (*influences)[v]) {
        sum += influence.weight;
        EXPECT_LT(influence.joint, joints.size());
      }
      EXPECT_NEAR(sum, 1.0f, 1e-3f) << v;
    }
  }
}

// Getting no layout is a normal result with status 0. Only wrong arguments give status 2.
TEST(ClothLayoutCommand, TightRiggedAndRefusedGarmentsGetNoLayout) {
  WolvenKitStandin standin;
  GameTree tree(false);
  const std::string game = shared_game_dir().string(), cache = (tree.root() / "cache").string();
  const struct {
    std::string garment;
    bool male;
    const char* says;
  } cases[] = {
      {garment_path("citizen_casual\\legs", kPencil, true), false, "no layout\n"},
      {garment_path("citizen_casual\\legs", kDangle, false), true, "no layout\n"},
      {garment_path("citizen_casual\\legs", "l1_005_pants__cargo", true), false, "not loose by name\nno layout\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cloth-layout", game, cache, "--garment", c.garment};
    // The dangle skirt is the male variant, so the male body has to be asked for.
    if (c.male) args.push_back("--male");
    const auto laid = run(kDev, args, standin);
    EXPECT_EQ(laid.status.code, 0) << laid.err;
    // The whole output is compared, so nothing may follow the refusal. The pants get an extra line
    // because their name already rules them out.
    EXPECT_EQ(laid.out, "garment: " + c.garment + "\n" + c.says);
  }
  const auto usage = run(kDev, {"cloth-layout", game, cache}, standin);
  EXPECT_EQ(usage.status.code, 2);
  EXPECT_THAT(usage.err, HasSubstr("`--garment DEPOT_PATH` is needed"));
  // The garment is given, so the missing slider set is what this run is refused for.
  const auto no_set = run(kDev, {"cloth-layout", game, cache, "--garment", "x.mesh", "--set", "a=1"}, standin);
  EXPECT_EQ(no_set.status.code, 2);
  EXPECT_THAT(no_set.err, HasSubstr("`--set` needs `--slider-set FILE`"));
}

}  // namespace
}  // namespace tvl::testkit::sample_cloth_test
