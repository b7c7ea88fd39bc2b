// corvane-preview-view: the 3D preview panel over a synthetic body (the test kit's feminine
// humanoid, first level of detail) in a window of its own, with the renderer, the head-up
// display and its markers, the toolbar and vertex picking, driven by tests through the
// control channel of testkit/lib/gui_control.h. Its own commands:
//   {"cmd":"state"}    the camera (live and home), shading, texture switch, bounds and the
//                      last pick
//   {"cmd":"switches","reduce_motion":b,"high_contrast":b}   the display switches
//   {"cmd":"texture","available":b}                          whether the body has a skin texture
// Options: --samples N (multisampling of the window's surface); --skin FILE (a skin texture
// PNG decoded as the preview decodes skins, laid over the body with the texture switch on).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/bodies/skin.h"
#include "app/render/panel.h"
#include "app/render/renderer.h"
#include "app/preview/picker.h"
#include "core/base/json.h"
#include "gui/host.h"
#include "gui/palette.h"
#include "gui/panels.h"
#include "testkit/lib/gui_control.h"
#include "testkit/lib/humanoid_mesh.h"

namespace {

using namespace tvl;
using app::preview::PickHit;
using app::preview::PickRay;
using app::preview::PreviewMarker;

// The body as the preview holds it: game axes turned to the preview's (front towards +y).
struct Body {
  // The three outer lists run in parallel, one entry per mesh part, and the indices of a part
  // count from the start of that part's own vertices. The entry number is also the submesh number
  // a pick refers to, so all three must keep the same order.
  std::vector<std::vector<glm::vec3>> positions;
  std::vector<std::vector<uint32_t>> indices;
  std::vector<std::vector<glm::vec2>> uvs;
  glm::vec3 min{0.0f}, max{0.0f};
};

// Asks for a single level of detail and keeps every part of the humanoid separate, growing one box
// around all parts; show_body later frames the camera with that box.
Body synthetic_body() {
  testkit::HumanoidDetail detail;
  detail.lods = 1;
  const testkit::HumanoidBody humanoid = testkit::humanoid_body(testkit::feminine_humanoid(), detail);
  Body body;
  // The box starts inside out, so the first vertex replaces both corners. With a single vertex at
  // (1, 2, 3), min and max both become (1, 2, 3).
  body.min = glm::vec3(1e9f);
  body.max = glm::vec3(-1e9f);
  for (const testkit::MeshPart& part : humanoid.parts) {
    for (const glm::vec3& p : part.positions) {
      body.min = glm::min(body.min, p);
      body.max = glm::max(body.max, p);
    }
    body.positions.push_back(part.positions);
    body.indices.push_back(part.indices);
    body.uvs.push_back(part.uv0);
  }
  return body;
}

// The state shared by the control commands, which read and change it, and by draw_viewer, which
// draws from it and records picks in it. Both hold it by reference, so it has to outlive the
// ViewerApp.
struct Viewer {
  std::shared_ptr<app::preview::SharedPreviewRenderer> renderer;
  app::preview::PreviewView view;
  Body body;
  bool texture_available = false;
  std::optional<PickRay> last_ray;
  std::optional<PickHit> last_hit;
  int picks = 0;
};

Json vec_json(glm::vec3 v) { return Json::array({v.x, v.y, v.z}); }

Json orbit_json(const app::preview::OrbitView& v) {
  return Json{{"target", vec_json(v.target)}, {"yaw", v.yaw}, {"pitch", v.pitch}, {"distance", v.distance}};
}

Json state_json(const Viewer& viewer) {
  const app::preview::OrbitCamera& camera = viewer.view.camera;
  // Stays null until a pick has found a vertex, so a test can tell "nothing hit" from a hit on
  // submesh 0, vertex 0.
  Json pick = nullptr;
  if (viewer.last_hit)
    pick = Json{{"submesh", viewer.last_hit->submesh}, {"vertex", viewer.last_hit->vertex},
                {"point", Json::array({viewer.last_hit->point[0], viewer.last_hit->point[1], viewer.last_hit->point[2]})}};
  return Json{{"live", orbit_json(camera.live)},
              {"home", orbit_json(camera.home)},
              {"at_home", camera.at_home()},
              {"bounds", Json::array({vec_json(camera.bounds_min), vec_json(camera.bounds_max)})},
              {"shading", app::preview::shading_name(viewer.view.shading)},
              {"skin_texture", viewer.view.skin_texture},
              {"texture_available", viewer.texture_available},
              {"picks", viewer.picks},
              {"ray", viewer.last_ray ? Json{{"origin", vec_json(viewer.last_ray->origin)},
                                             {"direction", vec_json(viewer.last_ray->direction)},
                                             {"shift", viewer.last_ray->shift}}
                                      : Json(nullptr)},
              {"hit", pick}};
}

// The handlers capture the host and the viewer by reference and run long after this function has
// returned, so both objects must live as long as the hooks.
testkit::ControlHooks viewer_hooks(gui::Host& host, Viewer& viewer) {
  testkit::ControlHooks hooks;
  hooks.commands["state"] = [&viewer](const Json&) -> std::expected<Json, std::string> {
    return Json{{"state", state_json(viewer)}};
  };
  hooks.commands["switches"] = [&host](const Json& command) -> std::expected<Json, std::string> {
    // Starts from the switches in force, so a command naming only one of them leaves the other as
    // it was.
    gui::DisplaySwitches switches = gui::display_switches();
    switches.reduce_motion = command.value("reduce_motion", switches.reduce_motion);
    switches.high_contrast = command.value("high_contrast", switches.high_contrast);
    gui::set_display_switches(switches);
    // The new switches are set before the restyle, and the repaint is requested last, so the next
    // frame is drawn after both.
    host.restyle();
    host.request_repaint();
    return Json::object();
  };
  hooks.commands["texture"] = [&host, &viewer](const Json& command) -> std::expected<Json, std::string> {
    // A command without "available" counts as false. Only the availability changes here; the
    // view's own skin_texture switch keeps its value, and the state command reports the two
    // separately.
    viewer.texture_available = command.value("available", false);
    host.request_repaint();
    return Json::object();
  };
  return hooks;
}

// The head-up display's figures, and markers on the picked vertex and its two neighbours in
// its triangle list (standing in for the Inspector's selection).
void draw_viewer(Viewer& viewer) {
  app::preview::PreviewHud hud;
  hud.label = "SYNTHETIC BODY";
  // Summed over all parts on each frame. Three indices make one triangle, so a part with 36
  // indices adds 12.
  for (size_t i = 0; i < viewer.body.positions.size(); ++i) {
    hud.vertex_count += viewer.body.positions[i].size();
    hud.triangle_count += viewer.body.indices[i].size() / 3;
  }
  std::vector<PreviewMarker> markers;
  if (viewer.last_hit) {
    // The hit can index the body directly because the pick was made against these same lists in
    // the same order, and the body does not change once main has built it.
    const auto& positions = viewer.body.positions[viewer.last_hit->submesh];
    const glm::vec3 p = positions[viewer.last_hit->vertex];
    hud.pick_line = fmt::format("PICK SM{} #{}  ({:.3f}, {:.3f}, {:.3f})", viewer.last_hit->submesh,
                                viewer.last_hit->vertex, p.x, p.y, p.z);
    // These are the next two entries in the part's vertex list. The bounds check below drops those
    // past the end: in a part of 100 vertices, a pick on 98 marks 99 only, and a pick on 99 marks
    // no neighbour.
    const uint32_t neighbours[] = {viewer.last_hit->vertex + 1, viewer.last_hit->vertex + 2};
    for (uint32_t n : neighbours)
      if (n < positions.size()) markers.push_back({positions[n], PreviewMarker::Kind::Selected});
    markers.push_back({p, PreviewMarker::Kind::Picked});
  }

  // The main window's central panel look: deep fill, 10 points of margin.
  gui::PanelLayout layout;
  layout.central({.fill = gui::Color::rgb(8, 9, 14), .inner_margin = gui::Margins::all(10.0f)}, [&] {
    // The figures and markers passed in were built from the previous hit, so a pick made during
    // this call shows up in them from the next frame on. Most of the state stays untouched when no
    // ray comes back.
    const auto ray = app::preview::show_preview_panel(viewer.renderer, viewer.view, hud, std::nullopt, markers, viewer.texture_available);
    if (!ray) return;
    // Counts every ray, whether or not it finds a vertex, so a test can wait for the number to
    // rise and then read the ray and hit that belong to it.
    ++viewer.picks;
    viewer.last_ray = ray;
    std::vector<std::span<const float>> positions;
    std::vector<std::span<const uint32_t>> indices;
    for (size_t i = 0; i < viewer.body.positions.size(); ++i) {
      const auto& list = viewer.body.positions[i];
      // Views the vertices as a flat run of floats, three per vertex, so 10 vertices give a span
      // of 30. The spans point into the body's own storage and need it unchanged until pick_vertex
      // returns.
      positions.emplace_back(reinterpret_cast<const float*>(list.data()), list.size() * 3);
      indices.emplace_back(viewer.body.indices[i]);
    }
    viewer.last_hit = app::preview::pick_vertex(*ray, positions, indices, {});
  });
}

class ViewerApp final : public gui::App {
 public:
  // The hooks are built from the constructor's parameter, not from viewer_, which is declared
  // after control_ and so is not yet bound at that point.
  ViewerApp(gui::Host& host, Viewer& viewer) : control_(host, viewer_hooks(host, viewer)), viewer_(viewer) {}
  void start() { control_.start_reader(); }
  void before_main_frame(gui::Host&) override { control_.before_frame(); }
  void update(gui::Host&) override { draw_viewer(viewer_); }
  void on_exit(gui::Host&) override {
    // The renderer is destroyed under the same mutex that guards the uploads. The shared wrapper
    // itself lives on in main's viewer, so nothing may draw with it after this.
    std::lock_guard lock(viewer_.renderer->mutex);
    app::preview::destroy_preview_renderer(viewer_.renderer->renderer);
  }

