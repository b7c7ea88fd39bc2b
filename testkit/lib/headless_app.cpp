// The headless App fixture.
#include "testkit/lib/headless_app.h"

#include <stdlib.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "app/bodies/body_load.h"
#include "app/bodies/slider_sets.h"
#include "app/shell/job_pump.h"
#include "app/base/jobs.h"
#include "app/preview/body_follow.h"
#include "app/preview/head.h"
#include "app/render/rig.h"
#include "app/preview/walk.h"
#include "app/kit/settings/settings_file.h"
#include "app/shell/startup.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "core/base/atomic_file.h"
#include "testkit/lib/sample_game_cache.h"
#include "testkit/lib/sample_slider_sets.h"
#include "testkit/lib/warm_cache.h"

namespace tvl::testkit {

namespace {

namespace fs = std::filesystem;

// The frame's first steps: the job messages applied, then the preview following the body.
void pump_frame_jobs(app::App& app) {
  // Messages go first, so that a body one of them has just put in place is followed in the same
  // pass and not one pass later.
  app::pump_job_messages(app);
  app::preview::follow_loaded_body(app);
}

}  // namespace

// The first call for a pair of switches asks cached_sample_game for the folder, and later calls
// return the stored path. The mutex is held through that work, so two threads asking for the same
// game do not both make it. When cached_sample_game throws, nothing is stored and the next call
// tries again.
const fs::path& shared_sample_game(bool phantom_liberty, bool mods) {
  static std::mutex mutex;
  // The returned reference points into this map. A std::map leaves its elements in place when
  // others are added, so the reference stays valid.
  static std::map<std::pair<bool, bool>, fs::path> folders;  // by (expansion, mods)
  std::lock_guard lock(mutex);
  const std::pair key(phantom_liberty, mods);
  if (auto it = folders.find(key); it != folders.end()) return it->second;
  CachedGame game = cached_sample_game({.phantom_liberty = phantom_liberty, .mods = mods});
  return folders.emplace(key, std::move(game.game)).first->second;
}

HeadlessApp::HeadlessApp(HeadlessAppOptions options) {
  for (const char* folder : {"home", "config", "data"}) fs::create_directories(scratch_ / folder);
  set_env("HOME", (scratch_ / "home").string());
  set_env("XDG_CONFIG_HOME", (scratch_ / "config").string());
  const fs::path data_home = options.data_home.value_or(scratch_ / "data");
  set_env("XDG_DATA_HOME", data_home.string());
  set_env("TVL_SETTINGS", settings_file().string());

  if (options.game == HeadlessGame::Given) {
    if (!options.game_dir) throw std::runtime_error("HeadlessGame::Given needs a game folder");
    game_dir_ = options.game_dir;
  } else if (options.game != HeadlessGame::None) {
    // Sample asks for (true, false), SampleWithMods for (true, true) and SampleWithoutExpansion
    // for (false, false); None gets past both branches with game_dir_ empty.
    game_dir_ = shared_sample_game(options.game != HeadlessGame::SampleWithoutExpansion,
                                   options.game == HeadlessGame::SampleWithMods);
  }
  if (options.warm_cache) {
    if (options.game == HeadlessGame::None || options.game == HeadlessGame::Given)
      throw std::runtime_error("a warm cache is made for the sample games only");
    // where the App keeps its extraction cache: <XDG_DATA_HOME>/tavrel/cache
    warm_sample_cache(data_home / "tavrel" / "cache",
                      {.phantom_liberty = options.game != HeadlessGame::SampleWithoutExpansion,
                       .mods = options.game == HeadlessGame::SampleWithMods});
  }
  if (options.wolvenkit) wolvenkit_ = std::make_unique<WolvenKitStandin>();

  app::settings::Settings settings;
  // Settings passed by the caller replace the whole object on the next line, this switch included,
  // so such a caller decides about the update check.
  settings.check_updates_on_start = false;
  if (options.settings) settings = *options.settings;
  // The game and the CLI are linked by one route at a time: either the two settings fields are
  // filled, or the two variables set below get values. A test of one route would prove nothing if
  // the other were filled as well.
  const bool in_settings = options.link_in_settings;
  if (in_settings && game_dir_) settings.game_dir = *game_dir_;
  if (in_settings && wolvenkit_) settings.wolvenkit_cli = wolvenkit_->exe();
  set_env("CP2077_GAME_DIR", !in_settings && game_dir_ ? std::optional(game_dir_->string()) : std::nullopt);
  set_env("WOLVENKIT_CLI", !in_settings && wolvenkit_ ? std::optional(wolvenkit_->exe().string()) : std::nullopt);

  // Raw text wins over the Settings object, which is then not written at all. With
  // link_in_settings the text itself has to name the game and the CLI, because the variables were
  // left without values.
  if (options.settings_text) {
    if (auto written = write_file_atomically(settings_file(), *options.settings_text, "toml.tmp"); !written)
      throw std::runtime_error("the settings file could not be written: " + written.error());
  } else if (auto saved = app::settings::save_settings_to(settings, settings_file()); !saved) {
    throw std::runtime_error("the settings file could not be written: " + saved.error());
  }

  // This comes last because the App is to start with the environment, the warm cache and the
  // settings file already in place.
  app_ = app::create_app({.ctx = options.ctx, .args = {"corvane"}});
}

HeadlessApp::~HeadlessApp() {
  // the walk loader holds no busy state: let it deliver before its folders go
  wait_for_walk(std::chrono::seconds(60));
  wait_for_loaders(std::chrono::seconds(60));
  // The App goes first, while the overrides it was started under still stand. The scratch folder
  // outlives both, since members are destroyed in reverse order and scratch_folder_ is declared
  // first.
  app_.reset();
  env_.clear();
}

void HeadlessApp::set_env(const char* name, const std::optional<std::string>& value) {
  env_.push_back(std::make_unique<EnvOverride>(name, value ? value->c_str() : nullptr));
}

// Pumps at least once, even with a zero timeout, and tests for idleness before the deadline, so a
// task that ends in the last pass still counts as done.
bool HeadlessApp::pump_until_idle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump_frame_jobs(*app_);
    app::track_task_status(*app_);
    if (!app_->tasks.busy) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool HeadlessApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // how long one wait on the channel lasts before `done` is asked again without a message
  constexpr std::chrono::milliseconds kChannelWait{20};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    app::pump_job_messages(*app_);
    if (done()) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // The wait is cut to the time left: with 7 ms to go it lasts at most 7 ms, not 20.
    app::pump_job_messages_for(*app_, std::min<std::chrono::nanoseconds>(left, kChannelWait));
  }
}

