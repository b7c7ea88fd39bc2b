// Importing a body from another body mod: out of a mod archive with its morphtarget, or from a
// loose mesh file, into an import folder of the cache.
#include <gtest/gtest.h>

#include "red4/pipeline/body_import.h"
#include "red4/pipeline/mesh.h"
#include "testkit/lib/sample_game.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::body_import_cases {
namespace {

using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

const std::string kFemaleBody(GAME_BODIES[0].depot_path);
// Where the mod keeps its body, different from the game path that it is to replace.
const std::string kModBody = "mods\\curvy\\body\\curvy_body.mesh";
const std::string kSampleBodyMod = "archive/pc/mod/curvy_body.archive";

class BodyImportTest : public PipelineTest {
 protected:
  BodyImportTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}
  void SetUp() override {
    // GoogleTest calls only the most derived SetUp, so the base fixture's has to be called by
    // hand.
    PipelineTest::SetUp();
    real_profile();
  }
  // It has to lie inside the cache: the import refuses other places.
  fs::path folder() const { return ctx.cache / "imported" / "curvy"; }

  // Members are built in declaration order, and sample_ctx is made from sample, so this one must
  // stay first.
  GameInstall sample;
  PipelineContext sample_ctx;
};

TEST_F(BodyImportTest, BodyComesOutOfTheModArchiveWithItsMorphtargetInOneRun) {
  // The path looked up in the archive and the path the body is stored at are the same here; the
  // next test separates them.
  auto imported = import_body_from_archive(sample_ctx, shared_game_dir() / kSampleBodyMod, kFemaleBody, kFemaleBody,
                                           folder(), recorder());
  ASSERT_TRUE(imported.has_value()) << imported.error().debug();
  const fs::path mesh = depot_to_local_path(folder(), kFemaleBody);
  // The .glb and the morphtarget lie beside the mesh under the same stem. replace_extension
  // changes the path it is called on, hence the temporary copies.
  EXPECT_EQ(*imported, (ImportedBodyFiles{kFemaleBody, mesh, fs::path(mesh).replace_extension("glb"),
                                          fs::path(mesh).replace_extension("morphtarget")}));
  const testkit::SampleArchive* mod = shared_game().game.archive(kSampleBodyMod);
  ASSERT_NE(mod, nullptr);
  // The sample archive lists the mesh first and its morphtarget second; both must arrive byte for
  // byte.
  EXPECT_EQ(read_text(imported->mesh), mod->files.at(0).bytes);
  EXPECT_EQ(read_text(*imported->morphtarget), mod->files.at(1).bytes);
  EXPECT_TRUE(load_exported_mesh({kFemaleBody, imported->mesh, imported->glb}).has_value());
  // Mesh and morphtarget are fetched by a single unbundle.
  EXPECT_EQ(standin.runs("unbundle"), 1u);
  EXPECT_EQ(statuses, (std::vector<std::string>{first_run_text(kExtractImportedBodyStage),
                                                first_run_text(kExportImportedBodyStage)}));
  EXPECT_FALSE(fs::exists(ctx.cache / kImportWorkFolder));

  // the imported body answers the build's morphtarget question with its own file
  auto morphtarget = body_morphtarget_file(sample_ctx, {imported->mesh, kFemaleBody, true, imported->morphtarget});
  ASSERT_TRUE(morphtarget.has_value());
  EXPECT_EQ(*morphtarget, imported->morphtarget);
}

