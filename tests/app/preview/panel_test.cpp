/*
 * Checks the orbit camera of the 3D preview first as plain arithmetic and then through a panel in
 * a window without a display. The camera keeps a live view, a home view and the bounds that home
 * is computed from; user input changes the live view, and a growing box carries it along only
 * while it equals home. Projection and pick ray are tested as inverses of each other. PanelWindow
 * feeds input one event per frame, so drags, clicks and buttons run through the same path as in
 * the real window.
 */
#include "app/render/panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "tests/gui/headless.h"

namespace tvl::app::preview::panel_test {

constexpr float kPi = 3.14159265f;

TEST(OrbitCamera, StartsOnTheUnitBoxAtHome) {
  const OrbitCamera camera;
  EXPECT_TRUE(camera.at_home());
  EXPECT_EQ(camera.live.target, glm::vec3(0.5f));
  EXPECT_FLOAT_EQ(camera.live.yaw, kPi / 2.0f);
  EXPECT_FLOAT_EQ(camera.live.pitch, 0.1f);
  // Matches the framing rule tested further down: twice the largest side, here the side 1 of the
  // unit box.
  EXPECT_FLOAT_EQ(camera.live.distance, 2.0f);
  EXPECT_EQ(camera.bounds_min, glm::vec3(0.0f));
  EXPECT_EQ(camera.bounds_max, glm::vec3(1.0f));
}

// One point of drag is 0.01 radians. The pitch limit of 1.5 stays just short of a quarter turn
// (1.5708), where the view would look straight along the z axis and lose its sense of up.
TEST(OrbitCamera, DragsOrbitWithPitchStoppingAt1_5) {
  struct Case {
    const char* rule;
    gui::Vec2 drag;
    float yaw_change, pitch;
  };
  const Case cases[] = {
      {"100 points right turns yaw by -1.0", {100.0f, 0.0f}, -1.0f, 0.1f},
      {"200 points down would raise pitch by 2.0 but stops at 1.5", {0.0f, 200.0f}, 0.0f, 1.5f},
      {"200 points up stops at -1.5", {0.0f, -200.0f}, 0.0f, -1.5f},
      {"50 points left and 30 down", {-50.0f, 30.0f}, 0.5f, 0.4f},
  };
  for (const Case& c : cases) {
    // A new camera for each row, since drags add up: the fourth row expects 0.1 + 0.3 = 0.4 from
    // the starting pitch.
    OrbitCamera camera;
    orbit_camera(camera, c.drag);
    EXPECT_NEAR(camera.live.yaw - kPi / 2.0f, c.yaw_change, 1e-6f) << c.rule;
    EXPECT_NEAR(camera.live.pitch, c.pitch, 1e-6f) << c.rule;
    EXPECT_FALSE(camera.at_home()) << c.rule;
  }
}

// Scrolling multiplies the distance by exp(-0.002 * points), so equal scrolls change it by equal
// factors. Then the limits apply: 0.12 with 500 points would be 0.044 and stops at 0.1, 45 with
// -500 points would be 122 and stops at 50.
TEST(OrbitCamera, ScrollZoomsWithinItsLimits) {
  struct Case {
    const char* rule;
    float distance, scroll, expected;
  };
  const Case cases[] = {
      {"+50 points at 2.0 gives 1.81", 2.0f, 50.0f, 2.0f * std::exp(-0.1f)},
      {"one wheel notch (85 points) at 2.0 gives 1.69", 2.0f, 85.0f, 2.0f * std::exp(-0.17f)},
      {"backwards moves away", 2.0f, -50.0f, 2.0f * std::exp(0.1f)},
      {"never below 0.1", 0.12f, 500.0f, 0.1f},
      {"never above 50", 45.0f, -500.0f, 50.0f},
      {"no scroll, no change", 3.0f, 0.0f, 3.0f},
  };
  for (const Case& c : cases) {
    OrbitCamera camera;
    camera.live.distance = c.distance;
    zoom_camera(camera, c.scroll);
    EXPECT_NEAR(camera.live.distance, c.expected, 1e-5f) << c.rule;
  }
  OrbitCamera camera;
  zoom_camera(camera, 50.0f);
  EXPECT_NEAR(camera.live.distance, 1.81f, 0.005f);
}

TEST(OrbitCamera, PanningRightMovesTheTargetToTheCamerasLeft) {
  OrbitCamera camera;  // looking from +y towards -y: the camera's right is -x
  pan_camera(camera, {100.0f, 0.0f});
  // Panning leaves home alone, so the home target serves as the starting point. At distance 2.0,
  // 100 points move the target by 0.3.
  const glm::vec3 moved = camera.live.target - camera.home.target;
  EXPECT_NEAR(moved.x, 0.3f, 1e-5f);
  EXPECT_NEAR(moved.y, 0.0f, 1e-5f);
  EXPECT_NEAR(moved.z, 0.0f, 1e-5f);
  EXPECT_NEAR(glm::length(moved), 0.3f, 1e-5f);
  // dragging down moves the target up the view: the scene follows the pointer
  OrbitCamera down;
  // Levels the view so that its up direction is exactly +z. At the default pitch of 0.1 a part of
  // the movement would go into y.
  down.live.pitch = 0.0f;
  pan_camera(down, {0.0f, 100.0f});
  EXPECT_NEAR(down.live.target.z - 0.5f, 0.3f, 1e-5f);
}

TEST(FitOrbitCamera, FramesTheBoxFromTheFront) {
  OrbitCamera camera;
  // Turns the camera away first, so that at_home() below shows that fitting also resets the live
  // view.
  orbit_camera(camera, {40.0f, 10.0f});
  fit_orbit_camera(camera, {-0.25f, -0.15f, 0.0f}, {0.25f, 0.15f, 1.8f});
  EXPECT_TRUE(camera.at_home());
  // The largest side, 1.8, counts twice. The target is the middle of the box, (0, 0, 0.9).
  EXPECT_NEAR(camera.home.distance, 3.6f, 1e-6f);
  EXPECT_EQ(camera.home.target, glm::vec3(0.0f, 0.0f, 0.9f));
  EXPECT_EQ(camera.home.yaw, 1.5707964f);
  EXPECT_EQ(camera.home.pitch, 0.1f);
  EXPECT_EQ(camera.bounds_max, glm::vec3(0.25f, 0.15f, 1.8f));
  // a tiny box keeps the smallest size
  fit_orbit_camera(camera, glm::vec3(0.01f), glm::vec3(0.02f));
  // The side of 0.01 would give 0.02. The size used is held at 0.1 or more, which gives 0.2.
  EXPECT_FLOAT_EQ(camera.home.distance, 0.2f);
}

TEST(FitOrbitCamera, AnEmptyBoxFramesTheOriginAt0_2) {
  const float inf = std::numeric_limits<float>::infinity();
  OrbitCamera camera;
  // Minimum above maximum is what a bounds search holds before it has seen a point. Averaging the
  // two would give infinity minus infinity, a NaN target, so this box needs its own answer.
  fit_orbit_camera(camera, glm::vec3(inf), glm::vec3(-inf));
  EXPECT_EQ(camera.live.target, glm::vec3(0.0f));
  EXPECT_FLOAT_EQ(camera.live.distance, 0.2f);
  EXPECT_TRUE(camera.at_home());
}

TEST(GrowViewBounds, AHomeViewFollowsTheNewHomeAndAMovedOneStays) {
  OrbitCamera camera;
  fit_orbit_camera(camera, {-0.25f, -0.15f, 0.0f}, {0.25f, 0.15f, 1.6f});
  // the reference head raises the box to 1.8 m
  grow_view_bounds(camera, {-0.1f, -0.1f, 1.5f}, {0.1f, 0.1f, 1.8f});
  EXPECT_TRUE(camera.at_home());
  EXPECT_NEAR(camera.home.distance, 3.6f, 1e-6f);
  // Growing takes the union of both boxes: the smaller new box raises the top to 1.8 and leaves
  // the wider sides as they were.
  EXPECT_EQ(camera.bounds_min, glm::vec3(-0.25f, -0.15f, 0.0f));
  EXPECT_EQ(camera.bounds_max, glm::vec3(0.25f, 0.15f, 1.8f));

  orbit_camera(camera, {10.0f, 0.0f});
  const OrbitView moved = camera.live;
  grow_view_bounds(camera, {-1.0f, -0.15f, 0.0f}, {1.0f, 0.15f, 1.8f});
  // The user's view must not jump when the model grows. Home still moves on, to twice the new
  // width of 2.0, ready for the next reset.
  EXPECT_EQ(camera.live, moved);
  EXPECT_NEAR(camera.home.distance, 4.0f, 1e-6f);

  // Reset view puts it exactly home, so the next growth carries it along
  reset_view(camera);
  EXPECT_TRUE(camera.at_home());
  grow_view_bounds(camera, {-1.0f, -0.15f, 0.0f}, {1.0f, 0.15f, 2.5f});
  EXPECT_TRUE(camera.at_home());
  // The live distance is checked here and not only home: after the reset the view follows again,
  // to twice the height of 2.5.
  EXPECT_NEAR(camera.live.distance, 5.0f, 1e-6f);
}

TEST(OrbitCamera, NaNIsNeverHome) {
  OrbitCamera camera;
  // NaN is unequal to itself, so the views differ even with the same NaN on both sides. A broken
  // view is thus not mistaken for one at home.
  camera.live.yaw = std::nanf("");
  camera.home.yaw = std::nanf("");
  EXPECT_FALSE(camera.at_home());
}

TEST(ViewProjection, TheTargetLandsInTheMiddleAndTheEyeLiesOnTheOrbit) {
  OrbitCamera camera;
  fit_orbit_camera(camera, {-0.25f, -0.15f, 0.0f}, {0.25f, 0.15f, 1.8f});
  const glm::vec3 eye = eye_position(camera.live);
  EXPECT_NEAR(glm::distance(eye, camera.live.target), 3.6f, 1e-5f);
  // At a pitch of 0.1 the eye is 3.6 * cos(0.1), about 3.58, in front of the target.
  EXPECT_GT(eye.y, 3.0f);  // yaw pi/2 looks from the front (+y)
  const glm::mat4 mvp = view_projection(camera.live, 800.0f, 600.0f);
  // The rectangle has the 800 by 600 size given to the projection but does not start at zero, so
  // its corner must be added: 100 + 400 = 500 and 50 + 300 = 350.
  const gui::Rect rect{{100.0f, 50.0f}, {900.0f, 650.0f}};
  const auto center = project_to_panel(mvp, rect, camera.live.target);
  ASSERT_TRUE(center);
  EXPECT_NEAR(center->x, 500.0f, 1e-3f);
  EXPECT_NEAR(center->y, 350.0f, 1e-3f);
  // a point above the target shows above the middle (y grows downwards on the panel)
  const auto above = project_to_panel(mvp, rect, camera.live.target + glm::vec3(0.0f, 0.0f, 0.5f));
  ASSERT_TRUE(above);
  EXPECT_LT(above->y, 350.0f);
  // behind the eye: not drawn
  EXPECT_FALSE(project_to_panel(mvp, rect, eye + (eye - camera.live.target)));
  // a zero-height panel still gives a finite matrix
  const glm::mat4 flat = view_projection(camera.live, 800.0f, 0.0f);
  // The height is the divisor of the aspect ratio, so without a guard zero would put infinity or
  // NaN into the matrix.
  EXPECT_TRUE(std::isfinite(flat[0][0]));
}

TEST(PickRay, PassesThroughTheProjectedPoint) {
  const gui::Rect rect{{10.0f, 20.0f}, {1010.0f, 720.0f}};
  const glm::vec3 points[] = {{0.0f, 0.0f, 0.9f}, {0.2f, -0.1f, 1.5f}, {-0.3f, 0.12f, 0.2f}, {0.05f, 0.3f, 1.1f}};
  // The points are less than 1 from the target and the eye is 3 away, so in all nine views they
  // lie in front of the eye and must project.
  for (float yaw : {1.5707964f, 0.3f, -2.0f}) {
    for (float pitch : {0.1f, 1.2f, -0.9f}) {
      OrbitView view{.target = {0.0f, 0.0f, 0.9f}, .yaw = yaw, .pitch = pitch, .distance = 3.0f};
      const glm::mat4 mvp = view_projection(view, rect.width(), rect.height());
      for (const glm::vec3& point : points) {
        const auto at = project_to_panel(mvp, rect, point);
        ASSERT_TRUE(at);
        const PickRay ray = pick_ray(mvp, rect, *at, true);
        EXPECT_TRUE(ray.shift);
        EXPECT_NEAR(glm::length(ray.direction), 1.0f, 1e-5f);
        // distance of the point from the ray's line
        const glm::vec3 to_point = point - ray.origin;
        // Length of the point's offset along the unit direction. Positive means the ray runs
        // towards the point; what remains after subtracting that part is the sideways miss, which
        // has to be almost zero.
        const float along = glm::dot(to_point, ray.direction);
        EXPECT_GT(along, 0.0f);
        EXPECT_LT(glm::length(to_point - along * ray.direction), 1e-4f) << yaw << " " << pitch;
      }
    }
  }
}

TEST(LightDirection, ComesFromOverTheViewersRightShoulder) {
  const OrbitView view{.target = glm::vec3(0.0f), .yaw = 1.5707964f, .pitch = 0.0f, .distance = 2.0f};
  const glm::vec3 light = light_direction(view);
  EXPECT_NEAR(glm::length(light), 1.0f, 1e-6f);
  // the camera looks along -y with its right along -x: the light points back at the viewer
  // (+y), up (+z) and to the viewer's right (-x)
  EXPECT_GT(light.y, 0.0f);
  EXPECT_GT(light.z, 0.0f);
  EXPECT_LT(light.x, 0.0f);
  // The light is 0.45 to the right, 0.6 up and 1 towards the viewer, scaled to length 1. n is
  // 1.25, which gives (-0.36, 0.8, 0.48).
  const float n = std::sqrt(0.6f * 0.6f + 0.45f * 0.45f + 1.0f);
  EXPECT_NEAR(light.x, -0.45f / n, 1e-5f);
  EXPECT_NEAR(light.y, 1.0f / n, 1e-5f);
  EXPECT_NEAR(light.z, 0.6f / n, 1e-5f);
}

TEST(HudTexts, CountsAndCameraLineKeepTheirWidths) {
  EXPECT_EQ(counts_text(24512, 48000), "VTX   24512  TRI   48000");
  EXPECT_EQ(counts_text(0, 0), "VTX       0  TRI       0");
  EXPECT_EQ(camera_text(OrbitView{}), "CAM  2.00M  YAW   90  PIT   6");
  EXPECT_EQ(camera_text(OrbitView{.yaw = -2.0f, .pitch = -1.5f, .distance = 12.345f}), "CAM 12.35M  YAW -115  PIT -86");
}

}  // namespace tvl::app::preview::panel_test

