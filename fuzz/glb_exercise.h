// Runs every GLB reader and writer over one input, for the libFuzzer target and for the corpus
// regression test of the normal suite. Memory errors are the sanitizers' to find; the checks
// here catch reads that break their own promises and writers that lose what they must keep:
// a write-back keeps the whole document (every accessor, skin, material and node) and every
// BIN byte but the ones it means to change, and the file it writes reads back the same.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "red4/glb/container.h"
#include "red4/glb/geometry.h"
#include "red4/glb/mesh.h"
#include "red4/glb/skin.h"

namespace tvl::fuzz {

namespace glb_detail {

template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

template <typename T>
bool same_bits(const std::optional<std::vector<T>>& a, const std::optional<std::vector<T>>& b) {
  return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

inline bool same_bits(const std::optional<red4::InfluenceLists>& a, const std::optional<red4::InfluenceLists>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  // field by field: Influence has padding between its joint and its weight
  const auto x = a->items(), y = b->items();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i].joint != y[i].joint || std::memcmp(&x[i].weight, &y[i].weight, sizeof(float)) != 0) return false;
  for (std::size_t v = 0; v < a->size(); ++v)
    if ((*a)[v].size() != (*b)[v].size()) return false;
  return true;
}

// What a successful read promises about its primitives.
inline std::string broken_read_promise(const red4::GlbMesh& mesh) {
  for (const red4::GlbPrimitive& primitive : mesh.primitives) {
    const std::uint32_t vertices = primitive.vertex_count();
    for (std::uint32_t index : primitive.indices)
      if (index >= vertices) return primitive.name + ": index past the vertices";
    if (primitive.normal && primitive.normal->view.count != vertices) return primitive.name + ": normal count";
    if (primitive.uv0.has_value() != primitive.uv_sources[0].has_value() ||
        primitive.uv1.has_value() != primitive.uv_sources[1].has_value())
      return primitive.name + ": texture sets without their sources";
    if ((primitive.uv0 && primitive.uv0->size() != vertices) || (primitive.uv1 && primitive.uv1->size() != vertices))
      return primitive.name + ": texture coordinate count";
    if (primitive.influence_sources[1] && !primitive.influence_sources[0]) return primitive.name + ": set 1 alone";
    if (primitive.influences) {
      if (primitive.influences->size() != vertices) return primitive.name + ": influence list count";
      for (std::size_t v = 0; v < vertices; ++v) {
        if ((*primitive.influences)[v].size() > 8) return primitive.name + ": more than 8 influences";
        for (const red4::Influence& influence : (*primitive.influences)[v])
          if (!(influence.weight > 0.0f)) return primitive.name + ": influence without weight";
      }
    }
  }
  return {};
}

// The file `written` read back holds `json` and `bin` (padded with zero bytes to 4).
inline std::string broken_file(std::span<const std::uint8_t> written, const Json& json,
                               std::span<const std::uint8_t> bin, const std::string& what) {
  auto again = red4::parse_glb_container(written);
  if (!again) return what + " does not read back: " + again.error().debug();
  if (again->json != json) return what + " reads back another document";
  if (again->bin.size() < bin.size() || again->bin.size() > bin.size() + 3 ||
      (!bin.empty() && std::memcmp(again->bin.data(), bin.data(), bin.size()) != 0))
    return what + " reads back other BIN bytes";
  for (std::size_t i = bin.size(); i < again->bin.size(); ++i)
    if (again->bin[i] != 0) return what + " pads BIN with other bytes than zero";
  return {};
}

inline glm::vec3 load_vec3(const std::vector<std::uint8_t>& bin, std::uint64_t at) {
  glm::vec3 v;
  std::memcpy(&v, bin.data() + at, sizeof v);
  return v;
}

inline void store_vec3(std::vector<std::uint8_t>& bin, std::uint64_t at, glm::vec3 v) {
  std::memcpy(bin.data() + at, &v, sizeof v);
}

// The document and BIN a write of `moved` positions must give: the file's own, with each moved
// primitive's positions (and the bounds of its POSITION accessor) and its normals turned with
// the surface, in primitive order as the writer goes. Nothing else may change.
inline std::string broken_moved_write(const red4::GlbMesh& mesh, const red4::MorphedPositions& moved,
                                      const red4::GlbContainer& written) {
  std::vector<std::uint8_t> bin = mesh.bin;
  std::set<std::uint64_t> moved_accessors;
  for (std::size_t i = 0; i < mesh.primitives.size(); ++i) {
    const red4::GlbPrimitive& primitive = mesh.primitives[i];
    std::vector<glm::vec3> before = red4::primitive_positions(mesh, primitive);
    std::vector<glm::vec3> after(moved[i].size());
    for (glm::vec3& p : before) p = red4::gltf_from_game(p);
    for (std::size_t k = 0; k < after.size(); ++k) after[k] = red4::gltf_from_game(moved[i][k]);
    if (before == after) continue;
    moved_accessors.insert(primitive.position.accessor);
    const red4::AccessorView& view = primitive.position.view;
    for (std::size_t k = 0; k < after.size(); ++k) store_vec3(bin, view.offset + k * view.stride, after[k]);
    if (primitive.normal) {
      const red4::AccessorView& normal_view = primitive.normal->view;
      std::vector<glm::vec3> normals(normal_view.count);
      for (std::size_t k = 0; k < normals.size(); ++k)
        normals[k] = load_vec3(mesh.bin, normal_view.offset + k * normal_view.stride);
      const std::vector<glm::vec3> turned = red4::transfer_normals(before, after, primitive.indices, normals);
      for (std::size_t k = 0; k < turned.size(); ++k)
        store_vec3(bin, normal_view.offset + k * normal_view.stride, turned[k]);
    }
  }
  if (written.bin.size() != bin.size()) return "moved write-back changed the BIN's size";
  for (std::size_t i = 0; i < bin.size(); ++i)
    if (written.bin[i] != bin[i]) return "moved write-back changed BIN byte " + std::to_string(i);

  // the document: the same, but for the bounds of the moved POSITION accessors (a document that is
  // no object has no accessors: it comes back as it was)
  if (!mesh.json.is_object()) return written.json == mesh.json ? std::string() : "moved write-back changed the document";
  if (!written.json.is_object() || written.json.size() != mesh.json.size()) return "moved write-back changed the document";
  for (const auto& [key, value] : mesh.json.items()) {
    const auto found = written.json.find(key);
    if (found == written.json.end()) return "moved write-back dropped `" + key + "`";
    if (key != "accessors") {
      if (*found != value) return "moved write-back changed `" + key + "`";
      continue;
    }
    // accessors that are no list belong to no primitive: they come back as they were
    if (!value.is_array()) {
      if (*found != value) return "moved write-back changed the accessors";
      continue;
    }
    if (!found->is_array() || found->size() != value.size()) return "moved write-back changed the accessors";
    for (std::size_t a = 0; a < value.size(); ++a) {
      const Json& old_accessor = value[a];
      const Json& new_accessor = (*found)[a];
      if (!moved_accessors.contains(a)) {
        if (new_accessor != old_accessor) return "moved write-back changed accessor " + std::to_string(a);
        continue;
      }
      for (const auto& [field, field_value] : old_accessor.items())
        if (field != "min" && field != "max" && (!new_accessor.contains(field) || new_accessor[field] != field_value))
          return "moved write-back changed accessor " + std::to_string(a) + "'s `" + field + "`";
      for (const auto& [field, field_value] : new_accessor.items())
        if (field != "min" && field != "max" && !old_accessor.contains(field))
          return "moved write-back added `" + field + "` to accessor " + std::to_string(a);
      if (!new_accessor.contains("min") || !new_accessor.contains("max"))
        return "moved write-back left accessor " + std::to_string(a) + " without bounds";
    }
  }
  return {};
}

// The file on disk read through the file readers: the same container and mesh (or the same
// error) as the bytes read in memory.
inline std::string broken_file_read(std::span<const std::uint8_t> data) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("corvane_glb_fuzz_" + std::to_string(::getpid()) + ".glb");
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!file) return {};  // no room for the file: nothing to compare
  }
  const auto from_file = red4::read_glb_container(path);
  const auto from_bytes = red4::parse_glb_container(data);
  if (from_file.has_value() != from_bytes.has_value())
    return "the file and its bytes read differently: " +
           (from_file ? from_bytes.error().debug() : from_file.error().debug());
  if (!from_file) {
    if (from_file.error().debug() != from_bytes.error().debug())
      return "the file and its bytes fail differently: " + from_file.error().debug() + " / " + from_bytes.error().debug();
    return {};
  }
  if (from_file->json != from_bytes->json || from_file->bin != from_bytes->bin)
    return "the file and its bytes read as other containers";
  const auto mesh_file = red4::read_glb_mesh_file(path);
  const auto mesh_bytes = red4::read_glb_mesh(data);
  if (mesh_file.has_value() != mesh_bytes.has_value()) return "the file and its bytes read as other meshes";
  if (mesh_file && (mesh_file->bin != mesh_bytes->bin || mesh_file->primitives.size() != mesh_bytes->primitives.size()))
    return "the file and its bytes read as other meshes";
  return {};
}

}  // namespace glb_detail

