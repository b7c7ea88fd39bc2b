// The pipeline's shared steps against the WolvenKit stand-in: the Tool error, extraction from
// the game and from one archive, exports, reading WolvenKit JSON (and surviving the JSON a
// failed conversion leaves), and clearing import folders.
#include <gtest/gtest.h>

#include <fstream>

#include "red4/pipeline.h"
#include "red4/pipeline_json.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"

namespace tvl::red4::pipeline_test {
namespace {

using testkit::rdar_file;

constexpr std::string_view kMaterial = "base\\characters\\common\\skin\\character_mat_instance\\female\\pwa_skin.mi";
constexpr std::string_view kTexture = "base\\characters\\common\\skin\\textures\\pwa_body_d01.xbm";

// Each call builds the bytes anew from the same input, so a test can write them once and compare
// what came out against a second call; that holds only while the builders are deterministic.
std::string material_resource() {
  const std::vector<testkit::MaterialTexture> textures = {{"Albedo", std::string(kTexture)}};
  return testkit::resource_bytes(testkit::material_instance_document("base\\materials\\skin.mt", textures));
}

std::string texture_resource() {
  auto document = testkit::xbm_document(testkit::standin_test::tiny_png());
  EXPECT_TRUE(document.has_value());
  return testkit::resource_bytes(*document);
}

TEST(ToolError, QuotesTheLastEightNonBlankLinesOrNothing) {
  EXPECT_EQ(tool_error("unbundle", "x was not found", ""), Red4Error::tool("unbundle", "x was not found"));
  EXPECT_EQ(tool_error("unbundle", "x was not found", "\n  \n\r\n"), Red4Error::tool("unbundle", "x was not found"));
  std::string output;
  for (int i = 1; i <= 10; ++i) output += fmt::format("line {}\n\n", i);
  EXPECT_EQ(tool_error("export", "no .glb was produced", output).text(),
            "no .glb was produced\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10");
}

TEST(FirstRunText, AppendsTheWaitingHint) {
  EXPECT_EQ(first_run_text("Extracting mesh from game archives (WolvenKit unbundle)..."),
            "Extracting mesh from game archives (WolvenKit unbundle)... This may take a while on the first run.");
}

TEST_F(PipelineTest, GameWithoutArchiveFoldersRunsNothing) {
  auto result = unbundle_from_game(ctx, "^x$", tree.root() / "out");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Red4Error::not_found("no vanilla archive folders in the game install"));
  EXPECT_EQ(standin.runs(), 0u);
}

TEST_F(PipelineTest, ExtractGameFileTakesEverySpellingOfADepotPathToOneFileOnce) {
  game_files({rdar_file(kMaterial, material_resource())});
  // Both spellings must lead to one local file. The second round therefore finds what the first
  // one extracted, which is why two calls add up to a single run.
  const std::string spellings[] = {std::string(kMaterial),
                                   "\\BASE/Characters/common\\skin\\character_mat_instance\\female\\PWA_skin.MI"};
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    auto local = extract_game_file(ctx, spelling);
    ASSERT_TRUE(local.has_value()) << local.error().debug();
    EXPECT_EQ(*local, extracted(kMaterial));
    EXPECT_EQ(read_text(*local), material_resource());
  }
  EXPECT_EQ(standin.runs(), 1u);
  const testkit::WolvenKitCall call = standin.calls().front();
  // The call ends with the filter, and the filter is the pattern for this one depot path, so the
  // tool is not asked to unpack whole archives.
  const std::vector<std::string> tail(call.args.end() - 2, call.args.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-r", depot_path_regex(kMaterial)}));
  EXPECT_TRUE(leftovers().empty());

  auto missing = extract_game_file(ctx, "Base\\Missing.mi");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().command(), "unbundle");
  // The message keeps the caller's spelling, capital letters included. The newline after it shows
  // that tool output follows, since tool_error adds one only when there is a non-blank line to
  // quote.
  EXPECT_TRUE(missing.error().text().starts_with("Base\\Missing.mi was not found\n")) << missing.error().text();
}

