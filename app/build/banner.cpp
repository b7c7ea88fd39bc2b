// The build's banner as the central pane hands it to the preview.
#include "app/build/banner.h"

#include <chrono>

#include "app/base/app.h"
#include "gui/palette.h"

namespace tvl::app::build {

namespace {

float seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<float>(to - from).count();
}

}  // namespace

std::optional<preview::BannerShown> settle_build_banner(App& app) {
  if (!app.build.banner) return std::nullopt;
  const std::chrono::steady_clock::time_point now = monotonic_now(app);
  if (app.build.banner->ended) {
    // kept until its fade-out has run; with reduce motion there is no fade to wait for
    const bool faded = gui::display_switches().reduce_motion ||
                       std::chrono::duration<double>(now - *app.build.banner->ended).count() >= kBannerFadeSeconds;
    if (faded) {
      app.build.banner.reset();
      return std::nullopt;
    }
  }
  const BannerState& banner = *app.build.banner;
  preview::BannerShown shown;
  shown.times.since_start = seconds_between(banner.started, now);
  if (banner.ended) shown.times.since_end = seconds_between(*banner.ended, now);
  shown.exporting = banner.exporting;
  shown.task_text = app.tasks.busy ? *app.tasks.busy : std::string(kBannerDoneText);
  if (app.main_window.ctx) shown.request_repaint_after = [ctx = app.main_window.ctx](double seconds) { ctx->request_repaint_after(seconds); };
  return shown;
}

}  // namespace tvl::app::build
