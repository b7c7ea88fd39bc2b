// The real WolvenKit CLI's exit codes and edge behaviour, row by row, as the stand-in gives
// them by default, each run through the application's own runner (WolvenKitCli). The runner
// returns the output only on exit 0; the code of any other exit is read from its log line.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "platform/process.h"
#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "red4/wolvenkit/commands.h"
#include "red4/wolvenkit/runner.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/rdar_writer.h"
#include "testkit/lib/wolvenkit_control.h"
#include "tests/testkit/wolvenkit/standin_fixtures.h"

namespace tvl::testkit {
namespace {

namespace fs = std::filesystem;
using namespace standin_test;
using namespace std::chrono_literals;
using red4::WolvenKitArgs;
using red4::to_os_args;

// The code in the runner's last "exit code: N" log line, or -1.
int last_exit_code(const LogCapture& log) {
  // Searches the runner's messages from newest to oldest, so when several runs have been logged
  // the latest one decides. Messages without the mark are stepped over.
  constexpr std::string_view kMark = "exit code: ";
  const std::vector<std::string> lines = log.messages(red4::kWolvenKitLogTarget);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const size_t at = it->find(kMark);
    if (at == std::string::npos) continue;
    // stoi stops at the first character that is not a digit, so text after the number does no
    // harm: "exit code: 160" gives 160. It throws if no number follows the mark.
    return std::stoi(it->substr(at + kMark.size()));
  }
  // -1 matches none of the codes the tables expect, so a run that failed without logging a code
  // shows up as a mismatch.
  return -1;
}

class ExitCodeTable : public ::testing::Test {
 protected:
  ExitCodeTable() : cli(standin.exe(), standin.material_depot()) {}
  void SetUp() override {
    log_.emplace("debug");  // a failed import is logged at debug level
  }
  void TearDown() override { log_.reset(); }

  // Runs through the runner: the exit code and, on 0, the output (else the error's text).
  std::pair<int, std::string> run(const WolvenKitArgs& args) const {
    // The call goes through the WolvenKitRunner interface, as does the cast in the row that uses a
    // second runner.
    const red4::WolvenKitRunner& runner = cli;
    // Has to come before the run. Otherwise a failure that logs no code would be given the code of
    // an earlier row.
    log_->clear();
    auto output = runner.run(args);
    if (output) return {0, *output};
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so compiles only
    // in functions returning void. The kind check keeps an error that did not come from the tool
    // from passing as an exit code.
    EXPECT_EQ(output.error().kind(), red4::Red4Error::Kind::Tool) << output.error().debug();
    return {last_exit_code(*log_), output.error().text()};
  }

  fs::path at(std::string_view relative) const { return tree.root() / relative; }
  // log_ is private, and a TEST_F body is a class derived from this one, so it cannot reach the
  // capture directly. This and exit_code() serve the row that runs a runner other than cli and
  // therefore cannot use run().
  void log_clear() const { log_->clear(); }
  int exit_code() const { return last_exit_code(*log_); }

  // The order of these members matters: they are built from top to bottom, and cli's initializer
  // calls standin.exe() and standin.material_depot(), so standin must stay above cli.
  GameTree tree;
  WolvenKitStandin standin;
  red4::WolvenKitCli cli;

