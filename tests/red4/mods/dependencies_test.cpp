// The body dependency check on small game folders with the WolvenKit stand-in: what the
// following extracts and converts, which archives provide, and what stays missing.
#include "red4/mods/dependencies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "testkit/lib/resource_format.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"

namespace tvl::red4::dependencies_test {

namespace fs = std::filesystem;
using pipeline_test::files_below;
using testkit::rdar_file;
using testkit::RdarFile;

// A resource whose root chunk names each depot path as a reference.
std::string referring_resource(std::string_view type, const std::vector<std::string>& depot_paths) {
  // Each path becomes one entry of the root chunk's references array, in the order given. An empty
  // list still gives a valid document with an empty array, which the tests use for a resource that
  // leads nowhere further.
  Json references = Json::array();
  for (const std::string& path : depot_paths) references.push_back(testkit::resource_reference(path));
  return testkit::resource_bytes(testkit::resource_document(type, Json{{"references", std::move(references)}}));
}

// A material is the link in a chain: once a round has extracted it, it is converted and its own
// references are followed in the next round. material({}) ends a chain.
std::string material(const std::vector<std::string>& depot_paths) {
  return referring_resource("CMaterialInstance", depot_paths);
}

class BodyDependenciesTest : public pipeline_test::PipelineTest {
 protected:
  // The folder the check empties and then fills with seed, round1, round1_refs and so on. A test
  // that plants something in it has to do so before calling check().
  fs::path work() const { return tree.root() / "cache" / "deploy_check_work"; }

  // A body mesh naming `depot_paths`, in its own folder below the scratch root.
  fs::path body(const fs::path& relative, const std::vector<std::string>& depot_paths) const {
    // Results name a body by its file name alone, so the folder in `relative` does not show in
    // them. That is what lets one/body.mesh and two/body.mesh stand for two bodies of the same
    // name.
    return tree.write(fs::path("bodies") / relative, referring_resource("CMesh", depot_paths));
  }

  // The archive's name decides its place in the load order, a.archive before b.archive. The
  // returned path is what the result should report as the providing archive.
  fs::path mod(const fs::path& relative, const std::vector<RdarFile>& files) const {
    const fs::path path = tree.game() / "archive/pc/mod" / relative;
    auto written = testkit::write_rdar(path, files);
    // An EXPECT, because a fatal assertion cannot be used in a function that returns a value. The
    // error is read only when the check has failed, since the streamed part is not evaluated
    // otherwise.
    EXPECT_TRUE(written.has_value()) << written.error();
    return path;
  }

  // An archive that is no game archive at all.
  fs::path damaged(const fs::path& path) const { return tree.write(path, "not an archive at all, just bytes"); }

  Red4Result<BodyDependencies> check(const std::vector<fs::path>& body_files,
                                     const std::unordered_set<std::string>& own_paths = {}) {
    return check_body_dependencies(cli, work(), game, body_files, own_paths, recorder());
  }

  // Gives the argument lists of one command's runs, in call order. The command itself is element
  // 0, so for an unbundle element 1 is the archive and the last element is the filter.
  std::vector<std::vector<std::string>> runs_of(std::string_view command) const {
    std::vector<std::vector<std::string>> runs;
    for (const testkit::WolvenKitCall& call : standin.calls())
      if (call.command() == command) runs.push_back(call.args);
    return runs;
  }

