// The build's garment showcase: the shuffled order, the worker's hand-over (run on the test's
// thread: its retry wait is where the test plays the user-interface thread's frames, on an
// injected clock), the poll's spacing, the stop, the thread's garment list from cached scans
// without a WolvenKit run, and the frame's showcase step.
#include "app/wardrobe/showcase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/shell/frame.h"
#include "app/render/scan.h"
#include "app/kit/settings/user_folders.h"
#include "app/model/wardrobe/wardrobe.h"
#include "app/wardrobe/garment_preview.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/context.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/glb_builder.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"
#include "tests/gui/headless.h"

namespace tvl::app::wardrobe::showcase_test {

namespace fs = std::filesystem;
using preview::GarmentTransition;
using preview::PreviewBuffers;
using preview::PreviewRenderer;
using preview::Removal;
using preview::SharedPreviewRenderer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The preview buffers of a sheet carry this many vertices beyond its first level of detail
// (its LOD_2 copy).
constexpr size_t kExtraVertices = 3003;


// Garments written to a scratch folder; each is known in the preview by its vertex count.
struct Wardrobe {
  testkit::TempFolder scratch;
  red4::GarmentFile sheet(size_t vertices, float height) {
    const std::vector<uint8_t> bytes = testkit::showcase_sheet_glb(vertices, 0.0f, height);
    const std::string name = fmt::format("t1_{}_pwa_sheet_{}", vertices, static_cast<int>(height * 1000));
    const fs::path glb =
        scratch.write(name + ".glb", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return {fmt::format("base\\characters\\garment\\test\\{}.mesh", name), fs::path(glb).replace_extension("mesh"), glb};
  }
  red4::GarmentFile missing() {
    return {"base\\characters\\garment\\test\\t1_missing.mesh", scratch.path() / "t1_missing.mesh",
            scratch.path() / "t1_missing.glb"};
  }
};

// The worker on the test's thread. Each time it waits to offer a garment again, the test plays
// one frame: the clock moves by `step` and the poll runs; `on_wait` may stop it.
struct WorkerRun {
  std::atomic<bool> stop{false};
  std::optional<ShowcaseState> state;
  Sender<PreviewBuffers> sender;
  Clock::time_point now = Clock::time_point{} + 1h;
  Clock::duration step = 1500ms;
  std::vector<size_t> shown;             // vertex counts of the garments taken, in order
  std::vector<Clock::time_point> taken;  // when each was taken
  int waits = 0;
  bool frames = true;                    // false: no frame takes a garment
  size_t want = 0;                       // stop after this many garments taken (0: never)
  std::function<void()> on_wait;

