// The 3D preview panel and its orbit camera.
//
// [SECTION] Camera
// [SECTION] Head-up display
// [SECTION] Toolbar
// [SECTION] Panel
#include "app/render/panel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>
#include <imgui.h>

#include "app/render/scan.h"
#include "gui/controls.h"
#include "gui/fonts.h"
#include "gui/input.h"
#include "gui/palette.h"
#include "gui/ui.h"
#include "gui/widgets.h"

namespace tvl::app::preview {

// ---------------------------------------------------------------------------------------
// [SECTION] Camera
// ---------------------------------------------------------------------------------------

namespace {

constexpr float kHomeYaw = 1.5707964f;  // pi/2: looking at the body's front (+y) from the front
constexpr float kHomePitch = 0.1f;
// Stops about 4 degrees short of straight up or down (pi/2 is 1.5708). At the pole the view
// direction would be parallel to kUp, and both the look-at in view_projection and the right vector
// in pan_camera would collapse to zero length.
constexpr float kPanelPitchLimit = 1.5f;
constexpr float kOrbitPerPoint = 0.01f;      // radians per point
constexpr float kPanPerPoint = 0.0015f;      // of the distance per point
constexpr float kZoomPerPoint = 0.002f;      // exponent per point of scroll
constexpr float kMinDistance = 0.1f;
constexpr float kMaxDistance = 50.0f;
constexpr float kFieldOfViewDegrees = 35.0f;
constexpr glm::vec3 kUp{0.0f, 0.0f, 1.0f};

// The negated test for an empty box also catches NaN bounds, as every comparison with NaN is
// false. A box of 0.6 x 0.4 x 1.8 m gives a distance of 3.6. The 0.1 floor on the extent keeps the
// distance at 0.2 or more, so the eye never coincides with the target.
OrbitView home_for(glm::vec3 box_min, glm::vec3 box_max) {
  // An inverted box (no positions) frames the origin at the smallest size.
  const bool empty = !(box_min.x <= box_max.x && box_min.y <= box_max.y && box_min.z <= box_max.z);
  const glm::vec3 center = empty ? glm::vec3(0.0f) : (box_min + box_max) * 0.5f;
  const glm::vec3 extent = empty ? glm::vec3(0.0f) : box_max - box_min;
  const float largest = std::max({extent.x, extent.y, extent.z, 0.1f});
  return {.target = center, .yaw = kHomeYaw, .pitch = kHomePitch, .distance = 2.0f * largest};
}

// Unit vector from the eye to the target. It needs a distance above zero, which home_for and the
// lower limit in zoom_camera provide; at zero the normalisation would divide by zero.
glm::vec3 forward_of(const OrbitView& view) { return glm::normalize(view.target - eye_position(view)); }

}  // namespace

// Replaces the bounds and drops whatever view the user had, unlike grow_view_bounds. An inverted
// box is stored as given, so a later grow_view_bounds takes its minimum and maximum against those
// inverted values and not against the origin that is framed meanwhile.
void fit_orbit_camera(OrbitCamera& camera, glm::vec3 box_min, glm::vec3 box_max) {
  camera.bounds_min = box_min;
  camera.bounds_max = box_max;
  camera.home = home_for(box_min, box_max);
  camera.live = camera.home;
}

void grow_view_bounds(OrbitCamera& camera, glm::vec3 box_min, glm::vec3 box_max) {
  // Has to be read before home is recomputed, since at_home compares the live view with the home
  // view. The exact comparison works because live is assigned from home as a whole; a view orbited
  // away and back by hand may differ in the last bits and then counts as moved.
  const bool was_home = camera.at_home();
  camera.bounds_min = glm::min(camera.bounds_min, box_min);
  camera.bounds_max = glm::max(camera.bounds_max, box_max);
  camera.home = home_for(camera.bounds_min, camera.bounds_max);
  if (was_home) camera.live = camera.home;
}

void reset_view(OrbitCamera& camera) { camera.live = camera.home; }

void orbit_camera(OrbitCamera& camera, gui::Vec2 delta) {
  // Dragging right lowers yaw, which carries the eye to the viewer's left, so the scene turns with
  // the pointer. A drag of 157 points is about a quarter turn. Yaw isn't wrapped: it keeps growing
  // over many turns, which the sine and cosine accept but camera_text prints as it is.
  camera.live.yaw -= delta.x * kOrbitPerPoint;
  camera.live.pitch = std::clamp(camera.live.pitch + delta.y * kOrbitPerPoint, -kPanelPitchLimit, kPanelPitchLimit);
}

void pan_camera(OrbitCamera& camera, gui::Vec2 delta) {
  // Pitch stays within +-1.5 rad, so forward is never parallel to z and right never zero.
  const glm::vec3 forward = forward_of(camera.live);
  const glm::vec3 right = glm::normalize(glm::cross(forward, kUp));
  const glm::vec3 up = glm::cross(right, forward);
  // Pointer y grows downwards, so dragging down raises the target and the scene slides down with
  // the pointer. The eye is derived from the target, so both shift together and the viewing angle
  // stays. Scaling by distance keeps the apparent speed alike at each zoom: at distance 2, 100
  // points move the target 0.3 m.
  camera.live.target += (up * delta.y - right * delta.x) * (kPanPerPoint * camera.live.distance);
}

void zoom_camera(OrbitCamera& camera, float scroll) {
  // Not only a shortcut: the panel calls this in every hovered frame, mostly with no scroll. A box
  // larger than 25 m has a home distance above kMaxDistance, and without this return the clamp
  // below would pull such a view to 50 on mere hovering, after which at_home would be false.
  if (scroll == 0.0f) return;
  // The exponential makes each step a ratio, so scrolling back by the same amount restores the
  // distance unless a limit cut in. A scroll of 100 points gives exp(-0.2), about 0.82, taking 2.0
  // to about 1.64.
  camera.live.distance = std::clamp(camera.live.distance * std::exp(-kZoomPerPoint * scroll), kMinDistance, kMaxDistance);
}

// Spherical coordinates around the target with z up. At the home angles and distance 2 the eye
// sits about 1.99 in front of the target along +y and 0.2 above it.
glm::vec3 eye_position(const OrbitView& view) {
  const float cp = std::cos(view.pitch);
  return view.target + view.distance * glm::vec3(cp * std::cos(view.yaw), cp * std::sin(view.yaw), std::sin(view.pitch));
}

glm::mat4 view_projection(const OrbitView& view, float width, float height) {
  const glm::mat4 look = glm::lookAtRH(eye_position(view), view.target, kUp);
  const float aspect = width / std::max(height, 1.0f);
  // The clip planes scale with the distance so that close and far views both keep usable depth
  // precision. At distance 2 they are 0.02 and 22; at 50 they are 0.5 and 500. The added 20
  // decides the far plane below a distance of about 2.2, which keeps surroundings visible in close
  // views.
  const float near = 0.01f * view.distance;
  const float far = std::max(10.0f * view.distance, view.distance + 20.0f);
  // The NO variant maps depth to -1..1. pick_ray unprojects at exactly those two depths, so a
  // change of convention here must be made there too.
  const glm::mat4 projection = glm::perspectiveRH_NO(glm::radians(kFieldOfViewDegrees), aspect, near, far);
  return projection * look;
}

glm::vec3 light_direction(const OrbitView& view) {
  const glm::vec3 forward = forward_of(view);
  const glm::vec3 side = glm::cross(forward, kUp);
  const float side_length = glm::length(side);
  // Looking straight down or up there is no right; the light then comes from above.
  const glm::vec3 right = side_length > 1e-6f ? side / side_length : glm::vec3(0.0f);
  // With right at zero this is zero as well, leaving only -forward, so the normalisation below
  // still has a vector of length 1 to work on.
  const glm::vec3 up = glm::cross(right, forward);
  // Points from the scene towards the light. The three axes are perpendicular unit vectors, so the
  // sum has length 1.25 and the result is 0.48 up, 0.36 right and 0.8 back towards the eye.
  return glm::normalize(0.6f * up + 0.45f * right - forward);
}

// Undoes the projection for one pointer position. The rect must have a positive width and height,
// as both are divisors, and mvp must be the matrix the picture was drawn with, or the ray misses
// what the user sees.
PickRay pick_ray(const glm::mat4& mvp, const gui::Rect& rect, gui::Vec2 pointer, bool shift) {
  const float x = (pointer.x - rect.min.x) / rect.width() * 2.0f - 1.0f;
  // Panel y grows downwards and clip y upwards, hence the flip. For x, a pointer 100 points into a
  // panel 400 wide gives 0.25 * 2 - 1 = -0.5.
  const float y = 1.0f - (pointer.y - rect.min.y) / rect.height() * 2.0f;
  const glm::mat4 inverse = glm::inverse(mvp);
  auto unproject = [&](float z) {
    const glm::vec4 p = inverse * glm::vec4(x, y, z, 1.0f);
    // The inverse of a perspective matrix yields homogeneous coordinates; without the division by
    // w the two points would not be positions in the world.
    return glm::vec3(p) / p.w;
  };
  const glm::vec3 near = unproject(-1.0f);
  const glm::vec3 far = unproject(1.0f);
  return {.origin = near, .direction = glm::normalize(far - near), .shift = shift};
}

std::optional<gui::Vec2> project_to_panel(const glm::mat4& mvp, const gui::Rect& rect, glm::vec3 point) {
  const glm::vec4 clip = mvp * glm::vec4(point, 1.0f);
  // A point behind the eye has a negative w, and dividing by it would mirror the point onto the
  // panel. Points beyond the panel's edges are still returned, so callers clip them.
  if (clip.w <= 0.0f) return std::nullopt;
  const float x = clip.x / clip.w, y = clip.y / clip.w;
  // The reverse of the mapping in pick_ray: x = -0.5 on a panel 400 wide lands 100 points from its
  // left edge.
  return gui::Vec2{rect.min.x + (x + 1.0f) * 0.5f * rect.width(), rect.min.y + (1.0f - y) * 0.5f * rect.height()};
}

// ---------------------------------------------------------------------------------------
// [SECTION] Head-up display
// ---------------------------------------------------------------------------------------

namespace {

constexpr float kPanelDegreesPerRadian = 57.29578f;
constexpr float kHudInset = 16.0f;
constexpr gui::FontId kMonoFont{gui::FontFamily::Monospace, 13.0f};
constexpr gui::FontId kTitleFont{gui::FontFamily::Display, 18.0f};
constexpr gui::FontId kMessageFont{gui::FontFamily::Display, 20.0f};

constexpr gui::Color kHudYellow = gui::Color::rgb(252, 238, 10);
constexpr gui::Color kHudCyan = gui::Color::rgb(45, 244, 255);
constexpr gui::Color kHudText = gui::Color::rgb(133, 149, 165);
constexpr gui::Color kHudTextHighContrast = gui::Color::rgb(200, 212, 222);
constexpr gui::Color kScanline{0, 0, 0, 20};
constexpr gui::Color kVersionWatermark{89, 84, 4, 90};
constexpr gui::Color kBuildWatermark{59, 56, 2, 60};
constexpr float kScanlineStep = 4.0f;

// Joined by the preprocessor stage's adjacent literals, so CORVANE_VERSION has to expand to a
// string literal.
constexpr std::string_view kVersionText = "V" CORVANE_VERSION "  //  BETA FOR TESTING  //  NOT FINAL";
constexpr std::string_view kBuildText = "PREVIEW BUILD";
constexpr std::string_view kHintText = "CLICK PICK   SHIFT+CLICK SELECT   DRAG ORBIT   RMB PAN   WHEEL ZOOM";

// Which point of the text's box the anchor names.
enum class Anchor : uint8_t { LeftTop, LeftBottom, RightBottom, Center };

// Paints one line of text with its box placed at the anchor.
void paint_text(ImDrawList* draw_list, gui::FontId font_id, gui::Vec2 anchor, Anchor where, gui::Color color,
                std::string_view text) {
  ImFont* font = gui::font(font_id);
  if (font == nullptr || text.empty()) return;
  // Measured without wrapping, and with an explicit end pointer because a string_view need not end
  // in a null character.
  const ImVec2 size = font->CalcTextSizeA(font_id.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  ImVec2 pos(anchor.x, anchor.y);
  if (where == Anchor::LeftBottom || where == Anchor::RightBottom) pos.y -= size.y;
  if (where == Anchor::RightBottom) pos.x -= size.x;
  if (where == Anchor::Center) pos = ImVec2(anchor.x - size.x * 0.5f, anchor.y - size.y * 0.5f);
  draw_list->AddText(font, font_id.size, pos, gui::to_packed(color), text.data(), text.data() + text.size());
}

gui::Color quiet_text_color() { return gui::display_switches().high_contrast ? kHudTextHighContrast : kHudText; }

void paint_markers(gui::Painter& painter, const glm::mat4& mvp, const gui::Rect& rect,
                   std::span<const PreviewMarker> markers) {
  // Markers are laid over the finished picture without a depth test, so one stays visible even
  // where the body hides its vertex. Later entries paint over earlier ones.
  for (const PreviewMarker& marker : markers) {
    const auto at = project_to_panel(mvp, rect, marker.position);
    if (!at) continue;
    const gui::Vec2 c = *at;
    if (marker.kind == PreviewMarker::Kind::Picked) {
      // A reticle: ring and four ticks from 10 to 16 points off the centre.
      painter.stroke_circle(c, 7.0f, 1.5f, kHudCyan);
      painter.segment({c.x + 10.0f, c.y}, {c.x + 16.0f, c.y}, 1.5f, kHudCyan);
      painter.segment({c.x - 10.0f, c.y}, {c.x - 16.0f, c.y}, 1.5f, kHudCyan);
      painter.segment({c.x, c.y + 10.0f}, {c.x, c.y + 16.0f}, 1.5f, kHudCyan);
      painter.segment({c.x, c.y - 10.0f}, {c.x, c.y - 16.0f}, 1.5f, kHudCyan);
    } else {
      painter.fill_circle(c, 3.5f, kHudYellow);
      painter.stroke_circle(c, 3.5f, 1.0f, gui::kBlack);
    }
  }
}

// Everything over the picture but the toolbar and the camera line, clipped to the panel.
void paint_hud(const gui::Rect& rect, const glm::mat4& mvp, const PreviewHud& hud,
               std::span<const PreviewMarker> markers) {
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->PushClipRect(ImVec2(rect.min.x, rect.min.y), ImVec2(rect.max.x, rect.max.y), true);
  gui::DrawListPainter painter(draw_list);
  const float left = rect.min.x, top = rect.min.y, right = rect.max.x, bottom = rect.max.y;

  gui::draw_corner_brackets(painter, rect);
  if (!gui::display_switches().reduce_motion)
    for (float y = top; y < bottom; y += kScanlineStep) painter.fill_rect({{left, y}, {right, y + 1.0f}}, kScanline);
  paint_markers(painter, mvp, rect, markers);

  paint_text(draw_list, kMonoFont, {right - kHudInset, bottom - 40.0f}, Anchor::RightBottom, kVersionWatermark, kVersionText);
  // 4.5 percent of the panel width: 36 points at a width of 800, with the limits reached at widths
  // of about 578 and 1156.
  const gui::FontId build_font{gui::FontFamily::Display, std::clamp(0.045f * rect.width(), 26.0f, 52.0f)};
  paint_text(draw_list, build_font, {right - kHudInset, bottom - 58.0f}, Anchor::RightBottom, kBuildWatermark, kBuildText);
  if (hud.message) paint_text(draw_list, kMessageFont, rect.center(), Anchor::Center, quiet_text_color(), *hud.message);
  paint_text(draw_list, kTitleFont, {left + kHudInset, top + 12.0f}, Anchor::LeftTop, kHudYellow, "PREVIEW // " + hud.label);
  paint_text(draw_list, kMonoFont, {left + kHudInset, top + 34.0f}, Anchor::LeftTop, kHudCyan,
             counts_text(hud.vertex_count, hud.triangle_count));
  if (hud.pick_line) paint_text(draw_list, kMonoFont, {left + kHudInset, top + 52.0f}, Anchor::LeftTop, kHudYellow, *hud.pick_line);
  paint_text(draw_list, kMonoFont, {left + kHudInset, bottom - 12.0f}, Anchor::LeftBottom, quiet_text_color(), kHintText);
  draw_list->PopClipRect();
}

}  // namespace

std::string counts_text(size_t vertices, size_t triangles) { return fmt::format("VTX {:>7}  TRI {:>7}", vertices, triangles); }

// The home view at distance 2 reads "CAM  2.00M  YAW   90  PIT   6". The widths are minimums, so a
// larger value lengthens the line instead of being cut.
std::string camera_text(const OrbitView& view) {
  const float yaw = view.yaw * kPanelDegreesPerRadian;
  const float pitch = view.pitch * kPanelDegreesPerRadian;
  return fmt::format("CAM {:5.2f}M  YAW {:4.0f}  PIT {:3.0f}", view.distance, yaw, pitch);
}

// ---------------------------------------------------------------------------------------
// [SECTION] Toolbar
// ---------------------------------------------------------------------------------------

namespace {

constexpr float kToolbarTop = 12.0f;
// The row is 38 - 12 = 26 points tall, the same as kIconButton, so the vertical centring in
// show_preview_toolbar comes to an offset of zero in the panel.
constexpr float kToolbarBottom = 38.0f;
constexpr float kToolbarGap = 8.0f;
constexpr gui::Vec2 kIconButton{28.0f, 26.0f};

}  // namespace

void show_preview_toolbar(PreviewView& view, bool textured_available) {
  // Right to left, each item centred vertically in the row.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 room = ImGui::GetContentRegionAvail();
  float x = origin.x + room.x;
  // Moves x left by the item's width first and then puts the cursor there, so x is always the left
  // edge of the last item placed. Gaps are subtracted by the caller.
  auto place = [&](float width) {
    x -= width;
    ImGui::SetCursorScreenPos(ImVec2(x, origin.y + (room.y - kIconButton.y) * 0.5f));
  };

  place(kIconButton.x);
  if (gui::reset_view_button(false, kResetViewHover).clicked) reset_view(view.camera);
  x -= kToolbarGap;

  place(kIconButton.x);
  {
    // The enclosing braces end this scope right after the one button; without them the shading
    // buttons below would be disabled too.
    gui::DisabledScope disabled(!textured_available);
    const auto hover = textured_available ? kSkinTextureHover : kSkinTextureNoneHover;
    // Without a texture the button shows as off, but view.skin_texture keeps its value, so the
    // choice returns once a body with a texture is loaded.
    if (gui::skin_texture_button(textured_available && view.skin_texture, hover).clicked)
      view.skin_texture = !view.skin_texture;
  }
  x -= kToolbarGap;

  // Placed from right to left, so on screen they read Flat, Shaded, Mesh. No gap is subtracted
  // between them, which makes the three sit together as one group.
  const std::pair<gui::Shading, std::string_view> modes[] = {
      {gui::Shading::Mesh, kMeshHover}, {gui::Shading::Shaded, kShadedHover}, {gui::Shading::Flat, kFlatHover}};
  for (const auto& [shading, hover] : modes) {
    place(kIconButton.x);
    if (gui::shading_mode_button(shading, view.shading == shading, hover).clicked) view.shading = shading;
  }
}

void show_no_opengl_notice() {
  const char* text = "3D preview needs OpenGL 3.3";
  // Centred in the space offered.
  const ImVec2 room = ImGui::GetContentRegionAvail();
  const ImVec2 size = ImGui::CalcTextSize(text);
  const ImVec2 at = ImGui::GetCursorPos();
  // The lower limit of zero keeps the text starting at the cursor when the area is smaller than
  // the text.
  ImGui::SetCursorPos(ImVec2(at.x + std::max((room.x - size.x) * 0.5f, 0.0f), at.y + std::max((room.y - size.y) * 0.5f, 0.0f)));
  gui::label(text);
}

// ---------------------------------------------------------------------------------------
// [SECTION] Panel
// ---------------------------------------------------------------------------------------

std::optional<PickRay> show_preview_panel(const std::shared_ptr<SharedPreviewRenderer>& renderer, PreviewView& view,
                                          const PreviewHud& hud, const std::optional<BannerShown>& banner,
                                          std::span<const PreviewMarker> markers, bool textured_available) {
  const ImVec2 room = ImGui::GetContentRegionAvail();
  const gui::Response response = gui::canvas("3D preview", {std::max(room.x, 1.0f), std::max(room.y, 1.0f)});
  const gui::Rect rect = response.rect;

  // Camera input.
  if (gui::dragged_by(response, gui::PointerButton::Left)) orbit_camera(view.camera, gui::pointer_delta());
  if (gui::dragged_by(response, gui::PointerButton::Right) || gui::dragged_by(response, gui::PointerButton::Middle))
    pan_camera(view.camera, gui::pointer_delta());
  if (response.hovered) zoom_camera(view.camera, gui::scroll_points().y);
  if (response.hovered && gui::key_pressed(gui::Key::Home)) reset_view(view.camera);

  // Computed after all the camera input above, so the picture, the markers and the pick ray share
  // one matrix that already includes this frame's movement.
  const glm::mat4 mvp = view_projection(view.camera.live, rect.width(), rect.height());
  const glm::vec3 eye = eye_position(view.camera.live);
  const glm::vec3 light = light_direction(view.camera.live);

  // The picture is drawn again only when what it shows changed; every other frame shows
  // the last one. The scan effect animates without input.
  const gui::PixelRect pixels = gui::panel_pixels(rect, gui::pixels_per_point());
  // Staleness is judged from this key, so a new setting that alters the picture has to be part of
  // it, or the old picture would stay up after a change. The texture switch is combined with
  // availability, so flipping it without a texture leaves the key the same.
  PictureKey key{.eye = eye,
                 .light = light,
                 .options = {.textured = view.skin_texture && textured_available,
                             .blur = view.blur,
                             .shading = view.shading,
                             .garment_color = view.garment_color},
                 .width = pixels.width(),
                 .height = pixels.height()};
  // glm stores a mat4 as 16 consecutive floats, column by column, and the key takes them in that
  // order.
  std::copy_n(&mvp[0][0], 16, key.mvp.begin());
  bool scanning = false, stale = false, direct = false;
  uint32_t texture = 0;
  {
    // Held only while the state is copied into locals; everything after this block works on the
    // copies.
    std::lock_guard lock(renderer->mutex);
    const PreviewRenderer& r = renderer->renderer;
    scanning = garment_transition_busy(r);
    stale = picture_stale(r, key);
    direct = r.picture.unavailable;
    texture = r.picture.texture;
  }
  if (scanning) gui::request_repaint();
  // When the picture is unavailable there is no texture to show again, so the callback is queued
  // in every frame and the texture below is left out.
  if (stale || direct) gui::add_paint_callback(rect, PreviewPaintCallback{.renderer = renderer, .key = key});
  if (!direct) gui::add_texture_picture(texture, pixels);

  std::optional<PickRay> pick;
  // The test for a positive rect protects the divisions by width and height in pick_ray.
  if (gui::clicked_in_place(response))
    if (auto pointer = gui::pointer_position(); pointer && rect.contains(*pointer) && rect.is_positive())
      pick = pick_ray(mvp, rect, *pointer, gui::current_modifiers().shift);

  if (response.hovered) gui::set_crosshair();

  paint_hud(rect, mvp, hud, markers);
  if (banner) paint_build_banner(ImGui::GetWindowDrawList(), rect, *banner);

  // The toolbar row in its own area over the picture, so its buttons take the pointer.
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(rect.min.x + kHudInset, rect.min.y + kToolbarTop));
  const ImVec2 toolbar_size(std::max(rect.width() - 2.0f * kHudInset, 1.0f), kToolbarBottom - kToolbarTop);
  // Without padding the child's content region is the whole row, which show_preview_toolbar
  // measures to find its right edge.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  if (ImGui::BeginChild("preview_toolbar", toolbar_size, false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
    show_preview_toolbar(view, textured_available);
  // ImGui requires EndChild whatever BeginChild returned, so it stands outside the condition.
  ImGui::EndChild();
  ImGui::PopStyleVar();
  // Restores the layout position from before the toolbar, so the overlay doesn't shift whatever is
  // laid out after the panel.
  ImGui::SetCursorScreenPos(cursor);

  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->PushClipRect(ImVec2(rect.min.x, rect.min.y), ImVec2(rect.max.x, rect.max.y), true);
  // Reads the live view after the toolbar has run, so a click on Reset view shows in this line at
  // once, while this frame's picture and markers still use the earlier matrix.
  paint_text(draw_list, kMonoFont, {rect.max.x - kHudInset, rect.max.y - 12.0f}, Anchor::RightBottom, quiet_text_color(),
             camera_text(view.camera.live));
  draw_list->PopClipRect();
  return pick;
}

}  // namespace tvl::app::preview
