// Cached game meshes against the WolvenKit stand-in: what a cold and a warm request cost,
// damaged cache files, the export fallbacks, the morphtarget lookup and its marker, and
// workers sharing the cache.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "red4/pipeline/mesh.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::mesh_cases {
namespace {

using testkit::rdar_file;

constexpr std::string_view kBody =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
// The path of kBody with only the extension changed, which is the path the morphtarget lookup
// derives from a mesh.
constexpr std::string_view kBodyMorphtarget =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.morphtarget";
// No case puts a morphtarget for this mesh into the game files, so a lookup for it finds nothing.
constexpr std::string_view kGarment = "base\\characters\\garment\\player_equipment\\torso\\t1_001_pwa_tank.mesh";

// This text and the next are compared whole, so a change of wording in the pipeline has to be made
// here too.
const std::string kExtractText =
    "Extracting mesh from game archives (WolvenKit unbundle)... This may take a while on the first run.";
const std::string kExportText = "Exporting mesh to glTF (WolvenKit export)... This may take a while on the first run.";

// The depot path is turned into a string of its own, and the two paths are taken by value and
// moved in.
BodyMorphtargetQuery query(fs::path source, std::string_view depot_path, bool has_variants = false,
                           std::optional<fs::path> morphtarget = std::nullopt) {
  BodyMorphtargetQuery query;
  query.source = std::move(source);
  query.depot_path = std::string(depot_path);
  query.has_variants = has_variants;
  query.morphtarget = std::move(morphtarget);
  return query;
}

// Judges the header alone: the magic, version 2, and a stated length equal to the file's size. One
// byte too many or too few fails the last test, but damage inside the content would pass, so some
// cases load the mesh as well.
bool glb_is_whole(const fs::path& glb) {
  const auto header = read_glb_file_header(glb);
  return header && header->magic && header->version == 2 && header->length == header->size;
}

// Replaces the whole content. The temporary stream closes at the end of the statement, so a read
// right after it sees the new bytes. The parent folder must exist, since an ofstream does not
// create one.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class PipelineMeshTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    // The body's morphtarget is left out on purpose of the lookup cases: it is not found unless a
    // case lists it in a game_files call of its own.
    game_files({rdar_file(kBody, mesh_resource()), rdar_file(kGarment, mesh_resource())});
  }
  // A cold request that must succeed; the texts and runs it cost are forgotten.
  ExportedMesh warm_up(std::string_view depot_path) {
    auto exported = export_mesh_cached(ctx, depot_path, recorder());
    // An EXPECT, because a gtest ASSERT returns without a value and cannot stand in a method that
    // returns one. On failure the caller gets an empty ExportedMesh.
    EXPECT_TRUE(exported.has_value()) << exported.error().debug();
    statuses.clear();
    return exported ? *exported : ExportedMesh{};
  }
};

TEST_F(PipelineMeshTest, ColdRequestRunsUnbundleAndExportWarmRequestRunsNothing) {
  auto cold = export_mesh_cached(ctx, kBody, recorder());
  ASSERT_TRUE(cold.has_value()) << cold.error().debug();
  EXPECT_EQ(standin.runs(), 2u);
  EXPECT_EQ(standin.runs("unbundle"), 1u);
  EXPECT_EQ(standin.runs("export"), 1u);
  EXPECT_EQ(statuses, (std::vector<std::string>{kExtractText, kExportText}));
  EXPECT_EQ(cold->depot_path, kBody);
  EXPECT_EQ(cold->mesh, extracted(kBody));
  EXPECT_EQ(cold->glb, fs::path(extracted(kBody)).replace_extension("glb"));
  EXPECT_EQ(read_text(cold->mesh), mesh_resource());
  EXPECT_TRUE(glb_is_whole(cold->glb));
  auto mesh = load_exported_mesh(*cold);
  ASSERT_TRUE(mesh.has_value()) << mesh.error().debug();
  EXPECT_EQ(mesh->primitives.size(), 2u);
  EXPECT_TRUE(leftovers().empty());

  statuses.clear();
  auto warm = export_mesh_cached(ctx, kBody, recorder());
  ASSERT_TRUE(warm.has_value());
  // Still the two runs of the cold request, and no status text: a warm request announces nothing.
  EXPECT_EQ(standin.runs(), 2u);
  EXPECT_TRUE(statuses.empty());
  EXPECT_EQ(warm->glb, cold->glb);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(PipelineMeshTest, DamagedCachedMeshIsExtractedAndExportedAgain) {
  // The third text keeps the full length and differs only in its first four bytes, so a check of
  // the size alone would let it pass.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty", ""}, {"three bytes", "CR2"}, {"other magic", "RDAR" + mesh_resource().substr(4)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExportedMesh cached = warm_up(kBody);
    write_bytes(cached.mesh, c.bytes);
    // Taken after warm_up, which costs two runs on the first pass but none later, because each
    // pass ends with a repaired cache.
    const size_t runs_before = standin.runs();
    auto again = export_mesh_cached(ctx, kBody, recorder());
    ASSERT_TRUE(again.has_value()) << again.error().debug();
    EXPECT_EQ(standin.runs(), runs_before + 2);
    EXPECT_EQ(statuses, (std::vector<std::string>{kExtractText, kExportText}));
    EXPECT_EQ(read_text(again->mesh), mesh_resource());
    EXPECT_TRUE(glb_is_whole(again->glb));
    EXPECT_EQ(warnings().back(), fmt::format("cached {} is damaged; extracting again", cached.mesh.string()));
  }
}

