// Synthetic game resources: "CR2W" + WolvenKit JSON, with glTF, PNG and morph diffs carried
// Base64-encoded in the buffers where the game keeps render data.
#include "testkit/lib/resource_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "core/base/atomic_file.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/long_string_json.h"

namespace tvl::testkit {

namespace fs = std::filesystem;

namespace {

// Header values of every document; fixed, so equal content gives equal bytes.
constexpr std::string_view kJsonFormatVersion = "0.0.9";
constexpr int kGameVersion = 2310;
constexpr int kDataVersion = 195;
constexpr std::string_view kDefaultRenderMask = "MCF_RenderInScene, MCF_RenderInShadows";
// Quantised diff components: 10 bits per axis; the top two bits of the word are binary 01.
constexpr std::uint32_t kQuantMax = 1023;
constexpr std::uint32_t kDiffWordTag = 0x40000000;
// Three 32-bit words: the packed delta, then the two packed words that are copied through
// unchanged.
constexpr std::size_t kDiffRecordSize = 12;

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotBase64 = 0xFF;

// [SECTION] JSON lookups

// The value at a JSON pointer ("/a/0/b"), or nullptr; never throws, never inserts. "~0" and
// "~1" escapes are not used by any pointer of this module.
const Json* find_pointer(const Json& document, std::string_view pointer) {
  // Each pass cuts one token off the front and steps one level down, so an empty pointer returns
  // the document itself. Digits select an element only when the current value is an array; an
  // object looks them up as a key.
  const Json* at = &document;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    const std::size_t slash = pointer.find('/');
    const std::string_view token = pointer.substr(0, slash);
    pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
    if (at->is_object()) {
      auto it = at->find(token);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      std::size_t index = 0;
      if (token.empty()) return nullptr;
      for (char c : token) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
        // Stopping as soon as the index passes the array size keeps a long run of digits from
        // overflowing it. An index equal to the size is refused after the loop.
        if (index > at->size()) return nullptr;
      }
      if (index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
  }
  return at;
}

Json* find_pointer(Json& document, std::string_view pointer) {
  return const_cast<Json*>(find_pointer(static_cast<const Json&>(document), pointer));
}

// A non-negative JSON integer (no fraction or exponent), or nothing.
std::optional<std::uint64_t> json_count(const Json& value) {
  // The unsigned case goes first, since a value above the int64_t range would turn negative in the
  // signed reading below. The signed case serves numbers stored from a C++ int, which the library
  // keeps as signed.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<float> json_number(const Json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end() || !it->is_number()) return std::nullopt;
  return static_cast<float>(it->get<double>());
}

ResourceResult<glm::vec3> read_vector(const Json* value, std::string_view what) {
  auto x = json_number(value, "X"), y = json_number(value, "Y"), z = json_number(value, "Z");
  if (!x || !y || !z) return std::unexpected(fmt::format("no {} vector", what));
  return glm::vec3(*x, *y, *z);
}

// Writes just the three axes, so a W or $type already in the object survives.
void set_vector(Json& object, glm::vec3 v) {
  object["X"] = json_f32(v.x);
  object["Y"] = json_f32(v.y);
  object["Z"] = json_f32(v.z);
}

// [SECTION] Little-endian bytes

void append_le16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Shifting by 0, 8, 16 and 24 puts the low byte first whatever the host's byte order: 0x40000001
// is stored as 01 00 00 40.
void append_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

// Does no bounds check: the caller must make sure that offset + 4 lies within bytes. Each byte is
// widened before the shift, since it would otherwise promote to signed int and a shift by 24 could
// reach the sign bit.
std::uint32_t get_le32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 | std::uint32_t(bytes[offset + 2]) << 16 |
         std::uint32_t(bytes[offset + 3]) << 24;
}

std::uint32_t get_be32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return std::uint32_t(bytes[offset]) << 24 | std::uint32_t(bytes[offset + 1]) << 16 |
         std::uint32_t(bytes[offset + 2]) << 8 | std::uint32_t(bytes[offset + 3]);
}

// [SECTION] Mesh geometry

// What a mesh document derives from its glTF.
struct MeshGeometry {
  red4::GlbMesh glb;
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
};