  WorkerRun() {
    auto [tx, rx] = make_bounded_channel<PreviewBuffers>(1);
    sender = std::move(tx);
    state = ShowcaseState{std::move(rx), now, std::make_shared<std::atomic<bool>>(false)};
  }
  ShowcaseWorkerHooks hooks(uint64_t seed) {
    return {.seed = [seed] { return seed; },
            .sleep = [this](std::chrono::milliseconds wait) {
              EXPECT_EQ(wait, 50ms);
              ++waits;
              if (on_wait) on_wait();
              if (!state || !frames) return;
              now += step;
              if (std::optional<PreviewBuffers> garment = poll_showcase(*state, false, now)) {
                shown.push_back(garment->vertices.size() - kExtraVertices);
                taken.push_back(now);
              }
              if (want > 0 && shown.size() >= want) stop = true;
            }};
  }
  void work(const std::vector<red4::GarmentFile>& garments, uint64_t seed = 0x9e3779b97f4a7c15ull) {
    showcase_worker(garments, nullptr, {}, sender, stop, hooks(seed));
  }
};

TEST(ShowcaseOrder, XorshiftAndTheShuffleFromTheEnd) {
  uint64_t x = 1;
  EXPECT_EQ(xorshift64(x), 1082269761ull);  // 1 ^ 1<<13 = 8193; ^ >>7 = 8257; ^ <<17
  EXPECT_EQ(x, 1082269761ull);

  // Each swap draws one number: j = x mod (i + 1), i from the end down to 1.
  uint64_t random = 12345;
  uint64_t replay = random;
  std::vector<size_t> order;
  refill_showcase_order(order, std::vector<bool>(5, false), random, std::nullopt);
  std::vector<size_t> expected = {0, 1, 2, 3, 4};
  for (size_t i = 4; i >= 1; --i) std::swap(expected[i], expected[xorshift64(replay) % (i + 1)]);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(random, replay);

  // Failed garments stay out; one left is not shuffled (no number drawn) and may repeat.
  EXPECT_EQ(remaining_showcase_indices({true, false, true, false}), (std::vector<size_t>{1, 3}));
  random = 7;
  refill_showcase_order(order, {true, false, true}, random, 1);
  EXPECT_EQ(order, std::vector<size_t>{1});
  EXPECT_EQ(random, 7u);
  refill_showcase_order(order, {true, true}, random, std::nullopt);
  EXPECT_TRUE(order.empty());
}

TEST(ShowcaseOrder, TheGarmentJustShownIsSwappedToTheFront) {
  // Find seeds whose shuffle ends (is consumed first) with garment 2, then ask again with 2 as
  // the garment just shown.
  int swapped = 0;
  for (uint64_t seed = 1; seed < 200; seed += 2) {
    uint64_t plain = seed, marked = seed;
    std::vector<size_t> unmarked, order;
    refill_showcase_order(unmarked, std::vector<bool>(3, false), plain, std::nullopt);
    refill_showcase_order(order, std::vector<bool>(3, false), marked, 2);
    if (unmarked.back() != 2) {
      EXPECT_EQ(order, unmarked) << seed;
      continue;
    }
    ++swapped;
    EXPECT_EQ(order, (std::vector<size_t>{2, unmarked[1], unmarked[0]})) << seed;
  }
  EXPECT_GT(swapped, 0);
}

TEST(ShowcaseWorker, OneUsableGarmentRepeatsAtLeastTheSpacingApart) {
  Wardrobe w;
  WorkerRun run;
  run.step = 250ms;  // frames come faster than the spacing
  run.want = 5;
  run.work({w.sheet(4000, 0.3f)});
  ASSERT_EQ(run.shown, std::vector<size_t>(5, 4000));
  for (size_t i = 1; i < run.taken.size(); ++i) EXPECT_GE(run.taken[i] - run.taken[i - 1], 1500ms) << i;
  // A frame at exactly the due instant takes it; the first one was there at the start.
  EXPECT_EQ(run.taken[1] - run.taken[0], 1500ms);
}

// The order the worker shows garments in when every one of them can be shown: each order
// refilled when the last is used up and consumed from its end, as the worker does.
std::vector<size_t> showcase_sequence(size_t garments, uint64_t seed, size_t count) {
  uint64_t random = seed | 1u;
  const std::vector<bool> failed(garments, false);
  std::vector<size_t> order, shown;
  std::optional<size_t> last_shown;
  while (shown.size() < count) {
    if (order.empty()) refill_showcase_order(order, failed, random, last_shown);
    shown.push_back(order.back());
    order.pop_back();
    last_shown = shown.back();
  }
  return shown;
}

TEST(ShowcaseOrder, ThreeGarmentsNeverComeTwiceInARowAcrossReshuffles) {
  for (uint64_t seed : {0ull, 2ull, 0xdeadbeefull, 0x9e3779b97f4a7c15ull}) {  // 0 and even seeds: the low bit is set
    const std::vector<size_t> shown = showcase_sequence(3, seed, 3000);
    std::map<size_t, int> counts;
    for (size_t i = 0; i < shown.size(); ++i) {
      ++counts[shown[i]];
      if (i > 0) {
        ASSERT_NE(shown[i], shown[i - 1]) << "hand-over " << i << ", seed " << seed;
      }
      // Each order shows every garment once.
      if (i % 3 == 2) {
        EXPECT_EQ(std::set<size_t>(shown.begin() + i - 2, shown.begin() + i + 1).size(), 3u) << i << ", seed " << seed;
      }
    }
    EXPECT_EQ(counts, (std::map<size_t, int>{{0, 1000}, {1, 1000}, {2, 1000}})) << seed;
  }
}

TEST(ShowcaseWorker, ThreeGarmentsComeInTheShuffledOrdersAcrossReshuffles) {
  // The worker's real refits hand the garments over in the order the shuffle decides, across
  // three reshuffles (the order's rules are checked on many more in ShowcaseOrder).
  Wardrobe w;
  const std::vector<size_t> vertices = {4000, 4050, 4100};
  const std::vector<red4::GarmentFile> garments = {w.sheet(vertices[0], 0.3f), w.sheet(vertices[1], 0.3f),
                                                   w.sheet(vertices[2], 0.3f)};
  for (uint64_t seed : {0ull, 0xdeadbeefull}) {
    WorkerRun run;
    run.want = 10;
    run.work(garments, seed);
    std::vector<size_t> expected;
    for (size_t g : showcase_sequence(3, seed, 10)) expected.push_back(vertices[g]);
    EXPECT_EQ(run.shown, expected) << seed;
  }
}

TEST(ShowcaseWorker, GarmentsBelowTheLimitsAreNeverShownAndOnesAtThemAre) {
  testkit::LogCapture log("debug");
  Wardrobe w;
  WorkerRun run;
  run.want = 12;
  run.work({w.sheet(3999, 0.3f), w.sheet(4001, 0.19f), w.sheet(4000, 0.2f)});
  EXPECT_EQ(run.shown, std::vector<size_t>(12, 4000));
  EXPECT_TRUE(log.messages(kShowcaseLogTarget).empty()) << "too small is skipped without a line";
}

TEST(ShowcaseWorker, AllGarmentsFailingEndsItQuietly) {
  testkit::LogCapture log("debug");
  Wardrobe w;
  WorkerRun run;
  const red4::GarmentFile missing = w.missing();
  run.work({w.sheet(3999, 0.3f), missing, w.sheet(4000, 0.1f)});
  EXPECT_EQ(run.waits, 0);
  PreviewBuffers nothing;
  EXPECT_EQ(run.state->receiver.try_recv(nothing), RecvStatus::Empty);
  // One line for the garment that could not be read, with its whole error.
  const std::vector<std::string> lines = log.messages(kShowcaseLogTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("showcase: base\\characters\\garment\\test\\t1_missing.mesh: ")) << lines[0];
  for (const testkit::LogLine& line : log.lines()) EXPECT_NE(line.level, log::Level::Error) << line.message;

  // No garment at all returns at once.
  run.work({});
  EXPECT_EQ(run.waits, 0);
}

TEST(ShowcaseWorker, AStopRaisedWhileWaitingEndsItAtTheNextRetry) {
  Wardrobe w;
  WorkerRun run;
  run.frames = false;  // the first garment fills the channel
  run.on_wait = [&] {
    if (run.waits == 1) run.stop = true;
  };
  // A missed stop would offer the second garment again and again.
  run.work({w.sheet(4000, 0.3f), w.sheet(4050, 0.3f)});
  EXPECT_EQ(run.waits, 1);
}

TEST(ShowcaseWorker, ADroppedReceiverEndsIt) {
  Wardrobe w;
  WorkerRun run;
  run.on_wait = [&] { run.state.reset(); };
  run.work({w.sheet(4000, 0.3f)});
  EXPECT_EQ(run.waits, 1);
  EXPECT_FALSE(run.sender.receiver_alive());
}

TEST(ShowcasePoll, BlockedEarlyEmptyAndTaken) {
  auto [tx, rx] = make_bounded_channel<PreviewBuffers>(1);
  const Clock::time_point start = Clock::time_point{} + 1h;
  ShowcaseState state{std::move(rx), start, std::make_shared<std::atomic<bool>>(false)};
  EXPECT_FALSE(poll_showcase(state, false, start)) << "nothing waits";
  PreviewBuffers garment;
  garment.indices = {0, 1, 2};
  ASSERT_TRUE(tx.try_send(garment));
  EXPECT_FALSE(poll_showcase(state, true, start + 10s)) << "blocked by a running scan";
  EXPECT_FALSE(poll_showcase(state, false, start - 1ns)) << "before next_due";
  ASSERT_TRUE(poll_showcase(state, false, start));
  EXPECT_EQ(state.next_due, start + 1500ms);
  ASSERT_TRUE(tx.try_send(garment));
  EXPECT_FALSE(poll_showcase(state, false, start + 1499ms));
  EXPECT_TRUE(poll_showcase(state, false, start + 1500ms));
  // A finished worker: nothing, and next_due stays.
  { Sender<PreviewBuffers> gone = std::move(tx); }
  EXPECT_FALSE(poll_showcase(state, false, start + 1h));
  EXPECT_EQ(state.next_due, start + 3000ms);
}

// The sample game and the stand-in, with no body loaded at the start: every run of the stand-in
// is the test's.
testkit::HeadlessAppOptions sample_options() {
  testkit::HeadlessAppOptions options;
  options.settings.emplace();
  options.settings->check_updates_on_start = false;
  options.settings->on_start = "nothing";
  return options;
}

TEST(ShowcaseThread, TheListedGarmentsOrTheCachedScansWithoutAWolvenKitRun) {
  testkit::LogCapture log("debug");
  testkit::HeadlessApp headless(sample_options());
  App& app = headless.app();
  ASSERT_TRUE(app.env.game && app.env.wolvenkit_cli);
  const red4::PipelineContext ctx{settings::data_folder(), *app.env.wolvenkit_cli, *app.env.game};
  ShowcaseInput input;
  input.wardrobe_body_kind = BodyKind::Feminine;
  input.phantom_liberty_installed = true;
  input.regexes = expected_garment_sources(input.wardrobe_body_kind, true);
  ASSERT_FALSE(input.regexes.empty());
  const size_t runs_before = headless.wolvenkit()->runs();

  const auto thread = [&](const ShowcaseInput& given) {
    WorkerRun run;
    run.want = 1;
    ShowcaseRequest request{run.sender, *app.env.game, settings::data_folder(), app.env.wolvenkit_cli, given,
                            nullptr, {}, std::make_shared<std::atomic<bool>>(false)};
    // the worker's stop is the request's flag: the test's frames raise it
    std::shared_ptr<std::atomic<bool>> stop = request.stop;
    ShowcaseWorkerHooks hooks = run.hooks(1);
    auto sleep = hooks.sleep;
    hooks.sleep = [&, sleep](std::chrono::milliseconds wait) {
      sleep(wait);
      if (run.stop) stop->store(true);
    };
    showcase_thread(std::move(request), hooks);
  };

  // No listed garment and no cached scan: the count 0, and no run.
  thread(input);
  EXPECT_EQ(log.count("showcase: 0 garments to try on"), 1u);
  EXPECT_EQ(headless.wolvenkit()->runs(), runs_before);

  // Once a listing has cached the scans, their garments that suit the body are tried on, still
  // without a run.
  std::vector<red4::GarmentFile> scanned;
  for (const std::string& regex : input.regexes) {
    auto listed = red4::list_game_garments(ctx, regex, false, [](std::string_view) {});
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    for (const red4::GarmentFile& g : *listed)
      if (showcase_garment_suits_body(input, g)) scanned.push_back(g);
  }
  ASSERT_FALSE(scanned.empty());
  const size_t runs_listed = headless.wolvenkit()->runs();
  ASSERT_GT(runs_listed, runs_before);
  EXPECT_EQ(scanned_showcase_garments(ctx, input), scanned);
  thread(input);
  EXPECT_EQ(log.count(fmt::format("showcase: {} garments to try on", scanned.size())), 1u);
  EXPECT_EQ(headless.wolvenkit()->runs(), runs_listed);

  // Listed garments win over the scans.
  Wardrobe w;
  ShowcaseInput listed = input;
  listed.garments = {w.sheet(4000, 0.3f)};
  thread(listed);
  EXPECT_EQ(log.count("showcase: 1 garments to try on"), 1u);

  // A masculine body takes none of the feminine scans.
  ShowcaseInput masculine = input;
  masculine.wardrobe_body_kind = BodyKind::Masculine;
  for (const red4::GarmentFile& g : scanned)
    if (mesh_file_stem(g.depot_path).find("_pwa_") != std::string::npos) {
      EXPECT_FALSE(showcase_garment_suits_body(masculine, g)) << g.depot_path;
    }
  EXPECT_EQ(headless.wolvenkit()->runs(), runs_listed);
}

TEST(ShowcaseStart, AThreadThatCannotStartIsAPanicAndNoShowcase) {
  testkit::LogCapture log("debug");
  testkit::HeadlessApp headless(sample_options());
  App& app = headless.app();
  const auto refuse = [](std::function<void()>, std::function<void(const std::string&)>)
      -> std::expected<void, std::string> { return std::unexpected(std::string("no threads")); };
  start_build_showcase(app, refuse);
  EXPECT_FALSE(app.build.showcase);
  std::vector<testkit::LogLine> panics;
  for (const testkit::LogLine& line : log.lines())
    if (line.message.starts_with("panic: ")) panics.push_back(line);
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].level, log::Level::Error);
  EXPECT_TRUE(panics[0].message.starts_with("panic: failed to spawn thread\n")) << panics[0].message;

