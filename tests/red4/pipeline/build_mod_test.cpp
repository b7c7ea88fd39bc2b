// The mod build and the body export over small synthetic game files and the WolvenKit stand-in
// (its real CLI profile): outputs keyed on the file they land on, meshes judged by their content
// and then by their bytes, the plain body that only carries variant targets, cloth bones padded
// or the garment left out, pack failures, saving through a temporary, and the body export's
// destinations.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "red4/glb/geometry.h"
#include "red4/glb/mesh.h"
#include "red4/glb/skin.h"
#include "red4/game/mod_output.h"
#include "red4/pipeline/body_export.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/cloth_bones.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/mesh_precision.h"
#include "testkit/lib/odd_files.h"
#include "testkit/lib/resource_format.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::build_mod_cases {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testkit::standin_test::Bytes;

// The build tells these files apart by depot path alone: body, shirt and hat are all given the
// same mesh content in SetUp.
constexpr std::string_view kBody = "base\\test\\body.mesh";
constexpr std::string_view kBodyMorphtarget = "base\\test\\body.morphtarget";
constexpr std::string_view kShirt = "base\\test\\shirt.mesh";
constexpr std::string_view kHat = "base\\test\\hat.mesh";
constexpr std::string_view kMarker = kBuiltMarkerDepotPath;

// The body's morphtarget: one target whose name ends in "breast_big", moving vertex 0.
std::string body_morphtarget() {
  testkit::MorphTargetResource morphtarget;
  morphtarget.base_mesh = kBody;
  morphtarget.base_glb = testkit::build_glb(testkit::standin_test::body_scene());
  testkit::MorphTargetSpec target{"body_breast_big", "breasts", {}};
  // Two chunks: the first holds a single diff of 0.01 along y, the second is empty.
  target.chunks = {{testkit::ResourceMorphDiff{glm::vec3(0.0f, 0.01f, 0.0f)}}, {}};
  morphtarget.targets.push_back(target);
  auto document = testkit::morphtarget_document(morphtarget);
  EXPECT_TRUE(document.has_value());
  // Returning an empty document after a failed check lets SetUp finish with the failure already
  // recorded.
  return testkit::resource_bytes(document ? *document : Json());
}

// Positions of every primitive moved by `offset` (game axes).
MorphedPositions moved_positions(const GlbMesh& mesh, glm::vec3 offset) {
  MorphedPositions positions;
  for (const Submesh& submesh : glb_submeshes(mesh)) {
    positions.push_back(submesh.positions);
    for (glm::vec3& p : positions.back()) p += offset;
  }
  return positions;
}

// Runs the stand-in, then lets the test change what it wrote (also after a failed run).
class EditingRunner final : public WolvenKitRunner {
 public:
  using Edit = std::function<void(const WolvenKitArgs& args)>;
  // The inner runner is held by reference and must outlive this one. The edit is moved in and
  // owned.
  EditingRunner(const WolvenKitRunner& inner, Edit edit) : inner_(inner), edit_(std::move(edit)) {}
  Red4Result<std::string> run(const WolvenKitArgs& args) const override {
    // The result is taken before the edit and returned untouched, so a test can change the files
    // on disk but not what the build is told about the run.
    auto output = inner_.run(args);
    edit_(args);
    return output;
  }

 private:
  const WolvenKitRunner& inner_;
  Edit edit_;
};