ResourceResult<MeshGeometry> read_geometry(std::span<const std::uint8_t> glb) {
  auto mesh = red4::read_glb_mesh(glb);
  if (!mesh) return std::unexpected(fmt::format("glTF: {}", mesh.error().text()));
  MeshGeometry geometry{std::move(*mesh)};
  // Inverted infinities, so the first vertex replaces both corners whatever its sign.
  glm::vec3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
  for (const red4::GlbPrimitive& primitive : geometry.glb.primitives)
    for (glm::vec3 p : red4::primitive_positions(geometry.glb, primitive)) {
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
  // With no vertices lo is still infinite; the box then keeps its zero default instead of carrying
  // infinities into the JSON.
  if (std::isfinite(lo.x)) {
    geometry.min = lo;
    geometry.max = hi;
  }
  return geometry;
}

// The game's LOD mask of a render chunk: bit L-1 for a primitive named *_LOD_L (L 1..8), else 1.
int lod_mask(std::string_view primitive_name) {
  // Level 3 gives 1 << 2 = 4. A name without a level, or with one outside 1 to 8, gets 1, the same
  // mask as level 1.
  auto level = red4::submesh_lod(primitive_name);
  if (!level || *level < 1 || *level > 8) return 1;
  return 1 << (*level - 1);
}

// Sets the keys a chunk info derives from its primitive; other keys stay where they are.
void fill_chunk_info(Json& chunk, const red4::GlbPrimitive& primitive) {
  // Serves both new and existing chunks: the counts and the LOD mask are overwritten on every
  // call, while the type and render mask are only set when missing. Anything that isn't an object
  // is replaced by an empty one first.
  if (!chunk.is_object()) chunk = Json::object();
  if (!chunk.contains("$type")) chunk["$type"] = "rendChunk";
  chunk["numVertices"] = primitive.vertex_count();
  chunk["numIndices"] = primitive.indices.size();
  chunk["lodMask"] = lod_mask(primitive.name);
  if (!chunk.contains("renderMask")) chunk["renderMask"] = kDefaultRenderMask;
}

Json box(glm::vec3 min, glm::vec3 max) {
  return Json{{"$type", "Box"}, {"Min", vector4(min)}, {"Max", vector4(max)}};
}

Json bone_names(const red4::GlbMesh& glb) {
  Json names = Json::array();
  for (const red4::SkinJoint& joint : red4::skin_joint_names(glb)) names.push_back(cname(joint.name));
  return names;
}

// The header is derived from the parsed geometry, but the buffer carries the given glTF bytes
// unchanged, so both arguments must come from the same file.
Json render_blob_of(const MeshGeometry& geometry, std::span<const std::uint8_t> glb) {
  Json chunks = Json::array();
  for (const red4::GlbPrimitive& primitive : geometry.glb.primitives) {
    Json chunk = Json::object();
    fill_chunk_info(chunk, primitive);
    chunks.push_back(std::move(chunk));
  }
  Json header{{"$type", "rendRenderMeshBlobHeader"},
              {"version", 21},
              {"renderChunkInfos", std::move(chunks)},
              {"bufferSize", glb.size()}};
  return Json{{"$type", "rendRenderMeshBlob"}, {"header", std::move(header)}, {"renderBuffer", data_buffer(glb, 0)}};
}

// [SECTION] Morph diffs

struct DiffBounds {
  // Decoding computes q / 1023 * scale + offset, so 0 gives back the smallest delta and 1023 the
  // largest.
  glm::vec3 offset{0.0f};
  glm::vec3 scale{0.0f};
};

// Offset = smallest delta, scale = largest - smallest, per axis; zero for a target without diffs.
DiffBounds diff_bounds(const MorphTargetSpec& target) {
  // The range spans all chunks of the target, because the header holds one offset and one scale
  // per target. Deltas from -1 to 3 on an axis give offset -1 and scale 4.
  glm::vec3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
  for (const auto& chunk : target.chunks)
    for (const ResourceMorphDiff& diff : chunk) {
      lo = glm::min(lo, diff.delta);
      hi = glm::max(hi, diff.delta);
    }
  if (!std::isfinite(lo.x)) return {};
  return {lo, hi - lo};
}

std::uint32_t quantise(float value, float offset, float scale) {
  // A flat axis has scale 0. Storing 0 avoids a division by zero and decodes to the offset, which
  // is the delta itself. The negated test also catches NaN.
  if (!(scale > 0.0f)) return 0;
  // For offset -1 and scale 2, the value 0 becomes 0.5 * 1023 = 511.5 and rounds to 512. Decoding
  // gives about 0.001, which is half a step off, a step being scale / 1023.
  const float q = std::round((value - offset) / scale * static_cast<float>(kQuantMax));
  if (std::isnan(q)) return 0;
  // A value past 10 bits would spill into the next axis of the packed word, so rounding must not
  // push it over 1023.
  return static_cast<std::uint32_t>(std::clamp(q, 0.0f, static_cast<float>(kQuantMax)));
}

// Element t of a header array of vectors, created (as a Vector4 with W 0) when missing.
Json& header_vector(Json& header, std::string_view key, std::size_t t) {
  // Grows the list up to t, and entries already there keep their W. The reference lasts only until
  // the list grows again, so use it before asking for the next element.
  Json& list = header[std::string(key)];
  if (!list.is_array()) list = Json::array();
  while (list.size() <= t) list.push_back(vector4(glm::vec3(0.0f), 0.0f));
  return list[t];
}

// Reads a list of lists, outer by target and inner by chunk. One wrong element rejects the whole
// table with an error naming the key, so callers never see part of it.
ResourceResult<std::vector<std::vector<std::uint64_t>>> count_lists(const Json& header, std::string_view key) {
  const Json* lists = find_pointer(header, fmt::format("/{}", key));
  if (lists == nullptr || !lists->is_array()) return std::unexpected(fmt::format("no {}", key));
  std::vector<std::vector<std::uint64_t>> out;
  for (const Json& per_target : *lists) {
    if (!per_target.is_array()) return std::unexpected(fmt::format("no {}", key));
    auto& counts = out.emplace_back();
    for (const Json& count : per_target) {
      auto n = json_count(count);
      if (!n) return std::unexpected(fmt::format("no {}", key));
      counts.push_back(*n);
    }
  }
  return out;
}

// Takes the name either as an object with $value or as a bare string. A $value that is present but
// not a string gives an empty name without trying the second form.
std::string target_name(const Json& target) {
  if (const Json* value = find_pointer(target, "/name/$value")) return value->is_string() ? value->get<std::string>() : "";
  if (const Json* value = find_pointer(target, "/name"); value && value->is_string()) return value->get<std::string>();
  return "";
}

}  // namespace

// [SECTION] Documents and files

Json resource_document(std::string_view type, const Json& root_chunk) {
  // The type is set first and a $type inside the given chunk is skipped, so the argument wins. A
  // chunk that isn't an object adds nothing, leaving a root with only its type.
  Json root = Json::object();
  root["$type"] = type;
  if (root_chunk.is_object())
    for (auto it = root_chunk.begin(); it != root_chunk.end(); ++it)
      if (it.key() != "$type") root[it.key()] = it.value();
  Json header{{"WolvenKitVersion", kResourceToolVersion},
              {"WKitJsonVersion", kJsonFormatVersion},
              {"GameVersion", kGameVersion},
              {"DataType", "CR2W"}};
  Json data{{"Version", kDataVersion}, {"BuildVersion", 0}, {"RootChunk", std::move(root)}, {"EmbeddedFiles", Json::array()}};
  return Json{{"Header", std::move(header)}, {"Data", std::move(data)}};
}

std::string resource_bytes(const Json& document) { return dump_json_fast(document, -1, kResourceMagic); }

bool is_resource(std::string_view bytes) { return bytes.starts_with(kResourceMagic); }

