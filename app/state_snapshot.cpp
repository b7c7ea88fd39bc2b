// The state snapshot, built in one pass in key order.
#include "app/state_snapshot.h"

#include "app/agent/replies.h"
#include "app/app.h"
#include "app/bodies/groups_json.h"
#include "app/bodies/tools.h"
#include "app/build/tools.h"
#include "app/main_window/window_tool.h"
#include "app/preview/view_state.h"
#include "app/project/commands.h"
#include "app/project/fingerprint.h"
#include "app/settings/settings_json.h"
#include "app/wardrobe/listing_tools.h"

namespace tvl::app::agent {

namespace {

// Describes the App as one JSON object, filled from top to bottom by get_state_json. Simple values
// are read from the App directly, and the larger sections come from the features' own writers.
// Optional parts are tested before they are read, so a missing one gives null or false and its key
// remains.
Json status_json(const StatusMessage& status) {
  Json object = Json::object();
  object["kind"] = status.kind == StatusKind::Error ? "error" : "info";
  object["message"] = status.text;
  return object;
}

}  // namespace

Json get_state_json(const App& app) {
  Json state = Json::object();
  // The optional text is wrapped in Json on both branches so that the conditional has one type;
  // null means no task text is set.
  state["busy"] = app.busy ? Json(*app.busy) : Json(nullptr);
  state["status"] = status_json(app.status);
  state["game"] = app.game ? path_json(app.game->dir) : Json(nullptr);
  // The test of the game comes first, so without a linked game this is false and nothing is
  // dereferenced.
  state["phantom_liberty"] = app.game && app.game->phantom_liberty;
  state["wolvenkit_cli"] = app.wolvenkit_cli ? path_json(app.wolvenkit_cli->exe) : Json(nullptr);
  state["body"] = bodies::loaded_body_state_json(app);
  state["slider_set"] = bodies::slider_set_state_json(app);
  state["sliders"] = bodies::get_sliders_rows(app);
  state["modified_bodies"] = bodies::modified_bodies_json(app);
  // The group keys are added to the state object itself, not nested under one key, so moving this
  // call moves them in the answer.
  bodies::add_body_group_keys(state, app);
  state["output"] = build::output_state_json(app);
  state["wardrobe"] = wardrobe::wardrobe_state_json(app);
  state["view"] = preview::view_state_json(app);
  state["inspector"] = bodies::inspector_json(app);
  state["project"] = path_json(app.project_path);
  state["project_title"] = project::project_title(app);
  state["unsaved_changes"] = project::has_unsaved_changes(app);
  state["settings"] = settings::settings_json(app);
  state["export_body"] = build::export_body_state_json(app);
  state["window"] = main_window::window_state_json(app);
  state["deploy_check"] = build::deploy_check_section_json(app);
  state["frame"] = app.frame_count;
  return state;
}

}  // namespace tvl::app::agent
