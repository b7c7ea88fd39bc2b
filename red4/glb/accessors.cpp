// Accessor resolution and typed reads. Every read stays inside the bound that
// resolve_accessor established against the BIN chunk; values are copied with memcpy because
// glTF only aligns elements to their component size.
#include "red4/glb/accessors.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include <glm/gtc/type_ptr.hpp>

#include "red4/glb/json_fields.h"

namespace tvl::red4 {

namespace {

// Also the default stride in read_mat4_accessor: with no byteStride in the buffer view, matrices
// lie back to back.
constexpr std::uint64_t kMat4Size = 64;  // 16 f32

// An absent array becomes an empty span, so the callers' checks of an index against size() refuse
// every index without a separate null case. The span points into `document`.
std::span<const Json> array_span(const Json& document, std::string_view key) {
  const Json::array_t* array = json_array(document, key);
  return array == nullptr ? std::span<const Json>() : std::span<const Json>(*array);
}

// a * b + c, or nothing on overflow.
std::optional<std::uint64_t> multiply_add(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // The factors come from the file as full 64-bit numbers, so a wrapped result could pass for a
  // small offset inside BIN. Both the product and the sum are therefore checked.
  std::uint64_t product;
  std::uint64_t sum;
  if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) return std::nullopt;
  return sum;
}

// True when elements 0..count-1 of `element_size` bytes at offset + i * stride lie inside
// `length` bytes.
bool elements_fit(std::uint64_t offset, std::uint64_t stride, std::uint64_t count, std::uint64_t element_size,
                  std::uint64_t length) {
  // No elements fit anywhere, even at an offset past the end. Returning here also keeps `count -
  // 1` from wrapping below 0.
  if (count == 0) return true;
  // Element starts never fall as i grows, so checking the last one covers the rest. With offset 8,
  // stride 16, count 3 and 12-byte elements, the last starts at 40 and ends at 52: a length of 52
  // is enough, although three whole strides would reach 56.
  auto last_start = multiply_add(stride, count - 1, offset);
  std::uint64_t end;
  if (!last_start || __builtin_add_overflow(*last_start, element_size, &end)) return false;
  return end <= length;
}

// Checks no bound itself: `at` must come from a view already resolved against this same BIN. The
// bytes are taken in host order, which matches glTF's little-endian data on a little-endian
// machine.
template <typename T>
T load(std::span<const std::uint8_t> bin, std::uint64_t at) {
  T value;
  std::memcpy(&value, bin.data() + at, sizeof value);
  return value;
}

// Shared by the range failures: an offset sum that overflows, a count too large to store, and
// elements that end past BIN.
Red4Error exceeds_bin(std::uint64_t accessor) {
  return Red4Error::format(fmt::format("accessor {} exceeds the BIN chunk", accessor));
}

// A missing type reads as "", which equals none of the "VEC2", "VEC3" or "VEC4" the readers
// compare with, so they need no separate check for it.
std::string_view accessor_type(const Json& accessor) { return json_text(accessor, "type").value_or(""); }

// A layout number of `accessor` or its buffer view, refused when present as anything but an index.
Red4Result<std::uint64_t> layout_index(const Json& object, std::string_view key, std::uint64_t fallback,
                                       std::uint64_t accessor) {
  // The fallback stands in only for a missing key. `accessor` serves just the message, which names
  // the accessor even when `object` is its buffer view.
  if (auto index = json_layout_index(object, key, fallback)) return *index;
  return std::unexpected(
      Red4Error::format(fmt::format("accessor {}: {} is not a whole number of at least 0", accessor, key)));
}

// The start of `accessor`'s elements: its buffer view's offset plus its own.
Red4Result<std::uint64_t> layout_offset(const Json& buffer_view, const Json& object, std::uint64_t accessor) {
  // Either offset may be left out and then counts as 0: a view at 100 with an accessor at 24
  // starts at 124.
  auto view_offset = layout_index(buffer_view, "byteOffset", 0, accessor);
  if (!view_offset) return std::unexpected(view_offset.error());
  auto own_offset = layout_index(object, "byteOffset", 0, accessor);
  if (!own_offset) return std::unexpected(own_offset.error());
  std::uint64_t offset;
  if (__builtin_add_overflow(*view_offset, *own_offset, &offset)) return std::unexpected(exceeds_bin(accessor));
  return offset;
}

}  // namespace