  std::vector<std::string> deps_warnings() const { return warnings(kDepsLogTarget); }
};

// With no bodies the check returns before it does any work: no status, no CLI run, and even the
// work folder keeps what an earlier run left there.
TEST_F(BodyDependenciesTest, NoBodyFilesTouchesNothing) {
  const fs::path kept = tree.write(work() / "earlier.txt", "kept");
  auto result = check({});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_TRUE(result->from_mods.empty());
  EXPECT_TRUE(result->providers.empty());
  EXPECT_TRUE(result->missing.empty());
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(standin.runs(), 0u);
}

// Traced: the converted body names skin.mi, round 1 extracts and converts that material, which
// names skin_d.xbm, and round 2 extracts the texture. Nothing remains to look up, so the game's
// archives need not be opened.
TEST_F(BodyDependenciesTest, EverythingHeldByModsLeavesTheGameUnread) {
  const fs::path a = mod("a.archive", {rdar_file("mods\\a\\skin.mi", material({"mods\\a\\skin_d.xbm"})),
                                       rdar_file("mods\\a\\skin_d.xbm", "png")});
  // Reading this file would log a warning, so the empty warning list further down proves that the
  // game's archives were left alone.
  damaged(tree.game() / "archive/pc/content/basegame_1_engine.archive");
  // Left over from an earlier run; the check has to clear it, or old extractions could pass for
  // new ones.
  const fs::path stale = tree.write(work() / "stale/file.txt", "x");
  // a link in the work folder is removed, not followed
  const fs::path outside = tree.write("outside/kept.txt", "kept");
  tree.link(outside.parent_path(), work() / "link");
  auto result = check({body("a/body.mesh", {"Mods/A/Skin.mi"})});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // The body wrote Mods/A/Skin.mi, yet the result has lower case and backslashes, so references
  // are compared in one normal form. The last field is the body's file name for a direct reference
  // and the referring depot path for a deeper one.
  const std::vector<ProvidedReference> expected = {{"mods\\a\\skin.mi", a, "body.mesh"},
                                                   {"mods\\a\\skin_d.xbm", a, "mods\\a\\skin.mi"}};
  EXPECT_EQ(result->from_mods, expected);
  EXPECT_EQ(result->providers, std::vector<fs::path>{a});
  EXPECT_TRUE(result->missing.empty());
  EXPECT_TRUE(deps_warnings().empty());
  EXPECT_FALSE(fs::exists(stale));
  // symlink_status looks at the link itself. A plain exists() on the path would follow the link
  // and could not tell a removed link from one whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work() / "link")));
  EXPECT_TRUE(fs::exists(outside));
  // One new reference per round gives the same line twice. There is no line about the game's
  // archives, as nothing was left for them.
  EXPECT_EQ(statuses, (std::vector<std::string>{"Reading what the shaped body references (WolvenKit convert)...",
                                                "Following 1 references into the installed mods (WolvenKit unbundle)...",
                                                "Following 1 references into the installed mods (WolvenKit unbundle)..."}));
  // the texture is extracted and recorded, never copied or converted
  EXPECT_TRUE(fs::exists(work() / "round2/mods/a/skin_d.xbm"));
  EXPECT_EQ(files_below(work() / "round2_refs"), std::set<std::string>{});
  EXPECT_EQ(files_below(work() / "round1_refs"),
            (std::set<std::string>{"mods/a/skin.mi", "mods/a/skin.mi.json"}));
  EXPECT_EQ(runs_of("convert").size(), 2u);  // seed, round 1's refs
}

// Of the five names, held.mi is found in the game and the two with {gender} or * are patterns,
// reported neither as provided nor as missing. That leaves deeper.xbm and lost.xbm.
TEST_F(BodyDependenciesTest, TheRestIsCheckedAgainstTheGameArchives) {
  // An unreadable archive costs one warning and is passed over; held.mi is still found in another
  // archive of the game.
  const fs::path broken = damaged(tree.game() / "archive/pc/content/basegame_2_broken.archive");
  game_files({rdar_file("base\\game\\held.mi", material({}))});
  tree.archive(tree.game() / "archive/pc/content/sub/deeper.archive", {"base\\game\\deeper.xbm"});
  auto result = check({body("body.mesh", {"base\\game\\held.mi", "base\\game\\deeper.xbm", "base\\lost.xbm",
                                          "base\\{gender}\\placeholder.mi", "base\\*.xbm"})});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_TRUE(result->from_mods.empty());
  EXPECT_TRUE(result->providers.empty());
  // subfolders of the game's archive folders are not entered
  const std::vector<MissingReference> expected = {{"base\\game\\deeper.xbm", "body.mesh"},
                                                  {"base\\lost.xbm", "body.mesh"}};
  EXPECT_EQ(result->missing, expected);
  ASSERT_EQ(deps_warnings().size(), 1u);
  // The expected reason comes from reading the same file again, so this test does not depend on
  // the wording of the archive error.
  EXPECT_EQ(deps_warnings()[0], fmt::format("skipping {}: {}", display_path(broken),
                                            read_archive_index(broken).error().display()));
  EXPECT_EQ(statuses.back(), "Checking the rest against the game's archives...");
  // No mod holds any of the names, so there is nothing to extract.
  EXPECT_EQ(runs_of("unbundle").size(), 0u);
}

// Material c1 names c2, and so on up to c9, which names a c10 that no archive holds. Round n
// extracts cn, so eight rounds provide c1 to c8 and the limit is met with c9 still open.
TEST_F(BodyDependenciesTest, ChainsDeeperThanEightRoundsStop) {
  std::vector<RdarFile> files;
  for (int i = 1; i <= 9; ++i)
    files.push_back(rdar_file(fmt::format("chain\\c{}.mi", i), material({fmt::format("chain\\c{}.mi", i + 1)})));
  const fs::path a = mod("chain.archive", files);
  auto result = check({body("body.mesh", {"chain\\c1.mi"})});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  ASSERT_EQ(result->from_mods.size(), 8u);
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(result->from_mods[i - 1].path, fmt::format("chain\\c{}.mi", i));
    EXPECT_EQ(result->from_mods[i - 1].referenced_by, i == 1 ? "body.mesh" : fmt::format("chain\\c{}.mi", i - 1));
  }
  EXPECT_TRUE(result->missing.empty());  // c9 and c10 were never looked at
  // The cut is told by this warning alone. The check still succeeds, and c9 does not count as
  // missing although it was not followed.
  EXPECT_EQ(deps_warnings(), std::vector<std::string>{"deps: references nested deeper than 8; not followed further"});
  EXPECT_EQ(runs_of("unbundle").size(), 8u);
  EXPECT_FALSE(fs::exists(work() / "round9"));
}

