// The pipeline's shared steps against the WolvenKit stand-in: the Tool error, extraction from
// the game and from one archive, exports, stale staging folders, and clearing import folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "red4/pipeline/context.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/json.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::context_cases {
namespace {

using testkit::rdar_file;

// Already in lower case with backslashes, the form that other spellings of the same path are
// reduced to, so extracted(kMaterial) names the one file each of them must lead to.
constexpr std::string_view kMaterial = "base\\characters\\common\\skin\\character_mat_instance\\female\\pwa_skin.mi";
constexpr std::string_view kTexture = "base\\characters\\common\\skin\\textures\\pwa_body_d01.xbm";

// Serialised bytes of a texture built around tiny_png(), so an export can be checked against that
// same image. EXPECT_TRUE is used because gtest's ASSERT macros return without a value, which a
// function that returns a string does not allow.
std::string texture_resource() {
  auto document = testkit::xbm_document(testkit::standin_test::tiny_png());
  EXPECT_TRUE(document.has_value());
  return testkit::resource_bytes(*document);
}

// Output made of blank lines counts as no output: spaces and a bare carriage return add nothing,
// so both calls give the plain message with no line break after it.
TEST(ToolError, QuotesTheLastEightNonBlankLinesOrNothing) {
  EXPECT_EQ(tool_error("unbundle", "x was not found", ""), Red4Error::tool("unbundle", "x was not found"));
  EXPECT_EQ(tool_error("unbundle", "x was not found", "\n  \n\r\n"), Red4Error::tool("unbundle", "x was not found"));
  std::string output;
  for (int i = 1; i <= 10; ++i) output += fmt::format("line {}\n\n", i);
  EXPECT_EQ(tool_error("export", "no .glb was produced", output).text(),
            "no .glb was produced\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10");
}

TEST(FirstRunText, AppendsTheWaitingHint) {
  // The garment tests build their expected statuses by calling first_run_text themselves, so this
  // literal is what pins the wording of the hint and the single space before it.
  EXPECT_EQ(first_run_text("Extracting mesh from game archives (WolvenKit unbundle)..."),
            "Extracting mesh from game archives (WolvenKit unbundle)... This may take a while on the first run.");
}

TEST_F(PipelineTest, GameWithoutArchiveFoldersRunsNothing) {
  // No archive has been put into the game here, so the call must give up before it starts the CLI.
  // The error is therefore not_found and not a Tool error, and the run count stays at zero.
  auto result = unbundle_from_game(ctx, "^x$", tree.root() / "out");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Red4Error::not_found("no vanilla archive folders in the game install"));
  EXPECT_EQ(standin.runs(), 0u);
}

TEST_F(PipelineTest, ExtractGameFileTakesEverySpellingOfADepotPathToOneFileOnce) {
  game_files({rdar_file(kMaterial, material_resource())});
  // The second spelling differs by a leading backslash, by forward slashes and by letter case. On
  // a case-sensitive file system each difference would lead to another file if the path were not
  // normalised before the cache is looked up.
  const std::string spellings[] = {std::string(kMaterial),
                                   "\\BASE/Characters/common\\skin\\character_mat_instance\\female\\PWA_skin.MI"};
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    auto local = extract_game_file(ctx, spelling);
    ASSERT_TRUE(local.has_value()) << local.error().debug();
    EXPECT_EQ(*local, extracted(kMaterial));
    EXPECT_EQ(read_text(*local), material_resource());
  }
  // The first spelling ran the CLI and the second was answered from the file already in the cache.
  EXPECT_EQ(standin.runs(), 1u);
  const testkit::WolvenKitCall call = standin.calls().front();
  // The filter comes last on the command line, so comparing the final two arguments checks it
  // without fixing the folders in front of it.
  const std::vector<std::string> tail(call.args.end() - 2, call.args.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-r", depot_path_regex(kMaterial)}));
  EXPECT_TRUE(leftovers().empty());

  auto missing = extract_game_file(ctx, "Base\\Missing.mi");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().command(), "unbundle");
  // The message quotes the path as the caller wrote it, capitals included, although the lookup
  // ignores case. The line break shows that the tool's own output follows.
  EXPECT_TRUE(missing.error().text().starts_with("Base\\Missing.mi was not found\n")) << missing.error().text();
}

