// The search for mods in the way over small game folders: the Vortex manifest walk and its keys,
// the candidates, the ArchiveXL body types (checked against python3's YAML reader too), the
// verdicts, the names and the filters.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "core/base/json.h"
#include "platform/process.h"
#include "red4/game/depot_path.h"
#include "red4/game/installed_mods.h"
#include "red4/mods/conflicts.h"
#include "red4/shared_types.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/rdar_writer.h"

namespace tvl::red4::conflicts_cases {
namespace {

namespace fs = std::filesystem;

// Paths and labels are read from the same GAME_BODIES rows, entry 0 for kPlain and kPlainLabel and
// entry 1 for kBig and kBigLabel, so an expected "replaces ..." text follows the table if a label
// is reworded.
const std::string kPlain(GAME_BODIES[0].depot_path);
const std::string kBig(GAME_BODIES[1].depot_path);
const std::string kMorph =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.morphtarget";
// Stands for a shaped file that is no game body. It has no label in GAME_BODIES, so a reason shows
// this path itself.
const std::string kTexture = "base\\surfaces\\skin\\pores.xbm";
const std::string kPlainLabel(GAME_BODIES[0].label);
const std::string kBigLabel(GAME_BODIES[1].label);

// `own` is joined to the game folder, so callers pass it relative to that folder. The own archive
// need not be on disk: most tests never write it, and its name alone decides whether a provider
// must be renamed. The default name starts with "t", which the verdict tests rely on.
ConflictSearch search(const testkit::GameTree& tree, const std::vector<std::string>& shaped,
                      const std::vector<fs::path>& providers = {},
                      const fs::path& own = fs::path("archive/pc/mod/tavrel-mod.archive")) {
  return find_conflicting_mods(GameInstall{tree.game()}, shaped, providers, tree.game() / own);
}

// Compares whole paths and returns null when the mod has no row. The pointer points into `found`,
// so keep the search result in a variable that outlives it, and assert that it is not null before
// reading through it.
const ConflictingMod* row_of(const ConflictSearch& found, const fs::path& path) {
  for (const ConflictingMod& row : found.conflicts)
    if (row.path == path) return &row;
  return nullptr;
}

// Builds the text of a deployment manifest from pairs of relPath and source. An empty `target`
// leaves the targetPath key out altogether instead of writing null. It can write only a string
// there, so a test that needs another type writes its JSON by hand.
std::string manifest(std::optional<std::string> target, const std::vector<std::pair<std::string, std::string>>& files) {
  Json document = Json::object();
  if (target) document["targetPath"] = *target;
  Json list = Json::array();
  for (const auto& [relative, source] : files) list.push_back(Json{{"relPath", relative}, {"source", source}});
  document["files"] = list;
  return dump_pretty(document);
}

// [SECTION] Vortex manifests

TEST(VortexManifests, FoundDownToThreeLevelsNeverInTheGamesArchiveFolder) {
  // The walk goes by file name alone: the name starts with "vortex.deployment" and ends with
  // ".json", in any letter case, with anything between them. The contents play no part, which is
  // why the file holding "not json" is still expected.
  testkit::GameTree tree;
  const fs::path game = tree.game();
  const std::vector<fs::path> found_ones = {
      tree.write("game/vortex.deployment.json", "{}"),
      tree.write("game/a/b/c/vortex.deployment.level3.json", "{}"),
      tree.write("game/archive/pc/VORTEX.DEPLOYMENT.JSON", "{}"),
      tree.write("game/a/content/vortex.deployment.json", "{}"),  // content one level higher is entered
      tree.write("game/archive/vortex.deployment-x.json", "not json"),
  };
  // The folders a, b and c are levels one to three, and d is the fourth, so this manifest lies
  // just past the limit while its neighbour in c is found.
  tree.write("game/a/b/c/d/vortex.deployment.json", "{}");                 // four levels below
  // A folder named content is passed over at the third level only, whatever its parents are called
  // and in any letter case. archive/pc/content and mods/Some/Content both sit there, whereas
  // a/content is at the second level and is entered.
  tree.write("game/archive/pc/content/vortex.deployment.json", "{}");      // the game's own archives
  tree.write("game/mods/Some/Content/vortex.deployment.json", "{}");       // any content at that level
  tree.write("game/vortex.deploymentjson", "{}");                          // no ".json"
  tree.write("game/vortex.json", "{}");
  tree.write("outside/vortex.deployment.json", "{}");
  // The folder behind the link holds a manifest with a valid name, so a walk that followed links
  // would return one path too many and fail the comparison.
  tree.link(tree.root() / "outside", game / "linked");                     // never entered
  std::vector<fs::path> expected = found_ones;
  // The result is compared without being sorted first, so its order is tested too. Paths compare
  // folder by folder: a/b/c, a/content, archive/pc, archive, and last the manifest in the game
  // folder itself. Order matters because a later manifest wins when two name the same file.
  std::sort(expected.begin(), expected.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  EXPECT_EQ(find_vortex_manifests(game), expected);
}

// Each case writes one manifest with one file and checks which installed path its key stands for.
// A targetPath is used only if it is a path of this system; a missing one, a Windows drive path or
// a value that is no string falls back to the folder holding the manifest. Backslashes in relPath
// separate folders just as slashes do.
TEST(VortexManifests, KeysFromTargetPathOrTheManifestsFolder) {
  testkit::GameTree tree;
  const fs::path mod = tree.game() / "archive/pc/mod";
  struct Case {
    const char* rule;
    std::optional<std::string> target;
    std::string rel_path;
    fs::path installed;  // the file the key must name
  };
  const fs::path elsewhere = tree.root() / "Elsewhere";
  const Case cases[] = {
      {"no targetPath: the manifest's folder", std::nullopt, "Body.archive", mod / "Body.archive"},
      {"a Windows drive path: the manifest's folder", "Z:\\home\\me\\Cyberpunk 2077", "body.archive",
       mod / "body.archive"},
      {"a drive path with a slash", "c:/Games/Cyberpunk", "x.archive", mod / "x.archive"},
      {"a targetPath of this system", elsewhere.string(), "y.archive", elsewhere / "y.archive"},
      {"a relPath with forward slashes", std::nullopt, "sub/dir/z.archive", mod / "sub/dir/z.archive"},
      {"a relPath with backslashes", std::nullopt, "sub\\w.archive", mod / "sub/w.archive"},
      {"a targetPath that is no string", std::nullopt, "n.archive", mod / "n.archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // The same file is written again for each case, so no earlier manifest is left to add keys of
    // its own.
    const fs::path file = tree.write(mod / "vortex.deployment.json", manifest(c.target, {{c.rel_path, "Mod-1-2"}}));
    // manifest() cannot write a number as targetPath, so this case replaces the file just written
    // with raw JSON. The rule is turned into a string_view because comparing two `const char*`
    // would compare addresses, not text.
    if (std::string_view(c.rule) == "a targetPath that is no string")
      tree.write(file, R"({"targetPath": 7, "files": [{"relPath": "n.archive", "source": "Mod-1-2"}]})");
    const VortexDeployments deployments = read_vortex_deployments({file});
    ASSERT_EQ(deployments.size(), 1u);
    // The expected key is made by the same function that the reader's keys must match, so the test
    // does not depend on how a key is spelled inside.
    EXPECT_EQ(deployments.begin()->first, vortex_deployment_key(c.installed));
    EXPECT_EQ(deployments.begin()->second, "Mod-1-2");
  }
}

// The manifests are read in the order given. b.archive first gets First-1-2, then B.ARCHIVE in the
// second manifest overwrites it with Second-1-2, because keys ignore letter case. The three bad
// files add nothing and do not stop the good ones from counting.
TEST(VortexManifests, LaterManifestWinsAndBadOnesArePassedOver) {
  testkit::GameTree tree;
  const fs::path mod = tree.game() / "archive/pc/mod";
  const fs::path first = tree.write(mod / "vortex.deployment.a.json", manifest(std::nullopt, {{"b.archive", "First-1-2"}}));
  const fs::path second = tree.write(mod / "vortex.deployment.b.json",
                                     manifest(std::nullopt, {{"B.ARCHIVE", "Second-1-2"}, {"c.archive", "C-1-2"}}));
  const fs::path broken = tree.write(mod / "vortex.deployment.c.json", "{\"files\": [");
  // Four entries that each lack something: no source, no relPath, not an object, and a relPath
  // that is a number. An entry needs both values as strings, and the others are passed over
  // without a message.
  const fs::path odd = tree.write(mod / "vortex.deployment.d.json",
                                  R"({"files": [{"relPath": "d.archive"}, {"source": "x"}, 3, {"relPath": 1, "source": "y"}]})");
  const fs::path not_utf8 = tree.write(mod / "vortex.deployment.e.json", "{\"files\": \"\xff\"}");
  testkit::LogCapture capture;
  const VortexDeployments deployments = read_vortex_deployments({first, second, broken, odd, not_utf8});
  EXPECT_EQ(deployments, (VortexDeployments{{vortex_deployment_key(mod / "b.archive"), "Second-1-2"},
                                            {vortex_deployment_key(mod / "c.archive"), "C-1-2"}}));
  // The whole list is compared, so this also holds that the entries of the odd manifest and the
  // file that is not UTF-8 stay silent. Only the broken JSON is reported.
  EXPECT_EQ(capture.messages("tvl_red4::conflicts"),
            std::vector<std::string>{fmt::format("{} is not JSON", broken.string())});
}

// [SECTION] Candidates

TEST(Candidates, ArchivesAndXlFilesInAnyCaseDownToFourLevels) {
  testkit::GameTree tree;
  const fs::path mod = tree.game() / "archive/pc/mod";
  std::vector<fs::path> expected = {tree.write(mod / "a.ARCHIVE"), tree.write(mod / "b.Xl"),
                                    tree.write(mod / "1/2/3/4/deep.archive")};
  tree.write(mod / "c.archive.bak");
  // To std::filesystem a leading dot starts the stem, so ".archive" is a file name with an empty
  // extension and not an archive without a name.
  tree.write(mod / ".archive");
  tree.write(mod / "d.xl.txt");
  tree.write(mod / "1/2/3/4/5/too_deep.archive");
  tree.write(tree.root() / "outside/linked.archive");
  // As with the manifests, links to folders are not followed, or linked.archive would turn up
  // below mod/link.
  tree.link(tree.root() / "outside", mod / "link");
  std::vector<fs::path> found;
  collect_mod_files(mod, 0, found);
  // Both lists are sorted because this test is about which files are collected, not about the
  // order in which a folder lists them.
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);

  // a start one level down enters one level less
  found.clear();
  // The second argument is how deep the start already lies below the mod folder. Starting in 1/2
  // at depth 2, the walk enters 3 and 4, which are depths 3 and 4, and stops before 5, so the
  // limit stays the same as from the top.
  collect_mod_files(mod / "1/2", 2, found);
  EXPECT_EQ(found, std::vector<fs::path>{mod / "1/2/3/4/deep.archive"});
}

TEST(Candidates, TheBuildThisDeployReplacesIsLeftOutEarlierOwnBuildsAreInTheWay) {
  testkit::GameTree tree;
  const fs::path mod = tree.game() / "archive/pc/mod";
  // the build this deploy overwrites: the overwrite prompt asks about it
  const fs::path own = tree.mod_archive("tavrel-mod.archive", {kPlain});
  tree.write(mod / "tavrel-mod.archive.tavrel.json", "{}");
  // an earlier build of ours under another name, replacing the same body
  const fs::path earlier = tree.mod_archive("corvane-mod.archive", {kPlain});
  tree.write(mod / "corvane-mod.archive.tavrel.json", "{}");
  // an earlier build of ours that replaces nothing this deploy writes
  const fs::path elsewhere = tree.mod_archive("other-build.archive", {kTexture});
  tree.write(mod / "other-build.archive.tavrel.json", "{}");
  const fs::path folder_marker = tree.mod_archive("folder.archive", {kPlain});
  tree.folder(mod / "folder.archive.tavrel.json");
  // an exported build copied in by hand: the built-with file inside, no marker beside it
  const fs::path copied = tree.mod_archive("copied.archive", {kPlain, "base\\tavrel\\built_with_corvane.bin"});

  std::vector<fs::path> files = {own, earlier, folder_marker, copied};
  // The list is changed in place. The own path is spelled with an extra "." folder here, so the
  // match must see through different spellings of one path and not just compare the text.
  drop_own_mods(files, mod / "." / "tavrel-mod.archive");
  EXPECT_EQ(files, (std::vector<fs::path>{earlier, folder_marker, copied})) << "only the replaced build goes";
  EXPECT_TRUE(is_own_build(earlier));
  EXPECT_FALSE(is_own_build(folder_marker)) << "a folder is no marker";
  EXPECT_TRUE(is_own_build(copied)) << "the built-with file inside";

  // No own path is passed, so the default, tavrel-mod.archive, is the build being replaced. It
  // holds the shaped body and would otherwise get a row.
  const ConflictSearch found = search(tree, {kPlain});
  EXPECT_EQ(row_of(found, own), nullptr);
  EXPECT_EQ(row_of(found, elsewhere), nullptr) << "replaces nothing the build writes";
  ASSERT_NE(row_of(found, earlier), nullptr);
  const ConflictingMod& row = *row_of(found, earlier);
  EXPECT_EQ(row.verdict, ModVerdict::InTheWay);
  EXPECT_EQ(row.name, "corvane-mod");
  // The order is fixed: what the mod replaces comes first, then the note that it is an earlier
  // build of ours.
  EXPECT_EQ(row.reasons, (std::vector<std::string>{"replaces " + kPlainLabel, std::string(kEarlierOwnBuildReason)}));
  EXPECT_FALSE(nothing_in_the_way(found.conflicts));
  // The three are `earlier`, `folder_marker` and `copied`. `own` is dropped before the search and
  // `elsewhere` shares no file with the build, so neither has a row.
  EXPECT_EQ(mods_installed_by_hand(found.conflicts).size(), 3u) << "Move Aside moves it as any mod";
  // an exported build copied in by hand is ours too, by the built-with file inside it
  ASSERT_NE(row_of(found, copied), nullptr);
  EXPECT_EQ(row_of(found, copied)->verdict, ModVerdict::InTheWay);
  EXPECT_EQ(row_of(found, copied)->reasons, row.reasons);
  ASSERT_NE(row_of(found, folder_marker), nullptr);
  EXPECT_EQ(row_of(found, folder_marker)->reasons, std::vector<std::string>{"replaces " + kPlainLabel});
}

// [SECTION] ArchiveXL body types

struct XlCase {
  const char* rule;
  std::string text;
  std::vector<std::string> body_types;
  bool yaml = true;  // a YAML reader takes it and finds the same list under player.bodyTypes
};

// Shared by the line-by-line test and the YAML test, so both readers are held to the same expected
// lists. The table is built once and returned by reference.
const std::vector<XlCase>& xl_cases() {
  // The lists come out cleaned and without repeats: `[A, 'B', "C", A]` gives A, B, C, and a single
  // value such as `Lush # not this` counts as a list of one, Lush. Indent decides where a block
  // ends: in the nested case `player` stands at indent 2, so the second `bodyTypes`, also at
  // indent 2, is outside and B is left out.
  static const std::vector<XlCase> cases = {
      {"bracketed list, quotes stripped, first appearances", "player:\n  bodyTypes: [A, 'B', \"C\", A]\n", {"A", "B", "C"}},
      {"dash items after the key, a blank line inside",
       "player:\n  bodyTypes:\n    - A\n    - 'B'\n\n    - \"C\"\n    - A\n", {"A", "B", "C"}},
      {"a comment after a value is cut", "player:\n  bodyTypes: Lush # not this\n", {"Lush"}},
      {"a comment line inside the items", "player:\n  bodyTypes:\n    # the first\n    - Lush\n", {"Lush"}},
      {"line ends with carriage returns, no final line feed", "player:\r\n  bodyTypes: [Soft, Firm]", {"Soft", "Firm"}},
      {"keys in other letter cases", "PLAYER:\n  BodyTypes: [Tall]\n", {"Tall"}, false},
      {"the key outside a player block", "bodyTypes: [A]\nother:\n  bodyTypes: [B]\n", {}},
      {"the key at the player line's own indent", "player:\nbodyTypes: [A]\n", {}, false},
      {"a nested player block ends at its indent", "root:\n  player:\n    bodyTypes: [A]\n  bodyTypes: [B]\n", {"A"},
       false},
      {"another key ends the items", "player:\n  bodyTypes:\n    - A\n  other: x\n", {"A"}},
      {"an empty bracket adds nothing", "player:\n  bodyTypes: []\n", {}},
      {"blank items are dropped", "player:\n  bodyTypes: [ , \"\", Real ]\n", {"Real"}, false},
  };
  return cases;
}

TEST(ArchiveXlBodyTypes, ReadLineByLine) {
  for (const XlCase& c : xl_cases()) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(read_xl_body_types(c.text), c.body_types);
  }
}

TEST(ArchiveXlBodyTypes, AddBodyTypeCleansAndKeepsFirstAppearances) {
  std::vector<std::string> types;
  // Spaces and both kinds of quotes are stripped from the ends until neither is left, even when
  // the quotes do not pair up: `'"B"'` gives B and `" C '` gives C. What ends up empty is dropped,
  // the second A is a repeat, and "b" stays beside "B" because names are compared with their
  // letter case.
  for (std::string_view item : {"  A ", "'\"B\"'", "A", "\" C '", "", "  ''  ", "b"}) add_body_type(types, item);
  EXPECT_EQ(types, (std::vector<std::string>{"A", "B", "C", "b"}));
}

TEST(ArchiveXlBodyTypes, ALargeFileOfRepeatsAndManyNamesKeepsEachNameOnceInOrder) {
  // half a megabyte: tens of thousands of items, every name twice
  std::string text = "player:\n  bodyTypes:\n";
  std::vector<std::string> expected;
  // The loop stops by size, not by count. The first 20,000 items take about 369,000 bytes, so the
  // rest of the 524,288 starts again at type_0 and repeats roughly the first 8,700 names. With so
  // many distinct names, a reader that compares each item with all names before it would be slow
  // here.
  for (int i = 0; text.size() < 512 * 1024; ++i) {
    const std::string name = fmt::format("type_{}", i % 20'000);
    if (i < 20'000) expected.push_back(name);
    text += fmt::format("    - \"{}\"\n", name);
  }
  EXPECT_EQ(read_xl_body_types(text), expected);
}

// python3's YAML reader, independent of ours, reads the same player.bodyTypes.
TEST(ArchiveXlBodyTypes, AYamlReaderAgrees) {
  // The script takes the files after `-c` as its arguments and prints one list per file, in the
  // same order. It applies the same cleaning, so a single value becomes a list of one, a missing
  // key becomes an empty list, and repeats and blanks go.
  testkit::GameTree tree(false);
  Json expected = Json::array();
  std::vector<std::string> args = {"-c",
                                   "import json, sys, yaml\n"
                                   "out = []\n"
                                   "for name in sys.argv[1:]:\n"
                                   "    data = yaml.safe_load(open(name, encoding='utf-8'))\n"
                                   "    found = (data.get('player') or {}).get('bodyTypes') if isinstance(data, dict) else None\n"
                                   "    items = found if isinstance(found, list) else ([] if found is None else [found])\n"
                                   "    seen = []\n"
                                   "    for item in items:\n"
                                   "        text = str(item).strip()\n"
                                   "        if text and text not in seen: seen.append(text)\n"
                                   "    out.append(seen)\n"
                                   "print(json.dumps(out))\n"};
  int n = 0;
  for (const XlCase& c : xl_cases()) {
    // Left out are cases where the line reader follows rules of its own. For example, it finds a
    // nested `player` block and gives A, while the script looks for `player` at the top level
    // only.
    if (!c.yaml) continue;
    // The file name and the expected list are added together, which keeps the two in step when a
    // case is skipped; `n` counts only the files written.
    args.push_back(tree.write(fmt::format("case{}.xl", n++), c.text).string());
    expected.push_back(c.body_types);
  }
  platform::ProcessCommand command{"/usr/bin/python3", args, {}};
  auto run = platform::run_captured(command, std::chrono::minutes(1));
  ASSERT_TRUE(run.has_value());
  // This needs PyYAML installed for /usr/bin/python3. Without it the import fails, the exit code
  // is not 0, and the message shown here is python's own.
  ASSERT_EQ(run->status.code, 0) << run->err;
  EXPECT_EQ(Json::parse(run->out), expected);
}

// [SECTION] Verdicts, names and filters

TEST(ConflictSearchRows, VerdictsAndReasons) {
  // The verdict depends on two questions: is the mod a provider, and does its name load before
  // tavrel-mod.archive? A mod that replaces a shaped file and is no provider is in the way
  // whatever its name. A provider that replaces one must be renamed if it loads first, as a_first
  // and p_only do, and is used as installed if it loads later, as z_after does.
  testkit::GameTree tree;
  const fs::path mod = tree.game() / "archive/pc/mod";
  const fs::path replaces_one = tree.mod_archive("m_one.archive", {kPlain, kTexture});
  // Its files are given as kBig, kPlain, yet the expected reason names kPlainLabel first: labels
  // follow the order of the shaped paths, not that of the archive.
  const fs::path replaces_two = tree.mod_archive("m_two.archive", {kBig, kPlain});
  const fs::path replaces_other = tree.mod_archive("m_other.archive", {kTexture});
  const fs::path nothing = tree.mod_archive("m_nothing.archive", {"base\\x.mesh"});
  const fs::path provider_only = tree.mod_archive("p_only.archive", {kTexture});
  const fs::path provider_after = tree.mod_archive("z_after.archive", {kPlain, kTexture});
  const fs::path provider_first = tree.mod_archive("a_first.archive", {kPlain, kTexture});
  // Four bytes are too short for an archive, so neither damaged file can be read. The provider
  // still gets a row, since it is needed whatever it holds, while the other one, m_damaged, gets
  // none.
  const fs::path provider_damaged = tree.write(mod / "p_damaged.archive", "RDAR");
  const fs::path damaged = tree.write(mod / "m_damaged.archive", "RDAR");
  testkit::LogCapture capture;
  const ConflictSearch found = search(tree, {kPlain, kBig, kTexture},
                                      {provider_only, provider_after, provider_first, provider_damaged},
                                      "archive/pc/mod/tavrel-mod.archive");
  struct Expected {
    fs::path path;
    std::vector<std::string> reasons;
    ModVerdict verdict;
  };
  const std::string kProvides(kProvidesReason);
  const std::vector<Expected> expected = {
      {provider_first, {fmt::format("replaces {}, {}", kPlainLabel, kTexture), std::string(kKeepButRenameReason)},
       ModVerdict::KeepButRename},
      {replaces_one, {fmt::format("replaces {}, {}", kPlainLabel, kTexture)}, ModVerdict::InTheWay},
      {replaces_other, {fmt::format("replaces {}", kTexture)}, ModVerdict::InTheWay},
      {replaces_two, {fmt::format("replaces {}, {}", kPlainLabel, kBigLabel)}, ModVerdict::InTheWay},
      {provider_damaged, {kProvides}, ModVerdict::UsedAsInstalled},
      {provider_only, {fmt::format("replaces {}", kTexture), std::string(kKeepButRenameReason)},
       ModVerdict::KeepButRename},
      {provider_after, {fmt::format("replaces {}, {}", kPlainLabel, kTexture)}, ModVerdict::UsedAsInstalled},
  };
  // The sizes must match before the loop indexes both lists. Rows are compared by position, so
  // their order by path is tested as well.
  ASSERT_EQ(found.conflicts.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path.string());
    EXPECT_EQ(found.conflicts[i].path, expected[i].path);
    EXPECT_EQ(found.conflicts[i].reasons, expected[i].reasons);
    EXPECT_EQ(found.conflicts[i].verdict, expected[i].verdict);
  }
  EXPECT_EQ(row_of(found, nothing), nullptr);
  EXPECT_EQ(row_of(found, damaged), nullptr);
  // The messages are copied out here because the searches further down meet the same two damaged
  // archives again.
  const std::vector<std::string> log = capture.messages("tvl_red4::conflicts");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with(fmt::format("skipping {}: bad format: ", damaged.string()))) << log[0];
  EXPECT_TRUE(log[1].starts_with(fmt::format("skipping {}: bad format: ", provider_damaged.string()))) << log[1];

  // a provider holding no shaped file only provides
  const ConflictSearch bodies_only = search(tree, {kPlain}, {provider_only});
  const ConflictingMod* only = row_of(bodies_only, provider_only);
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->reasons, std::vector<std::string>{kProvides});
  EXPECT_EQ(only->verdict, ModVerdict::UsedAsInstalled);

