// Whole builds end to end on the sample game and the WolvenKit stand-in: a project file made
// here (female V's plain body shaped by the sample slider set, physics on) built by
// `corvane-dev build-project` as a plain archive, as a REDmod and as an export, and by the same
// headless App path in this process. What lands in the game is checked file by file, every
// glTF the build wrote passes the Khronos validator, and a second identical build runs no
// extraction or export of a game file again. Each test's cache starts as the shared warm cache
// of the sample game (testkit/lib/warm_cache.h): the cold first build is that cache's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/app.h"
#include "app/bodies/slider_sets.h"
#include "app/build/start_build.h"
#include "app/shell/frame.h"
#include "app/model/project/project.h"
#include "app/project/open.h"
#include "app/wardrobe/listing.h"
#include "platform/process.h"
#include "red4/error.h"
#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "red4/game/mod_output.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/commands.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/sample_game_cache.h"
#include "testkit/lib/sample_slider_sets.h"
#include "testkit/lib/warm_cache.h"
#include "testkit/lib/wolvenkit_control.h"

namespace tvl::app::build::build_project_test {

namespace fs = std::filesystem;

constexpr std::string_view kModName = "e2e body";  // sanitised to "e2e_body"
constexpr std::string_view kStem = "e2e_body";

// A project of female V's plain body with two sliders moved and physics on.
project::Project sample_project(const fs::path& slider_sets) {
  project::Project project;
  const std::string plain(red4::GAME_BODIES[0].depot_path);
  project.body = {"Player body (feminine)", plain, std::nullopt};
  project.config = project::ProjectConfig{std::string(testkit::kSampleSliderSetName), slider_sets / testkit::kSampleSliderSetFile};
  project.values = {{std::string(testkit::kSampleChestSlider), 0.6f}, {std::string(testkit::kSampleHipsSlider), 0.3f}};
  project.output.mod_name = kModName;
  project.include = {{"Player body (feminine)", plain, std::nullopt, true}};
  project::GroupSettings female;
  female.physics.enabled = true;
  project.groups["female_v"] = female;
  return project;
}

// Every file below `folder` with the extension `extension`.
std::vector<std::string> files_below(const fs::path& folder, std::string_view extension) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == extension) files.push_back(entry.path().string());
  return files;
}

// Runs the Khronos glTF validator over `files`: whether none has an error, and its report.
std::pair<bool, std::string> validate_glb(const std::vector<std::string>& files) {
  platform::ProcessCommand command;
  command.program = "/usr/bin/node";
  command.args = {std::string(CORVANE_SOURCE_DIR) + "/tests/red4/glb/validate_glb.js"};
  command.args.insert(command.args.end(), files.begin(), files.end());
  auto run = platform::run_captured(command, std::chrono::minutes(5));
  if (!run) return {false, "could not run the validator"};
  return {run->status.success(), run->out + run->err};
}