TEST_F(PipelineMeshTest, DamagedCachedGlbIsExportedAgainFromTheCachedMesh) {
  // A glb begins with a 12-byte header: magic, then version and total length as little-endian
  // 32-bit numbers. So b[4] is the low byte of the version, b[0] turns the g of glTF into a
  // capital, and 11 bytes cut into the length field.
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"one byte longer than its header says", [](std::string& b) { b.push_back('\0'); }},
      {"one byte shorter than its header says", [](std::string& b) { b.pop_back(); }},
      {"version 3", [](std::string& b) { b[4] = 3; }},
      {"other magic", [](std::string& b) { b[0] = 'G'; }},
      {"shorter than a header", [](std::string& b) { b.resize(11); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExportedMesh cached = warm_up(kBody);
    std::string bytes = read_text(cached.glb);
    c.damage(bytes);
    write_bytes(cached.glb, bytes);
    // Counted apart because only the exports may rise: the cached mesh is whole and serves as the
    // input again.
    const size_t unbundles = standin.runs("unbundle"), exports = standin.runs("export");
    auto again = export_mesh_cached(ctx, kBody, recorder());
    ASSERT_TRUE(again.has_value()) << again.error().debug();
    EXPECT_EQ(standin.runs("unbundle"), unbundles);
    EXPECT_EQ(standin.runs("export"), exports + 1);
    EXPECT_EQ(statuses, std::vector<std::string>{kExportText});
    EXPECT_TRUE(glb_is_whole(again->glb));
    EXPECT_EQ(warnings().back(), fmt::format("cached {} is damaged; exporting again", cached.glb.string()));
  }
}

TEST_F(PipelineMeshTest, DamagedMeshTakesItsValidGlbWithIt) {
  const ExportedMesh cached = warm_up(kBody);
  write_bytes(cached.mesh, "");
  ASSERT_TRUE(export_mesh_cached(ctx, kBody, recorder()).has_value());
  // One export from warm_up and one from this request, although the glb was still whole: it may
  // not outlive the mesh it was made from.
  EXPECT_EQ(standin.runs("export"), 2u);
  EXPECT_EQ(warnings().size(), 1u);  // the glb went with the mesh without being judged
}

TEST_F(PipelineMeshTest, FailedStepsAreToolErrorsNamingTheirCommand) {
  // not in the game
  auto missing = export_mesh_cached(ctx, "base\\nowhere\\x.mesh", recorder());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Red4Error::Kind::Tool);
  EXPECT_EQ(missing.error().command(), "unbundle");
  EXPECT_TRUE(missing.error().text().starts_with("base\\nowhere\\x.mesh was not extracted\n")) << missing.error().text();

  // the export writes nothing
  write_nothing("export");
  // The unbundle still works, so the request gets as far as its second step and the error names
  // export.
  auto no_glb = export_mesh_cached(ctx, kBody, recorder());
  ASSERT_FALSE(no_glb.has_value());
  EXPECT_EQ(no_glb.error().command(), "export");
  EXPECT_TRUE(no_glb.error().text().starts_with("no .glb was produced\n")) << no_glb.error().text();
  EXPECT_TRUE(leftovers().empty());

  // the CLI fails: its own error, unchanged
  fail_runs("export", 1, "mesh has no render data");
  auto failed = export_mesh_cached(ctx, kBody, recorder());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().command(), "export");
  EXPECT_NE(failed.error().text().find("mesh has no render data"), std::string::npos);
}

