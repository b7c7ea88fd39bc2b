// GLB writing for tests: every accessor gets its own tightly packed, 4-byte aligned buffer
// view in one BIN buffer, with the targets and bounds glTF asks for.
#include "testkit/lib/glb_builder.h"

#include "red4/glb/mesh.h"
#include "testkit/lib/body_fixture.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

namespace tvl::testkit {

namespace {

// Turns a scene description into a glTF JSON document and its binary buffer. build_glb_document
// emits the armature and joint nodes, then the skin, then the meshes, and passes their arrays to
// one DocumentWriter, which appends bytes to the buffer and hands back accessor indices for the
// JSON. The writer holds its accessor and view lists itself until finish moves them into the
// document, so finish has to come after the last accessor. build_glb serialises the result, and
// the shirt and sheet builders fill a scene and go through it.
constexpr std::uint32_t kTargetArrayBuffer = 34962;
constexpr std::uint32_t kTargetElementArrayBuffer = 34963;

// Accessors are only ever appended, so an index returned by add_accessor stays valid while later
// data is written. The writer keeps a reference to the container, which must outlive it.
class DocumentWriter {
 public:
  // Both lists start as explicit arrays, because a default Json is null and a scene without meshes
  // would otherwise write null for them.
  explicit DocumentWriter(red4::GlbContainer& file) : file_(file) {
    accessors_ = Json::array();
    buffer_views_ = Json::array();
  }

  // Appends raw element bytes as a new buffer view and accessor; returns the accessor index.
  std::size_t add_accessor(const void* data, std::size_t bytes, std::uint32_t component_type, const char* type,
                           std::size_t count, std::optional<std::uint32_t> target, Json min = nullptr,
                           Json max = nullptr) {
    // Rounds the end of the buffer up to a multiple of four before the new data: 13 bytes become
    // 16, while 16 stay 16. The zero padding belongs to no view.
    file_.bin.resize((file_.bin.size() + 3) & ~std::size_t{3}, 0);
    const std::size_t offset = file_.bin.size();
    file_.bin.resize(offset + bytes);
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    if (bytes > 0) std::memcpy(file_.bin.data() + offset, data, bytes);

    Json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes}};
    if (target) view["target"] = *target;
    buffer_views_.push_back(std::move(view));
    // The view was pushed just above, so its index is the size minus one. One view and one
    // accessor are added per call, which keeps the two lists in step.
    Json accessor = {{"bufferView", buffer_views_.size() - 1}, {"componentType", component_type},
                     {"count", count}, {"type", type}};
    if (!min.is_null()) accessor["min"] = std::move(min);
    if (!max.is_null()) accessor["max"] = std::move(max);
    accessors_.push_back(std::move(accessor));
    return accessors_.size() - 1;
  }

  // N is the number of components to bound, while the byte count comes from sizeof(Vec). Vec
  // therefore has to be N packed floats, such as glm::vec3 with 12 bytes for N = 3.
  template <int N, typename Vec>
  std::size_t add_floats(const std::vector<Vec>& values, const char* type, std::optional<std::uint32_t> target,
                         bool bounds) {
    Json min = nullptr, max = nullptr;
    if (bounds) {
      min = Json::array();
      max = Json::array();
      for (int c = 0; c < N; ++c) {
        // The range starts inverted so that the first value replaces both ends. Bounds need at
        // least one value, since an empty list would leave the inverted limits in place.
        float lo = FLT_MAX, hi = -FLT_MAX;
        for (const Vec& value : values) {
          lo = std::min(lo, value[c]);
          hi = std::max(hi, value[c]);
        }
        min.push_back(json_f32(lo));
        max.push_back(json_f32(hi));
      }
    }
    return add_accessor(values.data(), values.size() * sizeof(Vec), red4::kComponentFloat, type, values.size(),
                        target, std::move(min), std::move(max));
  }

  // Moves the lists out of the writer, so no accessor may be added afterwards.
  void finish() {
    file_.json["accessors"] = std::move(accessors_);
    file_.json["bufferViews"] = std::move(buffer_views_);
    // The padding comes before the length is read, so byteLength covers the padded buffer: 70
    // bytes of data are declared as 72.
    file_.bin.resize((file_.bin.size() + 3) & ~std::size_t{3}, 0);
    file_.json["buffers"] = Json::array({Json{{"byteLength", file_.bin.size()}}});
  }