// The folders and tools of one test: a private copy of the sample game (builds deploy into
// it), its slider sets in the per-user configuration folder, the stand-in with its call log,
// a settings file and the project file.
class BuildProject : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-build-project-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    const testkit::CachedGame cached = testkit::cached_sample_game({});
    game_ = scratch_ / "game";
    testkit::private_game_copy(cached.game, game_);
    for (const char* folder : {"home", "data", "out"}) fs::create_directories(scratch_ / folder);
    // what the game gives is extracted already, as after an earlier build of this game
    testkit::warm_sample_cache(scratch_ / "data" / "tavrel" / "cache");
    fs::create_directories(scratch_ / "config" / "tavrel");
    fs::copy(cached.slider_sets, scratch_ / "config" / "tavrel" / "configs", fs::copy_options::recursive);
    std::ofstream(settings_file()) << "check_updates_on_start = false\non_start = \"nothing\"\n";
    auto written = project::write_project_file(sample_project(scratch_ / "config" / "tavrel" / "configs"), project_file());
    ASSERT_TRUE(written) << written.error();
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(scratch_, error);
  }

  fs::path settings_file() const { return scratch_ / "settings.toml"; }
  fs::path project_file() const { return scratch_ / "body.corv"; }
  fs::path raw_folder() const { return scratch_ / "data" / "tavrel" / "cache" / "build" / kStem / "raw"; }

  // What one run of the command printed.
  struct Run {
    int code = -1;
    std::string out;
    std::string err;
  };

  Run build_project(std::vector<std::string> destination) const {
    platform::ProcessCommand command;
    command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
    command.args = {"build-project", game_.string(), project_file().string()};
    command.args.insert(command.args.end(), destination.begin(), destination.end());
    command.args.push_back("--timings");
    command.env = {{"HOME", (scratch_ / "home").string()},
                   {"XDG_CONFIG_HOME", (scratch_ / "config").string()},
                   {"XDG_DATA_HOME", (scratch_ / "data").string()},
                   {"TVL_SETTINGS", settings_file().string()},
                   {"CP2077_GAME_DIR", game_.string()},
                   {"WOLVENKIT_CLI", standin_.exe().string()}};
    // a generous deadline: the sanitizer build on a busy machine takes many minutes
    auto run = platform::run_captured(command, std::chrono::minutes(25));
    EXPECT_TRUE(run.has_value());
    if (!run) return {};
    return {run->status.code, run->out, run->err};
  }

  // The summary line: the first line of standard output.
  static std::string summary_line(const Run& run) { return run.out.substr(0, run.out.find('\n')); }

  // The marker beside a deployed archive, read as JSON.
  static nlohmann::json read_marker(const fs::path& archive) {
    std::ifstream in(red4::ownership_marker_path(archive));
    return nlohmann::json::parse(in);
  }

  fs::path scratch_;
  fs::path game_;
  testkit::WolvenKitStandin standin_;
};

