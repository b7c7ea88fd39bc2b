#include "platform/shell.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/search_path.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/temp_folder.h"

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: only a broken opener waits this long.
constexpr auto kShellDeadline = 30s;

// Polls `done` every 10 ms until it holds or the deadline passes.
template <typename Condition>
bool shell_wait_until(Condition done) {
  const auto give_up = std::chrono::steady_clock::now() + kShellDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// True when no process `pid` exists any more, not even as a zombie.
bool no_such_process(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// A scratch folder that is the whole PATH for the test: recording stand-ins of gdbus and
// xdg-open go in it, and no other program is found. The fixture removes the folder itself, and
// only once every recorder that started has ended: a recorder still moving its files would
// race the removal.
class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvane-shell-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
    dir_ = pattern;
    fs::create_directories(dir_ / "bin");
    path_ = std::make_unique<testkit::EnvOverride>("PATH", (dir_ / "bin").c_str());
  }
  void TearDown() override {
    path_.reset();
    if (dir_.empty()) return;
    for (const char* name : {"gdbus", "xdg-open"}) {
      // A recorder that started writes its pid first; wait for it to finish and be reaped.
      if (!fs::exists(dir_ / (std::string(name) + ".pid.part")) && !fs::exists(dir_ / (std::string(name) + ".pid")))
        continue;
      if (const std::optional<pid_t> pid = recorded_pid(name)) {
        EXPECT_TRUE(shell_wait_until([&] { return no_such_process(*pid); })) << name << " " << *pid << " never ended";
      }
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
    EXPECT_FALSE(ec) << "removing " << dir_ << ": " << ec.message();
  }

  // A recorder named `name` on PATH: writes its arguments one per line in brackets to
  // `{name}.args`, its process id to `{name}.pid`, then, when `hold`, waits until the file
  // "release" exists. Only shell built-ins and absolute programs: PATH holds nothing else.
  void recorder(const std::string& name, bool hold = false) const {
    const fs::path file = dir_ / "bin" / name;
    const std::string out = (dir_ / name).string();
    std::ofstream script(file);
    script << "#!/bin/sh\n"
           << "echo $$ > '" << out << ".pid.part'\n"
           << "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << out << ".args.part'\n"
           << "/bin/mv '" << out << ".args.part' '" << out << ".args'\n"
           << "/bin/mv '" << out << ".pid.part' '" << out << ".pid'\n";
    if (hold) script << "while [ ! -e '" << (dir_ / "release").string() << "' ]; do /bin/sleep 0.05; done\n";
    script.close();
    ::chmod(file.c_str(), 0755);
  }

  // The arguments the recorder `name` got, once it has written them; none when it never ran.
  std::optional<std::vector<std::string>> recorded(const std::string& name) const {
    const fs::path file = dir_ / (name + ".args");
    if (!shell_wait_until([&] { return fs::exists(file); })) return std::nullopt;
    std::ifstream in(file);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line.substr(1, line.size() - 2));
    return args;
  }

  // The recorder's process id, once written.
  std::optional<pid_t> recorded_pid(const std::string& name) const {
    const fs::path file = dir_ / (name + ".pid");
    if (!shell_wait_until([&] { return fs::exists(file); })) return std::nullopt;
    std::ifstream in(file);
    long pid = 0;
    in >> pid;
    return pid > 0 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
  }

  fs::path dir_;
  std::unique_ptr<testkit::EnvOverride> path_;
};

TEST(FileUri, PercentEncodesAllButUnreservedBytesAndSlashes) {
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"/home/v/mods/corvane-mod.archive", "file:///home/v/mods/corvane-mod.archive"},
      {"/games/Cyberpunk 2077/archive/pc/mod/a~b_c.archive", "file:///games/Cyberpunk%202077/archive/pc/mod/a~b_c.archive"},
      {"/it's [1]/100%", "file:///it%27s%20%5B1%5D/100%25"},
      {"/\xc3\xa9t\xc3\xa9", "file:///%C3%A9t%C3%A9"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(file_uri(path), uri) << path;
}

TEST(SearchPath, FirstExecutableFileAlongThePath) {
  const testkit::TempFolder folder;
  const fs::path& base = folder.path();
  fs::create_directories(base / "a");
  fs::create_directories(base / "b");
  fs::create_directories(base / "b" / "tool.d");
  const std::string search = (base / "a").string() + "::" + (base / "b").string();
  std::ofstream(base / "a" / "tool") << "#!/bin/sh\n";
  ::chmod((base / "a" / "tool").c_str(), 0644);  // not executable: passed over
  EXPECT_FALSE(find_on_search_path("tool", search).has_value());
  std::ofstream(base / "b" / "tool") << "#!/bin/sh\n";
  ::chmod((base / "b" / "tool").c_str(), 0755);
  EXPECT_EQ(find_on_search_path("tool", search), base / "b" / "tool");
  EXPECT_FALSE(find_on_search_path("tool.d", search).has_value());  // a folder is no program
  EXPECT_FALSE(find_on_search_path("", search).has_value());
}

