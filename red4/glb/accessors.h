// glTF accessors over a GLB's BIN chunk: resolving where an accessor's elements lie (every
// offset, stride and count checked against BIN before anything is read) and reading them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "core/base/json.h"
#include "red4/error.h"

namespace tvl::red4 {

// glTF componentType values.
inline constexpr std::uint32_t kComponentByte = 5120;
inline constexpr std::uint32_t kComponentUnsignedByte = 5121;
inline constexpr std::uint32_t kComponentShort = 5122;
inline constexpr std::uint32_t kComponentUnsignedShort = 5123;
inline constexpr std::uint32_t kComponentUnsignedInt = 5125;
inline constexpr std::uint32_t kComponentFloat = 5126;

// The document's accessor, buffer-view and buffer arrays (empty when missing or not arrays)
// and the BIN length. Borrows from the document, which must outlive it.
struct AccessorTables {
  std::span<const Json> accessors;
  std::span<const Json> buffer_views;
  std::span<const Json> buffers;
  std::size_t bin_length = 0;
};

// The tables of `document` over a BIN chunk of `bin_length` bytes.
AccessorTables accessor_tables(const Json& document, std::size_t bin_length);

// Where an accessor's elements lie in BIN. When count > 0, offset + stride * (count - 1) plus
// the element size lies inside BIN.
struct AccessorView {
  std::uint64_t offset = 0;          // byte offset of element 0
  std::uint64_t stride = 0;          // bytes from one element to the next
  std::uint32_t count = 0;           // number of elements
  std::uint32_t component_type = 0;  // the accessor's componentType (a known one)
  std::string type;                  // the accessor's type ("VEC3", ...); empty when missing

  bool operator==(const AccessorView&) const = default;
};

// An accessor index with its resolved view.
struct AccessorSlot {
  std::uint64_t accessor = 0;
  AccessorView view;

  bool operator==(const AccessorSlot&) const = default;
};

// Where a TEXCOORD_n accessor lies, for writing new values over the old ones in place.
struct UvSource {
  std::uint64_t accessor = 0;
  std::uint64_t offset = 0;
  std::uint64_t stride = 0;

  bool operator==(const UvSource&) const = default;
};

// Where one JOINTS_n / WEIGHTS_n pair lies, for rewriting the skin in place.
struct InfluenceSource {
  std::uint64_t joints_offset = 0;
  std::uint64_t joints_stride = 0;
  std::uint32_t joints_component_type = 0;  // kComponentUnsignedByte or kComponentUnsignedShort
  std::uint64_t weights_offset = 0;
  std::uint64_t weights_stride = 0;

  bool operator==(const InfluenceSource&) const = default;
};

// One skin influence: an index into the skin's `joints` list and its weight.
struct Influence {
  std::uint16_t joint = 0;
  float weight = 0.0f;

  bool operator==(const Influence&) const = default;
};

// A list of influences per vertex, stored flat (counts as offsets into one array).
class InfluenceLists {
 public:
  InfluenceLists() = default;
  // Lists given vertex by vertex.
  InfluenceLists(std::initializer_list<std::initializer_list<Influence>> vertices);
  // Lists in flat form: vertex v's influences are items[offsets[v]] up to items[offsets[v + 1]];
  // offsets start at 0, never fall and end at items.size().
  InfluenceLists(std::vector<std::uint32_t> offsets, std::vector<Influence> items);

  // Number of vertices.
  std::size_t size() const { return offsets_.size() - 1; }
  // The influences of vertex `vertex` (below size()).
  std::span<const Influence> operator[](std::size_t vertex) const {
    return std::span<const Influence>(items_).subspan(offsets_[vertex], offsets_[vertex + 1] - offsets_[vertex]);
  }
  // Every influence of every vertex, in vertex order.
  std::span<const Influence> items() const { return items_; }

  // Makes room for `vertices` lists holding `items` influences together.
  void reserve(std::size_t vertices, std::size_t items);
  // Appends the list of the next vertex.
  void push_vertex(std::span<const Influence> influences);

  bool operator==(const InfluenceLists&) const = default;

 private:
  std::vector<std::uint32_t> offsets_{0};
  std::vector<Influence> items_;
};

// A texture-coordinate set read from a primitive, with where it lies.
struct UvSet {
  std::vector<glm::vec2> values;
  UvSource source;
};

// A skin-influence set read from a primitive, with where it lies.
struct InfluenceSet {
  InfluenceLists influences;
  InfluenceSource source;
};

// Bytes per component: 1, 2 or 4; "unknown componentType {}" for any other value.
Red4Result<std::uint32_t> component_size(std::uint64_t component_type);

// Where accessor `accessor` lies in BIN, given its components per element (1 indices,
// 2 texture coordinates, 3 positions and normals, 4 joints and weights). Sparse accessors and
// external buffers are refused; the bound is the BIN chunk, not the view's byteLength.
Red4Result<AccessorView> resolve_accessor(const AccessorTables& tables, std::uint64_t accessor,
                                          std::uint32_t components);

// The accessor and its view when it is float VEC3, else "accessor {} is not float VEC3".
// Reads no values.
Red4Result<AccessorSlot> read_vec3_view(const AccessorTables& tables, std::uint64_t accessor);

// The `count` f32 triples of a resolved view.
std::vector<glm::vec3> read_vec3_values(const AccessorView& view, std::span<const std::uint8_t> bin);

// The first element of a resolved f32 VEC3 view with a NaN or infinite component, or nothing
// when every value is finite (glTF requires finite accessor values).
std::optional<std::uint32_t> first_non_finite_vec3(const AccessorView& view, std::span<const std::uint8_t> bin);

// The `count` indices of a resolved view of componentType 5121, 5123 or 5125, widened to u32.
std::vector<std::uint32_t> read_indices(const AccessorView& view, std::uint32_t component_type,
                                        std::span<const std::uint8_t> bin);

// The texture coordinates under `key` ("TEXCOORD_0" or "TEXCOORD_1") of a primitive's
// `attributes`: nothing when the attribute is missing or not float VEC2 of `vertex_count`
// elements; resolve errors pass on.
Red4Result<std::optional<UvSet>> read_uv_set(const Json& attributes, std::string_view key,
                                             const AccessorTables& tables, std::uint32_t vertex_count,
                                             std::span<const std::uint8_t> bin);

// Influence set `set` (JOINTS_n / WEIGHTS_n) of a primitive's `attributes`: per vertex the
// slots whose weight is above 0, in slot order, not normalised. Nothing when either attribute
// is missing or not of the skin's form; resolve errors pass on.
Red4Result<std::optional<InfluenceSet>> read_influence_set(const Json& attributes, std::uint32_t set,
                                                           const AccessorTables& tables,
                                                           std::uint32_t vertex_count,
                                                           std::span<const std::uint8_t> bin);

// The float MAT4 matrices of accessor `accessor` (column-major, as stored). Used for inverse
// bind matrices; the count may not claim more matrices than BIN could hold side by side.
Red4Result<std::vector<glm::mat4>> read_mat4_accessor(const Json& document, std::span<const std::uint8_t> bin,
                                                      std::uint64_t accessor);

}  // namespace tvl::red4