 private:
  red4::GlbContainer& file_;
  Json accessors_;
  Json buffer_views_;
};

// The index list must not be empty, because the search for the largest index dereferences its
// result. add_primitive checks this before calling.
std::size_t add_indices(DocumentWriter& writer, const GlbBuildPrimitive& primitive) {
  std::uint32_t component = primitive.index_component;
  // Zero means choose by content: a largest index of 65534 still fits the 16-bit form, and 65535
  // moves the list to 32 bits.
  if (component == 0) {
    const std::uint32_t largest = *std::max_element(primitive.indices.begin(), primitive.indices.end());
    // 65535 is the primitive-restart value of 16-bit indices
    component = largest < 65535 ? red4::kComponentUnsignedShort : red4::kComponentUnsignedInt;
  }
  const std::size_t count = primitive.indices.size();
  // A component set by the caller is not checked against the values. Narrowing keeps the low bits,
  // so index 300 in a byte list would become 44, and the caller has to pick a type wide enough.
  switch (component) {
    case red4::kComponentUnsignedByte: {
      std::vector<std::uint8_t> narrow(primitive.indices.begin(), primitive.indices.end());
      return writer.add_accessor(narrow.data(), count, component, "SCALAR", count, kTargetElementArrayBuffer);
    }
    case red4::kComponentUnsignedShort: {
      std::vector<std::uint16_t> narrow(primitive.indices.begin(), primitive.indices.end());
      return writer.add_accessor(narrow.data(), count * 2, component, "SCALAR", count, kTargetElementArrayBuffer);
    }
    default:
      return writer.add_accessor(primitive.indices.data(), count * 4, red4::kComponentUnsignedInt, "SCALAR", count,
                                 kTargetElementArrayBuffer);
  }
}

// The accessor count is the number of vertices, not of joint numbers, as one VEC4 element holds
// four of them.
std::size_t add_joints(DocumentWriter& writer, const std::vector<std::array<std::uint16_t, 4>>& joints,
                       std::uint32_t component) {
  // Each joint is cut to its low eight bits, so this form is for skins whose joint indices stay
  // below 256. A vertex then takes four bytes and the next one remains aligned.
  if (component == red4::kComponentUnsignedByte) {
    std::vector<std::uint8_t> narrow;
    narrow.reserve(joints.size() * 4);
    for (const auto& vertex : joints)
      for (std::uint16_t joint : vertex) narrow.push_back(static_cast<std::uint8_t>(joint));
    return writer.add_accessor(narrow.data(), narrow.size(), component, "VEC4", joints.size(), kTargetArrayBuffer);
  }
  // Four 16-bit values lie together in each array, so the list is copied as it stands at 8 bytes
  // per vertex.
  return writer.add_accessor(joints.data(), joints.size() * 8, red4::kComponentUnsignedShort, "VEC4", joints.size(),
                             kTargetArrayBuffer);
}

