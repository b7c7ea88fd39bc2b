// The preview renderer drawing into an offscreen framebuffer, on a desktop GL 3.3 core and
// an OpenGL ES 3.0 context each (Mesa's llvmpipe on the harness's X server), read back.
#include "app/render/blur.h"
#include "app/render/renderer.h"
#include "app/render/scan.h"

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "testkit/lib/gl_test_context.h"
#include "testkit/lib/log_capture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace tvl::app::preview::renderer_gl_test {

using glm::vec2;
using glm::vec3;
using testkit::GlFlavor;
using testkit::GlTestContext;
using testkit::Rgba8;

constexpr int kSize = 256;
constexpr Rgba8 kClear{7, 8, 12, 255};

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
bool near(Rgba8 p, vec3 colour, int tolerance) {
  return std::abs(p.r - to_byte(colour.r)) <= tolerance && std::abs(p.g - to_byte(colour.g)) <= tolerance &&
         std::abs(p.b - to_byte(colour.b)) <= tolerance;
}
std::string text(Rgba8 p) { return fmt::format("({}, {}, {}, {})", p.r, p.g, p.b, p.a); }

// A grid of n x n vertices over a rectangle facing -y at `y`: x from x0 to x1, z from z0 to
// z1; texture coordinates (0, 0) at the top left. Returned as lists the buffers borrow.
struct Sheet {
  std::vector<vec3> positions;
  std::vector<vec2> uvs;
  std::vector<uint32_t> indices;
  std::vector<float> weights;
  std::vector<float> blur;
  Sheet(float x0, float x1, float z0, float z1, float y, int n = 2) {
    for (int row = 0; row < n; ++row)
      for (int col = 0; col < n; ++col) {
        const float u = static_cast<float>(col) / static_cast<float>(n - 1);
        const float v = static_cast<float>(row) / static_cast<float>(n - 1);
        positions.push_back({x0 + (x1 - x0) * u, y, z1 - (z1 - z0) * v});
        uvs.push_back({u, v});
      }
    for (int row = 0; row + 1 < n; ++row)
      for (int col = 0; col + 1 < n; ++col) {
        const auto at = [n](int r, int c) { return static_cast<uint32_t>(r * n + c); };
        indices.insert(indices.end(), {at(row, col), at(row + 1, col), at(row, col + 1)});
        indices.insert(indices.end(), {at(row, col + 1), at(row + 1, col), at(row + 1, col + 1)});
      }
  }
  PreviewBuffers buffers(std::optional<PreviewBounds> bounds = std::nullopt) const {
    const PreviewMesh mesh{.positions = positions, .indices = indices, .weights = weights, .uvs = uvs, .blur = blur};
    PreviewBuffers b = build_preview_buffers({&mesh, 1});
    b.bounds = bounds;
    return b;
  }
};

// A UV sphere.
struct Sphere {
  std::vector<vec3> positions;
  std::vector<uint32_t> indices;
  Sphere(vec3 centre, float radius, int rings = 24, int segments = 32) {
    for (int r = 0; r <= rings; ++r) {
      const float theta = std::numbers::pi_v<float> * static_cast<float>(r) / static_cast<float>(rings);
      for (int s = 0; s <= segments; ++s) {
        const float phi = 2.0f * std::numbers::pi_v<float> * static_cast<float>(s) / static_cast<float>(segments);
        positions.push_back(centre + radius * vec3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                                   std::cos(theta)));
      }
    }
    const auto at = [segments](int r, int s) { return static_cast<uint32_t>(r * (segments + 1) + s); };
    for (int r = 0; r < rings; ++r)
      for (int s = 0; s < segments; ++s) {
        indices.insert(indices.end(), {at(r, s), at(r + 1, s), at(r, s + 1)});
        indices.insert(indices.end(), {at(r, s + 1), at(r + 1, s), at(r + 1, s + 1)});
      }
  }
  PreviewBuffers buffers(std::optional<PreviewBounds> bounds = std::nullopt) const {
    const PreviewMesh mesh{.positions = positions, .indices = indices};
    PreviewBuffers b = build_preview_buffers({&mesh, 1});
    b.bounds = bounds;
    return b;
  }
};

// Bounds that put the floor grid far below every view of these tests.
constexpr PreviewBounds kFloorOutOfView{{-1.0f, -1.0f, -40.0f}, {1.0f, 1.0f, 42.0f}};

// A front view: the eye 3 m in front (-y) at z = 1, 35 degrees, looking along +y.
struct Camera {
  glm::mat4 mvp;
  vec3 eye;
};
Camera front_perspective(float aspect = 1.0f) {
  const vec3 eye{0.0f, -3.0f, 1.0f};
  return {glm::perspective(glm::radians(35.0f), aspect, 0.05f, 50.0f) *
              glm::lookAt(eye, vec3(0.0f, 0.0f, 1.0f), vec3(0.0f, 0.0f, 1.0f)),
          eye};
}
// A front orthographic view 2 m wide around (0, z_centre): 128 pixels a metre on 256.
Camera front_ortho(float z_centre) {
  const vec3 eye{0.0f, -5.0f, z_centre};
  return {glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 20.0f) *
              glm::lookAt(eye, vec3(0.0f, 0.0f, z_centre), vec3(0.0f, 0.0f, 1.0f)),
          eye};
}