ResourceResult<Json> parse_resource_json(std::string_view text) {
  Json document;
  try {
    document = parse_json_fast(text);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Well-formed JSON isn't enough: a document without an object at Data.RootChunk is refused here,
  // so callers of the parse functions can rely on it.
  if (root_chunk(document) == nullptr) return std::unexpected(std::string("no Data.RootChunk"));
  return document;
}

ResourceResult<Json> parse_resource(std::string_view bytes) {
  // The magic is checked before it is cut off, since substr throws on input shorter than the
  // offset.
  if (!is_resource(bytes)) return std::unexpected(std::string("not a resource (no CR2W magic)"));
  return parse_resource_json(bytes.substr(kResourceMagic.size()));
}

ResourceResult<Json> read_resource(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(fmt::format("{}: {}", path.string(), bytes.error()));
  auto document = parse_resource(*bytes);
  if (!document) return std::unexpected(fmt::format("{}: {}", path.string(), document.error()));
  return document;
}

ResourceResult<void> write_resource(const fs::path& path, const Json& document) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", path.parent_path().string(), ec.message()));
  // the temporary keeps the extension, so x.mesh and x.xbm written side by side never share one
  std::string ext = path.extension().string();
  // x.mesh gets the suffix mesh.tmp and x.xbm gets xbm.tmp; a name without an extension gets plain
  // tmp.
  if (!ext.empty()) ext = ext.substr(1) + ".";
  return write_file_atomically(path, resource_bytes(document), ext + "tmp");
}

const Json* root_chunk(const Json& document) {
  const Json* root = find_pointer(document, "/Data/RootChunk");
  return root != nullptr && root->is_object() ? root : nullptr;
}

Json* root_chunk(Json& document) { return const_cast<Json*>(root_chunk(static_cast<const Json&>(document))); }

std::string resource_type(const Json& document) {
  const Json* root = root_chunk(document);
  const Json* type = root ? find_pointer(*root, "/$type") : nullptr;
  return type && type->is_string() ? type->get<std::string>() : std::string();
}

// [SECTION] Values

Json cname(std::string_view text) { return Json{{"$type", "CName"}, {"$storage", "string"}, {"$value", text}}; }

Json resource_reference(std::string_view depot_path) {
  return Json{{"DepotPath", {{"$type", "ResourcePath"}, {"$storage", "string"}, {"$value", depot_path}}},
              {"Flags", "Default"}};
}

Json vector4(glm::vec3 xyz, float w) {
  return Json{{"$type", "Vector4"}, {"W", json_f32(w)}, {"X", json_f32(xyz.x)}, {"Y", json_f32(xyz.y)}, {"Z", json_f32(xyz.z)}};
}

// The id is written as a string, not a number. encode_morph_diffs passes 1 and 2 for its two
// buffers, as the base mesh's render buffer in the same document has 0.
Json data_buffer(std::span<const std::uint8_t> bytes, int buffer_id) {
  return Json{{"BufferId", std::to_string(buffer_id)}, {"Flags", 0}, {"Bytes", base64_encode(bytes)}};
}

ResourceResult<std::vector<std::uint8_t>> buffer_bytes(const Json& document, std::string_view json_pointer) {
  const Json* text = find_pointer(document, json_pointer);
  if (text == nullptr || !text->is_string()) return std::unexpected(fmt::format("no {}", json_pointer));
  auto bytes = base64_decode(text->get_ref<const std::string&>());
  if (!bytes) return std::unexpected(fmt::format("{}: {}", json_pointer, bytes.error()));
  return bytes;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Rounds up to whole groups of four symbols and fills them with '=', so the tail code only
  // overwrites the symbols that carry data and the padding is already in place. Four bytes give (4
  // + 2) / 3 * 4 = 8 symbols.
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  char* out = text.data();
  std::size_t i = 0;
  // Three bytes form one 24-bit number that is cut into four 6-bit symbols, highest first. The
  // bytes 4D 61 6E make 0x4D616E and the text TWFu.
  for (; i + 3 <= bytes.size(); i += 3, out += 4) {
    const std::uint32_t group = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out[0] = kBase64Alphabet[group >> 18];
    out[1] = kBase64Alphabet[(group >> 12) & 0x3F];
    out[2] = kBase64Alphabet[(group >> 6) & 0x3F];
    out[3] = kBase64Alphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte yields two symbols and two yield three. The missing low bits are zero,
    // which base64_decode insists on. The byte 41 alone becomes QQ==.
    std::uint32_t group = std::uint32_t(bytes[i]) << 16;
    if (rest == 2) group |= std::uint32_t(bytes[i + 1]) << 8;
    out[0] = kBase64Alphabet[(group >> 18) & 0x3F];
    out[1] = kBase64Alphabet[(group >> 12) & 0x3F];
    if (rest == 2) out[2] = kBase64Alphabet[(group >> 6) & 0x3F];
  }
  return text;
}

ResourceResult<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Text of a length that isn't a multiple of four is refused here, and whitespace that slips past
  // this test fails below as an unknown symbol. Empty text decodes to no bytes.
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("invalid Base64 length {}", text.size()));
  // the value of each symbol; kNotBase64 for every other byte
  static const auto values = [] {
    std::array<std::uint8_t, 256> table;
    table.fill(kNotBase64);
    for (std::size_t at = 0; at < kBase64Alphabet.size(); ++at)
      table[static_cast<unsigned char>(kBase64Alphabet[at])] = static_cast<std::uint8_t>(at);
    return table;
  }();
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::uint32_t value = 0;
      // Padding counts only in the last group, as the fourth symbol or as the third when the
      // fourth is '=' too. Any other '=' goes to the table lookup, where it has no value, and is
      // reported as an invalid symbol.
      if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
        ++padding;
      } else {
        // Where char is signed, a byte above 0x7F would index before the table without this cast.
        value = values[static_cast<unsigned char>(c)];
        if (value == kNotBase64 || padding > 0)
          return std::unexpected(fmt::format("invalid Base64 symbol at offset {}", i + k));
      }
      group = group << 6 | value;
    }
    // The bits that padding drops must be zero, so each byte sequence has exactly one accepted
    // text. QQ== gives 0x410000 and passes as the byte 41, while QR== gives 0x411000 and is
    // refused.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
      return std::unexpected(std::string("invalid Base64 padding"));
    bytes[written++] = static_cast<std::uint8_t>(group >> 16);
    if (padding < 2) bytes[written++] = static_cast<std::uint8_t>((group >> 8) & 0xFF);
    if (padding < 1) bytes[written++] = static_cast<std::uint8_t>(group & 0xFF);
  }
  bytes.resize(written);
  return bytes;
}