// Writes the accessors of one primitive and returns the JSON that refers to them. Each accessor
// takes its count from its own list, so the caller must give the attribute lists as many entries
// as there are positions.
Json add_primitive(DocumentWriter& writer, const GlbBuildPrimitive& primitive) {
  assert(!primitive.positions.empty());
  Json attributes = Json::object();
  // Positions carry bounds unconditionally because glTF requires min and max on a POSITION
  // accessor.
  attributes["POSITION"] = writer.add_floats<3>(primitive.positions, "VEC3", kTargetArrayBuffer, true);
  if (!primitive.normals.empty())
    attributes["NORMAL"] = writer.add_floats<3>(primitive.normals, "VEC3", kTargetArrayBuffer, false);
  if (!primitive.uv0.empty())
    attributes["TEXCOORD_0"] = writer.add_floats<2>(primitive.uv0, "VEC2", kTargetArrayBuffer, primitive.uv_bounds);
  if (!primitive.uv1.empty())
    attributes["TEXCOORD_1"] = writer.add_floats<2>(primitive.uv1, "VEC2", kTargetArrayBuffer, primitive.uv_bounds);
  // The joint list decides for the pair: weights without joints are not written, and joints need a
  // weight list of the same length.
  if (!primitive.joints0.empty()) {
    attributes["JOINTS_0"] = add_joints(writer, primitive.joints0, primitive.joint_component);
    attributes["WEIGHTS_0"] = writer.add_floats<4>(primitive.weights0, "VEC4", kTargetArrayBuffer, false);
  }
  if (!primitive.joints1.empty()) {
    attributes["JOINTS_1"] = add_joints(writer, primitive.joints1, primitive.joint_component);
    attributes["WEIGHTS_1"] = writer.add_floats<4>(primitive.weights1, "VEC4", kTargetArrayBuffer, false);
  }
  if (!primitive.tangents.empty())
    attributes["TANGENT"] = writer.add_floats<4>(primitive.tangents, "VEC4", kTargetArrayBuffer, false);
  if (!primitive.colors0.empty())
    attributes["COLOR_0"] = writer.add_floats<4>(primitive.colors0, "VEC4", kTargetArrayBuffer, false);
  Json result = {{"attributes", std::move(attributes)}};
  if (!primitive.indices.empty()) result["indices"] = add_indices(writer, primitive);
  if (!primitive.morph_targets.empty()) {
    Json targets = Json::array();
    // glTF asks for the bounds of a target's POSITION accessor
    for (const std::vector<glm::vec3>& offsets : primitive.morph_targets)
      targets.push_back({{"POSITION", writer.add_floats<3>(offsets, "VEC3", kTargetArrayBuffer, true)}});
    result["targets"] = std::move(targets);
  }
  // This tests whether an index is present, not its value, so material 0 is written too.
  if (primitive.material) result["material"] = *primitive.material;
  return result;
}

// Rotation applies first and translation second, matching how glTF combines the two node
// properties written for the joint.
glm::mat4 local_transform(const GlbBuildJoint& joint) {
  return glm::translate(glm::mat4(1.0f), joint.translation) * glm::mat4_cast(joint.rotation);
}

Json vec_json(const float* values, int count) {
  Json array = Json::array();
  for (int i = 0; i < count; ++i) array.push_back(json_f32(values[i]));
  return array;
}

}  // namespace

