/*
 * Checks native file dialogs from the argument list to the answer. Tables cover the two
 * conversions: a dialog kind and description become arguments for zenity or kdialog, and an exit
 * status with its output becomes paths, a cancel or an error. The other tests write shell scripts
 * named after the two programs into temporary folders and point the search path at them, so
 * finding, running and logging are tested without a screen. Some of them override PATH, which
 * belongs to the whole process.
 */
#include "platform/native_dialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testkit/lib/env_override.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/temp_folder.h"

namespace tvl::platform::native_dialogs_test {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

DialogDescription import_body() {
  return {.title = "Import Body",
          .filters = {{"Body mesh", {"glb", "mesh"}}, {"Mod archive", {"zip"}}},
          .folder = "/data/u/mods",
          .file_name = ""};
}

// A filter of whole file names only, as the CLI's has.
DialogDescription wolvenkit_cli() {
  return {.title = "WolvenKit.CLI.exe",
          .filters = {{.name = "WolvenKit CLI", .extensions = {}, .names = {"WolvenKit.CLI.exe", "WolvenKit.CLI", "cp77tools.exe"}}}};
}

DialogDescription save_project() {
  return {.title = "Save Project", .filters = {{"Corvane project", {"corv"}}}, .folder = "/data/u", .file_name = "body.corv"};
}

struct ArgumentCase {
  const char* name;
  DialogProgram program;
  DialogKind kind;
  DialogDescription description;
  Args expected;
};

// Zenity takes one --file-filter per filter, name before patterns; kdialog takes a single argument
// with one filter per line, patterns before name. A folder gets a final slash so that it reads as
// the place to start in, and with a file name the two join to /data/u/body.corv. The start is a
// positional argument for kdialog, so a dot holds its place when the description gives none, while
// zenity simply gets no --filename. Extensions become *.png patterns, whole names stay as they
// are.
TEST(DialogArguments, EachKindAsZenityAndKdialogTakeIt) {
  const ArgumentCase cases[] = {
      {"zenity folder", DialogProgram::Zenity, DialogKind::Folder, {.title = "Game folder", .folder = "/games"},
       {"--file-selection", "--title=Game folder", "--directory", "--filename=/games/"}},
      {"zenity open file", DialogProgram::Zenity, DialogKind::OpenFile, import_body(),
       {"--file-selection", "--title=Import Body", "--file-filter=Body mesh | *.glb *.mesh", "--file-filter=Mod archive | *.zip",
        "--filename=/data/u/mods/"}},
      {"zenity open files", DialogProgram::Zenity, DialogKind::OpenFiles, {.title = "Add Images", .filters = {{"Images", {"png", "jpg"}}}},
       {"--file-selection", "--title=Add Images", "--multiple", "--separator=\n", "--file-filter=Images | *.png *.jpg"}},
      {"zenity save file", DialogProgram::Zenity, DialogKind::SaveFile, save_project(),
       {"--file-selection", "--title=Save Project", "--save", "--confirm-overwrite", "--file-filter=Corvane project | *.corv",
        "--filename=/data/u/body.corv"}},
      {"zenity save file with a name only", DialogProgram::Zenity, DialogKind::SaveFile, {.file_name = "report.zip"},
       {"--file-selection", "--save", "--confirm-overwrite", "--filename=report.zip"}},
      {"kdialog folder", DialogProgram::Kdialog, DialogKind::Folder, {.title = "Game folder", .folder = "/games"},
       {"--title=Game folder", "--getexistingdirectory", "/games/"}},
      {"kdialog open file", DialogProgram::Kdialog, DialogKind::OpenFile, import_body(),
       {"--title=Import Body", "--getopenfilename", "/data/u/mods/", "*.glb *.mesh|Body mesh\n*.zip|Mod archive"}},
      {"kdialog open files", DialogProgram::Kdialog, DialogKind::OpenFiles, {.title = "Add Images", .filters = {{"Images", {"png", "jpg"}}}},
       {"--title=Add Images", "--getopenfilename", ".", "*.png *.jpg|Images", "--multiple", "--separate-output"}},
      {"kdialog save file", DialogProgram::Kdialog, DialogKind::SaveFile, save_project(),
       {"--title=Save Project", "--getsavefilename", "/data/u/body.corv", "*.corv|Corvane project"}},
      {"kdialog open file without anything", DialogProgram::Kdialog, DialogKind::OpenFile, {}, {"--getopenfilename", "."}},
      {"zenity whole file names", DialogProgram::Zenity, DialogKind::OpenFile, wolvenkit_cli(),
       {"--file-selection", "--title=WolvenKit.CLI.exe", "--file-filter=WolvenKit CLI | WolvenKit.CLI.exe WolvenKit.CLI cp77tools.exe"}},
      {"kdialog whole file names", DialogProgram::Kdialog, DialogKind::OpenFile, wolvenkit_cli(),
       {"--title=WolvenKit.CLI.exe", "--getopenfilename", ".", "WolvenKit.CLI.exe WolvenKit.CLI cp77tools.exe|WolvenKit CLI"}},
  };
  for (const ArgumentCase& c : cases) EXPECT_EQ(dialog_arguments(c.program, c.kind, c.description), c.expected) << c.name;
}

// The expected value has two kinds of nothing: no value is a cancel, while an empty list is a
// dialog that ended normally without naming a path.
struct OutputCase {
  const char* name;
  DialogKind kind;
  ExitStatus status;
  std::string out;
  std::optional<std::vector<fs::path>> expected;
};

// For the kinds that give one path a single final line feed is removed, because a file name may
// itself contain one: /data/u/dir followed by two line feeds keeps the first. For OpenFiles a line
// feed separates the paths, matching the separator options passed to the programs.
TEST(ParseDialogOutput, OnePathSeveralPathsAndCancel) {
  const OutputCase cases[] = {
      {"one path", DialogKind::OpenFile, {}, "/data/u/body.glb\n", std::vector<fs::path>{"/data/u/body.glb"}},
      {"a path with blanks keeps them", DialogKind::SaveFile, {}, "/data/u/my body .corv\n",
       std::vector<fs::path>{"/data/u/my body .corv"}},
      {"only the final line feed goes", DialogKind::Folder, {}, "/data/u/dir\n\n", std::vector<fs::path>{"/data/u/dir\n"}},
      {"several paths", DialogKind::OpenFiles, {}, "/a/one.png\n/b/two.png\n", std::vector<fs::path>{"/a/one.png", "/b/two.png"}},
      {"cancel", DialogKind::OpenFile, {.code = 1}, "", std::nullopt},
      {"cancel of several", DialogKind::OpenFiles, {.code = 1}, "", std::nullopt},
      {"nothing picked", DialogKind::OpenFile, {}, "", std::vector<fs::path>{}},
  };
  for (const OutputCase& c : cases) {
    const auto parsed = parse_dialog_output(c.kind, {.status = c.status, .out = c.out, .err = ""});
    // The stop here guards the dereference below. The streamed text is evaluated only when the
    // check fails, which is when error() may be called.
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.name;
  }
}

// Exit code 1 means cancel, so an error needs another code or a signal. The message is the status
// followed by the last line of the error output; the Gtk warning before it is left out. With no
// error output the status stands alone, without a trailing colon.
TEST(ParseDialogOutput, AnyOtherEndIsAnErrorWithTheProgramsLastWords) {
  const auto failed = parse_dialog_output(DialogKind::OpenFile, {.status = {.code = 255}, .out = "", .err = "Gtk-WARNING: x\ncannot open display\n"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "exit code: 255: cannot open display");
  // With signaled set, code holds the signal number instead of an exit code.
  const auto killed = parse_dialog_output(DialogKind::Folder, {.status = {.signaled = true, .code = 9}, .out = "", .err = ""});
  ASSERT_FALSE(killed.has_value());
  EXPECT_EQ(killed.error(), "signal: 9 (SIGKILL)");
}

// A program `name` in `folder` running the shell `script`.
fs::path program(const testkit::TempFolder& folder, std::string_view name, std::string_view script,
                 bool executable = true) {
  const fs::path file = folder / name;
  // The stream is a temporary, so the file is written and closed when this statement ends. That
  // matters because Linux refuses to run a file still open for writing. Opening also truncates, so
  // a second call with the same name replaces the script.
  std::ofstream(file) << "#!/bin/sh\n" << script;
  ::chmod(file.c_str(), executable ? 0755 : 0644);
  return file;
}

TEST(FindDialogProgram, ZenityFirstThenKdialogAlongTheSearchPath) {
  testkit::TempFolder first, second;
  const std::string both = first.path().string() + ":" + second.path().string();
  // Neither folder holds a program yet, so the search comes back empty.
  EXPECT_FALSE(find_dialog_program(both).has_value());
  program(second, "kdialog", "exit 0\n");
  program(first, "zenity", "exit 0\n", false);  // not executable: passed over
  auto found = find_dialog_program(both);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->program, DialogProgram::Kdialog);
  EXPECT_EQ(found->path, second.path() / "kdialog");
  // Now both programs lie in the same folder, so it is the preference for zenity that decides and
  // not the order of the folders.
  const fs::path zenity = program(second, "zenity", "exit 0\n");
  found = find_dialog_program(both);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->program, DialogProgram::Zenity);
  EXPECT_EQ(found->path, zenity);
}

