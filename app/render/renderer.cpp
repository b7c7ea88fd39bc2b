// The preview renderer: programs, slots, queued uploads and the draw of one frame.
//
// [SECTION] Shader texts
// [SECTION] Programs and lifetime
// [SECTION] Producers
// [SECTION] Buffers
// [SECTION] Drawing
// [SECTION] The picture
#include "app/render/renderer.h"

#include "app/render/blur.h"
#include "app/render/scan.h"
#include "core/base/log.h"

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tvl::app::preview {

// Seconds as a double from a monotonic clock. The clock's starting point is arbitrary, so only
// differences between two readings mean anything, and a change of the system time does not make it
// jump.
double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------------------
// [SECTION] Shader texts
// ---------------------------------------------------------------------------------------

namespace {

// The five locations must match the table in set_vertex_layout, which feeds them from
// PreviewVertex. The head does not declare u_digit or scan_glitch although the main part uses
// both, so the scan's vertex text has to stand between the two.
constexpr std::string_view kSceneVertexHead = R"(
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in float a_weight;
layout(location = 3) in vec2 a_uv;
layout(location = 4) in float a_blur;
uniform mat4 u_mvp;
out vec3 v_normal;
out vec3 v_world;
out float v_weight;
out vec2 v_uv;
out float v_blur;
flat out float v_seed;
)";

// v_seed is a hash of the undisplaced position, so a vertex keeps its seed while the scan moves
// it. v_world takes the displaced position, which makes the fragment stage's distances and view
// vectors agree with what is on screen.
constexpr std::string_view kSceneVertexMain = R"(
void main() {
  v_normal = a_normal;
  v_weight = a_weight;
  v_uv = a_uv;
  v_blur = a_blur;
  v_seed = fract(sin(dot(a_pos, vec3(12.9898, 78.233, 37.719))) * 43758.5453);
  vec3 p = a_pos;
  if (u_digit != 0) p = scan_glitch(p);
  v_world = p;
  gl_Position = u_mvp * vec4(p, 1.0);
}
)";

// Declared after the scan prelude (which sets the float precision).
constexpr std::string_view kSceneFragmentHead = R"(
uniform int u_mode;
uniform int u_textured;
uniform sampler2D u_tex;
uniform int u_shading;
uniform vec3 u_wire;
uniform vec3 u_garment;
uniform vec3 u_light;
uniform vec3 u_eye;
uniform vec3 u_floor;
uniform float u_grid_radius;
in vec3 v_normal;
in highp vec3 v_world;  // metres: the scan's fine raster and voxels need more than mediump
in float v_weight;
in vec2 v_uv;
in float v_blur;
out vec4 o_color;
const vec3 CYAN = vec3(0.18, 0.95, 1.0);
const vec3 HUD_YELLOW = vec3(0.99, 0.93, 0.04);
)";

constexpr std::string_view kSceneFragmentMain = R"(
void main() {
  if (u_mode == 1) {
    float d = distance(v_world.xy, u_floor.xy);
    float fade = 1.0 - smoothstep(0.4 * u_grid_radius, u_grid_radius, d);
    o_color = vec4(v_normal, 0.55 * fade);
    return;
  }
  if (u_mode == 3) {
    vec3 c = u_wire;
    float a = 1.0;
    if (u_digit != 0 && !scan_wire(c, a)) discard;
    o_color = vec4(c, a);
    return;
  }
  float q = digitize(v_world);
  vec3 base = vec3(0.72, 0.72, 0.76);
  if (u_mode == 2) base = u_garment;
  else if (u_mode == 4) base = vec3(0.42, 0.45, 0.52);
  if (u_mode == 0 && u_textured == 1 && u_shading != 2) base = texture(u_tex, v_uv).rgb;
  vec3 n = normalize(v_normal);
  vec3 v = normalize(u_eye - v_world);
  vec3 colour;
  float key;
  if (u_shading == 1) {
    if (dot(n, v) < 0.0) n = -n;
    key = max(dot(n, normalize(u_light)), 0.0);
    float rim = pow(1.0 - max(dot(n, v), 0.0), 3.0);
    float bounce = max(-n.z, 0.0);
    colour = base * (0.16 + 0.78 * key) + CYAN * rim * 0.75 + vec3(1.0, 0.27, 0.55) * bounce * 0.12;
  } else if (u_shading == 2) {
    colour = base * 0.12;
    key = 0.6;
  } else {
    float facing = abs(dot(n, v));
    colour = base * (0.62 + 0.28 * facing);
    key = 1.0;
  }
  colour = mix(colour, HUD_YELLOW * (0.45 + 0.55 * key), clamp(v_weight, 0.0, 1.0) * 0.8);
  if (u_digit != 0) colour = scan_surface(colour, q, normalize(v_normal), v);
  o_color = vec4(colour, 1.0);
}
)";

}  // namespace

// Assembles the texts without a version line, which compile_program puts in front. The scan
// prelude stays separate because create_preview_renderer prepends the same text to both the scene
// and the mask fragment shader.
PreviewShaderSources preview_shader_sources() {
  PreviewShaderSources s;
  s.scene_vertex = fmt::format("{}{}{}", kSceneVertexHead, scan_vertex_glsl(), kSceneVertexMain);
  s.scan_prelude = std::string(scan_prelude_glsl());
  s.scene_fragment = fmt::format("{}{}{}", kSceneFragmentHead, scan_fragment_terms_glsl(), kSceneFragmentMain);
  s.mask_fragment = std::string(blur_mask_fragment_glsl());
  s.fullscreen_vertex = std::string(fullscreen_vertex_glsl());
  s.disc_blur_fragment = std::string(disc_blur_fragment_glsl());
  return s;
}

// Desktop GL and GL ES need different version directives for the same shader bodies. The answer
// depends on the current context, so one must be current when this is called.
std::string_view glsl_version_line() {
  return epoxy_is_desktop_gl() ? std::string_view("#version 330 core\n") : std::string_view("#version 300 es\n");
}

// ---------------------------------------------------------------------------------------
// [SECTION] Programs and lifetime
// ---------------------------------------------------------------------------------------