// The pixel a world point falls on (x from the left, y from the bottom).
glm::ivec2 project(const glm::mat4& mvp, vec3 p, int width = kSize, int height = kSize) {
  const glm::vec4 clip = mvp * glm::vec4(p, 1.0f);
  const vec2 ndc = vec2(clip) / clip.w;
  return {static_cast<int>(std::floor((ndc.x * 0.5f + 0.5f) * static_cast<float>(width))),
          static_cast<int>(std::floor((ndc.y * 0.5f + 0.5f) * static_cast<float>(height)))};
}

// A 2 x 2 (or n x n) black-and-white checker, white at the top left.
SkinImage checker(uint32_t n) {
  SkinImage image{.width = n, .height = n, .rgba = {}};
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const uint8_t v = (x + y) % 2 == 0 ? 255 : 0;
      image.rgba.insert(image.rgba.end(), {v, v, v, 255});
    }
  return image;
}

struct FlavorName {
  std::string operator()(const ::testing::TestParamInfo<GlFlavor>& info) const {
    return std::string(testkit::gl_flavor_name(info.param));
  }
};

class PreviewGl : public ::testing::TestWithParam<GlFlavor> {
 protected:
  void SetUp() override {
    auto gl = GlTestContext::open(GetParam(), kSize, kSize);
    ASSERT_TRUE(gl) << gl.error();
    gl_ = std::move(*gl);
    auto made = create_preview_renderer();
    ASSERT_TRUE(made) << made.error();
    r_ = std::move(*made);
    r_.clock = [this] { return now_; };
  }
  void TearDown() override {
    if (gl_) destroy_preview_renderer(r_);
  }

  gui::PaintInfo paint_info() const {
    gui::PaintInfo info;
    const int w = gl_->width(), h = gl_->height();
    info.viewport[2] = info.clip[2] = info.framebuffer_width = w;
    info.viewport[3] = info.clip[3] = info.framebuffer_height = h;
    return info;
  }
  std::vector<Rgba8> draw(const Camera& camera, const DrawOptions& options) {
    gl_->bind();
    draw_preview(r_, paint_info(), camera.mvp, camera.eye, vec3(0.4f, -0.6f, 0.7f), options);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return gl_->read_pixels();
  }
  Rgba8 at(const std::vector<Rgba8>& pixels, glm::ivec2 p) const { return GlTestContext::at(pixels, gl_->width(), p.x, p.y); }

  std::unique_ptr<GlTestContext> gl_;
  PreviewRenderer r_;
  double now_ = 50.0;
};

INSTANTIATE_TEST_SUITE_P(Contexts, PreviewGl, ::testing::Values(GlFlavor::Desktop33, GlFlavor::Es30), FlavorName());

TEST_P(PreviewGl, AnEmptyFrameIsTheClearColourAndStillTakesTheQueue) {
  const Sheet sheet(-0.5f, 0.5f, 0.5f, 1.5f, 0.0f);
  set_head_mesh(r_, sheet.buffers());
  set_garment_preview_mesh(r_, sheet.buffers(), false);
  set_nipple_overlay_mesh(r_, sheet.buffers());
  set_skin_texture(r_, checker(2));
  const auto pixels = draw(front_perspective(), {.shading = Shading::Flat});
  for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], kClear) << i << " " << text(pixels[i]);
  EXPECT_FALSE(r_.queued_head || r_.queued_garment || r_.queued_nipple_overlay || r_.queued_skin);
  EXPECT_EQ(r_.head.count, 6);
  EXPECT_EQ(r_.garment.count, 6);
  EXPECT_NE(r_.skin_texture, 0u);
  // a body with no triangles draws nothing either
  set_body_mesh(r_, PreviewBuffers{});
  for (const Rgba8& p : draw(front_perspective(), {.shading = Shading::Flat})) ASSERT_EQ(p, kClear);
}

TEST_P(PreviewGl, FlatShadingIsNowhereDarkerThanItsFloor) {
  const Sphere sphere({0.0f, 0.0f, 1.0f}, 0.45f);
  set_body_mesh(r_, sphere.buffers(kFloorOutOfView));
  const auto pixels = draw(front_perspective(), {.shading = Shading::Flat});
  size_t body = 0;
  for (const Rgba8& p : pixels) {
    if (p == kClear) continue;
    ++body;
    ASSERT_GE(p.r, to_byte(0.62f * kBodyBase.r) - 1) << text(p);
    ASSERT_GE(p.b, to_byte(0.62f * kBodyBase.b) - 1) << text(p);
    ASSERT_LE(p.r, to_byte(0.9f * kBodyBase.r) + 1) << text(p);
  }
  EXPECT_GT(body, 5000u);
  // the shaded mode does darken the side away from the light
  size_t dark = 0;
  for (const Rgba8& p : draw(front_perspective(), {.shading = Shading::Shaded}))
    if (p != kClear && p.r < to_byte(0.62f * kBodyBase.r) - 10) ++dark;
  EXPECT_GT(dark, 100u);
}