// Starts from the single 0 that `offsets_` holds by default, so each push_vertex adds just the end
// of its own list.
InfluenceLists::InfluenceLists(std::initializer_list<std::initializer_list<Influence>> vertices) {
  for (const auto& vertex : vertices) push_vertex(std::span<const Influence>(vertex.begin(), vertex.size()));
}

// Offsets {0, 2, 2, 3} over three items give vertex 0 two influences, vertex 1 none and vertex 2
// one. size() and operator[] rely on this form, and only the asserts check it.
InfluenceLists::InfluenceLists(std::vector<std::uint32_t> offsets, std::vector<Influence> items)
    : offsets_(std::move(offsets)), items_(std::move(items)) {
  // Tests the members, because the parameters have been moved from by now.
  assert(!offsets_.empty() && offsets_.front() == 0 && offsets_.back() == items_.size());
  assert(std::is_sorted(offsets_.begin(), offsets_.end()));
}

void InfluenceLists::reserve(std::size_t vertices, std::size_t items) {
  // One more than the vertices, for the leading 0.
  offsets_.reserve(vertices + 1);
  items_.reserve(items);
}

void InfluenceLists::push_vertex(std::span<const Influence> influences) {
  // Offsets are 32-bit, so the total number of items has to stay within that range.
  assert(items_.size() + influences.size() <= std::numeric_limits<std::uint32_t>::max());
  // Items go in before the offset, since the offset pushed is the end of this vertex's list. An
  // empty list repeats the previous offset, so a vertex without influences still counts in size().
  items_.insert(items_.end(), influences.begin(), influences.end());
  offsets_.push_back(static_cast<std::uint32_t>(items_.size()));
}

// `bin_length` must be the length of the BIN later handed to the readers: views are checked
// against it here, and the readers repeat that check at most in asserts.
AccessorTables accessor_tables(const Json& document, std::size_t bin_length) {
  return AccessorTables{array_span(document, "accessors"), array_span(document, "bufferViews"),
                        array_span(document, "buffers"), bin_length};
}

Red4Result<std::uint32_t> component_size(std::uint64_t component_type) {
  switch (component_type) {
    case kComponentByte:
    case kComponentUnsignedByte: return 1;
    case kComponentShort:
    case kComponentUnsignedShort: return 2;
    case kComponentUnsignedInt:
    case kComponentFloat: return 4;
    default: return std::unexpected(Red4Error::format(fmt::format("unknown componentType {}", component_type)));
  }
}