TEST_F(PipelineTest, UnbundleFromArchiveReturnsNothingForAFileItLacks) {
  const fs::path archive = tree.game() / "archive/pc/mod/skin.archive";
  ASSERT_TRUE(testkit::write_rdar(archive, {rdar_file(kMaterial, material_resource())}).has_value());
  const fs::path out = tree.root() / "work";
  // There are three outcomes to tell apart: an error, a success holding nullopt when the archive
  // lacks the file, and a success holding the path. In extract_game_file a file that is not found
  // is an error instead.
  auto lacking = unbundle_from_archive(ctx, archive, "base\\other.mi", out);
  ASSERT_TRUE(lacking.has_value()) << lacking.error().debug();
  EXPECT_EQ(*lacking, std::nullopt);

  auto held = unbundle_from_archive(ctx, archive, kMaterial, out);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(*held, depot_to_local_path(out, kMaterial));
  EXPECT_EQ(unbundle_from_archive(ctx, archive, kMaterial, out).value(), *held);  // there already: no run
  EXPECT_EQ(standin.runs(), 2u);
  EXPECT_EQ(files_below(out), (std::set<std::string>{depot_to_local_path("", kMaterial).generic_string()}));
}

TEST_F(PipelineTest, ArchiveWithAnUpperCaseExtensionIsUnbundledByTheRealCli) {
  real_profile();
  const fs::path archive = tree.game() / "archive/pc/mod/Outfits.ARCHIVE";
  ASSERT_TRUE(testkit::write_rdar(archive, {rdar_file(kMaterial, material_resource())}).has_value());
  auto held = unbundle_from_archive(ctx, archive, kMaterial, tree.root() / "work");
  ASSERT_TRUE(held.has_value()) << held.error().debug();
  ASSERT_TRUE(held->has_value());
  EXPECT_EQ(read_text(**held), material_resource());
  // The tool is handed a name with the extension in lower case although the file on disk ends in
  // .ARCHIVE. The check after this one shows that the mod's own file is still there under its
  // name.
  EXPECT_TRUE(standin.calls().front().args.at(1).ends_with("Outfits.archive"));
  EXPECT_TRUE(fs::exists(archive));
}

TEST_F(PipelineTest, ExportToGlbWritesIntoTheFolderOrBesideTheFile) {
  const fs::path folder = tree.folder("meshes");
  const fs::path file = tree.write("meshes/a.mesh", mesh_resource());
  // A folder is its own output folder, while a single file is exported into its parent. Here both
  // come to meshes, so the two calls differ only in their second argument.
  ASSERT_TRUE(export_to_glb(ctx, folder).has_value());
  ASSERT_TRUE(export_to_glb(ctx, file).has_value());
  const auto calls = standin.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, to_os_args({"export", folder, "-o", folder, "-gp", game.dir}));
  EXPECT_EQ(calls[1].args, to_os_args({"export", file, "-o", folder, "-gp", game.dir}));
  EXPECT_TRUE(fs::is_regular_file(tree.root() / "meshes/a.glb"));
}

TEST_F(PipelineTest, TextureExportsToAPngBesideIt) {
  const fs::path texture = tree.write("cache/texture_work/body_d01.xbm", texture_resource());
  auto png = export_texture_png(ctx, texture);
  ASSERT_TRUE(png.has_value()) << png.error().debug();
  EXPECT_EQ(*png, tree.root() / "cache/texture_work/body_d01.png");
  EXPECT_EQ(read_text(*png), testkit::standin_test::as_text(testkit::standin_test::tiny_png()));
  EXPECT_EQ(standin.calls().front().args.back(), "png");
  EXPECT_TRUE(leftovers().empty());

  // Without this the PNG of the first export would still lie beside the texture and could pass for
  // the result of the second.
  fs::remove(*png);
  write_nothing("export");
  auto none = export_texture_png(ctx, texture);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().command(), "export");
  EXPECT_TRUE(none.error().text().starts_with(texture.string() + " gave no .png\n")) << none.error().text();
}