TEST_P(PreviewGl, MeshShadingDimsTheBodyUnderCyanWiresWithoutTheOverlay) {
  const Sphere sphere({0.0f, 0.0f, 1.0f}, 0.4f, 8, 12);
  set_body_mesh(r_, sphere.buffers(kFloorOutOfView));
  const Sheet overlay(-0.9f, -0.6f, 0.8f, 1.2f, 0.0f);
  set_nipple_overlay_mesh(r_, overlay.buffers());
  const Camera camera = front_perspective();
  const glm::ivec2 overlay_px = project(camera.mvp, {-0.75f, 0.0f, 1.0f});

  const auto mesh = draw(camera, {.shading = Shading::Mesh});
  EXPECT_EQ(at(mesh, overlay_px), kClear);
  size_t dimmed = 0, wires = 0;
  for (const Rgba8& p : mesh) {
    if (near(p, 0.12f * kBodyBase, 2)) ++dimmed;
    if (near(p, kBodyWire, 3)) ++wires;
    ASSERT_TRUE(p == kClear || near(p, 0.12f * kBodyBase, 2) || p.b > 60) << "only dimmed body or wires: " << text(p);
  }
  EXPECT_GT(dimmed, 3000u);
  EXPECT_GT(wires, 300u);
  const size_t edges = wire_edges(sphere.indices).size();
  EXPECT_EQ(r_.body_wire.count, static_cast<int32_t>(edges));

  // the flat mode shows the overlay
  const auto flat = draw(camera, {.shading = Shading::Flat});
  EXPECT_GT(at(flat, overlay_px).r, 100) << text(at(flat, overlay_px));

  // the same triangles keep the wire; other triangles rebuild it
  Sphere moved = sphere;
  for (vec3& p : moved.positions) p.x += 0.05f;
  set_body_mesh(r_, moved.buffers(kFloorOutOfView));
  draw(camera, {.shading = Shading::Mesh});
  EXPECT_EQ(r_.body_wire.count, static_cast<int32_t>(edges));
  const Sheet sheet(-0.5f, 0.5f, 0.5f, 1.5f, 0.0f);
  set_body_mesh(r_, sheet.buffers(kFloorOutOfView));
  draw(camera, {.shading = Shading::Mesh});
  EXPECT_EQ(r_.body_wire.count, 10);
}

TEST_P(PreviewGl, TheGridsMetreLinesAreCyanAndFadeBeyondThreeMetres) {
  // a speck of a body at the centre, the floor at z = 0; a top view 8 m wide (32 px a metre)
  const vec3 speck[] = {{-0.02f, -0.02f, 0.0f}, {0.02f, -0.02f, 0.0f}, {0.0f, 0.02f, 0.01f}};
  const uint32_t triangle[] = {0, 1, 2};
  const PreviewMesh mesh{.positions = speck, .indices = triangle};
  set_body_mesh(r_, build_preview_buffers({&mesh, 1}));
  const vec3 eye{0.0f, 0.0f, 10.0f};
  const Camera top{glm::ortho(-4.0f, 4.0f, -4.0f, 4.0f, 0.1f, 20.0f) * glm::lookAt(eye, vec3(0.0f), vec3(0.0f, 1.0f, 0.0f)), eye};
  const auto pixels = draw(top, {.shading = Shading::Shaded});
  EXPECT_EQ(r_.floor_grid.count, 100);

  // the brightest pixel across a vertical line x = `x` at height y
  const auto line_at = [&](float x, float y) {
    const glm::ivec2 p = project(top.mvp, {x, y, 0.0f});
    Rgba8 best = at(pixels, p);
    for (int dx = -2; dx <= 2; ++dx)
      if (const Rgba8 q = at(pixels, {p.x + dx, p.y}); q.g > best.g) best = q;
    return best;
  };
  const auto blended = [](vec3 colour, float fade) {
    const float a = 0.55f * fade;
    return colour * a + kClearColor * (1.0f - a);
  };
  const auto fade_at = [](float d) {
    const float t = std::clamp((d - 1.2f) / 1.8f, 0.0f, 1.0f);
    return 1.0f - t * t * (3.0f - 2.0f * t);
  };
  // heights between the lines that run along x (0.25 m apart)
  EXPECT_TRUE(near(line_at(1.0f, 0.6f), blended(kCyan, 1.0f), 3)) << text(line_at(1.0f, 0.6f));
  EXPECT_TRUE(near(line_at(-1.0f, -0.6f), blended(kCyan, 1.0f), 3)) << text(line_at(-1.0f, -0.6f));
  EXPECT_TRUE(near(line_at(0.25f, 0.6f), blended(kMinorGridLine, 1.0f), 3)) << text(line_at(0.25f, 0.6f));
  const float d = std::hypot(2.0f, 0.6f);
  EXPECT_TRUE(near(line_at(2.0f, 0.6f), blended(kCyan, fade_at(d)), 4)) << text(line_at(2.0f, 0.6f));
  EXPECT_EQ(line_at(2.0f, 2.9f), kClear);
  EXPECT_EQ(line_at(-2.0f, -2.6f), kClear);
  // beyond the grid's 3 m
  EXPECT_EQ(at(pixels, project(top.mvp, {3.5f, 0.0f, 0.0f})), kClear);

  // the grid follows the body only when its centre or floor moves
  const uint32_t grid_buffer = r_.floor_grid.vertex_buffer;
  set_body_mesh(r_, build_preview_buffers({&mesh, 1}));
  draw(top, {.shading = Shading::Shaded});
  EXPECT_EQ(r_.grid_center, vec2(0.0f, 0.0f));
  PreviewBuffers raised = build_preview_buffers({&mesh, 1});
  raised.bounds = PreviewBounds{{0.5f, 0.0f, -0.2f}, {1.5f, 1.0f, 1.0f}};
  set_body_mesh(r_, std::move(raised));
  draw(top, {.shading = Shading::Shaded});
  EXPECT_EQ(r_.grid_center, vec2(1.0f, 0.5f));
  EXPECT_EQ(r_.floor_z, -0.2f);
  EXPECT_EQ(r_.floor_grid.vertex_buffer, grid_buffer);
}

