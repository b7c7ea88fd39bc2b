/*
 * Checks how long the build banner outlives its build and what it shows meanwhile. Each test puts
 * a BannerState into an App, calls settle_build_banner and looks at both results: the returned
 * description to draw, and the banner left in or removed from the App. Times come from a clock the
 * test controls, so the fade-out limit can be hit exactly without waiting.
 */
#include "app/build/banner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/base/app.h"
#include "testkit/lib/fake_host_ctx.h"
#include "tests/gui/switches_guard.h"

namespace tvl::app::build::banner_test {

using Clock = std::chrono::steady_clock;

// An App whose clock reads `now` seconds.
struct ClockedApp {
  App app;
  double now = 1000.0;
  ClockedApp() {
    // The clock reads `now` on each call, so a test can move time by assigning to it. It captures
    // `this`, so a ClockedApp must not be copied or moved: the copied clock would still read the
    // old object.
    app.env.clock = [this] { return now; };
  }
  Clock::time_point at(double seconds) const {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  }
};

TEST(MonotonicNow, ReadsTheAppsClock) {
  ClockedApp c;
  c.now = 123.25;
  EXPECT_EQ(monotonic_now(c.app), c.at(123.25));
  App plain;
  const Clock::time_point before = Clock::now();
  // The millisecond of slack leaves room for rounding between clock readings.
  EXPECT_GE(monotonic_now(plain), before - std::chrono::milliseconds(1)) << "the steady clock by default";
}

TEST(SettleBuildBanner, AnEndedBannerStaysForItsFadeOutOnly) {
  struct Case {
    const char* rule;
    std::optional<double> ended_ago;  // none: still running
    bool reduce_motion;
    std::optional<std::string> busy;
    bool kept;
    std::string task_text;
  };
  // The limit is exclusive: at 0.29 s the banner is still there, at exactly 0.3 s it is gone.
  // Reduced motion has no fade, so the end drops it at once. While a task is busy its text is
  // shown, even on an ended banner; "Done" appears only when nothing is busy.
  const Case cases[] = {
      {"running, busy", std::nullopt, false, "Refitting garments 40/120...", true, "Refitting garments 40/120..."},
      {"running, reduce motion", std::nullopt, true, "Building mod...", true, "Building mod..."},
      {"ended just now", 0.0, false, std::nullopt, true, "Done"},
      {"ended 0.29 s ago", 0.29, false, std::nullopt, true, "Done"},
      {"ended 0.3 s ago", 0.3, false, std::nullopt, false, ""},
      {"ended 2 s ago", 2.0, false, std::nullopt, false, ""},
      {"ended just now, reduce motion: dropped at once", 0.0, true, std::nullopt, false, ""},
      {"ended, another task busy", 0.1, false, "Exporting body...", true, "Exporting body..."},
  };
  for (const Case& c : cases) {
    gui::testing::SwitchesGuard guard;
    // The switches are set outside the App, so every case sets reduce_motion itself and does not
    // inherit it from the case before.
    gui::set_display_switches({.reduce_motion = c.reduce_motion});
    ClockedApp a;
    a.app.tasks.busy = c.busy;
    a.app.build.banner = BannerState{.started = a.at(a.now - 5.0), .ended = std::nullopt, .exporting = true};
    // With `now` at 1000 and ended_ago 0.29, the build started at 995 and ended at 999.71, which
    // gives since_start 5.0 and since_end 0.29.
    if (c.ended_ago) a.app.build.banner->ended = a.at(a.now - *c.ended_ago);
    const std::optional<BannerState> before = a.app.build.banner;

    const std::optional<preview::BannerShown> shown = settle_build_banner(a.app);
    EXPECT_EQ(shown.has_value(), c.kept) << c.rule;
    EXPECT_EQ(a.app.build.banner.has_value(), c.kept) << c.rule;
    if (!shown) continue;
    EXPECT_EQ(a.app.build.banner, before) << c.rule << ": a kept banner is unchanged";
    EXPECT_NEAR(shown->times.since_start, 5.0f, 1e-4f) << c.rule;
    EXPECT_EQ(shown->times.since_end.has_value(), c.ended_ago.has_value()) << c.rule;
    if (c.ended_ago) {
      EXPECT_NEAR(*shown->times.since_end, *c.ended_ago, 1e-4f) << c.rule;
    }
    EXPECT_TRUE(shown->exporting) << c.rule;
    EXPECT_EQ(shown->task_text, c.task_text) << c.rule;
  }
}

TEST(SettleBuildBanner, NoBannerNothingShown) {
  App app;
  EXPECT_FALSE(settle_build_banner(app));
}

TEST(SettleBuildBanner, RepaintsGoThroughTheHost) {
  ClockedApp a;
  a.app.build.banner = BannerState{.started = a.at(a.now), .ended = std::nullopt, .exporting = false};
  std::optional<preview::BannerShown> shown = settle_build_banner(a.app);
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->request_repaint_after) << "a headless App has no host to ask";

  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  a.app.main_window.ctx = ctx;
  // Settled again because the first description was made before the host was set and carries no
  // repaint function.
  shown = settle_build_banner(a.app);
  ASSERT_TRUE(shown && shown->request_repaint_after);
  shown->request_repaint_after(preview::kBannerRepaintSeconds);
  ASSERT_EQ(ctx->repaint_afters.size(), 1u);
  EXPECT_DOUBLE_EQ(ctx->repaint_afters[0], 0.033);
}

}  // namespace tvl::app::build::banner_test