TEST_F(BuildProject, DeploysAsArchiveAndRedmodAndExportsWithoutExtractingTwice) {
  // a plain archive in archive/pc/mod, its marker beside it and the built-with marker inside
  const Run plain = build_project({"--install", "archive"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  const fs::path archive = red4::mod_archive_path(red4::GameInstall{game_, true}, red4::ModLayout::Archive, kModName);
  EXPECT_EQ(archive, game_ / "archive" / "pc" / "mod" / "e2e_body.archive");
  ASSERT_TRUE(fs::is_regular_file(archive)) << plain.out << plain.err;
  const nlohmann::json marker = read_marker(archive);
  EXPECT_EQ(marker["tool"], "tavrel");
  const std::size_t files = marker["files"].size();
  EXPECT_GT(files, 2u);
  // a garment the body's change does not reach stays the game's own and out of the mod: a success
  EXPECT_EQ(summary_line(plain),
            fmt::format("Deployed {} (1 body, {} files); 1 unchanged, left out", red4::display_path(archive), files))
      << plain.out;
  auto index = red4::read_archive_index(archive);
  ASSERT_TRUE(index) << index.error().display();
  EXPECT_TRUE(index->contains_path(red4::kBuiltMarkerDepotPath));
  for (const auto& file : marker["files"]) EXPECT_TRUE(index->contains_path(file.get<std::string>())) << file;
  EXPECT_NE(plain.out.find("\ntimings:\n  load "), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("s Packing archive (WolvenKit pack)...\n"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("s pack "), std::string::npos) << "the pack run is timed: " << plain.out;

  // every glTF the build wrote passes the validator
  const std::vector<std::string> glbs = files_below(raw_folder(), ".glb");
  ASSERT_FALSE(glbs.empty());
  const auto [valid, report] = validate_glb(glbs);
  EXPECT_TRUE(valid) << report;

  // a REDmod: the archive below mods/<stem>/archives and its info.json, read by python
  const Run redmod = build_project({"--install", "redmod"});
  ASSERT_EQ(redmod.code, 0) << redmod.err;
  const fs::path redmod_archive = game_ / "mods" / kStem / "archives" / "e2e_body.archive";
  ASSERT_TRUE(fs::is_regular_file(redmod_archive));
  EXPECT_EQ(summary_line(redmod),
            fmt::format("Deployed {} (1 body, {} files); 1 unchanged, left out", red4::display_path(redmod_archive),
                        read_marker(redmod_archive)["files"].size()));
  platform::ProcessCommand python;
  python.program = "/usr/bin/python3";
  python.args = {"-c", "import json, sys; info = json.load(open(sys.argv[1], encoding='utf-8')); print(info['name'])",
                 (game_ / "mods" / kStem / "info.json").string()};
  auto read = platform::run_captured(python, std::chrono::minutes(1));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->status.success()) << read->err;
  EXPECT_FALSE(read->out.empty());

  // an export to a chosen file: nothing in the game changes, no game mesh is taken out again
  const std::size_t calls_before = standin_.calls().size();
  const fs::path exported = scratch_ / "out" / "body.archive";
  const Run exporting = build_project({"--export", exported.string()});
  ASSERT_EQ(exporting.code, 0) << exporting.err;
  ASSERT_TRUE(fs::is_regular_file(exported));
  EXPECT_TRUE(summary_line(exporting).starts_with(fmt::format("Exported {} (1 body, ", red4::display_path(exported))))
      << exporting.out;
  const std::vector<testkit::WolvenKitCall> calls = standin_.calls();
  ASSERT_GT(calls.size(), calls_before);
  for (std::size_t i = calls_before; i < calls.size(); ++i) {
    ASSERT_FALSE(calls[i].args.empty());
    EXPECT_NE(calls[i].args.front(), "unbundle") << "a warm build extracts nothing";
    EXPECT_NE(calls[i].args.front(), "export") << "a warm build exports no game mesh";
  }
}

TEST_F(BuildProject, TheHeadlessAppBuildsTheSameProject) {
  testkit::HeadlessAppOptions options = testkit::quiet_start_options();
  options.game = testkit::HeadlessGame::None;  // the private copy, through the settings
  options.settings->game_dir = game_;
  options.data_home = scratch_ / "data";
  testkit::HeadlessApp headless(std::move(options));
  App& app = headless.app();
  ASSERT_TRUE(app.env.game && app.env.wolvenkit_cli);
  bodies::load_slider_sets_from(app, {scratch_ / "config" / "tavrel" / "configs"});
  watch_phantom_liberty(app);

  project::open_project_from(app, project_file());
  // the frames' steps until the body is in and its garments are listed
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (app.tasks.busy || app.body_list.loading || app.wardrobe.listing_running) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the project's body and garments in time";
    ASSERT_TRUE(headless.pump_until_idle());
    wardrobe::auto_list_garments(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(app.shaping.loaded) << app.tasks.status.text;
  ASSERT_EQ(app.project.path, project_file());

  const fs::path exported = scratch_ / "out" / "headless.archive";
  BuildStartSeams seams;
  seams.showcase = [](std::function<void()>, std::function<void(const std::string&)>) -> std::expected<void, std::string> {
    return {};
  };
  ASSERT_EQ(start_build_with(app, {BuildDestination::Export{exported}}, seams), std::nullopt);
  ASSERT_TRUE(headless.pump_until_idle(std::chrono::minutes(10)));
  EXPECT_EQ(app.tasks.status.kind, StatusKind::Info) << app.tasks.status.text;
  EXPECT_TRUE(app.tasks.status.text.starts_with(fmt::format("Exported {} (1 body, ", red4::display_path(exported))))
      << app.tasks.status.text;
  auto index = red4::read_archive_index(exported);
  ASSERT_TRUE(index) << index.error().display();
  EXPECT_TRUE(index->contains_path(red4::kBuiltMarkerDepotPath));
  const fs::path body_glb = red4::depot_to_local_path(raw_folder(), red4::GAME_BODIES[0].depot_path).replace_extension("glb");
  EXPECT_TRUE(fs::is_regular_file(body_glb)) << "the loaded body's glTF, rewritten from its shaped positions";
}

}  // namespace tvl::app::build::build_project_test
