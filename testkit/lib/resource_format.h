// Synthetic game resources for the test kit. A resource file is the four bytes "CR2W"
// followed by the resource's WolvenKit JSON document, written compact: exactly what the
// WolvenKit stand-in serialises with `convert s` (pretty) and rebuilds with `convert d`
// (compact again, so a round trip gives identical bytes). Binary payloads live Base64-encoded
// in the buffers where the game keeps its render data:
//   .mesh         the glTF binary in /Data/RootChunk/renderResourceBlob/Data/renderBuffer/Bytes;
//                 render-chunk infos, bounding box and bone names derived from it
//   .xbm          a PNG in /Data/RootChunk/renderTextureResource/renderResourceBlobPC/Data/textureData/Bytes
//   .anims        a glTF binary (rig nodes and animations) in /Data/RootChunk/animationDataChunks/0/buffer/Bytes
//   .morphtarget  its targets' vertex diffs in blob/Data/diffsBuffer and mappingBuffer (12-byte
//                 records, u16 vertex indices, per-target quantisation), plus a copy of the
//                 base mesh's render blob in blob/Data/baseBlob
//   .mi           material_instance_document: "baseMaterial" and texture slots in "values"
// Every other resource kind (.ent, .rig, .app, ...) is resource_document with the root chunk
// its user builds. Keys are those the pipeline reads; documents carry no time stamps,
// so the same input always gives the same bytes.
//
// [SECTION] Documents and files
// [SECTION] Values
// [SECTION] Meshes
// [SECTION] Materials
// [SECTION] Textures
// [SECTION] Animations
// [SECTION] Morphtargets
// [SECTION] Rigs
// [SECTION] Animation graphs
// [SECTION] Entities
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <map>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "core/base/json.h"