// Gives each case a small game with three meshes, one of them with a morphtarget, and helpers that
// turn those meshes into build requests. Cases adjust the returned BuildMesh, for example
// must_change or cloth_bones, before building.
class BuildModTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
    // Just the body gets a morphtarget. The body export's "has no morphtarget" case depends on the
    // shirt being without one.
    game_files({testkit::rdar_file(kBody, mesh_resource()), testkit::rdar_file(kBodyMorphtarget, body_morphtarget()),
                testkit::rdar_file(kShirt, mesh_resource()), testkit::rdar_file(kHat, mesh_resource())});
  }

  // A game mesh moved by `offset`, or left as the game has it with a zero offset.
  BuildMesh game_mesh(std::string_view depot_path, glm::vec3 offset) {
    // The source is the game's extracted mesh, and the glTF is that mesh's cached export. With a
    // zero offset it stays a file source, which some cases rely on when they take its path with
    // std::get; with another offset it becomes bytes in memory.
    auto exported = export_mesh_cached(ctx, depot_path, {});
    EXPECT_TRUE(exported.has_value()) << exported.error().debug();
    BuildMesh mesh;
    mesh.source = exported->mesh;
    mesh.depot_path = depot_path;
    mesh.glb = GlbSource::file(exported->glb);
    if (offset != glm::vec3(0.0f)) mesh.glb = GlbSource::from_bytes(shaped(exported->glb, offset, {}));
    return mesh;
  }

  // The glTF of `glb` moved by `offset`, with `bones` added to its skin.
  static Bytes shaped(const fs::path& glb, glm::vec3 offset, std::span<const ClothBone> bones) {
    // Without bones just the positions are rewritten. With bones the skin is rewritten as well, so
    // the glTF lists more joints than the game mesh has bones.
    const std::string text = read_text(glb);
    auto mesh = read_glb_mesh(Bytes(text.begin(), text.end()));
    EXPECT_TRUE(mesh.has_value());
    // One empty entry per primitive: no new influence lists are handed over, so the added bones
    // come without any weights.
    const std::vector<std::optional<InfluenceLists>> keep(mesh->primitives.size());
    auto bytes = bones.empty() ? write_glb_positions(*mesh, moved_positions(*mesh, offset))
                               : rewrite_glb_skin(*mesh, moved_positions(*mesh, offset), bones, keep);
    EXPECT_TRUE(bytes.has_value()) << bytes.error().debug();
    return bytes ? *bytes : Bytes();
  }

  // The target lies beside the game folder, not in it, because an export into the game is refused.
  BuildRequest export_request(std::vector<BuildMesh> meshes, std::vector<ExtraFile> extras = {}) const {
    BuildRequest request;
    request.meshes = std::move(meshes);
    request.extra_files = std::move(extras);
    request.mod_name = "Test Mod";
    request.target.where = ArchiveTarget::Export{tree.root() / "out" / "test.archive"};
    return request;
  }

  // Holds for the default name "Test Mod", whose space becomes an underscore. The mod's own files
  // sit one level deeper in a folder of the same name, for example
  // build/Test_Mod/Test_Mod/base/test/hat.mesh.
  fs::path build_folder() const { return ctx.cache / "build" / "Test_Mod"; }
  fs::path mod_file(std::string_view depot_path) const {
    return depot_to_local_path(build_folder() / "Test_Mod", depot_path);
  }

  // The depot paths packed into an archive.
  static std::vector<std::string> packed(const fs::path& archive) {
    auto contents = testkit::read_rdar(archive);
    EXPECT_TRUE(contents.has_value()) << (contents ? "" : contents.error());
    std::vector<std::string> paths;
    if (contents)
      for (const RdarFile& file : contents->files) paths.push_back(file.depot_path);
    // Sorted so that expectations do not depend on the order of the archive's entries. The order
    // is by bytes, so "base\physics.json" comes before "base\test\body.mesh".
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

ExtraFile extra(std::string_view depot_path, std::string_view text = "x") {
  return {std::string(depot_path), Bytes(text.begin(), text.end())};
}

// Two outputs clash when they land on one file, whatever their spelling, since the later one would
// silently replace the earlier.
TEST_F(BuildModTest, TwoOutputsLandingOnOneFileAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::string first, second;
  };
  const Case collide[] = {
      {"base\\a.json", "BASE/A.json"},
      {"base\\a.json", "\\base\\a.json"},                 // a leading separator
      {"base\\a.json", "base\\\\a.json"},                 // a doubled separator
      {"base\\\xC3\xA9t\xC3\xA9.json", "base\\\xC3\x89T\xC3\x89.json"},  // letter case beyond ASCII
      {"base\\x.json", std::string(kMarker)},             // the marker file
  };
  for (const Case& c : collide) {
    SCOPED_TRACE(c.second);
    auto built = build_mod(ctx, export_request({}, {extra(c.first), extra(c.second)}), recorder());
    ASSERT_FALSE(built.has_value());
    // The message quotes the second path as it was given and not in a normalised form, so the user
    // can find it in the request.
    EXPECT_EQ(built.error(), Red4Error::unsupported("two files in this build write " + c.second));
  }
  // two meshes whose paths differ only in their extension would share one glTF in the raw folder
  BuildMesh mesh, other;
  // These meshes have no source and no glTF. The clash must be found from the depot paths alone,
  // before a mesh is read: both would use the same raw glTF once the extension and the letter case
  // are set aside.
  mesh.depot_path = "base\\a.mesh";
  other.depot_path = "base\\A.ent";
  auto built = build_mod(ctx, export_request({mesh, other}), recorder());
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), Red4Error::unsupported("two files in this build write base\\A.ent"));

  // A refusal comes before any side effect: no CLI run, no build folder and no status shown to the
  // user.
  EXPECT_EQ(standin.runs(), 0u);
  EXPECT_FALSE(fs::exists(ctx.cache / "build"));
  EXPECT_TRUE(statuses.empty());
}

