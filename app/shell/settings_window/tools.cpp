// The agents' tools over the settings.
#include "app/shell/settings_window/tools.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/dispatcher.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/bodies/body_values.h"
#include "app/base/logging.h"
#include "app/kit/settings/display.h"
#include "app/kit/settings/settings_file.h"
#include "app/kit/settings/settings_json.h"
#include "app/shell/settings_window/maintenance_rows.h"
#include "app/shell/settings_window/path_rows.h"

namespace tvl::app::settings {

namespace {

// A linked path with its row's check: {path (null when nothing is linked), check}.
Json path_row_json(const std::optional<std::filesystem::path>& linked, const PathCheck& check) {
  // The path comes from what is linked and the check from the form, so a refused text answers with
  // a null path beside the reason for it.
  Json row = Json::object();
  row["path"] = agent::path_json(linked);
  row["check"] = path_check_text(check);
  return row;
}

// Writes each given text into the form and applies it as the window's row would. An argument left
// out leaves its row alone, while an empty text unlinks. A refused path is not an error of the
// call; the answer's check tells of it.
mcp::ToolReply set_paths(App& app, const Json& arguments) {
  if (const std::optional<std::string> game = agent::optional_text_argument(arguments, "game")) {
    app.settings_form.game_dir_text = *game;
    apply_game_folder_path(app);
  }
  if (const std::optional<std::string> cli = agent::optional_text_argument(arguments, "wolvenkit_cli")) {
    app.settings_form.wolvenkit_cli_text = *cli;
    apply_wolvenkit_cli_path(app);
  }
  Json answer = Json::object();
  answer["game"] = path_row_json(app.env.game ? std::optional(app.env.game->dir) : std::nullopt, app.settings_form.game_dir_check);
  answer["wolvenkit_cli"] =
      path_row_json(app.env.wolvenkit_cli ? std::optional(app.env.wolvenkit_cli->exe) : std::nullopt, app.settings_form.wolvenkit_cli_check);
  return agent::json_reply(answer);
}

// The boolean options, in the order they are stored.
constexpr std::array<std::pair<std::string_view, bool Settings::*>, 8> kSwitches{{
    {"reduce_motion", &Settings::reduce_motion},
    {"colorblind", &Settings::colorblind},
    {"high_contrast", &Settings::high_contrast},
    {"debug_logging", &Settings::debug_logging},
    {"sync_body", &Settings::sync_body},
    {"blur_intimate", &Settings::blur_intimate},
    {"mcp_on_start", &Settings::mcp_on_start},
    {"check_updates_on_start", &Settings::check_updates_on_start},
}};

// Every value is checked on a copy first: a refused call leaves the settings as they were.
mcp::ToolReply set_options(App& app, const Json& arguments) {
  Settings next = app.settings;
  // Takes a factor, not a per cent: 3.0 becomes 2.0, 0.5 becomes 0.75, and a value that is not
  // finite becomes 1.0. Unlike the slider it does not snap to steps, so 1.13 stays.
  if (const std::optional<float> scale = agent::number_argument(arguments, "ui_scale"))
    next.ui_scale = std::isfinite(*scale) ? std::clamp(*scale, 0.75f, 2.0f) : 1.0f;
  // Remembers that sync_body was named at all, whether true or false and even if unchanged.
  bool sync_given = false;
  for (const auto& [key, field] : kSwitches) {
    const std::optional<bool> value = agent::optional_bool_argument(arguments, key);
    if (!value) continue;
    next.*field = *value;
    if (key == "sync_body") sync_given = true;
  }
  if (const std::optional<std::string> color = agent::optional_text_argument(arguments, "garment_color")) {
    const std::optional<Rgb8> parsed = parse_hex_color(*color);
    if (!parsed) return std::unexpected(fmt::format("garment_color `{}` is not #rrggbb", *color));
    next.garment_color = *parsed;
  }
  if (const std::optional<std::string> on_start = agent::optional_text_argument(arguments, "on_start")) {
    // Only the exact values pass here, while on_start_index quietly shows an unknown stored text
    // as "Last body".
    if (*on_start != "body" && *on_start != "project" && *on_start != "nothing")
      return std::unexpected(fmt::format("unknown on_start `{}`", *on_start));
    next.on_start = *on_start;
  }
  Settings& settings = app.settings;
  // Past this point nothing refuses the call any more. The new values must be in place before the
  // calls below, which work from the App or its settings.
  settings = std::move(next);
  save_settings(settings);
  apply_display_settings(app);
  set_debug_logging(settings.debug_logging);
  // Comes after the assignment, so the new switch is already in the settings when the variants are
  // synced.
  if (sync_given) bodies::sync_body_variants(app);
  return agent::json_reply(settings_json(app));
}

mcp::ToolReply clear_cache_tool(App& app, const Json&) {
  // clear_cache leaves this check to its caller; here it does what the disabled button does in the
  // window.
  if (auto refusal = agent::busy_refusal(app)) return std::unexpected(std::move(*refusal));
  return agent::text_reply(agent::outcome_reply_text(app, clear_cache(app), agent::StatusAnswer::Reply));
}

constexpr std::array<agent::ToolRow, 3> kRows{{
    {"set_paths", set_paths},
    {"set_options", set_options},
    {"clear_cache", clear_cache_tool},
}};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const agent::ToolRow> tool_rows() { return kRows; }

}  // namespace tvl::app::settings