TEST_F(ShellFixture, RevealAsksTheFileManagerThroughGdbusWithTheFilesUri) {
  recorder("gdbus");
  recorder("xdg-open");
  ASSERT_TRUE(reveal_in_file_manager("/games/Cyberpunk 2077/archive/pc/mod/corvane-mod.archive").has_value());
  const std::vector<std::string> expected = {"call",
                                             "--session",
                                             "--dest",
                                             "org.freedesktop.FileManager1",
                                             "--object-path",
                                             "/org/freedesktop/FileManager1",
                                             "--method",
                                             "org.freedesktop.FileManager1.ShowItems",
                                             "['file:///games/Cyberpunk%202077/archive/pc/mod/corvane-mod.archive']",
                                             ""};
  EXPECT_EQ(recorded("gdbus"), expected);
  EXPECT_FALSE(fs::exists(dir_ / "xdg-open.args"));
}

TEST_F(ShellFixture, RevealOpensTheFolderWithXdgOpenWhenGdbusCannotStart) {
  recorder("xdg-open");
  // A gdbus that is no program at all (not executable) counts as missing too.
  std::ofstream(dir_ / "bin" / "gdbus") << "#!/bin/sh\n";
  ASSERT_TRUE(reveal_in_file_manager("/games/Cyberpunk 2077/archive/pc/mod/corvane-mod.archive").has_value());
  EXPECT_EQ(recorded("xdg-open"), std::vector<std::string>{"/games/Cyberpunk 2077/archive/pc/mod"});
}

TEST_F(ShellFixture, NoOpenerOnThePathIsTheSystemError) {
  const auto revealed = reveal_in_file_manager("/tmp/x.archive");
  ASSERT_FALSE(revealed.has_value());
  EXPECT_EQ(revealed.error(), std::make_error_code(std::errc::no_such_file_or_directory));
  const auto opened = open_with_default_app("https://example.invalid/");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST_F(ShellFixture, OpenHandsTheTargetToXdgOpenAsItsOneArgument) {
  recorder("xdg-open");
  ASSERT_TRUE(open_with_default_app("/home/v/my mods/a \"b\" $c;d").has_value());
  EXPECT_EQ(recorded("xdg-open"), std::vector<std::string>{"/home/v/my mods/a \"b\" $c;d"});
}

TEST_F(ShellFixture, OpenAsksTheDesktopPortalThroughGdbusWhenXdgOpenIsMissing) {
  recorder("gdbus");
  ASSERT_TRUE(open_with_default_app("/home/v/.local/share/tavrel/docs/index.html").has_value());
  const std::vector<std::string> expected = {"call",
                                             "--session",
                                             "--dest",
                                             "org.freedesktop.portal.Desktop",
                                             "--object-path",
                                             "/org/freedesktop/portal/desktop",
                                             "--method",
                                             "org.freedesktop.portal.OpenURI.OpenURI",
                                             "",
                                             "'file:///home/v/.local/share/tavrel/docs/index.html'",
                                             "@a{sv} {}"};
  EXPECT_EQ(recorded("gdbus"), expected);
}

TEST(OpenerErrorText, NamesTheMissingOpenersElseTheSystemText) {
  EXPECT_EQ(opener_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "no program to open it is installed (xdg-open or gdbus)");
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  EXPECT_EQ(opener_error_text(denied), denied.message());
}

TEST_F(ShellFixture, TheCallerDoesNotWaitAndTheEndedOpenerIsReaped) {
  recorder("gdbus", /*hold=*/true);
  ASSERT_TRUE(reveal_in_file_manager("/tmp/held.archive").has_value());
  const std::optional<pid_t> pid = recorded_pid("gdbus");
  ASSERT_TRUE(pid.has_value());
  // The call came back while the opener still runs: it waits for the release file.
  EXPECT_EQ(::kill(*pid, 0), 0);
  EXPECT_FALSE(fs::exists(dir_ / "release"));
  std::ofstream(dir_ / "release").close();
  // Once it exits the waiter reaps it: no zombie stays behind.
  EXPECT_TRUE(shell_wait_until([&] { return no_such_process(*pid); })) << "process " << *pid << " still listed";
}

TEST_F(ShellFixture, TheSystemOpenerIsTheTwoOpeners) {
  recorder("xdg-open");
  const ShellOpener opener = system_shell_opener();
  ASSERT_TRUE(opener.open("/tmp/settings.toml").has_value());
  EXPECT_EQ(recorded("xdg-open"), std::vector<std::string>{"/tmp/settings.toml"});
}

}  // namespace
}  // namespace tvl::platform
