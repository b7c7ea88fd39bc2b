// The snapshot's view section.
#include "app/preview/view_state.h"

#include "app/kit/agent/replies.h"
#include "app/base/app.h"

namespace tvl::app::preview {

namespace {

// Turns the preview's view settings, the side panel's tab and the live orbit camera into one JSON
// object, reading the app without changing it.
constexpr float kDegreesPerRadian = 57.29578f;

Json camera_json(const OrbitCamera& camera) {
  const OrbitView& live = camera.live;
  Json object = Json::object();
  // The camera stores radians: a live yaw of 0.5 is reported as about 28.65. set_view_tool scales
  // by the reciprocal, so a reported angle can be sent back as an argument.
  object["yaw"] = agent::scaled_f32_json(live.yaw, kDegreesPerRadian);
  object["pitch"] = agent::scaled_f32_json(live.pitch, kDegreesPerRadian);
  object["distance"] = json_f32(live.distance);
  object["target"] = Json::array({json_f32(live.target.x), json_f32(live.target.y), json_f32(live.target.z)});
  object["home"] = camera.at_home();
  return object;
}

}  // namespace

Json view_state_json(const App& app) {
  Json object = Json::object();
  object["shading"] = shading_name(app.preview.view.shading);
  object["texture"] = app.preview.view.skin_texture;
  object["texture_available"] = skin_texture_available(app);
  object["tab"] = side_tab_name(app.main_window.side_tab);
  object["camera"] = camera_json(app.preview.view.camera);
  return object;
}

}  // namespace tvl::app::preview
