// Blur of intimate areas: the per-vertex mask from a few landmarks of the base mesh (the
// lowest midline vertex of the crotch band, the most forward vertex of each chest side), and
// the post-process pass (copy blit, depth-tested mask pass, 96-tap golden-angle disc blur).
#include "app/render/blur.h"

#include "app/render/scan.h"
#include "core/base/log.h"

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

namespace tvl::app::preview {

namespace {

constexpr char kTarget[] = "tavrel::viewer";

// Landmark bands as shares of the body's height above its lowest point.
constexpr float kCrotchBandLow = 0.3f, kCrotchBandHigh = 0.65f;
constexpr float kChestBandLow = 0.6f, kChestBandHigh = 0.92f;
constexpr float kMidline = 0.012f;    // |x| below this lies on the midline, metres
constexpr float kChestSide = 0.03f;   // |x| beyond this is one side of the chest, metres
// Nipple disc: full within 0.65 of its 4 cm radius, fading to 0 at the radius.
constexpr float kNippleRadius = 0.04f;
// Blur disc: 5.5 cm at the body centre, in pixels clamped to this range.
constexpr float kBlurRadius = 0.055f;
// The lower limit keeps a distant body blurred; the upper one bounds how far apart the fixed
// number of taps can spread.
constexpr float kMinRadiusPx = 6.0f, kMaxRadiusPx = 120.0f;

// The disc blur's taps: a golden-angle spiral of 96 points over the unit disc, evenly spread
// by area.
constexpr int kDiscTaps = 96;
constexpr float kGoldenAngle = 2.3999632f;
std::array<float, 2 * kDiscTaps> disc_taps() {
  std::array<float, 2 * kDiscTaps> taps{};
  for (int i = 0; i < kDiscTaps; ++i) {
    // The square root gives each tap an equal share of the disc's area. Radii run from 0.072 to
    // 0.997, and the 24 taps within half the radius are a quarter of the 96, just as the inner
    // half holds a quarter of the area.
    const float r = std::sqrt((static_cast<float>(i) + 0.5f) / static_cast<float>(kDiscTaps));
    const float angle = static_cast<float>(i) * kGoldenAngle;
    taps[2 * i] = std::cos(angle) * r;
    taps[2 * i + 1] = std::sin(angle) * r;
  }
  return taps;
}

// 1 inside 70 % of the radii, linear to 0 at the ellipsoid's surface.
float ellipsoid_falloff(glm::vec3 p, glm::vec3 c, glm::vec3 radii) {
  // Dividing by the radii turns the ellipsoid into a unit sphere, so r is 1 on its surface
  // whatever its shape. An r of 0.85 gives a weight of 0.5.
  const glm::vec3 d = (p - c) / radii;
  const float r = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return 1.0f - std::clamp((r - 0.7f) / 0.3f, 0.0f, 1.0f);
}

}  // namespace

// The answer comes from the third underscore-separated piece of the file name, ignoring case:
// false when it starts with "m" or "pm", otherwise true. So "a_b_PMA_x.mesh" gives false and
// "a_b_pwa_x.mesh" true. A name with fewer than two underscores, or with an empty third piece,
// also gives true.
bool blur_body_kind(std::string_view depot_path) {
  const size_t slash = depot_path.find_last_of("\\/");
  const std::string_view file = slash == std::string_view::npos ? depot_path : depot_path.substr(slash + 1);
  const size_t first = file.find('_');
  if (first == std::string_view::npos) return true;
  const size_t second = file.find('_', first + 1);
  if (second == std::string_view::npos) return true;
  const size_t end = file.find('_', second + 1);
  // Without a third underscore the piece runs to the end of the name and includes the extension.
  const std::string_view piece = file.substr(second + 1, end == std::string_view::npos ? std::string_view::npos : end - second - 1);
  if (piece.empty()) return true;
  std::string lower(piece);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which bytes of non-ASCII text can be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.starts_with('m')) return false;
  if (lower.size() == 1) return true;
  if (lower.starts_with("pm")) return false;
  return true;
}

