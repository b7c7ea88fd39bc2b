// A reshaped body shaped on the build thread over the sample game and the WolvenKit stand-in:
// V's arms joined after her own submeshes, an imported body never given arms, unset sliders at
// their defaults, an NPC body alone, the two error texts, a shaped body made from known
// positions, and the mod record: output path, own submeshes only, must_change, and an imported
// body's .morphtarget beside its mesh.
#include "red4/build/shaping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "red4/bodies/arms_slider_data.h"
#include "red4/game/depot_path.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/sample_slider_sets.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4::shaping_test {

namespace fs = std::filesystem;
using testkit::sample_game_test::shared_game_dir;
using testkit::sample_game_test::shared_game_slider_sets;

// Picked by position in GAME_BODIES: the two V bodies have arms to join, the NPC woman has none.
// Reordering the table would change what these tests cover.
const std::string_view kFemaleV = GAME_BODIES[0].depot_path;
const std::string_view kMaleV = GAME_BODIES[3].depot_path;
const std::string_view kNpcWoman = GAME_BODIES[4].depot_path;

// A set for the NPC woman without vertex counts: one slider lifts her first submesh by 0.1 m.
std::string npc_set_text() { return testkit::lift_set("NPC", kNpcWoman, "min = 0\nmax = 1", "seam_falloff = 0"); }

// A set that does not load is recorded as a failure and replaced by an empty one, so the test goes
// on and the profile lookup in build_body then fails as well.
config::SliderConfig sample_set(std::string_view file = testkit::kSampleSliderSetFile) {
  auto set = config::load_slider_set(shared_game_slider_sets() / file);
  EXPECT_TRUE(set.has_value()) << (set ? "" : config::fmt_config_error(set.error()));
  return set ? std::move(*set) : config::SliderConfig{};
}

// A reshaped body of `set` for `depot_path` at `values`.
BuildBody build_body(std::string label, std::string_view depot_path, config::SliderConfig set, SliderValues values = {},
                     std::optional<fs::path> import_folder = std::nullopt) {
  BuildBody body;
  body.label = std::move(label);
  body.depot_path = std::string(depot_path);
  body.import_folder = std::move(import_folder);
  // The profile is looked up while set is still whole; it is moved into the body a few lines
  // below, so the lookup must stay ahead of that move.
  const std::optional<size_t> profile = config::find_profile_for_depot_path(set, depot_path);
  EXPECT_TRUE(profile.has_value()) << depot_path;
  // Index 0 only lets the helper return after a failed lookup, which the line above has already
  // recorded.
  body.profile = profile.value_or(0);
  body.slider_set = std::move(set);
  body.values = std::move(values);
  return body;
}

// Searches every argument of every recorded CLI call for a piece of text, so a test can show that
// a file was never asked for, whatever folder or option surrounds its name.
bool any_argument_holds(const std::vector<testkit::WolvenKitCall>& calls, std::string_view text) {
  return std::any_of(calls.begin(), calls.end(), [&](const testkit::WolvenKitCall& call) {
    return std::any_of(call.args.begin(), call.args.end(),
                       [&](const std::string& arg) { return arg.find(text) != std::string::npos; });
  });
}