  // A started showcase; the next build's start ends it before starting its own, and reduce
  // motion starts none.
  std::vector<std::function<void()>> bodies;
  const auto keep = [&](std::function<void()> body, std::function<void(const std::string&)>)
      -> std::expected<void, std::string> {
    bodies.push_back(std::move(body));
    return {};
  };
  start_build_showcase(app, keep);
  ASSERT_TRUE(app.build.showcase);
  std::shared_ptr<std::atomic<bool>> first = app.build.showcase->stop;
  app.settings.reduce_motion = true;
  start_build_showcase(app, keep);
  EXPECT_TRUE(first->load());
  EXPECT_FALSE(app.build.showcase);
  EXPECT_EQ(bodies.size(), 1u);
}

// The frame's showcase step on an App without a game, with a renderer that only queues.
struct Frames {
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  Sender<PreviewBuffers> sender;
  double renderer_now = 100.0;

  Frames() {
    app().preview.renderer = std::make_shared<SharedPreviewRenderer>(PreviewRenderer{});
    app().preview.renderer->renderer.clock = [this] { return renderer_now; };
    auto [tx, rx] = make_bounded_channel<PreviewBuffers>(1);
    sender = std::move(tx);
    app().build.showcase = ShowcaseState{std::move(rx), Clock::now(), std::make_shared<std::atomic<bool>>(false)};
  }
  App& app() { return headless.app(); }
  void frame() {
    window.frame([&] { update_frame(app()); });
  }
  static PreviewBuffers garment() {
    PreviewBuffers g;
    g.vertices.resize(3);
    g.vertices[2].pos = {0.0f, 0.0f, 1.0f};
    g.indices = {0, 1, 2};
    return g;
  }
};

