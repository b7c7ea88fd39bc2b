// A headless App: the application state made by create_app without a window, on a private
// copy of the per-user folders, the sample game and the WolvenKit stand-in. The fixture of
// table tests over the App and of developer commands; `pump_until_idle` plays the frames'
// job pump until the running task is done.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/base/host_ctx.h"
#include "app/model/settings/settings.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/temp_folder.h"
#include "testkit/lib/wolvenkit_control.h"

namespace tvl::testkit {

// Which game the App finds.
enum class HeadlessGame {
  None,                 // no game folder anywhere
  Sample,               // the sample game with Phantom Liberty
  SampleWithoutExpansion,
  SampleWithMods,       // the sample game with Phantom Liberty and its mods setup
  Given,                // the folder in HeadlessAppOptions::game_dir (a game the test made)
};

struct HeadlessAppOptions {
  HeadlessGame game = HeadlessGame::Sample;
  // The game folder for HeadlessGame::Given: one the test made with make_sample_game (with
  // `body_mod` or `mods_in_the_way`, say) or a private copy, which the App may write into.
  std::optional<std::filesystem::path> game_dir{};
  bool wolvenkit = true;               // a private copy of the stand-in
  // Link the game and the CLI through the settings file instead of CP2077_GAME_DIR and
  // WOLVENKIT_CLI.
  bool link_in_settings = false;
  // The settings file (TVL_SETTINGS); the defaults with the update check off when none.
  std::optional<app::settings::Settings> settings{};
  // Raw settings text written instead (a damaged file, say).
  std::optional<std::string> settings_text{};
  // The host handle (a FakeHostCtx); none: no window.
  std::shared_ptr<app::HostCtx> ctx{};
  // XDG_DATA_HOME (the logs and the extraction cache) kept by the caller, so that instances
  // made one after another share what earlier ones extracted; none: a private folder.
  std::optional<std::filesystem::path> data_home{};
  // The extraction cache in the data home starts as a private copy of the sample game's warm
  // cache (warm_cache.h), as after an earlier build of that game: the start body, its arms and
  // what the build took out of the game are read from the cache without running the CLI again.
  // For tests whose checks are not about a first extraction; a sample game only.
  bool warm_cache = false;
};

// A headless App without a game or a CLI, on the host handle `ctx`.
inline HeadlessAppOptions no_game_options(std::shared_ptr<app::HostCtx> ctx) {
  HeadlessAppOptions options;
  options.game = HeadlessGame::None;
  options.wolvenkit = false;
  options.ctx = std::move(ctx);
  return options;
}

// The sample game and the stand-in, with no body loaded at start and no update check.
inline HeadlessAppOptions quiet_start_options() {
  HeadlessAppOptions options;
  app::settings::Settings settings;
  settings.on_start = "nothing";
  settings.check_updates_on_start = false;
  options.settings = settings;
  return options;
}

// The sample game of a kind, generated once per build folder (cached_sample_game) and shared
// read-only; throws std::runtime_error when it cannot be made.
const std::filesystem::path& shared_sample_game(bool phantom_liberty, bool mods = false);

class HeadlessApp {
 public:
  // Sets up the folders and the environment and runs create_app; throws std::runtime_error
  // when the set-up fails.
  explicit HeadlessApp(HeadlessAppOptions options = {});
  ~HeadlessApp();
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  app::App& app() { return *app_; }
  // The private folder holding HOME, the XDG folders and the settings file.
  const std::filesystem::path& scratch() const { return scratch_; }
  std::filesystem::path settings_file() const { return scratch_ / "settings.toml"; }
  // The game folder offered, when any.
  const std::optional<std::filesystem::path>& game_dir() const { return game_dir_; }
  // The stand-in, when offered.
  const WolvenKitStandin* wolvenkit() const { return wolvenkit_.get(); }

  // Applies job messages and times tasks, as frames do, until no task is busy; false when
  // `timeout` passed first.
  bool pump_until_idle(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // Applies job messages as they arrive until `done` holds; false when `timeout` passed first.
  // Waits on the job channel between checks, so a condition the workers bring about is seen
  // as soon as their message is in.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Applies job messages until the loaded body's walk is no longer loading (at once for a
  // body that cannot walk); false when `timeout` passed first. The walk loader holds no busy
  // state, so pump_until_idle does not wait for it; the destructor does.
  bool wait_for_walk(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Applies job messages until no background loader of the process (reference head, nipple
  // overlay) runs any more and its result has been applied; false when `timeout` passed first. The destructor waits the same way.
  bool wait_for_loaders(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Loads the slider sets in `slider_set_folders` and the body at `row` of the body list,
  // selects the sample set "Sample V bodies", prepares it and waits for the body's loaders:
  // the loaded body shaped by the sample set, as most build tests start. The error says which
  // step did not come about (with the status text).
  std::expected<void, std::string> load_body_with_sample_set(std::size_t row,
                                                              const std::vector<std::filesystem::path>& slider_set_folders);

 private:
  void set_env(const char* name, const std::optional<std::string>& value);

  TempFolder scratch_folder_{"corvane-headless-app"};
  std::filesystem::path scratch_ = scratch_folder_.path();
  std::optional<std::filesystem::path> game_dir_;
  std::unique_ptr<WolvenKitStandin> wolvenkit_;
  std::vector<std::unique_ptr<EnvOverride>> env_;
  std::unique_ptr<app::App> app_;
};

}  // namespace tvl::testkit
