/*
 * Checks how WolvenKit command lines are built, how a run turns the CLI's output into a result and
 * log lines, and how the executable, its private runtime and its version are found. Runs start a
 * fake program whose `@` arguments script what it prints and how it ends, so the same list drives
 * the behaviour and shows up in the logged command. The fixture gives these tests a temp folder,
 * environment overrides and a captured log, and a test usually compares both the returned value
 * and the log messages. Most lookups are tables of cases over files laid out in that folder.
 */
#include "red4/wolvenkit/runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "testkit/fake_cli/fake_cli.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/temp_folder.h"

namespace tvl::red4 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using log::Level;
using testkit::fake_cli_path;

// [SECTION] Fixtures

class WolvenKitTest : public ::testing::Test {
 protected:
  // A null value removes the variable, so a later test can read it back as unset and know that the
  // run itself added nothing.
  void SetUp() override {
    // The run adds these only when it has a reason; nothing may leak in from the test's own environment.
    for (const char* name : {"DOTNET_ROOT", "DOTNET_MULTILEVEL_LOOKUP", "MeshExportArgs__MaterialRepo"}) env_.set(name, nullptr);
  }

  // Creates a file (and its folders) holding `content`.
  fs::path touch(const fs::path& path, std::string_view content = "") {
    // An output stream does not create missing folders, so they must exist before the file is
    // opened.
    fs::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // content is on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The fake program copied to `path`, so the runtime and version lookups see a CLI there.
  fs::path install_fake(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // copy_file throws when the target already exists, so a test can install the fake only once at
    // a given path.
    fs::copy_file(fake_cli_path(), path);
    return path;
  }
  WolvenKitCli fake_cli() {
    WolvenKitCli cli(fake_cli_path());
    // Far below the default limit of 30 minutes, so a fake that hangs fails its test soon instead
    // of blocking the whole suite.
    cli.time_limit = 20s;
    return cli;
  }

  // Members are built in this order and destroyed in reverse: dir_ reads folder_, so folder_ has
  // to be declared first, and it also outlives the log capture and the environment overrides.
  const testkit::TempFolder folder_;
  const fs::path dir_ = folder_.path();
  testkit::EnvOverride env_;
  // The CLI's output is logged at debug level after a successful run, so a higher threshold would
  // leave those checks nothing to see.
  testkit::LogCapture log_{"debug"};
};

// The message with the first "<digits>.<digit>s" replaced by "Ns": "finished in 0.3s" -> "finished in Ns".
std::string without_seconds(std::string message) {
  // Tries each dot in turn, because a message may hold other dots, such as the one in a file name,
  // before the duration.
  for (size_t dot = message.find('.'); dot != std::string::npos; dot = message.find('.', dot + 1)) {
    // Walks back over the digits before the dot. In "finished in 0.3s" the dot is at 13 and begin
    // stops at 12, so four characters, "0.3s", are replaced.
    size_t begin = dot;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(message[begin - 1]))) --begin;
    // Requires a digit before the dot, exactly one after it and then an "s"; the size test comes
    // first so that neither index can run past the end.
    if (begin < dot && dot + 2 < message.size() && std::isdigit(static_cast<unsigned char>(message[dot + 1])) &&
        message[dot + 2] == 's')
      return message.replace(begin, dot + 3 - begin, "Ns");
  }
  // A message without a duration comes back unchanged, so the comparison in the test fails and
  // shows the real text.
  return message;
}

// [SECTION] Command lines

