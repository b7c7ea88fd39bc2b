// Reading a GLB file's triangle primitives, and the per-primitive views the program takes
// from them: game-axis submeshes, level-of-detail names, texture coordinates, influences and
// the first skin's joints.
#include "red4/glb/mesh.h"

#include <algorithm>
#include <charconv>
#include <numeric>

#include "red4/glb/container.h"
#include "red4/glb/json_fields.h"

namespace tvl::red4 {

namespace {

constexpr std::uint64_t kModeTriangles = 4;

Red4Error mesh_error(std::string_view mesh_name, std::string_view what) {
  return Red4Error::format(fmt::format("{}: {}", mesh_name, what));
}

// Indices of a primitive: read from its accessor, or 0..n-1 for a non-indexed primitive.
Red4Result<std::vector<std::uint32_t>> read_primitive_indices(const Json& primitive, const AccessorTables& tables,
                                                              std::uint32_t vertex_count,
                                                              std::span<const std::uint8_t> bin,
                                                              std::string_view mesh_name) {
  std::vector<std::uint32_t> indices;
  // an `indices` that names no accessor is refused: read as missing, it would make the primitive
  // a non-indexed one
  if (json_field(primitive, "indices") != nullptr && !json_index(primitive, "indices"))
    return std::unexpected(mesh_error(mesh_name, "indices is not an accessor index"));
  // After the refusal above, finding nothing here means that the primitive has no `indices` key.
  if (auto accessor = json_index(primitive, "indices")) {
    auto view = resolve_accessor(tables, *accessor, 1);
    if (!view) return std::unexpected(view.error());
    // These three unsigned types are the ones glTF allows for indices; any other is refused before
    // read_indices sees it.
    if (view->component_type != kComponentUnsignedByte && view->component_type != kComponentUnsignedShort &&
        view->component_type != kComponentUnsignedInt)
      return std::unexpected(mesh_error(mesh_name, fmt::format("indices have componentType {}", view->component_type)));
    indices = read_indices(*view, view->component_type, bin);
  } else {
    // Without indices the vertices form triangles in stored order: six vertices give 0 to 5, two
    // triangles.
    indices.resize(vertex_count);
    std::iota(indices.begin(), indices.end(), 0u);
  }
  // the largest index against the count: one pass without an early exit, four running maxima
  // so that no comparison waits for the one before
  std::uint32_t largest[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  // Ten indices take two rounds of four, and the remaining two go into the first maximum below.
  for (; i + 4 <= indices.size(); i += 4)
    for (std::size_t lane = 0; lane < 4; ++lane) largest[lane] = std::max(largest[lane], indices[i + lane]);
  for (; i < indices.size(); ++i) largest[0] = std::max(largest[0], indices[i]);
  const std::uint32_t top = std::max(std::max(largest[0], largest[1]), std::max(largest[2], largest[3]));
  // With no indices `top` is still 0, which would wrongly fail against a vertex count of 0, so the
  // empty list is let through first. A list that passes holds only valid vertex numbers.
  if (!indices.empty() && top >= vertex_count) return std::unexpected(mesh_error(mesh_name, "index out of range"));
  return indices;
}

// Set 0's influences followed by set 1's, vertex by vertex.
InfluenceLists merge_influence_sets(const InfluenceLists& set0, const InfluenceLists& set1) {
  // `set1` must cover at least as many vertices as `set0`, since both are indexed by the same v;
  // read_primitive reads both sets with one vertex count. The order within a vertex is kept:
  // influences a, b from set 0 and c from set 1 become a, b, c.
  InfluenceLists merged;
  merged.reserve(set0.size(), set0.items().size() + set1.items().size());
  // One scratch list serves all vertices, so its storage is reused rather than allocated again for
  // each.
  std::vector<Influence> vertex;
  for (std::size_t v = 0; v < set0.size(); ++v) {
    vertex.assign(set0[v].begin(), set0[v].end());
    vertex.insert(vertex.end(), set1[v].begin(), set1[v].end());
    merged.push_vertex(vertex);
  }
  return merged;
}

// One primitive of mesh `mesh_name`; the first failure ends the read.
Red4Result<GlbPrimitive> read_primitive(const Json& primitive, const AccessorTables& tables,
                                        std::span<const std::uint8_t> bin, std::string_view mesh_name) {
  // A missing mode passes, because glTF's default is 4, triangles.
  if (auto mode = json_index(primitive, "mode"); mode && *mode != kModeTriangles)
    return std::unexpected(mesh_error(mesh_name, "only triangle lists are supported"));

  // The empty object is static so that the reference below stays valid. A primitive without
  // attributes then fails as "no POSITION" instead of needing a null test at each lookup.
  static const Json kNoAttributes = Json::object();
  const Json* attributes_field = json_field(primitive, "attributes");
  const Json& attributes = attributes_field != nullptr ? *attributes_field : kNoAttributes;

  // positions and normals
  GlbPrimitive result;
  auto position_accessor = json_index(attributes, "POSITION");
  if (!position_accessor) return std::unexpected(mesh_error(mesh_name, "no POSITION"));
  auto position = read_vec3_view(tables, *position_accessor);
  if (!position) return std::unexpected(position.error());
  // a NaN or infinite position would flow through the morph, the refit and the build into the
  // game; glTF requires finite accessor values, so the file is refused here
  if (auto vertex = first_non_finite_vec3(position->view, bin))
    return std::unexpected(mesh_error(mesh_name, fmt::format("POSITION of vertex {} is not finite", *vertex)));
  result.position = std::move(*position);
  // The count comes from the stored position view, so POSITION has to be in place before this
  // line. Normals, texture coordinates, indices and influences are all read against this number.
  const std::uint32_t vertex_count = result.vertex_count();
  if (auto normal_accessor = json_index(attributes, "NORMAL")) {
    auto normal = read_vec3_view(tables, *normal_accessor);
    if (!normal) return std::unexpected(normal.error());
    // transfer_normals pairs normals with positions by vertex number, so a differing count is
    // refused at load.
    if (normal->view.count != vertex_count)
      return std::unexpected(
          mesh_error(mesh_name, fmt::format("{} normals for {} positions", normal->view.count, vertex_count)));
    result.normal = std::move(*normal);
  }

  // texture coordinates
  for (std::uint32_t set = 0; set < 2; ++set) {
    // The result has three outcomes: an error ends the read, nothing means that the primitive goes
    // without this set, and otherwise both the values and their place in the file are kept.
    auto uvs = read_uv_set(attributes, set == 0 ? "TEXCOORD_0" : "TEXCOORD_1", tables, vertex_count, bin);
    if (!uvs) return std::unexpected(uvs.error());
    if (!*uvs) continue;
    // write_uvs later writes through this source; where it stays empty, new texture coordinates
    // are refused.
    result.uv_sources[set] = (*uvs)->source;
    (set == 0 ? result.uv0 : result.uv1) = std::move((*uvs)->values);
  }

  auto indices = read_primitive_indices(primitive, tables, vertex_count, bin, mesh_name);
  if (!indices) return std::unexpected(indices.error());
  result.indices = std::move(*indices);

  // skin influences: set 1 only counts next to set 0
  auto set0 = read_influence_set(attributes, 0, tables, vertex_count, bin);
  if (!set0) return std::unexpected(set0.error());
  // Set 1 is read before it is known to be needed, so an error in it refuses the file even when
  // set 0 is absent.
  auto set1 = read_influence_set(attributes, 1, tables, vertex_count, bin);
  if (!set1) return std::unexpected(set1.error());
  // Without set 0 the influences and both sources stay empty, whatever set 1 held.
  if (*set0) {
    result.influence_sources[0] = (*set0)->source;
    if (*set1) {
      result.influence_sources[1] = (*set1)->source;
      result.influences = merge_influence_sets((*set0)->influences, (*set1)->influences);
    } else {
      result.influences = std::move((*set0)->influences);
    }
  }
  return result;
}

// An unsigned decimal that fits 32 bits, with an optional leading '+'.
std::optional<std::uint32_t> parse_level(std::string_view text) {
  // std::from_chars accepts no leading '+', so one is removed first; a second one, as in "++1",
  // still fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must consume the whole text, so "1_b" gives nothing rather than 1. "4294967296"
  // overflows 32 bits and gives nothing too.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The primitives of a split GLB file.
Red4Result<GlbMesh> mesh_from_container(GlbContainer container) {
  // The document and BIN move into the mesh before anything is looked up, because `container` no
  // longer holds them afterwards. The tables are therefore built from mesh.json.
  GlbMesh mesh{std::move(container.json), std::move(container.bin), {}};
  const AccessorTables tables = accessor_tables(mesh.json, mesh.bin.size());

  const Json::array_t* meshes = json_array(mesh.json, "meshes");
  // A file without a `meshes` array is no error: it yields a mesh with no primitives but with its
  // document and BIN.
  if (meshes == nullptr) return mesh;
  for (std::size_t m = 0; m < meshes->size(); ++m) {
    const Json& entry = (*meshes)[m];
    const auto text_name = json_text(entry, "name");
    // The fallback name uses the position in `meshes`, so the third mesh, if unnamed, is "mesh_2".
    const std::string mesh_name = text_name ? std::string(*text_name) : fmt::format("mesh_{}", m);
    const Json::array_t* primitives = json_array(entry, "primitives");
    if (primitives == nullptr) continue;
    for (std::size_t p = 0; p < primitives->size(); ++p) {
      auto primitive = read_primitive((*primitives)[p], tables, mesh.bin, mesh_name);
      // One unreadable primitive refuses the whole file, so callers don't get a partial list.
      if (!primitive) return std::unexpected(primitive.error());
      // A lone primitive carries the plain mesh name. With two or more, the position is added:
      // "body#0", "body#1".
      primitive->name = primitives->size() < 2 ? mesh_name : fmt::format("{}#{}", mesh_name, p);
      mesh.primitives.push_back(std::move(*primitive));
    }
  }
  return mesh;
}

}  // namespace

Red4Result<GlbMesh> read_glb_mesh(std::span<const std::uint8_t> bytes) {
  auto container = parse_glb_container(bytes);
  if (!container) return std::unexpected(container.error());
  // Moving the container hands over the BIN buffer without copying it.
  return mesh_from_container(std::move(*container));
}

Red4Result<GlbMesh> read_glb_mesh_file(const std::filesystem::path& path) {
  auto container = read_glb_container(path);
  if (!container) return std::unexpected(container.error());
  return mesh_from_container(std::move(*container));
}

std::vector<glm::vec3> primitive_positions(const GlbMesh& mesh, const GlbPrimitive& primitive) {
  std::vector<glm::vec3> positions = read_vec3_values(primitive.position.view, mesh.bin);
  // The BIN keeps glTF axes and each call converts afresh; apply_geometry turns edited positions
  // back with gltf_from_game.
  for (glm::vec3& position : positions) position = game_from_gltf(position);
  return positions;
}

// There is one submesh per primitive, in the same order, so entry i here belongs with entry i of
// the masks and lists below and of the positions apply_geometry takes.
std::vector<Submesh> glb_submeshes(const GlbMesh& mesh) {
  std::vector<Submesh> submeshes;
  submeshes.reserve(mesh.primitives.size());
  for (const GlbPrimitive& primitive : mesh.primitives)
    submeshes.push_back(Submesh{primitive.name, primitive_positions(mesh, primitive), primitive.indices});
  return submeshes;
}

std::optional<std::uint32_t> submesh_lod(std::string_view name) {
  // The last "LOD_" counts, and only digits, after an optional '+', may follow it.
  // "LOD_0_arm_LOD_12" gives 12, while "LOD_1_arm" and a bare "LOD_" give nothing.
  const auto at = name.rfind("LOD_");
  if (at == std::string_view::npos) return std::nullopt;
  return parse_level(name.substr(at + 4));
}

std::vector<bool> top_lod_mask(const GlbMesh& mesh) {
  std::vector<std::optional<std::uint32_t>> levels;
  levels.reserve(mesh.primitives.size());
  bool any_level = false;
  for (const GlbPrimitive& primitive : mesh.primitives) {
    levels.push_back(submesh_lod(primitive.name));
    any_level = any_level || levels.back().has_value();
  }
  std::vector<bool> mask(levels.size(), true);
  // Without any level in the names all primitives stay selected. Once one has a level, only level
  // 1 is kept, and an unnumbered primitive drops out because an empty optional does not equal 1:
  // levels 1, 2 and none give true, false, false.
  if (any_level)
    for (std::size_t i = 0; i < levels.size(); ++i) mask[i] = levels[i] == 1u;
  return mask;
}

std::vector<std::optional<std::vector<glm::vec2>>> submesh_uvs(const GlbMesh& mesh) {
  return submesh_uv_lists(mesh.primitives);
}

std::vector<std::optional<std::vector<glm::vec2>>> submesh_uv_lists(std::span<const GlbPrimitive> primitives) {
  std::vector<std::optional<std::vector<glm::vec2>>> uvs;
  uvs.reserve(primitives.size());
  // Only set 0 is copied. A primitive without it still gets an empty entry, which keeps the list
  // in step with the primitives.
  for (const GlbPrimitive& primitive : primitives) uvs.push_back(primitive.uv0);
  return uvs;
}

std::vector<std::optional<InfluenceLists>> submesh_influences(const GlbMesh& mesh) {
  return submesh_influence_lists(mesh.primitives);
}

std::vector<std::optional<InfluenceLists>> submesh_influence_lists(std::span<const GlbPrimitive> primitives) {
  std::vector<std::optional<InfluenceLists>> influences;
  influences.reserve(primitives.size());
  for (const GlbPrimitive& primitive : primitives) influences.push_back(primitive.influences);
  return influences;
}

std::vector<SkinJoint> skin_joint_names(const GlbMesh& mesh) {
  const Json::array_t* skins = json_array(mesh.json, "skins");
  // Only the first skin is used, so an empty list is turned away before front() is called.
  if (skins == nullptr || skins->empty()) return {};
  return collect_joint_names(json_field(skins->front(), "joints"), json_field(mesh.json, "nodes"));
}

// Each element of `joints` yields one entry, even if its node cannot be found, so position k in
// the result matches position k in `joints`.
std::vector<SkinJoint> collect_joint_names(const Json* joints, const Json* nodes) {
  if (joints == nullptr || !joints->is_array()) return {};
  // Missing or malformed nodes count as 0, which fails the range test below for each joint and
  // leaves the fallback name and a zero translation.
  const std::size_t node_count = nodes != nullptr && nodes->is_array() ? nodes->size() : 0;
  std::vector<SkinJoint> result;
  result.reserve(joints->size());
  for (std::size_t k = 0; k < joints->size(); ++k) {
    SkinJoint joint{fmt::format("joint_{}", k), glm::vec3(0.0f)};
    auto node_index = json_index(&(*joints)[k]);
    if (node_index && *node_index < node_count) {
      const Json& node = (*nodes)[*node_index];
      if (auto name = json_text(node, "name")) joint.name = std::string(*name);
      if (const Json::array_t* translation = json_array(node, "translation")) {
        float numbers[3];
        std::size_t found = 0;
        for (const Json& value : *translation) {
          if (!value.is_number()) continue;
          // The guard keeps a fourth number from being written past the array; it is only counted.
          if (found < 3) numbers[found] = static_cast<float>(value.get<double>());
          if (++found > 3) break;
        }
        // Exactly three numbers must be present, with other kinds of value skipped: [1, null, 2,
        // 3] reads as 1, 2, 3, while [1, 2, 3, 4] leaves the translation at zero.
        if (found == 3) joint.translation = game_from_gltf({numbers[0], numbers[1], numbers[2]});
      }
    }
    result.push_back(std::move(joint));
  }
  return result;
}

}  // namespace tvl::red4
