// The agents' tool table, built once from the features' rows.
#include "app/model/agent/tool_row.h"

#include <vector>

#include "app/kit/agent/agent_windows.h"
#include "app/kit/agent/replies.h"
#include "app/kit/agent/service_tools.h"
#include "app/bodies/import_tools.h"
#include "app/bodies/tools.h"
#include "app/build/fit_tool.h"
#include "app/build/tools.h"
#include "app/shell/prompts/dialog_answers.h"
#include "app/feedback/agent_tools.h"
#include "app/shell/main_window/show_window.h"
#include "app/shell/main_window/window_tool.h"
#include "app/preview/physics_state.h"
#include "app/preview/view_tools.h"
#include "app/project/include_tool.h"
#include "app/project/tools.h"
#include "app/shell/settings_window/tools.h"
#include "app/shell/state_snapshot.h"
#include "app/updates/tools.h"
#include "app/wardrobe/garment_mod_tools.h"
#include "app/wardrobe/listing_tools.h"
#include "app/wardrobe/preview_tools.h"
#include "app/wardrobe/tick_tool.h"
#include "app/wardrobe/widget_lists.h"

namespace tvl::app::agent {

namespace {

// Joins the tool rows of the features into the one table that agents' calls are served from, with
// get_state as its first row. tool_table gathers the rows on its first call and hands out a view
// of the same vector from then on. A feature's tools appear only if its row function is listed in
// gather_tool_rows.
mcp::ToolReply get_state_tool(App& app, const Json&) { return json_reply(get_state_json(app)); }

std::vector<ToolRow> gather_tool_rows() {
  std::vector<ToolRow> rows{{"get_state", get_state_tool}};
  // The order of this list is the order of the table after get_state. Rows are appended as they
  // come, without comparing names, so each name must be unique across the parts.
  for (std::span<const ToolRow> part :
       {wardrobe::listing_tool_rows(), bodies::tool_rows(), bodies::import_tool_rows(), project::tool_rows(),
        wardrobe::garment_mod_tool_rows(), wardrobe::preview_tool_rows(), build::tool_rows(), settings::tool_rows(),
        main_window::tool_rows(), main_window::show_window_tool_rows(), service_tool_rows(),
        preview::physics_tool_rows(), dialog_answer_tool_rows(), project::include_tool_rows(),
        build::fit_tool_rows(), wardrobe::tick_tool_rows(), preview::tool_rows(), agent::window_tool_rows(),
        wardrobe::widget_find_tool_rows(), feedback_window::tool_rows(), updates::tool_rows()})
    rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

}  // namespace

std::span<const ToolRow> tool_table() {
  // A function-local static is initialised once, even with concurrent first callers, and not
  // before the first call. Being const, the vector never reallocates, so the returned spans stay
  // valid until the program's statics are destroyed.
  static const std::vector<ToolRow> kRows = gather_tool_rows();
  return kRows;
}

}  // namespace tvl::app::agent