// [SECTION] Meshes

ResourceResult<Json> render_blob(std::span<const std::uint8_t> glb) {
  auto geometry = read_geometry(glb);
  if (!geometry) return std::unexpected(geometry.error());
  return render_blob_of(*geometry, glb);
}

ResourceResult<Json> mesh_document(const MeshResource& mesh) {
  auto geometry = read_geometry(mesh.glb);
  if (!geometry) return std::unexpected(geometry.error());

  Json appearances = Json::array();
  // Handle ids count from 0 here, and the render blob further down takes the next number,
  // mesh.appearances.size(), so the handles created here don't collide. With two appearances the
  // ids are 0, 1 and 2.
  for (std::size_t i = 0; i < mesh.appearances.size(); ++i) {
    Json chunk_materials = Json::array();
    for (const std::string& material : mesh.appearances[i].chunk_materials) chunk_materials.push_back(cname(material));
    appearances.push_back(Json{{"HandleId", std::to_string(i)},
                               {"Data",
                                {{"$type", "meshMeshAppearance"},
                                 {"name", cname(mesh.appearances[i].name)},
                                 {"chunkMaterials", std::move(chunk_materials)}}}});
  }
  Json external = Json::array();
  for (const std::string& path : mesh.external_materials) external.push_back(resource_reference(path));
  Json entries = Json::array();
  for (const MeshMaterialEntry& entry : mesh.material_entries)
    entries.push_back(Json{{"$type", "CMeshMaterialEntry"},
                           {"index", entry.index},
                           {"isLocalInstance", entry.local ? 1 : 0},
                           {"name", cname(entry.name)}});
  Json local = Json::array();
  for (const Json& material : mesh.local_materials) local.push_back(material);

  Json names = bone_names(geometry->glb);
  Json lod_bone_mask = Json::array();
  // A given mask is written as it is, whatever the number of bones. An empty one therefore gives
  // an empty list, not the default of one entry per bone.
  if (mesh.lod_bone_mask) {
    for (int value : *mesh.lod_bone_mask) lod_bone_mask.push_back(value);
  } else {
    for (std::size_t i = 0; i < names.size(); ++i) lod_bone_mask.push_back(1);
  }

  Json root{{"appearances", std::move(appearances)},
            {"boneNames", std::move(names)},
            {"boundingBox", box(geometry->min, geometry->max)},
            {"externalMaterials", std::move(external)},
            {"localMaterialBuffer", {{"materials", std::move(local)}}},
            {"lodBoneMask", std::move(lod_bone_mask)},
            {"materialEntries", std::move(entries)},
            {"renderResourceBlob", {{"HandleId", std::to_string(mesh.appearances.size())},
                                    {"Data", render_blob_of(*geometry, mesh.glb)}}}};
  return resource_document("CMesh", root);
}

// Replaces the geometry of an existing document in place. The failure checks come before the first
// write, so an error leaves the document as it was. Keys the geometry doesn't determine, such as
// appearances and materials, are kept.
ResourceResult<void> set_mesh_geometry(Json& document, std::span<const std::uint8_t> glb) {
  auto geometry = read_geometry(glb);
  if (!geometry) return std::unexpected(geometry.error());
  Json* root = root_chunk(document);
  Json* blob = find_pointer(document, kMeshRenderBlobPointer);
  if (root == nullptr || blob == nullptr || !blob->is_object()) return std::unexpected(std::string("no render blob"));

  // render chunks: one per primitive, existing objects keep their other keys
  Json& header = (*blob)["header"];
  if (!header.is_object()) header = Json::object();
  Json& chunks = header["renderChunkInfos"];
  if (!chunks.is_array()) chunks = Json::array();
  const auto& primitives = geometry->glb.primitives;
  while (chunks.size() > primitives.size()) chunks.erase(chunks.size() - 1);
  // Surplus chunks are already cut off the end, so only appending is left. With two chunks and
  // three primitives, chunks 0 and 1 are updated and chunk 2 starts as an empty object.
  for (std::size_t i = 0; i < primitives.size(); ++i) {
    if (i == chunks.size()) chunks.push_back(Json::object());
    fill_chunk_info(chunks[i], primitives[i]);
  }
  if (header.contains("bufferSize")) header["bufferSize"] = glb.size();
  Json& buffer = (*blob)["renderBuffer"];
  if (!buffer.is_object()) buffer = data_buffer(glb, 0);
  // Sets the bytes alone, so an existing buffer keeps its BufferId and Flags.
  buffer["Bytes"] = base64_encode(glb);

  // bounding box and bones
  Json& bounds = (*root)["boundingBox"];
  // Fallbacks for a missing box or corner. The set_vector calls after them overwrite just X, Y and
  // Z, so an existing corner keeps its W and type.
  if (!bounds.is_object()) bounds = box(geometry->min, geometry->max);
  if (!bounds["Min"].is_object()) bounds["Min"] = vector4(geometry->min);
  if (!bounds["Max"].is_object()) bounds["Max"] = vector4(geometry->max);
  set_vector(bounds["Min"], geometry->min);
  set_vector(bounds["Max"], geometry->max);
  (*root)["boneNames"] = bone_names(geometry->glb);
  return {};
}

ResourceResult<std::vector<std::uint8_t>> mesh_glb(const Json& document) {
  return buffer_bytes(document, kMeshRenderBufferPointer);
}