namespace {

// A shader's or a program's info log, through its two query functions.
template <typename GetParameter, typename GetLog>
std::string info_log(GLuint object, GetParameter get_parameter, GetLog get_log) {
  // GL's reported length counts the terminating null while the written count does not, so a log of
  // 41 characters reports 42 and is cut back to 41 below. The minimum of one byte keeps the buffer
  // usable when there is no log at all.
  GLint length = 0;
  get_parameter(object, GL_INFO_LOG_LENGTH, &length);
  std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
  GLsizei written = 0;
  get_log(object, static_cast<GLsizei>(text.size()), &written, text.data());
  text.resize(static_cast<size_t>(std::max(written, 0)));
  return text;
}

std::string shader_log(GLuint shader) { return info_log(shader, glGetShaderiv, glGetShaderInfoLog); }

std::string program_log(GLuint program) { return info_log(program, glGetProgramiv, glGetProgramInfoLog); }

// Sets the five attributes of the bound vertex array over the bound array buffer.
void set_vertex_layout() {
  // Stride and offsets come from the struct itself, so reordering PreviewVertex is harmless, but
  // changing a field's type or component count must be repeated in this table and in the vertex
  // shader.
  constexpr GLsizei stride = sizeof(PreviewVertex);
  const struct {
    GLuint location;
    GLint components;
    size_t offset;
  } attributes[] = {{0, 3, offsetof(PreviewVertex, pos)},
                    {1, 3, offsetof(PreviewVertex, normal)},
                    {2, 1, offsetof(PreviewVertex, weight)},
                    {3, 2, offsetof(PreviewVertex, uv)},
                    {4, 1, offsetof(PreviewVertex, blur)}};
  for (const auto& a : attributes) {
    glEnableVertexAttribArray(a.location);
    // This call records the buffer bound to GL_ARRAY_BUFFER at this moment into the vertex array.
    // That buffer has to be bound beforehand, and may be unbound afterwards without losing the
    // link.
    glVertexAttribPointer(a.location, a.components, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(a.offset));
  }
}

// Points a slot's vertex array at `vertex_buffer`.
void attach_vertex_buffer(const MeshSlot& slot, GLuint vertex_buffer) {
  glBindVertexArray(slot.vertex_array);
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
  set_vertex_layout();
  // The element buffer binding is part of the vertex array's state. It is made while the array is
  // bound, and the array is released without unbinding it, otherwise the slot would lose its
  // indices.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, slot.index_buffer);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// A slot with its own vertex buffer, or over `shared_vertex_buffer` when that is not 0.
std::expected<MeshSlot, std::string> create_slot(MeshSlot& slot, GLuint shared_vertex_buffer) {
  // Names are written straight into the caller's slot as they are made. If a later step fails, the
  // ones already created are still reachable from the renderer, and destroy_preview_renderer can
  // free them.
  glGenVertexArrays(1, &slot.vertex_array);
  if (slot.vertex_array == 0) return std::unexpected(std::string("could not create a vertex array"));
  // A slot over a shared buffer does not store that buffer's name in vertex_buffer. Ownership
  // stays with the surface slot, so delete_slot frees the buffer once.
  if (shared_vertex_buffer == 0) {
    glGenBuffers(1, &slot.vertex_buffer);
    if (slot.vertex_buffer == 0) return std::unexpected(std::string("could not create a vertex buffer"));
  }
  glGenBuffers(1, &slot.index_buffer);
  if (slot.index_buffer == 0) return std::unexpected(std::string("could not create an index buffer"));
  attach_vertex_buffer(slot, shared_vertex_buffer != 0 ? shared_vertex_buffer : slot.vertex_buffer);
  return slot;
}

// Deletes the picture's framebuffers and renderbuffers (not its texture).
void free_picture_targets(PreviewPicture& p) {
  // Zeroing the names makes a second call harmless. The zeroed size and framebuffer also tell
  // draw_picture that the targets must be made again before the next draw.
  for (uint32_t* framebuffer : {&p.framebuffer, &p.multisample_framebuffer}) {
    if (*framebuffer != 0) glDeleteFramebuffers(1, framebuffer);
    *framebuffer = 0;
  }
  for (uint32_t* renderbuffer : {&p.multisample_color, &p.depth}) {
    if (*renderbuffer != 0) glDeleteRenderbuffers(1, renderbuffer);
    *renderbuffer = 0;
  }
  p.width = p.height = p.samples = 0;
}

// Resetting to an empty slot clears the count along with the names, so the slot can be deleted
// twice and is skipped by the draws that test its count.
void delete_slot(MeshSlot& slot) {
  if (slot.vertex_array != 0) glDeleteVertexArrays(1, &slot.vertex_array);
  if (slot.vertex_buffer != 0) glDeleteBuffers(1, &slot.vertex_buffer);
  if (slot.index_buffer != 0) glDeleteBuffers(1, &slot.index_buffer);
  slot = MeshSlot{};
}

}  // namespace

// Compiles both stages with the version line in front, links them and hands the program to the
// caller, who must delete it. A failure at any stage releases what was made so far and returns the
// GL's log in the message.
std::expected<uint32_t, std::string> compile_program(std::string_view version, std::string_view vertex,
                                                     std::string_view fragment) {
  const GLuint program = glCreateProgram();
  if (program == 0) return std::unexpected(std::string("could not create a GL program"));
  GLuint shaders[2] = {0, 0};
  const auto fail = [&](std::string message) -> std::expected<uint32_t, std::string> {
    // A shader still attached to the program is only marked for deletion here and goes away with
    // the program below. Entries left at 0 were not reached yet.
    for (GLuint shader : shaders)
      if (shader != 0) glDeleteShader(shader);
    glDeleteProgram(program);
    return std::unexpected(std::move(message));
  };
  const GLenum stages[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  const std::string_view texts[2] = {vertex, fragment};
  for (int i = 0; i < 2; ++i) {
    shaders[i] = glCreateShader(stages[i]);
    if (shaders[i] == 0) return fail("could not create a GL shader");
    // The version is passed as the first of two strings because GLSL wants the directive ahead of
    // other code. Explicit lengths are needed since a string_view need not end in a null
    // character.
    const GLchar* parts[2] = {version.data(), texts[i].data()};
    const GLint lengths[2] = {static_cast<GLint>(version.size()), static_cast<GLint>(texts[i].size())};
    glShaderSource(shaders[i], 2, parts, lengths);
    glCompileShader(shaders[i]);
    GLint ok = GL_FALSE;
    glGetShaderiv(shaders[i], GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) return fail(fmt::format("shader compile failed: {}", shader_log(shaders[i])));
    glAttachShader(program, shaders[i]);
  }
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) return fail(fmt::format("shader link failed: {}", program_log(program)));
  // A linked program keeps its executable without the shader objects, so they are detached and
  // deleted now instead of living as long as the program.
  for (GLuint shader : shaders) {
    glDetachShader(program, shader);
    glDeleteShader(shader);
  }
  return program;
}

std::expected<PreviewRenderer, std::string> create_preview_renderer() {
  return create_preview_renderer(preview_shader_sources());
}

// Needs a current GL context. Each failure goes through destroy_preview_renderer, which skips zero
// names, so a half-built renderer can be torn down at any step.
std::expected<PreviewRenderer, std::string> create_preview_renderer(const PreviewShaderSources& sources) {
  PreviewRenderer r;
  const auto fail = [&](std::string message) -> std::expected<PreviewRenderer, std::string> {
    destroy_preview_renderer(r);
    return std::unexpected(std::move(message));
  };
  const std::string_view version = glsl_version_line();
  // The prelude must come first in both fragment texts, because it sets the default float
  // precision that the declarations after it rely on under GL ES.
  const std::string scene_fragment = sources.scan_prelude + sources.scene_fragment;
  const std::string mask_fragment = sources.scan_prelude + sources.mask_fragment;
  struct {
    uint32_t* program;
    const std::string* vertex;
    const std::string* fragment;
  } programs[] = {{&r.scene_program, &sources.scene_vertex, &scene_fragment},
                  {&r.blur_mask_program, &sources.scene_vertex, &mask_fragment},
                  {&r.blur_composite_program, &sources.fullscreen_vertex, &sources.disc_blur_fragment}};
  for (auto& p : programs) {
    auto program = compile_program(version, *p.vertex, *p.fragment);
    if (!program) return fail(std::move(program.error()));
    *p.program = *program;
  }
  // A core profile does not draw without a bound vertex array, even when the vertex shader reads
  // no attributes. This array has none enabled and serves such draws.
  glGenVertexArrays(1, &r.empty_vertex_array);
  if (r.empty_vertex_array == 0) return fail("could not create a vertex array");

  // the eight slots, in their fixed order; the wire cages of body and garment read their
  // surface's vertex buffer
  if (auto made = create_slot(r.body, 0); !made) return fail(made.error());
  // The surface slot must exist before its wire slot, because the wire takes the name of the
  // surface's vertex buffer here. The head's wire below gets a buffer of its own instead.
  if (auto made = create_slot(r.body_wire, r.body.vertex_buffer); !made) return fail(made.error());
  if (auto made = create_slot(r.floor_grid, 0); !made) return fail(made.error());
  if (auto made = create_slot(r.garment, 0); !made) return fail(made.error());
  if (auto made = create_slot(r.garment_wire, r.garment.vertex_buffer); !made) return fail(made.error());
  if (auto made = create_slot(r.head, 0); !made) return fail(made.error());
  if (auto made = create_slot(r.head_wire, 0); !made) return fail(made.error());
  if (auto made = create_slot(r.nipple_overlay, 0); !made) return fail(made.error());

  // the picture's texture: its name is shown by the toolkit from the first frame on, its
  // storage follows the panel's size
  glGenTextures(1, &r.picture.texture);
  if (r.picture.texture == 0) return fail("could not create a texture");
  glBindTexture(GL_TEXTURE_2D, r.picture.texture);
  // The default minification filter expects mipmaps, and this texture has none, so without a plain
  // filter it would count as incomplete and sample as black.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return r;
}

// Frees the GL objects the renderer holds and zeroes their names, so calling it again does
// nothing. The context that owns the objects must be current, since deleting names in another
// context would hit unrelated objects.
void destroy_preview_renderer(PreviewRenderer& renderer) {
  for (uint32_t* program : {&renderer.scene_program, &renderer.blur_mask_program, &renderer.blur_composite_program}) {
    if (*program != 0) glDeleteProgram(*program);
    *program = 0;
  }
  if (renderer.empty_vertex_array != 0) glDeleteVertexArrays(1, &renderer.empty_vertex_array);
  renderer.empty_vertex_array = 0;
  if (renderer.blur_targets) destroy_blur_targets(*renderer.blur_targets);
  renderer.blur_targets.reset();
  for (MeshSlot* slot : {&renderer.body, &renderer.body_wire, &renderer.floor_grid, &renderer.garment,
                         &renderer.garment_wire, &renderer.head, &renderer.head_wire, &renderer.nipple_overlay})
    delete_slot(*slot);
  if (renderer.skin_texture != 0) glDeleteTextures(1, &renderer.skin_texture);
  renderer.skin_texture = 0;
  free_picture_targets(renderer.picture);
  if (renderer.picture.texture != 0) glDeleteTextures(1, &renderer.picture.texture);
  renderer.picture = PreviewPicture{};
}

// ---------------------------------------------------------------------------------------
// [SECTION] Producers
// ---------------------------------------------------------------------------------------

void set_body_mesh(PreviewRenderer& renderer, PreviewBuffers buffers) { renderer.queued_body = std::move(buffers); }

// The producers only store data and make no GL calls, so they work without a current context. A
// second upload before the next draw replaces the first. They take no lock themselves, while
// painting runs under the renderer's mutex, so a caller on another thread must hold that mutex.
void set_head_mesh(PreviewRenderer& renderer, SlotUpload upload) { renderer.queued_head = std::move(upload); }

void set_nipple_overlay_mesh(PreviewRenderer& renderer, SlotUpload upload) {
  renderer.queued_nipple_overlay = std::move(upload);
}

// Queues either an image or its removal. take_skin drops the present texture in both cases, so a
// queued image that turns out unusable leaves the body untextured.
void set_skin_texture(PreviewRenderer& renderer, SkinUpload upload) { renderer.queued_skin = std::move(upload); }

// ---------------------------------------------------------------------------------------
// [SECTION] Buffers
// ---------------------------------------------------------------------------------------

PreviewBuffers build_preview_buffers(std::span<const PreviewMesh> meshes) {
  PreviewBuffers out;
  size_t vertex_total = 0, index_total = 0;
  for (const PreviewMesh& mesh : meshes) {
    vertex_total += mesh.positions.size();
    index_total += mesh.indices.size();
  }
  // Indices are 32 bits wide and are rebased over the joined vertex list below, so the total must
  // fit, or the narrowing of the running base would wrap and point triangles at the wrong mesh.
  if (vertex_total > std::numeric_limits<uint32_t>::max())
    throw std::logic_error("preview buffers hold more vertices than 32-bit indices reach");
  out.vertices.resize(vertex_total);
  out.indices.resize(index_total);

  uint32_t base = 0;
  size_t index_at = 0;
  for (const PreviewMesh& mesh : meshes) {
    const size_t count = mesh.positions.size();
    const glm::vec3* positions = mesh.positions.data();
    const uint32_t* indices = mesh.indices.data();
    // every index must lie below the position count: producers take both from one mesh
    uint32_t highest = 0;
    // Finding the highest index first allows one check per mesh in place of one per access in the
    // loops below. With 3 positions an index of 3 throws. A mesh without indices passes, even one
    // without positions, where the starting value of 0 would otherwise fail the test.
    for (size_t i = 0; i < mesh.indices.size(); ++i) highest = std::max(highest, indices[i]);
    if (!mesh.indices.empty() && highest >= count)
      throw std::logic_error(fmt::format("preview mesh index {} is past its {} positions", highest, count));

    // accumulate area-weighted face normals straight into the output's normal slots
    PreviewVertex* vertices = out.vertices.data() + base;
    // Normals use whole triples only, so 7 indices give two triangles and the seventh adds nothing
    // here.
    const size_t full = mesh.indices.size() - mesh.indices.size() % 3;
    for (size_t t = 0; t < full; t += 3) {
      const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
      const glm::vec3 pa = positions[a];
      const glm::vec3 e1 = positions[b] - pa, e2 = positions[c] - pa;
      // The cross product's length is twice the triangle's area, so adding it unnormalised lets
      // large triangles count for more at a shared vertex. Swapping two corners of a triangle
      // flips the sign of its share.
      const glm::vec3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
      vertices[a].normal += n;
      vertices[b].normal += n;
      vertices[c].normal += n;
    }

    // fill positions, unit normals and the optional lists
    const size_t weights = std::min(mesh.weights.size(), count);
    const size_t uvs = std::min(mesh.uvs.size(), count);
    const size_t blurs = std::min(mesh.blur.size(), count);
    for (size_t i = 0; i < count; ++i) {
      PreviewVertex& v = vertices[i];
      v.pos = positions[i];
      const glm::vec3 n = v.normal;
      // A vertex no triangle uses, or one whose normals cancel out, has length 0 and so an
      // infinite inverse. An overflowing length gives 0 and a NaN stays NaN. The next line turns
      // all of these into a zero normal instead of passing them to the GPU.
      const float inverse = 1.0f / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      v.normal = (std::isfinite(inverse) && inverse > 0.0f) ? n * inverse : glm::vec3(0.0f);
    }
    for (size_t i = 0; i < weights; ++i) vertices[i].weight = mesh.weights[i];
    for (size_t i = 0; i < uvs; ++i) vertices[i].uv = mesh.uvs[i];
    for (size_t i = 0; i < blurs; ++i) vertices[i].blur = mesh.blur[i];

    // every index, a trailing partial triple included, offset by the vertices before
    uint32_t* out_indices = out.indices.data() + index_at;
    // Rebasing lets one draw call cover the joined meshes. If the first mesh has 4 positions,
    // index 2 of the second becomes 6.
    for (size_t i = 0; i < mesh.indices.size(); ++i) out_indices[i] = indices[i] + base;
    index_at += mesh.indices.size();
    base += static_cast<uint32_t>(count);
  }
  return out;
}

// Pairs submeshes with position lists by index and drops the surplus of the longer list. Weights,
// texture coordinates and blur are not filled in, so they keep their defaults.
PreviewBuffers preview_meshes_from_submeshes(std::span<const morph::Submesh> submeshes,
                                             std::span<const std::vector<glm::vec3>> positions) {
  const size_t pairs = std::min(submeshes.size(), positions.size());
  std::vector<PreviewMesh> meshes(pairs);
  for (size_t i = 0; i < pairs; ++i) {
    meshes[i].positions = positions[i];
    meshes[i].indices = submeshes[i].indices;
  }
  return build_preview_buffers(meshes);
}

std::vector<uint32_t> wire_edges(std::span<const uint32_t> indices) {
  std::vector<uint32_t> lines;
  if (indices.size() < 3) return lines;
  const size_t full = indices.size() - indices.size() % 3;
  // edges seen so far, keyed (min << 32 | max) in an open-addressing table
  size_t capacity = 16;
  while (capacity < full * 2) capacity <<= 1;
  constexpr uint64_t kEmpty = ~uint64_t{0};
  // There is at most one edge per index, and the table has at least twice as many places, so it
  // stays at most half full and the probing below is sure to meet an empty place.
  std::vector<uint64_t> seen(capacity, kEmpty);
  const size_t mask = capacity - 1;
  lines.reserve(full * 2);
  const auto add = [&](uint32_t p, uint32_t q) {
    const uint32_t lo = std::min(p, q), hi = std::max(p, q);
    const uint64_t key = (uint64_t{lo} << 32) | hi;
    // The low bits of a product depend only on the low bits of the key, so the shift brings down
    // bits that both vertex numbers have influenced. Masking in place of a division works because
    // the capacity is a power of two.
    size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (seen[slot] != kEmpty) {
      if (seen[slot] == key) return;
      // On a collision the search moves to the next place and wraps at the end. Stopping at an
      // occupied place without comparing keys would lose edges that merely share a hash.
      slot = (slot + 1) & mask;
    }
    seen[slot] = key;
    lines.push_back(lo);
    lines.push_back(hi);
  };
  for (size_t t = 0; t < full; t += 3) {
    add(indices[t], indices[t + 1]);
    add(indices[t + 1], indices[t + 2]);
    add(indices[t + 2], indices[t]);
  }
  return lines;
}

// Builds 25 steps with one line in each direction, which gives 50 lines and the 100 vertices
// reserved below. The colour travels in the normal field, which the shader outputs directly in
// grid mode.
PreviewBuffers floor_grid_buffers(glm::vec2 center, float floor_z) {
  constexpr int kHalfLines = 12;       // lines -12..12, 0.25 m apart
  constexpr float kSpacing = 0.25f;    // metres
  constexpr float kHalfExtent = 3.0f;  // metres from the centre
  PreviewBuffers grid;
  grid.vertices.reserve(100);
  grid.indices.reserve(100);
  for (int j = -kHalfLines; j <= kHalfLines; ++j) {
    // Offsets run from -3 m at j = -12 to +3 m at j = 12. The remainder test below also holds for
    // negative j, so the lines at -3, -2 and -1 m are cyan like those on the positive side.
    const float o = static_cast<float>(j) * kSpacing;
    const glm::vec3 colour = j % 4 == 0 ? kCyan : kMinorGridLine;  // every metre in cyan
    const glm::vec3 ends[4] = {{center.x + o, center.y - kHalfExtent, floor_z},
                               {center.x + o, center.y + kHalfExtent, floor_z},
                               {center.x - kHalfExtent, center.y + o, floor_z},
                               {center.x + kHalfExtent, center.y + o, floor_z}};
    for (const glm::vec3& end : ends) {
      grid.indices.push_back(static_cast<uint32_t>(grid.vertices.size()));
      grid.vertices.push_back(PreviewVertex{.pos = end, .normal = colour});
    }
  }
  return grid;
}

// ---------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------

std::optional<Shading> parse_shading(std::string_view name) {
  // Names are matched exactly, including case, and an unknown one gives no value, so the caller
  // picks the fallback. Keep the strings in step with shading_name, its inverse.
  if (name == "flat") return Shading::Flat;
  if (name == "shaded") return Shading::Shaded;
  if (name == "mesh") return Shading::Mesh;
  return std::nullopt;
}

std::string_view shading_name(Shading shading) {
  switch (shading) {
    case Shading::Flat: return "flat";
    case Shading::Shaded: return "shaded";
    case Shading::Mesh: return "mesh";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer. The switch
  // has no default, which lets the compiler warn when a new enumerator is not handled.
  return "shaded";
}

namespace {

void upload_vertices(GLuint vertex_buffer, std::span<const PreviewVertex> vertices) {
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
  // Replaces the buffer's whole storage, so the vertex count may change freely, while the buffer's
  // name stays the same. Vertex arrays pointing at it, the shared wire cages included, see the new
  // data without being set up again.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size_bytes()), vertices.data(), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void upload_indices(MeshSlot& slot, std::span<const uint32_t> indices) {
  // The slot's vertex array is bound first because the element buffer binding is stored in
  // whichever array is current. Done the other way round, the upload could change another slot's
  // indices.
  glBindVertexArray(slot.vertex_array);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, slot.index_buffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size_bytes()), indices.data(), GL_STATIC_DRAW);
  glBindVertexArray(0);
  // The count steers the draws, and 0 means there is nothing to show. Hiding a mesh is therefore a
  // matter of zeroing it, with the GL buffers left in place for the next upload.
  slot.count = static_cast<int32_t>(indices.size());
}

void upload_surface(MeshSlot& slot, const PreviewBuffers& buffers) {
  upload_vertices(slot.vertex_buffer, buffers.vertices);
  upload_indices(slot, buffers.indices);
}

// Rebuilds a wire cage over its surface's vertex buffer when the surface's triangles changed.
void refresh_wire(MeshSlot& wire, const MeshSlot& surface, std::vector<uint32_t>& cached,
                  const std::vector<uint32_t>& indices) {
  // When only positions moved, the shared vertex buffer already brings the wires along, and the
  // costly edge search is skipped. The comparison covers the full index list, so a change of
  // topology with the same count is noticed too.
  if (indices == cached) return;
  cached = indices;
  attach_vertex_buffer(wire, surface.vertex_buffer);
  upload_indices(wire, wire_edges(indices));
}

PreviewBounds vertex_bounds(std::span<const PreviewVertex> vertices) {
  // Starting from an inverted box lets the first vertex set both corners. An empty list returns
  // the inverted box unchanged, so callers must check for vertices before using it.
  PreviewBounds box{glm::vec3(std::numeric_limits<float>::infinity()), glm::vec3(-std::numeric_limits<float>::infinity())};
  for (const PreviewVertex& v : vertices) {
    box.min = glm::min(box.min, v.pos);
    box.max = glm::max(box.max, v.pos);
  }
  return box;
}

void take_body(PreviewRenderer& r) {
  if (!r.queued_body) return;
  const PreviewBuffers& body = *r.queued_body;
  // A body with neither given bounds nor vertices leaves the centre and the grid as they were.
  // Without this test the infinities of an empty box would turn the centre into NaN.
  const bool has_box = body.bounds.has_value() || !body.vertices.empty();
  const PreviewBounds box = body.bounds ? *body.bounds : vertex_bounds(body.vertices);
  if (has_box) r.body_center = (box.min + box.max) * 0.5f;
  upload_surface(r.body, body);
  refresh_wire(r.body_wire, r.body, r.body_indices, body.indices);
  // the grid moves only with the body's centre or floor
  if (has_box) {
    const glm::vec2 center{r.body_center.x, r.body_center.y};
    // The comparison is exact, so even a tiny shift of the floor rebuilds the grid. The count test
    // covers the first body, whose centre and floor might happen to equal the initial values.
    if (r.floor_grid.count == 0 || center != r.grid_center || box.min.z != r.floor_z) {
      r.grid_center = center;
      r.floor_z = box.min.z;
      upload_surface(r.floor_grid, floor_grid_buffers(center, box.min.z));
    }
  }
  // Keeps the CPU copy of what is now on screen. The move must come after the last use of body,
  // which refers to the queued value being emptied here.
  r.shown_body = std::move(*r.queued_body);
  r.queued_body.reset();
}

void take_garment(PreviewRenderer& r) {
  if (!r.queued_garment) return;
  const SlotUpload& upload = *r.queued_garment;
  if (std::holds_alternative<Removal>(upload)) {
    r.garment.count = 0;
    r.garment_wire.count = 0;
    // The cached triangles have to go along with the wire count. If the same garment came back
    // later, refresh_wire would otherwise find nothing changed and leave its cage at a count of 0.
    r.garment_indices.clear();
    r.queued_garment.reset();
    return;
  }
  const PreviewBuffers& garment = std::get<PreviewBuffers>(upload);
  float low = std::numeric_limits<float>::infinity(), high = -std::numeric_limits<float>::infinity();
  for (const PreviewVertex& v : garment.vertices) {
    low = std::min(low, v.pos.z);
    high = std::max(high, v.pos.z);
  }
  // An empty garment leaves low above high, and a perfectly flat one leaves them equal. In both
  // cases the previous range stays, so the stored range is not replaced by one without height.
  if (low < high) {
    r.garment_low = low;
    r.garment_high = high;
  }
  upload_surface(r.garment, garment);
  refresh_wire(r.garment_wire, r.garment, r.garment_indices, garment.indices);
  r.queued_garment.reset();
}

void take_head(PreviewRenderer& r) {
  if (!r.queued_head) return;
  if (const auto* head = std::get_if<PreviewBuffers>(&*r.queued_head)) {
    upload_surface(r.head, *head);
    // The head's wire slot owns its vertex buffer, so the vertices are uploaded a second time.
    // There is no cached index list here, and the edges are worked out again for each new head.
    upload_vertices(r.head_wire.vertex_buffer, head->vertices);
    upload_indices(r.head_wire, wire_edges(head->indices));
  } else {
    r.head.count = 0;
    r.head_wire.count = 0;
  }
  r.queued_head.reset();
}

void take_nipple_overlay(PreviewRenderer& r) {
  if (!r.queued_nipple_overlay) return;
  if (auto* overlay = std::get_if<PreviewBuffers>(&*r.queued_nipple_overlay)) {
    upload_surface(r.nipple_overlay, *overlay);
    // The overlay is moved out only after its upload, which still needs the data. The copy kept
    // here mirrors what is drawn, and a removal empties it as well.
    r.shown_nipple_overlay = std::move(*overlay);
  } else {
    r.nipple_overlay.count = 0;
    r.shown_nipple_overlay = PreviewBuffers{};
  }
  r.queued_nipple_overlay.reset();
}

// A 2D texture with mipmaps from the image, or 0 when it cannot be made.
GLuint create_skin_texture(const SkinImage& image) {
  // The product is taken in 64 bits, since 65536 x 65536 x 4 would wrap to 0 in 32 bits and could
  // match an empty list. A 2048 x 2048 image must bring exactly 16777216 bytes, or the upload
  // would read past its end.
  const uint64_t bytes = uint64_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || bytes != image.rgba.size()) return 0;
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (image.width > static_cast<uint32_t>(max_size) || image.height > static_cast<uint32_t>(max_size)) return 0;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return 0;
  // drop stale error flags (each call takes one; a lost context may keep one set)
  for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  // Rows are read as tightly packed. The setting belongs to the context and not to the texture, so
  // it goes back to GL's default of 4 afterwards for the sake of other uploads.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height), 0,
               GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Catches an upload the driver refused, for instance for lack of memory. The texture is deleted
  // and 0 returned, which draw_preview treats as no texture.
  if (glGetError() != GL_NO_ERROR) {
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
    return 0;
  }
  // Mipmaps are built from level 0, so this has to follow the upload. The minification filter set
  // next needs the full chain.
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

void take_skin(PreviewRenderer& r) {
  if (!r.queued_skin) return;
  if (r.skin_texture != 0) glDeleteTextures(1, &r.skin_texture);
  r.skin_texture = 0;
  if (const auto* image = std::get_if<SkinImage>(&*r.queued_skin)) r.skin_texture = create_skin_texture(*image);
  r.queued_skin.reset();
}

// Returns -1 for a name the linked program does not use, and GL silently ignores writes to -1. A
// misspelt name therefore raises no error and simply has no effect.
GLint uniform(GLuint program, const char* name) { return glGetUniformLocation(program, name); }

void draw_slot(const MeshSlot& slot, GLenum mode) {
  glBindVertexArray(slot.vertex_array);
  glDrawElements(mode, slot.count, GL_UNSIGNED_INT, nullptr);
}

// The location comes from the given program, but glUniform writes to the program in use, so the
// same program must be current. This holds for set_vec3 as well.
void set_mode(GLuint program, DrawMode mode) { glUniform1i(uniform(program, "u_mode"), static_cast<GLint>(mode)); }

void set_vec3(GLuint program, const char* name, glm::vec3 v) { glUniform3f(uniform(program, name), v.x, v.y, v.z); }

}  // namespace

