/*
 * Runs background loaders against a bare App and reads the messages they post to its job channel.
 * A latch holds the fake work open, so the running count can be read while the loader is surely
 * alive; releasing it lets the result through. The count is reached without an App, so the tests
 * compare it with its value before the start. The last test starts no loader and checks only how a
 * key is matched to the loaded body.
 */
#include "app/base/body_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

#include "app/base/app.h"

namespace tvl::app::body_loader_test {

using namespace std::chrono_literals;

// Waits, with a generous deadline, for the running background loaders to come back to `count`.
bool loaders_drop_to(size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Polled, not read once, so a loader that has sent its result but is still winding down does not
  // fail the test.
  while (running_background_loaders() != count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Takes one message off the channel. A timeout after 10 seconds and a message of another kind both
// give none, and that other message is lost.
std::optional<job::HeadLoaded> next_head(App& app) {
  JobMessage message;
  if (app.tasks.job_receiver.recv_for(message, 10s) != RecvStatus::Value) return std::nullopt;
  if (auto* head = std::get_if<job::HeadLoaded>(&message)) return std::move(*head);
  return std::nullopt;
}

// A request as the loaders take them: the body key and what the work reads.
struct FakeRequest {
  std::string body_key;
  std::shared_ptr<std::latch> release;
};

// The result is a load that succeeded and found no head: the outer expected holds a value, the
// optional inside it is empty.
job::HeadLoaded wait_then_load(const FakeRequest& request) {
  request.release->wait();
  return job::HeadLoaded{request.body_key, std::optional<preview::ReferenceHead>{}};
}

JobMessage failed_head(std::string key, std::string error) {
  return job::HeadLoaded{std::move(key), std::unexpected(std::move(error))};
}

TEST(BodyLoader, CountsItsWorkWhileAliveHoldsNoBusyStateAndSendsItsResult) {
  App app;
  const size_t before = running_background_loaders();
  auto release = std::make_shared<std::latch>(1);
  start_body_loader(app, FakeRequest{"base\\v.mesh", release}, wait_then_load, failed_head);
  // Read right after the start, so the loader must be counted before start_body_loader returns,
  // not once its thread gets going.
  EXPECT_EQ(running_background_loaders(), before + 1);
  EXPECT_FALSE(app.tasks.busy);
  release->count_down();
  const std::optional<job::HeadLoaded> head = next_head(app);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->body_key, "base\\v.mesh");
  ASSERT_TRUE(head->head.has_value());
  EXPECT_FALSE(head->head->has_value());
  EXPECT_TRUE(loaders_drop_to(before));
}

TEST(BodyLoader, AThrowingWorkSendsTheFailureForItsBodyKey) {
  App app;
  const size_t before = running_background_loaders();
  start_body_loader(
      app, "base\\v.mesh", []() -> JobMessage { throw std::runtime_error("no head here"); }, failed_head);
  const std::optional<job::HeadLoaded> head = next_head(app);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->body_key, "base\\v.mesh");
  ASSERT_FALSE(head->head.has_value());
  // failed_head passes its text on unchanged, so the "internal error: " prefix is already there
  // when the loader calls it.
  EXPECT_EQ(head->head.error(), "internal error: no head here");
  EXPECT_TRUE(loaders_drop_to(before));
}

TEST(BodyLoader, AResultIsStaleUnlessItsBodyIsTheLoadedOne) {
  App app;
  EXPECT_FALSE(loaded_body_is(app, "base\\v.mesh"));
  app.shaping.loaded.emplace();
  app.shaping.loaded->entry = BodyEntry{"V", "base\\v.mesh", std::nullopt};
  EXPECT_TRUE(loaded_body_is(app, "base\\v.mesh"));
  EXPECT_FALSE(loaded_body_is(app, "base\\other.mesh"));
  // An imported body is keyed by its folder, not by the body it replaces.
  app.shaping.loaded->entry.imported = std::filesystem::path("/data/imported/curvy");
  EXPECT_FALSE(loaded_body_is(app, "base\\v.mesh"));
  EXPECT_TRUE(loaded_body_is(app, body_key(app.shaping.loaded->entry)));
}

}  // namespace tvl::app::body_loader_test
