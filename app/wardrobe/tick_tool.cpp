// The garment ticks' agent tool.
#include "app/wardrobe/tick_tool.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/model/wardrobe/wardrobe.h"
#include "app/wardrobe/wardrobe_args.h"

namespace tvl::app::wardrobe {

// Uses the resolved group purely as a gate, dropping its value, then reads the arguments and
// changes ticks in app.wardrobe through tick_garments. Given types are first turned into depot
// paths, while names alone are handed straight on. Refusals return before tick_garments runs, so a
// refused call leaves the ticks as they were.
mcp::ToolReply set_garments_included_tool(App& app, const Json& arguments) {
  if (auto group = resolve_wardrobe_group(app, arguments); !group) return std::unexpected(std::move(group.error()));
  const auto include = agent::required_bool_argument(arguments, "include");
  if (!include) return std::unexpected(include.error());
  const std::vector<std::string> names = agent::text_list_argument(arguments, "garments");
  const std::vector<std::string> types = agent::text_list_argument(arguments, "types");

  size_t changed = 0;
  // Here names widen the selection instead of narrowing it: a garment is picked when its type or
  // its name matches.
  if (!types.empty()) {
    std::vector<std::string> picked;
    for (const Garment& garment : app.wardrobe.garments)
      if (garment_matches_types(types, names, garment)) picked.push_back(garment.file.depot_path);
    // An empty list must not reach tick_garments, which takes it to mean the whole wardrobe.
    if (picked.empty())
      return std::unexpected(fmt::format("no garment is of type {}; see list_garments", fmt::join(types, ", ")));
    changed = tick_garments(app.wardrobe, picked, *include);
  } else {
    changed = tick_garments(app.wardrobe, names, *include);
  }
  return agent::text_reply(fmt::format("{} garments {}", changed, *include ? "included" : "excluded"));
}

std::span<const agent::ToolRow> tick_tool_rows() {
  // Static storage keeps the rows alive behind the returned span.
  static constexpr agent::ToolRow kRows[] = {
      {"set_garments_included", set_garments_included_tool},
  };
  return kRows;
}

}  // namespace tvl::app::wardrobe
