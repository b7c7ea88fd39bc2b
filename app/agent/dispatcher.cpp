// Model-tool dispatch: an exact-name table of the tools that are built, each one handler.
#include "app/agent/dispatcher.h"

#include <fmt/format.h>

#include "app/agent/arguments.h"
#include "app/agent/replies.h"
#include "app/agent/state_snapshot.h"
#include "app/app.h"
#include "app/bodies/import_tools.h"
#include "app/bodies/tools.h"
#include "app/project/tools.h"
#include "app/wardrobe/listing_tools.h"
#include "app/wardrobe/garment_mod_tools.h"
#include "app/wardrobe/preview_tools.h"

namespace tvl::app::agent {

namespace {

using ToolHandler = mcp::ToolReply (*)(App& app, const Json& arguments);

struct ToolEntry {
  std::string_view name;
  ToolHandler handler;
};

mcp::ToolReply get_state_tool(App& app, const Json&) { return json_reply(get_state_json(app)); }

// Every tool that `run_tool` answers. A catalogue name without an entry here is answered like
// any unknown name.
constexpr ToolEntry kTools[] = {
    {"get_state", get_state_tool},
    {"scan_garments", wardrobe::scan_garments_tool},
    {"list_garments", wardrobe::list_garments_tool},
    {"select_body", bodies::select_body_tool},
    {"list_slider_sets", bodies::list_slider_sets_tool},
    {"select_slider_set", bodies::select_slider_set_tool},
    {"reload_slider_sets", bodies::reload_slider_sets_tool},
    {"get_sliders", bodies::get_sliders_tool},
    {"set_sliders", bodies::set_sliders_tool},
    {"reset_sliders", bodies::reset_sliders_tool},
    {"import_body", bodies::import_body_tool},
    {"edit_body", bodies::edit_body_tool},
    {"remove_bodies", bodies::remove_bodies_tool},
    {"new_project", project::new_project_tool},
    {"open_project", project::open_project_tool},
    {"save_project", project::save_project_tool},
    {"export_sliders", project::export_sliders_tool},
    {"import_sliders", project::import_sliders_tool},
    {"import_garments", wardrobe::import_garments_tool},
    {"remove_garment_mods", wardrobe::remove_garment_mods_tool},
    {"preview_garment", wardrobe::preview_garment_tool},
};

}  // namespace

mcp::ToolReply run_tool(App& app, std::string_view name, const Json& arguments) {
  for (const ToolEntry& tool : kTools)
    if (names_equal_exact(tool.name, name)) return tool.handler(app, arguments);
  return std::unexpected(fmt::format("unknown tool `{}`", name));
}

std::string status_reply_text(const App& app) {
  if (app.busy) return fmt::format("busy: {}", *app.busy);
  return status_message_text(app);
}

std::string status_message_text(const App& app) {
  if (app.status.kind == StatusKind::Error) return fmt::format("error: {}", app.status.text);
  return app.status.text;
}

}  // namespace tvl::app::agent