// The mod's files lie in a folder named after the mod inside the work folder. Without care a mod
// called "raw" would share build/raw/raw with the glTF files meant for the import, and those would
// be packed too.
TEST_F(BuildModTest, AModNamedLikeAWorkFolderPacksOnlyItsOwnFiles) {
  for (const char* name : {"raw", "out", "fixup", "morphtarget"}) {
    SCOPED_TRACE(name);
    BuildMesh body = game_mesh(kBody, {0.0f, 0.0f, 0.01f});
    body.has_morphtarget = body.must_change = true;
    BuildMesh shirt = game_mesh(kShirt, {0.01f, 0.0f, 0.0f});
    // A cloth bone count sends the shirt through the mask padding, while the body's morphtarget is
    // rebuilt. Both steps write work files that must stay out of the archive.
    shirt.cloth_bones = 1;
    BuildRequest request = export_request({body, shirt}, {extra("base\\physics.json")});
    request.mod_name = name;
    auto built = build_mod(ctx, request, recorder());
    ASSERT_TRUE(built.has_value()) << built.error().debug();
    EXPECT_THAT(built->files, ElementsAre(kBody, kShirt, "base\\physics.json", kBodyMorphtarget));
    EXPECT_TRUE(built->left_out.empty());
    // The exact list is the point of the case: a stray work file would appear here as an extra
    // entry.
    EXPECT_THAT(packed(built->archive), ElementsAre("base\\physics.json", "base\\tavrel\\built_with_corvane.bin",
                                                    kBody, kBodyMorphtarget, kShirt));
  }
}

TEST_F(BuildModTest, ExtraFilesAloneArePackedWithTheMarkerAndSavedThroughATemporary) {
  const fs::path target = tree.root() / "out" / "test.archive";
  // The destination already exists, so the save has to replace a file and not merely create one.
  tree.write(target, "old archive");
  auto built = build_mod(ctx, export_request({}, {extra("base\\b.json", "bee"), extra("base\\a.json", "ay")}), recorder());
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  EXPECT_EQ(built->archive, target);
  // The reported files keep the order of the request, b before a. The archive check below sorts
  // its list, so the two orders differ.
  EXPECT_THAT(built->files, ElementsAre("base\\b.json", "base\\a.json"));
  EXPECT_TRUE(built->left_out.empty());
  EXPECT_THAT(statuses, ElementsAre("Packing archive (WolvenKit pack)...", "Saving the archive..."));
  EXPECT_EQ(standin.runs("import"), 0u);
  EXPECT_THAT(packed(target), ElementsAre("base\\a.json", "base\\b.json", "base\\tavrel\\built_with_corvane.bin"));
  EXPECT_EQ(read_text(mod_file(kMarker)), "Built with Corvane 0.2.0. The game does not read this file.\n");
  // The temporary's name is the target's with .tmp added; it must be gone once the archive is in
  // place.
  EXPECT_FALSE(fs::exists(tree.root() / "out" / "test.archive.tmp"));
  // the archive also stays in the build folder
  EXPECT_EQ(read_text(target), read_text(*find_packed_archive(build_folder() / "out")));
}

TEST_F(BuildModTest, FilesThePackLeavesOutAreNotReportedAsPacked) {
  // the real CLI skips file types it does not know
  auto built = build_mod(ctx, export_request({}, {extra("base\\notes.txt"), extra("base\\a.json")}), recorder());
  // A skipped extra file does not fail the build. It moves from files to left_out with its reason,
  // so the report matches what the archive really holds.
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  EXPECT_THAT(built->files, ElementsAre("base\\a.json"));
  EXPECT_THAT(built->left_out,
              ElementsAre("base\\notes.txt: not packed (the WolvenKit CLI skips this file type)"));
}

TEST_F(BuildModTest, MeshesAreJudgedByTheirContentBeforeTheImport) {
  // the body and the shirt change; nothing changed the hat, which never reaches the import
  BuildMesh body = game_mesh(kBody, {0.0f, 0.0f, 0.01f});
  body.has_morphtarget = body.must_change = true;
  auto built = build_mod(ctx,
                         export_request({body, game_mesh(kShirt, {0.01f, 0.0f, 0.0f}), game_mesh(kHat, {})},
                                        {extra("base\\physics.json")}),
                         recorder());
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  EXPECT_THAT(built->files, ElementsAre(kBody, kShirt, "base\\physics.json", kBodyMorphtarget));
  EXPECT_TRUE(built->left_out.empty());
  EXPECT_THAT(built->unchanged, ElementsAre("base\\test\\hat.mesh: nothing changed it; left out"));
  // The hat is absent from the mod folder as well as from the raw folder, so neither the pack nor
  // the import could have picked it up.
  EXPECT_FALSE(fs::exists(mod_file(kHat)));
  EXPECT_FALSE(fs::exists(build_folder() / "raw" / "base" / "test" / "hat.glb"));
  EXPECT_THAT(packed(built->archive), ElementsAre("base\\physics.json", "base\\tavrel\\built_with_corvane.bin", kBody,
                                                  kBodyMorphtarget, kShirt));
  // The count in the first status is of the meshes that go to the import, two of the three
  // requested.
  EXPECT_THAT(statuses, ElementsAre("Importing 2 morphed mesh(es) (WolvenKit import)...",
                                    "Updating the body morphtarget (WolvenKit convert)...",
                                    "Packing archive (WolvenKit pack)...", "Saving the archive..."));
  // the real CLI's exit 3 after every import is tolerated without a warning
  EXPECT_TRUE(warnings().empty());
  // The CLI's own messages go to a separate log target, so both have to be looked at.
  EXPECT_TRUE(warnings(kWolvenKitLogTarget).empty());
}