// [SECTION] Materials

Json material_instance(std::string_view base_material, std::span<const MaterialTexture> textures) {
  Json values = Json::array();
  // Each texture becomes its own object with the slot key as a member name. The order of the slots
  // is kept, and two slots with the same key both appear.
  for (const MaterialTexture& slot : textures)
    values.push_back(Json{{"$type", "rRef:ITexture"}, {slot.key, resource_reference(slot.texture)}});
  return Json{{"$type", "CMaterialInstance"}, {"baseMaterial", resource_reference(base_material)}, {"values", std::move(values)}};
}

Json material_instance_document(std::string_view base_material, std::span<const MaterialTexture> textures) {
  return resource_document("CMaterialInstance", material_instance(base_material, textures));
}

Json material_setup_document(std::span<const MaterialSetupLayer> layers) {
  Json list = Json::array();
  for (const MaterialSetupLayer& layer : layers)
    list.push_back(Json{{"$type", "Multilayer_Layer"},
                        {"material", resource_reference(layer.material)},
                        {"matTile", 1.0},
                        {"microblend", resource_reference(layer.microblend)},
                        {"opacity", 1.0}});
  return resource_document("Multilayer_Setup", Json{{"layers", std::move(list)}, {"ratio", 1.0}, {"useNormal", 1}});
}

Json material_template_document(std::string_view normal, std::string_view roughness, std::string_view metalness) {
  Json root{{"colorMaskLevelsIn", Json::array()}};
  // An empty path leaves its key out altogether, so a template can be made with any subset of the
  // three textures.
  for (const auto& [key, texture] : {std::pair{"normalTexture", normal}, std::pair{"roughnessTexture", roughness},
                                     std::pair{"metalnessTexture", metalness}})
    if (!texture.empty()) root[key] = resource_reference(texture);
  return resource_document("Multilayer_LayerTemplate", root);
}

Json appearance_document(std::span<const std::string> names, std::string_view mesh) {
  Json appearances = Json::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    Json component{{"$type", "entSkinnedMeshComponent"}, {"mesh", resource_reference(mesh)}, {"name", cname("body")}};
    appearances.push_back(Json{{"HandleId", std::to_string(i)},
                               {"Data", {{"$type", "appearanceAppearanceDefinition"},
                                         {"components", Json::array({std::move(component)})},
                                         {"name", cname(names[i])}}}});
  }
  return resource_document("appearanceAppearanceResource", Json{{"appearances", std::move(appearances)}});
}

// [SECTION] Textures

ResourceResult<Json> xbm_document(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr std::uint8_t kHeaderChunk[4] = {'I', 'H', 'D', 'R'};
  // The length test comes first because the fixed offsets read up to byte 23. Eight signature
  // bytes and a four-byte chunk length put IHDR at 12, its width at 16 and its height at 20.
  if (png.size() < 24 || !std::equal(std::begin(kPngSignature), std::end(kPngSignature), png.begin()) ||
      !std::equal(std::begin(kHeaderChunk), std::end(kHeaderChunk), png.begin() + 12))
    return std::unexpected(std::string("not a PNG file"));
  const std::uint32_t width = get_be32(png, 16), height = get_be32(png, 20);
  Json blob{{"$type", "rendRenderTextureBlobPC"},
            {"header", {{"$type", "rendRenderTextureBlobHeader"}, {"sizeInfo", {{"width", width}, {"height", height}}}}},
            {"textureData", data_buffer(png, 0)}};
  Json root{{"width", width},
            {"height", height},
            {"setup", {{"$type", "STextureGroupSetup"}, {"group", "TEXG_Generic_Color"}, {"isGamma", 1}}},
            {"renderTextureResource", {{"renderResourceBlobPC", {{"HandleId", "0"}, {"Data", std::move(blob)}}}}}};
  return resource_document("CBitmapTexture", root);
}

ResourceResult<std::vector<std::uint8_t>> xbm_png(const Json& document) {
  return buffer_bytes(document, kTexturePngPointer);
}

// [SECTION] Animations

Json anims_document(const AnimsResource& anims) {
  Json animations = Json::array();
  // Only names go into the entries; the motion stays in the single glTF buffer below. That glTF
  // isn't parsed here, so matching its animations to these names is up to the caller.
  for (std::size_t i = 0; i < anims.animation_names.size(); ++i)
    animations.push_back(Json{{"HandleId", std::to_string(i)},
                              {"Data",
                               {{"$type", "animAnimSetEntry"},
                                {"animation", {{"$type", "animAnimation"}, {"name", cname(anims.animation_names[i])}}}}}});
  Json root{{"animations", std::move(animations)},
            {"rig", resource_reference(anims.rig)},
            {"animationDataChunks", Json::array({Json{{"$type", "animAnimDataChunk"}, {"buffer", data_buffer(anims.glb, 0)}}})}};
  return resource_document("animAnimSet", root);
}

ResourceResult<std::vector<std::uint8_t>> anims_glb(const Json& document) {
  return buffer_bytes(document, kAnimsGlbPointer);
}

// [SECTION] Morphtargets

