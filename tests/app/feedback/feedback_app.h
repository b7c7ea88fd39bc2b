// The Send Feedback tests' fixture: a headless App without a game on a fake clock and a
// recording host handle, a loopback feedback endpoint with a test key, pictures for the main
// window's screenshot, and worker spawners that hold a worker back or cannot start one.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/base/app.h"
#include "app/shell/job_pump.h"
#include "app/base/tasks.h"
#include "core/base/worker.h"
#include "feedback/report.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/loopback_http_server.h"

namespace tvl::app::feedback_window::fixture {

// A key of the endpoint's form for tests; never a real one.
inline constexpr std::string_view kTestKey = "tst-ky-00112233445566778899aabbccddeeff";
inline constexpr std::string_view kReceipt = R"({"id":"r-1","issue_number":7})";
// A remote endpoint the sender refuses before it reaches the network (http to a remote host).
inline constexpr std::string_view kRemoteEndpoint = "http://feedback.example.com/v1/report";

inline testkit::CannedAnswer receipt() {
  return testkit::CannedAnswer::text(201, std::string(kReceipt), "application/json");
}

// An opaque picture as the host delivers the main window's.
inline gui::Image window_picture(int width, int height) {
  gui::Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 200)};
  for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  return image;
}

// Workers the test starts itself (or never), in the order they were asked for.
struct HeldWorkers {
  struct Held {
    std::function<void()> body;
    std::function<void(const std::string&)> on_failure;
  };
  std::vector<Held> held;

  WorkerSpawner spawner() {
    return [this](std::function<void()> body, std::function<void(const std::string&)> on_failure) {
      held.push_back({std::move(body), std::move(on_failure)});
      return std::expected<void, std::string>{};
    };
  }
  // Starts the i-th held worker on a thread of its own.
  void release(size_t i) { (void)spawn_worker(std::move(held.at(i).body), std::move(held.at(i).on_failure)); }
};

// A spawner like a system that has no thread to give.
inline WorkerSpawner refusing_spawner() {
  return [](std::function<void()>, std::function<void(const std::string&)>) {
    return std::expected<void, std::string>(std::unexpected(std::string("Resource temporarily unavailable")));
  };
}

class FeedbackApp {
 public:
  FeedbackApp() {
    app().env.clock = [this] { return seconds; };
    // no endpoint or key from the environment of the test run
    env.push_back(std::make_unique<testkit::EnvOverride>("TVL_FEEDBACK_URL", nullptr));
    env.push_back(std::make_unique<testkit::EnvOverride>("TVL_FEEDBACK_KEY", nullptr));
  }

  App& app() { return headless.app(); }
  feedback::FeedbackForm& form() { return *app().feedback.form; }

  // Serves the endpoint on loopback with `answer`; the test key is set unless `with_key` is false.
  testkit::LoopbackHttpServer& serve(testkit::CannedAnswer answer = receipt(), bool with_key = true) {
    auto started = testkit::LoopbackHttpServer::start(std::chrono::minutes(5));
    if (!started) throw std::runtime_error(started.error());
    server = std::move(*started);
    server->answer("/v1/report", std::move(answer));
    endpoint = server->url("/v1/report");
    env.push_back(std::make_unique<testkit::EnvOverride>("TVL_FEEDBACK_URL", endpoint.c_str()));
    if (with_key) env.push_back(std::make_unique<testkit::EnvOverride>("TVL_FEEDBACK_KEY", kTestKey.data()));
    return *server;
  }
  void remote_endpoint() {
    endpoint = std::string(kRemoteEndpoint);
    env.push_back(std::make_unique<testkit::EnvOverride>("TVL_FEEDBACK_URL", endpoint.c_str()));
  }

  // Applies job messages as frames do until `done` holds; false when a minute passed first.
  bool pump_until(const std::function<bool()>& done) { return headless.pump_until(done); }
  // Until the form's send is over (sent, failed or back to editing).
  bool wait_for_send() {
    return pump_until([this] {
      return app().feedback.form && !std::holds_alternative<feedback::FeedbackSending>(form().state);
    });
  }

  // Answers the main window's oldest screenshot request with a picture; false when none waits.
  bool deliver_screenshot(int width, int height) {
    return ctx->deliver_screenshot(gui::kRootViewport, window_picture(width, height));
  }
  // The same, then waits for the encoded screenshot to be applied.
  bool deliver_and_apply_screenshot(int width, int height) {
    return deliver_screenshot(width, height) && pump_until([this] { return !form().screenshot_requested_at; });
  }

  // A title and a description, the least a report needs.
  void fill() {
    form().title = "Crash when saving";
    form().description = "Steps: open, save.";
  }

  // The bodies of the reports the endpoint received.
  std::vector<std::string> received() const {
    std::vector<std::string> bodies;
    if (server)
      for (const testkit::ServedRequest& request : server->requests()) bodies.push_back(request.body);
    return bodies;
  }

  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  double seconds = 1000.0;  // the App's clock
  std::string endpoint;
  std::unique_ptr<testkit::LoopbackHttpServer> server;
  std::vector<std::unique_ptr<testkit::EnvOverride>> env;
};

// Writes `bytes` to `path` and returns the path.
inline std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}
// A small file with a PNG signature.
inline std::filesystem::path png_file(const std::filesystem::path& path) {
  return write_file(path, std::string("\x89PNG\r\n\x1A\n", 8) + std::string(32, 'p'));
}

}  // namespace tvl::app::feedback_window::fixture