class ShapeBuildBodyTest : public pipeline_test::PipelineTest {
 protected:
  ShapeBuildBodyTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}

  // Shapes the body and throws on failure. The ASSERT macros need a function returning void, and
  // without a shaped body there is nothing to hand back; GoogleTest reports the exception as a
  // failure of the running test.
  ShapedBuildBody shaped(const BuildBody& body) {
    auto result = shape_build_body(body, sample_ctx, recorder());
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().chain_text());
    if (!result) throw std::runtime_error("shape_build_body failed");
    return std::move(*result);
  }

  // An import folder holding the game's female V body (mesh and glTF) at its depot path;
  // `beside` is made beside the mesh: "file", "folder" or "" for nothing.
  fs::path imported_female_v(std::string_view beside = "") {
    auto exported = export_mesh_cached(sample_ctx, kFemaleV, {});
    EXPECT_TRUE(exported.has_value());
    const fs::path folder = tree.root() / "imported";
    const fs::path mesh = depot_to_local_path(folder, kFemaleV);
    // copy_file does not create folders, so the depot path's folders must exist before the two
    // copies.
    fs::create_directories(mesh.parent_path());
    // copy_file without options fails when the target exists, so a second call in one test needs
    // the imported folder removed first.
    fs::copy_file(exported->mesh, mesh);
    // replace_extension changes the path it is called on, so a copy is made and mesh keeps its own
    // extension.
    fs::copy_file(exported->glb, fs::path(mesh).replace_extension("glb"));
    const fs::path morphtarget = fs::path(mesh).replace_extension("morphtarget");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the folder is used.
    if (beside == "file") std::ofstream(morphtarget) << "morphtarget";
    if (beside == "folder") fs::create_directories(morphtarget);
    return folder;
  }

  // Declared before sample_ctx because that is initialized from it, and members are initialized in
  // declaration order.
  GameInstall sample;
  PipelineContext sample_ctx;
};

// [fit_morph_set_to_mesh]

TEST(FitMorphSetToMesh, TheCompileOfTheMeshsOriginAndAProfileOutOfRangeRefused) {
  // one submesh of three vertices; the second profile moves a vertex by its number
  auto set = config::parse_slider_set(R"toml([config]
name = "Fit"
format_version = 2

[[profile]]
name = "counted"
depot_paths = ['base\a.mesh']
vertex_counts = [3]

[[profile]]
name = "by number"
depot_paths = ['base\b.mesh']

[[profile.slider]]
id = "nudge"
label = "Nudge"

[[profile.slider.key]]
at = 1

[[profile.slider.key.op]]
kind = "delta"
submesh = 0
indices = [0]
offsets = [[0, 0, 0.1]]
)toml");
  ASSERT_TRUE(set.has_value()) << config::fmt_config_error(set.error());
  // The first mesh has the 3 vertices that profile 0 expects and the second has 4. With profile 0,
  // the second therefore fails as Authored but passes as Other, where counts are not compared.
  const std::vector<Submesh> mesh = {{"body", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}}};
  const std::vector<Submesh> other_mesh = {{"body", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 1, 3, 2}}};
  // An empty error means the fit must succeed; otherwise the text only has to occur in the
  // message. The set holds profiles 0 and 1, so 2 is the first index out of range.
  const struct {
    std::string rule;
    size_t profile;
    const std::vector<Submesh>* mesh;
    MorphMeshOrigin origin;
    std::optional<std::string> error;
  } cases[] = {
      {"authored, counts match", 0, &mesh, MorphMeshOrigin::Authored, std::nullopt},
      {"authored, counts differ", 0, &other_mesh, MorphMeshOrigin::Authored,
       "config expects vertex counts [3] but mesh has [4]; the mesh was changed by a patch or another mod"},
      {"another mesh: the counts are not checked", 0, &other_mesh, MorphMeshOrigin::Other, std::nullopt},
      {"another mesh: index-based data refused", 1, &other_mesh, MorphMeshOrigin::Other,
       "this config uses "},
      {"a profile out of range", 2, &mesh, MorphMeshOrigin::Authored, "profile 2 does not exist (2 profiles)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto fitted = fit_morph_set_to_mesh(*set, c.profile, *c.mesh, nullptr, c.origin);
    // This has to be an ASSERT: error() below may only be read when the fit really failed.
    ASSERT_EQ(fitted.has_value(), !c.error.has_value());
    if (c.error) {
      EXPECT_NE(config::fmt_config_error(fitted.error()).find(*c.error), std::string::npos)
          << config::fmt_config_error(fitted.error());
    }
  }
}

// [shape_build_body]