TEST_F(PipelineTest, GameFolderWithoutAnExactArchiveNameIsLeftOutOfTheRun) {
  // the expansion's folder holds its archive only under an upper-case name: the real CLI would
  // refuse every extraction over it
  game_files({rdar_file(kMaterial, material_resource())});
  tree.write("game/archive/pc/ep1/EP1_1.ARCHIVE", testkit::build_rdar({rdar_file(kTexture, "ep1")}));
  const GameInstall with_ep1{tree.game(), true};
  const PipelineContext ep1_ctx{ctx.cache, cli, with_ep1};
  auto local = extract_game_file(ep1_ctx, kMaterial);
  ASSERT_TRUE(local.has_value()) << local.error().debug();
  // Argument 0 is the command and the archive folders follow it. With one folder, "-o" is argument
  // 2; had the ep1 folder been handed over as well, that place would hold its path and "-o" would
  // move to 3.
  EXPECT_EQ(standin.calls().front().args.at(2), "-o") << "the content folder alone";

  // Takes away the last archive with a lower-case extension. Both folders still exist, and ep1
  // still holds a file, but neither qualifies any more, so the answer is the same as for an
  // install without archives. The one run counted below is the earlier extraction.
  fs::remove(tree.game() / "archive/pc/content/basegame_1_engine.archive");
  auto none = unbundle_from_game(ep1_ctx, "x", tree.root() / "out");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), Red4Error::not_found("no vanilla archive folders in the game install"));
  EXPECT_EQ(standin.runs(), 1u);
}

TEST_F(PipelineTest, GameArchivesTheCliPassesOverForTheirLetterCaseAreNamedInAWarning) {
  real_profile();
  game_files({rdar_file(kMaterial, material_resource())});
  const fs::path content = tree.game() / "archive/pc/content";
  const fs::path upper = tree.write(content / "basegame_2_textures.ARCHIVE", testkit::build_rdar({rdar_file(kTexture, "t")}));
  const fs::path mixed = tree.write(content / "Basegame_3.Archive", testkit::build_rdar({rdar_file(kTexture, "t")}));
  // Two near misses that must not be warned about: a file whose extension is merely longer, and a
  // folder that carries an archive's name. The exact comparison of the warnings below would show
  // either of them.
  tree.write(content / "notes.archives", "not an archive");
  tree.folder(content / "folder.ARCHIVE");
  const auto left_out = [](const fs::path& archive) {
    return "left out: " + archive.string() + " (the extension is not lower-case .archive)";
  };

  // the folder still runs over its lower-case archive; the others are named, in path order
  auto local = extract_game_file(ctx, kMaterial);
  ASSERT_TRUE(local.has_value()) << local.error().debug();
  // Path order goes by bytes, in which capitals precede small letters, so Basegame_3.Archive comes
  // before basegame_2_textures.ARCHIVE in spite of the higher number.
  EXPECT_EQ(warnings(), (std::vector<std::string>{left_out(mixed), left_out(upper)}));
  // The texture lies in the two passed-over archives alone, so the run over the folder goes ahead
  // and does not find it. The warning is then what explains the failure to the user.
  auto texture = extract_game_file(ctx, kTexture);
  ASSERT_FALSE(texture.has_value());
  EXPECT_EQ(texture.error().text().substr(0, texture.error().text().find('\n')),
            std::string(kTexture) + " was not found");

  // with every archive renamed nothing runs, the error stays as it was and the warning says why
  const fs::path renamed = content / "basegame_1_engine.ARCHIVE";
  fs::rename(content / "basegame_1_engine.archive", renamed);
  // Counted after the extractions above, so the check below shows that this one call started
  // nothing.
  const std::size_t runs = standin.runs();
  auto none = unbundle_from_game(ctx, "x", tree.root() / "out");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), Red4Error::not_found("no vanilla archive folders in the game install"));
  EXPECT_EQ(standin.runs(), runs);
  const std::vector<std::string> logged = warnings();
  // The log still holds the warnings of the earlier calls, so just the newest three are compared.
  // This check keeps end() - 3 from pointing before the start of the vector. Their order is again
  // by bytes: the capital B first, then basegame_1 before basegame_2.
  ASSERT_GE(logged.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(logged.end() - 3, logged.end()),
            (std::vector<std::string>{left_out(mixed), left_out(renamed), left_out(upper)}));
}