float blur_shape_weight(const BlurShape& shape, glm::vec3 p) {
  if (const auto* crotch = std::get_if<CrotchShape>(&shape)) return ellipsoid_falloff(p, crotch->center, crotch->radii);
  if (const auto* buttocks = std::get_if<ButtocksShape>(&shape)) {
    // Larger y is further forward. The cut stops this wide ellipsoid from reaching the front of
    // the body, whatever its falloff would give there.
    if (p.y > buttocks->y_limit) return 0.0f;
    return ellipsoid_falloff(p, buttocks->center, buttocks->radii);
  }
  const auto& nipple = std::get<NippleShape>(shape);
  // The weight is full up to 2.6 cm from the point, 0.5 at 3.3 cm and 0 from 4 cm on.
  return 1.0f - std::clamp((glm::distance(p, nipple.point) / kNippleRadius - 0.65f) / 0.35f, 0.0f, 1.0f);
}

// Landmarks are searched over all the submeshes together, with z up, y forward and lengths in
// metres. The result is empty when there are no positions or no vertex qualifies as the crotch
// landmark; a mask built from it is zero throughout.
std::vector<BlurShape> blur_shapes(std::span<const morph::Submesh> submeshes, bool feminine) {
  // height range over every position
  float z_lo = std::numeric_limits<float>::infinity(), z_hi = -std::numeric_limits<float>::infinity();
  bool any = false;
  for (const morph::Submesh& s : submeshes)
    for (const glm::vec3& p : s.positions) {
      z_lo = std::min(z_lo, p.z);
      z_hi = std::max(z_hi, p.z);
      any = true;
    }
  // Without this exit the untouched infinities would make the height minus infinity.
  if (!any) return {};
  const float h = z_hi - z_lo;

  // crotch: the lowest midline vertex of its band (the first of equals)
  const glm::vec3* crotch = nullptr;
  // The band is relative to the body's height: with z from 0 to 1.8 it lies between 0.54 and 1.17.
  // It keeps the feet and lower legs from supplying the lowest midline vertex.
  for (const morph::Submesh& s : submeshes)
    for (const glm::vec3& p : s.positions)
      if (std::abs(p.x) < kMidline && p.z > z_lo + kCrotchBandLow * h && p.z < z_lo + kCrotchBandHigh * h &&
          (crotch == nullptr || p.z < crotch->z))
        crotch = &p;
  // The next two shapes are placed relative to this landmark, so without it no shape is made, the
  // chest ones included.
  if (crotch == nullptr) return {};
  const float y_c = crotch->y, z_c = crotch->z;

  std::vector<BlurShape> shapes;
  const float forward = feminine ? 0.035f : 0.05f;
  shapes.push_back(CrotchShape{.center = {0.0f, y_c + forward, z_c + 0.05f},
                               .radii = feminine ? glm::vec3(0.075f, 0.07f, 0.085f) : glm::vec3(0.085f, 0.1f, 0.1f)});
  // The centre lies 5 cm behind the landmark and 8 cm above it. Using the landmark's own y as the
  // limit confines this shape to what is level with it or behind it.
  shapes.push_back(ButtocksShape{.y_limit = y_c, .center = {0.0f, y_c - 0.05f, z_c + 0.08f}, .radii = {0.19f, 0.13f, 0.15f}});
  if (!feminine) return shapes;

  // nipples: the most forward vertex of each chest side (the last of equals)
  for (const float side : {1.0f, -1.0f}) {
    // Each side is searched separately, so a side without a qualifying vertex adds no shape while
    // the other still can.
    const glm::vec3* nipple = nullptr;
    for (const morph::Submesh& s : submeshes)
      for (const glm::vec3& p : s.positions)
        if (p.x * side > kChestSide && p.z > z_lo + kChestBandLow * h && p.z < z_lo + kChestBandHigh * h &&
            (nipple == nullptr || p.y >= nipple->y))
          nipple = &p;
    if (nipple != nullptr) shapes.push_back(NippleShape{*nipple});
  }
  return shapes;
}