// The caller gets the same empty result as for a cancel, so the warning is the one sign that no
// dialog could be shown.
TEST(ShowNativeDialog, AMissingProgramCountsAsCancelledAndSaysWhy) {
  testkit::TempFolder empty;
  testkit::EnvOverride path("PATH", empty.path().c_str());
  testkit::LogCapture log("warn");
  EXPECT_EQ(show_native_dialog(DialogKind::OpenFile, import_body()), std::nullopt);
  const std::vector<testkit::LogLine> lines = log.lines();
  // Stops the test before lines[0] would be read from an empty list.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, kFileDialogLogTarget);
  EXPECT_EQ(lines[0].message, "could not show a file dialog with zenity or kdialog: neither is installed");
}

// The arguments a stand-in program wrote, one per NUL-ended record.
Args recorded_arguments(const fs::path& file) {
  // If the script never ran, the file is missing and the result is an empty list, which then fails
  // the comparison in the test.
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Args args;
  std::string arg;
  while (std::getline(text, arg, '\0')) args.push_back(arg);
  return args;
}

TEST(ShowNativeDialog, RunsTheProgramWithItsArgumentsAndReadsItsAnswer) {
  testkit::TempFolder bin;
  const fs::path args_file = bin.path() / "args";
  // The script first records its arguments, then answers with two paths. It ends the records with
  // NUL because an argument can contain a line feed, as the one for --separator does, but can
  // never contain a NUL.
  program(bin, "zenity", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + args_file.string() +
                            "'\nprintf '/a/one.png\\n/b/two.png\\n'\n");
  testkit::EnvOverride path("PATH", bin.path().c_str());
  const DialogDescription images{.title = "Add Images", .filters = {{"Images", {"png"}}}};
  const auto picked = show_native_dialog(DialogKind::OpenFiles, images);
  EXPECT_EQ(picked, (std::vector<fs::path>{"/a/one.png", "/b/two.png"}));
  // The expected list comes from dialog_arguments itself, so this checks that the arguments reach
  // the program unchanged and in order; their content is covered by the table test.
  EXPECT_EQ(recorded_arguments(args_file), dialog_arguments(DialogProgram::Zenity, DialogKind::OpenFiles, images));
}

TEST(ShowNativeDialog, ACancelledOrFailedDialogGivesNothing) {
  testkit::TempFolder bin;
  program(bin, "kdialog", "exit 1\n");
  testkit::EnvOverride path("PATH", bin.path().c_str());
  testkit::LogCapture log("warn");
  EXPECT_EQ(show_native_dialog(DialogKind::SaveFile, save_project()), std::nullopt);
  EXPECT_TRUE(log.lines().empty());  // a cancel is the user's choice, not a fault

  // Overwrites the earlier script, so the same call now meets a failure. The result is again
  // empty, but this time a warning is logged that joins the program's name with the status and
  // last error line.
  program(bin, "kdialog", "echo 'cannot connect to X server' >&2\nexit 2\n");
  EXPECT_EQ(show_native_dialog(DialogKind::SaveFile, save_project()), std::nullopt);
  EXPECT_EQ(log.messages(kFileDialogLogTarget),
            std::vector<std::string>{
                "could not show a file dialog with zenity or kdialog: kdialog failed: exit code: 2: cannot connect to X server"});
}

}  // namespace tvl::platform::native_dialogs_test