TEST_F(PipelineTest, UnbundleFromArchiveReturnsNothingForAFileItLacks) {
  const fs::path archive = tree.game() / "archive/pc/mod/skin.archive";
  ASSERT_TRUE(testkit::write_rdar(archive, {rdar_file(kMaterial, material_resource())}).has_value());
  const fs::path out = tree.root() / "work";
  auto lacking = unbundle_from_archive(ctx, archive, "base\\other.mi", out);
  // The result has two layers: the outer one reports a failed run, the inner optional whether the
  // archive held the file. A file that is not there is an ordinary answer and no error.
  ASSERT_TRUE(lacking.has_value()) << lacking.error().debug();
  EXPECT_EQ(*lacking, std::nullopt);

  auto held = unbundle_from_archive(ctx, archive, kMaterial, out);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(*held, depot_to_local_path(out, kMaterial));
  EXPECT_EQ(unbundle_from_archive(ctx, archive, kMaterial, out).value(), *held);  // there already: no run
  // One run for the missing file and one for the material. The third call found the material
  // already in the output folder.
  EXPECT_EQ(standin.runs(), 2u);
  // The set is compared whole, so neither the fruitless first run nor the second may leave
  // anything else in the output folder.
  EXPECT_EQ(files_below(out), (std::set<std::string>{depot_to_local_path("", kMaterial).generic_string()}));
}

TEST_F(PipelineTest, ArchiveWithAnUpperCaseExtensionIsUnbundledByTheRealCli) {
  real_profile();
  const fs::path archive = tree.game() / "archive/pc/mod/Outfits.ARCHIVE";
  ASSERT_TRUE(testkit::write_rdar(archive, {rdar_file(kMaterial, material_resource())}).has_value());
  auto held = unbundle_from_archive(ctx, archive, kMaterial, tree.root() / "work");
  ASSERT_TRUE(held.has_value()) << held.error().debug();
  // The outer check above covers the run, this one covers the file being in the archive. Both must
  // pass before **held may be read, as it unwraps both layers.
  ASSERT_TRUE(held->has_value());
  EXPECT_EQ(read_text(**held), material_resource());
  // Argument 1 is the archive handed to the CLI. It keeps the stem and gets a lower-case
  // extension, so the CLI sees another name than the one on disk, while the user's file stays
  // where it was, as the next check shows.
  EXPECT_TRUE(standin.calls().front().args.at(1).ends_with("Outfits.archive"));
  EXPECT_TRUE(fs::exists(archive));
}

