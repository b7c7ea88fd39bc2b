// The build result's handler.
#include "app/build/built.h"

#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/build/build_result.h"
#include "app/build/unique_v.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "app/wardrobe/showcase.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "red4/build/summary.h"

namespace tvl::app::build {

namespace {

// Logs what was left out and shows the summary's text; info only for a whole build.
void show_summary(App& app, const red4::BuildSummary& summary) {
  // Each part gets its own log line because the status line carries only the one text made from
  // the whole summary.
  for (const std::string& part : summary.left_out) TVL_WARN(kAppLogTarget, "left out of the mod: {}", part);
  red4::BuildSummaryText text = red4::describe_build_summary(summary);
  show_outcome(app, build_result(app, text.nothing_left_out ? status_info_owned(std::move(text.text))
                                                             : status_error(text.text)));
}

}  // namespace

// The shared endings (busy, showcase, banner, deploy stage) run before the result is looked at, so
// a failed build leaves the same idle state as a good one.
void apply_mod_built(App& app, job::ModBuilt&& message) {
  app.tasks.busy.reset();
  wardrobe::stop_showcase(app);
  if (app.build.banner && !app.build.banner->ended) app.build.banner->ended = monotonic_now(app);
  // Reading and clearing in one step, whether or not the build succeeded, keeps a failed deploy's
  // wish from opening the file manager after some later build.
  const bool reveal = std::exchange(app.build.deploy.reveal_after_build, false);
  if (std::holds_alternative<DeployBuilding>(app.build.deploy.stage)) app.build.deploy.stage = DeployIdle{};

  // An exported archive is not revealed even with the flag set, and a failed reveal only logs: the
  // build still counts as done.
  if (message.result && !message.result->exported && reveal && app.env.shell.reveal) {
    const std::filesystem::path& target = message.result->target;
    if (auto shown = app.env.shell.reveal(target); !shown)
      TVL_WARN(kAppLogTarget, "could not show {}: {}", decode_utf8_lossy(target.string()), shown.error().message());
  }

  if (message.result) {
    show_summary(app, *message.result);
  } else {
    show_outcome(app, build_result(app, status_error(fmt::format("Mod failed: {}", message.result.error().chain_text()))));
  }

  refresh_unique_v_framework(app);
}

}  // namespace tvl::app::build