bool HeadlessApp::wait_for_walk(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const app::App& app = *app_;
    const bool walking_body = app.shaping.loaded && app.shaping.loaded->rig && app::preview::can_walk(*app.shaping.loaded->rig);
    if (!walking_body || app::preview::walk_source(app.preview.motion.walk) != "loading") return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump_frame_jobs(*app_);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool HeadlessApp::wait_for_loaders(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // the count drops after the loader's message is sent, so one more pump applies it
    const bool running = app::running_background_loaders() > 0;
    pump_frame_jobs(*app_);
    // This tests the count read before the pump. Reading it again here would let a loader finish
    // between the pump and the test, and its message would stay unapplied.
    if (!running) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::expected<void, std::string> HeadlessApp::load_body_with_sample_set(
    std::size_t row, const std::vector<std::filesystem::path>& slider_set_folders) {
  app::App& app = *app_;
  app::bodies::load_slider_sets_from(app, slider_set_folders);
  if (row >= app.body_list.entries.size()) return std::unexpected(fmt::format("no body at row {}", row));
  app::bodies::load_body(app, app.body_list.entries[row]);
  if (!pump_until_idle()) return std::unexpected("the body load did not end: " + app.tasks.status.text);
  if (!app.shaping.loaded) return std::unexpected("no body loaded: " + app.tasks.status.text);
  // There is no early exit, so when several sets carry the sample name the last one is selected.
  for (const std::size_t index : app::bodies::slider_sets_for_body(app))
    if (app.shaping.slider_sets[index].config.name == kSampleSliderSetName) app.shaping.selected_slider_set = index;
  if (!app.shaping.selected_slider_set) return std::unexpected(fmt::format("no slider set named {}", kSampleSliderSetName));
  app::bodies::prepare_slider_set(app);
  // Nothing is pumped between the call and this test, so prepare_slider_set has to fill the morph
  // before it returns.
  if (!app.shaping.morph) return std::unexpected("the slider set was not prepared: " + app.tasks.status.text);
  if (!wait_for_loaders()) return std::unexpected(std::string("the body's loaders did not end"));
  return {};
}

}  // namespace tvl::testkit
