// The 3D preview on the sample game's female player body (first level of detail): the vertex
// buffers rebuilt on every walking frame and slider drag (set against a memcpy of the bytes
// they write), the wire edges, one pick ray (with the picker, app/preview/picker.h), the blur
// mask, and one frame drawn at 1400 x 900 on the display's GL (Mesa's llvmpipe under
// xvfb-run) with the blur off and on. The draw rows need a display:
// `xvfb-run -a build/preview_bench`.
#include "app/render/blur.h"
#include "app/render/renderer.h"
#include "bench/ratio_table.h"
#include "red4/glb/mesh.h"
#include "red4/shared_types.h"
#include "testkit/lib/gl_test_context.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"

#if __has_include("app/preview/picker.h")
#include "app/preview/picker.h"
// Set only when the picker header exists, so BM_PickVertex is compiled and registered just in
// builds that have it.
#define PREVIEW_BENCH_PICKER 1
#endif

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

using namespace tvl;
using app::preview::PreviewBuffers;
using app::preview::PreviewMesh;

// The body as the preview takes it: its first-LOD submeshes, texture coordinates and mask.
struct Body {
  std::vector<morph::Submesh> submeshes;
  // One list per entry of submeshes, empty where a submesh carries no texture coordinates, so the
  // same index fits both.
  std::vector<std::vector<glm::vec2>> uvs;
  std::vector<std::vector<float>> blur;
  std::vector<PreviewMesh> meshes;
  size_t vertices = 0;
  // Counts triangle corners over all kept submeshes, which is why counters() divides it by 3.
  size_t indices = 0;
};

const Body& body() {
  // Built on the first call and kept for the whole program, so the benchmarks share one body and
  // its loading is not repeated. If a step throws, the static stays unset and the next call starts
  // again.
  static const Body b = [] {
    auto game = testkit::build_sample_game({});
    if (!game) throw std::runtime_error(game.error());
    const testkit::SampleFile* file = game->find(red4::GAME_BODIES[0].depot_path);
    if (file == nullptr) throw std::runtime_error("the sample game has no female player body");
    auto document = testkit::parse_resource(file->bytes);
    if (!document) throw std::runtime_error(document.error());
    auto glb = testkit::mesh_glb(*document);
    if (!glb) throw std::runtime_error(glb.error());
    auto mesh = red4::read_glb_mesh(*glb);
    if (!mesh) throw std::runtime_error("the female body's glb does not read");
    const std::vector<bool> first_lod = red4::top_lod_mask(*mesh);
    const std::vector<morph::Submesh> all = red4::glb_submeshes(*mesh);
    const auto uvs = red4::submesh_uvs(*mesh);
    Body out;
    // first_lod, all and uvs are indexed by the mesh's own submesh numbers. The lists in out are
    // compacted: if submesh 1 is skipped, submesh 2 lands at index 1, so i must not be used on
    // both sides.
    for (size_t i = 0; i < all.size(); ++i) {
      if (!first_lod[i]) continue;
      out.submeshes.push_back(all[i]);
      out.uvs.push_back(uvs[i].value_or(std::vector<glm::vec2>{}));
    }
    out.blur = app::preview::build_blur_mask(out.submeshes, app::preview::blur_body_kind(red4::GAME_BODIES[0].depot_path));
    // Runs only after submeshes, uvs and blur are complete: none of them grows from here on, so
    // their elements stay where they are while meshes is filled from them.
    for (size_t i = 0; i < out.submeshes.size(); ++i) {
      out.meshes.push_back({.positions = out.submeshes[i].positions,
                            .indices = out.submeshes[i].indices,
                            .weights = {},
                            .uvs = out.uvs[i],
                            .blur = out.blur[i]});
      out.vertices += out.submeshes[i].positions.size();
      out.indices += out.submeshes[i].indices.size();
    }
    return out;
  }();
  return b;
}

void counters(benchmark::State& state) {
  state.counters["vertices"] = static_cast<double>(body().vertices);
  state.counters["triangles"] = static_cast<double>(body().indices / 3);
}