namespace tvl::app::preview::panel_test {

// The panel in a window without a display: the renderer holds no GL object and its paint
// callback is never run.
class PanelWindow {
 public:
  PanelWindow() : renderer_(std::make_shared<SharedPreviewRenderer>(PreviewRenderer{})) {}

  // One frame; the pick ray the panel returned in it, if any.
  std::optional<PickRay> frame() {
    std::optional<PickRay> ray;
    // The panel reads the public members anew on each frame, so a change a test makes to them
    // shows from the next frame() on.
    window_.frame([&] { ray = show_preview_panel(renderer_, view, hud, std::nullopt, markers, textured_available); });
    if (ray) rays.push_back(*ray);
    return ray;
  }
  void push(gui::InputEvent event) {
    // Each event gets a frame of its own, so a press and its release are not handled together.
    window_.push(std::move(event));
    frame();
  }
  // The button goes down at the start and up at the end, with the move between them. That move is
  // what separates a drag from click() below, which stays in one place.
  void drag(gui::Vec2 from, gui::Vec2 by, gui::PointerButton button) {
    push(gui::PointerMoved{from});
    push(gui::PointerButtonEvent{from, button, true, {}});
    push(gui::PointerMoved{from + by});
    push(gui::PointerButtonEvent{from + by, button, false, {}});
  }
  void click(gui::Vec2 at, gui::Modifiers modifiers = {}) {
    push(gui::PointerMoved{at});
    push(gui::PointerButtonEvent{at, gui::PointerButton::Left, true, modifiers});
    push(gui::PointerButtonEvent{at, gui::PointerButton::Left, false, modifiers});
  }
  const gui::WidgetRow* row(std::string_view label) const { return window_.find(label); }
  // Dereferences the row without a check, so the label must be in the latest frame: run frame()
  // first.
  gui::Vec2 center_of(std::string_view label) const { return gui::widget_center(*row(label)); }
  gui::WindowContext& context() { return window_.context(); }