// must_change demands that a real change survives the import; it does not demand that there is a
// change. An unchanged body is kept in play just to carry a morphtarget whose targets must be
// rebuilt, and even then its mesh is not packed.
TEST_F(BuildModTest, AMeshNothingChangedIsLeftOutAsUnchangedWhateverItMustDo) {
  const std::string unchanged_note = "base\\test\\body.mesh: nothing changed it; left out";
  // with_variants adds a shaped breast_big to the body. The two vectors are the exact files and
  // unchanged lists expected from the build.
  struct Case {
    const char* rule;
    bool must_change, has_morphtarget, with_variants;
    std::vector<std::string> files, unchanged;
  };
  const Case cases[] = {
      {"a reshaped mesh", true, false, false, {std::string(kShirt)}, {unchanged_note}},
      {"a body with its own morphtarget", true, true, false, {std::string(kShirt)}, {unchanged_note}},
      // its variants' targets still need the rebuild, so it still carries it
      {"a plain body with shaped variants", true, true, true, {std::string(kShirt), std::string(kBodyMorphtarget)}, {}},
      {"a plain body that only carries the targets", false, true, false,
       {std::string(kShirt), std::string(kBodyMorphtarget)}, {}},
      {"a garment", false, false, false, {std::string(kShirt)}, {unchanged_note}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    BuildMesh body = game_mesh(kBody, {});
    body.must_change = c.must_change;
    body.has_morphtarget = c.has_morphtarget;
    if (c.with_variants) {
      // Taking the file path works because game_mesh with a zero offset leaves a file source.
      const std::string glb = read_text(std::get<GlbSource::File>(body.glb.data).path);
      const GlbMesh mesh = *read_glb_mesh(Bytes(glb.begin(), glb.end()));
      // The variant is the game body moved 0.02 along y while the body itself stays put, so the
      // rebuilt target differs from the plain body although the mesh does not.
      body.variants.push_back({"breast_big", moved_positions(mesh, {0.0f, 0.02f, 0.0f})});
    }
    // The shirt changes in each row, so there is always something to build. A lone unchanged body
    // would end in the "nothing to build" error and its note could not be checked.
    auto built = build_mod(ctx, export_request({game_mesh(kShirt, {0.01f, 0.0f, 0.0f}), body}), recorder());
    ASSERT_TRUE(built.has_value()) << built.error().debug();
    EXPECT_EQ(built->files, c.files);
    EXPECT_EQ(built->unchanged, c.unchanged);
    EXPECT_TRUE(built->left_out.empty());
    // the body's unchanged mesh is never packed, though the strict CLI rewrote it
    const std::vector<std::string> archive = packed(built->archive);
    // Counted in the archive itself, since the reported file list could be right while the mesh
    // was packed anyway.
    EXPECT_EQ(std::count(archive.begin(), archive.end(), std::string(kBody)), 0);
  }
}

TEST_F(BuildModTest, AMoveBelowTheGridIsLeftOutWithItsNote) {
  auto exported = export_mesh_cached(ctx, kBody, {});
  ASSERT_TRUE(exported.has_value());
  const GlbMesh game_body = *read_glb_mesh_file(exported->glb);
  BuildMesh body = game_mesh(kBody, {});
  body.must_change = body.has_morphtarget = true;
  MorphedPositions positions;
  for (const Submesh& submesh : glb_submeshes(game_body)) positions.push_back(submesh.positions);
  // One coordinate of one vertex moves by 0.4 of a grid step, less than half: a value at step 100
  // goes to 100.4 and the nearest step is still 100. The glTF does differ from the game's, yet the
  // stored mesh would not.
  positions[0][0].x += static_cast<float>(0.4 * mesh_grid_steps(game_body).x);
  body.glb = GlbSource::from_bytes(*write_glb_positions(game_body, positions));
  auto built = build_mod(ctx, export_request({game_mesh(kShirt, {0.01f, 0.0f, 0.0f}), body}), recorder());
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  // The note differs from "nothing changed it", so a user whose shape was too slight can see why
  // the mesh is missing.
  EXPECT_THAT(built->unchanged,
              ElementsAre("base\\test\\body.mesh: its change is below the game mesh's precision; left out"));
  EXPECT_THAT(built->files, ElementsAre(kShirt));
}

TEST_F(BuildModTest, AChangedMeshTheImportLeavesAloneFailsOnlyWhenItMustChange) {
  // The control stays in force for both rounds of the loop, so must_change and the morphtarget are
  // what differ between them.
  testkit::WolvenKitControl control;
  control.import_unchanged.push_back(std::string(kBody));
  standin.control(control);
  for (const bool must_change : {true, false}) {
    SCOPED_TRACE(must_change);
    BuildMesh body = game_mesh(kBody, {0.0f, 0.0f, 0.01f});
    body.must_change = body.has_morphtarget = must_change;
    auto built = build_mod(ctx, export_request({game_mesh(kShirt, {0.01f, 0.0f, 0.0f}), body}), recorder());
    if (must_change) {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error().command(), "import");
      // The rest of the text is not pinned; the first line has to name the mesh.
      EXPECT_THAT(built.error().text(), ::testing::StartsWith("base\\test\\body.mesh was not modified\n"));
      continue;
    }
    ASSERT_TRUE(built.has_value()) << built.error().debug();
    EXPECT_THAT(built->files, ElementsAre(kShirt));
    // The entry is the bare path, without the note that an unchanged mesh gets, and it stands in
    // left_out and not in unchanged.
    EXPECT_THAT(built->left_out, ElementsAre(kBody)) << "a failed part, not an unchanged one";
  }
}