TEST_F(ShapeBuildBodyTest, VBodiesJoinTheirArmsLastAndEveryListGrowsByTheArmCount) {
  for (const std::string_view path : {kFemaleV, kMaleV}) {
    SCOPED_TRACE(path);
    // One sample set serves both bodies, since build_body picks the profile by depot path.
    const ShapedBuildBody body = shaped(build_body("V", path, sample_set()));
    ASSERT_TRUE(body.arms.has_value());
    const std::vector<Submesh> own = glb_submeshes(body.mesh);
    const std::vector<bool> own_mask = top_lod_mask(body.mesh);
    const size_t arm_count = body.arms->arms.full_submeshes.size();
    // With no arms every check below would hold for the body alone, so an empty arm list must stop
    // the test.
    ASSERT_GT(arm_count, 0u);
    // The arms start right after the body's own submeshes: with 3 of its own, the first arm has
    // index 3. The submeshes, mask and positions must all grow by the same count, or one index
    // would mean different submeshes in each.
    EXPECT_EQ(body.arms->join.first_arm_submesh, own.size());
    EXPECT_EQ(body.body.submeshes.size(), own.size() + arm_count);
    EXPECT_EQ(body.body.lod_mask.size(), own.size() + arm_count);
    EXPECT_EQ(body.body.positions.size(), own.size() + arm_count);
    EXPECT_TRUE(body.body.well_formed());
    for (size_t s = 0; s < own.size(); ++s) {
      EXPECT_EQ(body.body.submeshes[s].name, own[s].name);
      EXPECT_EQ(body.body.lod_mask[s], own_mask[s]);
    }
    for (size_t a = 0; a < arm_count; ++a) {
      // Joined arm submeshes carry the prefix "arms " before their game name, which tells them
      // from the body's own in the merged list.
      EXPECT_EQ(body.body.submeshes[own.size() + a].name, "arms " + body.arms->arms.full_submeshes[a].name);
      EXPECT_EQ(body.body.lod_mask[own.size() + a], body.arms->arms.full_lod_mask[a]);
    }
    EXPECT_EQ(body.exported.depot_path, path);
    EXPECT_EQ(body.exported.mesh, depot_to_local_path(extract_folder(sample_ctx), path));
  }
}

TEST_F(ShapeBuildBodyTest, AnImportedBodyNeverGetsArmsAndRunsNoCliStep) {
  const fs::path folder = imported_female_v();
  // Counted after the import folder is made, because making it exports the mesh. Only runs caused
  // by the shaping itself can then change the number.
  const size_t runs = standin.runs();
  const ShapedBuildBody body = shaped(build_body("Imported V", kFemaleV, sample_set(), {}, folder));
  EXPECT_EQ(standin.runs(), runs);
  // The depot path is female V's, which does get arms when it comes from the game, so it is the
  // import folder that rules them out.
  EXPECT_FALSE(body.arms.has_value());
  EXPECT_EQ(body.body.submeshes.size(), glb_submeshes(body.mesh).size());
  EXPECT_EQ(body.exported.mesh, depot_to_local_path(folder, kFemaleV));
  EXPECT_EQ(body.exported.glb, fs::path(depot_to_local_path(folder, kFemaleV)).replace_extension("glb"));
}

TEST_F(ShapeBuildBodyTest, ASliderWithoutAStoredValueEvaluatesAtItsDefault) {
  config::SliderConfig set = sample_set();
  const size_t profile = *config::find_profile_for_depot_path(set, kFemaleV);
  // The default is set to 0.8 in the matching profile so that it differs from the rest value 0. A
  // slider without a stored value that was wrongly read as 0 would then give the at_rest shape.
  for (config::Slider& slider : set.profile[profile].slider)
    if (slider.id == testkit::kSampleChestSlider) slider.default_value = 0.8f;
  const std::string chest(testkit::kSampleChestSlider);

  // The three shapes differ only in the stored value: none, 0.8 and 0. The first must equal the
  // second exactly and differ from the third; without that last check a slider that moves nothing
  // would pass too.
  const MorphedPositions unset = shaped(build_body("V", kFemaleV, set)).body.positions;
  const MorphedPositions at_default = shaped(build_body("V", kFemaleV, set, {{chest, 0.8f}})).body.positions;
  const MorphedPositions at_rest = shaped(build_body("V", kFemaleV, set, {{chest, 0.0f}})).body.positions;
  EXPECT_EQ(unset, at_default);
  EXPECT_NE(unset, at_rest) << "the chest slider moves the body";
}

