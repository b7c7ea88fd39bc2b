// The 3D preview renderer's records: the vertex the GPU reads, the mesh slots and uploads the
// producers queue, the scan and blur state and the renderer itself; the colours of the scene.
// The drawing over them is renderer.h's; the blur pass and the scan effect build on these
// records alone.
//
// World space: metres, z up, the body's midline at x = 0, its front towards +y.
#pragma once

#include "core/morph/submesh.h"
#include "gui/glyphs.h"
#include "gui/window_context.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tvl::app::preview {

// The GUI layer's shading modes (scene uniform `u_shading`: 0 flat, 1 shaded, 2 mesh).
using gui::Shading;

// [SECTION] Records

// One interleaved vertex as the GPU reads it: 40 bytes of f32, attribute locations 0..4.
struct PreviewVertex {
  glm::vec3 pos{0.0f};     // a_pos (0), metres
  glm::vec3 normal{0.0f};  // a_normal (1): unit normal; in the floor grid the line colour
  float weight = 0.0f;     // a_weight (2): selection weight 0..1
  glm::vec2 uv{0.0f};      // a_uv (3): skin texture coordinate
  float blur = 0.0f;       // a_blur (4): intimate-area blur mask 0..1
};
static_assert(sizeof(PreviewVertex) == 40);
static_assert(offsetof(PreviewVertex, pos) == 0);
static_assert(offsetof(PreviewVertex, normal) == 12);
static_assert(offsetof(PreviewVertex, weight) == 24);
static_assert(offsetof(PreviewVertex, uv) == 28);
static_assert(offsetof(PreviewVertex, blur) == 36);

// One submesh ready for the preview, over borrowed lists. An optional list that is missing or
// shorter than the positions gives 0 for the vertices it does not cover.
struct PreviewMesh {
  std::span<const glm::vec3> positions{};
  std::span<const uint32_t> indices{};  // three per triangle, into `positions`
  std::span<const float> weights{};     // selection weights
  std::span<const glm::vec2> uvs{};     // skin texture coordinates
  std::span<const float> blur{};        // blur mask values
};

// An axis-aligned box, metres.
struct PreviewBounds {
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
  bool operator==(const PreviewBounds&) const = default;
};

// What a producer queues: one vertex list, one index list into it, and optional bounds the
// draw uses instead of the box of the vertices.
struct PreviewBuffers {
  std::vector<PreviewVertex> vertices;
  std::vector<uint32_t> indices;
  std::optional<PreviewBounds> bounds;
};

// RGBA pixels, 8 bits a channel, rows top to bottom as decoded.
struct SkinImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width x height x 4 bytes
};

// A queued removal: empties a slot (or drops the skin texture).
struct Removal {};
// A queued upload of the head, nipple overlay or garment slot.
using SlotUpload = std::variant<Removal, PreviewBuffers>;
// A queued skin texture change.
using SkinUpload = std::variant<Removal, SkinImage>;

// One GPU mesh: vertex array, vertex buffer, index buffer and the number of indices drawn
// (0 = nothing drawn). GL names (0 = none).
struct MeshSlot {
  uint32_t vertex_array = 0;
  uint32_t vertex_buffer = 0;
  uint32_t index_buffer = 0;
  int32_t count = 0;
};

// What one draw call of the scene program paints (uniform `u_mode`).
enum class DrawMode : int32_t { Body = 0, FloorGrid = 1, Garment = 2, WireCage = 3, Head = 4 };

// The garment slot's scan transition: idle, a scan-in running, or a waiting item that
// replaces the shown garment when the scan-out ends; `start` is when the phase began.
struct GarmentTransition {
  enum class Phase : uint8_t { Idle, ScanIn, Waiting };
  Phase phase = Phase::Idle;
  SlotUpload waiting{};   // the waiting item (a garment or a removal) while Waiting
  double start = 0.0;     // seconds of the renderer's clock
};

// The scan effect of one frame; inactive means no effect at all.
struct DigitizeState {
  bool active = false;
  float front = 0.0f;  // height of the front, metres
  float band = 0.0f;   // band height, metres
  float time = 0.0f;   // seconds since the phase began
};

// The blur pass's offscreen targets, made for one pixel size.
struct BlurTargets {
  uint32_t copy_framebuffer = 0;
  uint32_t copy_texture = 0;
  uint32_t mask_framebuffer = 0;
  uint32_t mask_texture = 0;
  uint32_t mask_depth = 0;  // 24-bit depth renderbuffer
  int width = 0;
  int height = 0;
};

// Seconds on a monotonic clock; tests put in their own to step time exactly.
using PreviewClock = std::function<double()>;
// The steady clock in seconds.
double steady_seconds();

// What `draw_preview` is asked to show besides the meshes.
struct DrawOptions {
  bool textured = false;                           // show the skin texture
  bool blur = false;                               // blur the intimate areas
  Shading shading = Shading::Shaded;
  glm::vec3 garment_color{0.55f, 0.57f, 0.62f};    // 0..1
  bool operator==(const DrawOptions&) const = default;
};

