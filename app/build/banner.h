// The build's banner over the preview, as the central pane hands it on each frame: an ended
// banner stays only for its fade-out, and a remaining one is read on the App's clock with the
// text its ticker shows. The band's picture itself is the preview's (app/render/banner.h).
#pragma once

#include <optional>

#include "app/render/banner.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// How long an ended banner stays for its fade-out, in seconds.
inline constexpr double kBannerFadeSeconds = 0.3;

// The ticker's text once no task is busy.
inline constexpr std::string_view kBannerDoneText = "Done";

// Drops an ended banner once kBannerFadeSeconds have passed since its end (at once while the
// reduce-motion switch is on); a remaining one becomes what the preview paints: its times on
// the App's clock, the busy text (or "Done") and the host's delayed repaint.
std::optional<preview::BannerShown> settle_build_banner(App& app);

}  // namespace tvl::app::build
