// The update tests' App: a headless App without a game whose update services are fakes (a
// check answering a set result, a wall clock, the registry's answers, a launcher that records
// the setup's command line), worker threads run at once on the calling thread unless a test
// asks for real ones, and a monotonic clock the test moves.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/base/app.h"
#include "app/shell/job_pump.h"
#include "app/updates/check.h"
#include "core/base/worker.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "update/update_check.h"

namespace tvl::app {

// Status messages in failure texts.
inline void PrintTo(const StatusMessage& status, std::ostream* out) {
  *out << (status.kind == StatusKind::Error ? "error " : "info ") << '"' << status.text << '"';
}

}  // namespace tvl::app

namespace tvl::app::updates::update_fixture {

using update::UpdateCheckResult;
using update::UpdateDownload;

// A manifest address checks are configured for (never fetched by the fake check).
inline constexpr const char* kConfiguredUrl = "http://127.0.0.1:9/corvane/latest.json";
// An address of a build without updates.
inline constexpr const char* kUnconfiguredUrl = "https://updates.corvane.invalid/corvane/latest.json";

inline update::Manifest sample_manifest(std::string version = "0.3.0") {
  return update::Manifest{std::move(version),
                          "2025-01-31T12:00:00Z",
                          "Faster refits.",
                          "http://127.0.0.1:9/dl/Corvane-setup-0.3.0.exe",
                          12'345'678,
                          std::string(64, 'a'),
                          std::nullopt,
                          std::nullopt};
}

inline UpdateCheckResult available(update::Manifest manifest, bool required = false) {
  return UpdateCheckResult{UpdateCheckResult::Available{std::move(manifest), required}};
}
inline UpdateCheckResult up_to_date() { return UpdateCheckResult{UpdateCheckResult::UpToDate{}}; }
inline UpdateCheckResult failed(std::string error) { return UpdateCheckResult{UpdateCheckResult::Failed{std::move(error)}}; }

// One start of the setup as the recording launcher saw it.
struct Launch {
  std::filesystem::path setup;
  std::vector<std::string> arguments;
};

struct UpdateFixture {
  explicit UpdateFixture(const char* manifest_url = kConfiguredUrl, testkit::HeadlessAppOptions options = plain_options())
      : url_env("TVL_UPDATE_URL", manifest_url), headless(std::move(options)) {
    App& a = app();
    a.env.clock = [this] { return clock_seconds; };
    a.env.update_services.check = [this](std::string_view) {
      ++checks;
      return answer;
    };
    a.env.update_services.unix_now = [this] { return unix_now; };
    a.env.update_services.find_install_location = [this](std::string_view hive) {
      hives.emplace_back(hive);
      return hive == "HKCU" ? found_hkcu : found_hklm;
    };
    a.env.update_services.launch_installer = [this](const std::filesystem::path& setup,
                                                const std::vector<std::string>& arguments) -> update::UpdateResult<void> {
      launches.push_back({setup, arguments});
      if (launch_error) return std::unexpected(update::UpdateError::other(*launch_error));
      return {};
    };
    use_inline_threads();
  }

  static testkit::HeadlessAppOptions plain_options() {
    testkit::HeadlessAppOptions options = testkit::no_game_options(std::make_shared<testkit::FakeHostCtx>());
    return options;
  }

  App& app() { return headless.app(); }
  testkit::FakeHostCtx& host() { return static_cast<testkit::FakeHostCtx&>(*app().main_window.ctx); }

  // A worker runs to its end on the calling thread before the start returns.
  void use_inline_threads() {
    app().env.update_services.start_thread = [](std::function<void()> body, std::function<void(const std::string&)>)
        -> std::expected<void, std::string> {
      body();
      return {};
    };
  }
  void use_real_threads() { app().env.update_services.start_thread = spawn_worker; }
  void refuse_threads() {
    app().env.update_services.start_thread = [](std::function<void()>, std::function<void(const std::string&)>)
        -> std::expected<void, std::string> { return std::unexpected(std::string("Resource temporarily unavailable")); };
  }

  // Applies job messages until `done` holds; false when a generous deadline passed first.
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return headless.pump_until(done, limit);
  }
  void pump() { pump_job_messages(app()); }

  // A check with the result `result` applied (manual unless `automatic`).
  void check_and_apply(UpdateCheckResult result, bool automatic = false);

  std::vector<std::string> hives;
  std::vector<Launch> launches;
  std::optional<std::string> launch_error;
  bool found_hkcu = false;
  bool found_hklm = false;
  UpdateCheckResult answer = up_to_date();
  std::atomic<int> checks = 0;
  uint64_t unix_now = 1'760'000'000;
  double clock_seconds = 1000.0;
  testkit::EnvOverride url_env;
  testkit::HeadlessApp headless;
};

inline void UpdateFixture::check_and_apply(UpdateCheckResult result, bool automatic) {
  answer = std::move(result);
  start_update_check(app(), automatic);
  pump();
}

}  // namespace tvl::app::updates::update_fixture