TEST_F(BodyImportTest, BodyAtAnotherPathInACapitalisedArchiveIsStoredAtTheReplacedPath) {
  // The extension is in capitals here, yet the CLI must be given a path ending in ".archive", as
  // checked on its arguments below.
  const fs::path archive = tree.root() / "downloads" / "CurvyAlt.ARCHIVE";
  ASSERT_TRUE(testkit::write_rdar(archive, {testkit::rdar_file(kModBody, mesh_resource())}).has_value());
  // Planted to show that a successful import replaces the whole folder and does not merge into it.
  tree.write(folder() / "t0_000_pwa_base__full.diffuse.png", "an earlier import's skin");
  auto imported = import_body_from_archive(ctx, archive, kModBody, kFemaleBody, folder(), {});
  ASSERT_TRUE(imported.has_value()) << imported.error().debug();
  EXPECT_EQ(imported->mesh, depot_to_local_path(folder(), kFemaleBody));
  // The archive holds the mesh alone. A missing morphtarget is no error, it is just reported as
  // absent.
  EXPECT_EQ(imported->morphtarget, std::nullopt);
  // the earlier import's files went with the folder
  EXPECT_TRUE(fs::is_regular_file(imported->glb));
  EXPECT_FALSE(fs::exists(folder() / "t0_000_pwa_base__full.diffuse.png"));
  EXPECT_FALSE(fs::exists(fs::path(imported->mesh).replace_extension("morphtarget")));
  // The first call is the unbundle, with the archive as its second argument and the pattern last.
  // The pattern asks for both files at once and is anchored at both ends, so longer paths
  // containing these names do not match. Backslashes and dots are escaped for the regex, and the
  // C++ literal doubles each backslash again.
  const std::vector<std::string> args = standin.calls().front().args;
  EXPECT_TRUE(args.at(1).ends_with("/CurvyAlt.archive")) << args.at(1);
  EXPECT_EQ(args.back(), "^(?:mods\\\\curvy\\\\body\\\\curvy_body\\.mesh|mods\\\\curvy\\\\body\\\\curvy_body\\.morphtarget)$");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(BodyImportTest, ArchiveWithoutTheBodyFailsAndKeepsTheImportFolder) {
  const fs::path archive = tree.root() / "empty.archive";
  // The archive itself is valid and only lacks the body asked for, so the failure comes from the
  // missing file.
  ASSERT_TRUE(testkit::write_rdar(archive, {testkit::rdar_file("base\\x\\other.mesh", mesh_resource())}).has_value());
  tree.write(folder() / "keep.txt", "x");
  auto failed = import_body_from_archive(ctx, archive, kModBody, kFemaleBody, folder(), {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().command(), "unbundle");
  EXPECT_TRUE(failed.error().text().starts_with(fmt::format("{} was not extracted from {}", kModBody, archive.string())))
      << failed.error().text();
  // The old folder is replaced only once the body has been extracted, so a failed extraction costs
  // the user nothing of an earlier import.
  EXPECT_TRUE(fs::exists(folder() / "keep.txt"));
  // the failed unbundle's work folder goes with it: a failed import leaves nothing in the cache
  EXPECT_FALSE(fs::exists(ctx.cache / kImportWorkFolder));
}

TEST_F(BodyImportTest, LooseMeshIsCopiedWithTheMorphtargetBesideItAndStaysWhereItIs) {
  const fs::path source = tree.write("downloads/Body.mesh", mesh_resource());
  // The morphtarget is found by the mesh's own stem, in the same folder.
  tree.write("downloads/Body.morphtarget", "CR2W{}");
  auto imported = export_imported_body(ctx, source, kFemaleBody, folder(), recorder());
  ASSERT_TRUE(imported.has_value()) << imported.error().debug();
  ASSERT_TRUE(imported->morphtarget.has_value());
  EXPECT_EQ(read_text(*imported->morphtarget), "CR2W{}");
  EXPECT_EQ(read_text(imported->mesh), read_text(source));
  // A loose mesh needs no extraction, so only the export stage is reported.
  EXPECT_EQ(statuses, std::vector<std::string>{first_run_text(kExportImportedBodyStage)});

  fs::remove(tree.root() / "downloads/Body.morphtarget");
  // The second import goes into the same folder, where the first left a morphtarget. That copy
  // must vanish too, or the new body would be paired with an outdated one.
  auto without = export_imported_body(ctx, source, kFemaleBody, folder(), {});
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->morphtarget, std::nullopt);
  EXPECT_FALSE(fs::exists(fs::path(without->mesh).replace_extension("morphtarget")));
  EXPECT_TRUE(fs::is_regular_file(source));

  // an import folder outside the cache is refused before anything is written
  auto refused = export_imported_body(ctx, source, kFemaleBody, tree.root() / "elsewhere", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Red4Error::Kind::Unsupported);
  EXPECT_FALSE(fs::exists(tree.root() / "elsewhere"));

  // a mesh the CLI cannot export keeps its copy and reports no .glb
  const fs::path broken = tree.write("downloads/Broken.mesh", "CR2W{");
  // The copy is made before the export, so this failure comes after the folder was replaced. A
  // mesh lying in the import folder is therefore no proof that the import succeeded; the returned
  // result is.
  auto unexported = export_imported_body(ctx, broken, kFemaleBody, folder(), {});
  ASSERT_FALSE(unexported.has_value());
  EXPECT_EQ(unexported.error().command(), "export");
  EXPECT_TRUE(fs::is_regular_file(depot_to_local_path(folder(), kFemaleBody)));
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::body_import_cases