void encode_morph_diffs(Json& blob, std::span<const MorphTargetSpec> targets) {
  // Writes two parallel streams: 12-byte diff records, and 16-bit vertex indices padded to whole
  // 32-bit words per chunk. The header's counts and starts describe these streams, so they are
  // built in the same pass and order. Header keys not written here stay as they are.
  Json& header = blob["header"];
  if (!header.is_object()) header = Json::object();
  std::vector<std::uint8_t> diffs, mapping;
  Json chunk_counts = Json::array(), chunk_words = Json::array();
  Json diff_starts = Json::array(), mapping_starts = Json::array();
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const DiffBounds bounds = diff_bounds(targets[t]);
    set_vector(header_vector(header, "targetPositionDiffOffset", t), bounds.offset);
    set_vector(header_vector(header, "targetPositionDiffScale", t), bounds.scale);
    // Starts are taken before this target's data is appended and count records and words, not
    // bytes. If the first target has 3 diffs in one chunk, the second starts at record 3 and word
    // 2.
    diff_starts.push_back(diffs.size() / kDiffRecordSize);
    mapping_starts.push_back(mapping.size() / 4);
    Json counts = Json::array(), words = Json::array();
    for (const auto& chunk : targets[t].chunks) {
      for (const ResourceMorphDiff& diff : chunk) {
        // x takes bits 0 to 9, y bits 10 to 19, z bits 20 to 29, and the tag the top two. The
        // quantised triple (1, 2, 3) is packed as 0x40300801.
        std::uint32_t word = kDiffWordTag;
        word |= quantise(diff.delta.x, bounds.offset.x, bounds.scale.x);
        word |= quantise(diff.delta.y, bounds.offset.y, bounds.scale.y) << 10;
        word |= quantise(diff.delta.z, bounds.offset.z, bounds.scale.z) << 20;
        append_le32(diffs, word);
        append_le32(diffs, diff.packed_word_1);
        append_le32(diffs, diff.packed_word_2);
        append_le16(mapping, diff.vertex);
      }
      // Each chunk must begin on a 32-bit word. Three indices take 6 bytes, so a zero index fills
      // them up to 8; it isn't counted as a diff.
      if (chunk.size() % 2 == 1) append_le16(mapping, 0);
      counts.push_back(chunk.size());
      // Two indices share a word, so this is half the count rounded up: 3 - 1 = 2 and 4 - 2 = 2.
      words.push_back(chunk.size() - chunk.size() / 2);
    }
    chunk_counts.push_back(std::move(counts));
    chunk_words.push_back(std::move(words));
  }
  header["numTargets"] = targets.size();
  header["numDiffs"] = diffs.size() / kDiffRecordSize;
  header["numDiffsMapping"] = mapping.size() / 4;
  header["numVertexDiffsInEachChunk"] = std::move(chunk_counts);
  header["numVertexDiffsMappingInEachChunk"] = std::move(chunk_words);
  header["targetStartsInVertexDiffs"] = std::move(diff_starts);
  header["targetStartsInVertexDiffsMapping"] = std::move(mapping_starts);
  blob["diffsBuffer"] = data_buffer(diffs, 1);
  blob["mappingBuffer"] = data_buffer(mapping, 2);
}

ResourceResult<Json> morphtarget_document(const MorphTargetResource& morphtarget) {
  auto geometry = read_geometry(morphtarget.base_glb);
  if (!geometry) return std::unexpected(geometry.error());
  const auto& primitives = geometry->glb.primitives;

  // bounding box: the base mesh and every target's displaced vertices
  glm::vec3 lo = geometry->min, hi = geometry->max;
  Json targets = Json::array();
  for (const MorphTargetSpec& target : morphtarget.targets) {
    // Chunk c of a target displaces primitive c. Having fewer chunks than primitives is allowed
    // and leaves the remaining primitives undisplaced; a surplus chunk would have no primitive to
    // refer to.
    if (target.chunks.size() > primitives.size())
      return std::unexpected(fmt::format("target {} has {} chunks, the base mesh {}", target.name, target.chunks.size(),
                                         primitives.size()));
    for (std::size_t c = 0; c < target.chunks.size(); ++c) {
      const auto positions = red4::primitive_positions(geometry->glb, primitives[c]);
      for (const ResourceMorphDiff& diff : target.chunks[c]) {
        // Has to come before the indexing just below; encode_morph_diffs doesn't check vertex
        // indices itself.
        if (diff.vertex >= positions.size())
          return std::unexpected(fmt::format("target {}: vertex {} beyond chunk {}", target.name, diff.vertex, c));
        // Displaced positions only widen the base box. A vertex at x 1 with a delta of 2 raises a
        // high corner from 1 to 3.
        lo = glm::min(lo, positions[diff.vertex] + diff.delta);
        hi = glm::max(hi, positions[diff.vertex] + diff.delta);
      }
    }
    targets.push_back(Json{{"$type", "MorphTargetMeshEntry"}, {"name", cname(target.name)}, {"regionName", cname(target.region)}});
  }

  Json blob{{"$type", "rendRenderMorphTargetMeshBlob"},
            {"baseBlob", {{"HandleId", "1"}, {"Data", render_blob_of(*geometry, morphtarget.base_glb)}}},
            {"header", {{"$type", "rendRenderMorphTargetMeshBlobHeader"}}}};
  encode_morph_diffs(blob, morphtarget.targets);
  Json root{{"baseMesh", resource_reference(morphtarget.base_mesh)},
            {"blob", {{"HandleId", "0"}, {"Data", std::move(blob)}}},
            {"boundingBox", box(lo, hi)},
            {"targets", std::move(targets)}};
  return resource_document("MorphTargetMesh", root);
}

