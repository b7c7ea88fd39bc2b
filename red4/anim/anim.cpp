// glTF animation reading: nodes first (so rig errors come before a missing animation), then
// the named animation's channels through a small accessor reader of its own that checks every
// stride and bound against the BIN chunk before it allocates, then assembly.
#include "red4/anim/anim.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#include "red4/glb/accessors.h"
#include "red4/glb/container.h"
#include "red4/glb/json_fields.h"

namespace tvl::red4 {

namespace {

// A sampler without "input" or "output" names this accessor, which no file has.
constexpr std::uint64_t kMissingAccessor = std::numeric_limits<std::uint64_t>::max();

// Without such an array the span is empty, so callers simply loop over nothing. The span borrows
// from `object`, which must outlive it.
std::span<const Json> array_items(const Json& object, std::string_view key) {
  const Json::array_t* array = json_array(object, key);
  return array == nullptr ? std::span<const Json>() : std::span<const Json>(*array);
}

// The numbers of an array as f32 (other entries skipped).
std::vector<float> array_numbers(const Json& object, std::string_view key) {
  // Skipped entries shorten the result: [1, "a", 2] gives two numbers, so a caller that tests for
  // exactly three or four also rejects lists with a stray entry.
  std::vector<float> numbers;
  for (const Json& value : array_items(object, key))
    if (value.is_number()) numbers.push_back(static_cast<float>(value.get<double>()));
  return numbers;
}

// Bytes of one component and its value, for the component types a key accessor may use.
std::optional<std::uint32_t> key_component_size(std::uint64_t component_type) {
  switch (component_type) {
    case kComponentByte:
    case kComponentUnsignedByte: return 1;
    case kComponentShort:
    case kComponentUnsignedShort: return 2;
    case kComponentFloat: return 4;
    // A missing componentType arrives here too, because read_accessor_floats passes 0 for it.
    default: return std::nullopt;
  }
}

// Integer components come back normalised, unsigned ones to 0..1 and signed ones to -1..1.
// key_component_size must have accepted the type first, since the default branch reads four bytes
// as a float. The multi-byte values are copied with memcpy because a file offset need not be
// aligned for them.
float component_value(const std::uint8_t* at, std::uint64_t component_type) {
  switch (component_type) {
    case kComponentByte: {
      std::int8_t c;
      std::memcpy(&c, at, 1);
      // The signed range has one more negative value than positive ones: -128 / 127 is about
      // -1.008, which the max brings back to -1. The 16-bit case does the same for -32768.
      return std::max(static_cast<float>(c) / 127.0f, -1.0f);
    }
    case kComponentUnsignedByte: return static_cast<float>(*at) / 255.0f;
    case kComponentShort: {
      std::int16_t c;
      std::memcpy(&c, at, 2);
      return std::max(static_cast<float>(c) / 32767.0f, -1.0f);
    }
    case kComponentUnsignedShort: {
      std::uint16_t c;
      std::memcpy(&c, at, 2);
      return static_cast<float>(c) / 65535.0f;
    }
    default: {
      float c;
      std::memcpy(&c, at, 4);
      return c;
    }
  }
}

// True when `count` elements of `element_size` bytes, `stride` apart from `offset`, end inside
// `length` bytes; any overflow counts as past the end.
bool anim_elements_fit(std::uint64_t offset, std::uint64_t stride, std::uint64_t count, std::uint64_t element_size,
                  std::uint64_t length) {
  // `count` must be at least 1, or count - 1 wraps around. The last element needs only its own
  // bytes, not a full stride: offset 8, stride 16, count 3 and size 12 give a last start of 2 * 16
  // + 8 = 40 and an end of 52.
  std::uint64_t last_start;
  std::uint64_t end;
  if (__builtin_mul_overflow(stride, count - 1, &last_start) || __builtin_add_overflow(last_start, offset, &last_start) ||
      __builtin_add_overflow(last_start, element_size, &end))
    return false;
  return end <= length;
}

const std::string& node_name(const std::vector<RigNode>& nodes, std::size_t index) { return nodes[index].name; }

// Children of every node as counts/offsets/data, each list in index order.
struct ChildLists {
  // The children of node i are children[offsets[i]] up to, but not including, children[offsets[i +
  // 1]]; equal offsets mean a node without children.
  std::vector<std::uint32_t> offsets;  // n + 1 entries
  std::vector<std::uint32_t> children;
};

// A counting sort by parent. For parents {none, 0, 0, 1} the counts are {0, 2, 1, 0, 0}, the
// running sums {0, 2, 3, 3, 3} and the children {1, 2, 3}. Parent indices are used unchecked, so
// assemble_animation validates them before calling this.
ChildLists child_lists(const std::vector<RigNode>& nodes) {
  ChildLists lists;
  lists.offsets.assign(nodes.size() + 1, 0);
  // Each count goes one slot past its parent, so that the running sum below leaves every list's
  // start at the parent's own index.
  for (const RigNode& node : nodes)
    if (node.parent) ++lists.offsets[*node.parent + 1];
  for (std::size_t i = 0; i < nodes.size(); ++i) lists.offsets[i + 1] += lists.offsets[i];
  lists.children.resize(lists.offsets.back());
  // The next free slot of each node's list. It is a copy because `offsets` must keep the starts,
  // and filling in ascending node order is what keeps each list sorted.
  std::vector<std::uint32_t> fill(lists.offsets.begin(), lists.offsets.end() - 1);
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].parent) lists.children[fill[*nodes[i].parent]++] = static_cast<std::uint32_t>(i);
  return lists;
}

}  // namespace