void BM_BuildPreviewBuffers(benchmark::State& state) {
  const Body& b = body();
  for (auto _ : state) benchmark::DoNotOptimize(app::preview::build_preview_buffers(b.meshes));
  counters(state);
}
BENCHMARK(BM_BuildPreviewBuffers)->Unit(benchmark::kMicrosecond);

// The floor: copying the bytes the buffers hold (40 per vertex, 4 per index) from positions
// made once into fresh lists, as the build allocates its result.
void BM_CopyPreviewBytes(benchmark::State& state) {
  const Body& b = body();
  // Vertex bytes come first and index bytes follow. With 40-byte vertices, 3 vertices and 3
  // indices make 120 + 12 = 132 bytes, and the index copy below starts at byte 120.
  const std::vector<uint8_t> source(b.vertices * sizeof(app::preview::PreviewVertex) + b.indices * 4, 1);
  for (auto _ : state) {
    // Both lists are allocated and initialised inside the timed loop, so the floor includes that
    // cost as well as the two copies.
    std::vector<app::preview::PreviewVertex> vertices(b.vertices);
    std::vector<uint32_t> indices(b.indices);
    std::memcpy(vertices.data(), source.data(), vertices.size() * sizeof(vertices[0]));
    std::memcpy(indices.data(), source.data() + vertices.size() * sizeof(vertices[0]), indices.size() * 4);
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(indices.data());
  }
  counters(state);
}
BENCHMARK(BM_CopyPreviewBytes)->Unit(benchmark::kMicrosecond);

void BM_WireEdges(benchmark::State& state) {
  // Made before the loop, so only the edge extraction is timed.
  const PreviewBuffers buffers = app::preview::build_preview_buffers(body().meshes);
  for (auto _ : state) benchmark::DoNotOptimize(app::preview::wire_edges(buffers.indices));
  counters(state);
}
BENCHMARK(BM_WireEdges)->Unit(benchmark::kMicrosecond);

void BM_BuildBlurMask(benchmark::State& state) {
  const Body& b = body();
  // The body kind is a fixed true here, while body() derives it from the depot path.
  for (auto _ : state) benchmark::DoNotOptimize(app::preview::build_blur_mask(b.submeshes, true));
  counters(state);
}
BENCHMARK(BM_BuildBlurMask)->Unit(benchmark::kMicrosecond);