TEST(WolvenKitCommands, ArgumentsInTheirOrder) {
  // The space is deliberate: the path must stay one argument, with no quotes added to it.
  const fs::path game = "/games/Cyberpunk 2077";
  const fs::path content = game / "archive/pc/content";
  const fs::path ep1 = game / "archive/pc/ep1";
  const std::vector<fs::path> both = {content, ep1};
  // After C++ unescaping, the pattern holds two backslashes per separator and one before the dot,
  // so it matches the literal text base\characters\a.mesh.
  const std::string regex = "^base\\\\characters\\\\a\\.mesh$";
  struct Case {
    WolvenKitArgs args;
    WolvenKitArgs expected;
  };
  // Order matters here, since whole vectors are compared: the verb, then the inputs, then the
  // options. Unbundling from the game takes one or several content folders and adds -gp, while a
  // single mod archive goes without it. The PNG export is the plain export with "--uext png" at
  // the end.
  const Case cases[] = {
      {unbundle_game_args(std::span(both).first(1), "/c/extract", game, regex),
       {"unbundle", content.native(), "-o", "/c/extract", "-gp", game.native(), "-r", regex}},
      {unbundle_game_args(both, "/c/extract", game, regex),
       {"unbundle", content.native(), ep1.native(), "-o", "/c/extract", "-gp", game.native(), "-r", regex}},
      {unbundle_archive_args("/mods/body.archive", "/c/import_work", regex),
       {"unbundle", "/mods/body.archive", "-o", "/c/import_work", "-r", regex}},
      {export_args("/c/extract/a.mesh", "/c/extract", game),
       {"export", "/c/extract/a.mesh", "-o", "/c/extract", "-gp", game.native()}},
      {export_png_args("/c/t/skin.xbm", "/c/t", game),
       {"export", "/c/t/skin.xbm", "-o", "/c/t", "-gp", game.native(), "--uext", "png"}},
      {import_args("/c/build/raw", "/c/build/out"), {"import", "/c/build/raw", "-o", "/c/build/out", "--keep"}},
      {convert_to_json_args("/c/x.mi"), {"convert", "s", "/c/x.mi"}},
      {convert_from_json_args("/c/x.mi.json"), {"convert", "d", "/c/x.mi.json"}},
      {convert_from_json_args("/c/json"), {"convert", "d", "/c/json"}},
      {pack_args("/c/build/out", "/c/build/packed"), {"pack", "/c/build/out", "-o", "/c/build/packed"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.args, c.expected) << c.expected.front();
}

TEST(WolvenKitCommands, PathsStayNativeBytes) {
  // A Linux file name need not be UTF-8; the CLI must get the same bytes to find the file.
  const fs::path odd = fs::path("/data/caf\xe9 \"x\"/m.mesh");
  EXPECT_EQ(convert_to_json_args(odd), (WolvenKitArgs{"convert", "s", std::string("/data/caf\xe9 \"x\"/m.mesh")}));
  // Literals, strings, string views and paths can be mixed in one list; a path contributes its
  // native bytes, so the odd byte survives here too.
  EXPECT_EQ(to_os_args({"pack", std::string("w"), std::string_view("v"), odd}),
            (WolvenKitArgs{"pack", "w", "v", odd.native()}));
}

// [SECTION] Output text

TEST(WolvenKitOutput, LogLinesDropBlankLinesAndProgressFigures) {
  struct Case {
    std::string output;
    std::string logged;
  };
  // A line goes when it holds nothing but whole numbers and percent signs, so "7% 100%", "1%2" and
  // a lone "%" vanish. A word, a decimal point or a minus sign keeps the line. Kept lines lose
  // their line ending but not their indentation, and the result has no final line feed.
  const Case cases[] = {
      {"42%\n7% 100%\n+3 %\nExporting\n", "Exporting"},
      {"Progress: 42%\n12.5%\n-1%\n", "Progress: 42%\n12.5%\n-1%"},
      {" 42% \r\n\t100%\t\n%\n", ""},
      {"4294967295%\n4294967296%\n", "4294967296%"},  // past 32 bits is no figure
      {"% %\n+%\n1%2\n", "% %\n+%"},                    // a blank piece or a bare sign is no number
      {"  indented\r\n\r\n \xe3\x80\x80\n\xc2\xa0\nlast", "  indented\nlast"},  // U+3000, U+00A0 are blank
      {"", ""},
      {"only\r", "only\r"},  // a carriage return counts only before a line feed
  };
  for (const Case& c : cases) EXPECT_EQ(log_output_lines(c.output), c.logged) << c.output;
}

TEST(WolvenKitOutput, LastEightNonBlankLines) {
  std::string twelve;
  for (int n = 1; n <= 12; ++n) twelve += "line " + std::to_string(n) + "\r\n\n   \n";
  EXPECT_EQ(last_output_lines(twelve), "line 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12");
  // Fewer than eight lines come back whole. Unlike the logged output, this text keeps progress
  // figures, since it is quoted in an error.
  EXPECT_EQ(last_output_lines("a\n\n  b  \n50%\n"), "a\n  b  \n50%");  // untrimmed, figures kept
  EXPECT_EQ(last_output_lines("\n \n"), "");
  EXPECT_EQ(last_output_lines(""), "");
}

// [SECTION] Running

TEST_F(WolvenKitTest, SuccessReturnsStdoutThenStderrAndLogs) {
  const auto output = fake_cli().run({"unbundle", "@out=Extracting 3 files", "@err=warning: slow disk", "@out=10%",
                                      "@out=100%", "@hex=646f6e650a"});
  // Stops the test here on failure, because reading the value of a result that holds an error is
  // undefined.
  ASSERT_TRUE(output.has_value()) << output.error().display();
  // The warning was requested second but comes last: the two streams are collected apart and
  // stderr is appended after all of stdout. The caller gets the progress figures that the log
  // leaves out.
  EXPECT_EQ(*output, "Extracting 3 files\n10%\n100%\ndone\nwarning: slow disk\n");
  const auto info = log_.messages(Level::Info);
  ASSERT_EQ(info.size(), 2u);
  // Arguments that contain a space are quoted in the logged command, the others stay bare.
  EXPECT_EQ(info[0],
            "WolvenKit: unbundle \"@out=Extracting 3 files\" \"@err=warning: slow disk\" @out=10% @out=100% "
            "@hex=646f6e650a");
  EXPECT_EQ(without_seconds(info[1]), "WolvenKit unbundle finished in Ns");
  // Progress figures never reach the log file.
  EXPECT_EQ(log_.messages(Level::Debug),
            std::vector<std::string>{"WolvenKit output:\nExtracting 3 files\ndone\nwarning: slow disk"});
  for (const auto& entry : log_.lines()) EXPECT_EQ(entry.target, "tvl_red4::wolvenkit");
}

TEST_F(WolvenKitTest, ProgressOnlyOutputLogsAnEmptyLineList) {
  const auto output = fake_cli().run({"export", "@out=10%", "@out=100%"});
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(*output, "10%\n100%\n");
  // The heading is written even when filtering leaves no line, so the message ends right after its
  // line feed.
  EXPECT_EQ(log_.messages(Level::Debug), std::vector<std::string>{"WolvenKit output:\n"});
}

TEST_F(WolvenKitTest, FailureQuotesTheLastEightLines) {
  const auto output = fake_cli().run({"pack", "@lines=12", "@exit=1"});
  ASSERT_FALSE(output.has_value());
  // The error carries only the last eight lines, short enough to show to a user; the log entry
  // checked below keeps all twelve.
  EXPECT_EQ(output.error(),
            Red4Error::tool("pack", "line 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12"));
  ASSERT_EQ(log_.messages(Level::Error).size(), 1u);
  EXPECT_EQ(without_seconds(log_.messages(Level::Error).front()),
            "WolvenKit pack failed (exit code: 1) after Ns:\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\n"
            "line 7\nline 8\nline 9\nline 10\nline 11\nline 12");
}

// The import's usual non-zero exit is no warning, but its end is logged as every run's is, so a
// reader of the log can pair each start with an end.
TEST_F(WolvenKitTest, FailedImportIsAnInfoLineAndStillATool) {
  const auto output = fake_cli().run({"import", "@out=wrote", "@exit=2"});
  ASSERT_FALSE(output.has_value());
  // Callers still get an error for a failed import; only the log level differs from that of other
  // verbs.
  EXPECT_EQ(output.error(), Red4Error::tool("import", "wrote"));
  EXPECT_TRUE(log_.messages(Level::Error).empty());
  EXPECT_TRUE(log_.messages(Level::Warn).empty());
  ASSERT_EQ(log_.messages(Level::Info).size(), 2u);
  EXPECT_EQ(log_.messages(Level::Info)[0], "WolvenKit: import @out=wrote @exit=2");
  EXPECT_EQ(without_seconds(log_.messages(Level::Info)[1]),
            "WolvenKit import exited with exit code: 2 after Ns; each file is checked");
  // The info line for a failed import does not quote the output, so it gets a debug entry of its
  // own, as after a success. Other failures put it in the error message.
  ASSERT_EQ(log_.messages(Level::Debug).size(), 1u);
  EXPECT_EQ(log_.messages(Level::Debug).front(), "WolvenKit output:\nwrote");
}

// A process ended by a signal has no exit code, so the log names the signal instead, while the
// returned error has the same form as for a non-zero exit.
TEST_F(WolvenKitTest, KilledBySignalIsATool) {
  const auto output = fake_cli().run({"convert", "@err=crashing", "@kill=11"});
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error(), Red4Error::tool("convert", "crashing"));
  EXPECT_EQ(without_seconds(log_.messages(Level::Error).at(0)),
            "WolvenKit convert failed (signal: 11 (SIGSEGV)) after Ns:\ncrashing");
}

TEST_F(WolvenKitTest, PathWithSpacesAndQuotesArrivesIntact) {
  // Spaces, double quotes and an apostrophe in one path would each be split or changed if the
  // command went through a shell or were joined into one string.
  const fs::path file = dir_ / "my \"mods\" folder" / "it's a mesh.mesh";
  const auto output = fake_cli().run(export_args(file, file.parent_path(), "/games/Cyberpunk 2077"));
  ASSERT_TRUE(output.has_value());
  // export_args has no directive, so nothing is printed; @args shows the bytes the CLI received.
  const auto echoed = fake_cli().run({"export", file.native(), "@args"});
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(*echoed, "arg:export\narg:" + file.string() + "\narg:@args\n");
  // Inner quotes are logged as they are, so the line is meant for reading and cannot be pasted
  // back into a shell as a command.
  EXPECT_EQ(log_.messages(Level::Info).at(0),
            fmt::format("WolvenKit: export \"{}\" -o \"{}\" -gp \"/games/Cyberpunk 2077\"", file.string(),
                        file.parent_path().string()));
}

TEST_F(WolvenKitTest, OutputDecodedLossily) {
  const auto output = fake_cli().run({"convert", "@hex=636166c3a920ff0a", "@err=ok"});
  ASSERT_TRUE(output.has_value());
  // The valid two-byte é passes through, the byte 0xff becomes the replacement character U+FFFD,
  // and the run still counts as a success.
  EXPECT_EQ(*output, "caf\xc3\xa9 \xef\xbf\xbd\nok\n");
}

TEST_F(WolvenKitTest, NoEnvironmentAddedWithoutAReason) {
  const auto output = fake_cli().run(
      {"export", "@env=DOTNET_ROOT", "@env=DOTNET_MULTILEVEL_LOOKUP", "@env=MeshExportArgs__MaterialRepo"});
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(*output, "DOTNET_ROOT unset\nDOTNET_MULTILEVEL_LOOKUP unset\nMeshExportArgs__MaterialRepo unset\n");
}

TEST_F(WolvenKitTest, PrivateRuntimeAndMaterialFolderInTheEnvironment) {
  // The fake is copied because the runtime lookup goes by the executable's own folder, which has
  // to be named WolvenKit and sit beside dotnet.
  WolvenKitCli cli(install_fake(dir_ / "app" / "WolvenKit" / "WolvenKit.CLI"), dir_ / "data" / "depot");
  // Made after the CLI object, yet still found: the runtime is looked up later than construction,
  // when it is needed.
  fs::create_directories(dir_ / "app" / "dotnet" / "host" / "fxr");
  const auto output = cli.run(
      {"export", "@env=DOTNET_ROOT", "@env=DOTNET_MULTILEVEL_LOOKUP", "@env=MeshExportArgs__MaterialRepo"});
  ASSERT_TRUE(output.has_value()) << output.error().display();
  EXPECT_EQ(*output, fmt::format("DOTNET_ROOT={}\nDOTNET_MULTILEVEL_LOOKUP=0\nMeshExportArgs__MaterialRepo={}\n",
                                 (dir_ / "app" / "dotnet").string(), (dir_ / "data" / "depot").string()));
  // Nothing in the test made this folder, so the run must have created it before handing its path
  // to the CLI.
  EXPECT_TRUE(fs::is_directory(dir_ / "data" / "depot"));
  EXPECT_TRUE(log_.messages(Level::Warn).empty());
}

TEST_F(WolvenKitTest, MaterialFolderThatCannotBeMadeOnlyWarns) {
  // touch returns the file's path, so `blocked` lies below a regular file and creating it fails
  // with "Not a directory".
  const fs::path blocked = touch(dir_ / "data") / "depot";  // "data" is a file
  WolvenKitCli cli(fake_cli_path(), blocked);
  const auto output = cli.run({"export", "@env=MeshExportArgs__MaterialRepo"});
  ASSERT_TRUE(output.has_value());
  // The variable is passed on even though the folder could not be made, and the run still
  // succeeds.
  EXPECT_EQ(*output, "MeshExportArgs__MaterialRepo=" + blocked.string() + "\n");
  EXPECT_EQ(log_.messages(Level::Warn),
            std::vector<std::string>{"could not create the material depot " + blocked.string() +
                                     ": Not a directory (os error 20)"});
}

TEST_F(WolvenKitTest, TimeLimitStopsTheCliAndItsChildren) {
  WolvenKitCli cli = fake_cli();
  // The fake is told to sleep for 60 seconds, so only the limit can end this run early.
  cli.time_limit = 1s;
  const auto output = cli.run({"unbundle", "@child=" + (dir_ / "child").string(), "@pid=" + (dir_ / "self").string(),
                               "@out=working", "@sleep=60"});
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().kind(), Red4Error::Kind::Io);
  // Compared as a portable error condition, so callers can tell a timeout from other I/O errors
  // without reading the text.
  EXPECT_EQ(output.error().io_error(), std::errc::timed_out);
  EXPECT_EQ(output.error().display(), "io: WolvenKit did not finish within 1 second and was stopped");
  EXPECT_EQ(log_.messages(Level::Error),
            std::vector<std::string>{"WolvenKit failed: WolvenKit did not finish within 1 second and was stopped"});
  // Stopping only the process that was started would leave its child running, so both recorded
  // process ids are checked.
  for (const char* name : {"self", "child"}) {
    const auto pid = testkit::read_pid_file(dir_ / name);
    // A missing pid file would mean the process never got far enough to prove anything, so the
    // test stops here.
    ASSERT_TRUE(pid) << name;
    EXPECT_TRUE(testkit::process_gone(*pid)) << name;
  }
}