 private:
  // Optional so that the capture starts in SetUp and ends in TearDown, before the members above
  // are destroyed. Mutable so that the const helpers can clear it.
  mutable std::optional<LogCapture> log_;
};

// Builds the mesh anew on each call. The tests compare files on disk with a fresh call, so they
// rely on the same scene giving the same bytes each time.
std::string mesh_file() { return resource_bytes(mesh_of(build_glb(body_scene()))); }

// Looks at the path itself without following a symbolic link, so a dangling link counts as
// present. The error_code overload lets a missing path come back as false instead of an exception.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Lays out the sources of every command first, then sets the control file, prepares one JSON and
// runs the table from top to bottom. The rows share one tree and the order counts: the JSON that
// does not parse, which a `convert d` row reads, is left behind by an earlier `convert s` row.
TEST_F(ExitCodeTable, EveryRowOfTheRealCli) {
  // unbundle sources: the game, two mod archives, a folder holding an archive only one level down
  const std::string top = "base\\characters\\garment\\top_pwa_shirt.mesh";
  ASSERT_TRUE(write_rdar(tree.game() / "archive/pc/content/basegame_1.archive",
                         {rdar_file(top, "top"), rdar_file("base\\characters\\garment\\top_pwa_shirt.ent", "ent")})
                  .has_value());
  const fs::path good = tree.write("mods/good.archive", build_rdar({rdar_file("base\\g.mesh", "g")}));
  // Differs from good.archive in the case of its extension. One such argument is enough to have
  // the whole command refused with 160, the good archive included.
  const fs::path upper = tree.write("mods/Outfits.ARCHIVE", build_rdar({rdar_file("base\\u.mesh", "u")}));
  tree.write("nested/sub/deep.archive", build_rdar({rdar_file("base\\d.mesh", "d")}));
  const std::vector<fs::path> game_dirs = {tree.game() / "archive/pc/content"};
  // export sources
  const fs::path mesh = tree.write("exp1/Body.mesh", mesh_file());
  tree.write("exp2/a.mesh", mesh_file());
  // Stands beside a mesh that can be exported, so a single run has both a success and a failure to
  // report.
  tree.write("exp2/b.mesh", "broken");
  tree.write("exp3/x.ent", resource_bytes(resource_document("entEntityTemplate", Json::object())));
  tree.folder("exp4");
  // import sources: one mesh goes through, one is held back by the control file
  GlbBuildScene moved = body_scene();
  // Moves the body half a unit along z, so the import has changed geometry to bring into a.mesh.
  for (glm::vec3& p : moved.meshes[0].primitives[0].positions) p.z += 0.5f;
  tree.write("imp/raw/base/a.glb", as_text(build_glb(moved)));
  tree.write("imp/raw/base/held.glb", as_text(build_glb(body_scene())));
  tree.write("imp/mod/base/a.mesh", mesh_file());
  const std::string held_text = "CR2W held";
  tree.write("imp/mod/base/held.mesh", held_text);
  tree.folder("imp/empty_raw");
  // convert sources
  const fs::path material = tree.write("conv/skin.mi", resource_bytes(material_instance_document("base\\skin.mt", {})));
  const fs::path stray = tree.write("conv/stray.mi", "not a resource");
  const fs::path cut = tree.write("conv/cut.mi", resource_bytes(material_instance_document("base\\cut.mt", {})));
  // Lies in its own folder because `convert d` writes next to the JSON and drops the last
  // extension: conv/d/skin.mi.json becomes conv/d/skin.mi. The source conv/skin.mi stays untouched
  // and can be compared with the result.
  const fs::path rebuild = at("conv/d/skin.mi.json");
  // pack sources
  tree.write("pack/MyMod/base/Characters/\u00c4rm.MESH", "mesh");
  // Of the three files in MyMod this one is passed over with a warning, which is why the pack row
  // expects two entries and still exit 0.
  tree.write("pack/MyMod/base/readme.txt", "unknown kind");
  tree.write("pack/MyMod/base/info.json", "{}");
  tree.folder("pack/Empty");
  // The two names differ only in case. Packing lower-cases ASCII letters, so both become
  // base\a.mesh and share one hash. The file system under the scratch tree has to tell case apart,
  // or the second write would replace the first.
  tree.write("pack/Twice/base/A.mesh", "upper");
  tree.write("pack/Twice/base/a.mesh", "lower");

  WolvenKitControl control;  // the default profile: the real CLI
  control.import_unchanged = {"base\\held.mesh"};
  // Names the JSON being written, not the resource being read. The matching row then finds a JSON
  // that has content but does not parse.
  control.convert_skip = {"conv\\cut.mi.json"};
  // Must come before the first run, since the two entries above decide how the held import and the
  // cut-off conversion turn out.
  standin.control(control);
  // The codes in the table hold for the Real profile only, so the test stops here if the default
  // is ever a different one.
  ASSERT_EQ(control.profile, WolvenKitProfile::Real);

  // the JSON `convert d` rebuilds from
  ASSERT_EQ(run(red4::convert_to_json_args(material)).first, 0);
  // += appends to the file name, giving skin.mi.json, where replace_extension would give
  // skin.json. The run that made this JSON is outside the table and is counted separately at the
  // end.
  tree.write(rebuild, file_bytes(fs::path(material) += ".json"));

  // One command line with its expected code. `then` checks what the run left on disk and in its
  // text, which is the tool's output on exit 0 and the runner's error text on any other code.
  struct Case {
    std::string row;
    WolvenKitArgs args;
    int code;
    std::function<void(const std::string& output)> then;
  };
  const auto none = [](const std::string&) {};
  // The codes follow a pattern in these rows: 160 for arguments refused before any work, 3 for a
  // run that began but could not do its work in full, and 1 for an unhandled exception. Exit 0
  // does not prove that a result exists, as the `convert` rows show.
  const Case cases[] = {
      // unbundle
      {"unbundle that extracted", red4::unbundle_game_args(game_dirs, at("u/ok"), tree.game(), R"(\.mesh$)"), 0,
       [&](const std::string&) { EXPECT_EQ(file_bytes(red4::depot_to_local_path(at("u/ok"), top)), "top"); }},
      {"unbundle where nothing matched", red4::unbundle_game_args(game_dirs, at("u/none"), tree.game(), "PWA"), 0,
       [&](const std::string& out) {
         // A run that matches nothing succeeds without creating its output folder, so a caller
         // must expect the folder to be absent after exit 0.
         EXPECT_FALSE(present(at("u/none")));
         EXPECT_NE(out.find("No files found to extract"), std::string::npos);
       }},
      {"unbundle with a missing path argument", to_os_args({"unbundle", at("mods/none.archive"), good, "-o", at("u/missing")}), 3,
       [&](const std::string& out) {
         EXPECT_EQ(file_bytes(at("u/missing/base/g.mesh")), "g") << "the rest is still extracted";
         EXPECT_NE(out.find("none.archive does not exist"), std::string::npos) << out;
       }},
      {"unbundle with one file not ending in exactly .archive", to_os_args({"unbundle", good, upper, "-o", at("u/upper")}), 160,
       [&](const std::string&) { EXPECT_FALSE(present(at("u/upper"))) << "the whole run extracts nothing"; }},
      {"unbundle of a file named .archive.bak", to_os_args({"unbundle", tree.write("mods/x.archive.bak", "x"), "-o", at("u/bak")}), 160, none},
      {"unbundle without -o", to_os_args({"unbundle", good, "-r", "g"}), 160, none},
      {"unbundle of a folder without a top-level .archive", to_os_args({"unbundle", at("nested"), "-o", at("u/nested")}), 160,
       [&](const std::string&) { EXPECT_FALSE(present(at("u/nested"))); }},
      {"unbundle with an invalid regex", red4::unbundle_archive_args(good, at("u/regex"), "(unclosed"), 1,
       [&](const std::string& out) {
         EXPECT_NE(out.find("Unhandled exception. System.ArgumentException: Invalid pattern '(unclosed'"), std::string::npos) << out;
         EXPECT_FALSE(present(at("u/regex")));
       }},
      // export
      {"export of one mesh", red4::export_args(mesh, mesh.parent_path(), tree.game()), 0,
       [&](const std::string&) {
         EXPECT_TRUE(fs::is_regular_file(at("exp1/Body.glb")));
         EXPECT_TRUE(fs::is_regular_file(at("exp1/Body.Material.json"))) << "written beside the mesh";
       }},
      {"export of an empty folder", red4::export_args(at("exp4"), at("exp4"), tree.game()), 0, none},
      {"export of a folder with nothing to export", red4::export_args(at("exp3"), at("exp3"), tree.game()), 0,
       [&](const std::string&) { EXPECT_FALSE(present(at("exp3/x.ent.glb"))); }},
      {"export of a folder where one file fails", red4::export_args(at("exp2"), at("exp2"), tree.game()), 3,
       [&](const std::string& out) {
         EXPECT_TRUE(fs::is_regular_file(at("exp2/a.glb"))) << "every other output is still written";
         EXPECT_FALSE(present(at("exp2/b.glb")));
         EXPECT_NE(out.find("b.mesh: export failed"), std::string::npos) << out;
       }},
      {"export without -o", to_os_args({"export", mesh, "-gp", tree.game()}), 160, none},
      {"export into a folder that does not exist", red4::export_args(mesh, at("nowhere"), tree.game()), 160,
       [&](const std::string&) { EXPECT_FALSE(present(at("nowhere"))); }},
      {"export into a file", red4::export_args(mesh, mesh, tree.game()), 160, none},
      {"export of a missing input", red4::export_args(at("exp1/none.mesh"), at("exp1"), tree.game()), 160, none},
      {"export without -gp", to_os_args({"export", mesh, "-o", mesh.parent_path()}), 160, none},
      // import
      {"import that went through, one mesh failing to rebuild", red4::import_args(at("imp/raw"), at("imp/mod")), 3,
       [&](const std::string& out) {
         EXPECT_NE(file_bytes(at("imp/mod/base/a.mesh")), mesh_file()) << "rewritten from its glTF";
         EXPECT_EQ(file_bytes(at("imp/mod/base/held.mesh")), held_text) << "left byte-identical";
         EXPECT_NE(out.find("held.mesh: the mesh could not be rebuilt"), std::string::npos) << out;
       }},
      {"import of nothing", red4::import_args(at("imp/empty_raw"), at("imp/mod")), 3, none},
      {"import from a missing raw folder", red4::import_args(at("imp/none"), at("imp/mod")), 160, none},
      {"import into a missing folder", red4::import_args(at("imp/raw"), at("imp/none")), 160, none},
      // convert
      {"convert s that went through", red4::convert_to_json_args(material), 0,
       [&](const std::string&) { EXPECT_TRUE(parse_resource_json(file_bytes(fs::path(material) += ".json")).has_value()); }},
      {"convert s of a file it cannot read", red4::convert_to_json_args(stray), 0,
       [&](const std::string& out) {
         // Exit 0 hides this failure, so only the JSON tells: empty here, cut short in the next
         // row. The empty file is also the input of the later `convert d` row.
         EXPECT_EQ(file_bytes(fs::path(stray) += ".json"), "") << "an empty JSON is left";
         EXPECT_NE(out.find("could not serialize"), std::string::npos) << "errors are only logged";
       }},
      {"convert s that fails while writing", red4::convert_to_json_args(cut), 0,
       [&](const std::string&) {
         const std::string json = file_bytes(fs::path(cut) += ".json");
         EXPECT_FALSE(json.empty());
         EXPECT_FALSE(parse_resource_json(json).has_value()) << "a cut-off JSON is left";
       }},
      {"convert s of a missing path", red4::convert_to_json_args(at("conv/none.mi")), 160, none},
      {"convert d that went through", red4::convert_from_json_args(rebuild), 0,
       [&](const std::string&) { EXPECT_EQ(file_bytes(at("conv/d/skin.mi")), file_bytes(material)); }},
      {"convert d of a JSON that does not parse", red4::convert_from_json_args(fs::path(stray) += ".json"), 0,
       [&](const std::string&) { EXPECT_EQ(file_bytes(stray), "not a resource") << "nothing rebuilt"; }},
      {"convert d of a missing path", red4::convert_from_json_args(at("conv/none.mi.json")), 160, none},
      // pack
      {"pack", red4::pack_args(at("pack/MyMod"), at("packed")), 0,
       [&](const std::string& out) {
         auto index = red4::read_archive_index(at("packed/MyMod.archive"));
         // Inside a lambda an ASSERT leaves only the lambda, so the remaining rows still run.
         ASSERT_TRUE(index.has_value()) << "written as <out>/<folder name>.archive";
         EXPECT_EQ(index->size(), 2u);
         // The path is taken relative to MyMod: Characters/Ärm.MESH is stored under the hash of
         // characters\Ärm.mesh, with the capital Ä kept. Lower-casing that letter too would give a
         // different hash.
         EXPECT_TRUE(index->contains(red4::fnv1a64("base\\characters\\\u00c4rm.mesh"))) << "ASCII letters lower-cased only";
         EXPECT_TRUE(index->contains_path("base\\info.json"));
         EXPECT_NE(out.find("[ 0: Warning     ] - base/readme.txt: unknown file type, not packed"), std::string::npos) << out;
       }},
      {"pack of an empty folder", red4::pack_args(at("pack/Empty"), at("packed")), 0,
       [&](const std::string&) {
         auto index = red4::read_archive_index(at("packed/Empty.archive"));
         ASSERT_TRUE(index.has_value()) << "a valid empty archive";
         EXPECT_TRUE(index->empty());
       }},
      {"pack of two files with one hash", red4::pack_args(at("pack/Twice"), at("packed")), 3,
       [&](const std::string&) { EXPECT_FALSE(present(at("packed/Twice.archive"))); }},
  };
  // EXPECT keeps the loop going, so one wrong row does not hide the others, and the trace names
  // the row that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const auto [code, output] = run(c.args);
    EXPECT_EQ(code, c.code) << output;
    c.then(output);
  }
  // One run for each row plus the one that prepared the JSON. It also shows that the runner
  // started the program once per row, refused arguments included, with no retry.
  EXPECT_EQ(standin.runs(), std::size(cases) + 1);
}