TEST(ShowcaseFrame, AGarmentScansInAndThePreviewedGarmentWaits) {
  Frames f;
  tvl::app::wardrobe::mark_refit_stale(f.app().garment_preview);
  ASSERT_TRUE(f.sender.try_send(Frames::garment()));
  f.frame();
  PreviewRenderer& renderer = f.app().preview.renderer->renderer;
  EXPECT_EQ(renderer.transition.phase, GarmentTransition::Phase::ScanIn);
  ASSERT_TRUE(renderer.queued_garment.has_value());
  EXPECT_TRUE(std::holds_alternative<PreviewBuffers>(*renderer.queued_garment));
  EXPECT_NE(std::ranges::find(f.ctx->journal, "repaint_after 0.100000"), f.ctx->journal.end());
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(f.app())) << "the previewed garment's refit waits for the stop";
  EXPECT_EQ(f.app().garment_preview.shown_garment_key, std::nullopt);

  // The next garment waits while the scan runs.
  ASSERT_TRUE(f.sender.try_send(Frames::garment()));
  f.frame();
  PreviewBuffers waiting;
  EXPECT_EQ(f.app().build.showcase->receiver.try_recv(waiting), RecvStatus::Value) << "still in the channel";
}

TEST(ShowcaseFrame, ReduceMotionStopsItOnTheNextFrame) {
  Frames f;
  std::shared_ptr<std::atomic<bool>> stop = f.app().build.showcase->stop;
  f.app().settings.reduce_motion = true;
  f.frame();
  EXPECT_FALSE(f.app().build.showcase);
  EXPECT_TRUE(stop->load());
  EXPECT_FALSE(f.sender.receiver_alive());
  EXPECT_EQ(f.app().garment_preview.shown_garment_key, "(showcase)");
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(f.app()));
  EXPECT_FALSE(f.app().preview.renderer->renderer.queued_garment.has_value()) << "nothing shown by the stopping frame";

  // The following frame runs the garment preview step: no previewed garment empties the slot
  // without a scan (motion is reduced).
  f.frame();
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(f.app()));
  EXPECT_EQ(f.app().garment_preview.shown_garment_key, std::nullopt);
  ASSERT_TRUE(f.app().preview.renderer->renderer.queued_garment.has_value());
  EXPECT_TRUE(std::holds_alternative<Removal>(*f.app().preview.renderer->renderer.queued_garment));

  // Stopping without a showcase changes nothing, not even the key.
  stop_showcase(f.app());
  EXPECT_EQ(f.app().garment_preview.shown_garment_key, std::nullopt);
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(f.app()));
}

}  // namespace tvl::app::wardrobe::showcase_test