TEST(WolvenKitTimeout, ThirtyMinuteText) {
  EXPECT_EQ(kWolvenKitTimeLimit, 1800s);
  EXPECT_EQ(WolvenKitCli("x").time_limit, kWolvenKitTimeLimit);
  // Whole minutes are given in minutes, so 1800 seconds read as 30; 90 seconds are not a whole
  // number of minutes and stay in seconds.
  EXPECT_EQ(Red4Error::io(wolvenkit_timeout_error(kWolvenKitTimeLimit)).display(),
            "io: WolvenKit did not finish within 30 minutes and was stopped");
  EXPECT_EQ(wolvenkit_timeout_error(90s).message(), "WolvenKit did not finish within 90 seconds and was stopped");
  EXPECT_EQ(wolvenkit_timeout_error(kWolvenKitTimeLimit), std::errc::timed_out);
}

TEST_F(WolvenKitTest, CliThatCannotStartIsIo) {
  // Nothing was created at this path, so the start itself fails and the result is an I/O error,
  // not a tool error that would quote output.
  WolvenKitCli cli(dir_ / "WolvenKit.CLI");
  const auto output = cli.run(pack_args(dir_ / "in", dir_ / "out"));
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().display(), "io: No such file or directory (os error 2)");
  EXPECT_EQ(log_.messages(Level::Error),
            std::vector<std::string>{"WolvenKit failed: No such file or directory (os error 2)"});
}