TEST_P(PreviewGl, ACheckerSkinShowsOnlyWhenTextured) {
  Sheet sheet(-0.5f, 0.5f, 0.5f, 1.5f, 0.0f);
  set_body_mesh(r_, sheet.buffers(kFloorOutOfView));
  const Camera camera = front_perspective();
  const glm::ivec2 white_px = project(camera.mvp, {-0.25f, 0.0f, 1.25f});  // top left cell
  const glm::ivec2 black_px = project(camera.mvp, {0.25f, 0.0f, 1.25f});   // top right cell
  const vec3 plain = 0.9f * kBodyBase;

  // textured with no texture: the plain body
  auto pixels = draw(camera, {.textured = true, .shading = Shading::Flat});
  EXPECT_TRUE(near(at(pixels, white_px), plain, 4)) << text(at(pixels, white_px));

  SkinImage black = checker(1);
  black.rgba = {0, 0, 0, 255};
  set_skin_texture(r_, black);
  set_skin_texture(r_, checker(2));  // the latest wins
  pixels = draw(camera, {.textured = true, .shading = Shading::Flat});
  EXPECT_GT(at(pixels, white_px).r, 215) << text(at(pixels, white_px));
  EXPECT_LT(at(pixels, black_px).r, 10) << text(at(pixels, black_px));
  EXPECT_LT(at(pixels, project(camera.mvp, {-0.25f, 0.0f, 0.75f})).r, 10);
  EXPECT_GT(at(pixels, project(camera.mvp, {0.25f, 0.0f, 0.75f})).r, 215);

  pixels = draw(camera, {.textured = false, .shading = Shading::Flat});
  EXPECT_TRUE(near(at(pixels, black_px), plain, 4)) << text(at(pixels, black_px));
  // mesh shading never shows the texture
  pixels = draw(camera, {.textured = true, .shading = Shading::Mesh});
  EXPECT_TRUE(near(at(pixels, white_px), 0.12f * kBodyBase, 2)) << text(at(pixels, white_px));

  set_skin_texture(r_, Removal{});
  pixels = draw(camera, {.textured = true, .shading = Shading::Flat});
  EXPECT_EQ(r_.skin_texture, 0u);
  EXPECT_TRUE(near(at(pixels, black_px), plain, 4)) << text(at(pixels, black_px));
  // an image whose bytes do not fit its size is dropped; the frame goes on
  set_skin_texture(r_, SkinImage{.width = 4, .height = 4, .rgba = {1, 2, 3}});
  pixels = draw(camera, {.textured = true, .shading = Shading::Flat});
  EXPECT_EQ(r_.skin_texture, 0u);
}

TEST_P(PreviewGl, SelectionWeightsTintTowardsYellow) {
  Sheet sheet(-0.5f, 0.5f, 0.5f, 1.5f, 0.0f, 3);
  sheet.weights = {0, 0, 0, 0, 0, 0, 1, 1, 1};  // the bottom row of vertices
  set_body_mesh(r_, sheet.buffers(kFloorOutOfView));
  const Camera camera = front_perspective();
  const auto pixels = draw(camera, {.shading = Shading::Flat});
  const Rgba8 top = at(pixels, project(camera.mvp, {0.0f, 0.0f, 1.4f}));
  const Rgba8 bottom = at(pixels, project(camera.mvp, {0.0f, 0.0f, 0.52f}));
  EXPECT_GT(top.b, 160) << text(top);
  EXPECT_LT(bottom.b, 70) << text(bottom);
  EXPECT_GT(bottom.r, 215) << text(bottom);
  EXPECT_GT(bottom.g, 200) << text(bottom);
}

// The scan effect on a red garment 1 m tall in front of a small body, seen from the front
// (128 px a metre; row = (z + 0.5) x 128).
class PreviewScanGl : public PreviewGl {
 protected:
  void SetUp() override {
    PreviewGl::SetUp();
    if (HasFatalFailure()) return;
    set_body_mesh(r_, Sheet(0.8f, 0.9f, 1.4f, 1.45f, 0.0f).buffers(kFloorOutOfView));
  }
  static bool red(Rgba8 p) { return p.r > 120 && p.g < 80 && p.b < 80; }
  // Draws at `t` and returns the red rows of the garment's centre column.
  std::vector<bool> rows_at(double t, std::vector<Rgba8>* frame = nullptr) {
    now_ = t;
    auto pixels = draw(camera_, {.shading = Shading::Flat, .garment_color = {0.9f, 0.1f, 0.1f}});
    std::vector<bool> rows(kSize);
    for (int y = 0; y < kSize; ++y) rows[y] = red(at(pixels, {kSize / 2, y}));
    if (frame) *frame = std::move(pixels);
    return rows;
  }
  static size_t count(const std::vector<bool>& rows) { return static_cast<size_t>(std::count(rows.begin(), rows.end(), true)); }
  static int row_of(float z) { return static_cast<int>(std::floor((z + 0.5f) * 128.0f)); }
  // Below one band under the front nothing of the garment shows; well above it all of it does.
  void expect_front(const std::vector<bool>& rows, float front, const char* when) {
    const float band = 0.22f;
    for (float z = 0.02f; z < std::min(front - band - 0.02f, 0.98f); z += 0.02f)
      EXPECT_FALSE(rows[row_of(z)]) << when << ": hidden at z " << z << ", front " << front;
    for (float z = std::max(front + 0.08f, 0.02f); z < 0.98f; z += 0.02f)
      EXPECT_TRUE(rows[row_of(z)]) << when << ": shown at z " << z << ", front " << front;
  }