// Reads the input; when it reads, writes it back unchanged (the same document and BIN, which
// must read back the same), moved (only the moved positions, their bounds and normals change),
// with its texture coordinates, and with a new cloth bone. Returns what broke, or "".
inline std::string exercise_glb(std::span<const std::uint8_t> data) {
  using namespace red4;
  if (std::string broken = glb_detail::broken_file_read(data); !broken.empty()) return broken;
  auto mesh = read_glb_mesh(data);
  if (!mesh) return {};
  if (std::string broken = glb_detail::broken_read_promise(*mesh); !broken.empty()) return broken;

  const std::vector<Submesh> submeshes = glb_submeshes(*mesh);
  (void)top_lod_mask(*mesh);
  (void)submesh_uvs(*mesh);
  (void)submesh_influences(*mesh);
  const std::size_t joint_count = skin_joint_names(*mesh).size();

  // unchanged positions: the same document and BIN, in a file that reads back the same
  MorphedPositions same;
  for (const Submesh& submesh : submeshes) same.push_back(submesh.positions);
  auto unchanged = apply_geometry(*mesh, same, GlbWriteOptions{});
  if (!unchanged) return "unchanged write-back failed: " + unchanged.error().debug();
  if (unchanged->json != mesh->json) return "unchanged write-back changed the document";
  if (unchanged->bin != mesh->bin) return "unchanged write-back changed the BIN";
  const std::vector<std::uint8_t> unchanged_file = write_glb_container(unchanged->json, unchanged->bin);
  if (std::string broken = glb_detail::broken_file(unchanged_file, mesh->json, mesh->bin, "unchanged write-back");
      !broken.empty())
    return broken;
  auto again = read_glb_mesh(unchanged_file);
  if (!again) return "unchanged write-back does not read back: " + again.error().debug();
  if (again->primitives.size() != mesh->primitives.size()) return "unchanged write-back lost primitives";
  const std::vector<Submesh> again_submeshes = glb_submeshes(*again);
  for (std::size_t i = 0; i < mesh->primitives.size(); ++i) {
    const GlbPrimitive& before = mesh->primitives[i];
    const GlbPrimitive& after = again->primitives[i];
    if (before.name != after.name || before.indices != after.indices ||
        !glb_detail::same_bits(submeshes[i].positions, again_submeshes[i].positions) ||
        !glb_detail::same_bits(before.uv0, after.uv0) || !glb_detail::same_bits(before.uv1, after.uv1) ||
        !glb_detail::same_bits(before.influences, after.influences))
      return "unchanged write-back changed " + before.name;
  }

  // moved positions: only they, their bounds and the normals around them change
  MorphedPositions moved = same;
  for (auto& positions : moved)
    for (glm::vec3& p : positions) p += glm::vec3(0.001f, -0.002f, 0.003f);
  auto moved_container = apply_geometry(*mesh, moved, GlbWriteOptions{});
  if (!moved_container) return "moved write-back failed: " + moved_container.error().debug();
  if (std::string broken = glb_detail::broken_moved_write(*mesh, moved, *moved_container); !broken.empty())
    return broken;
  const std::vector<std::uint8_t> moved_file = write_glb_container(moved_container->json, moved_container->bin);
  if (std::string broken = glb_detail::broken_file(moved_file, moved_container->json, moved_container->bin,
                                                   "moved write-back");
      !broken.empty())
    return broken;

  // the texture coordinates written back as they were read read back the same, but where a file
  // lays them over the positions or normals the same write moves (valid glTF, though no exporter
  // writes it): those bytes hold the moved values
  std::vector<std::optional<std::vector<glm::vec2>>> uvs;
  for (const GlbPrimitive& primitive : mesh->primitives) uvs.push_back(primitive.uv0);
  auto uv_bytes = write_glb_geometry(*mesh, moved, GlbWriteOptions{0, uvs});
  if (!uv_bytes) return "moved write-back with texture coordinates failed: " + uv_bytes.error().debug();
  std::vector<bool> moved_bytes(mesh->bin.size(), false);
  const auto mark = [&](std::uint64_t offset, std::uint64_t stride, std::uint64_t count, std::uint64_t size) {
    for (std::uint64_t k = 0; k < count; ++k)
      for (std::uint64_t b = 0; b < size; ++b) moved_bytes[offset + k * stride + b] = true;
  };
  for (const GlbPrimitive& primitive : mesh->primitives) {
    mark(primitive.position.view.offset, primitive.position.view.stride, primitive.vertex_count(), 12);
    if (primitive.normal)
      mark(primitive.normal->view.offset, primitive.normal->view.stride, primitive.normal->view.count, 12);
  }
  const auto laid_over_moved = [&](const GlbPrimitive& primitive) {
    const UvSource& source = *primitive.uv_sources[0];
    for (std::uint64_t k = 0; k < primitive.vertex_count(); ++k)
      for (std::uint64_t b = 0; b < 8; ++b)
        if (moved_bytes[source.offset + k * source.stride + b]) return true;
    return false;
  };
  if (auto uv_mesh = read_glb_mesh(*uv_bytes)) {
    for (std::size_t i = 0; i < mesh->primitives.size() && i < uv_mesh->primitives.size(); ++i)
      if (mesh->primitives[i].uv0 && !laid_over_moved(mesh->primitives[i]) &&
          !glb_detail::same_bits(mesh->primitives[i].uv0, uv_mesh->primitives[i].uv0))
        return "texture coordinates written back read back changed in " + mesh->primitives[i].name;
  }

  // a cloth bone taking half of every skinned vertex
  if (joint_count < 65535) {
    const ClothBone bone[] = {{"fuzz_dangle", glm::quat(1, 0, 0, 0), {0.0f, 0.1f, 0.2f}}};
    std::vector<std::optional<InfluenceLists>> influences;
    for (const GlbPrimitive& primitive : mesh->primitives) {
      if (!primitive.influence_sources[0]) {
        influences.emplace_back();
        continue;
      }
      InfluenceLists lists;
      const Influence halves[] = {{0, 0.5f}, {static_cast<std::uint16_t>(joint_count), 0.5f}};
      for (std::uint32_t v = 0; v < primitive.vertex_count(); ++v) lists.push_vertex(halves);
      influences.push_back(std::move(lists));
    }
    auto rewritten = rewrite_glb_skin(*mesh, moved, bone, influences);
    if (rewritten) (void)read_glb_mesh(*rewritten);
  }
  return {};
}

}  // namespace tvl::fuzz