red4::GlbContainer build_glb_document(const GlbBuildScene& scene) {
  red4::GlbContainer file{Json::object(), {}};
  file.json["asset"] = {{"version", "2.0"}, {"generator", "corvane testkit"}};
  file.json["scene"] = 0;
  DocumentWriter writer(file);

  // nodes: the armature and its joints first, then one node per mesh
  Json nodes = Json::array();
  Json scene_nodes = Json::array();
  std::optional<std::size_t> armature;
  Json skins = nullptr;
  if (scene.skin) {
    const GlbBuildSkin& skin = *scene.skin;
    // The armature is the first node pushed, so its index is 0 and joint j lands at node 1 + j.
    // The parent lookup, the skeleton entry and the scene roots rely on this.
    armature = 0;
    nodes.push_back({{"name", skin.armature}, {"children", Json::array()}});
    scene_nodes.push_back(0);
    Json joints = Json::array();
    std::vector<glm::mat4> world(skin.joints.size());
    for (std::size_t j = 0; j < skin.joints.size(); ++j) {
      const GlbBuildJoint& joint = skin.joints[j];
      // Parents must come before their children, since both the parent's node and its world matrix
      // are read in this pass.
      assert(joint.parent < static_cast<int>(j));
      const std::size_t node_index = nodes.size();
      // glTF stores a quaternion as x, y, z, w, whereas the glm constructor takes w first.
      const float rotation[4] = {joint.rotation.x, joint.rotation.y, joint.rotation.z, joint.rotation.w};
      nodes.push_back({{"name", joint.name},
                       {"rotation", vec_json(rotation, 4)},
                       {"translation", vec_json(glm::value_ptr(joint.translation), 3)}});
      // Parent -1 maps to the armature at node 0, and parent 2 maps to node 3.
      const std::size_t parent_node = joint.parent < 0 ? 0 : 1 + static_cast<std::size_t>(joint.parent);
      // The children key appears with the first child, so a leaf joint has none; glTF does not
      // allow an empty children list.
      nodes[parent_node]["children"].push_back(node_index);
      joints.push_back(node_index);
      // Chains the local placement onto the parent's finished world matrix. Without rotations, a
      // joint one unit above a parent that is itself one unit up ends at height 2, and its inverse
      // bind matrix moves points down by 2.
      world[j] = (joint.parent < 0 ? glm::mat4(1.0f) : world[joint.parent]) * local_transform(joint);
    }
    Json skin_json = Json::object();
    if (skin.inverse_bind_matrices) {
      std::vector<glm::mat4> inverse_binds(world.size());
      for (std::size_t j = 0; j < world.size(); ++j) {
        inverse_binds[j] = glm::inverse(world[j]);
        // glm indexes by column and then row, so these are the first three entries of the bottom
        // row. Inversion can leave rounding residue there, and glTF wants exactly 0, 0, 0, 1.
        inverse_binds[j][0][3] = inverse_binds[j][1][3] = inverse_binds[j][2][3] = 0.0f;
        inverse_binds[j][3][3] = 1.0f;
      }
      // Sixteen floats make 64 bytes, and glm's column-major order is also glTF's, so the matrices
      // are copied unchanged. They are neither vertex nor index data, hence no view target.
      skin_json["inverseBindMatrices"] = writer.add_accessor(inverse_binds.data(), inverse_binds.size() * 64,
                                                             red4::kComponentFloat, "MAT4", inverse_binds.size(),
                                                             std::nullopt);
    }
    skin_json["joints"] = std::move(joints);
    skin_json["skeleton"] = 0;
    skins = Json::array({std::move(skin_json)});
  }

  Json meshes = Json::array();
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    const GlbBuildMesh& mesh = scene.meshes[m];
    Json primitives = Json::array();
    bool skinned = false;
    for (const GlbBuildPrimitive& primitive : mesh.primitives) {
      primitives.push_back(add_primitive(writer, primitive));
      // One primitive with influences is enough to make the whole mesh node skinned, because glTF
      // attaches the skin to the node.
      skinned = skinned || !primitive.joints0.empty();
    }
    Json mesh_json = Json::object();
    if (mesh.name) mesh_json["name"] = *mesh.name;
    mesh_json["primitives"] = std::move(primitives);
    meshes.push_back(std::move(mesh_json));

    // The node gets a fallback name such as mesh_0 even when the mesh itself is written without
    // one.
    Json node = {{"name", mesh.name.value_or(fmt::format("mesh_{}", m))}, {"mesh", m}};
    // Influences alone are not enough: without a skin in the scene there is no skins entry 0 to
    // refer to.
    if (skinned && armature) node["skin"] = 0;
    // The size is read before the push, so it is the index the new node is about to get.
    scene_nodes.push_back(nodes.size());
    nodes.push_back(std::move(node));
  }

  file.json["scenes"] = Json::array({Json{{"nodes", std::move(scene_nodes)}}});
  file.json["nodes"] = std::move(nodes);
  file.json["meshes"] = std::move(meshes);
  if (!skins.is_null()) file.json["skins"] = std::move(skins);
  if (!scene.materials.empty()) {
    Json materials = Json::array();
    for (const std::string& name : scene.materials) materials.push_back({{"name", name}});
    file.json["materials"] = std::move(materials);
  }
  writer.finish();
  return file;
}

std::vector<std::uint8_t> build_glb(const GlbBuildScene& scene) {
  const red4::GlbContainer file = build_glb_document(scene);
  return red4::write_glb_container(file.json, file.bin);
}