TEST_F(PipelineTest, WolvenKitJsonIsSerializedOnceAndReused) {
  const fs::path material = tree.write("cache/extract/skin.mi", material_resource());
  auto first = read_wolvenkit_json(cli, material);
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ(first->at("Data").at("RootChunk").at("$type"), "CMaterialInstance");
  EXPECT_TRUE(fs::is_regular_file(tree.root() / "cache/extract/skin.mi.json"));
  auto second = read_wolvenkit_json(cli, material);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(standin.runs(), 1u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PipelineTest, CachedJsonThatDoesNotParseIsMadeAgainOnce) {
  const fs::path material = tree.write("cache/extract/skin.mi", material_resource());
  const fs::path json = tree.root() / "cache/extract/skin.mi.json";
  // An empty file and one cut off in the middle of an object. The second round writes its damage
  // over the JSON that the first round repaired.
  for (const std::string damaged : {"", "{\"Header\": {"}) {
    SCOPED_TRACE(damaged);
    tree.write(json, damaged);
    // Runs add up over both rounds, so each round compares with the count taken just before its
    // read.
    const size_t runs = standin.runs();
    auto document = read_wolvenkit_json(cli, material);
    ASSERT_TRUE(document.has_value()) << document.error().debug();
    EXPECT_EQ(standin.runs(), runs + 1);
    EXPECT_TRUE(parse_wolvenkit_json(read_text(json)).has_value());
    EXPECT_TRUE(warnings().back().starts_with(fmt::format("cached {} is damaged; serializing again", json.string())));
  }
}

TEST_F(PipelineTest, FailedConversionLeavesNoPoisonedJsonAndASecondRunSucceeds) {
  // the real CLI exits 0 and leaves an empty JSON when it cannot read the file
  real_profile();
  const fs::path material = tree.write("cache/extract/skin.mi", "not a resource");
  auto failed = read_wolvenkit_json(cli, material);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().command(), "convert");
  EXPECT_TRUE(failed.error().text().starts_with(material.string() + " was not serialized")) << failed.error().text();
  // A JSON left behind here would be taken for a cached conversion by the next read.
  EXPECT_FALSE(fs::exists(tree.root() / "cache/extract/skin.mi.json"));
  EXPECT_TRUE(leftovers().empty());

  tree.write(material, material_resource());
  auto fixed = read_wolvenkit_json(cli, material);
  ASSERT_TRUE(fixed.has_value()) << fixed.error().debug();
  // One run failed and one succeeded, so the failed read did not try again by itself: the second
  // attempt allowed for damaged cached JSON is not spent on a fresh conversion.
  EXPECT_EQ(standin.runs(), 2u);
}

TEST(ClearImportFolder, DeletesOnlyStrictlyInsideTheCache) {
  testkit::GameTree tree(false);
  const fs::path cache = tree.folder("cache");
  tree.write("cache/imported/body/x.mesh", "mesh");
  // The name starts with the same letters as cache, so a comparison of path strings by prefix
  // would wrongly count it as inside.
  tree.write("cache-old/keep.txt", "keep");
  tree.write("outside/keep.txt", "keep");
  tree.link(tree.root() / "outside", tree.root() / "cache/imported/link");

  // The first three name the cache itself, which must survive. The fifth starts inside the cache,
  // but its two parent steps lead out again to outside, so the path has to be resolved before it
  // is compared.
  const fs::path refused[] = {cache, cache / "", cache / ".", tree.root() / "cache-old",
                              cache / "imported/../../outside", tree.root() / "outside"};
  for (const fs::path& folder : refused) {
    SCOPED_TRACE(folder);
    auto result = clear_import_folder(folder, cache);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Red4Error::unsupported(fmt::format("import folder {} is not inside the cache {}",
                                                                 folder.string(), cache.string())));
  }
  EXPECT_TRUE(fs::exists(tree.root() / "cache/imported/body/x.mesh"));
  EXPECT_TRUE(fs::exists(tree.root() / "cache-old/keep.txt"));

  // A folder that does not exist yet counts as already cleared, so a first import needs no special
  // case.
  EXPECT_TRUE(clear_import_folder(cache / "imported/not-yet", cache).has_value());
  EXPECT_TRUE(clear_import_folder(cache / "imported", cache).has_value());
  EXPECT_FALSE(fs::exists(cache / "imported"));
  EXPECT_TRUE(fs::exists(tree.root() / "outside/keep.txt"));  // the link went, not what it pointed at
  EXPECT_TRUE(fs::exists(cache));
}

}  // namespace
}  // namespace tvl::red4::pipeline_test