  const Camera camera_ = front_ortho(0.5f);
  const Sheet garment_{-0.3f, 0.3f, 0.0f, 1.0f, -0.2f, 11};
};

INSTANTIATE_TEST_SUITE_P(Contexts, PreviewScanGl, ::testing::Values(GlFlavor::Desktop33, GlFlavor::Es30), FlavorName());

TEST_P(PreviewScanGl, TheFrontFallsDuringTheScanInAndRisesDuringTheScanOut) {
  now_ = 10.0;
  set_garment_preview_mesh(r_, garment_.buffers(), true);
  // scan-in: the front falls from above the garment, revealing it from the top
  const auto early = rows_at(10.2);
  expect_front(early, 1.22f - 1.572f * (0.2f / 0.75f), "scan-in at 0.2 s");
  const auto later = rows_at(10.5);
  expect_front(later, 1.22f - 1.572f * (0.5f / 0.75f), "scan-in at 0.5 s");
  EXPECT_LT(count(early), count(later));
  const auto done = rows_at(10.8);
  EXPECT_FALSE(garment_transition_busy(r_));
  EXPECT_GE(count(done), 126u);

  // a new garment: the shown one scans out from the bottom
  now_ = 20.0;
  set_garment_preview_mesh(r_, Sheet(-0.2f, 0.2f, 0.0f, 1.0f, -0.2f, 11).buffers(), true);
  const auto out_early = rows_at(20.25);
  expect_front(out_early, -0.352f + 1.572f * 0.5f, "scan-out at 0.25 s");
  const auto out_later = rows_at(20.4);
  expect_front(out_later, -0.352f + 1.572f * 0.8f, "scan-out at 0.4 s");
  EXPECT_GT(count(out_early), count(out_later));

  // the frame between: no garment at all
  std::vector<Rgba8> between;
  rows_at(20.5, &between);
  const glm::ivec2 lo = project(camera_.mvp, {-0.35f, -0.2f, -0.05f}), hi = project(camera_.mvp, {0.35f, -0.2f, 1.05f});
  for (int y = lo.y; y <= hi.y; ++y)
    for (int x = lo.x; x <= hi.x; ++x) ASSERT_EQ(at(between, {x, y}), kClear) << x << ", " << y;

  // then the new one scans in
  const auto in_early = rows_at(20.7);
  expect_front(in_early, 1.22f - 1.572f * (0.2f / 0.75f), "second scan-in at 0.2 s");
  const auto in_later = rows_at(21.0);
  EXPECT_LT(count(in_early), count(in_later));
  rows_at(21.3);
  EXPECT_FALSE(garment_transition_busy(r_));
}

TEST_P(PreviewScanGl, RemovingTheGarmentScansItOutAndLeavesTheSlotEmpty) {
  set_garment_preview_mesh(r_, garment_.buffers(), false);
  EXPECT_GE(count(rows_at(now_)), 126u);
  set_garment_preview_mesh(r_, Removal{}, true);
  const auto during = rows_at(now_ + 0.3);
  expect_front(during, -0.352f + 1.572f * 0.6f, "scan-out at 0.3 s");
  rows_at(now_ + 0.3);
  EXPECT_EQ(count(rows_at(now_ + 0.1)), 0u);
  EXPECT_EQ(r_.garment.count, 0);
  EXPECT_FALSE(garment_transition_busy(r_));
}

// The blur over a fine checker: a 20 x 20 cm masked square in the middle of a 1 x 1 m sheet.
class PreviewBlurGl : public PreviewGl {
 protected:
  void SetUp() override {
    PreviewGl::SetUp();
    if (HasFatalFailure()) return;
    for (const vec3& p : sheet_.positions)
      sheet_.blur.push_back(std::abs(p.x) <= 0.1001f && std::abs(p.z - 1.0f) <= 0.1001f ? 1.0f : 0.0f);
    set_skin_texture(r_, checker(16));
  }
  // Pixels that differ between the frames without and with blur, and the farthest of them
  // from the centre pixel (Chebyshev distance).
  struct Changed {
    size_t count = 0;
    int farthest = 0;
  };
  Changed blur_changes(const Camera& camera) {
    set_body_mesh(r_, sheet_.buffers());
    const auto sharp = draw(camera, {.textured = true, .blur = false, .shading = Shading::Flat});
    set_body_mesh(r_, sheet_.buffers());
    const auto blurred = draw(camera, {.textured = true, .blur = true, .shading = Shading::Flat});
    const glm::ivec2 centre = project(camera.mvp, {0.0f, 0.0f, 1.0f}, gl_->width(), gl_->height());
    Changed changed;
    for (int y = 0; y < gl_->height(); ++y)
      for (int x = 0; x < gl_->width(); ++x)
        if (at(sharp, {x, y}) != at(blurred, {x, y})) {
          ++changed.count;
          changed.farthest = std::max(changed.farthest, std::max(std::abs(x - centre.x), std::abs(y - centre.y)));
        }
    return changed;
  }
  Sheet sheet_{-0.5f, 0.5f, 0.5f, 1.5f, 0.0f, 21};
};

INSTANTIATE_TEST_SUITE_P(Contexts, PreviewBlurGl, ::testing::Values(GlFlavor::Desktop33, GlFlavor::Es30), FlavorName());