  PreviewView view;
  PreviewHud hud;
  std::vector<PreviewMarker> markers;
  bool textured_available = false;
  // Collects the rays of all frames, so a test can also show that a whole series of inputs picked
  // nothing.
  std::vector<PickRay> rays;

 private:
  gui::testing::HeadlessWindow window_{{800.0f, 600.0f}};
  std::shared_ptr<SharedPreviewRenderer> renderer_;
};

TEST(ShowPreviewPanel, DragsOrbitAndPanAndTheWheelZoomsWithoutPicking) {
  PanelWindow panel;
  panel.frame();
  ASSERT_NE(panel.row("3D preview"), nullptr);
  EXPECT_EQ(panel.row("3D preview")->role, "canvas");
  panel.drag({300.0f, 300.0f}, {100.0f, 0.0f}, gui::PointerButton::Left);
  EXPECT_NEAR(panel.view.camera.live.yaw, 1.5707964f - 1.0f, 1e-5f);
  // Back to the front view, because the direction of the pan expected next depends on the yaw.
  reset_view(panel.view.camera);
  // from the front the camera's left is +x
  panel.drag({300.0f, 300.0f}, {100.0f, 0.0f}, gui::PointerButton::Right);
  // The shift along x equals the length of the whole shift, so the target moved along +x and
  // nowhere else.
  EXPECT_NEAR(panel.view.camera.live.target.x - 0.5f, glm::length(panel.view.camera.live.target - glm::vec3(0.5f)), 1e-6f);
  EXPECT_NEAR(glm::length(panel.view.camera.live.target - glm::vec3(0.5f)), 0.3f, 1e-4f);
  // The earlier pan is still in effect, so the middle button's movement is measured from here: 50
  // points give 0.15, half of what 100 gave.
  const OrbitView before_middle = panel.view.camera.live;
  panel.drag({300.0f, 300.0f}, {0.0f, 50.0f}, gui::PointerButton::Middle);
  EXPECT_NEAR(glm::length(panel.view.camera.live.target - before_middle.target), 0.15f, 1e-4f);
  // The pointer still rests on the picture from the last drag, which is where the wheel has to
  // act.
  panel.push(gui::WheelEvent{{0.0f, 50.0f}});
  EXPECT_NEAR(panel.view.camera.live.distance, 2.0f * std::exp(-0.1f), 1e-4f);
  EXPECT_TRUE(panel.rays.empty());
  // Home while hovered
  panel.push(gui::KeyEvent{gui::Key::Home, true, false, {}});
  panel.push(gui::KeyEvent{gui::Key::Home, false, false, {}});
  // The target was panned and the distance zoomed, so being at home again shows that the key reset
  // both.
  EXPECT_TRUE(panel.view.camera.at_home());
  // the crosshair while hovered
  EXPECT_EQ(panel.context().cursor(), gui::kCrosshairCursor);
}

TEST(ShowPreviewPanel, AClickOnThePictureGivesARayThroughThePointer) {
  PanelWindow panel;
  panel.frame();
  const gui::Rect rect = panel.row("3D preview")->rect;
  panel.click(rect.center(), {.shift = true});
  ASSERT_EQ(panel.rays.size(), 1u);
  EXPECT_TRUE(panel.rays[0].shift);
  // through the middle of the panel: the ray points at the target
  const glm::vec3 to_target = glm::normalize(panel.view.camera.live.target - panel.rays[0].origin);
  // Both vectors have length 1, so a dot product of 1 means that they point the same way.
  EXPECT_NEAR(glm::dot(to_target, panel.rays[0].direction), 1.0f, 1e-5f);
  // a click on a toolbar button is the button's, not a pick
  panel.click(panel.center_of(kFlatHover));
  // Still the one ray from before: the button lies over the picture, and its click must not reach
  // it.
  EXPECT_EQ(panel.rays.size(), 1u);
  EXPECT_EQ(panel.view.shading, gui::Shading::Flat);
}

TEST(ShowPreviewToolbar, ButtonsRightToLeftAndTheSkinToggleOnlyWithATexture) {
  PanelWindow panel;
  panel.frame();
  const std::string_view order[] = {kFlatHover, kShadedHover, kMeshHover, kSkinTextureNoneHover, kResetViewHover};
  // Starts left of the window, so the first button passes too. After it, each must begin further
  // right than the one before.
  float last_x = -1.0f;
  for (std::string_view label : order) {
    const gui::WidgetRow* row = panel.row(label);
    ASSERT_NE(row, nullptr) << label;
    EXPECT_EQ(row->role, "button") << label;
    EXPECT_GT(row->rect.min.x, last_x) << label;
    last_x = row->rect.min.x;
  }
  EXPECT_FALSE(panel.row(kSkinTextureNoneHover)->enabled);
  panel.click(panel.center_of(kSkinTextureNoneHover));
  // A disabled button still gets the click, but the setting must stay as it was.
  EXPECT_FALSE(panel.view.skin_texture);

  panel.textured_available = true;
  // The button's label depends on whether a texture is available, so a new frame is needed before
  // the row with the new label can be found.
  panel.frame();
  ASSERT_NE(panel.row(kSkinTextureHover), nullptr);
  EXPECT_TRUE(panel.row(kSkinTextureHover)->enabled);
  panel.click(panel.center_of(kSkinTextureHover));
  EXPECT_TRUE(panel.view.skin_texture);

  // an accessibility click on Mesh, and Reset view after an orbit
  panel.push(gui::AccessRequest{panel.row(kMeshHover)->id, gui::AccessAction::Click});
  EXPECT_EQ(panel.view.shading, gui::Shading::Mesh);
  // Changes the camera directly instead of dragging, so the reset button has something to undo
  // without more pointer input on the picture.
  orbit_camera(panel.view.camera, {30.0f, 20.0f});
  panel.click(panel.center_of(kResetViewHover));
  EXPECT_TRUE(panel.view.camera.at_home());
  EXPECT_TRUE(panel.rays.empty());
}

}  // namespace tvl::app::preview::panel_test