// Log lines on standard output in WolvenKit's manner, progress as "\r<n>%", standard error
// only for what the command line parser and an exception print.
TEST_F(ExitCodeTable, OutputGoesWhereTheRealCliPutsIt) {
  const fs::path good = tree.write("mods/good.archive", build_rdar({rdar_file("base\\g.mesh", "g")}));
  // Starts the program directly, because the runner hands back a single text and this test has to
  // see the two streams apart. The lambda returns a value, so it cannot use ASSERT and falls back
  // to an empty result.
  const auto captured = [&](const WolvenKitArgs& args) {
    auto run = platform::run_captured({standin.exe(), args, {}}, 60s);
    EXPECT_TRUE(run.has_value());
    return run ? *run : platform::CapturedOutput{};
  };

  const auto extracted = captured(red4::unbundle_archive_args(good, at("out"), "g"));
  // Compares the whole stream, so an extra line or a change in the progress text fails here.
  EXPECT_EQ(extracted.out, "[ 0: Information ] - Found 1 archive(s) to unbundle\n\r100%\n[ 0: Success     ] - Extracted 1 file(s) to " +
                               at("out").string() + "\n");
  EXPECT_EQ(extracted.err, "");

  struct Stream {
    std::string row;
    WolvenKitArgs args;
    int code;
    bool on_stderr;
  };
  const Stream streams[] = {
      {"a refused argument is an Error line", to_os_args({"unbundle", good}), 160, false},
      {"a missing file is an Error line", to_os_args({"unbundle", at("none.archive"), "-o", at("x")}), 3, false},
      {"an unknown option is a parse error", to_os_args({"unbundle", good, "--bogus"}), 1, true},
      {"a missing argument is a parse error", to_os_args({"export"}), 1, true},
      {"an invalid regex is an exception", red4::unbundle_archive_args(good, at("x"), "["), 1, true},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.row);
    const auto run = captured(s.args);
    EXPECT_EQ(run.status.code, s.code);
    // Checked both ways: a parse error or an exception must write to standard error, and a logged
    // error must leave it empty and appear on standard output instead.
    EXPECT_EQ(run.err.empty(), !s.on_stderr) << run.err;
    if (!s.on_stderr) {
      EXPECT_NE(run.out.find("[ 0: Error       ] - "), std::string::npos) << run.out;
    }
  }
}

