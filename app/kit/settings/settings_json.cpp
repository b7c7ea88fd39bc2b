// The settings as the agents read them.
#include "app/kit/settings/settings_json.h"

#include <fmt/format.h>

#include <cmath>

#include "app/base/app.h"
#include "core/base/text.h"
#include "mcp/server.h"

namespace tvl::app::settings {

namespace {

// Turns the application's settings into one flat JSON object for agents, and a path check into a
// short text. An absent optional value becomes null and keeps its key, so agents meet the same
// keys every time. Both functions only read what they are given.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json settings_json(const App& app) {
  const Settings& s = app.settings;
  Json object = Json::object();
  // JSON has no number for not-a-number or infinity.
  object["ui_scale"] = std::isfinite(s.ui_scale) ? Json(static_cast<double>(s.ui_scale)) : Json(nullptr);
  object["reduce_motion"] = s.reduce_motion;
  object["colorblind"] = s.colorblind;
  object["high_contrast"] = s.high_contrast;
  object["debug_logging"] = s.debug_logging;
  object["on_start"] = s.on_start;
  object["sync_body"] = s.sync_body;
  object["blur_intimate"] = s.blur_intimate;
  object["garment_color"] = fmt::format("#{:02x}{:02x}{:02x}", s.garment_color.r, s.garment_color.g, s.garment_color.b);
  object["mcp_on_start"] = s.mcp_on_start;
  object["mcp_port"] = s.mcp_port.value_or(mcp::kDefaultMcpPort);
  object["last_body"] = optional_text(s.last_body);
  // A native path is raw bytes that need not be UTF-8, while JSON text must be. After the lossy
  // decoding the text may no longer name the same file.
  object["last_project"] =
      s.last_project ? Json(decode_utf8_lossy(s.last_project->native())) : Json(nullptr);
  object["check_updates_on_start"] = s.check_updates_on_start;
  object["update_skip_version"] = optional_text(s.update_skip_version);
  object["imported_bodies"] = s.imported_bodies.size();
  Json garments = Json::array();
  for (const ImportedGarments& mod : s.imported_garments) garments.push_back(mod.name);
  object["imported_garments"] = std::move(garments);
  return object;
}

std::string path_check_text(const PathCheck& check) {
  switch (check.state) {
    case PathCheck::State::Valid: return "valid";
    case PathCheck::State::Problem: return fmt::format("invalid: {}", check.problem);
    // Unchecked falls out of the switch and reads as "empty".
    case PathCheck::State::Unchecked: break;
  }
  return "empty";
}

}  // namespace tvl::app::settings