TEST_F(WolvenKitTest, RunnersShareOneCliAcrossThreads) {
  // Held through a pointer to const, so run has to be const and keep no state of one run in the
  // shared object.
  const std::shared_ptr<const WolvenKitRunner> runner = std::make_shared<WolvenKitCli>(fake_cli());
  // Sized before the threads start: each thread writes only its own element and the vector never
  // reallocates under them.
  std::vector<std::string> outputs(4);
  std::vector<std::thread> workers;
  // The index is captured by value, because the loop goes on changing it while earlier threads are
  // still running.
  for (size_t i = 0; i < outputs.size(); ++i)
    workers.emplace_back([&, i] {
      auto output = runner->run({"convert", "@out=run " + std::to_string(i), "@bulk=200000"});
      // Only the first line is compared, which is enough to catch output mixed up between runs. On
      // failure the error text is stored instead, so the check after the joins shows it.
      outputs[i] = output ? output->substr(0, output->find('\n')) : output.error().display();
    });
  for (auto& worker : workers) worker.join();
  for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], "run " + std::to_string(i));
}

// A runner a step can be handed instead of the CLI.
class ScriptedRunner : public WolvenKitRunner {
 public:
  Red4Result<std::string> run(const WolvenKitArgs& args) const override {
    calls.push_back(args);
    return std::string("ok");
  }
  // Mutable because run is const in the interface, yet the fake has to record what it was asked.
  mutable std::vector<WolvenKitArgs> calls;
};