TEST_P(PreviewBlurGl, ChangesOnlyPixelsWithinItsRadiusOfTheMaskedArea) {
  const Camera camera = front_ortho(1.0f);  // 128 px a metre
  const Changed changed = blur_changes(camera);
  const float radius = blur_radius_pixels(camera.mvp, vec3(0.0f, 0.0f, 1.0f), camera.eye, kSize, kSize);
  EXPECT_NEAR(radius, 0.055f * 128.0f, 0.01f);
  // the mask is above 0 up to one grid cell (5 cm) beyond the square's 10 cm half-width
  const float reach = 0.15f * 128.0f + radius + 2.0f;  // + the linear filter and rounding
  EXPECT_GT(changed.count, 500u);
  EXPECT_LE(changed.farthest, static_cast<int>(std::ceil(reach))) << "radius " << radius;
  ASSERT_TRUE(r_.blur_targets.has_value());
  EXPECT_EQ(r_.blur_targets->width, kSize);
  // the pass gives back the framebuffer it found
  GLint draw_fb = 0, read_fb = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  EXPECT_EQ(static_cast<uint32_t>(draw_fb), gl_->framebuffer());
  EXPECT_EQ(static_cast<uint32_t>(read_fb), gl_->framebuffer());
}

TEST_P(PreviewBlurGl, AnOccluderInFrontHidesTheMask) {
  const Camera camera = front_ortho(1.0f);
  set_head_mesh(r_, Sheet(-0.3f, 0.3f, 0.7f, 1.3f, -0.1f).buffers());
  const Changed changed = blur_changes(camera);
  EXPECT_EQ(changed.count, 0u);
}

TEST_P(PreviewBlurGl, TheTargetsAreReusedAndRemadeAfterAResize) {
  const Camera camera = front_ortho(1.0f);
  blur_changes(camera);
  const uint32_t copy = r_.blur_targets->copy_framebuffer;
  blur_changes(camera);
  EXPECT_EQ(r_.blur_targets->copy_framebuffer, copy);
  gl_->resize(200, 160);
  const Changed changed = blur_changes(front_ortho(1.0f));
  ASSERT_TRUE(r_.blur_targets.has_value());
  EXPECT_EQ(r_.blur_targets->width, 200);
  EXPECT_EQ(r_.blur_targets->height, 160);
  EXPECT_GT(changed.count, 200u);
}

TEST_P(PreviewBlurGl, TargetsThatCannotBeMadeLeaveTheFrameUnblurredAndAreTriedAgain) {
  testkit::LogCapture log("warn");
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  set_body_mesh(r_, sheet_.buffers());
  gui::PaintInfo info = paint_info();
  info.viewport[2] = max_size + 1;
  const Camera camera = front_ortho(1.0f);
  for (int frame = 0; frame < 2; ++frame) {
    gl_->bind();
    draw_preview(r_, info, camera.mvp, camera.eye, vec3(0.0f, 0.0f, 1.0f), {.textured = true, .blur = true});
  }
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, "tavrel::viewer");
  EXPECT_TRUE(lines[0].message.starts_with("preview blur unavailable: ")) << lines[0].message;
  EXPECT_FALSE(r_.blur_targets.has_value());
  GLint draw_fb = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
  EXPECT_EQ(static_cast<uint32_t>(draw_fb), gl_->framebuffer());
}

// [SECTION] The picture

// A key for the front view of `camera` at the test's size.
PictureKey picture_key(const Camera& camera, int width = kSize, int height = kSize) {
  PictureKey key{.eye = camera.eye, .light = vec3(0.4f, -0.6f, 0.7f), .options = {.shading = Shading::Flat}, .width = width,
                 .height = height};
  std::copy_n(glm::value_ptr(camera.mvp), 16, key.mvp.begin());
  return key;
}

// The picture's texture as its framebuffer holds it, bottom row first.
std::vector<Rgba8> picture_pixels(const PreviewRenderer& r) {
  std::vector<Rgba8> pixels(static_cast<size_t>(r.picture.width) * r.picture.height);
  GLint read_fb = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, r.picture.framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, r.picture.width, r.picture.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
  return pixels;
}