void set_primitive_influences(GlbBuildPrimitive& primitive, const red4::InfluenceLists& influences) {
  // The first pass finds the longest list, because whether set 1 exists is decided for the whole
  // primitive: one vertex with five influences gives every vertex a second set.
  std::size_t widest = 0;
  for (std::size_t v = 0; v < influences.size(); ++v) widest = std::max(widest, influences[v].size());
  assert(widest <= 8);
  primitive.joints0.assign(influences.size(), {0, 0, 0, 0});
  primitive.weights0.assign(influences.size(), glm::vec4(0.0f));
  // Clearing drops a second set left from an earlier fill when the new lists need only one.
  primitive.joints1.clear();
  primitive.weights1.clear();
  if (widest > 4) {
    primitive.joints1.assign(influences.size(), {0, 0, 0, 0});
    primitive.weights1.assign(influences.size(), glm::vec4(0.0f));
  }
  for (std::size_t v = 0; v < influences.size(); ++v) {
    const auto list = influences[v];
    for (std::size_t k = 0; k < list.size(); ++k) {
      auto& joints = k < 4 ? primitive.joints0[v] : primitive.joints1[v];
      auto& weights = k < 4 ? primitive.weights0[v] : primitive.weights1[v];
      // Slots run on across the sets, so influence 5 goes to slot 1 of set 1. Slots not reached
      // keep joint 0 and weight 0.
      joints[k % 4] = list[k].joint;
      weights[k % 4] = list[k].weight;
    }
  }
}

std::vector<std::uint8_t> inset_shirt_glb(float inset) {
  // The sign turns round here: an inset of 0.02 is passed on as an offset of -0.02.
  const morph::Submesh shirt = make_garment_fixture(FixtureDetail::small, -inset);
  GlbBuildPrimitive primitive;
  for (const glm::vec3& p : shirt.positions) primitive.positions.push_back(red4::gltf_from_game(p));
  primitive.indices = shirt.indices;
  GlbBuildScene scene;
  scene.meshes.push_back({"shirt_LOD_1", {primitive}});
  return build_glb(scene);
}

std::vector<std::uint8_t> showcase_sheet_glb(std::size_t vertices, float bottom, float height) {
  constexpr std::size_t kColumns = 50;
  // Rounds up, so 120 vertices make three rows, the top one holding 20.
  const std::size_t rows = (vertices + kColumns - 1) / kColumns;
  GlbBuildPrimitive lod1;
  for (std::size_t v = 0; v < vertices; ++v) {
    const std::size_t row = v / kColumns, column = v % kColumns;
    // The top row takes the full height directly instead of through a fraction, which avoids
    // rounding there. It also keeps a single-row sheet away from the division by rows - 1, which
    // would be zero.
    const float z = bottom + (row + 1 == rows ? height : height * static_cast<float>(row) / static_cast<float>(rows - 1));
    lod1.positions.push_back(red4::gltf_from_game({-0.25f + 0.01f * static_cast<float>(column), -0.3f, z}));
  }
  // the top row may be short: only quads whose corners all exist
  for (std::size_t row = 0; row + 1 < rows; ++row)
    for (std::size_t column = 0; column + 1 < kColumns; ++column) {
      const auto at = [&](std::size_t r, std::size_t c) { return static_cast<uint32_t>(r * kColumns + c); };
      // The upper right corner has the largest index of the four, so testing it covers the others.
      // With 120 vertices, the quad at row 1, column 18 ends at index 119 and is kept, while
      // column 19 would need 120.
      if (at(row + 1, column + 1) >= vertices) continue;
      lod1.indices.insert(lod1.indices.end(), {at(row, column), at(row, column + 1), at(row + 1, column),
                                               at(row, column + 1), at(row + 1, column + 1), at(row + 1, column)});
    }
  GlbBuildPrimitive lod2;
  lod2.positions = {red4::gltf_from_game({0, -0.3f, 0.0f}), red4::gltf_from_game({0.1f, -0.3f, 0.0f}),
                    red4::gltf_from_game({0, -0.3f, 3.0f})};
  // These copies of the first vertex are used by no triangle; they only raise the vertex count
  // from 3 to 3,003.
  for (int i = 0; i < 3000; ++i) lod2.positions.push_back(lod2.positions[0]);
  lod2.indices = {0, 1, 2};
  GlbBuildScene scene;
  scene.meshes.push_back({"sheet_LOD_1", {lod1}});
  scene.meshes.push_back({"sheet_LOD_2", {lod2}});
  return build_glb(scene);
}

}  // namespace tvl::testkit
