// Fixtures of the pipeline tests: a scratch game folder whose content archive a test fills
// with synthetic resources, a private copy of the WolvenKit stand-in with its call log, the
// pipeline context over both, and the progress texts and log records of the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "red4/game/depot_path.h"
#include "red4/game/install.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/files.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/rdar_writer.h"
#include "testkit/lib/walk_builder.h"
#include "testkit/lib/wolvenkit_control.h"
#include "tests/testkit/wolvenkit/standin_fixtures.h"

namespace tvl::red4::pipeline_test {

namespace fs = std::filesystem;
using testkit::RdarFile;

// Runs the CLI through another runner and then lets the test move what it wrote.
class AfterRunner final : public WolvenKitRunner {
 public:
  using After = std::function<void(const WolvenKitArgs& args)>;
  AfterRunner(const WolvenKitRunner& inner, After after) : inner_(inner), after_(std::move(after)) {}
  Red4Result<std::string> run(const WolvenKitArgs& args) const override {
    auto output = inner_.run(args);
    if (output) after_(args);
    return output;
  }

 private:
  const WolvenKitRunner& inner_;
  After after_;
};

// The file of a resource document's bytes.
inline std::string mesh_resource() {
  using namespace testkit::standin_test;
  return testkit::resource_bytes(mesh_of(testkit::build_glb(body_scene())));
}

// An .anims resource whose export holds `scene`'s animations.
inline std::string anims_resource(const testkit::WalkBuildScene& scene) {
  testkit::AnimsResource anims;
  anims.glb = testkit::build_walk_glb(scene);
  for (const auto& animation : scene.animations) anims.animation_names.push_back(animation.name);
  return testkit::resource_bytes(testkit::anims_document(anims));
}

// A material instance resource whose albedo is a skin texture.
inline std::string material_resource() {
  const std::vector<testkit::MaterialTexture> textures = {
      {"Albedo", "base\\characters\\common\\skin\\textures\\pwa_body_d01.xbm"}};
  return testkit::resource_bytes(testkit::material_instance_document("base\\materials\\skin.mt", textures));
}

// The files below `folder` as relative generic paths (links not followed).
inline std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_directory()) files.insert(it->path().lexically_relative(folder).generic_string());
  return files;
}

inline std::string read_text(const fs::path& path) { return testkit::standin_test::file_bytes(path); }

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() : cli(standin.exe(), standin.material_depot()), game{tree.game(), false}, ctx{tree.root() / "cache", cli, game} {
    cli.time_limit = std::chrono::seconds(120);
  }
  void SetUp() override { log_.emplace("debug"); }
  void TearDown() override { log_.reset(); }

  // The game's content archive holding `files` (replacing an earlier one).
  void game_files(const std::vector<RdarFile>& files) const {
    auto written = testkit::write_rdar(tree.game() / "archive/pc/content/basegame_1_engine.archive", files);
    ASSERT_TRUE(written.has_value()) << written.error();
  }

  // A progress callback that records every text.
  StatusFn recorder() {
    return [this](std::string_view text) {
      std::lock_guard lock(status_mutex_);
      statuses.emplace_back(text);
    };
  }

  // The stand-in's failure modes and exit-code profile; each call replaces the control file.
  void real_profile() const {
    testkit::WolvenKitControl control;
    control.profile = testkit::WolvenKitProfile::Real;
    standin.control(control);
  }
  // The real CLI's exit codes with `rules` on top; each call replaces the control file.
  void real_rules(std::vector<testkit::WolvenKitRule> rules) const {
    testkit::WolvenKitControl control;
    control.profile = testkit::WolvenKitProfile::Real;
    control.rules = std::move(rules);
    standin.control(control);
  }
  // Runs of `command` report as usual but write no file.
  void write_nothing(std::string command) const {
    testkit::WolvenKitRule rule;
    rule.command = std::move(command);
    rule.write_nothing = true;
    with_rule(rule);
  }
  // Runs of `command` print `message` as an error and exit with `code`.
  void fail_runs(std::string command, int code, std::string message) const {
    testkit::WolvenKitRule rule;
    rule.command = std::move(command);
    rule.exit_code = code;
    rule.message = std::move(message);
    with_rule(rule);
  }
  // Every run sleeps first, so runs of several workers overlap.
  void slow_runs(int sleep_ms) const {
    testkit::WolvenKitRule rule;
    rule.sleep_ms = sleep_ms;
    with_rule(rule);
  }
  // `convert d` does not rebuild the file named so and, as the real CLI does, still exits 0.
  void skip_conversion(std::string file) const {
    testkit::WolvenKitControl control;
    control.profile = testkit::WolvenKitProfile::Real;
    control.convert_skip.push_back(std::move(file));
    standin.control(control);
  }

  std::vector<std::string> warnings(std::string_view target = kPipelineLogTarget) const {
    return log_->messages(log::Level::Warn, target);
  }
  std::vector<std::string> infos(std::string_view target = kPipelineLogTarget) const {
    return log_->messages(log::Level::Info, target);
  }

  // The local file of a depot path in the cache's extract folder.
  fs::path extracted(std::string_view depot_path) const { return depot_to_local_path(extract_folder(ctx), depot_path); }

  // Leftovers of a staged or temporary write anywhere in the cache.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(ctx.cache, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".staging-") || name.find(".tmp-") != std::string::npos) found.push_back(name);
    }
    return found;
  }

  void with_rule(const testkit::WolvenKitRule& rule) const {
    testkit::WolvenKitControl control;
    control.rules.push_back(rule);
    standin.control(control);
  }

  testkit::GameTree tree;
  testkit::WolvenKitStandin standin;
  WolvenKitCli cli;
  GameInstall game;
  PipelineContext ctx;
  std::vector<std::string> statuses;

 private:
  std::optional<testkit::LogCapture> log_;
  std::mutex status_mutex_;
};

}  // namespace tvl::red4::pipeline_test