glm::quat unit_rotation_or_identity(glm::quat rotation) {
  // the length in double: f32 squares of large components would overflow
  const double x = rotation.x, y = rotation.y, z = rotation.z, w = rotation.w;
  // A NaN component makes the length NaN. The negated comparison below catches that as well, where
  // a plain `length <= 0.0` would let it through.
  const double length = std::sqrt(x * x + y * y + z * z + w * w);
  // a zero or infinite length would turn every pose below into NaN
  if (!(length > 0.0) || !std::isfinite(length)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  return glm::quat(static_cast<float>(w / length), static_cast<float>(x / length), static_cast<float>(y / length),
                   static_cast<float>(z / length));
}

// Returns count * floats_per_element floats, element after element. The width is the caller's
// choice; the accessor's own "type" is not consulted. A count of 0, or none at all, gives an empty
// vector rather than an error, so callers that need keys must check for them.
Red4Result<std::vector<float>> read_accessor_floats(const Json& document, std::span<const std::uint8_t> bin,
                                                    std::uint64_t accessor, std::uint32_t floats_per_element) {
  const std::span<const Json> accessors = array_items(document, "accessors");
  // This also catches kMissingAccessor, which is larger than any array size, so a sampler without
  // an input or output ends as a format error here.
  if (accessor >= accessors.size()) return std::unexpected(Red4Error::format(fmt::format("accessor {} missing", accessor)));
  const Json& entry = accessors[accessor];
  const std::span<const Json> views = array_items(document, "bufferViews");
  // glTF lets an accessor without a bufferView stand for zeros; here it is refused.
  const std::optional<std::uint64_t> view_index = json_index(entry, "bufferView");
  if (!view_index || *view_index >= views.size())
    return std::unexpected(Red4Error::format(fmt::format("accessor {} has no bufferView", accessor)));
  const Json& view = views[*view_index];
  const std::uint64_t component_type = json_index(entry, "componentType").value_or(0);
  const std::optional<std::uint32_t> component_bytes = key_component_size(component_type);
  if (!component_bytes)
    return std::unexpected(Red4Error::format(
        fmt::format("accessor {}: componentType {} is not supported", accessor, component_type)));

  // The size of the tightly packed element: a rotation takes 4 * 4 = 16 bytes as floats and 4 * 2
  // = 8 as shorts. It is also the stride when the view gives none.
  const std::uint64_t element_size = std::uint64_t{floats_per_element} * *component_bytes;
  const std::optional<std::uint64_t> count_read = json_layout_index(entry, "count", 0);
  const std::optional<std::uint64_t> view_offset = json_layout_index(view, "byteOffset", 0);
  const std::optional<std::uint64_t> accessor_offset = json_layout_index(entry, "byteOffset", 0);
  const std::optional<std::uint64_t> stride_read = json_layout_index(view, "byteStride", element_size);
  // a layout number of the wrong kind is refused: read as missing it would move the read
  for (const auto& [number, name] : {std::pair{count_read, "count"}, std::pair{view_offset, "byteOffset"},
                                     std::pair{accessor_offset, "byteOffset"}, std::pair{stride_read, "byteStride"}})
    if (!number)
      return std::unexpected(
          Red4Error::format(fmt::format("accessor {}: {} is not a whole number of at least 0", accessor, name)));
  const std::uint64_t count = *count_read;
  const std::uint64_t stride = *stride_read;
  // overlapping elements would let a short BIN chunk stand for any count
  if (stride < element_size)
    return std::unexpected(
        Red4Error::format(fmt::format("accessor {}: byteStride is smaller than its elements", accessor)));
  // This has to come before the bounds check, which subtracts 1 from the count.
  if (count == 0) return std::vector<float>();
  std::uint64_t offset;
  if (__builtin_add_overflow(*view_offset, *accessor_offset, &offset) ||
      !anim_elements_fit(offset, stride, count, element_size, bin.size()))
    return std::unexpected(Red4Error::format(fmt::format("accessor {} exceeds the BIN chunk", accessor)));

  // count x element size <= BIN now, so the allocation is bounded by the file
  std::vector<float> floats(static_cast<std::size_t>(count) * floats_per_element);
  // The products cannot overflow, because the bounds check covered the last element. With stride
  // 16 and three floats per element, element 2 is read at offset + 32 and fills floats[6] to
  // floats[8].
  for (std::uint64_t e = 0; e < count; ++e) {
    const std::uint8_t* element = bin.data() + offset + e * stride;
    for (std::uint32_t j = 0; j < floats_per_element; ++j)
      floats[e * floats_per_element + j] = component_value(element + j * *component_bytes, component_type);
  }
  return floats;
}

// A node's index is its position in the "nodes" array, and parents, channels and the evaluation
// order all refer to it. Parents take a pass of their own because glTF stores only child lists,
// and a child may stand before its parent in the array. Loops are not noticed here;
// assemble_animation refuses them.
Red4Result<std::vector<RigNode>> read_rig_nodes(const Json& document) {
  const std::span<const Json> entries = array_items(document, "nodes");
  const std::size_t n = entries.size();
  std::vector<RigNode> nodes(n);

  // parents from the children lists; a child listed twice takes the later node
  for (std::size_t i = 0; i < n; ++i) {
    for (const Json& child : array_items(entries[i], "children")) {
      const std::optional<std::uint64_t> index = json_index(&child);
      if (!index || *index >= n)
        return std::unexpected(Red4Error::format(fmt::format("node {} has a child the file does not have", i)));
      nodes[*index].parent = i;
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    RigNode& node = nodes[i];
    const std::vector<float> translation = array_numbers(entries[i], "translation");
    // A list of any other length leaves the node's default in place instead of failing the file;
    // the rotation below is treated the same way.
    if (translation.size() == 3) node.translation = glm::vec3(translation[0], translation[1], translation[2]);
    const std::vector<float> rotation = array_numbers(entries[i], "rotation");
    // glTF stores x, y, z, w while this constructor takes w first: [0, 0, 0.7071, 0.7071] becomes
    // w = 0.7071, z = 0.7071, a quarter turn about z.
    if (rotation.size() == 4)
      node.rotation = unit_rotation_or_identity(glm::quat(rotation[3], rotation[0], rotation[1], rotation[2]));
    const std::optional<std::string_view> name = json_text(entries[i], "name");
    node.name = name ? std::string(*name) : fmt::format("node_{}", i);
  }
  return nodes;
}

// Turns each rotation or translation channel into one track with its own copy of the keys. One
// such channel that cannot be read fails the whole animation, while channels for other properties
// are passed over. Node indices, key counts and time order are left to assemble_animation.
Red4Result<GltfAnimation> read_animation_tracks(const Json& document, std::span<const std::uint8_t> bin,
                                                const Json& animation, std::vector<RigNode> nodes) {
  std::string name(json_text(animation, "name").value_or(""));
  const std::span<const Json> samplers = array_items(animation, "samplers");
  std::vector<AnimTrack> tracks;
  for (const Json& channel : array_items(animation, "channels")) {
    const Json* target = json_field(channel, "target");
    const std::optional<std::uint64_t> node = target != nullptr ? json_index(*target, "node") : std::nullopt;
    // A channel without a target node has nothing to move here and is skipped, not refused.
    if (!node) continue;
    const std::optional<std::string_view> path = json_text(*target, "path");
    // Tested before the sampler is looked at, so a scale or weights channel with an unsupported
    // interpolation does not fail the animation.
    if (!path || (*path != "rotation" && *path != "translation")) continue;
    const TrackKind kind = *path == "rotation" ? TrackKind::Rotation : TrackKind::Translation;

    const std::optional<std::uint64_t> sampler_index = json_index(channel, "sampler");
    if (!sampler_index || *sampler_index >= samplers.size())
      return std::unexpected(Red4Error::format(fmt::format("{}: a channel has no sampler", name)));
    const Json& sampler = samplers[*sampler_index];
    // LINEAR is glTF's default when the field is absent. CUBICSPLINE is refused because its output
    // holds three values per key, two of them tangents, which would not match one value per time.
    Interpolation interpolation = Interpolation::Linear;
    if (const std::optional<std::string_view> mode = json_text(sampler, "interpolation")) {
      if (*mode == "STEP") interpolation = Interpolation::Step;
      else if (*mode != "LINEAR")
        return std::unexpected(Red4Error::format(fmt::format("{}: {} interpolation is not supported", name, *mode)));
    }

    auto times = read_accessor_floats(document, bin, json_index(sampler, "input").value_or(kMissingAccessor), 1);
    if (!times) return std::unexpected(times.error());
    const std::uint32_t width = kind == TrackKind::Rotation ? 4 : 3;
    auto values = read_accessor_floats(document, bin, json_index(sampler, "output").value_or(kMissingAccessor), width);
    if (!values) return std::unexpected(values.error());

    // The reference holds only until the next emplace_back may move the tracks, so it is used
    // within this pass alone. Both accessors are read before it, so no half-filled track is ever
    // added.
    AnimTrack& track = tracks.emplace_back();
    track.kind = kind;
    track.times = std::move(*times);
    track.node = *node;
    track.interpolation = interpolation;
    const std::vector<float>& v = *values;
    if (kind == TrackKind::Rotation) {
      track.rotations.reserve(v.size() / 4);
      // The file's x, y, z, w order is turned into the constructor's w-first order, as for the
      // node rotations.
      for (std::size_t i = 0; i + 4 <= v.size(); i += 4) track.rotations.emplace_back(v[i + 3], v[i], v[i + 1], v[i + 2]);
    } else {
      track.translations.reserve(v.size() / 3);
      for (std::size_t i = 0; i + 3 <= v.size(); i += 3) track.translations.emplace_back(v[i], v[i + 1], v[i + 2]);
    }
  }
  return assemble_animation(std::move(name), std::move(nodes), std::move(tracks));
}

// Takes over the nodes and tracks, checks them, then derives the duration, the evaluation order
// and the rest pose. The parent check must stay first: child_lists and the walk below index by
// parent without looking. A failed check returns before any result is built.
Red4Result<GltfAnimation> assemble_animation(std::string name, std::vector<RigNode> nodes,
                                             std::vector<AnimTrack> tracks) {
  const std::size_t n = nodes.size();
  for (std::size_t i = 0; i < n; ++i)
    if (nodes[i].parent && (*nodes[i].parent >= n || *nodes[i].parent == i))
      return std::unexpected(Red4Error::format(fmt::format("node {} has a bad parent", node_name(nodes, i))));

  // Starting from 0 gives an animation without tracks, or with negative times only, a duration of
  // 0.
  float duration = 0.0f;
  for (const AnimTrack& track : tracks) {
    if (track.node >= n) return std::unexpected(Red4Error::format("a track targets a node the file does not have"));
    const std::string& target = node_name(nodes, static_cast<std::size_t>(track.node));
    // Refusing empty tracks also guarantees at least one time, which the back() call below relies
    // on.
    if (track.value_count() == 0 || track.value_count() != track.times.size())
      return std::unexpected(Red4Error::format(fmt::format("a track of {} has no keys for its times", target)));
    // Equal neighbouring times pass, falling ones do not: 0, 0.5, 0.5 is accepted and 0, 0.5, 0.4
    // refused. The finite test is needed because a comparison with NaN is false and would let it
    // pass as ordered.
    for (std::size_t k = 0; k < track.times.size(); ++k)
      if (!std::isfinite(track.times[k]) || (k > 0 && track.times[k] < track.times[k - 1]))
        return std::unexpected(Red4Error::format(fmt::format("a track of {} has times out of order", target)));
  }
  for (const AnimTrack& track : tracks)
    if (track.times.back() > duration) duration = track.times.back();

  // parents before children: breadth first from the roots
  const ChildLists children = child_lists(nodes);
  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<bool> placed(n, false);
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < n; ++i)
    if (!nodes[i].parent) queue.push_back(i);
  // A node enters the queue only once its parent has been placed, so `order` lists each parent
  // ahead of its children.
  while (!queue.empty()) {
    const std::size_t node = queue.front();
    queue.pop_front();
    if (placed[node]) continue;
    placed[node] = true;
    order.push_back(node);
    for (std::uint32_t k = children.offsets[node]; k < children.offsets[node + 1]; ++k)
      queue.push_back(children.children[k]);
  }
  // Every node on a loop has a parent, so no root leads to it and it is never placed. With 0 and 1
  // as each other's parent and 2 as a root, the order holds one node of three.
  if (order.size() < n) return std::unexpected(Red4Error::format("the rig's nodes form a loop"));

  GltfAnimation animation;
  animation.name = std::move(name);
  animation.nodes = std::move(nodes);
  animation.order = std::move(order);
  animation.tracks = std::move(tracks);
  animation.duration = duration;
  // The rest pose goes through the same function as any other pose. world_transforms reads the
  // animation's nodes and order, so both must be moved in before the call.
  std::vector<JointTransform> rest_locals;
  rest_locals.reserve(n);
  for (const RigNode& node : animation.nodes) rest_locals.push_back({node.rotation, node.translation});
  animation.rest_world = world_transforms(animation, rest_locals);
  return animation;
}

// `locals` needs one entry per node, indexed like the nodes and not like `order`. Walking in
// `order` means that the parent's world transform is finished before a child uses it.
std::vector<JointTransform> world_transforms(const GltfAnimation& animation, std::span<const JointTransform> locals) {
  std::vector<JointTransform> world(animation.nodes.size());
  for (std::size_t index : animation.order) {
    const JointTransform& local = locals[index];
    const std::optional<std::size_t> parent = animation.nodes[index].parent;
    if (!parent) {
      world[index] = local;
    } else {
      const JointTransform& p = world[*parent];
      // The parent's rotation turns the child's offset before the parent's position is added. With
      // a parent at (1, 0, 0) turned 90 degrees about z, a local offset of (1, 0, 0) becomes (0,
      // 1, 0) and the child lands at (1, 1, 0).
      world[index] = {p.rotation * local.rotation, p.translation + p.rotation * local.translation};
    }
  }
  return world;
}

Red4Result<GltfAnimation> read_glb_animation(std::span<const std::uint8_t> bytes, std::string_view name) {
  auto file = parse_glb_container(bytes);
  if (!file) return std::unexpected(file.error());
  auto nodes = read_rig_nodes(file->json);
  if (!nodes) return std::unexpected(nodes.error());
  // The first animation with the name wins, and one without a name never matches, even for an
  // empty `name`. The nodes can be moved out inside the loop because that branch returns at once.
  for (const Json& animation : array_items(file->json, "animations")) {
    const std::optional<std::string_view> animation_name = json_text(animation, "name");
    if (animation_name && *animation_name == name)
      return read_animation_tracks(file->json, file->bin, animation, std::move(*nodes));
  }
  // Reported as not found rather than as a format error, so a caller can tell an absent animation
  // from a damaged file.
  return std::unexpected(Red4Error::not_found(fmt::format("no animation named {} in the file", name)));
}

}  // namespace tvl::red4