TEST(WolvenKitRunnerInterface, StepsCanTakeAFake) {
  ScriptedRunner fake;
  const WolvenKitRunner& runner = fake;
  EXPECT_EQ(runner.run(convert_to_json_args("/c/x.mi")), "ok");
  EXPECT_EQ(fake.calls, (std::vector<WolvenKitArgs>{{"convert", "s", "/c/x.mi"}}));
}

// [SECTION] Locating the CLI

TEST_F(WolvenKitTest, ProbeAcceptsTheCliOrAFolderHoldingOne) {
  // Folders with two candidates fix the preference: a WolvenKit.CLI name wins over cp77tools.exe,
  // which is used only when it is alone.
  touch(dir_ / "both" / "cp77tools.exe");
  touch(dir_ / "both" / "WolvenKit.CLI.exe");
  touch(dir_ / "linux" / "cp77tools.exe");
  touch(dir_ / "linux" / "WolvenKit.CLI");
  touch(dir_ / "old" / "cp77tools.exe");
  touch(dir_ / "lower" / "wolvenkit.cli.EXE");
  touch(dir_ / "upper" / "WOLVENKIT.CLI.EXE");
  fs::create_symlink(dir_ / "linux", dir_ / "link");
  struct Case {
    fs::path input;
    fs::path exe;
  };
  // A folder yields the executable inside it, while a file is taken as given, in any letter case:
  // naming cp77tools.exe directly keeps it even though WolvenKit.CLI.exe lies beside it.
  const Case cases[] = {
      {dir_ / "both", dir_ / "both" / "WolvenKit.CLI.exe"},
      {dir_ / "linux", dir_ / "linux" / "WolvenKit.CLI"},
      {dir_ / "old", dir_ / "old" / "cp77tools.exe"},
      {dir_ / "link", dir_ / "link" / "WolvenKit.CLI"},  // not resolved
      {dir_ / "lower" / "wolvenkit.cli.EXE", dir_ / "lower" / "wolvenkit.cli.EXE"},
      {dir_ / "upper" / "WOLVENKIT.CLI.EXE", dir_ / "upper" / "WOLVENKIT.CLI.EXE"},
      {dir_ / "both" / "cp77tools.exe", dir_ / "both" / "cp77tools.exe"},
  };
  for (const Case& c : cases) {
    const auto cli = probe_wolvenkit_cli(c.input);
    ASSERT_TRUE(cli.has_value()) << c.input << ": " << cli.error().display();
    EXPECT_EQ(cli->exe, c.exe);
    // Probing only locates the executable; a material folder has to be set by the caller.
    EXPECT_EQ(cli->material_depot, std::nullopt);
  }
}