std::vector<float> blur_mask_for_submesh(std::span<const glm::vec3> positions, std::span<const BlurShape> shapes) {
  // Each vertex takes the largest weight of the shapes and not their sum, so overlapping shapes
  // stay within 0..1. With no shapes the values remain 0.
  std::vector<float> values(positions.size(), 0.0f);
  for (size_t i = 0; i < positions.size(); ++i)
    for (const BlurShape& shape : shapes) {
      const float w = blur_shape_weight(shape, positions[i]);
      if (w > values[i]) values[i] = w;  // a NaN weight never wins
    }
  return values;
}

// The shapes are worked out once from the whole body and then applied to each submesh, so a
// submesh holding no landmark is still masked where a shape reaches it. The result runs parallel
// to the submeshes and their positions.
std::vector<std::vector<float>> build_blur_mask(std::span<const morph::Submesh> submeshes, bool feminine) {
  const std::vector<BlurShape> shapes = blur_shapes(submeshes, feminine);
  std::vector<std::vector<float>> mask;
  mask.reserve(submeshes.size());
  for (const morph::Submesh& s : submeshes) mask.push_back(blur_mask_for_submesh(s.positions, shapes));
  return mask;
}

// ---------------------------------------------------------------------------------------
// GL
// ---------------------------------------------------------------------------------------

std::expected<uint32_t, std::string> create_blur_texture(int width, int height) {
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // The size is checked before anything is generated, so this failure leaves no texture to delete.
  if (width <= 0 || height <= 0 || width > max_size || height > max_size)
    return std::unexpected(fmt::format("a {} x {} blur texture exceeds the GL limit of {} pixels", width, height, max_size));
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return std::unexpected(std::string("could not create a blur texture"));
  // drop stale error flags (each call takes one; a lost context may keep one set)
  for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  // The null pointer allocates storage without filling it; the contents are undefined until the
  // blit or the clear in blur_pass writes them.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // The default minifying filter expects mipmaps. With level 0 alone the texture would be
  // incomplete, so a filter without mipmaps has to be set.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Blur taps near the border fall outside the picture; clamping repeats the edge pixel instead of
  // wrapping round to the opposite side.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  // This catches a failed allocation, among others. The texture is deleted here, so the caller
  // owns a handle only on success.
  if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
    glDeleteTextures(1, &texture);
    return std::unexpected(fmt::format("could not create a {} x {} blur texture (GL error 0x{:04x})", width, height, error));
  }
  return texture;
}

// Handles of 0 are skipped, so a partly built set can be passed in. The reset at the end clears
// the names and the size, which makes a second call harmless. The GL context must be current.
void destroy_blur_targets(BlurTargets& t) {
  if (t.copy_framebuffer != 0) glDeleteFramebuffers(1, &t.copy_framebuffer);
  if (t.mask_framebuffer != 0) glDeleteFramebuffers(1, &t.mask_framebuffer);
  if (t.copy_texture != 0) glDeleteTextures(1, &t.copy_texture);
  if (t.mask_texture != 0) glDeleteTextures(1, &t.mask_texture);
  if (t.mask_depth != 0) glDeleteRenderbuffers(1, &t.mask_depth);
  t = BlurTargets{};
}