void clear_depth_one() {
  // Desktop GL takes a double, ES a float.
  if (epoxy_is_desktop_gl())
    glClearDepth(1.0);
  else
    glClearDepthf(1.0f);
}

// Draws one frame into whatever framebuffer is bound. Queued data goes to the GPU first, then the
// order is body, overlay, head, garment, wires and grid, with the optional blur last. Uniforms
// keep their values between draws and frames, so the ones a step depends on are set again before
// it.
void draw_preview(PreviewRenderer& r, const gui::PaintInfo& info, const glm::mat4& mvp, glm::vec3 eye, glm::vec3 light,
                  const DrawOptions& options) {
  // the paint rectangle
  glViewport(info.viewport[0], info.viewport[1], info.viewport[2], info.viewport[3]);
  glEnable(GL_SCISSOR_TEST);
  glScissor(info.clip[0], info.clip[1], info.clip[2], info.clip[3]);

  // the queued uploads: body, garment, head, nipple overlay
  take_body(r);
  take_garment(r);
  take_head(r);
  take_nipple_overlay(r);
  // the garment scan of this frame
  const DigitizeState scan = evaluate_garment_transition(r, r.clock());
  // the skin texture
  take_skin(r);

  // clear
  glClearColor(kClearColor.r, kClearColor.g, kClearColor.b, 1.0f);
  clear_depth_one();
  // glClear obeys the write masks, so they are opened first. A depth mask left off by other
  // drawing would keep the old depth values. The scissor set above limits the clear to the clip
  // rectangle.
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // nothing to show without a body
  if (r.body.count == 0) return;

  // the scene program
  const GLuint p = r.scene_program;
  const bool mesh = options.shading == Shading::Mesh;
  const bool textured = options.textured && r.skin_texture != 0;
  glUseProgram(p);
  glUniformMatrix4fv(uniform(p, "u_mvp"), 1, GL_FALSE, glm::value_ptr(mvp));
  set_vec3(p, "u_light", light);
  glUniform1i(uniform(p, "u_shading"), static_cast<GLint>(options.shading));
  set_vec3(p, "u_garment", options.garment_color);
  glUniform1i(uniform(p, "u_textured"), textured ? 1 : 0);
  glUniform1i(uniform(p, "u_tex"), 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, textured ? r.skin_texture : 0);
  set_vec3(p, "u_eye", eye);
  set_vec3(p, "u_floor", glm::vec3(r.grid_center, r.floor_z));
  // Matches the half extent of 3 m in floor_grid_buffers, so the lines have faded out at that
  // distance from the centre. Change both together.
  glUniform1f(uniform(p, "u_grid_radius"), 3.0f);
  glEnable(GL_DEPTH_TEST);
  // Less-or-equal lets a surface drawn later pass where its depth equals what is already there, as
  // with wires that share their surface's vertices.
  glDepthFunc(GL_LEQUAL);
  // Both sides of a triangle are drawn, so the inside of an open garment stays visible. The shaded
  // branch of the shader turns such normals towards the eye.
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);

  // the body, pushed behind wires and garments when those must win
  if (mesh || scan.active) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    // A positive offset pushes filled triangles away from the eye. Lines are not affected by it,
    // so the wire cages drawn later stand in front of the surface they share vertices with.
    glPolygonOffset(1.0f, 1.0f);
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
  glUniform1i(uniform(p, "u_digit"), 0);
  set_mode(p, DrawMode::Body);
  draw_slot(r.body, GL_TRIANGLES);

  // the nipple overlay over the body surface it lies on
  if (!mesh && r.nipple_overlay.count > 0) {
    // A negative offset pulls the overlay towards the eye so it does not flicker against the skin
    // at nearly the same depth. It is drawn in the body's mode and takes the same texture and
    // shading.
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(-1.0f, -1.0f);
    draw_slot(r.nipple_overlay, GL_TRIANGLES);
    // Puts back the state the body was drawn with, because the head and the garment that follow
    // inherit it.
    if (scan.active)
      glPolygonOffset(1.0f, 1.0f);
    else
      glDisable(GL_POLYGON_OFFSET_FILL);
  }

  // the reference head
  if (r.head.count > 0) {
    set_mode(p, DrawMode::Head);
    draw_slot(r.head, GL_TRIANGLES);
  }

  // the garment
  if (r.garment.count > 0) {
    // Pulls the garment further forward than the overlay's -1, so cloth covers both skin and
    // overlay where they touch. During a scan or in mesh view the +1 from the body stays in force
    // instead, which keeps the garment's fill behind its own wires.
    if (!scan.active && !mesh) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      glPolygonOffset(-2.0f, -2.0f);
    }
    set_digitize_uniforms(p, scan, 1);
    set_mode(p, DrawMode::Garment);
    draw_slot(r.garment, GL_TRIANGLES);
  }
  glDisable(GL_POLYGON_OFFSET_FILL);

  // the wire cages
  set_mode(p, DrawMode::WireCage);
  if (mesh) {
    // The garment draw may have left the scan switched on. Body and head wires must not be
    // displaced or discarded by it, so it is switched off here, and on again only for the
    // garment's cage.
    glUniform1i(uniform(p, "u_digit"), 0);
    set_vec3(p, "u_wire", kBodyWire);
    if (r.body_wire.count > 0) draw_slot(r.body_wire, GL_LINES);
    set_vec3(p, "u_wire", kHeadWire);
    if (r.head_wire.count > 0) draw_slot(r.head_wire, GL_LINES);
    if (r.garment_wire.count > 0) {
      // The scan gives garment wires an alpha of their own, which has an effect only with blending
      // on.
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      set_digitize_uniforms(p, scan, 1);
      set_vec3(p, "u_wire", kGarmentWire);
      draw_slot(r.garment_wire, GL_LINES);
      glDisable(GL_BLEND);
    }
  } else if (scan.active && r.garment_wire.count > 0) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    set_digitize_uniforms(p, scan, 2);
    set_vec3(p, "u_wire", kCyan);
    draw_slot(r.garment_wire, GL_LINES);
    glDisable(GL_BLEND);
  }

  // the floor grid, blended over the scene without writing depth
  glUniform1i(uniform(p, "u_digit"), 0);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthMask(GL_FALSE);
  set_mode(p, DrawMode::FloorGrid);
  if (r.floor_grid.count > 0) draw_slot(r.floor_grid, GL_LINES);
  // Restored at once, because with depth writes off a later depth clear would do nothing.
  glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindVertexArray(0);
  glUseProgram(0);

  // the blur of the intimate areas over the finished picture
  if (options.blur) blur_pass(r, info.viewport, info.clip, mvp, eye, scan);
}

