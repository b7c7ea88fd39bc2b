// The show_window tool over the open windows (app.windows) and the Build pane.
#include "app/shell/main_window/show_window.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/bodies/imported_bodies.h"
#include "app/build/build_pane.h"
#include "app/feedback/actions.h"
#include "app/updates/check.h"
#include "app/kit/windows/secondary.h"

namespace tvl::app::main_window {

namespace {

using windows::WindowId;

constexpr std::string_view kBuildOpened =
    "build pane opened in the main window; it slides up over the right panel's tabs (at once with reduce_motion)";
constexpr std::string_view kBuildClosed = "build pane closed; it slides back down";

const agent::ToolRow kRows[] = {{"show_window", show_window_tool}};

// A window closed as its title bar closes it: its open state dropped with the window's state
// (Settings goes back to General and forgets the measured cache size).
void close_as_title_bar(App& app, WindowId id) { windows::close_window(app, id); }

// Opens `window`; the refusal of a window that cannot open now, or an unknown name.
std::expected<void, std::string> open_window(App& app, const std::string& window, const Json& arguments) {
  if (window == "edit") {
    if (!bodies::loaded_imported_body(app)) return std::unexpected(std::string("load an imported body first"));
    bodies::open_edit_body(app);
  } else if (window == "about") {
    windows::open_about(app.windows);
  } else if (window == "build") {
    build::open_build_pane(app);
  } else if (window == "bodies") {
    if (!app.windows.manage_bodies) app.windows.manage_bodies.emplace();
  } else if (window == "import") {
    return std::unexpected(std::string("import_body opens the Import Body window"));
  } else if (window == "settings") {
    // The tab is checked before the window opens, so a refused call changes nothing.
    std::optional<SettingsTab> tab;
    if (auto text = agent::optional_text_argument(arguments, "tab")) {
      tab = parse_settings_tab(*text);
      if (!tab) return std::unexpected(fmt::format("unknown settings tab `{}`", *text));
    }
    windows::open(app.windows.settings);
    if (tab) app.windows.settings->tab = *tab;
  } else if (window == "wardrobe") {
    windows::open(app.windows.manage_wardrobe);
  } else if (window == "updates") {
    updates::open_updates_window(app);
  } else if (window == "export_body") {
    // The words of the menu item's hover text while it is disabled.
    if (app.tasks.busy) return std::unexpected(std::string("Wait for the current task to finish"));
    if (!app.shaping.loaded) return std::unexpected(std::string("Load a body first"));
    windows::open(app.windows.export_body);
  } else if (window == "feedback") {
    feedback_window::open_feedback_window(app);
  } else {
    return std::unexpected(fmt::format("unknown window `{}`", window));
  }
  return {};
}

// Closes `window`; the refusal of an unknown name.
std::expected<void, std::string> close_named_window(App& app, const std::string& window) {
  if (window == "edit") {
    close_as_title_bar(app, WindowId::EditBody);
  } else if (window == "about") {
    // About and Check for Updates take turns: the close empties whichever is open.
    windows::close_help(app.windows);
  } else if (window == "build") {
    build::close_build_pane(app);
  } else if (window == "bodies") {
    close_as_title_bar(app, WindowId::ManageBodies);
  } else if (window == "import") {
    close_as_title_bar(app, WindowId::ImportBody);
  } else if (window == "settings") {
    close_as_title_bar(app, WindowId::Settings);
  } else if (window == "wardrobe") {
    close_as_title_bar(app, WindowId::ManageWardrobe);
  } else if (window == "updates") {
    // whichever of About and Check for Updates is open closes; the badge's notice stays as it is
    windows::close_help(app.windows);
  } else if (window == "export_body") {
    close_as_title_bar(app, WindowId::ExportBody);
  } else if (window == "feedback") {
    feedback_window::close_feedback_window(app);
  } else {
    return std::unexpected(fmt::format("unknown window `{}`", window));
  }
  return {};
}

}  // namespace

std::optional<SettingsTab> parse_settings_tab(std::string_view text) {
  if (text == "general") return SettingsTab::General;
  if (text == "display") return SettingsTab::Display;
  if (text == "advanced") return SettingsTab::Advanced;
  return std::nullopt;
}

mcp::ToolReply show_window_tool(App& app, const Json& arguments) {
  const bool open = agent::optional_bool_argument(arguments, "open").value_or(true);
  auto window = agent::required_text_argument(arguments, "window");
  if (!window) return std::unexpected(std::move(window.error()));
  if (auto done = open ? open_window(app, *window, arguments) : close_named_window(app, *window); !done)
    return std::unexpected(std::move(done.error()));
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
  if (*window == "build") return agent::text_reply(std::string(open ? kBuildOpened : kBuildClosed));
  return agent::text_reply(open ? fmt::format("{} window opened; it appears on the next frame", *window)
                                : fmt::format("{} window closed; it goes on the next frame", *window));
}

std::span<const agent::ToolRow> show_window_tool_rows() { return kRows; }

}  // namespace tvl::app::main_window
