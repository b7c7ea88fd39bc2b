// The 3D preview panel: the orbit camera and its input (orbit, pan, zoom, Home), the
// view-projection and light handed to the renderer's paint callback, the pick ray of a
// click, and the head-up display over the picture (texts, markers, brackets, scanlines,
// watermarks, the toolbar row and the camera line).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <glm/glm.hpp>

#include "app/render/banner.h"
#include "app/render/renderer.h"
#include "gui/geometry.h"
#include "gui/glyphs.h"

namespace tvl::app::preview {

// One view of the orbit camera (metres and radians, z up). The eye lies at
// target + distance x (cos pitch cos yaw, cos pitch sin yaw, sin pitch).
struct OrbitView {
  glm::vec3 target{0.5f, 0.5f, 0.5f};
  float yaw = 1.5707964f;
  float pitch = 0.1f;
  float distance = 2.0f;

  // All six values equal (a NaN compares unequal).
  friend bool operator==(const OrbitView&, const OrbitView&) = default;
};

// The preview's camera: the live view, the home view that Reset view and Home return to, and
// the scene box the home view frames. Starts on the unit box.
struct OrbitCamera {
  OrbitView live{};
  OrbitView home{};
  glm::vec3 bounds_min{0.0f, 0.0f, 0.0f};
  glm::vec3 bounds_max{1.0f, 1.0f, 1.0f};

  // True when the live view equals the home view exactly.
  bool at_home() const { return live == home; }
};

// What of the shaping record the preview last followed: the body install it set itself up
// for, and the body install and shaping revision its body mesh was last built from.
struct FollowedBody {
  uint64_t body_serial = 0;
  uint64_t uploaded_body_serial = 0;
  uint64_t uploaded_revision = 0;
};

// The App's record for the panel: camera, display switches and the body it follows.
struct PreviewView {
  OrbitCamera camera{};
  glm::vec3 garment_color{0.66f, 0.16f, 0.24f};  // 0..1, copied from the settings each frame
  gui::Shading shading = gui::Shading::Shaded;
  bool skin_texture = false;  // the toolbar's switch; shown only while the body has a texture
  bool blur = false;          // copied from the blur_intimate setting each frame
  FollowedBody followed;      // set by the preview's per-frame step
};

// What the central panel shows over the picture this frame.
struct PreviewHud {
  std::optional<std::string> pick_line;  // "PICK SM..." while a vertex is picked
  std::string label;                     // the loaded body's label
  size_t vertex_count = 0;               // over the first-LOD submeshes
  size_t triangle_count = 0;
  std::optional<std::string> message;    // the centre hint
};

// A vertex marked on the picture (metres).
struct PreviewMarker {
  enum class Kind : uint8_t { Picked = 0, Selected = 1 };
  glm::vec3 position{};
  Kind kind = Kind::Selected;
};

// A click on the picture as a world-space ray: origin on the near plane, unit direction.
struct PickRay {
  glm::vec3 origin{};
  glm::vec3 direction{};
  bool shift = false;
};

// [SECTION] Camera

// Frames the box: bounds = the box; home target its centre, yaw pi/2, pitch 0.1, distance
// 2 x max(largest extent, 0.1); the live view jumps home. An empty (inverted) box frames
// the origin at distance 0.2.
void fit_orbit_camera(OrbitCamera& camera, glm::vec3 box_min, glm::vec3 box_max);
// Grows the bounds by the box and recomputes home; a live view that was at home follows it.
void grow_view_bounds(OrbitCamera& camera, glm::vec3 box_min, glm::vec3 box_max);
// The live view becomes the home view.
void reset_view(OrbitCamera& camera);

// Orbits by a pointer movement in points: yaw -= dx x 0.01; pitch += dy x 0.01 within
// -1.5..1.5.
void orbit_camera(OrbitCamera& camera, gui::Vec2 delta);
// Pans by a pointer movement in points so the scene follows the pointer:
// target += (up x dy - right x dx) x 0.0015 x distance.
void pan_camera(OrbitCamera& camera, gui::Vec2 delta);
// Zooms by a vertical scroll in points (positive moves closer): distance x exp(-0.002 x
// scroll), within 0.1..50.
void zoom_camera(OrbitCamera& camera, float scroll);

// The eye of a view.
glm::vec3 eye_position(const OrbitView& view);
// Projection x view: look-at with z up, 35 degrees vertical field of view, aspect
// width / max(height, 1), near 0.01 x distance, far max(10 x distance, distance + 20), clip
// depth -1..1.
glm::mat4 view_projection(const OrbitView& view, float width, float height);
// The key light from over the viewer's right shoulder: normalised 0.6 up + 0.45 right -
// forward (right is zero when looking straight down or up).
glm::vec3 light_direction(const OrbitView& view);
// The ray through a pointer position of the panel `rect` (points) under `mvp`.
PickRay pick_ray(const glm::mat4& mvp, const gui::Rect& rect, gui::Vec2 pointer, bool shift);
// Where a world point lands on the panel, or none when it lies behind the eye (clip w <= 0).
std::optional<gui::Vec2> project_to_panel(const glm::mat4& mvp, const gui::Rect& rect, glm::vec3 point);

// [SECTION] Head-up display texts

// "VTX " and the vertex count in 7 characters, "  TRI " and the triangle count in 7.
std::string counts_text(size_t vertices, size_t triangles);
// "CAM " distance in 5 characters with 2 decimals, "M  YAW " yaw in degrees in 4, "  PIT "
// pitch in degrees in 3 (degrees = radians x 57.29578 in f32).
std::string camera_text(const OrbitView& view);

// Hover texts of the toolbar.
inline constexpr std::string_view kResetViewHover = "Reset view (Home)";
inline constexpr std::string_view kSkinTextureHover = "Skin texture";
inline constexpr std::string_view kSkinTextureNoneHover = "Skin texture (none found for this body)";
inline constexpr std::string_view kMeshHover = "Mesh: wireframe";
inline constexpr std::string_view kShadedHover = "Shading preview: lit from the camera";
inline constexpr std::string_view kFlatHover = "Flat lighting: even, shadowless";

// [SECTION] Panel

// The panel over all the space offered: camera input, the renderer's paint callback, the
// crosshair, the head-up display with its markers, the build's banner over them while one is
// given, and the toolbar. Returns the pick ray of a primary click on the picture.
// `textured_available`: a body is loaded and has a skin texture.
std::optional<PickRay> show_preview_panel(const std::shared_ptr<SharedPreviewRenderer>& renderer, PreviewView& view,
                                          const PreviewHud& hud, const std::optional<BannerShown>& banner,
                                          std::span<const PreviewMarker> markers, bool textured_available);
// The toolbar row, right to left: Reset view, Skin texture, then the shading buttons mesh,
// shaded, flat; laid out in the current area.
void show_preview_toolbar(PreviewView& view, bool textured_available);
// What the panel's place shows without a renderer: "3D preview needs OpenGL 3.3".
void show_no_opengl_notice();

}  // namespace tvl::app::preview