TEST_P(PreviewGl, ThePictureIsDrawnAgainOnlyWhenWhatItShowsChanged) {
  const Sphere sphere({0.0f, 0.0f, 1.0f}, 0.45f, 8, 12);
  set_body_mesh(r_, sphere.buffers(kFloorOutOfView));
  const PictureKey key = picture_key(front_perspective());
  gl_->bind();
  EXPECT_TRUE(picture_stale(r_, key)) << "no picture yet";
  ASSERT_TRUE(draw_picture(r_, key));
  EXPECT_EQ(r_.picture.draws, 1u);
  EXPECT_FALSE(picture_stale(r_, key));
  GLint draw_fb = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
  EXPECT_EQ(static_cast<uint32_t>(draw_fb), gl_->framebuffer()) << "the bindings are given back";

  // each change of what the picture shows makes it stale; drawn again, it is not
  const Sheet sheet(-0.5f, 0.5f, 0.5f, 1.5f, 0.0f);
  const Camera turned = front_ortho(1.0f);
  const struct {
    const char* change;
    std::function<PictureKey(PreviewRenderer&, PictureKey)> apply;
  } changes[] = {
      {"camera", [&](PreviewRenderer&, PictureKey k) { std::copy_n(glm::value_ptr(turned.mvp), 16, k.mvp.begin()); return k; }},
      {"eye", [](PreviewRenderer&, PictureKey k) { k.eye.x += 0.01f; return k; }},
      {"light", [](PreviewRenderer&, PictureKey k) { k.light.z = -k.light.z; return k; }},
      {"shading", [](PreviewRenderer&, PictureKey k) { k.options.shading = Shading::Mesh; return k; }},
      {"skin texture switch", [](PreviewRenderer&, PictureKey k) { k.options.textured = !k.options.textured; return k; }},
      {"blur", [](PreviewRenderer&, PictureKey k) { k.options.blur = !k.options.blur; return k; }},
      {"garment colour", [](PreviewRenderer&, PictureKey k) { k.options.garment_color.g += 0.1f; return k; }},
      {"width", [](PreviewRenderer&, PictureKey k) { k.width -= 10; return k; }},
      {"height", [](PreviewRenderer&, PictureKey k) { k.height += 6; return k; }},
      {"body", [&](PreviewRenderer& r, PictureKey k) { set_body_mesh(r, sphere.buffers(kFloorOutOfView)); return k; }},
      {"head", [&](PreviewRenderer& r, PictureKey k) { set_head_mesh(r, sheet.buffers()); return k; }},
      {"nipple overlay", [&](PreviewRenderer& r, PictureKey k) { set_nipple_overlay_mesh(r, Removal{}); return k; }},
      {"garment", [&](PreviewRenderer& r, PictureKey k) { set_garment_preview_mesh(r, sheet.buffers(), false); return k; }},
      {"skin", [&](PreviewRenderer& r, PictureKey k) { set_skin_texture(r, checker(2)); return k; }},
  };
  PictureKey current = key;
  uint64_t draws = r_.picture.draws;
  for (const auto& c : changes) {
    current = c.apply(r_, current);
    EXPECT_TRUE(picture_stale(r_, current)) << c.change;
    ASSERT_TRUE(draw_picture(r_, current)) << c.change;
    EXPECT_EQ(r_.picture.draws, ++draws) << c.change;
    EXPECT_FALSE(picture_stale(r_, current)) << c.change;
  }
  EXPECT_EQ(r_.picture.width, kSize - 10);
  EXPECT_EQ(r_.picture.height, kSize + 6);
  // a NaN in the view never equals itself: such a picture is drawn every time
  PictureKey broken = current;
  broken.eye.x = std::nanf("");
  EXPECT_TRUE(picture_stale(r_, broken));
}

TEST_P(PreviewGl, ThePictureShowsTheSceneOpaqueAndMultisampled) {
  // a flat sheet over the floor grid: inside the sheet the picture holds what a straight draw
  // puts there, and its alpha is opaque everywhere (the grid blends into alpha too)
  const Camera camera = front_perspective();
  const PictureKey key = picture_key(camera);
  set_body_mesh(r_, Sheet(-0.6f, 0.6f, 0.3f, 1.7f, 0.0f).buffers({{{-1.0f, -1.0f, 0.2f}, {1.0f, 1.0f, 1.8f}}}));
  gl_->bind();
  ASSERT_TRUE(draw_picture(r_, key));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(r_.picture.samples, kPictureSamples);
  const std::vector<Rgba8> picture = picture_pixels(r_);
  const std::vector<Rgba8> straight = draw(camera, key.options);
  ASSERT_EQ(picture.size(), straight.size());
  const glm::ivec2 inside = project(camera.mvp, {0.0f, 0.0f, 1.0f});
  EXPECT_EQ(text(at(picture, inside)), text(at(straight, inside)));
  EXPECT_EQ(text(at(picture, {2, kSize - 3})), text(kClear));
  size_t grid = 0;
  for (size_t i = 0; i < picture.size(); ++i) {
    ASSERT_EQ(picture[i].a, 255) << i;
    grid += picture[i] != kClear && picture[i].b > picture[i].r + 20 ? 1 : 0;
  }
  EXPECT_GT(grid, 50u) << "the floor grid lies in view";
}

TEST_P(PreviewGl, AGarmentScanDrawsEveryFrameUntilItEnds) {
  const Sheet sheet(-0.5f, 0.5f, 0.5f, 1.5f, 0.0f);
  set_body_mesh(r_, sheet.buffers(kFloorOutOfView));
  const PictureKey key = picture_key(front_perspective());
  gl_->bind();
  ASSERT_TRUE(draw_picture(r_, key));
  set_garment_preview_mesh(r_, Sheet(-0.4f, 0.4f, 0.6f, 1.4f, -0.05f).buffers(), true);
  // frames 50 ms apart through the scan-in: each one stale and drawn
  int drawn = 0;
  for (int frame = 0; frame < 40 && picture_stale(r_, key); ++frame) {
    ASSERT_TRUE(draw_picture(r_, key));
    ++drawn;
    now_ += 0.05;
  }
  EXPECT_GE(drawn, static_cast<int>(kScanInSeconds / 0.05));
  EXPECT_LE(drawn, static_cast<int>(kScanInSeconds / 0.05) + 2);
  EXPECT_EQ(r_.transition.phase, GarmentTransition::Phase::Idle);
  EXPECT_FALSE(picture_stale(r_, key)) << "the frame the scan ended in shows the garment whole";
}