// An untouched request is refused before the import, with its own message; a request that holds
// nothing at all gets the shorter "nothing to build".
TEST_F(BuildModTest, NothingChangedAndNothingElseIsNothingToBuild) {
  auto built = build_mod(ctx, export_request({game_mesh(kShirt, {}), game_mesh(kHat, {})}), recorder());
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), Red4Error::unsupported("nothing to build: no mesh differs from the game's"));
  EXPECT_EQ(standin.runs("import"), 0u);
  EXPECT_EQ(standin.runs("pack"), 0u);
}

TEST_F(BuildModTest, NoChangedMeshFailsWithNoMeshesImported) {
  testkit::WolvenKitControl control;
  control.import_unchanged = {std::string(kShirt), std::string(kHat)};
  standin.control(control);
  auto built = build_mod(ctx, export_request({game_mesh(kShirt, {0.01f, 0.0f, 0.0f}), game_mesh(kHat, {0, 0.01f, 0})}),
                         recorder());
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().command(), "import");
  EXPECT_THAT(built.error().text(), ::testing::StartsWith("no meshes were imported\n"));
  EXPECT_EQ(standin.runs("pack"), 0u);
}

TEST_F(BuildModTest, ClothBonesArePaddedOrTheGarmentIsLeftOut) {
  // Two bones on top of the game mesh's three make the five bones that the checks below expect.
  const ClothBone bones[] = {{"dangle_0", {1, 0, 0, 0}, {0, 0, 0.1f}}, {"dangle_1", {1, 0, 0, 0}, {0, 0, 0.2f}}};
  // The zero offset is used to get a file source whose path shaped() can read; the real change,
  // 0.01 along y plus the two joints, replaces it on the next line.
  auto garment = [&](std::string_view depot_path) {
    BuildMesh mesh = game_mesh(depot_path, {});
    mesh.glb = GlbSource::from_bytes(shaped(std::get<GlbSource::File>(mesh.glb.data).path, {0, 0.01f, 0}, bones));
    mesh.cloth_bones = 2;
    return mesh;
  };
  // the import "does not take the joints" of the hat: its bone list keeps the old three
  const EditingRunner runner(cli, [&](const WolvenKitArgs& args) {
    // The edit is called after every CLI command, and the bone list may be cut just once, right
    // after the import has written the mesh.
    if (args.front() != "import") return;
    auto document = testkit::read_resource(mod_file(kHat));
    ASSERT_TRUE(document.has_value());
    Json& names = (*testkit::root_chunk(*document))["boneNames"];
    // Each call drops the last name, so the list goes from five to four here and to three on the
    // next line. The size is read again because it has shrunk.
    names.erase(names.size() - 1);
    names.erase(names.size() - 1);
    ASSERT_TRUE(testkit::write_resource(mod_file(kHat), *document).has_value());
  });
  // Same cache and game as ctx, with the editing runner in place of the plain CLI, so mod_file()
  // still points into this build's folder.
  const PipelineContext edited{ctx.cache, runner, game};
  auto built = build_mod(edited, export_request({garment(kShirt), garment(kHat), game_mesh(kBody, {0, 0, 0.01f})}),
                         recorder());
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  // One bad garment costs that garment alone: the shirt and the body are still built.
  EXPECT_THAT(built->files, ElementsAre(kShirt, kBody));
  EXPECT_THAT(built->left_out, ElementsAre("base\\test\\hat.mesh: bad format: mesh has 3 bones, expected 5: the "
                                           "import did not take the joints"));
  EXPECT_THAT(warnings(), ElementsAre("base\\test\\hat.mesh: bad format: mesh has 3 bones, expected 5: the import "
                                      "did not take the joints"));
  EXPECT_THAT(statuses, ::testing::Contains("Checking 2 meshes with cloth bones (WolvenKit convert)..."));
  // The pack takes what lies in the mod folder, so a garment that is left out must be removed from
  // there and not just dropped from the list.
  EXPECT_FALSE(fs::exists(mod_file(kHat)));

  // the shirt's mask grew by two bones of every level of detail
  auto shirt = testkit::read_resource(mod_file(kShirt));
  ASSERT_TRUE(shirt.has_value());
  const Json& root = *testkit::root_chunk(*shirt);
  EXPECT_EQ(root["boneNames"].size(), 5u);
  EXPECT_EQ(root["lodBoneMask"], Json::parse("[1, 1, 1, 1, 1]"));
  // the JSON handed back to the CLI was compact
  EXPECT_EQ(read_text(build_folder() / "fixup" / "0.mesh.json").find('\n'), std::string::npos);
}