TEST_F(ShapeBuildBodyTest, AnNpcBodyCompilesAgainstItsOwnSubmeshesAndLoadsNoArms) {
  auto set = config::parse_slider_set(npc_set_text());
  ASSERT_TRUE(set.has_value()) << config::fmt_config_error(set.error());
  // The lift slider runs from 0 to 1, so 1 asks for the full 0.1 m.
  const ShapedBuildBody body = shaped(build_body("NPC woman", kNpcWoman, *set, {{"lift", 1.0f}}));
  EXPECT_FALSE(body.arms.has_value());
  const std::vector<Submesh> own = glb_submeshes(body.mesh);
  ASSERT_EQ(body.body.submeshes.size(), own.size());
  EXPECT_EQ(body.body.lod_mask, top_lod_mask(body.mesh));
  // the lift raises the first submesh (the evaluation's smoothing takes some of the 0.1 m off)
  size_t lifted = 0;
  for (size_t v = 0; v < own[0].positions.size(); ++v) {
    const float rise = body.body.positions[0][v].z - own[0].positions[v].z;
    // A vertex counts when it rose by more than 0.05 m and at most the full lift, with 0.0001 m
    // for float rounding. One smoothed down to 0.06 counts, one at 0.04 does not, and more than
    // half of the submesh must count.
    if (rise > 0.05f && rise < 0.1001f) ++lifted;
  }
  EXPECT_GT(lifted, own[0].positions.size() / 2);
  // An empty arms result alone would not show that no arm mesh was fetched and dropped; the
  // recorded calls do.
  EXPECT_FALSE(any_argument_holds(standin.calls(), "arms_hq"));
}

TEST_F(ShapeBuildBodyTest, ArmsAndSliderSetFailuresNameTheBody) {
  // arms that cannot be extracted
  testkit::WolvenKitControl control;
  control.unbundle_skip.push_back(arms_for_body(kFemaleV)->full);
  standin.control(control);
  auto no_arms = shape_build_body(build_body("Female V", kFemaleV, sample_set()), sample_ctx, {});
  ASSERT_FALSE(no_arms.has_value());
  EXPECT_TRUE(no_arms.error().message().starts_with("Female V: arms: ")) << no_arms.error().chain_text();
  standin.control({});

  // a set whose vertex counts fit no body
  auto unfitting = shape_build_body(build_body("Female V", kFemaleV, sample_set(testkit::kUnfittingSliderSetFile)),
                                    sample_ctx, {});
  ASSERT_FALSE(unfitting.has_value());
  // The message is built from the outside in: the body's label, then the kind of error, then the
  // detail. The label lets a build with several bodies say which one failed.
  EXPECT_TRUE(unfitting.error().message().starts_with("Female V: invalid config: config expects vertex counts "))
      << unfitting.error().chain_text();
}

// [assemble_shaped_body]