// Inverse of encode_morph_diffs: walks both streams in step with the per-chunk counts and restores
// the deltas to within the quantisation error. The stored start positions aren't read; record and
// word are accumulated instead. A failed check returns an error, never a partial list.
ResourceResult<std::vector<MorphTargetSpec>> morphtarget_targets(const Json& document) {
  const Json* names = find_pointer(document, "/Data/RootChunk/targets");
  const Json* blob = find_pointer(document, "/Data/RootChunk/blob/Data");
  if (names == nullptr || !names->is_array()) return std::unexpected(std::string("no morphtarget targets"));
  if (blob == nullptr || !blob->is_object()) return std::unexpected(std::string("no morphtarget blob"));
  auto diffs = buffer_bytes(*blob, "/diffsBuffer/Bytes");
  if (!diffs) return std::unexpected(diffs.error());
  auto mapping = buffer_bytes(*blob, "/mappingBuffer/Bytes");
  if (!mapping) return std::unexpected(mapping.error());
  // A missing header is treated as an empty one, so the missing counts are what gets reported.
  // This is a named local because header may point to it until the function ends.
  const Json empty_header = Json::object();
  const Json* header = find_pointer(*blob, "/header");
  if (header == nullptr) header = &empty_header;
  auto counts = count_lists(*header, "numVertexDiffsInEachChunk");
  if (!counts) return std::unexpected(counts.error());
  auto words = count_lists(*header, "numVertexDiffsMappingInEachChunk");
  if (!words) return std::unexpected(words.error());
  if (counts->size() != names->size())
    return std::unexpected(fmt::format("{} targets named, {} in the diff counts", names->size(), counts->size()));

  std::vector<MorphTargetSpec> targets;
  std::uint64_t record = 0, word = 0;
  for (std::size_t t = 0; t < counts->size(); ++t) {
    MorphTargetSpec& target = targets.emplace_back();
    target.name = target_name((*names)[t]);
    if (const Json* region = find_pointer((*names)[t], "/regionName/$value"); region && region->is_string())
      target.region = region->get<std::string>();
    auto scale = read_vector(find_pointer(*header, fmt::format("/targetPositionDiffScale/{}", t)), "diff scale");
    auto offset = read_vector(find_pointer(*header, fmt::format("/targetPositionDiffOffset/{}", t)), "diff offset");
    if (!scale) return std::unexpected(scale.error());
    if (!offset) return std::unexpected(offset.error());
    for (std::size_t c = 0; c < (*counts)[t].size(); ++c) {
      const std::uint64_t n = (*counts)[t][c];
      // The word counts are a separate table in the document, and nothing before this ties its
      // shape to that of the diff counts.
      if (t >= words->size() || c >= (*words)[t].size()) return std::unexpected(std::string("no numVertexDiffsMappingInEachChunk"));
      if ((*words)[t][c] != n - n / 2) return std::unexpected(fmt::format("target {} chunk {}: mapping words do not match", t, c));
      // Testing n alone first keeps record + n from wrapping round for a huge count. With 10
      // records in the buffer and 8 already read, n may be at most 2.
      if (n > diffs->size() / kDiffRecordSize || record + n > diffs->size() / kDiffRecordSize)
        return std::unexpected(std::string("morphtarget diffsBuffer is too short"));
      // The word count is known to be half of n rounded up, and n is bounded by now, so the
      // product can't overflow. Keep the checks in this order.
      if (4 * (word + (*words)[t][c]) > mapping->size()) return std::unexpected(std::string("morphtarget mappingBuffer is too short"));
      auto& chunk = target.chunks.emplace_back();
      for (std::uint64_t k = 0; k < n; ++k) {
        const std::size_t at = (record + k) * kDiffRecordSize;
        const std::uint32_t packed = get_le32(*diffs, at);
        if ((packed & 0xC0000000u) != kDiffWordTag) return std::unexpected(fmt::format("diff record {} lacks its tag bits", record + k));
        // Four bytes per word up to the chunk's start, then two per index. With word 2, the diff k
        // = 3 has its index at byte 14.
        const std::size_t index_at = 4 * word + 2 * k;
        ResourceMorphDiff diff;
        // Reverses quantise axis by axis. A stored 1023 with scale 4 and offset -1 gives 1 * 4 - 1
        // = 3.
        diff.delta = glm::vec3(float(packed & kQuantMax), float((packed >> 10) & kQuantMax), float((packed >> 20) & kQuantMax)) /
                         static_cast<float>(kQuantMax) * *scale +
                     *offset;
        diff.packed_word_1 = get_le32(*diffs, at + 4);
        diff.packed_word_2 = get_le32(*diffs, at + 8);
        diff.vertex = static_cast<std::uint16_t>((*mapping)[index_at] | (*mapping)[index_at + 1] << 8);
        chunk.push_back(diff);
      }
      record += n;
      word += (*words)[t][c];
    }
  }
  // Data left over means that counts and buffers disagree. Comparing in bytes also catches a
  // trailing piece shorter than a record.
  if (record * kDiffRecordSize != diffs->size()) return std::unexpected(std::string("morphtarget diffsBuffer has unused records"));
  if (word * 4 != mapping->size()) return std::unexpected(std::string("morphtarget mappingBuffer has unused words"));
  return targets;
}

// [SECTION] Rigs

namespace {

Json quaternion_json(glm::quat q) {
  return {{"$type", "Quaternion"}, {"i", json_f32(q.x)}, {"j", json_f32(q.y)}, {"k", json_f32(q.z)}, {"r", json_f32(q.w)}};
}

Json transform_json(const RigTransform& transform) {
  return {{"$type", "QsTransform"},
          {"Translation", vector4(transform.translation, 1.0f)},
          {"Rotation", quaternion_json(transform.rotation)},
          {"Scale", vector4(glm::vec3(1.0f), 1.0f)}};
}

}  // namespace

std::vector<RigBone> rig_bones(std::span<const RigJoint> joints) {
  // A joint gives its position in model space and its rotation relative to its parent; the loop
  // works out the other two values. Parents must come before their children, because a parent is
  // looked up among the bones already finished. A negative parent marks a root, whose local and
  // model transforms are equal.
  std::vector<RigBone> bones;
  bones.reserve(joints.size());
  for (const RigJoint& joint : joints) {
    RigBone bone{joint.name, joint.parent, {joint.position, joint.rotation}, {joint.position, joint.rotation}};
    if (joint.parent >= 0) {
      const RigBone& parent = bones[static_cast<std::size_t>(joint.parent)];
      // The offset from the parent is turned into the parent's own axes. With an unrotated parent
      // at (0, 0, 1) and a joint at (0, 0, 3), the local translation is (0, 0, 2).
      bone.local.translation = glm::inverse(parent.model.rotation) * (joint.position - parent.model.translation);
      // The parent's model rotation already contains those of its ancestors. Normalising keeps
      // rounding errors from building up along a long chain.
      bone.model.rotation = glm::normalize(parent.model.rotation * joint.rotation);
    }
    bones.push_back(std::move(bone));
  }
  return bones;
}