  // the same provider that loads first, with an own archive named to load before it
  const ConflictSearch renamed = search(tree, {kPlain}, {provider_first}, "archive/pc/mod/!body.archive");
  ASSERT_NE(row_of(renamed, provider_first), nullptr);
  EXPECT_EQ(row_of(renamed, provider_first)->verdict, ModVerdict::UsedAsInstalled);
  EXPECT_EQ(row_of(renamed, provider_first)->reasons, std::vector<std::string>{fmt::format("replaces {}", kPlainLabel)});
}

TEST(ConflictSearchRows, ArchiveXlFilesReadOnlyForAPlayerBody) {
  testkit::GameTree tree;
  const fs::path xl = tree.write("game/mods/Types/types.xl", "player:\n  bodyTypes: [Lush, Athletic]\n");
  tree.write("game/mods/Types/info.json", R"({"name": "Types"})");
  const fs::path unreadable = tree.write("game/archive/pc/mod/bad.xl", "player:\n  bodyTypes: [\xff]\n");
  const ConflictSearch npc = search(tree, {std::string(GAME_BODIES[4].depot_path)});
  EXPECT_TRUE(npc.conflicts.empty());
  // This path names no known body, but it lies in the player body folder, and that is enough for
  // .xl files to be read, in any letter case. The search above shapes a body from outside that
  // folder, so types.xl gets no row there.
  const ConflictSearch player = search(tree, {"BASE\\Characters\\Common\\Player_Base_Bodies\\other.mesh"}, {unreadable});
  ASSERT_EQ(player.conflicts.size(), 2u);
  EXPECT_EQ(player.conflicts[0].path, unreadable);  // not UTF-8: no reason, still a provider
  EXPECT_EQ(player.conflicts[0].reasons, std::vector<std::string>{std::string(kProvidesReason)});
  EXPECT_EQ(player.conflicts[1].path, xl);
  EXPECT_EQ(player.conflicts[1].reasons, std::vector<std::string>{"registers the body type Lush, Athletic"});
  EXPECT_EQ(player.conflicts[1].verdict, ModVerdict::InTheWay);
  EXPECT_EQ(player.conflicts[1].name, "Types");
}

// A name is taken from the Vortex source first, then from the REDmod's info.json with its spaces
// and tabs trimmed, then from the mod's folder, or from the file name for a plain archive. A blank
// name, a missing info.json and one that is not JSON all fall back to the folder.
TEST(ConflictSearchRows, NamesFromVortexRedmodsAndStems) {
  testkit::GameTree tree;
  tree.redmod("Trimmed", R"({"name": "  Body Plus \t"})", {"a.archive"}, {kPlain});
  tree.redmod("Blank", R"({"name": "   "})", {"b.archive"}, {kPlain});
  tree.redmod("NoInfo", std::nullopt, {"c.archive"}, {kPlain});
  tree.redmod("NotJson", "{name", {"d.archive"}, {kPlain});
  tree.mod_archive("Plain Body.v2.archive", {kPlain});
  tree.mod_archive("titled.archive", {kPlain});
  tree.mod_archive("counted.archive", {kPlain});
  // The drive path makes the manifest's own folder, the game folder, the base for both relPaths,
  // one written with backslashes and one with slashes.
  tree.write("game/vortex.deployment.json",
             manifest("Z:\\home\\me\\game", {{"archive\\pc\\mod\\titled.archive", "Some Body-1234-1-0-1700000000"},
                                             {"archive/pc/mod/counted.archive", "Mod-12"}}));
  const ConflictSearch found = search(tree, {kPlain});
  std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> rows;
  for (const ConflictingMod& row : found.conflicts)
    rows.emplace_back(row.path.lexically_relative(tree.game()).string(), row.name, row.vortex);
  using Row = std::tuple<std::string, std::string, std::optional<std::string>>;
  // The `vortex` field keeps the source as written, while the name drops the trailing run of
  // numbers: "Some Body-1234-1-0-1700000000" becomes "Some Body", but "Mod-12" stays whole. Only
  // the last extension is cut from "Plain Body.v2.archive". Capitals sort before small letters, so
  // "Plain Body" comes ahead of "counted".
  EXPECT_EQ(rows, (std::vector<Row>{
                      {"archive/pc/mod/Plain Body.v2.archive", "Plain Body.v2", std::nullopt},
                      {"archive/pc/mod/counted.archive", "Mod-12", "Mod-12"},
                      {"archive/pc/mod/titled.archive", "Some Body", "Some Body-1234-1-0-1700000000"},
                      {"mods/Blank/archives/b.archive", "Blank", std::nullopt},
                      {"mods/NoInfo/archives/c.archive", "NoInfo", std::nullopt},
                      {"mods/NotJson/archives/d.archive", "NotJson", std::nullopt},
                      {"mods/Trimmed/archives/a.archive", "Body Plus", std::nullopt},
                  }));
  EXPECT_EQ(found.manifests, std::vector<fs::path>{tree.game() / "vortex.deployment.json"});
}

TEST(ConflictSearchRows, NoModFoldersNoRowsButManifestsStillFound) {
  testkit::GameTree tree;
  // An empty JSON array deploys nothing, but the manifest is still listed, since `manifests` holds
  // the files found and not only those that gave entries.
  const fs::path manifest_file = tree.write("game/vortex.deployment.json", "[]");
  const ConflictSearch found = search(tree, {kPlain});
  EXPECT_TRUE(found.conflicts.empty());
  EXPECT_EQ(found.manifests, std::vector<fs::path>{manifest_file});
}

TEST(ConflictSearchRows, ShapedFilesAreLabelledByTheGameBodies) {
  // The second path is the first in other letter case, and the third has a leading slash. Both
  // spellings hash like the plain path, but a path that is no game body keeps its slash in the
  // label.
  const std::vector<ShapedFile> shaped = conflicting_body_paths({kPlain, "BASE\\characters\\COMMON\\player_base_bodies"
                                                                         "\\player_female_average\\T0_000_PWA_BASE__FULL.MESH",
                                                                 "/" + kTexture});
  ASSERT_EQ(shaped.size(), 3u);
  EXPECT_EQ(shaped[0].label, kPlainLabel);
  EXPECT_EQ(shaped[1].label, kPlainLabel);
  EXPECT_EQ(shaped[1].hash, shaped[0].hash);
  EXPECT_EQ(shaped[2].label, "/" + kTexture);  // not a game body: the path as given
  EXPECT_EQ(shaped[2].hash, depot_path_hash(kTexture));
  const ArchiveIndex index(std::vector<uint64_t>{depot_path_hash(kTexture), depot_path_hash(kPlain)});
  // Each shaped entry is looked up in the index on its own, so a body given twice is labelled
  // twice, and the labels keep the shaped order although the index lists the texture first.
  EXPECT_EQ(replaced_body_labels(shaped, index), (std::vector<std::string>{kPlainLabel, kPlainLabel, "/" + kTexture}));
}

TEST(ConflictFilters, SplitTheRows) {
  const auto make = [](const char* path, ModVerdict verdict, std::optional<std::string> vortex) {
    return ConflictingMod{path, path, std::move(vortex), {}, verdict};
  };
  // Every verdict appears once without and once with a Vortex source, and each row's path is a
  // single letter so that a selection reads as a short string.
  const std::vector<ConflictingMod> rows = {
      make("a", ModVerdict::InTheWay, std::nullopt),         make("b", ModVerdict::KeepButRename, std::nullopt),
      make("c", ModVerdict::UsedAsInstalled, std::nullopt),  make("d", ModVerdict::InTheWay, "D-1-2"),
      make("e", ModVerdict::KeepButRename, "E-1-2"),         make("f", ModVerdict::UsedAsInstalled, "F-1-2"),
  };
  const auto paths = [](const std::vector<const ConflictingMod*>& selected) {
    std::string joined;
    for (const ConflictingMod* row : selected) joined += row->path.string();
    return joined;
  };
  // Each row lands in exactly one of the three lists. Used as installed takes c and f whoever
  // installed them; the other two lists split the remaining rows by whether they have a Vortex
  // source. KeepButRename counts as in the way, so the list of c and b below is not clear.
  EXPECT_EQ(paths(mods_used_as_installed(rows)), "cf");
  EXPECT_EQ(paths(mods_installed_by_hand(rows)), "ab");
  EXPECT_EQ(paths(mods_managed_by_vortex(rows)), "de");
  EXPECT_FALSE(nothing_in_the_way(rows));
  EXPECT_TRUE(nothing_in_the_way(std::vector<ConflictingMod>{}));
  EXPECT_TRUE(nothing_in_the_way(std::vector<ConflictingMod>{rows[2], rows[5]}));
  EXPECT_FALSE(nothing_in_the_way(std::vector<ConflictingMod>{rows[2], rows[1]}));
}

TEST(ConflictReasons, TheKeepButRenameTextHasEighteenSpaces) {
  const std::string_view text = kKeepButRenameReason;
  EXPECT_EQ(text.size(), 169u);
  // The words on both sides pin the run of spaces to exactly 18; one more or one fewer would not
  // be found. The spaces are part of the 169 bytes, so tidying the text would fail both checks.
  EXPECT_NE(text.find("a name" + std::string(18, ' ') + "that loads"), std::string_view::npos);
}

}  // namespace
}  // namespace tvl::red4::conflicts_cases