namespace {

// The two framebuffers of one pixel size; the first failure deletes what was made.
std::expected<BlurTargets, std::string> create_blur_targets(int width, int height) {
  BlurTargets t;
  t.width = width;
  t.height = height;
  // Each handle is stored in t as soon as it exists, so this one path can delete whatever had been
  // made by the time of the failure.
  const auto fail = [&](std::string message) -> std::expected<BlurTargets, std::string> {
    destroy_blur_targets(t);
    return std::unexpected(std::move(message));
  };
  auto copy = create_blur_texture(width, height);
  if (!copy) return fail(copy.error());
  t.copy_texture = *copy;
  auto mask = create_blur_texture(width, height);
  if (!mask) return fail(mask.error());
  t.mask_texture = *mask;
  glGenRenderbuffers(1, &t.mask_depth);
  if (t.mask_depth == 0) return fail("could not create the blur depth buffer");
  glBindRenderbuffer(GL_RENDERBUFFER, t.mask_depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glGenFramebuffers(1, &t.copy_framebuffer);
  glGenFramebuffers(1, &t.mask_framebuffer);
  if (t.copy_framebuffer == 0 || t.mask_framebuffer == 0) return fail("could not create the blur framebuffers");
  glBindFramebuffer(GL_FRAMEBUFFER, t.copy_framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.copy_texture, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, t.mask_framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.mask_texture, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.mask_depth);
  // The mask framebuffer is still bound on return, whether the check passes or fails. blur_pass
  // binds its own targets next or restores the caller's bindings.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return fail("blur framebuffer incomplete");
  return t;
}

// The pixel box, inside a width x height viewport, of every triangle that carries a mask
// value: outside it (grown by the blur radius) the composite changes nothing.
struct PixelBox {
  // The inverted infinities make the first point set both ends of each axis, and x0 > x1 then
  // means that no point was added.
  float x0 = std::numeric_limits<float>::infinity(), y0 = std::numeric_limits<float>::infinity();
  float x1 = -std::numeric_limits<float>::infinity(), y1 = -std::numeric_limits<float>::infinity();
  bool unbounded = false;  // a masked vertex lies at or behind the eye plane
  bool empty() const { return !unbounded && x0 > x1; }
};

// This repeats the vertex projection on the CPU and widens the box by each masked triangle. One
// masked corner is enough to take in all three, because the value is interpolated across the whole
// triangle.
void grow_masked_box(PixelBox& box, const PreviewBuffers& mesh, const glm::mat4& mvp, int width, int height) {
  const std::vector<PreviewVertex>& v = mesh.vertices;
  const std::vector<uint32_t>& indices = mesh.indices;
  for (size_t t = 0; t + 2 < indices.size() && !box.unbounded; t += 3) {
    const uint32_t corners[3] = {indices[t], indices[t + 1], indices[t + 2]};
    // a NaN value counts as masked: the shader's clamp gives it no defined value
    if (v[corners[0]].blur <= 0.0f && v[corners[1]].blur <= 0.0f && v[corners[2]].blur <= 0.0f) continue;
    for (uint32_t corner : corners) {
      const glm::vec4 clip = mvp * glm::vec4(v[corner].pos, 1.0f);
      // Dividing by a w near or below zero would put the point in a meaningless place, so the box
      // gives up its bounds instead. The negated test also catches NaN.
      if (!(clip.w > 1e-6f)) {
        box.unbounded = true;
        break;
      }
      // Clip coordinates of -1..1 become pixels from the viewport's corner: with a width of 800, x
      // / w = 0 lands at 400. blur_pass adds the viewport's own offset later.
      const float x = (clip.x / clip.w * 0.5f + 0.5f) * static_cast<float>(width);
      const float y = (clip.y / clip.w * 0.5f + 0.5f) * static_cast<float>(height);
      box.x0 = std::min(box.x0, x);
      box.x1 = std::max(box.x1, x);
      box.y0 = std::min(box.y0, y);
      box.y1 = std::max(box.y1, y);
    }
  }
}

void draw_slot(const MeshSlot& slot) {
  glBindVertexArray(slot.vertex_array);
  // The null pointer is an offset of 0 into the index buffer recorded in the vertex array, which
  // stays bound afterwards.
  glDrawElements(GL_TRIANGLES, slot.count, GL_UNSIGNED_INT, nullptr);
}

}  // namespace

// The blur radius is projected along a direction at right angles to the line of sight, so its
// length is not foreshortened. The distance in pixels between c and the shifted point is the
// result, limited to 6..120.
float blur_radius_pixels(const glm::mat4& mvp, glm::vec3 c, glm::vec3 eye, int width, int height) {
  glm::vec3 d = c - eye;
  const float length = glm::length(d);
  // An eye exactly at c gives no direction. The zero vector then makes the cross product zero as
  // well, and the fallback along x applies.
  d = (std::isfinite(length) && length > 0.0f) ? d / length : glm::vec3(0.0f);
  glm::vec3 s = glm::cross(d, glm::vec3(0.0f, 0.0f, 1.0f));
  const float side = glm::length(s);
  // looking straight down or up: along x
  s = (std::isfinite(side) && side > 0.0f) ? s / side * kBlurRadius : glm::vec3(kBlurRadius, 0.0f, 0.0f);
  const auto to_pixels = [&](glm::vec3 p) {
    const glm::vec4 clip = mvp * glm::vec4(p, 1.0f);
    const float w = std::max(clip.w, 1e-6f);
    // The half-size offset of a full viewport transform is left out because it cancels in the
    // distance between two points.
    return glm::vec2(clip.x / w * static_cast<float>(width) * 0.5f, clip.y / w * static_cast<float>(height) * 0.5f);
  };
  const float r = glm::distance(to_pixels(c), to_pixels(c + s));
  // std::clamp would pass a NaN through, so a radius that is not finite is replaced by the minimum
  // first.
  return std::clamp(std::isfinite(r) ? r : kMinRadiusPx, kMinRadiusPx, kMaxRadiusPx);
}

// The pass blurs the picture already in the bound draw framebuffer, so the scene has to be drawn
// before it. It copies the picture, draws the mask at the same size, then composites back over the
// original. The targets are kept in the renderer between frames and remade when the viewport size
// changes.
void blur_pass(PreviewRenderer& r, const int viewport[4], const int scissor[4], const glm::mat4& mvp, glm::vec3 eye,
               const DigitizeState& scan) {
  // a visible paint rectangle, and the bindings to give back
  const int left = viewport[0], bottom = viewport[1], width = viewport[2], height = viewport[3];
  if (width <= 0 || height <= 0) return;
  // Draw and read bindings are saved separately because the caller may have two different
  // framebuffers bound, and the blit below needs its own pair.
  GLint draw_fb = 0, read_fb = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  const auto restore = [&] {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fb));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
  };

  // targets of this exact size
  if (!r.blur_targets || r.blur_targets->width != width || r.blur_targets->height != height) {
    // The old set is deleted before the new one is made, so the two never take up memory together.
    // After a failure the optional stays empty, and the next call tries again.
    if (r.blur_targets) destroy_blur_targets(*r.blur_targets);
    r.blur_targets.reset();
    auto made = create_blur_targets(width, height);
    if (!made) {
      TVL_WARN(kTarget, "preview blur unavailable: {}", made.error());
      // A failed creation can leave one of the blur framebuffers bound, so the caller's must come
      // back before returning; otherwise later drawing would miss the picture.
      restore();
      return;
    }
    r.blur_targets = *made;
  }
  const BlurTargets& t = *r.blur_targets;

  // copy the picture
  glDisable(GL_SCISSOR_TEST);
  // The picture is read from the framebuffer the caller draws into. A copy is needed because
  // sampling a texture while rendering into it is undefined.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(draw_fb));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.copy_framebuffer);
  // The viewport's corner moves to 0, 0, so texture coordinates 0..1 cover exactly the picture.
  // Both sizes are equal, so nothing is scaled.
  glBlitFramebuffer(left, bottom, left + width, bottom + height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);

  // the mask, depth-tested against every occluder
  glBindFramebuffer(GL_FRAMEBUFFER, t.mask_framebuffer);
  glViewport(0, 0, width, height);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  clear_depth_one();
  // Depth writes must be on before glClear, which otherwise leaves the depth buffer as it was.
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  // Without blending, a nearer surface replaces the mask value behind it, and this is how the head
  // and garment remove it.
  glDisable(GL_BLEND);
  const GLuint mask = r.blur_mask_program;
  glUseProgram(mask);
  glUniformMatrix4fv(glGetUniformLocation(mask, "u_mvp"), 1, GL_FALSE, glm::value_ptr(mvp));
  const GLint kind = glGetUniformLocation(mask, "u_kind");
  glUniform1i(glGetUniformLocation(mask, "u_digit"), 0);
  glUniform1i(kind, 0);
  if (r.body.count > 0) draw_slot(r.body);
  if (r.nipple_overlay.count > 0) {
    // The overlay lies on or very near the body's surface; the offset pulls it slightly towards
    // the viewer so that it wins the depth test there.
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(-1.0f, -1.0f);
    draw_slot(r.nipple_overlay);
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
  if (r.head.count > 0) {
    // Kind 1 writes 0, so wherever the head is in front the mask is erased and the picture stays
    // sharp.
    glUniform1i(kind, 1);
    draw_slot(r.head);
  }
  if (r.garment.count > 0) {
    // Uniforms keep their values until they are changed, so the garment, the one slot drawn with
    // the scan state, comes last; the slots before it run with u_digit at 0.
    set_digitize_uniforms(mask, scan, 1);
    glUniform1i(kind, 1);
    draw_slot(r.garment);
  }
  // The full-screen triangle must not be tested against the depth the scene left in the caller's
  // framebuffer.
  glDisable(GL_DEPTH_TEST);

  // the disc's radius in pixels
  const float radius = blur_radius_pixels(mvp, r.body_center, eye, width, height);

  // composite over the picture where the mask asks; pixels farther than the radius from
  // every masked triangle keep their colour, so the scissor leaves them out
  restore();
  glViewport(left, bottom, width, height);
  int clip_x0 = scissor[0], clip_y0 = scissor[1], clip_x1 = scissor[0] + scissor[2], clip_y1 = scissor[1] + scissor[3];
  PixelBox masked;
  // The box comes from the CPU copies of the body and overlay, the two slots drawn with mask
  // values. Head and garment can only remove mask, so leaving them out makes the box at worst too
  // large.
  if (r.body.count > 0) grow_masked_box(masked, r.shown_body, mvp, width, height);
  if (r.nipple_overlay.count > 0) grow_masked_box(masked, r.shown_nipple_overlay, mvp, width, height);
  if (masked.empty()) {
    // With nothing masked the scissor gets zero width. The composite then touches no pixel, while
    // the code below still restores the state as usual.
    clip_x1 = clip_x0;
  } else if (!masked.unbounded) {
    const float reach = radius + 2.0f;  // the linear filter reads one texel beyond
    // pixel edges within the viewport (and one beyond), so far-off vertices never overflow
    const auto edge = [](float value, int size, float (*round)(float)) {
      // Clamping to -1..size + 1 before the cast keeps huge projected values within the range of
      // int; converting a float outside it is undefined.
      return static_cast<int>(round(std::clamp(value, -1.0f, static_cast<float>(size) + 1.0f)));
    };
    // Low edges round down and high edges round up, and the result stays inside the caller's
    // scissor. With left 100, masked.x0 200.4 and a radius of 20, the reach is 22, 178.4 rounds to
    // 178, and the edge lands at 278.
    clip_x0 = std::max(clip_x0, left + edge(masked.x0 - reach, width, std::floor));
    clip_y0 = std::max(clip_y0, bottom + edge(masked.y0 - reach, height, std::floor));
    clip_x1 = std::min(clip_x1, left + edge(masked.x1 + reach, width, std::ceil));
    clip_y1 = std::min(clip_y1, bottom + edge(masked.y1 + reach, height, std::ceil));
  }
  // The edges can cross when the masked box misses the caller's scissor. GL rejects a negative
  // size and would keep the previous box, so the size stops at 0.
  glScissor(clip_x0, clip_y0, std::max(clip_x1 - clip_x0, 0), std::max(clip_y1 - clip_y0, 0));
  glEnable(GL_SCISSOR_TEST);
  const GLuint composite = r.blur_composite_program;
  glUseProgram(composite);
  glUniform1i(glGetUniformLocation(composite, "u_color"), 0);
  glUniform1i(glGetUniformLocation(composite, "u_mask"), 1);
  // The shader works in pixels; this turns a pixel offset into texture coordinates.
  glUniform2f(glGetUniformLocation(composite, "u_texel"), 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
  glUniform1f(glGetUniformLocation(composite, "u_radius"), radius);
  // The taps do not depend on the view, so they are computed on the first call and reused.
  static const std::array<float, 2 * kDiscTaps> taps = disc_taps();
  glUniform2fv(glGetUniformLocation(composite, "u_taps"), kDiscTaps, taps.data());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t.copy_texture);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, t.mask_texture);
  // The triangle reads no attributes, but a core profile context still requires a vertex array to
  // be bound for drawing.
  glBindVertexArray(r.empty_vertex_array);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // The caller's scissor box comes back here, with the scissor test left enabled.
  glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
  glBindVertexArray(0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
}