TEST_F(BuildModTest, AGarmentTheRebuildSkipsIsLeftOutByItsPath) {
  testkit::WolvenKitControl control;
  control.profile = testkit::WolvenKitProfile::Real;
  // The padding step names its files by number, and the shirt, as the sole garment with cloth
  // bones, is 0.mesh. The report therefore has to lead from that number back to the shirt's depot
  // path.
  control.convert_skip.push_back("fixup\\0.mesh");
  standin.control(control);
  BuildMesh shirt = game_mesh(kShirt, {0, 0.01f, 0});
  shirt.cloth_bones = 1;
  auto built = build_mod(ctx, export_request({shirt, game_mesh(kHat, {0, 0.01f, 0})}), recorder());
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  EXPECT_THAT(built->files, ElementsAre(kHat));
  EXPECT_THAT(built->left_out, ElementsAre(kShirt));
  // Asserted because the next line indexes the list.
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_THAT(warnings()[0], ::testing::StartsWith("base\\test\\shirt.mesh: not rebuilt after padding its bone masks\n"));
}

TEST_F(BuildModTest, PackThatWritesNothingFails) {
  testkit::WolvenKitControl control;
  control.profile = testkit::WolvenKitProfile::Real;
  testkit::WolvenKitRule rule;
  rule.command = "pack";
  rule.write_nothing = true;
  control.rules.push_back(rule);
  standin.control(control);
  auto built = build_mod(ctx, export_request({}, {extra("base\\a.json")}), recorder());
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().command(), "pack");
  EXPECT_THAT(built.error().text(), ::testing::StartsWith("no .archive was produced\n"));
  // The destination's folder is not created until there is an archive to save.
  EXPECT_FALSE(fs::exists(tree.root() / "out"));
}

TEST_F(BuildModTest, ExportIntoTheGameFolderIsRefusedFirst) {
  BuildRequest request = export_request({}, {extra("base\\a.json")});
  request.target.where = ArchiveTarget::Export{tree.game() / "archive" / "pc" / "mod" / "x.archive"};
  auto built = build_mod(ctx, request, recorder());
  ASSERT_FALSE(built.has_value());
  // Just the kind and the start of the text are checked, and the run count shows that the refusal
  // comes before any CLI work.
  EXPECT_EQ(built.error().kind(), Red4Error::Kind::Unsupported);
  EXPECT_THAT(built.error().text(), ::testing::StartsWith("refusing to write "));
  EXPECT_EQ(standin.runs(), 0u);

  // A request without meshes or extra files is refused even though its target is a valid one.
  auto nothing = build_mod(ctx, export_request({}), recorder());
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error(), Red4Error::unsupported("nothing to build"));
}

TEST_F(BuildModTest, ASecondBuildStartsFromAnEmptyFolder) {
  // Both builds use the name "Test Mod" and so the same work folder. If it were not emptied,
  // first.json would be packed into the second archive as well.
  ASSERT_TRUE(build_mod(ctx, export_request({}, {extra("base\\first.json")}), recorder()).has_value());
  auto second = build_mod(ctx, export_request({}, {extra("base\\second.json")}), recorder());
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  EXPECT_THAT(packed(second->archive), ElementsAre("base\\second.json", "base\\tavrel\\built_with_corvane.bin"));
}