// `components` is what the caller expects and is not compared with the accessor's own type. A
// caller that depends on the type must compare `view.type` itself before reading, as
// read_vec3_view and read_uv_set do.
Red4Result<AccessorView> resolve_accessor(const AccessorTables& tables, std::uint64_t accessor,
                                          std::uint32_t components) {
  if (accessor >= tables.accessors.size())
    return std::unexpected(Red4Error::format(fmt::format("accessor {} missing", accessor)));
  const Json& object = tables.accessors[accessor];
  // Sparse accessors replace some elements with values stored elsewhere, which one offset and
  // stride cannot describe.
  if (json_field(object, "sparse") != nullptr)
    return std::unexpected(Red4Error::format(fmt::format("accessor {} is sparse", accessor)));

  // buffer view, and the buffer it names when that buffer lives outside the file
  auto view_index = json_index(object, "bufferView");
  // glTF allows an accessor without a buffer view, meaning all zeros, but it has no bytes in BIN
  // for a view to point at.
  if (!view_index) return std::unexpected(Red4Error::format(fmt::format("accessor {} has no bufferView", accessor)));
  if (*view_index >= tables.buffer_views.size())
    return std::unexpected(Red4Error::format(fmt::format("bufferView {} missing", *view_index)));
  const Json& buffer_view = tables.buffer_views[*view_index];
  const auto buffer = layout_index(buffer_view, "buffer", 0, accessor);
  if (!buffer) return std::unexpected(buffer.error());
  // The buffer held in a GLB's BIN chunk has no `uri`; one that has it keeps its data elsewhere,
  // where offsets into BIN mean nothing.
  if (*buffer < tables.buffers.size() && json_field(tables.buffers[*buffer], "uri") != nullptr)
    return std::unexpected(Red4Error::format("external glTF buffers are not supported; export as .glb"));

  // element layout
  const auto counted = layout_index(object, "count", 0, accessor);
  if (!counted) return std::unexpected(counted.error());
  const std::uint64_t count = *counted;
  // A missing componentType becomes 0, which component_size refuses as unknown.
  const std::uint64_t component_type = json_index(object, "componentType").value_or(0);
  auto size = component_size(component_type);
  if (!size) return std::unexpected(size.error());
  // Three floats give 12 bytes, four unsigned shorts 8.
  const std::uint64_t element_size = std::uint64_t{components} * *size;

  const auto offset = layout_offset(buffer_view, object, accessor);
  if (!offset) return std::unexpected(offset.error());
  // Without byteStride the elements are tightly packed, so the stride is the element size.
  const auto strided = layout_index(buffer_view, "byteStride", element_size, accessor);
  if (!strided) return std::unexpected(strided.error());
  const std::uint64_t stride = *strided;
  // Refuses overlapping elements, a stated stride of 0 included. Together with the fit check
  // below, this also limits the count by BIN's length, so lists sized from it stay in proportion
  // to the file.
  if (stride < element_size)
    return std::unexpected(
        Red4Error::format(fmt::format("accessor {}: byteStride is smaller than its elements", accessor)));
  // Has to come before the narrowing below, where a count of 2^32 + 1 would turn into 1.
  if (count > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(exceeds_bin(accessor));
  if (!elements_fit(*offset, stride, count, element_size, tables.bin_length))
    return std::unexpected(exceeds_bin(accessor));

  return AccessorView{*offset, stride, static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(component_type),
                      std::string(accessor_type(object))};
}

Red4Result<AccessorSlot> read_vec3_view(const AccessorTables& tables, std::uint64_t accessor) {
  auto view = resolve_accessor(tables, accessor, 3);
  if (!view) return std::unexpected(view.error());
  // The view was measured as three components of whatever size the accessor names; this test is
  // what lets the readers take 12 bytes per element.
  if (view->component_type != kComponentFloat || view->type != "VEC3")
    return std::unexpected(Red4Error::format(fmt::format("accessor {} is not float VEC3", accessor)));
  return AccessorSlot{accessor, std::move(*view)};
}

// Needs a view resolved as three floats, such as one from read_vec3_view. The stride is 64-bit, so
// `i * view.stride` is not cut to 32 bits.
std::vector<glm::vec3> read_vec3_values(const AccessorView& view, std::span<const std::uint8_t> bin) {
  assert(elements_fit(view.offset, view.stride, view.count, 12, bin.size()));
  std::vector<glm::vec3> values(view.count);
  for (std::uint32_t i = 0; i < view.count; ++i)
    std::memcpy(glm::value_ptr(values[i]), bin.data() + view.offset + i * view.stride, 12);
  return values;
}

// Scans BIN directly without building a list, and returns the element's index, not the
// component's.
std::optional<std::uint32_t> first_non_finite_vec3(const AccessorView& view, std::span<const std::uint8_t> bin) {
  assert(elements_fit(view.offset, view.stride, view.count, 12, bin.size()));
  for (std::uint32_t i = 0; i < view.count; ++i)
    for (std::uint32_t c = 0; c < 3; ++c)
      if (!std::isfinite(load<float>(bin, view.offset + i * view.stride + 4 * c))) return i;
  return std::nullopt;
}

// The width read comes from `component_type`, not from the view, so it must be the type the view
// was resolved with; a wider one could read past the checked range.
std::vector<std::uint32_t> read_indices(const AccessorView& view, std::uint32_t component_type,
                                        std::span<const std::uint8_t> bin) {
  std::vector<std::uint32_t> indices(view.count);
  // packed indices (the usual case) in a loop the compiler can widen
  const auto read_all = [&]<typename Index>(Index) {
    assert(elements_fit(view.offset, view.stride, view.count, sizeof(Index), bin.size()));
    if (view.stride == sizeof(Index)) {
      const std::uint8_t* packed = bin.data() + view.offset;
      for (std::uint32_t i = 0; i < view.count; ++i) {
        Index index;
        std::memcpy(&index, packed + sizeof(Index) * i, sizeof(Index));
        indices[i] = index;
      }
    } else {
      // Indices with gaps between them: 16-bit ones at stride 4 are read from bytes 0, 4, 8 and so
      // on after the offset.
      for (std::uint32_t i = 0; i < view.count; ++i) indices[i] = load<Index>(bin, view.offset + i * view.stride);
    }
  };
  // The argument's value is unused; its type alone selects `Index`.
  switch (component_type) {
    case kComponentUnsignedByte: read_all(std::uint8_t{}); break;
    case kComponentUnsignedShort: read_all(std::uint16_t{}); break;
    default:
      assert(component_type == kComponentUnsignedInt);
      read_all(std::uint32_t{});
      break;
  }
  return indices;
}

Red4Result<std::optional<UvSet>> read_uv_set(const Json& attributes, std::string_view key,
                                             const AccessorTables& tables, std::uint32_t vertex_count,
                                             std::span<const std::uint8_t> bin) {
  auto accessor = json_index(attributes, key);
  if (!accessor) return std::nullopt;
  auto view = resolve_accessor(tables, *accessor, 2);
  if (!view) return std::unexpected(view.error());
  // Normalised byte or short coordinates, which glTF also allows, give nothing here instead of
  // being converted. The count must match so that values[v] belongs to vertex v.
  if (view->component_type != kComponentFloat || view->type != "VEC2" || view->count != vertex_count)
    return std::nullopt;

  UvSet set{std::vector<glm::vec2>(view->count), UvSource{*accessor, view->offset, view->stride}};
  for (std::uint32_t i = 0; i < view->count; ++i)
    std::memcpy(glm::value_ptr(set.values[i]), bin.data() + view->offset + i * view->stride, 8);
  return set;
}

Red4Result<std::optional<InfluenceSet>> read_influence_set(const Json& attributes, std::uint32_t set,
                                                           const AccessorTables& tables,
                                                           std::uint32_t vertex_count,
                                                           std::span<const std::uint8_t> bin) {
  auto joints_accessor = json_index(attributes, fmt::format("JOINTS_{}", set));
  auto weights_accessor = json_index(attributes, fmt::format("WEIGHTS_{}", set));
  if (!joints_accessor || !weights_accessor) return std::nullopt;
  // Both accessors are resolved before either form is judged, so a broken one is an error even
  // when the other is merely unusable.
  auto joints = resolve_accessor(tables, *joints_accessor, 4);
  if (!joints) return std::unexpected(joints.error());
  auto weights = resolve_accessor(tables, *weights_accessor, 4);
  if (!weights) return std::unexpected(weights.error());
  const bool joints_usable = (joints->component_type == kComponentUnsignedByte ||
                              joints->component_type == kComponentUnsignedShort) &&
                             joints->type == "VEC4" && joints->count == vertex_count;
  const bool weights_usable =
      weights->component_type == kComponentFloat && weights->type == "VEC4" && weights->count == vertex_count;
  if (!joints_usable || !weights_usable) return std::nullopt;

  // keep the slots with a weight above 0 (zero, negative and NaN weights drop out), straight
  // into the flat lists: every slot is written and counted only when kept, without a branch
  // on the weight (a body's weights are zero in no order a branch could learn)
  std::vector<std::uint32_t> offsets(std::size_t{vertex_count} + 1);
  // Room for all four slots of every vertex. `used` never passes the number of slots already
  // visited, so the write at items[used] stays in range even for a slot that is then dropped.
  std::vector<Influence> items(std::size_t{vertex_count} * 4);
  const auto keep_weighted = [&]<typename Joint>(Joint) {
    std::size_t used = 0;
    for (std::uint32_t v = 0; v < vertex_count; ++v) {
      // Taken before the vertex's slots are visited; if none is kept, the next offset is equal and
      // the list is empty.
      offsets[v] = static_cast<std::uint32_t>(used);
      const std::uint64_t weights_at = weights->offset + v * weights->stride;
      const std::uint64_t joints_at = joints->offset + v * joints->stride;
      for (std::uint32_t k = 0; k < 4; ++k) {
        const float weight = load<float>(bin, weights_at + 4 * k);
        // A dropped slot is overwritten by the next one. Weights 0.5, 0, 0.25, 0 write to places
        // 0, 1, 1, 2 and leave `used` at 2, holding 0.5 and 0.25.
        items[used] = Influence{load<Joint>(bin, joints_at + sizeof(Joint) * k), weight};
        used += weight > 0.0f ? 1 : 0;
      }
    }
    // The closing offset equals the trimmed size of `items`, as the InfluenceLists constructor
    // requires.
    offsets[vertex_count] = static_cast<std::uint32_t>(used);
    items.resize(used);
  };
  if (joints->component_type == kComponentUnsignedByte) keep_weighted(std::uint8_t{});
  else keep_weighted(std::uint16_t{});
  // The source describes all four slots as stored, while the lists hold only the kept ones, so an
  // influence's place in its list need not be its slot in BIN.
  return InfluenceSet{InfluenceLists(std::move(offsets), std::move(items)),
                      InfluenceSource{joints->offset, joints->stride, joints->component_type, weights->offset,
                                      weights->stride}};
}

Red4Result<std::vector<glm::mat4>> read_mat4_accessor(const Json& document, std::span<const std::uint8_t> bin,
                                                      std::uint64_t accessor) {
  // Stands in for a missing accessor or buffer view so the lookups below need no null case. It is
  // static because references to it are kept.
  static const Json kEmptyObject = Json::object();
  const auto accessors = array_span(document, "accessors");
  const Json& object = accessor < accessors.size() ? accessors[accessor] : kEmptyObject;
  // A missing accessor ends here too, since the empty object has neither field.
  if (json_index(object, "componentType") != kComponentFloat || json_text(object, "type") != "MAT4")
    return std::unexpected(Red4Error::format(fmt::format("accessor {} is not float MAT4", accessor)));

  const auto counted = layout_index(object, "count", 0, accessor);
  if (!counted) return std::unexpected(counted.error());
  const std::uint64_t count = *counted;
  const auto buffer_views = array_span(document, "bufferViews");
  const auto view_index = json_index(object, "bufferView");
  const Json& buffer_view =
      view_index && *view_index < buffer_views.size() ? buffer_views[*view_index] : kEmptyObject;
  const auto start = layout_offset(buffer_view, object, accessor);
  if (!start) return std::unexpected(start.error());
  const std::uint64_t offset = *start;
  const auto strided = layout_index(buffer_view, "byteStride", kMat4Size, accessor);
  if (!strided) return std::unexpected(strided.error());
  const std::uint64_t stride = *strided;
  // A stride below 64 (0 included) overlaps the matrices; the count still may not claim more
  // matrices than BIN could hold side by side, so a tiny file cannot ask for a huge list.
  if (!elements_fit(offset, stride, count, kMat4Size, bin.size()) || count > bin.size() / kMat4Size)
    return std::unexpected(exceeds_bin(accessor));

  // A BIN of 640 bytes allows at most 10 matrices, even at stride 0, where each is copied from the
  // same 64 bytes. A count of 0 gives an empty list.
  std::vector<glm::mat4> matrices(count);
  // glm and glTF both store matrices column by column, so the bytes are copied without
  // transposing.
  for (std::uint64_t i = 0; i < count; ++i)
    std::memcpy(glm::value_ptr(matrices[i]), bin.data() + offset + i * stride, kMat4Size);
  return matrices;
}

}  // namespace tvl::red4