// The string has no #version line and calls digitize() without defining it, so both must be put in
// front of it before it compiles.
std::string_view blur_mask_fragment_glsl() {
  return R"(
uniform int u_kind;
in highp vec3 v_world;
in float v_blur;
out vec4 o_color;
// Kind 0 (body, nipple overlay) writes its mask value; kind 1 (head, garment) occludes with 0.
void main() {
  digitize(v_world);
  float m = u_kind == 0 ? clamp(v_blur, 0.0, 1.0) : 0.0;
  o_color = vec4(m, m, m, 1.0);
}
)";
}

// Vertex numbers 0, 1 and 2 give p = (0, 0), (2, 0) and (0, 2), hence the corners (-1, -1), (3,
// -1) and (-1, 3). The part inside the viewport has v_uv from 0 to 1. A single triangle has no
// diagonal seam.
std::string_view fullscreen_vertex_glsl() {
  return R"(
out vec2 v_uv;
// One triangle covering the viewport, from the vertex number alone.
void main() {
  vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
  v_uv = p;
  gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";
}

// The strength k is the larger of the pixel's own mask and 2.5 times the average over the disc: 20
// fully masked taps of 96 give 0.52, and from 39 taps on it reaches 1. Where k is 0 the pixel is
// discarded and keeps the original picture. The literal 96 in the array, the loops and the
// averages must match kDiscTaps, which sets how many taps are uploaded.
std::string_view disc_blur_fragment_glsl() {
  return R"(
precision mediump float;
uniform sampler2D u_color;
uniform sampler2D u_mask;
uniform vec2 u_texel;
uniform float u_radius;
in vec2 v_uv;
out vec4 o_color;
// 96 taps on a golden-angle spiral over a disc of u_radius pixels; the averaged mask x 2.5
// spreads the blur a little beyond the masked area, other pixels stay untouched. The mask
// taps come first so that most pixels, far from any mask, skip the colour taps.
// u_taps[i] = (cos a, sin a) x sqrt((i + 0.5) / 96) with a = i x 2.3999632 (the golden
// angle), computed once on the CPU rather than per pixel.
uniform vec2 u_taps[96];
vec2 tap(int i) { return v_uv + u_taps[i] * u_radius * u_texel; }
void main() {
  float mask_sum = 0.0;
  for (int i = 0; i < 96; ++i) mask_sum += texture(u_mask, tap(i)).r;
  float k = clamp(max(texture(u_mask, v_uv).r, 2.5 * mask_sum / 96.0), 0.0, 1.0);
  if (k <= 0.0) discard;
  vec3 sum = vec3(0.0);
  for (int i = 0; i < 96; ++i) sum += texture(u_color, tap(i)).rgb;
  o_color = vec4(mix(texture(u_color, v_uv).rgb, sum / 96.0, k), 1.0);
}
)";
}

}  // namespace tvl::app::preview