TEST_F(PipelineTest, ArchivesReachTheCliUnderAnExactLowerCaseExtension) {
  const fs::path links = tree.root() / "links";
  const fs::path plain = tree.write("mods/plain.archive", "x");
  EXPECT_EQ(cli_archive_path(plain, links).value(), plain) << "passed as it is";
  EXPECT_FALSE(fs::exists(links)) << "nothing made for it";

  // spellings that would each end a whole run, two of them with one stem
  const fs::path spellings[] = {tree.write("mods/Outfits.ARCHIVE", "upper"), tree.write("mods/b/Outfits.Archive", "mixed"),
                                tree.write("mods/noext", "none")};
  std::set<fs::path> names;
  for (const fs::path& archive : spellings) {
    SCOPED_TRACE(archive);
    auto path = cli_archive_path(archive, links);
    ASSERT_TRUE(path.has_value()) << path.error().debug();
    EXPECT_EQ(path->parent_path(), links);
    EXPECT_EQ(path->extension(), ".archive");
    // Comparing the contents shows that each new name leads to its own archive. With two archives
    // of one stem, a reused name would otherwise go unnoticed.
    EXPECT_EQ(read_text(*path), read_text(archive));
    names.insert(*path);
  }
  // Outfits.ARCHIVE takes Outfits.archive. Outfits.Archive from the other folder would get the
  // same name, finds it taken and becomes Outfits-2.archive. A file without an extension has one
  // added.
  EXPECT_EQ(names, (std::set<fs::path>{links / "Outfits.archive", links / "Outfits-2.archive", links / "noext.archive"}));
}

TEST_F(PipelineTest, BatchUnbundleWithAnUpperCaseArchiveLosesNoArchive) {
  // the way a batch caller hands several mod archives to one run
  const fs::path first = tree.write("mods/First.ARCHIVE", testkit::build_rdar({rdar_file("base\\a.mesh", "a")}));
  const fs::path second = tree.write("mods/second.archive", testkit::build_rdar({rdar_file("base\\b.mesh", "b")}));
  const fs::path out = tree.root() / "out";
  const fs::path links = tree.root() / "links";
  // Both archives go into one run: the first under a new name in the links folder, the second
  // under its own path because its extension is already exact. Each holds a different mesh, so an
  // archive lost on the way shows up as a missing file.
  auto output = cli.run(to_os_args({"unbundle", cli_archive_path(first, links).value(), cli_archive_path(second, links).value(),
                                    "-o", out, "-r", R"(\.mesh$)"}));
  ASSERT_TRUE(output.has_value()) << output.error().debug();
  EXPECT_EQ(files_below(out), (std::set<std::string>{"base/a.mesh", "base/b.mesh"}));
}

TEST_F(PipelineTest, FolderExportThatFailsForOneFileKeepsEveryGlbWritten) {
  const fs::path folder = tree.folder("scan");
  tree.write("scan/base/a/shirt.mesh", mesh_resource());
  tree.write("scan/base/b/pants.mesh", mesh_resource());
  tree.write("scan/base/c/broken.mesh", "CR2W but no render data");
  auto exported = export_folder_to_glb(ctx, folder);
  // A run that ends with a failing exit code still returns a value. The error travels in the
  // failure field next to the output, so the caller can go on to use the .glb files that were
  // written and report the rest.
  ASSERT_TRUE(exported.has_value()) << exported.error().debug();
  ASSERT_TRUE(exported->failure.has_value()) << "the real CLI exits 3";
  EXPECT_EQ(exported->failure->command(), "export");
  EXPECT_NE(exported->output.find("broken.mesh: export failed"), std::string::npos) << exported->output;
  EXPECT_TRUE(fs::is_regular_file(folder / "base/a/shirt.glb"));
  EXPECT_TRUE(fs::is_regular_file(folder / "base/b/pants.glb"));
  EXPECT_FALSE(fs::exists(folder / "base/c/broken.glb"));

  // the real CLI also fails a folder export over files that are no game resources, such as the
  // last run's outputs: the clean run starts from the meshes alone
  fs::remove(folder / "base/c/broken.mesh");
  for (const char* output : {"base/a/shirt.glb", "base/a/shirt.Material.json", "base/b/pants.glb", "base/b/pants.Material.json"})
    fs::remove(folder / output);
  auto clean = export_folder_to_glb(ctx, folder);
  ASSERT_TRUE(clean.has_value());
  EXPECT_FALSE(clean->failure.has_value());
  EXPECT_NE(clean->output.find("Exported 2 file(s)"), std::string::npos) << clean->output;

  // a run that did not end by itself is still an error
  testkit::WolvenKitRule slow;
  slow.sleep_ms = 20000;
  with_rule(slow);
  // A CLI object of its own over the same executable, so the short limit does not touch the
  // fixture's cli.
  WolvenKitCli stopped(standin.exe(), standin.material_depot());
  stopped.time_limit = std::chrono::seconds(1);
  const PipelineContext stopped_ctx{ctx.cache, stopped, game};
  auto timed_out = export_folder_to_glb(stopped_ctx, folder);
  ASSERT_FALSE(timed_out.has_value());
  // A run that was cut off has no exit code to report, so it comes back as the outer error with
  // kind Io and not in the failure field. Callers must not take its partial output for a finished
  // export.
  EXPECT_EQ(timed_out.error().kind(), Red4Error::Kind::Io);
}