TEST_F(PipelineMeshTest, GlbWrittenUnderAnotherCaseOrInASubfolderIsFound) {
  const struct {
    const char* name;
    fs::path relative;
  } cases[] = {{"upper case beside", "T0_000_PWA_BASE__FULL.GLB"},
               {"upper case in a subfolder", "Sub/T0_000_PWA_BASE__FULL.GLB"},
               {"two folders down", "a/b/t0_000_pwa_base__full.glb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With the glb of the pass before still cached, the request would run no export and this
    // layout would never be tried.
    fs::remove_all(ctx.cache);
    // export <mesh> -o <folder> -gp <game>: the glb is moved where this CLI would have put it
    AfterRunner moving(cli, [&](const WolvenKitArgs& args) {
      // The unbundle of the same request passes through this runner too and must be left alone.
      if (args.front() != "export") return;
      // Counting from export at 0, the mesh is 1, -o is 2 and the folder is 3.
      const fs::path folder = args.at(3);
      // A rename does not create folders, so Sub or a/b has to exist first; for the file beside,
      // this changes nothing.
      fs::create_directories((folder / c.relative).parent_path());
      fs::rename(folder / "t0_000_pwa_base__full.glb", folder / c.relative);
    });
    const PipelineContext moved_ctx{ctx.cache, moving, game};
    auto exported = export_mesh_cached(moved_ctx, kBody, recorder());
    ASSERT_TRUE(exported.has_value()) << exported.error().debug();
    // Wherever the export put the glb and however it spelled the name, the cache holds it under
    // the mesh's own name.
    EXPECT_EQ(exported->glb.filename(), "t0_000_pwa_base__full.glb");
    EXPECT_TRUE(glb_is_whole(exported->glb));
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST(FindExportedGlb, ComparesNamesIgnoringCaseAndPrefersTheFolderItself) {
  testkit::GameTree tree(false);
  tree.write("x/sub/deeper/body.glb", "deep");
  tree.write("x/sub/BODY.GLB", "sub");
  // Two files match at this point, sub/BODY.GLB and sub/deeper/body.glb, and the one nearer to the
  // folder wins.
  EXPECT_EQ(find_exported_glb(tree.root() / "x", "Body.glb"), tree.root() / "x/sub/BODY.GLB");
  tree.write("x/Body.GLB", "top");
  EXPECT_EQ(find_exported_glb(tree.root() / "x", "body.glb"), tree.root() / "x/Body.GLB");
  EXPECT_EQ(find_exported_glb(tree.root() / "x", "other.glb"), std::nullopt);
  // A folder that does not exist gives an empty answer, just like a name that is not found.
  EXPECT_EQ(find_exported_glb(tree.root() / "missing", "body.glb"), std::nullopt);

  // full Unicode lower case
  tree.write("u/ÄRMEL.GLB", "sleeve");
  // Ä and ä lie outside ASCII, so lowering only A to Z would leave the two names different.
  EXPECT_EQ(find_exported_glb(tree.root() / "u", "ärmel.glb"), tree.root() / "u/ÄRMEL.GLB");

  // a link to a folder is compared by name, never entered
  tree.write("elsewhere/linked.glb", "away");
  // The folder l holds nothing but this link, so linked.glb could be reached only by following it.
  tree.link(tree.root() / "elsewhere", tree.root() / "l/into");
  EXPECT_EQ(find_exported_glb(tree.root() / "l", "linked.glb"), std::nullopt);
}

TEST_F(PipelineMeshTest, MissingGameMorphtargetIsRememberedByAMarker) {
  auto first = extract_game_morphtarget(ctx, kBody);
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  // Two layers: the outer result says that the lookup itself worked, the inner optional that the
  // game has no such file.
  EXPECT_EQ(*first, std::nullopt);
  EXPECT_EQ(standin.runs("unbundle"), 1u);
  const fs::path marker = fs::path(extracted(kBodyMorphtarget)).replace_extension("morphtarget.none");
  EXPECT_EQ(marker.filename(), "t0_000_pwa_base__full.morphtarget.none");
  ASSERT_TRUE(fs::is_regular_file(marker));
  // The marker's existence is the whole answer; there is nothing in it to read.
  EXPECT_EQ(fs::file_size(marker), 0u);

  auto second = extract_game_morphtarget(ctx, kBody);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, std::nullopt);
  // The total over all commands is unchanged, so the marker alone answered the second lookup.
  EXPECT_EQ(standin.runs(), 1u);

  // a mesh path without ".mesh" has no morphtarget and runs nothing
  EXPECT_EQ(extract_game_morphtarget(ctx, "base\\x\\y.ent").value(), std::nullopt);
  EXPECT_EQ(standin.runs(), 1u);
}

TEST_F(PipelineMeshTest, GameMorphtargetIsExtractedOnceAndLogged) {
  game_files({rdar_file(kBody, mesh_resource()), rdar_file(kBodyMorphtarget, "CR2W{}")});
  auto found = extract_game_morphtarget(ctx, kBody);
  ASSERT_TRUE(found.has_value()) << found.error().debug();
  EXPECT_EQ(*found, extracted(kBodyMorphtarget));
  EXPECT_EQ(infos(), std::vector<std::string>{fmt::format("{} found; body builds will update it", kBodyMorphtarget)});
  // The second lookup returns the same path from the cache; the total below stays at one run.
  EXPECT_EQ(extract_game_morphtarget(ctx, kBody).value(), extracted(kBodyMorphtarget));
  EXPECT_EQ(standin.runs(), 1u);
}

TEST_F(PipelineMeshTest, BodyMorphtargetFileChoosesOwnThenReplacedBodyThenFails) {
  game_files({rdar_file(kBody, mesh_resource()), rdar_file(kBodyMorphtarget, "CR2W{}")});
  // its own morphtarget: nothing runs
  const fs::path own = tree.write("imported/body.morphtarget", "CR2W{}");
  // Neither x.mesh nor a\b.mesh is in the tree or the game files, and the answer does not depend
  // on them: a morphtarget given in the query comes first.
  auto mine = body_morphtarget_file(ctx, query("x.mesh", "a\\b.mesh", false, own));
  EXPECT_EQ(mine.value(), own);
  EXPECT_EQ(standin.runs(), 0u);

  // an imported body lies at the path of the body it replaces: that body's morphtarget
  const fs::path imported = tree.root() / "cache/imported/x/base/characters/common/player_base_bodies/"
                                          "player_female_average/t0_000_pwa_base__full.mesh";
  // The depot path mods\body.mesh names no game mesh, so the answer has to come from the source
  // path, whose part from base/ onward is kBody with other separators.
  auto replaced = body_morphtarget_file(ctx, query(imported, "mods\\body.mesh"));
  EXPECT_EQ(replaced.value(), extracted(kBodyMorphtarget));

  // nothing found: only a mesh with variants fails
  auto garment = body_morphtarget_file(ctx, query("g.mesh", kGarment));
  EXPECT_EQ(garment.value(), std::nullopt);
  // The same mesh and source as the query before; only has_variants differs, and it turns an
  // answer of none into an error.
  auto with_variants = body_morphtarget_file(ctx, query("g.mesh", kGarment, true));
  ASSERT_FALSE(with_variants.has_value());
  EXPECT_EQ(with_variants.error(),
            Red4Error::not_found(fmt::format("{} has no morphtarget to draw its variants through", kGarment)));
}

TEST_F(PipelineMeshTest, WorkersExportingTheSameMeshAtOnceAllSucceedWithOneWholeFile) {
  // every run waits a little, so the workers' runs overlap
  slow_runs(150);
  constexpr int kWorkers = 4;
  // Each slot starts as an error, so a worker that never stored its result fails the checks. Each
  // thread writes only its own slot and the vector is not resized, so the slots need no lock.
  std::vector<Red4Result<ExportedMesh>> results(kWorkers, std::unexpected(Red4Error::not_found("not run")));
  std::vector<std::thread> workers;
  // i is copied into each thread because the loop goes on changing it; everything else is used by
  // reference and must live until the joins.
  for (int i = 0; i < kWorkers; ++i)
    workers.emplace_back([&, i] { results[i] = export_mesh_cached(ctx, kBody, recorder()); });
  // The results may be read only after every worker has finished.
  for (std::thread& worker : workers) worker.join();

  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    EXPECT_TRUE(glb_is_whole(result->glb));
    auto mesh = load_exported_mesh(*result);
    EXPECT_TRUE(mesh.has_value());
  }
  EXPECT_EQ(read_text(extracted(kBody)), mesh_resource());
  // The exact set of names: a worker that finished later may leave no second copy or partial file
  // beside the shared pair.
  EXPECT_EQ(files_below(extracted(kBody).parent_path()),
            (std::set<std::string>{"t0_000_pwa_base__full.glb", "t0_000_pwa_base__full.mesh"}));
  EXPECT_TRUE(leftovers().empty());
  // A worker that saw another's half-written file would have reported it as damaged, so silence
  // here shows that files appear whole. The number of runs is left open.
  EXPECT_TRUE(warnings().empty());
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::mesh_cases