TEST_P(PreviewGl, ThePaintCallbackDrawsThePictureUnderTheLock) {
  const Sphere sphere({0.0f, 0.0f, 1.0f}, 0.45f, 8, 12);
  set_body_mesh(r_, sphere.buffers(kFloorOutOfView));
  auto shared = std::make_shared<SharedPreviewRenderer>(std::move(r_));
  const Camera camera = front_perspective();
  PreviewPaintCallback paint{.renderer = shared, .key = picture_key(camera)};
  gl_->bind();
  glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  gui::PaintCallback callback = paint;
  callback(paint_info());
  EXPECT_TRUE(shared->mutex.try_lock());
  shared->mutex.unlock();
  EXPECT_EQ(shared->renderer.picture.draws, 1u);
  // the picture holds the sphere; the window's framebuffer is left to the toolkit
  EXPECT_GT(at(picture_pixels(shared->renderer), project(camera.mvp, {0.0f, -0.45f, 1.0f})).r, 100);
  EXPECT_EQ(text(at(gl_->read_pixels(), {kSize / 2, kSize / 2})), text(Rgba8{255, 0, 255, 255}));
  r_ = std::move(shared->renderer);
}

TEST_P(PreviewGl, WithoutAPictureThePaintCallbackDrawsIntoTheWindow) {
  testkit::LogCapture log("warn");
  const Sphere sphere({0.0f, 0.0f, 1.0f}, 0.45f, 8, 12);
  set_body_mesh(r_, sphere.buffers(kFloorOutOfView));
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  auto shared = std::make_shared<SharedPreviewRenderer>(std::move(r_));
  const Camera camera = front_perspective();
  // a picture larger than the GL allows cannot be made: the scene goes straight to the window
  PreviewPaintCallback paint{.renderer = shared, .key = picture_key(camera, max_size + 1, kSize)};
  gl_->bind();
  paint(paint_info());
  EXPECT_TRUE(shared->renderer.picture.unavailable);
  EXPECT_EQ(shared->renderer.picture.draws, 0u);
  GLint draw_fb = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
  EXPECT_EQ(static_cast<uint32_t>(draw_fb), gl_->framebuffer());
  EXPECT_GT(at(gl_->read_pixels(), project(camera.mvp, {0.0f, -0.45f, 1.0f})).r, 100);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "tavrel::viewer");
  EXPECT_TRUE(lines[0].message.starts_with("preview picture unavailable: ")) << lines[0].message;
  r_ = std::move(shared->renderer);
}

// Creation failures leave no GL object behind; a renderer destroyed leaves none either.
class PreviewProgramsGl : public ::testing::TestWithParam<GlFlavor> {
 protected:
  void SetUp() override {
    auto gl = GlTestContext::open(GetParam(), 64, 64);
    ASSERT_TRUE(gl) << gl.error();
    gl_ = std::move(*gl);
  }
  // No program, shader, buffer or vertex array among the first names.
  static void expect_nothing_alive(const char* when) {
    for (GLuint name = 1; name < 400; ++name) {
      ASSERT_FALSE(glIsProgram(name)) << when << ": program " << name;
      ASSERT_FALSE(glIsShader(name)) << when << ": shader " << name;
      ASSERT_FALSE(glIsVertexArray(name)) << when << ": vertex array " << name;
      ASSERT_FALSE(glIsTexture(name)) << when << ": texture " << name;
      if (glIsBuffer(name)) {
        // the test framebuffer's renderbuffers are not buffers; any buffer here is ours
        ADD_FAILURE() << when << ": buffer " << name;
        return;
      }
    }
  }
  std::unique_ptr<GlTestContext> gl_;
};

INSTANTIATE_TEST_SUITE_P(Contexts, PreviewProgramsGl, ::testing::Values(GlFlavor::Desktop33, GlFlavor::Es30), FlavorName());

TEST_P(PreviewProgramsGl, ABrokenShaderFailsCreationAndLeavesNothing) {
  // a whole renderer, drawn once with everything, then destroyed
  {
    auto made = create_preview_renderer();
    ASSERT_TRUE(made) << made.error();
    PreviewRenderer r = std::move(*made);
    const Sheet sheet(-0.5f, 0.5f, 0.5f, 1.5f, 0.0f);
    set_body_mesh(r, sheet.buffers());
    set_head_mesh(r, sheet.buffers());
    set_garment_preview_mesh(r, sheet.buffers(), false);
    set_nipple_overlay_mesh(r, sheet.buffers());
    set_skin_texture(r, checker(2));
    gui::PaintInfo info;
    info.viewport[2] = info.viewport[3] = info.clip[2] = info.clip[3] = 64;
    gl_->bind();
    const Camera camera = front_perspective();
    draw_preview(r, info, camera.mvp, camera.eye, vec3(0, 0, 1), {.textured = true, .blur = true, .shading = Shading::Mesh});
    EXPECT_TRUE(r.blur_targets.has_value());
    destroy_preview_renderer(r);
    expect_nothing_alive("after destroy");
  }
  // the third program does not compile: the first two are deleted again
  PreviewShaderSources broken = preview_shader_sources();
  broken.disc_blur_fragment = "\nthis is not a shader;\n";
  auto failed = create_preview_renderer(broken);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("shader compile failed: ")) << failed.error();
  EXPECT_GT(failed.error().size(), std::string_view("shader compile failed: ").size());
  expect_nothing_alive("after a compile failure");

  // the scene program calls a function declared but never defined: it compiles, it does not link
  broken = preview_shader_sources();
  broken.scene_fragment =
      "\nout vec4 o_color;\nvec3 nowhere(vec3 p);\nvoid main() { o_color = vec4(nowhere(vec3(float(u_digit))), 1.0); }\n";
  failed = create_preview_renderer(broken);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("shader link failed: ")) << failed.error();
  expect_nothing_alive("after a link failure");

  EXPECT_EQ(glsl_version_line(), GetParam() == GlFlavor::Desktop33 ? "#version 330 core\n" : "#version 300 es\n");
}

}  // namespace tvl::app::preview::renderer_gl_test