namespace tvl::testkit {

// Errors of this module: the complete reason as text.
template <typename T>
using ResourceResult = std::expected<T, std::string>;

// [SECTION] Documents and files

// The first four bytes of every resource file.
inline constexpr std::string_view kResourceMagic = "CR2W";
// The WolvenKit version the documents' headers name.
inline constexpr std::string_view kResourceToolVersion = "8.19.0";

// A whole WolvenKit JSON document: {"Header": {...}, "Data": {"Version", "BuildVersion",
// "RootChunk": {"$type": type, ...root_chunk's keys in order}, "EmbeddedFiles": []}}.
Json resource_document(std::string_view type, const Json& root_chunk);

// The file bytes of a document: "CR2W" + compact JSON.
std::string resource_bytes(const Json& document);

// True when the bytes start with "CR2W".
bool is_resource(std::string_view bytes);

// The document of resource file bytes; the error says why they are not a resource
// ("not a resource (no CR2W magic)", a JSON parse message, "no Data.RootChunk").
ResourceResult<Json> parse_resource(std::string_view bytes);

// Reads and parses a resource file; errors name the path.
ResourceResult<Json> read_resource(const std::filesystem::path& path);

// Writes resource_bytes of the document to `path` (parent folders created, written through a
// temporary sibling).
ResourceResult<void> write_resource(const std::filesystem::path& path, const Json& document);

// A WolvenKit JSON text (as `convert s` writes it: pretty, two-space indent) parsed back and
// checked to be a resource document.
ResourceResult<Json> parse_resource_json(std::string_view text);

// The root chunk (/Data/RootChunk) of a document, or null when it has none.
const Json* root_chunk(const Json& document);
Json* root_chunk(Json& document);

// The root chunk's "$type" ("CMesh", "MorphTargetMesh", ...); empty when missing.
std::string resource_type(const Json& document);

// [SECTION] Values

// A name value: {"$type": "CName", "$storage": "string", "$value": text}.
Json cname(std::string_view text);

// A reference to another resource: {"DepotPath": {"$type": "ResourcePath", "$storage":
// "string", "$value": depot_path}, "Flags": "Default"}.
Json resource_reference(std::string_view depot_path);

// {"$type": "Vector4", "W": w, "X": x, "Y": y, "Z": z} with f32 numbers.
Json vector4(glm::vec3 xyz, float w = 1.0f);

// A data buffer: {"BufferId": id as text, "Flags": 0, "Bytes": Base64 of bytes}.
Json data_buffer(std::span<const std::uint8_t> bytes, int buffer_id);

// The bytes of the Base64 text at `json_pointer` in the document; the error names the pointer.
ResourceResult<std::vector<std::uint8_t>> buffer_bytes(const Json& document, std::string_view json_pointer);

// Standard Base64 (A-Z a-z 0-9 + /) with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Canonical Base64 only: the length a multiple of 4, correct padding, zero trailing bits.
ResourceResult<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// [SECTION] Meshes

// JSON pointers of a mesh's payload.
inline constexpr std::string_view kMeshRenderBufferPointer = "/Data/RootChunk/renderResourceBlob/Data/renderBuffer/Bytes";
inline constexpr std::string_view kMeshRenderBlobPointer = "/Data/RootChunk/renderResourceBlob/Data";

// One appearance: its name and the material name of each render chunk (the skin lookup reads
// the first chunk's material of the first appearance).
struct MeshAppearance {
  std::string name = "default";
  std::vector<std::string> chunk_materials;
};

// One "materialEntries" element: the name chunks use, and where the material is: element
// `index` of the local material buffer (`local`) or of "externalMaterials".
struct MeshMaterialEntry {
  std::string name;
  std::uint32_t index = 0;
  bool local = false;
};

// What a .mesh is made from.
struct MeshResource {
  std::vector<std::uint8_t> glb;                      // the mesh as glTF binary (one render chunk per primitive)
  std::vector<MeshAppearance> appearances;            // "appearances"
  std::vector<MeshMaterialEntry> material_entries;    // "materialEntries"
  std::vector<Json> local_materials;                  // "localMaterialBuffer"/"materials": material instance objects
  std::vector<std::string> external_materials;        // "externalMaterials": depot paths of .mi files
  std::optional<std::vector<int>> lod_bone_mask;      // "lodBoneMask"; default: 1 for every skin joint
};

// The document of a .mesh: the glTF in its render buffer, one render chunk per glTF primitive
// ("numVertices", "numIndices", "lodMask" from the primitive's LOD name, "renderMask"), the
// bounding box of all positions in game axes, "boneNames" from the first skin's joints.
// The error is the glTF reader's text.
ResourceResult<Json> mesh_document(const MeshResource& mesh);

// Replaces a mesh document's geometry with `glb`, as an import does: render buffer, render
// chunk infos (existing chunk objects keep their other keys; extra primitives get new ones),
// bounding box and bone names. "lodBoneMask" and everything else stay as they are.
ResourceResult<void> set_mesh_geometry(Json& document, std::span<const std::uint8_t> glb);

// The glTF binary a mesh document carries.
ResourceResult<std::vector<std::uint8_t>> mesh_glb(const Json& document);

// The render blob object ({"$type", "header": {"renderChunkInfos": [...], ...}, "renderBuffer"})
// that a mesh of this glTF carries; morphtargets copy it as their base blob.
ResourceResult<Json> render_blob(std::span<const std::uint8_t> glb);

// [SECTION] Materials

// One texture slot of a material instance: the key the game reads ("BaseColor", "Albedo",
// "Normal", ...) and the depot path of the texture.
struct MaterialTexture {
  std::string key;
  std::string texture;
};

// A material instance object, as a mesh's local material buffer holds it: "baseMaterial"
// referencing `base_material` (a .mt or another .mi; empty for none) and "values", one object
// per texture slot in order.
Json material_instance(std::string_view base_material, std::span<const MaterialTexture> textures);

// The document of a .mi file holding that material instance.
Json material_instance_document(std::string_view base_material, std::span<const MaterialTexture> textures);

// One layer of a material setup: the layer's material template and its microblend texture.
struct MaterialSetupLayer {
  std::string material;    // a .mltemplate depot path
  std::string microblend;  // an .xbm depot path
};

// The document of an .mlsetup: root chunk {"$type": "Multilayer_Setup", "layers": one
// "Multilayer_Layer" per layer with its "material" and "microblend" references}.
Json material_setup_document(std::span<const MaterialSetupLayer> layers);

// The document of an .mltemplate: root chunk {"$type": "Multilayer_LayerTemplate"} with the
// texture references "normalTexture", "roughnessTexture" and "metalnessTexture" (left out
// when empty).
Json material_template_document(std::string_view normal, std::string_view roughness = {},
                                std::string_view metalness = {});

// The document of an .app: root chunk {"$type": "appearanceAppearanceResource", "appearances":
// one handle per name, each definition with one "entSkinnedMeshComponent" whose "mesh"
// references `mesh`}.
Json appearance_document(std::span<const std::string> names, std::string_view mesh);

// [SECTION] Textures

inline constexpr std::string_view kTexturePngPointer =
    "/Data/RootChunk/renderTextureResource/renderResourceBlobPC/Data/textureData/Bytes";

// The document of an .xbm holding `png` (its width and height read from the PNG header).
ResourceResult<Json> xbm_document(std::span<const std::uint8_t> png);

// The PNG an .xbm document carries.
ResourceResult<std::vector<std::uint8_t>> xbm_png(const Json& document);

// [SECTION] Animations

inline constexpr std::string_view kAnimsGlbPointer = "/Data/RootChunk/animationDataChunks/0/buffer/Bytes";

// What an .anims is made from.
struct AnimsResource {
  std::vector<std::uint8_t> glb;             // rig nodes and animations as glTF binary
  std::vector<std::string> animation_names;  // listed in "animations" (the glTF's own names)
  std::string rig;                           // depot path of the .rig it plays on; may be empty
};

// The document of an .anims.
Json anims_document(const AnimsResource& anims);

// The glTF binary an .anims document carries.
ResourceResult<std::vector<std::uint8_t>> anims_glb(const Json& document);

// [SECTION] Morphtargets

// The packed words a diff gets when nothing else is known (10-10-10 packing of 511, 511, 511
// with the top bits 01).
inline constexpr std::uint32_t kNewDiffWord = 0x5FF7FDFF;

// One vertex diff of a target in one render chunk.
struct ResourceMorphDiff {
  glm::vec3 delta{0.0f};                      // position offset, game axes
  std::uint32_t packed_word_1 = kNewDiffWord;  // carried through unchanged
  std::uint32_t packed_word_2 = kNewDiffWord;
  std::uint16_t vertex = 0;                    // vertex index within the render chunk