TEST_F(ShapeBuildBodyTest, AssembledBodiesTakeTheGivenPositionsWithTheArmsAppended) {
  // The positions come from a real shaping and are then split into body and arm parts, so
  // assembling them again has a known right answer.
  const ShapedBuildBody body = shaped(build_body("V", kFemaleV, sample_set(), {{"breasts", 1.0f}}));
  ASSERT_TRUE(body.arms.has_value());
  const std::vector<Submesh> own = glb_submeshes(body.mesh);

  // without arms: the mesh's submeshes and mask, the positions as given
  auto [body_part, arm_part] = join_arm_positions(*body.arms, body.body.positions);
  // A null arms pointer means the positions cover the mesh's own submeshes only, which is why just
  // body_part is passed.
  const ShapedBody alone = assemble_shaped_body(body.mesh, body_part, nullptr);
  EXPECT_EQ(alone.submeshes, own);
  EXPECT_EQ(alone.lod_mask, top_lod_mask(body.mesh));
  EXPECT_EQ(alone.positions, body_part);

  // with arms: the arms' game submeshes, mask and shaped lists after the body's own
  MorphedPositions joined = body_part;
  // Body lists first, arm lists after them: assemble_shaped_body pairs positions with submeshes by
  // index, so this order must match the order of the submeshes.
  joined.insert(joined.end(), arm_part.begin(), arm_part.end());
  const ShapedBody with_arms = assemble_shaped_body(body.mesh, joined, &*body.arms);
  ASSERT_TRUE(with_arms.well_formed());
  ASSERT_EQ(with_arms.submeshes.size(), own.size() + body.arms->arms.full_submeshes.size());
  // Compared with the arms' own entry, not with a renamed one such as the joined list from
  // shape_build_body holds.
  EXPECT_EQ(with_arms.submeshes.back(), body.arms->arms.full_submeshes.back());
  EXPECT_EQ(with_arms.lod_mask.back(), body.arms->arms.full_lod_mask.back());
  EXPECT_EQ(with_arms.positions, joined);
}

// [prepare_body_entry]