// Everything the preview's picture shows besides the meshes and the scan: the camera, the
// display options and the picture's size. A picture drawn for an equal key, with no upload
// waiting and no scan running since, is shown again as it is.
struct PictureKey {
  std::array<float, 16> mvp{};  // column-major, world to clip space
  glm::vec3 eye{0.0f};          // the camera position
  glm::vec3 light{0.0f, 0.0f, 1.0f};  // towards the key light
  DrawOptions options{};
  int width = 0;   // pixels
  int height = 0;
  bool operator==(const PictureKey&) const = default;  // a NaN never equals: drawn again
};

// The preview's own picture: the scene drawn into a multisampled target when what it shows
// changed, resolved once into a texture, and shown from that texture by every frame until
// the next change. GL names (0 = none).
struct PreviewPicture {
  uint32_t texture = 0;       // RGBA8, nearest filtering; made with the renderer, sized by the first draw
  uint32_t framebuffer = 0;   // the texture as colour: where the picture is resolved
  uint32_t multisample_framebuffer = 0;  // where the scene is drawn with multisampling (0: none)
  uint32_t multisample_color = 0;        // its colour renderbuffer
  uint32_t depth = 0;         // the depth renderbuffer of the framebuffer drawn into
  int width = 0;              // pixels the targets were made for
  int height = 0;
  int samples = 0;            // of the target drawn into; 0 draws straight into the texture
  std::optional<PictureKey> drawn_for;  // what the texture shows; none before the first picture
  bool unavailable = false;   // the targets cannot be made: the scene is drawn into the window each frame
  uint64_t draws = 0;         // pictures drawn since the renderer was made
};

// Every GL object of the preview and what producers queued for the next draw.
struct PreviewRenderer {
  PreviewRenderer() = default;
  PreviewRenderer(PreviewRenderer&&) = default;
  PreviewRenderer& operator=(PreviewRenderer&&) = default;
  PreviewRenderer(const PreviewRenderer&) = delete;
  PreviewRenderer& operator=(const PreviewRenderer&) = delete;

  // programs and the buffer-less vertex array of the full-screen triangle
  uint32_t scene_program = 0;
  uint32_t blur_mask_program = 0;
  uint32_t blur_composite_program = 0;
  uint32_t empty_vertex_array = 0;

  // the eight slots, in the order they are created
  MeshSlot body;
  MeshSlot body_wire;       // lines over the body's vertex buffer
  MeshSlot floor_grid;
  MeshSlot garment;
  MeshSlot garment_wire;    // lines over the garment's vertex buffer
  MeshSlot head;
  MeshSlot head_wire;       // lines over its own copy of the head vertices
  MeshSlot nipple_overlay;

  // queued uploads, taken by the next draw
  std::optional<PreviewBuffers> queued_body;
  std::optional<SlotUpload> queued_head;
  std::optional<SlotUpload> queued_nipple_overlay;
  std::optional<SlotUpload> queued_garment;
  std::optional<SkinUpload> queued_skin;

  GarmentTransition transition;
  PreviewClock clock = steady_seconds;

  // index lists of the last body and garment uploads: wire cages rebuild only when these change
  std::vector<uint32_t> body_indices;
  std::vector<uint32_t> garment_indices;
  // the shown garment's lowest and highest z
  float garment_low = 0.0f;
  float garment_high = 1.0f;
  // the last body upload's bounds centre, and where the floor grid lies
  glm::vec3 body_center{0.0f};
  glm::vec2 grid_center{0.0f};
  float floor_z = 0.0f;

  // the last body and nipple overlay uploads, kept after their upload: the blur pass bounds
  // the masked area on screen with them
  PreviewBuffers shown_body;
  PreviewBuffers shown_nipple_overlay;

  uint32_t skin_texture = 0;  // 0 = none
  std::optional<BlurTargets> blur_targets;
  PreviewPicture picture;
};

// The renderer behind its one mutex, as the App, the producers and the paint callback share
// it. Producers hold the lock only to queue; the paint callback holds it for the whole draw.
struct SharedPreviewRenderer {
  explicit SharedPreviewRenderer(PreviewRenderer r) : renderer(std::move(r)) {}
  std::mutex mutex;
  PreviewRenderer renderer;
};

// [SECTION] Colours (RGB 0..1)

inline constexpr glm::vec3 kCyan{0.18f, 0.95f, 1.0f};          // rim light, scan, major grid lines
inline constexpr glm::vec3 kHudYellow{0.99f, 0.93f, 0.04f};    // selection highlight, scan front
inline constexpr glm::vec3 kClearColor{0.027f, 0.031f, 0.047f};
inline constexpr glm::vec3 kBodyBase{0.72f, 0.72f, 0.76f};
inline constexpr glm::vec3 kHeadBase{0.42f, 0.45f, 0.52f};
inline constexpr glm::vec3 kMinorGridLine{0.1f, 0.35f, 0.45f};
inline constexpr glm::vec3 kBodyWire{0.18f, 0.85f, 0.95f};
inline constexpr glm::vec3 kHeadWire{0.08f, 0.36f, 0.42f};
inline constexpr glm::vec3 kGarmentWire{1.0f, 0.36f, 0.45f};
inline constexpr glm::vec3 kBounceLight{1.0f, 0.27f, 0.55f};

// [SECTION] Programs and lifetime

// Sets the depth clear value to the far plane, on desktop GL and ES alike.
void clear_depth_one();

}  // namespace tvl::app::preview