  bool operator==(const ResourceMorphDiff&) const = default;
};

// One target: its name ("name"/"$value"), region name, and per render chunk its diffs.
struct MorphTargetSpec {
  std::string name;
  std::string region;
  std::vector<std::vector<ResourceMorphDiff>> chunks;
};

// What a .morphtarget is made from.
struct MorphTargetResource {
  std::string base_mesh;                 // depot path of the .mesh it belongs to ("baseMesh")
  std::vector<std::uint8_t> base_glb;    // that mesh's glTF: the base blob and bounding box come from it
  std::vector<MorphTargetSpec> targets;  // in order; each needs one chunk list per render chunk or fewer
};

// The document of a .morphtarget: "targets", the blob with its header counts, starts,
// per-target quantisation (offset = smallest delta, scale = largest - smallest per axis),
// diffs and mapping buffers, the base blob, and a bounding box holding the base mesh and
// every target's displaced positions.
ResourceResult<Json> morphtarget_document(const MorphTargetResource& morphtarget);

// Rewrites the blob object (/Data/RootChunk/blob/Data) with the targets' diffs: header counts,
// starts, quantisation and both buffers. The header must have one "targetPositionDiffScale"
// and "targetPositionDiffOffset" element per target, or they are added.
void encode_morph_diffs(Json& blob, std::span<const MorphTargetSpec> targets);

// The targets of a .morphtarget document with their decoded diffs (deltas within one
// quantisation step). The error says what is inconsistent (counts beyond the buffers, a
// missing key, bad Base64).
ResourceResult<std::vector<MorphTargetSpec>> morphtarget_targets(const Json& document);

// The targets of a .morphtarget document by name (a later target of one name wins).
ResourceResult<std::map<std::string, MorphTargetSpec>> morphtarget_targets_by_name(const Json& document);

// The target whose name ends with `suffix`, or null.
const MorphTargetSpec* target_ending(const std::map<std::string, MorphTargetSpec>& targets, std::string_view suffix);

// The largest distance between a target's displaced `base` and `expected`, over the render
// chunks and vertices both hold.
float largest_target_miss(const MorphTargetSpec& target, const std::vector<std::vector<glm::vec3>>& base,
                          const std::vector<std::vector<glm::vec3>>& expected);

// [SECTION] Rigs

// A rest transform: translation in metres (game axes) and rotation; the scale is 1.
struct RigTransform {
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

// One bone of a rig: name, parent (an earlier bone, -1 for a root), the transform relative to
// the parent and the one in model space.
struct RigBone {
  std::string name;
  int parent = -1;
  RigTransform local;
  RigTransform model;
};

// A joint placed in model space, with its rotation relative to its parent.
struct RigJoint {
  std::string name;
  int parent = -1;
  glm::vec3 position{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

// The bones of joints (parents first): model rotations composed parent on the left, and each
// local translation the offset from the parent's joint in the parent's rotated frame, so that
// composing the local transforms puts every bone at its joint. The model translation is the
// joint's own position.
std::vector<RigBone> rig_bones(std::span<const RigJoint> joints);

// The document of a .rig: "boneNames" (CName values), "boneParentIndexes", "boneTransforms" and
// "aPoseLS" (local QsTransforms: Translation X/Y/Z/W, Rotation i/j/k/r, Scale), "aPoseMS" (model
// space), "referencePoseMS" (model space, when asked) and "levelOfDetailStartIndices" [n, n].
Json rig_document(std::span<const RigBone> bones, bool reference_pose_ms = false);

// [SECTION] Animation graphs

// One node of an animation graph: its handle id, "$type" and further members in order.
struct GraphNode {
  std::string id;
  std::string type;
  Json members = Json::object();
};

// {"HandleRefId": id}.
Json handle_ref(std::string_view id);

// A link object: {"$type": type ("animPoseLink", "animFloatLink", ...), "node": handle_ref(node_id)}.
Json anim_link(std::string_view type, std::string_view node_id);

// Lays handles out as WolvenKit writes them: the first {"HandleRefId"} of an id that `handles`
// holds (document order) becomes {"HandleId", "Data": a copy of the handle's data}, walked in
// turn; every later one stays a reference.
void define_handles_at_first_use(Json& document, const std::map<std::string, Json, std::less<>>& handles);

// The document of an .animgraph: root chunk {"$type": "animAnimGraph", "rootNode", "nodesToInit"
// (references to `nodes_to_init`), then `extra`'s members}, every node defined where the
// document first meets it and referenced after.
Json anim_graph_document(std::string_view root_id, std::span<const GraphNode> nodes,
                         std::span<const std::string> nodes_to_init, const Json& extra = Json::object());

// [SECTION] Entities

// The document of an .ent: root chunk {"$type": "entEntityTemplate", "components", "compiledData":
// {"BufferId": "0", "Flags": 0, "Data": {"Version": 4, "Chunks": chunks, "CruidDict": cruid_dict}}};
// a null `cruid_dict` leaves the dictionary out.
Json entity_document(const Json& components, const Json& chunks, const Json& cruid_dict = Json::object());

}  // namespace tvl::testkit