// ---------------------------------------------------------------------------------------
// [SECTION] The picture
// ---------------------------------------------------------------------------------------

namespace {

constexpr std::string_view kLogTarget = "tavrel::viewer";

// A depth renderbuffer of `samples` samples (0: single-sampled) attached to the bound
// framebuffer.
GLuint attach_depth(int width, int height, int samples) {
  // The caller owns the returned name. The sample count must equal that of the colour attachment
  // on the same framebuffer, or the framebuffer is not complete.
  GLuint depth = 0;
  glGenRenderbuffers(1, &depth);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  if (samples > 0)
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
  else
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
  return depth;
}

// The multisampled target of `samples` samples beside the resolved one; false (and nothing
// left of it) when the GL does not complete it.
bool make_multisample_target(PreviewPicture& p, int width, int height, int samples) {
  glGenFramebuffers(1, &p.multisample_framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, p.multisample_framebuffer);
  glGenRenderbuffers(1, &p.multisample_color);
  glBindRenderbuffer(GL_RENDERBUFFER, p.multisample_color);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, p.multisample_color);
  p.depth = attach_depth(width, height, samples);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
  // Deleting the bound framebuffer sets the binding back to 0, which is why make_picture_targets
  // binds its own framebuffer again before attaching the single-sampled depth.
  glDeleteFramebuffers(1, &p.multisample_framebuffer);
  glDeleteRenderbuffers(1, &p.multisample_color);
  glDeleteRenderbuffers(1, &p.depth);
  p.multisample_framebuffer = p.multisample_color = p.depth = 0;
  return false;
}