TEST_F(WolvenKitTest, ProbeRefusalTexts) {
  touch(dir_ / "app" / "WolvenKit.exe");
  touch(dir_ / "empty" / "readme.txt");
  // A folder with the CLI's name must not pass for the executable. Given as the input itself, it
  // is searched like any other folder.
  fs::create_directories(dir_ / "folder_named_cli" / "WolvenKit.CLI");
  const std::string d = dir_.string();
  const std::string not_cli =
      " is not the WolvenKit CLI: pick WolvenKit.CLI.exe (the WolvenKit app, WolvenKit.exe, cannot build mods)";
  struct Case {
    fs::path input;
    std::string message;
  };
  // Three refusals are kept apart: a folder without a CLI, a path that does not exist, and an
  // existing file with the wrong name.
  const Case cases[] = {
      {dir_ / "empty", "no WolvenKit CLI executable in " + d + "/empty"},
      {dir_ / "folder_named_cli", "no WolvenKit CLI executable in " + d + "/folder_named_cli"},
      {dir_ / "missing" / "WolvenKit.CLI.exe", "WolvenKit CLI not found at " + d + "/missing/WolvenKit.CLI.exe"},
      {dir_ / "folder_named_cli" / "WolvenKit.CLI", "no WolvenKit CLI executable in " + d + "/folder_named_cli/WolvenKit.CLI"},
      {"", "WolvenKit CLI not found at "},
      {dir_ / "app" / "WolvenKit.exe", d + "/app/WolvenKit.exe" + not_cli},
      {dir_ / "empty" / "readme.txt", d + "/empty/readme.txt" + not_cli},
  };
  for (const Case& c : cases) {
    const auto cli = probe_wolvenkit_cli(c.input);
    ASSERT_FALSE(cli.has_value()) << c.input;
    // Compares the whole error, kind included; the "not found: " prefix belongs to display and is
    // not part of the message.
    EXPECT_EQ(cli.error(), Red4Error::not_found(c.message));
  }
  EXPECT_EQ(probe_wolvenkit_cli(dir_ / "empty").error().display(),
            "not found: no WolvenKit CLI executable in " + d + "/empty");
}