// A help request prints the usage and succeeds, as the real CLI's parser does; it is no run,
// so the call log stays empty. Anything else unknown is still refused.
TEST_F(ExitCodeTable, HelpPrintsTheUsageAndExitsZero) {
  // `out_part` is looked for anywhere in standard output, while `err` must equal the whole of
  // standard error. As the last row shows, --help after a command is refused like an unknown
  // option.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_part;
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, 0, "\nCommands:\n  unbundle <archive or folder>... -o <folder>", ""},
      {{"-h"}, 0, "Usage:\n  WolvenKit.CLI [command] [options]\n", ""},
      {{"--bogus"}, 1, "", "Unrecognized command or argument '--bogus'.\n"},
      {{"pack", "--help"}, 1, "", "Unrecognized command or argument '--help'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto run = platform::run_captured({standin.exe(), c.args, {}}, 60s);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status.code, c.code);
    EXPECT_NE(run->out.find(c.out_part), std::string::npos) << run->out;
    EXPECT_EQ(run->err, c.err);
  }
  EXPECT_EQ(standin.runs("--help") + standin.runs("-h"), 0u);
}

// The rows where the real CLI is less kind than the stand-in was, each as the real profile
// gives it by default and as the control file's `kinder` list switches it back.
TEST_F(ExitCodeTable, StrictRowsAndTheirKinderForms) {
  const fs::path good = tree.write("mods/good.archive", build_rdar({rdar_file("base\\g.mesh", "g")}));
  // Passed ahead of the good archive on the command line, so extracting the good one shows that
  // the run goes on past the damaged one.
  const fs::path damaged = tree.write("mods/damaged.archive", "RDAR but cut short");
  tree.write("exp/a.mesh", mesh_file());
  tree.write("stray/a.mesh", mesh_file());
  tree.write("stray/notes.txt", "a note someone left");
  tree.write("imp/raw/base/same.glb", as_text(build_glb(body_scene())));
  // Built from the same scene as same.glb, so the import brings no new geometry and any difference
  // in bytes comes from the rewriting itself.
  const fs::path same = tree.write("imp/mod/base/same.mesh", mesh_file());
  const red4::WolvenKitCli bare(standin.exe());  // no material folder

  // Each row is run twice, once strictly and once with its `kinder` switch on. `run` is a stored
  // call, so it starts only after the control file for that pass is written. `then` also has to
  // put the files back for the second pass.
  struct Row {
    std::string name;
    std::string_view kinder;
    std::function<std::pair<int, std::string>()> run;
    int strict_code, kinder_code;
    std::function<void(bool strict, const std::string& output)> then;
  };
  // The inner lambda copies `args`: the parameter refers to a temporary that is gone by the time
  // the row is run.
  const auto through = [&](const WolvenKitArgs& args) { return [this, args] { return run(args); }; };
  const Row rows[] = {
      {"a parse error", kKinderParseError, through(to_os_args({"unbundel", good, "-o", at("u")})), 1, 160,
       [](bool, const std::string&) {}},
      {"a damaged archive among good ones", kKinderDamagedArchive,
       through(to_os_args({"unbundle", damaged, good, "-o", at("u/damaged")})), 0, 3,
       [&](bool strict, const std::string& out) {
         EXPECT_EQ(file_bytes(at("u/damaged/base/g.mesh")), "g") << "the good archive is still extracted";
         // In the strict form the exit code is 0, so the output is the only sign that an archive
         // was left out. In the kinder form code 3 reports it and this list is empty.
         EXPECT_EQ(red4::archives_unbundle_passed_over(out).size(), strict ? 1u : 0u) << out;
         if (strict) {
           EXPECT_EQ(red4::archives_unbundle_passed_over(out).front(), damaged.string());
         }
         // Without this the kinder pass could find the file extracted by the strict pass and
         // succeed without having extracted anything.
         fs::remove_all(at("u/damaged"));
       }},
      {"a mesh export without a material folder", kKinderMaterialRepo,
       [&] {
         // run() is tied to cli, so this row repeats its steps for `bare`: clear the log, run,
         // then read the code from the log on failure.
         log_clear();
         auto output = static_cast<const red4::WolvenKitRunner&>(bare).run(red4::export_args(at("exp/a.mesh"), at("exp"), tree.game()));
         return output ? std::pair(0, *output) : std::pair(exit_code(), output.error().text());
       },
       3, 0,
       [&](bool strict, const std::string& out) {
         EXPECT_EQ(present(at("exp/a.glb")), !strict) << out;
         // fs::remove returns false for a missing file and does not throw, so the same cleanup
         // serves the strict pass, where no glb was written.
         fs::remove(at("exp/a.glb"));
         fs::remove(at("exp/a.Material.json"));
       }},
      {"a folder export holding a stray file", kKinderStrayExportFile,
       through(red4::export_args(at("stray"), at("stray"), tree.game())), 3, 0,
       [&](bool strict, const std::string& out) {
         EXPECT_TRUE(fs::is_regular_file(at("stray/a.glb"))) << "the game files are still exported";
         EXPECT_EQ(out.find("notes.txt: not a game file") != std::string::npos, strict) << out;
         fs::remove(at("stray/a.glb"));
         fs::remove(at("stray/a.Material.json"));
       }},
      {"an import of an unchanged glTF", kKinderUnchangedImport, through(red4::import_args(at("imp/raw"), at("imp/mod"))), 3,
       3,
       [&](bool strict, const std::string&) {
         // Both forms exit with 3, so the code cannot tell them apart. The bytes do: rewritten in
         // the strict pass, untouched in the kinder one.
         EXPECT_EQ(file_bytes(same) != mesh_file(), strict) << "the real CLI rewrites every mesh it imports";
         auto document = read_resource(same);
         auto before = parse_resource(mesh_file());
         ASSERT_TRUE(document.has_value() && before.has_value());
         EXPECT_EQ(mesh_glb(*document), mesh_glb(*before)) << "its glTF is the same";
         // Restores the original bytes. Otherwise the kinder pass would start from the rewritten
         // mesh and its comparison with mesh_file() would fail.
         tree.write(same, mesh_file());
       }},
  };
  for (const bool strict : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name + (strict ? " (real)" : " (kinder)"));
      // A fresh control for each row, so at most one switch is on at a time and nothing carries
      // over from the row before.
      WolvenKitControl control;
      if (!strict) control.kinder.emplace_back(row.kinder);
      standin.control(control);
      const auto [code, output] = row.run();
      EXPECT_EQ(code, strict ? row.strict_code : row.kinder_code) << output;
      row.then(strict, output);
    }
  }
}