// (Re)makes the picture's targets for `width` x `height` pixels: the texture's storage, the
// framebuffer over it and, where the GL offers it, a multisampled one to draw into. Leaves
// the framebuffer bindings changed (the caller gives them back).
std::expected<void, std::string> make_picture_targets(PreviewPicture& p, int width, int height) {
  free_picture_targets(p);
  GLint max_texture = 0, max_renderbuffer = 0, max_samples = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max_renderbuffer);
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  // The same size is used for a texture and for renderbuffers, so the smaller limit counts. With
  // limits of 16384 and 8192, a width of 10000 is refused.
  const int limit = std::min(max_texture, max_renderbuffer);
  if (width > limit || height > limit)
    return std::unexpected(fmt::format("a picture of {} x {} pixels is larger than the GL's {}", width, height, limit));
  // drop stale error flags (each call takes one), so the one checked below is the upload's
  for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
  }
  glBindTexture(GL_TEXTURE_2D, p.texture);
  // Allocates storage without filling it. The texture keeps its name through a resize, so whoever
  // shows it by that name need not be told.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (glGetError() != GL_NO_ERROR) return std::unexpected(std::string("the picture's texture could not be sized"));

  glGenFramebuffers(1, &p.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.texture, 0);
  // A limit of 0 or 1 sample skips the multisampled target and falls into the branch below, as a
  // failed attempt does. With multisampling, the depth buffer belongs to the multisampled
  // framebuffer, and this one carries colour alone.
  int samples = std::min(kPictureSamples, max_samples);
  if (samples >= 2 && !make_multisample_target(p, width, height, samples)) {
    TVL_INFO(kLogTarget, "preview picture drawn without multisampling: {} samples are not available", samples);
    samples = 0;
  }
  if (samples < 2) {
    samples = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
    p.depth = attach_depth(width, height, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    free_picture_targets(p);
    return std::unexpected(std::string("picture framebuffer incomplete"));
  }
  // The size is recorded only once everything is complete, so a failed attempt is not mistaken for
  // a finished target of that size.
  p.width = width;
  p.height = height;
  p.samples = samples;
  return {};
}

}  // namespace