#ifdef PREVIEW_BENCH_PICKER
// One pick ray from the front through the chest, over every first-LOD submesh.
void BM_PickVertex(benchmark::State& state) {
  const Body& b = body();
  std::vector<std::span<const float>> positions;
  std::vector<std::span<const uint32_t>> indices;
  // Inverted start values: the first vertex replaces both, as long as coordinates stay within 1e9
  // of zero.
  glm::vec3 lo(1e9f), hi(-1e9f);
  for (const morph::Submesh& s : b.submeshes) {
    // Views each vec3 as three floats, so 2 vertices give a span of 6. The spans own nothing; they
    // stay valid because body() is static.
    positions.emplace_back(&s.positions.data()->x, s.positions.size() * 3);
    indices.emplace_back(s.indices);
    for (const glm::vec3& p : s.positions) {
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
  }
  const std::vector<uint8_t> shown(b.submeshes.size(), 1);
  app::preview::PickRay ray;
  // Starts at 72 % of the body's height and runs along +y from y = -3. With lo.z = 0 and hi.z =
  // 1.75 the ray is at z = 1.26.
  ray.origin = glm::vec3(0.0f, -3.0f, lo.z + 0.72f * (hi.z - lo.z));
  ray.direction = glm::vec3(0.0f, 1.0f, 0.0f);
  // Checked once before timing, because a miss would measure something other than a hit. After
  // SkipWithError the loop below does not iterate.
  if (!app::preview::pick_vertex(ray, positions, indices, shown)) state.SkipWithError("the ray misses the body");
  for (auto _ : state) benchmark::DoNotOptimize(app::preview::pick_vertex(ray, positions, indices, shown));
  counters(state);
}
BENCHMARK(BM_PickVertex)->Unit(benchmark::kMicrosecond);
#endif

// One frame of the body at 1400 x 900 (shaded, textured with a 512 px skin), finished with
// glFinish; Arg(1) with the blur.
void BM_DrawPreview(benchmark::State& state) {
  constexpr int kWidth = 1400, kHeight = 900;
  // Static because the library may call this function several times, for each Arg and while it
  // settles the iteration count. A failed open leaves it null, so the next call tries again.
  static std::unique_ptr<testkit::GlTestContext> gl;
  if (!gl) {
    if (std::getenv("DISPLAY") == nullptr) {
      state.SkipWithError("no display: run under xvfb-run -a");
      return;
    }
    auto opened = testkit::GlTestContext::open(testkit::GlFlavor::Desktop33, kWidth, kHeight);
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      return;
    }
    gl = std::move(*opened);
  }
  // Needs the context opened above. The renderer is made anew on each call and released at the
  // end; the early returns all come before it exists.
  auto made = app::preview::create_preview_renderer();
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  app::preview::PreviewRenderer renderer = std::move(*made);
  PreviewBuffers buffers = app::preview::build_preview_buffers(body().meshes);
  glm::vec3 lo(1e9f), hi(-1e9f);
  for (const auto& v : buffers.vertices) {
    lo = glm::min(lo, v.pos);
    hi = glm::max(hi, v.pos);
  }
  // The bounds had to be taken before this, since the move gives the vertices away.
  app::preview::set_body_mesh(renderer, std::move(buffers));
  app::preview::SkinImage skin{.width = 512, .height = 512, .rgba = std::vector<uint8_t>(512 * 512 * 4, 180)};
  app::preview::set_skin_texture(renderer, std::move(skin));
  const glm::vec3 centre = (lo + hi) * 0.5f;
  // At 3.6 units and a 35 degree vertical field, the visible height at the centre is 2 * 3.6 *
  // tan(17.5°), about 2.27 units.
  const glm::vec3 eye = centre + glm::vec3(0.0f, -3.6f, 0.0f);
  // The cast keeps the aspect ratio at 1.56; dividing the two ints would give 1.
  const glm::mat4 mvp = glm::perspective(glm::radians(35.0f), static_cast<float>(kWidth) / kHeight, 0.05f, 100.0f) *
                        glm::lookAt(eye, centre, glm::vec3(0.0f, 0.0f, 1.0f));
  gui::PaintInfo info;
  info.viewport[2] = info.clip[2] = info.framebuffer_width = kWidth;
  info.viewport[3] = info.clip[3] = info.framebuffer_height = kHeight;
  const app::preview::DrawOptions options{.textured = true, .blur = state.range(0) != 0, .shading = app::preview::Shading::Shaded};
  gl->bind();
  app::preview::draw_preview(renderer, info, mvp, eye, {0.4f, -0.6f, 0.7f}, options);  // uploads and blur targets
  glFinish();
  for (auto _ : state) {
    app::preview::draw_preview(renderer, info, mvp, eye, {0.4f, -0.6f, 0.7f}, options);
    // Waits for the drawing to complete; without it an iteration could end with only the commands
    // submitted.
    glFinish();
  }
  app::preview::destroy_preview_renderer(renderer);
  state.SetLabel(gl->renderer_name());
  counters(state);
}
// Wall time also counts work done on threads other than the calling one. UseRealTime appends
// "/real_time" to the reported names, which the table in main relies on.
BENCHMARK(BM_DrawPreview)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The ratio rows find their benchmarks by reported name: "BM_DrawPreview/1/real_time" is Arg(1)
  // plus the UseRealTime suffix. Renaming a benchmark or changing its arguments means changing
  // these strings too.
  return tvl::bench::run_with_table(
      argc, argv,
      {.ratios = {{"build_preview_buffers / memcpy of the bytes it writes", "BM_BuildPreviewBuffers",
                   "BM_CopyPreviewBytes", "< 2 ms on one core"},
                  {"draw_preview with blur / without", "BM_DrawPreview/1/real_time", "BM_DrawPreview/0/real_time", ""}},
       .slopes = {}});
}