TEST_F(WolvenKitTest, SearchOrderEnvThenBesideTheProgramThenPath) {
  const fs::path env_cli = touch(dir_ / "env" / "WolvenKit.CLI");
  const fs::path beside = touch(dir_ / "bin" / "wolvenkit" / "WolvenKit.CLI");
  const fs::path first_path = touch(dir_ / "p1" / "cp77tools.exe");
  touch(dir_ / "p0" / "WolvenKit.exe");  // refused: the app, not the CLI
  // The leading colons make empty PATH entries, which must be skipped. p1 and p2 both hold a
  // usable CLI, so finding the one in p1 shows that the order of PATH decides.
  const std::string path_var = fmt::format("::{}:{}:{}", (dir_ / "p0").string(), (dir_ / "p1").string(), (dir_ / "p2").string());
  touch(dir_ / "p2" / "WolvenKit.CLI");

  struct Case {
    WolvenKitSearchPlaces places;
    std::optional<fs::path> found;
  };
  // Each case takes away one more source, so the next in line has to answer: the variable, then
  // the wolvenkit folder beside the program, then PATH. With none left the result is empty, not an
  // error.
  const Case cases[] = {
      {{env_cli, dir_ / "bin", path_var}, env_cli},
      {{dir_ / "env" / "missing", dir_ / "bin", path_var}, beside},  // a bad WOLVENKIT_CLI does not stop the search
      {{std::nullopt, dir_ / "bin", path_var}, beside},
      {{std::nullopt, dir_ / "nowhere", path_var}, first_path},
      {{std::nullopt, std::nullopt, path_var}, first_path},
      {{std::nullopt, std::nullopt, (dir_ / "p0").string() + ":"}, std::nullopt},
      {{std::nullopt, std::nullopt, ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto cli = find_wolvenkit_cli_in(c.places);
    EXPECT_EQ(cli ? std::optional(cli->exe) : std::nullopt, c.found) << c.places.path_var;
  }
}

TEST_F(WolvenKitTest, SearchPlacesOfThisProcess) {
  const fs::path env_cli = touch(dir_ / "WolvenKit.CLI");
  // Held in an optional so that the override can be ended at a chosen point instead of at the end
  // of the test.
  std::optional<testkit::EnvOverride> cli_variable(std::in_place, "WOLVENKIT_CLI", env_cli.c_str());
  const WolvenKitSearchPlaces places = wolvenkit_search_places();
  EXPECT_EQ(places.env_cli, env_cli);
  // getenv returns null for an unset variable, and a string must not be compared with or built
  // from null, hence the fallback.
  EXPECT_EQ(places.path_var, std::getenv("PATH") ? std::getenv("PATH") : "");
  ASSERT_TRUE(places.program_dir);
  // The program folder is recognised by this test's own binary, so renaming the build target means
  // changing the name here.
  EXPECT_TRUE(fs::exists(*places.program_dir / "test_red4_wolvenkit"));
  // Must run before the reset below, since it reads WOLVENKIT_CLI again from the environment.
  const auto cli = find_wolvenkit_cli();
  cli_variable.reset();
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->exe, env_cli);
}

TEST_F(WolvenKitTest, PrivateRuntimeBesideAWolvenKitFolder) {
  fs::create_directories(dir_ / "x" / "dotnet" / "host" / "fxr");
  fs::create_directories(dir_ / "y" / "dotnet" / "host" / "fxr");
  touch(dir_ / "z" / "dotnet" / "host" / "fxr");  // a file, not the runtime's folder
  struct Case {
    fs::path exe;
    std::optional<fs::path> root;
  };
  // The executables are never created: the lookup goes by the path's text, with the folder name
  // compared in any letter case, and checks the disk only for dotnet/host/fxr.
  const Case cases[] = {
      {dir_ / "x" / "WolvenKit" / "WolvenKit.CLI", dir_ / "x" / "dotnet"},
      {dir_ / "x" / "WOLVENKIT" / "WolvenKit.CLI.exe", dir_ / "x" / "dotnet"},
      {dir_ / "y" / "tools" / "WolvenKit.CLI", std::nullopt},  // not in a folder named wolvenkit
      {dir_ / "w" / "wolvenkit" / "WolvenKit.CLI", std::nullopt},  // no dotnet/host/fxr beside it
      {dir_ / "z" / "wolvenkit" / "WolvenKit.CLI", std::nullopt},
      {"WolvenKit.CLI", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(private_dotnet_root(WolvenKitCli(c.exe)), c.root) << c.exe;
}

TEST_F(WolvenKitTest, VersionFromTheVersionFileElseTheDepsFile) {
  const std::string deps = R"({"targets":{".NETCoreApp,Version=v8.0":{"WolvenKit.CLI/8.14.1-nightly":{}}}})";
  // One character over the accepted length: 39 characters still count as a version and 40 do not,
  // in either file.
  const std::string forty(40, '9');
  const std::string thirty_nine(39, '9');
  struct Case {
    std::optional<std::string> version_file;
    std::optional<std::string> deps_file;
    std::optional<std::string> version;
  };
  // The version file wins when its trimmed text is usable. If it is blank, too long or not valid
  // text, the deps file is read, where the version runs from "WolvenKit.CLI/" to the next quote.
  const Case cases[] = {
      {"  8.15.0 \r\n", deps, "8.15.0"},
      {thirty_nine, deps, thirty_nine},
      {" " + forty + "\n", deps, "8.14.1-nightly"},  // too long: the deps file decides
      {" \t\n", deps, "8.14.1-nightly"},
      {std::nullopt, deps, "8.14.1-nightly"},
      {std::nullopt, "{\"WolvenKit.CLI/8.9", "8.9"},  // no closing quote: to the end
      {std::nullopt, "{\"WolvenKit.CLI/\":1}", std::nullopt},
      {std::nullopt, "{\"WolvenKit.CLI/" + forty + "\"}", std::nullopt},
      {std::nullopt, "{\"WolvenKit.Common/8.1\"}", std::nullopt},
      {std::string("\xff 8.1"), "{\"WolvenKit.CLI/8.2\"}", "8.2"},  // not text: as if absent
      {std::nullopt, std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A folder of its own for each case, so that a version file from one cannot answer for the
    // next.
    const fs::path folder = dir_ / std::to_string(n++);
    const fs::path exe = touch(folder / "WolvenKit.CLI");
    // An empty optional leaves the file out altogether, which is a different case from a file
    // holding only blanks.
    if (c.version_file) touch(folder / "tavrel-version.txt", *c.version_file);
    if (c.deps_file) touch(folder / "WolvenKit.CLI.deps.json", *c.deps_file);
    EXPECT_EQ(wolvenkit_cli_version(WolvenKitCli(exe)), c.version) << folder;
  }
}

}  // namespace
}  // namespace tvl::red4