TEST_F(PipelineTest, ExportToGlbWritesIntoTheFolderOrBesideTheFile) {
  const fs::path folder = tree.folder("meshes");
  const fs::path file = tree.write("meshes/a.mesh", mesh_resource());
  ASSERT_TRUE(export_to_glb(ctx, folder).has_value());
  ASSERT_TRUE(export_to_glb(ctx, file).has_value());
  const auto calls = standin.calls();
  ASSERT_EQ(calls.size(), 2u);
  // A folder is its own output folder, while a single file is exported into its parent folder.
  // Either way the .glb lands next to its mesh, which is where the garment listing looks for it.
  EXPECT_EQ(calls[0].args, to_os_args({"export", folder, "-o", folder, "-gp", game.dir}));
  EXPECT_EQ(calls[1].args, to_os_args({"export", file, "-o", folder, "-gp", game.dir}));
  EXPECT_TRUE(fs::is_regular_file(tree.root() / "meshes/a.glb"));
}

TEST_F(PipelineTest, TextureExportsToAPngBesideIt) {
  const fs::path texture = tree.write("cache/texture_work/body_d01.xbm", texture_resource());
  auto png = export_texture_png(ctx, texture);
  ASSERT_TRUE(png.has_value()) << png.error().debug();
  // The .png keeps the stem and the folder of the .xbm.
  EXPECT_EQ(*png, tree.root() / "cache/texture_work/body_d01.png");
  EXPECT_EQ(read_text(*png), testkit::standin_test::as_text(testkit::standin_test::tiny_png()));
  EXPECT_EQ(standin.calls().front().args.back(), "png");
  EXPECT_TRUE(leftovers().empty());

  fs::remove(*png);
  write_nothing("export");
  auto none = export_texture_png(ctx, texture);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().command(), "export");
  EXPECT_TRUE(none.error().text().starts_with(texture.string() + " gave no .png\n")) << none.error().text();
}