TEST(BuildModHelpers, PackedArchiveAndStringRemoval) {
  testkit::GameTree tree(false);
  EXPECT_EQ(find_packed_archive(tree.root() / "missing"), std::nullopt);
  tree.write("out/b.archive");
  tree.write("out/notes.txt");
  // A file with another extension is passed over, and a missing folder, as checked above, gives
  // nullopt and not an error.
  EXPECT_EQ(find_packed_archive(tree.root() / "out"), tree.root() / "out" / "b.archive");
  // The extension matches in capitals too. With two archives present the first by bytes wins: 'A'
  // is 65 and 'b' is 98.
  tree.write("out/A.ARCHIVE");  // path order compares bytes: upper case first
  EXPECT_EQ(find_packed_archive(tree.root() / "out"), tree.root() / "out" / "A.ARCHIVE");

  std::vector<std::string> list = {"a", "b", "a", "A", "c"};
  // Removes each equal entry, not just the first, and compares letter case: both "a" go and "A"
  // stays. The others keep their order.
  remove_equal_strings(list, "a");
  EXPECT_THAT(list, ElementsAre("b", "A", "c"));
  EXPECT_EQ(cannot_save_error("/x/y.archive", std::make_error_code(std::errc::permission_denied)),
            Red4Error::unsupported("cannot save /x/y.archive: Permission denied (os error 13)"));
}

// [SECTION] Body export

class BodyExportTest : public BuildModTest {};

TEST_F(BodyExportTest, MeshAloneOrWithItsMorphtarget) {
  BuildMesh body = game_mesh(kBody, {0, 0, 0.01f});
  // A destination without an extension is used as it stands; nothing is added to it.
  auto alone = export_body_files(ctx, body, tree.root() / "out" / "body", false, recorder());
  ASSERT_TRUE(alone.has_value()) << alone.error().debug();
  EXPECT_THAT(*alone, ElementsAre(tree.root() / "out" / "body"));
  EXPECT_THAT(statuses, ElementsAre("Writing the morphed mesh (WolvenKit import)..."));
  EXPECT_EQ(standin.runs("convert"), 0u);

  // The recorder keeps adding to this list, so the first export's lines have to go before the
  // second is checked.
  statuses.clear();
  const fs::path destination = tree.root() / "out" / "shaped.mesh";
  auto both = export_body_files(ctx, body, destination, true, recorder());
  ASSERT_TRUE(both.has_value()) << both.error().debug();
  EXPECT_THAT(*both, ElementsAre(destination, tree.root() / "out" / "shaped.morphtarget"));
  EXPECT_THAT(statuses, ElementsAre("Writing the morphed mesh (WolvenKit import)...",
                                    "Updating the body morphtarget (WolvenKit convert)..."));
  // The two exports start from the same shaped body, so the meshes must be equal byte for byte
  // whether or not a morphtarget is written.
  EXPECT_EQ(read_text(destination), read_text(tree.root() / "out" / "body"));
  auto morphtarget = testkit::read_resource(tree.root() / "out" / "shaped.morphtarget");
  ASSERT_TRUE(morphtarget.has_value());
  EXPECT_EQ(testkit::resource_type(*morphtarget), "MorphTargetMesh");
  EXPECT_THAT(files_below(tree.root() / "out"), ElementsAre("body", "shaped.mesh", "shaped.morphtarget"));
}

