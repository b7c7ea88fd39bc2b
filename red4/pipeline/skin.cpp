// Skin texture lookup through a body mesh's material chain.
#include "red4/pipeline/skin.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/path_checks.h"
#include "core/base/text.h"
#include "red4/game/body_scan.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/json.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// The material-instance keys that may hold the diffuse texture, in the order they are tried.
constexpr std::string_view kDiffuseKeys[] = {"Albedo", "BaseColor", "DiffuseTexture", "Diffuse"};

// A member of an object, or null (also for a value that is not an object).
const Json* child(const Json* value, const std::string& key) {
  // Null passes straight through, so calls can be nested along a JSON path and a single null test
  // at the end covers a missing key or a wrong type at any level.
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// An element of an array, or null.
const Json* element(const Json* value, std::uint64_t index) {
  // The index is compared at its full 64 bits before the cast to size_t, so a huge number from the
  // document ends as null instead of being cut down to a valid element.
  if (value == nullptr || !value->is_array() || index >= value->size()) return nullptr;
  return &(*value)[static_cast<size_t>(index)];
}

// Mesh and material documents are both entered here. material_texture_lookup takes the chunk
// itself, since a local instance inside a mesh has no such wrapper.
const Json* root_chunk_of(const Json& document) { return child(child(&document, "Data"), "RootChunk"); }

// A name: its "$value" when that is a string, else the value itself when it is a string.
std::optional<std::string> name_text(const Json* value) {
  if (const Json* text = child(value, "$value"); text != nullptr && text->is_string()) return text->get<std::string>();
  if (value != nullptr && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// An entry's "index": a non-negative integer, anything else 0.
std::uint64_t entry_index(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return 0;
  // Read as unsigned first: a value above the signed 64-bit range would otherwise come out
  // negative and be turned into 0.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const std::int64_t signed_index = value->get<std::int64_t>();
  return signed_index < 0 ? 0 : static_cast<std::uint64_t>(signed_index);
}

// "isLocalInstance": the integer 1 or true.
bool is_local_instance(const Json* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  return value->is_number_integer() && value->get<std::int64_t>() == 1;
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  // The size test has to come first; with a text shorter than the suffix the subtraction would
  // wrap around and substr would throw.
  return text.size() >= suffix.size() && ascii_iequal(text.substr(text.size() - suffix.size()), suffix);
}

// `path` with its extension replaced.
fs::path with_extension(const fs::path& path, std::string_view extension) {
  // Only the part after the last dot is replaced, and the dot is added: "body.mesh" with
  // "diffuse.png" gives "body.diffuse.png", and that with "none" gives "body.diffuse.none". The
  // marker and the note are derived from the PNG's path this way.
  return fs::path(path).replace_extension(extension);
}

Red4Result<void> write_empty_marker(const fs::path& marker) {
  // A bare file name has no parent path, so there is no folder to create.
  if (marker.has_parent_path())
    if (auto made = create_folders(marker.parent_path()); !made) return made;
  return write_file_replacing(marker, "");
}


}  // namespace

// Works in three stages: answer from the files beside `out`, walk the materials to a texture path,
// then fetch and export that texture. An error return leaves the work folder behind; the next
// lookup with a source for the same `out` empties it before use.
Red4Result<std::optional<fs::path>> find_skin_texture(const PipelineContext& ctx, const fs::path& mesh,
                                                      const std::optional<ModSource>& source, const fs::path& out,
                                                      const StatusFn& status) {
  const fs::path none = with_extension(out, "none");
  // The PNG is tested before the marker, so it wins if both exist.
  if (is_file(out)) return out;
  if (is_file(none)) return std::nullopt;

  send_status(status, kFindSkinStage);
  SkinLookup lookup{ctx, source, ArchiveIndex(), texture_work_folder(ctx, out), extract_folder(ctx)};
  if (source) {
    // this lookup's own folder, emptied of whatever an interrupted earlier one left
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // present and is removed. remove_all deletes a link, not what it points to.
    if (fs::exists(fs::symlink_status(lookup.work, ec))) {
      fs::remove_all(lookup.work, ec);
      if (ec) return std::unexpected(Red4Error::io(ec));
    }
    if (auto made = create_folders(lookup.work); !made) return std::unexpected(made.error());
    if (source->kind == ModSource::Kind::Archive) {
      auto index = read_archive_index(source->path);
      if (!index) return std::unexpected(index.error());
      lookup.index = std::move(*index);
    }
  }

  // follow the material chain
  auto document = read_wolvenkit_json(ctx.runner, mesh);
  if (!document) return std::unexpected(document.error());
  MaterialLookup step = mesh_material_lookup(*document);
  // The mesh may lead through a.mi, b.mi and c.mi to d.mi. If d.mi names a texture, the loop ends
  // with it; if it names a fifth .mi, the step stays Material and the test after the loop answers
  // none. The limit also ends a chain that leads back to itself.
  for (int read = 0; step.kind == MaterialLookup::Kind::Material && read < kSkinMaterialFilesMax; ++read) {
    auto material = fetch_skin_file(lookup, step.depot_path);
    if (!material) return std::unexpected(material.error());
    if (!*material) {
      // A material that neither source holds is a dead end, not an error, so it leads to the
      // marker.
      step = MaterialLookup();
      break;
    }
    auto instance = read_wolvenkit_json(ctx.runner, (*material)->local);
    if (!instance) return std::unexpected(instance.error());
    const Json* root = root_chunk_of(*instance);
    step = root ? material_texture_lookup(*root) : MaterialLookup();
  }
  // a finished lookup's folder goes: no later lookup of this output ever empties it
  const auto drop_work = [&] {
    // Without a source this lookup made no work folder; its game files lie in the extract folder
    // and stay there for later lookups.
    if (!source) return;
    std::error_code ignored;
    fs::remove_all(lookup.work, ignored);
  };
  const auto answer_none = [&]() -> Red4Result<std::optional<fs::path>> {
    // The marker is written first, so a failed write keeps the work folder and returns the error.
    // Once the answer is on disk, a failed removal no longer matters.
    if (auto written = write_empty_marker(none); !written) return std::unexpected(written.error());
    drop_work();
    return std::nullopt;
  };
  if (step.kind != MaterialLookup::Kind::Texture) return answer_none();
  auto texture = fetch_skin_file(lookup, step.depot_path);
  if (!texture) return std::unexpected(texture.error());
  // The materials named a texture, but neither the mod nor the game holds it: this too is
  // remembered as none.
  if (!*texture) return answer_none();

  send_status(status, kExportSkinStage);
  auto png = export_texture_png(ctx, (*texture)->local);
  if (!png) return std::unexpected(png.error());
  // the PNG's presence means "done", so the note goes first and the PNG arrives whole
  if (out.has_parent_path())
    if (auto made = create_folders(out.parent_path()); !made) return std::unexpected(made.error());
  // If the copy below fails, the note stays without its PNG. That does no harm to the cache, since
  // the next call tests only the PNG and the marker and so runs the lookup again.
  if (auto noted = write_skin_note(with_extension(out, "from"), (*texture)->note); !noted)
    return std::unexpected(noted.error());
  if (auto copied = copy_file_replacing(*png, out); !copied) return std::unexpected(copied.error());
  // With a mod source the fetched texture can lie in the work folder, so the folder goes only
  // after the PNG has been copied out.
  drop_work();
  return out;
}

Red4Result<std::optional<fs::path>> find_body_skin_texture(const PipelineContext& ctx, const ExportedMesh& mesh,
                                                           const StatusFn& status) {
  return find_skin_texture(ctx, mesh.mesh, std::nullopt, with_extension(mesh.mesh, "diffuse.png"), status);
}

Red4Result<std::optional<fs::path>> find_skin_texture_at(const PipelineContext& ctx, const fs::path& mesh,
                                                         const std::optional<ModSource>& source, const fs::path& out,
                                                         const StatusFn& status) {
  return find_skin_texture(ctx, mesh, source, out, status);
}

fs::path skin_source_note_path(const fs::path& mesh) { return with_extension(mesh, "diffuse.from"); }

fs::path texture_work_folder(const PipelineContext& ctx, const fs::path& out) {
  // The path is hashed as spelled, so a relative and an absolute spelling of one output give
  // different folders. Short hashes are padded with zeros: 0xab becomes 00000000000000ab.
  return ctx.cache / kTextureWorkFolder / fmt::format("{:016x}", fnv1a64(out.native()));
}

std::optional<ModSource> body_root_of_mesh_file(const fs::path& file) {
  const std::string extension = file.extension().string();
  if (extension.empty()) return std::nullopt;
  if (!ascii_iequal(extension, ".mesh")) return ModSource::archive(file);
  const std::optional<std::string_view> body = known_base_body_path(file);
  if (!body) return std::nullopt;
  // the depot path's k separators put its tree k + 1 folders above the file
  const auto levels = std::count(body->begin(), body->end(), '\\') + 1;
  // For base\characters\common\base_bodies\man_big\x.mesh there are 5 separators, so 6 steps:
  // man_big, base_bodies, common, characters, base, and then the folder that holds base.
  fs::path root = file;
  for (std::ptrdiff_t level = 0; level < levels; ++level) {
    // A relative path runs out of parents, while a filesystem root is its own parent; without the
    // second test the loop would stay at the root and return it as the mod folder.
    if (!root.has_parent_path() || root.parent_path() == root) return std::nullopt;
    root = root.parent_path();
  }
  return ModSource::folder(std::move(root));
}

// Only absence from the mod falls through to the game. A failed copy or unbundle is returned as an
// error, so a game file never silently replaces one the mod holds.
Red4Result<std::optional<SkinFile>> fetch_skin_file(const SkinLookup& lookup, std::string_view depot_path) {
  if (lookup.source && lookup.source->kind == ModSource::Kind::Folder) {
    const fs::path candidate = depot_to_local_path(lookup.source->path, depot_path);
    if (is_file(candidate)) {
      // copied into the work folder, so its JSON and PNG never land in the user's mod
      const fs::path copy = depot_to_local_path(lookup.work, depot_path);
      if (auto made = create_folders(copy.parent_path()); !made) return std::unexpected(made.error());
      if (auto copied = copy_file_replacing(candidate, copy); !copied) return std::unexpected(copied.error());
      TVL_INFO(kPipelineLogTarget, "{}: from the mod", depot_path);
      std::error_code ec;
      // The note names the original in the mod, not the working copy; when the path cannot be made
      // absolute, it is used as given.
      const fs::path full = fs::absolute(candidate, ec);
      return SkinFile{copy, display_path(ec ? candidate : full)};
    }
  } else if (lookup.source && !lookup.index.empty() && lookup.index.contains_path(depot_path)) {
    // The index has already listed the path, so no unbundle is run for files the archive lacks. If
    // the run still yields nothing, the game is tried below.
    auto unbundled = unbundle_from_archive(lookup.ctx, lookup.source->path, depot_path, lookup.work);
    if (!unbundled) return std::unexpected(unbundled.error());
    if (*unbundled) {
      TVL_INFO(kPipelineLogTarget, "{}: from the mod", depot_path);
      return SkinFile{**unbundled, fmt::format("{}\\{}", display_path(lookup.source->path), depot_path)};
    }
  }

  // the game: unbundled into extract once, through a private folder
  const fs::path local = depot_to_local_path(lookup.extract, depot_path);
  if (!is_file(local))
    if (auto output = unbundle_game_file(lookup.ctx, depot_path); !output) return std::unexpected(output.error());
  // Tested again because an unbundle can succeed without producing the file; that gives nothing
  // instead of an error.
  if (is_file(local)) return SkinFile{local, std::string(depot_path)};
  return std::nullopt;
}

MaterialLookup mesh_material_lookup(const Json& document) {
  // Example: the first chunk material is "skin", and the entry of that name has index 2. If it is
  // a local instance, element 2 of the local materials is searched at once; if not, element 2 of
  // externalMaterials gives the .mi to read next.
  const Json* root = root_chunk_of(document);
  const Json* appearance = element(child(root, "appearances"), 0);
  const std::optional<std::string> name =
      name_text(element(child(child(appearance, "Data"), "chunkMaterials"), 0));
  if (!appearance || !name) return {};

  const Json* entries = child(root, "materialEntries");
  if (entries == nullptr || !entries->is_array()) return {};
  // The first entry of that name wins. `name` holds a value here, so an entry without a readable
  // name can't match.
  const auto entry = std::find_if(entries->begin(), entries->end(),
                                  [&](const Json& e) { return name_text(child(&e, "name")) == name; });
  if (entry == entries->end()) return {};

  const std::uint64_t index = entry_index(child(&*entry, "index"));
  if (is_local_instance(child(&*entry, "isLocalInstance"))) {
    const Json* instance = element(child(child(root, "localMaterialBuffer"), "materials"), index);
    return instance ? material_texture_lookup(*instance) : MaterialLookup();
  }
  const Json* external = element(child(root, "externalMaterials"), index);
  const std::optional<std::string> path = external ? depot_path_value(*external) : std::nullopt;
  if (path && ends_with_ascii_ci(*path, ".mi")) return MaterialLookup::material(*path);
  return {};
}

MaterialLookup material_texture_lookup(const Json& instance) {
  // Elements form the outer loop, so their order counts before the key order: a "Diffuse" in the
  // first element beats an "Albedo" in the second. A path that isn't an .xbm is passed over and
  // the search goes on.
  if (const Json* values = child(&instance, "values"); values != nullptr && values->is_array())
    for (const Json& value : *values)
      for (const std::string_view key : kDiffuseKeys) {
        const Json* slot = child(&value, std::string(key));
        const std::optional<std::string> path = slot ? depot_path_value(*slot) : std::nullopt;
        if (path && ends_with_ascii_ci(*path, ".xbm")) return MaterialLookup::texture(*path);
      }
  // The base is only named here, not followed; find_skin_texture reads it, which keeps the file
  // limit in one place.
  const Json* base = child(&instance, "baseMaterial");
  const std::optional<std::string> path = base ? depot_path_value(*base) : std::nullopt;
  if (path && ends_with_ascii_ci(*path, ".mi")) return MaterialLookup::material(*path);
  return {};
}

std::optional<std::string> depot_path_value(const Json& value) {
  const Json* text = child(child(&value, "DepotPath"), "$value");
  if (text == nullptr || !text->is_string()) return std::nullopt;
  std::string path = text->get<std::string>();
  if (path.empty() || path == "0") return std::nullopt;
  return path;
}

Red4Result<void> write_skin_note(const fs::path& note, std::string_view text) {
  return write_file_replacing(note, text);
}

}  // namespace tvl::red4
