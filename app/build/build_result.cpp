// The Build pane's own line over the App.
#include "app/build/build_result.h"

#include <variant>

#include <fmt/format.h>

#include "app/base/app.h"
#include "gui/palette.h"

namespace tvl::app::build {

Outcome build_result(App& app, Outcome outcome) {
  if (outcome) app.build.last_result = BuildResult{.failed = outcome->kind == StatusKind::Error, .text = outcome->text};
  return outcome;
}

bool build_work_running(const App& app) {
  const bool building = app.build.banner && !app.build.banner->ended;
  return building || std::holds_alternative<DeployChecking>(app.build.deploy.stage) || app.build.body_export_running;
}

std::optional<StatusLine> build_pane_line(const App& app) {
  const gui::Palette p = gui::palette();
  // the busy text is the build's own only while its work runs: a body loading says nothing here
  if (app.tasks.busy && build_work_running(app))
    return StatusLine{gui::StyledText{fmt::format("> {}", *app.tasks.busy), std::nullopt, p.cyan}, std::nullopt};
  if (!app.build.last_result) return std::nullopt;
  const BuildResult& result = *app.build.last_result;
  const StatusMessage message{result.failed ? StatusKind::Error : StatusKind::Info, result.text};
  return StatusLine{gui::StyledText{fmt::format("{} {}", result.failed ? "!" : ">", result.text), std::nullopt,
                                    result.failed ? p.error : p.text},
                    task_timing_text(app, message)};
}

}  // namespace tvl::app::build