// Covers refusals known from the request, a failed import and a protected destination. They share
// one output folder that must not exist at the end, so a write by one of them would be caught.
TEST_F(BodyExportTest, RefusalsAndFailuresWriteNothing) {
  const BuildMesh body = game_mesh(kBody, {0, 0, 0.01f});
  const fs::path out = tree.root() / "out";
  struct Case {
    const char* name;
    BuildMesh mesh;
    fs::path destination;
    Red4Error error;
  };
  // Used further down, not in the table. The body export sends even a glTF equal to the game's to
  // the import, so the error there comes from the mesh file staying the same.
  BuildMesh unchanged = game_mesh(kBody, {});
  BuildMesh shirt = game_mesh(kShirt, {0, 0, 0.01f});
  const Case cases[] = {
      // the mesh and its morphtarget would be one file
      {"one file", body, out / "body.morphtarget",
       Red4Error::unsupported("the mesh and its morphtarget would both be written to " + (out / "body.morphtarget").string() +
                              "; choose a .mesh file name")},
      {"no morphtarget", shirt, out / "shirt.mesh", Red4Error::not_found("base\\test\\shirt.mesh has no morphtarget")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exported = export_body_files(ctx, c.mesh, c.destination, true, recorder());
    ASSERT_FALSE(exported.has_value());
    EXPECT_EQ(exported.error(), c.error);
  }
  // the real CLI rewrites every mesh it imports: only a failed rebuild leaves it as it was
  testkit::WolvenKitControl held;
  // The mesh is named by its file name alone here, where the build cases use the whole depot path.
  held.import_unchanged = {"body.mesh"};
  standin.control(held);
  auto not_modified = export_body_files(ctx, unchanged, out / "body.mesh", false, recorder());
  standin.control(testkit::WolvenKitControl{});
  ASSERT_FALSE(not_modified.has_value());
  EXPECT_THAT(not_modified.error().text(), ::testing::StartsWith("base\\test\\body.mesh was not modified"));
  auto protected_path = export_body_files(ctx, body, tree.game() / "body.mesh", false, recorder());
  ASSERT_FALSE(protected_path.has_value());
  EXPECT_EQ(protected_path.error().kind(), Red4Error::Kind::Unsupported);
  EXPECT_FALSE(fs::exists(out));
}

// [SECTION] A full disk

// Every place the build writes outside its cache, on a file system that is full: the
// system's own reason, and no temporary left behind.
TEST_F(BuildModTest, AFullDiskWhereTheArchiveIsSavedLeavesNoTemporary) {
  const fs::path out = tree.folder("out");
  testkit::SmallTmpfs tmpfs(out, 64 * 1024);
  // Mounting may not be possible where the tests run, so the case is then skipped with the reason
  // and not failed.
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not();
  tmpfs.fill();
  auto built = build_mod(ctx, export_request({}, {extra("base\\a.json", "ay")}), recorder());
  ASSERT_FALSE(built.has_value());
  // The error names the path that was chosen, not the temporary, and carries the system's own
  // reason.
  EXPECT_EQ(built.error(), Red4Error::unsupported("cannot save " + (out / "test.archive").string() +
                                                  ": No space left on device (os error 28)"));
  EXPECT_TRUE(testkit::temporaries_below(out).empty());
  EXPECT_FALSE(fs::exists(out / "test.archive"));
}

TEST_F(BuildModTest, AFullDiskInTheGameLeavesNoTemporary) {
  const fs::path mods = tree.folder(tree.game() / "archive/pc/mod");
  const fs::path target = mods / "Test_Mod.archive";
  // an incompressible extra file makes the archive larger than what is left
  std::string noise(32 * 1024, '\0');
  // Multiplying by a large odd number and keeping eight of the middle bits gives bytes without an
  // easy pattern, starting 0x00, 0xBB, 0x77. The sequence is the same on each run, so the
  // archive's size does not vary.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  const struct {
    const char* name;
    // The file system holds 64 KiB and is filled up to this remainder. With 8 KiB left the short
    // marker fits while the archive, with 32 KiB of noise in it, does not.
    std::uint64_t left;  // bytes left free
    bool marker;         // the marker was written before the archive failed
  } cases[] = {
      {"the marker does not fit", 0, false},
      {"the archive does not fit", 8 * 1024, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Mounted anew in each round, so the second case starts from an empty file system and not from
    // the first one's leftovers.
    testkit::SmallTmpfs tmpfs(mods, 64 * 1024);
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not();
    tmpfs.fill(c.left);
    BuildRequest request = export_request({}, {extra("base\\noise.bin", noise)});
    request.target.where = ArchiveTarget::Install{ModLayout::Archive};
    auto built = build_mod(ctx, request, recorder());
    ASSERT_FALSE(built.has_value());
    // An install reports the plain io error, whereas saving to a chosen path gives "cannot save"
    // with the file's name.
    EXPECT_EQ(built.error().display(), "io: No space left on device (os error 28)");
    EXPECT_TRUE(testkit::temporaries_below(mods).empty());
    EXPECT_FALSE(fs::exists(target));
    // The marker is written ahead of the archive and stays when the archive fails. In the first
    // case even the marker finds no room, so neither file exists.
    EXPECT_EQ(fs::exists(ownership_marker_path(target)), c.marker);
  }
}

TEST_F(BodyExportTest, AFullDiskLeavesNoTemporary) {
  const BuildMesh body = game_mesh(kBody, {0, 0, 0.01f});
  const fs::path out = tree.folder("out");
  testkit::SmallTmpfs tmpfs(out, 64 * 1024);
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not();
  tmpfs.fill();
  // The CLI's work goes on in the cache, which is not on the full file system, so the failure
  // comes when the result is written to its destination.
  auto exported = export_body_files(ctx, body, out / "body.mesh", true, recorder());
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error().display(), "io: No space left on device (os error 28)");
  EXPECT_TRUE(testkit::temporaries_below(out).empty());
  EXPECT_FALSE(fs::exists(out / "body.mesh"));
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::build_mod_cases