// The one mod archive is damaged, so no mod index can be read and both references end up missing.
// They come back sorted by path, b.xbm before skin.mi, although the body names them the other way
// round.
TEST_F(BodyDependenciesTest, NoReadableModIndexLeavesEverythingUnresolved) {
  const fs::path broken = damaged(tree.game() / "archive/pc/mod/broken.archive");
  auto result = check({body("body.mesh", {"mods\\a\\skin.mi", "mods\\a\\b.xbm"})});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_TRUE(result->from_mods.empty());
  EXPECT_TRUE(result->providers.empty());
  const std::vector<MissingReference> expected = {{"mods\\a\\b.xbm", "body.mesh"}, {"mods\\a\\skin.mi", "body.mesh"}};
  EXPECT_EQ(result->missing, expected);
  EXPECT_EQ(runs_of("unbundle").size(), 0u);
  ASSERT_FALSE(deps_warnings().empty());
  // Just the start of the first warning is compared, so the reason and later warnings may change
  // without breaking this test.
  EXPECT_TRUE(deps_warnings()[0].starts_with(fmt::format("skipping {}: ", display_path(broken))));
}

TEST_F(BodyDependenciesTest, AFileTheCliLeavesOutEndsTheCheck) {
  const fs::path a = mod("a.archive", {rdar_file("mods\\a\\skin.mi", material({}))});
  testkit::WolvenKitControl control;
  control.unbundle_skip = {"mods/a/SKIN.mi"};
  standin.control(control);
  auto result = check({body("body.mesh", {"mods\\a\\skin.mi"})});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Red4Error::Kind::Tool);
  EXPECT_EQ(result.error().command(), "unbundle");
  const std::string head = fmt::format("mods\\a\\skin.mi was not extracted from {}\n", display_path(a));
  EXPECT_TRUE(result.error().text().starts_with(head)) << result.error().text();
  // The CLI's own output follows the first line of the error, so a user can see what the tool
  // claimed next to what was missing.
  EXPECT_NE(result.error().text().find("Extracted 1 file(s)"), std::string::npos) << result.error().text();
}

// The link is a detail of the CLI call: the result and the providers name the real file, while the
// path handed to unbundle ends in lower case .archive.
TEST_F(BodyDependenciesTest, AnUpperCaseArchiveIsExtractedThroughALink) {
  const fs::path upper = mod("Upper.ARCHIVE", {rdar_file("mods\\u\\skin.mi", material({}))});
  auto result = check({body("body.mesh", {"mods\\u\\skin.mi"})});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  ASSERT_EQ(result->from_mods.size(), 1u);
  EXPECT_EQ(result->from_mods[0].archive, upper);
  EXPECT_EQ(result->providers, std::vector<fs::path>{upper});
  const auto unbundles = runs_of("unbundle");
  ASSERT_EQ(unbundles.size(), 1u);
  EXPECT_TRUE(unbundles[0][1].ends_with(".archive")) << unbundles[0][1];
}

