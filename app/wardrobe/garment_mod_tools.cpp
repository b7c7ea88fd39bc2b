// Agent tools over imported garment mods.
#include "app/wardrobe/garment_mod_tools.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/dispatcher.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/wardrobe/garment_mods.h"

namespace tvl::app::wardrobe {

namespace fs = std::filesystem;

// Turns two agent requests, importing and removing garment mods, into calls on the wardrobe's own
// functions. Both handlers ask for a busy refusal first and then check their text list, so a bad
// request is answered before anything changes. An import is only started inside the call, which is
// why its reply tells the agent to poll, while a removal has run by the time its reply is built.
mcp::ToolReply import_garments_tool(App& app, const Json& arguments) {
  if (auto busy = agent::busy_refusal(app)) return std::unexpected(std::move(*busy));
  const std::vector<std::string> texts = agent::text_list_argument(arguments, "paths");
  if (texts.empty()) return std::unexpected(std::string("missing array argument `paths`"));
  std::vector<fs::path> paths;
  for (const std::string& text : texts) {
    auto path = agent::absolute_path_text(text);
    if (!path) return std::unexpected(std::move(path.error()));
    std::error_code ec;
    // With an error code passed in, a failed lookup yields false instead of an exception, so a
    // missing path and a folder get the same reply.
    if (!fs::is_regular_file(*path, ec)) return std::unexpected(fmt::format("{} is not a file", text));
    paths.push_back(std::move(*path));
  }
  // start_garment_import returns silently without these two, so the reply below would announce an
  // import that never began.
  if (!app.env.game || !app.env.wolvenkit_cli)
    return std::unexpected(std::string("set the game folder and WolvenKit CLI first"));
  start_garment_import(app, paths);
  return agent::text_reply("import started; poll get_state until busy is null, then list_garments");
}

mcp::ToolReply remove_garment_mods_tool(App& app, const Json& arguments) {
  if (auto busy = agent::busy_refusal(app)) return std::unexpected(std::move(*busy));
  const std::vector<std::string> names = agent::text_list_argument(arguments, "mods");
  if (names.empty()) return std::unexpected(std::string("missing array argument `mods`"));
  return agent::outcome_reply(app, remove_imported_garment_mods(app, names), agent::StatusAnswer::Message);
}

std::span<const agent::ToolRow> garment_mod_tool_rows() {
  // Static storage keeps the rows alive after the return, since the span only points at them.
  static constexpr agent::ToolRow kRows[] = {
      {"import_garments", import_garments_tool},
      {"remove_garment_mods", remove_garment_mods_tool},
  };
  return kRows;
}

}  // namespace tvl::app::wardrobe