// Says whether the picture must be drawn again: when the view or options in the key differ from
// those last drawn, when an upload is waiting, or while the garment transition runs. It changes
// nothing itself.
bool picture_stale(const PreviewRenderer& r, const PictureKey& key) {
  if (!r.picture.drawn_for || !(*r.picture.drawn_for == key)) return true;
  if (r.queued_body || r.queued_head || r.queued_nipple_overlay || r.queued_garment || r.queued_skin) return true;
  // a scan animates on every frame until it ends, and the frame it ends in shows the garment whole
  return r.transition.phase != GarmentTransition::Phase::Idle;
}

// Draws the scene into the picture's texture and leaves the caller's framebuffers bound as before.
// An empty size counts as success with nothing drawn, so the caller does not fall back. False
// means the targets could not be made.
bool draw_picture(PreviewRenderer& r, const PictureKey& key) {
  if (key.width <= 0 || key.height <= 0) return true;
  GLint draw_fb = 0, read_fb = 0;
  // The draw and read bindings can differ, so both are saved and given back separately. A toolkit
  // may well draw into a framebuffer other than 0.
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  const auto restore = [&] {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fb));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
  };
  PreviewPicture& p = r.picture;
  if (p.framebuffer == 0 || p.width != key.width || p.height != key.height) {
    if (auto made = make_picture_targets(p, key.width, key.height); !made) {
      TVL_WARN(kLogTarget, "preview picture unavailable: {}", made.error());
      // Remembers the failure so that later paints draw directly without trying, and logging,
      // again on each frame.
      p.unavailable = true;
      restore();
      return false;
    }
  }

  // the scene over the whole target
  glBindFramebuffer(GL_FRAMEBUFFER, p.samples > 0 ? p.multisample_framebuffer : p.framebuffer);
  gui::PaintInfo info;
  info.viewport[2] = info.clip[2] = info.framebuffer_width = key.width;
  info.viewport[3] = info.clip[3] = info.framebuffer_height = key.height;
  draw_preview(r, info, glm::make_mat4(key.mvp.data()), key.eye, key.light, key.options);

  // resolved once into the texture
  glDisable(GL_SCISSOR_TEST);
  if (p.samples > 0) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, p.multisample_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p.framebuffer);
    // Resolving a multisampled buffer requires source and destination rectangles of equal size, so
    // no scaling is done here.
    glBlitFramebuffer(0, 0, key.width, key.height, 0, 0, key.width, key.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  // The floor grid blends into the alpha as well; the window shows the picture's colours
  // alone, whatever its alpha holds, so the texture's alpha is made opaque.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p.framebuffer);
  // With only alpha open, the clear below leaves the colours alone. A grid line of alpha 0.55 over
  // an opaque pixel gives 0.55 x 0.55 + 0.45, about 0.75, which would otherwise let what lies
  // behind the picture show through.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  restore();
  // Set only after a complete draw, so picture_stale keeps asking for a new picture until one has
  // succeeded.
  p.drawn_for = key;
  ++p.draws;
  return true;
}

void PreviewPaintCallback::operator()(const gui::PaintInfo& info) const {
  if (!renderer) return;
  // Held for the whole paint, so producers that take the same mutex cannot swap queued data while
  // it is being uploaded.
  std::lock_guard lock(renderer->mutex);
  PreviewRenderer& r = renderer->renderer;
  // If the offscreen picture cannot be had, the same view is drawn straight into the bound
  // framebuffer, within the rectangle the toolkit passed. draw_picture has given back the bindings
  // by then.
  if (!r.picture.unavailable && draw_picture(r, key)) return;
  draw_preview(r, info, glm::make_mat4(key.mvp.data()), key.eye, key.light, key.options);
}

}  // namespace tvl::app::preview