 private:
  testkit::GuiControl control_;
  Viewer& viewer_;
};

// Uploads the body and frames the camera on it, as applying a loaded body does.
void show_body(Viewer& viewer) {
  std::vector<app::preview::PreviewMesh> meshes;
  // Meshes are added in part order to match the submesh numbers used for picking. The viewer's
  // body has to keep its lists after the upload, since draw_viewer counts and picks from them.
  for (size_t i = 0; i < viewer.body.positions.size(); ++i) {
    app::preview::PreviewMesh mesh;
    mesh.positions = viewer.body.positions[i];
    mesh.indices = viewer.body.indices[i];
    mesh.uvs = viewer.body.uvs[i];
    meshes.push_back(mesh);
  }
  {
    // The block limits the lock to building and uploading the buffers; fitting the camera
    // afterwards touches only the viewer's own view.
    std::lock_guard lock(viewer.renderer->mutex);
    app::preview::set_body_mesh(viewer.renderer->renderer, app::preview::build_preview_buffers(meshes));
  }
  app::preview::fit_orbit_camera(viewer.view.camera, viewer.body.min, viewer.body.max);
}

}  // namespace

// Sets things up in dependency order: options and skin file, window, renderer, body, then the
// control channel and the main loop. Any step that fails prints its reason to stderr and returns
// 1.
int main(int argc, char** argv) {
  gui::MainWindowOptions options;
  options.window.title = "Corvane preview view";
  options.window.inner_size = {1100.0f, 760.0f};
  options.window.min_inner_size.reset();
  const char* skin_file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Taking the value moves i past it, while arg still holds the option's name, so the second
    // test cannot mistake the value for an option. Unknown arguments, and an option with no value
    // after it, are passed over silently.
    if (arg == "--samples" && i + 1 < argc) options.samples = static_cast<uint16_t>(std::atoi(argv[++i]));
    if (arg == "--skin" && i + 1 < argc) skin_file = argv[++i];
  }
  std::optional<app::preview::SkinImage> skin;
  // Decoded before the window opens, so an unreadable skin file ends the program without one
  // appearing.
  if (skin_file != nullptr) {
    auto decoded = app::bodies::load_skin_texture(skin_file);
    if (!decoded) {
      std::fprintf(stderr, "skin texture %s: %s\n", skin_file, decoded.error().c_str());
      return 1;
    }
    skin = std::move(*decoded);
  }
  auto opened = gui::open_host(options);
  if (!opened) {
    std::fprintf(stderr, "could not open the app window: %s\n", opened.error().error.c_str());
    return 1;
  }
  // Refers into `opened`, which stays alive until main returns and therefore outlasts the viewer
  // and app declared below.
  gui::Host& host = *opened->host;
  gui::install_fonts(host);
  auto created = app::preview::create_preview_renderer();
  if (!created) {
    std::fprintf(stderr, "3D preview unavailable: %s\n", created.error().c_str());
    return 1;
  }
  // Declared before the app, so it is destroyed after it and the references held by the app and
  // its hooks stay valid.
  Viewer viewer;
  viewer.renderer = std::make_shared<app::preview::SharedPreviewRenderer>(std::move(*created));
  viewer.body = synthetic_body();
  show_body(viewer);
  if (skin) {
    std::lock_guard lock(viewer.renderer->mutex);
    app::preview::set_skin_texture(viewer.renderer->renderer, std::move(*skin));
    // Both flags are needed to start with the skin showing: one says a texture exists, the other
    // turns it on in the view.
    viewer.texture_available = true;
    viewer.view.skin_texture = true;
  }
  host.set_recording(true);
  ViewerApp app(host, viewer);
  // Started only once the renderer, body and camera are in place, so the first state command
  // already finds a complete viewer.
  app.start();
  if (auto ran = host.run(app); !ran) {
    std::fprintf(stderr, "%s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
