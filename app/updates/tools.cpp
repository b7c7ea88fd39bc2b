// The check_updates tool.
#include "app/updates/tools.h"

#include <array>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/model/settings/settings.h"
#include "app/updates/check.h"
#include "app/updates/download.h"
#include "update/updates_state.h"

namespace tvl::app::updates {

namespace {

// Implements one agent tool that either starts a manual update check or, when asked, starts
// downloading the offered setup. Both run in the background, so the replies tell the agent to poll
// `get_state`. The row table at the end ties the tool's name to its handler.
constexpr std::string_view kDownloadStarted =
    "download started; poll get_state's updates.download until done or failed. Installing is the user's (Help > Check "
    "for Updates > INSTALL NOW).";
constexpr std::string_view kCheckNote = "poll get_state's updates until checking is false; result says what was found";

mcp::ToolReply handle_check_updates(App& app, const Json& arguments) {
  if (agent::optional_bool_argument(arguments, "download") == true) {
    if (auto started = start_update_download(app); !started) return std::unexpected(std::move(started.error()));
    // A download whose thread could not start has already ended; its text is the answer.
    if (const auto* failed = std::get_if<update::UpdateDownload::Failed>(&app.updates.download->value))
      return std::unexpected(failed->error);
    return agent::text_reply(std::string(kDownloadStarted));
  }
  start_update_check(app, false);
  Json answer = Json::object();
  // Taken from the state after the call: true also when an earlier check was still running, false
  // when no thread could be started or no address is set.
  answer["started"] = app.updates.checking;
  answer["updates"] = update::updates_state_json(app.updates, settings::update_settings_of(app.settings));
  answer["note"] = kCheckNote;
  return agent::json_reply(answer);
}

constexpr std::array kRows{agent::ToolRow{"check_updates", handle_check_updates}};

}  // namespace

// The span views a constant array with static lifetime, so callers may keep it.
std::span<const agent::ToolRow> tool_rows() { return kRows; }

}  // namespace tvl::app::updates
