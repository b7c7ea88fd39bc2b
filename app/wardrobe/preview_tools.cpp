// The previewed garment's agent tool.
#include "app/wardrobe/preview_tools.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/wardrobe/garment_mods.h"
#include "app/wardrobe/garment_preview.h"
#include "app/wardrobe/wardrobe_args.h"

namespace tvl::app::wardrobe {

mcp::ToolReply preview_garment_tool(App& app, const Json& arguments) {
  if (auto group = resolve_wardrobe_group(app, arguments); !group) return std::unexpected(std::move(group.error()));

  // a `garment` of another JSON kind counts as absent, like a missing one
  const std::optional<std::string> garment = agent::optional_text_argument(arguments, "garment");
  // a failed load keeps the old preview (its error shows on the Wardrobe tab too)
  if (auto set = set_garment_preview(app.wardrobe, garment); !set) return std::unexpected(std::move(set.error()));

  apply_wardrobe_action(app, WardrobeAction{.kind = WardrobeAction::Kind::RefitPreview, .mod_names = {}});
  return agent::text_reply(garment ? fmt::format("previewing {}", *garment) : std::string("preview cleared"));
}

std::span<const agent::ToolRow> preview_tool_rows() {
  static constexpr agent::ToolRow kRows[] = {
      {"preview_garment", preview_garment_tool},
  };
  return kRows;
}

}  // namespace tvl::app::wardrobe