TEST_F(ShapeBuildBodyTest, AGameBodyGoesToItsProfilesOutputPathWithItsOwnSubmeshesShaped) {
  // The output path only changes where the mesh is written. In both cases the source stays the
  // game file that was exported for the body's own depot path.
  const struct {
    std::string rule;
    std::optional<std::string> output_path;
    std::string written_to;
  } cases[] = {
      {"the profile's output path", "mods\\tavrel\\t0_000_pwa_base__full.mesh", "mods\\tavrel\\t0_000_pwa_base__full.mesh"},
      {"no output path: the body's own", std::nullopt, std::string(kFemaleV)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    config::SliderConfig set = sample_set();
    // Overwrites whatever the sample set has, so the second case really runs without an output
    // path.
    set.profile[*config::find_profile_for_depot_path(set, kFemaleV)].output_path = c.output_path;
    const BuildBody body = build_body("V", kFemaleV, set, {{"breasts", 1.0f}, {"arms", 1.0f}});
    auto prepared = prepare_body_entry(body, sample_ctx, recorder());
    ASSERT_TRUE(prepared.has_value()) << prepared.error().chain_text();
    // The same request is shaped a second time as the reference. The exact comparisons below
    // therefore also rely on shaping giving equal results for equal input.
    const ShapedBuildBody reference = shaped(body);

    const BuildMesh& mesh = prepared->mesh;
    EXPECT_EQ(mesh.depot_path, c.written_to);
    EXPECT_EQ(mesh.source, reference.exported.mesh);
    EXPECT_TRUE(mesh.must_change);
    EXPECT_TRUE(mesh.has_morphtarget);
    EXPECT_TRUE(mesh.variants.empty());
    EXPECT_EQ(mesh.morphtarget, std::nullopt);
    EXPECT_EQ(mesh.cloth_bones, 0u);

    // the positions are the body's own part of the shaped body; the glTF holds only them
    const std::vector<Submesh> own = glb_submeshes(reference.mesh);
    // The arms come last in the shaped positions, so the first own.size() lists are the body's.
    // With 3 own submeshes and 2 arms, lists 0 to 2 are taken and 3 and 4 left out, because the
    // arms do not belong in this mesh.
    const MorphedPositions own_positions(reference.body.positions.begin(),
                                         reference.body.positions.begin() + static_cast<std::ptrdiff_t>(own.size()));
    EXPECT_EQ(prepared->positions, own_positions);
    auto bytes = read_glb_source(mesh.glb);
    ASSERT_TRUE(bytes.has_value());
    auto written = read_glb_mesh(*bytes);
    ASSERT_TRUE(written.has_value());
    const std::vector<Submesh> written_submeshes = glb_submeshes(*written);
    // Must stop the test on a difference, as the loop below indexes both lists by the same s.
    ASSERT_EQ(written_submeshes.size(), own.size());
    // Checks vertices 0, 97, 194 and so on, a sample spread over each submesh. The small tolerance
    // allows for rounding on the way through the glTF.
    for (size_t s = 0; s < own.size(); ++s)
      for (size_t v = 0; v < own[s].positions.size(); v += 97)
        EXPECT_NEAR(written_submeshes[s].positions[v].z, own_positions[s][v].z, 1e-6f);

    // the arms pair: the shaped body with its arms, the arms shared
    ASSERT_TRUE(prepared->arms.has_value());
    EXPECT_EQ(prepared->arms->first.submeshes.size(), reference.body.submeshes.size());
    EXPECT_EQ(prepared->arms->first.positions, reference.body.positions);
    // Checked for null before the next line reads through the pointer.
    ASSERT_NE(prepared->arms->second, nullptr);
    EXPECT_EQ(prepared->arms->second->arms.set, reference.arms->arms.set);
  }
}

// For a body without arms the positions need no cutting: there is one list per submesh, and the
// written glTF must hold just as many.
TEST_F(ShapeBuildBodyTest, AnNpcBodyHasNoArmsPairAndItsGltfHoldsEverySubmesh) {
  auto set = config::parse_slider_set(npc_set_text());
  ASSERT_TRUE(set.has_value());
  auto prepared = prepare_body_entry(build_body("NPC woman", kNpcWoman, *set, {{"lift", 1.0f}}), sample_ctx, {});
  ASSERT_TRUE(prepared.has_value()) << prepared.error().chain_text();
  EXPECT_FALSE(prepared->arms.has_value());
  auto bytes = read_glb_source(prepared->mesh.glb);
  ASSERT_TRUE(bytes.has_value());
  auto written = read_glb_mesh(*bytes);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(glb_submeshes(*written).size(), prepared->positions.size());
  EXPECT_EQ(prepared->mesh.depot_path, kNpcWoman);
}

TEST_F(ShapeBuildBodyTest, AnImportedBodysMorphtargetIsTheFileBesideItsMesh) {
  // The folder case matters because a directory of that name exists too: the check must ask for a
  // regular file, not just for something at the path.
  const struct {
    std::string beside;
    bool found;
  } cases[] = {{"file", true}, {"", false}, {"folder", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.beside);
    // Each case starts from an empty place. Copying onto the files of the case before would fail,
    // and its leftover .morphtarget would be found in the case that expects none.
    fs::remove_all(tree.root() / "imported");
    const fs::path folder = imported_female_v(c.beside);
    auto prepared = prepare_body_entry(build_body("Imported V", kFemaleV, sample_set(), {}, folder), sample_ctx, {});
    ASSERT_TRUE(prepared.has_value()) << prepared.error().chain_text();
    const fs::path mesh_file = depot_to_local_path(folder, kFemaleV);
    EXPECT_EQ(prepared->mesh.source, mesh_file);
    // Even with a .morphtarget found, an imported body has no arms pair, just as shape_build_body
    // gives it no arms.
    EXPECT_FALSE(prepared->arms.has_value());
    EXPECT_EQ(prepared->mesh.morphtarget,
              c.found ? std::optional<fs::path>(fs::path(mesh_file).replace_extension("morphtarget")) : std::nullopt);
  }
}

}  // namespace tvl::red4::shaping_test