TEST_F(PipelineTest, StaleStagingFoldersOfCrashedRunsAreClearedButNoLiveOnes) {
  const fs::path extract = tree.folder("cache/extract");
  const auto now = fs::file_time_type::clock::now();
  // One minute past the limit, so the result does not depend on whether a folder of exactly that
  // age counts as stale.
  const auto old = now - kStaleStagingAge - std::chrono::minutes(1);
  const std::string dead_pid = "2147483000";  // above any pid the system hands out
  const std::string own_pid = std::to_string(::getpid());
  // A folder is cleared when three things hold together: its name is .staging-, a pid and a
  // number, that pid is not running, and its last change is old enough. The rows below break one
  // condition at a time, and stays says what must be left.
  struct Folder {
    std::string name;
    fs::file_time_type changed;
    bool stays;
  };
  const Folder folders[] = {
      {".staging-" + dead_pid + "-0", old, false},
      {".staging-" + dead_pid + "-1", now, true},  // recent: may be a run of another process namespace
      {".staging-" + own_pid + "-99", old, true},  // its process runs
      {".staging-" + dead_pid + "-x", old, true},  // not a name of ours
      {".staging-keep", old, true},
      {"base", old, true},
  };
  for (const Folder& folder : folders) {
    tree.write(extract / folder.name / "out/x.mesh", "x");
    // The time is set after the file is written, because creating "out" inside the folder changes
    // the folder's own time to the present.
    fs::last_write_time(extract / folder.name, folder.changed);
  }
  tree.link(extract / "base", extract / (".staging-" + dead_pid + "-2"));  // a link is never followed
  // The link's name carries a dead pid and its target is old, so neither of these spares it. It
  // has to be recognised as a link, or the contents of base would be deleted through it.
  fs::last_write_time(extract / "base", old);

  // The count covers the folder ending in -0 and nothing else. Handing in now measures each age
  // from the same instant the times above were derived from.
  EXPECT_EQ(remove_stale_staging_folders(extract, now), 1u);
  for (const Folder& folder : folders) EXPECT_EQ(fs::exists(extract / folder.name), folder.stays) << folder.name;
  EXPECT_TRUE(fs::exists(extract / "base/out/x.mesh"));

  // every new staging folder clears its parent first
  fs::last_write_time(extract / (".staging-" + dead_pid + "-1"), old);
  game_files({rdar_file(kMaterial, material_resource())});
  ASSERT_TRUE(extract_game_file(ctx, kMaterial).has_value());
  EXPECT_FALSE(fs::exists(extract / (".staging-" + dead_pid + "-1")));
  EXPECT_TRUE(infos().back().starts_with("deleted the staging folder ")) << infos().back();
}

TEST(ClearImportFolder, DeletesOnlyStrictlyInsideTheCache) {
  testkit::GameTree tree(false);
  const fs::path cache = tree.folder("cache");
  tree.write("cache/imported/body/x.mesh", "mesh");
  tree.write("cache-old/keep.txt", "keep");
  tree.write("outside/keep.txt", "keep");
  // Sits inside the folder that is deleted further down, so a deletion that followed links would
  // reach outside/keep.txt.
  tree.link(tree.root() / "outside", tree.root() / "cache/imported/link");

  // The cache itself in three spellings, a neighbour whose name begins with the cache's name, a
  // path that starts in the cache and climbs out through "..", and a plain outsider. Comparing the
  // paths as text by their beginnings would let the neighbour and the climbing path through.
  const fs::path refused[] = {cache, cache / "", cache / ".", tree.root() / "cache-old",
                              cache / "imported/../../outside", tree.root() / "outside"};
  for (const fs::path& folder : refused) {
    SCOPED_TRACE(folder);
    auto result = clear_import_folder(folder, cache);
    ASSERT_FALSE(result.has_value());
    // The message repeats the folder as it was given, dots included, and not in a normalised form.
    EXPECT_EQ(result.error(), Red4Error::unsupported(fmt::format("import folder {} is not inside the cache {}",
                                                                 folder.string(), cache.string())));
  }
  EXPECT_TRUE(fs::exists(tree.root() / "cache/imported/body/x.mesh"));
  EXPECT_TRUE(fs::exists(tree.root() / "cache-old/keep.txt"));

  // A folder that does not exist yet counts as cleared, so a first import can make the same call
  // as a repeated one.
  EXPECT_TRUE(clear_import_folder(cache / "imported/not-yet", cache).has_value());
  EXPECT_TRUE(clear_import_folder(cache / "imported", cache).has_value());
  EXPECT_FALSE(fs::exists(cache / "imported"));
  EXPECT_TRUE(fs::exists(tree.root() / "outside/keep.txt"));  // the link went, not what it pointed at
  EXPECT_TRUE(fs::exists(cache));
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::context_cases