Json rig_document(std::span<const RigBone> bones, bool reference_pose_ms) {
  Json names = Json::array(), parents = Json::array(), local = Json::array(), model = Json::array();
  for (const RigBone& bone : bones) {
    names.push_back(cname(bone.name));
    parents.push_back(bone.parent);
    local.push_back(transform_json(bone.local));
    model.push_back(transform_json(bone.model));
  }
  Json root{{"boneNames", names}, {"boneParentIndexes", parents}, {"boneTransforms", local}, {"aPoseLS", local}, {"aPoseMS", model}};
  if (reference_pose_ms) root["referencePoseMS"] = model;
  root["levelOfDetailStartIndices"] = Json::array({bones.size(), bones.size()});
  return resource_document("animRig", root);
}

// [SECTION] Animation graphs

Json handle_ref(std::string_view id) { return Json{{"HandleRefId", id}}; }

Json anim_link(std::string_view type, std::string_view node_id) { return Json{{"$type", type}, {"node", handle_ref(node_id)}}; }

// Turns the first reference to each id into its definition and leaves later ones as references,
// walking depth first in document order. Definitions are entered too, so references inside them
// are resolved on the way, and a cycle ends at an id already defined.
void define_handles_at_first_use(Json& document, const std::map<std::string, Json, std::less<>>& handles) {
  std::vector<std::string> defined;
  std::vector<Json*> stack{&document};
  while (!stack.empty()) {
    Json* value = stack.back();
    stack.pop_back();
    if (value->is_object() && value->size() == 1 && value->contains("HandleRefId") && (*value)["HandleRefId"].is_string()) {
      const std::string id = (*value)["HandleRefId"].get<std::string>();
      const auto handle = handles.find(id);
      // An id without a definition stays a reference, as does one already defined. Neither has
      // children to walk.
      if (handle == handles.end() || std::find(defined.begin(), defined.end(), id) != defined.end()) continue;
      // Recorded before the children of the replacement are walked, so a node that refers to
      // itself keeps a plain reference inside its own data.
      defined.push_back(id);
      *value = Json{{"HandleId", id}, {"Data", handle->second}};
    }
    if (!value->is_structured()) continue;
    // Children are pushed last to first, so the first is popped first. Pointers already on the
    // stack stay valid, because a replacement changes only the value just popped, whose children
    // aren't pushed yet.
    for (auto it = value->end(); it != value->begin();) {
      --it;
      stack.push_back(&*it);
    }
  }
}

Json anim_graph_document(std::string_view root_id, std::span<const GraphNode> nodes, std::span<const std::string> nodes_to_init,
                         const Json& extra) {
  // Definitions are gathered apart and reach the document only where something refers to them, so
  // a node that nothing reaches is left out.
  std::map<std::string, Json, std::less<>> handles;
  for (const GraphNode& node : nodes) {
    Json data{{"$type", node.type}};
    for (auto it = node.members.begin(); it != node.members.end(); ++it) data[it.key()] = it.value();
    // emplace keeps the first of two nodes with the same id.
    handles.emplace(node.id, std::move(data));
  }
  Json references = Json::array();
  for (const std::string& id : nodes_to_init) references.push_back(handle_ref(id));
  Json root{{"rootNode", handle_ref(root_id)}, {"nodesToInit", references}};
  // Extra members come last, so they replace a rootNode or nodesToInit set above; a null extra
  // adds nothing.
  for (auto it = extra.begin(); it != extra.end(); ++it) root[it.key()] = it.value();
  Json document = resource_document("animAnimGraph", root);
  // Runs on the finished document, so references inside extra are resolved as well.
  define_handles_at_first_use(document, handles);
  return document;
}

// [SECTION] Entities

Json entity_document(const Json& components, const Json& chunks, const Json& cruid_dict) {
  Json data{{"Version", 4}, {"Chunks", chunks}};
  if (!cruid_dict.is_null()) data["CruidDict"] = cruid_dict;
  // The compiled data sits here as plain JSON under Data, unlike the result of data_buffer, which
  // holds Base64 text under Bytes.
  const Json root = {{"components", components}, {"compiledData", {{"BufferId", "0"}, {"Flags", 0}, {"Data", data}}}};
  return resource_document("entEntityTemplate", root);
}

ResourceResult<std::map<std::string, MorphTargetSpec>> morphtarget_targets_by_name(const Json& document) {
  auto decoded = morphtarget_targets(document);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::map<std::string, MorphTargetSpec> targets;
  // If two targets share a name, the later one replaces the earlier.
  for (MorphTargetSpec& target : *decoded) targets.insert_or_assign(target.name, std::move(target));
  return targets;
}

// The map is ordered by name, so of several matches the lowest name wins. The pointer refers into
// the caller's map and is valid only as long as that entry exists.
const MorphTargetSpec* target_ending(const std::map<std::string, MorphTargetSpec>& targets, std::string_view suffix) {
  for (const auto& [name, target] : targets)
    if (name.ends_with(suffix)) return &target;
  return nullptr;
}

// Applies the target's diffs to a copy of the base and returns the greatest distance to the
// expected positions. Only chunks and vertices present in both lists are compared, so callers must
// check the sizes themselves; with nothing to compare the result is 0.
float largest_target_miss(const MorphTargetSpec& target, const std::vector<std::vector<glm::vec3>>& base,
                          const std::vector<std::vector<glm::vec3>>& expected) {
  float miss = 0.0f;
  for (std::size_t chunk = 0; chunk < base.size() && chunk < expected.size(); ++chunk) {
    std::vector<glm::vec3> displaced = base[chunk];
    // A target may have fewer chunks than the base; the rest is compared undisplaced. A diff whose
    // vertex lies beyond the chunk makes at() throw std::out_of_range.
    if (chunk < target.chunks.size())
      for (const ResourceMorphDiff& diff : target.chunks[chunk]) displaced.at(diff.vertex) += diff.delta;
    for (std::size_t v = 0; v < displaced.size() && v < expected[chunk].size(); ++v)
      miss = std::max(miss, glm::length(displaced[v] - expected[chunk][v]));
  }
  return miss;
}

}  // namespace tvl::testkit