TEST_F(BodyDependenciesTest, ACutOffConversionIsAFormatError) {
  mod("a.archive", {rdar_file("mods\\a\\skin.mi", material({}))});
  skip_conversion("skin.mi.json");
  auto result = check({body("body.mesh", {"mods\\a\\skin.mi"})});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Red4Error::Kind::Format);
  // The error names the JSON file of round 1 that could not be used, not the material it was
  // converted from. The size check below demands that some reason follows the path.
  const std::string head = display_path(work() / "round1_refs/mods/a/skin.mi.json") + ": ";
  EXPECT_TRUE(result.error().text().starts_with(head)) << result.error().text();
  EXPECT_GT(result.error().text().size(), head.size());
}

// Both bodies are called body.mesh, so the copies in the seed folder get the prefixes 0_ and 1_;
// without them the second would replace the first. The prefix does not reach the result, and x.mi,
// named by both bodies, is listed once.
TEST_F(BodyDependenciesTest, TwoBodiesOfOneNameAreBothConverted) {
  const fs::path a = mod("a.archive", {rdar_file("mods\\a\\x.mi", material({})), rdar_file("mods\\a\\y.mi", material({}))});
  auto result = check({body("one/body.mesh", {"mods\\a\\x.mi"}), body("two/body.mesh", {"mods\\a\\y.mi", "mods\\a\\x.mi"})});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const std::vector<ProvidedReference> expected = {{"mods\\a\\x.mi", a, "body.mesh"}, {"mods\\a\\y.mi", a, "body.mesh"}};
  EXPECT_EQ(result->from_mods, expected);
  EXPECT_EQ(files_below(work() / "seed"),
            (std::set<std::string>{"0_body.mesh", "0_body.mesh.json", "1_body.mesh", "1_body.mesh.json"}));
}

// The body names 43 paths: shared.xbm, t00 to t40 and the user's own morphtarget. Without the own
// path 42 are provided, 1 from a.archive and 41 from b.archive, and the 41 are split into runs of
// 40 and 1.
TEST_F(BodyDependenciesTest, ReferencesAreTakenFromTheFirstArchiveInRunsOfForty) {
  std::vector<std::string> names = {"mods\\b\\shared.xbm"};
  std::vector<RdarFile> files = {rdar_file("mods\\b\\shared.xbm", "png")};
  for (int i = 0; i < 41; ++i) {
    names.push_back(fmt::format("mods\\b\\t{:02}.xbm", i));
    files.push_back(rdar_file(names.back(), "png"));
  }
  const fs::path a = mod("a.archive", {rdar_file("mods\\b\\shared.xbm", "png")});
  const fs::path b = mod("b.archive", files);
  names.push_back("base\\own\\body.morphtarget");
  // The own path is spelled with other case and slashes than the reference, so both have to be
  // normalised before they are compared.
  auto result = check({body("body.mesh", names)}, {"/Base/Own/Body.MORPHTARGET"});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  ASSERT_EQ(result->from_mods.size(), 42u);
  EXPECT_EQ(result->from_mods[0].path, "mods\\b\\shared.xbm");
  EXPECT_EQ(result->from_mods[0].archive, a);  // the first in load order
  EXPECT_EQ(result->from_mods[1].archive, b);
  EXPECT_EQ(result->providers, (std::vector<fs::path>{a, b}));
  EXPECT_TRUE(result->missing.empty());  // the own path is neither provided nor missing
  EXPECT_EQ(statuses.back(), "Following 42 references into the installed mods (WolvenKit unbundle)...");
  const auto unbundles = runs_of("unbundle");
  ASSERT_EQ(unbundles.size(), 3u);
  // The filter is a regular expression anchored at both ends, so it matches whole depot paths.
  // Each backslash and dot is escaped, and the C++ literal doubles the backslashes once more.
  EXPECT_EQ(unbundles[0], (std::vector<std::string>{"unbundle", a.string(), "-o", (work() / "round1").string(), "-r",
                                                    "^(?:mods\\\\b\\\\shared\\.xbm)$"}));
  // The names are joined with '|', so their number is one more than the bars: 39 bars mean 40
  // names, and a filter without a bar holds one.
  auto names_in = [](const std::string& filter) { return std::count(filter.begin(), filter.end(), '|') + 1; };
  EXPECT_EQ(unbundles[1][1], b.string());
  EXPECT_EQ(names_in(unbundles[1].back()), 40);
  EXPECT_EQ(unbundles[2].back(), "^(?:mods\\\\b\\\\t40\\.xbm)$");
  EXPECT_EQ(runs_of("convert").size(), 1u);  // textures only: nothing copied, nothing converted
}

}  // namespace tvl::red4::dependencies_test