// Runs inputs like those of the strict tests under the other profile, where the answers differ:
// Outfits.ARCHIVE unpacks with 0 instead of 160, and an import that went through gives 0 instead
// of 3.
TEST_F(ExitCodeTable, LenientProfileStaysSelectable) {
  WolvenKitControl lenient;
  lenient.profile = WolvenKitProfile::Lenient;
  standin.control(lenient);
  const fs::path upper = tree.write("mods/Outfits.ARCHIVE", build_rdar({rdar_file("base\\u.mesh", "u")}));
  EXPECT_EQ(run(red4::unbundle_archive_args(upper, at("u"), "u")).first, 0);
  EXPECT_EQ(file_bytes(at("u/base/u.mesh")), "u");
  const fs::path mesh = tree.write("exp/Body.MESH", mesh_file());
  EXPECT_EQ(run(red4::export_args(mesh, mesh.parent_path(), tree.game())).first, 0);
  EXPECT_TRUE(fs::is_regular_file(at("exp/Body.glb")));
  // The Real profile writes this material file beside the glb, so code that needs it cannot be
  // tested under Lenient.
  EXPECT_FALSE(present(at("exp/Body.Material.json")));
  tree.write("raw/a.glb", as_text(build_glb(body_scene())));
  tree.write("mod/a.mesh", mesh_file());
  EXPECT_EQ(run(red4::import_args(at("raw"), at("mod"))).first, 0);
  const fs::path stray = tree.write("conv/stray.mi", "not a resource");
  // The reverse of the Real profile, which exits 0 and leaves an empty JSON for the same input.
  // Here the code reports the failure and no file is left.
  EXPECT_EQ(run(red4::convert_to_json_args(stray)).first, 1);
  EXPECT_FALSE(present(fs::path(stray) += ".json"));
}

}  // namespace
}  // namespace tvl::testkit
