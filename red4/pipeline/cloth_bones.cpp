// Cloth-bone fixup over the imported garments: one "convert s" and one "convert d" run for
// the whole list.
#include "red4/pipeline/cloth_bones.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/path_checks.h"
#include "red4/glb/mesh.h"
#include "red4/morphtarget/json.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/json.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// The value the game gives a bone that every level of detail keeps.
constexpr int kAllLodsBoneMask = 1;

// Best-effort delete for clean-up paths: a missing file or a failed removal is swallowed, so the
// error being reported stays the one the caller sees.
void remove_bone_file_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// Takes a garment out of the build: its mesh leaves the mod folder and `files`, its note goes
// to `left_out`.
void leave_out(const ClothFixupEntry& entry, std::string note, std::vector<std::string>& files,
               std::vector<std::string>& left_out) {
  remove_bone_file_quietly(entry.mesh_file);
  remove_equal_strings(files, entry.mesh->depot_path);
  left_out.push_back(std::move(note));
}

// The serialised document of entry i. The CLI exits 0 after a failed conversion and may leave
// an empty or cut-off JSON: such a file is deleted and counts as not serialised.
Red4Result<Json> serialized_document(const fs::path& json_file, std::string_view output) {
  // One error serves both failures below. It quotes the end of the whole run's output, which
  // covers the full list, so the quoted lines may concern another entry.
  const auto not_serialized = [&] { return tool_error("convert", "the mesh was not serialized", output); };
  auto text = read_whole_file(json_file, kWolvenKitJsonLimit);
  if (!text) return std::unexpected(not_serialized());
  auto document = parse_wolvenkit_json(*text);
  if (!document) {
    TVL_DEBUG(kPipelineLogTarget, "convert s left an unusable {}: {}", display_path(json_file), document.error().text());
    // The rebuild is handed the whole folder, so the broken JSON has to be gone before that run
    // starts.
    remove_bone_file_quietly(json_file);
    return std::unexpected(not_serialized());
  }
  return document;
}

}  // namespace

void remove_equal_strings(std::vector<std::string>& list, std::string_view text) {
  std::erase_if(list, [&](const std::string& entry) { return entry == text; });
}

// All checks come before the first write, so a document that fails them leaves both the JSON and
// the mesh copy on disk untouched. The caller then simply never copies that entry's result back.
Red4Result<void> fix_cloth_bone_masks(const BuildMesh& mesh, const fs::path& json_file, const fs::path& mesh_copy,
                                      Json& document) {
  auto glb = read_glb_source(mesh.glb);
  if (!glb) return std::unexpected(glb.error());
  auto gltf = read_glb_mesh(*glb);
  if (!gltf) return std::unexpected(gltf.error());
  const std::size_t joints = skin_joint_names(*gltf).size();

  Json* root = find_json_pointer(document, "/Data/RootChunk");
  if (root == nullptr || !root->is_object()) return std::unexpected(Red4Error::format("mesh: no root chunk"));
  const auto bone_names = root->find("boneNames");
  // A missing or non-array "boneNames" counts as zero bones, so it fails the comparison below
  // unless the glTF has no joints either.
  const std::size_t bones = bone_names != root->end() && bone_names->is_array() ? bone_names->size() : 0;
  if (bones != joints)
    return std::unexpected(Red4Error::format(
        fmt::format("mesh has {} bones, expected {}: the import did not take the joints", bones, joints)));
  const auto mask = root->find("lodBoneMask");
  if (mask == root->end() || !mask->is_array()) return std::unexpected(Red4Error::format("mesh: no lodBoneMask"));
  // This is a reference into `document`, not a copy: the resizing below changes the very tree that
  // is serialised afterwards.
  Json::array_t& entries = mask->get_ref<Json::array_t&>();
  // At most one of the two steps acts, and entries within the joint count keep their values. With
  // 64 joints, a mask of 60 gains four 1s, while a mask of 70 loses its last six entries.
  if (entries.size() > joints) entries.resize(joints);
  while (entries.size() < joints) entries.emplace_back(kAllLodsBoneMask);

  if (auto written = write_file_replacing(json_file, to_json_text(document)); !written) return written;
  std::error_code ec;
  // Runs after the JSON is safely written, and a copy that is already gone is no error. A copy
  // that cannot be deleted must fail the entry, since the caller takes its later presence as proof
  // of a rebuild.
  fs::remove(mesh_copy, ec);
  if (ec) return std::unexpected(Red4Error::io(ec));
  return {};
}

// Works in two passes around the two CLI runs: the first repairs each document and notes the
// indexes that succeeded, the second copies the rebuilt meshes of those back. Meshes in the mod
// folder are overwritten only in the second pass. An error return undoes nothing, so `files` and
// `left_out` may already have changed.
Red4Result<void> run_cloth_bone_fixup(const WolvenKitRunner& runner, std::span<const ClothFixupEntry> entries,
                                      const fs::path& build_folder, std::vector<std::string>& files,
                                      std::vector<std::string>& left_out) {
  const fs::path fixup = build_folder / kFixupFolder;
  if (auto made = create_folders(fixup); !made) return made;
  // Naming by index keeps two garments with the same file name apart and ties each result to its
  // entry.
  const auto copy_of = [&](std::size_t i) { return fixup / fmt::format("{}.mesh", i); };
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (auto copied = copy_file_replacing(entries[i].mesh_file, copy_of(i)); !copied) return copied;

  auto serialized = runner.run(convert_to_json_args(fixup));
  if (!serialized) return std::unexpected(serialized.error());

  std::vector<std::size_t> kept;
  kept.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::path json_file = json_file_of(copy_of(i));
    auto document = serialized_document(json_file, *serialized);
    // A document that could not be read passes its error on in the same variable, so both kinds of
    // failure share the branch that leaves the garment out.
    const Red4Result<void> fixed = document ? fix_cloth_bone_masks(*entries[i].mesh, json_file, copy_of(i), *document)
                                            : Red4Result<void>(std::unexpected(document.error()));
    if (fixed) {
      kept.push_back(i);
      continue;
    }
    const std::string& depot_path = entries[i].mesh->depot_path;
    TVL_WARN(kPipelineLogTarget, "{}: {}", depot_path, fixed.error().display());
    leave_out(entries[i], fmt::format("{}: {}", depot_path, fixed.error().display()), files, left_out);
  }
  // With no repaired document there is nothing to rebuild, and the second CLI run is spared.
  if (kept.empty()) return {};

  auto rebuilt = runner.run(convert_from_json_args(fixup));
  if (!rebuilt) return std::unexpected(rebuilt.error());
  for (std::size_t i : kept) {
    // The repair deleted this copy, so a file found here was written by the rebuild. A missing one
    // costs only this garment, not the build.
    if (is_file(copy_of(i))) {
      if (auto copied = copy_file_replacing(copy_of(i), entries[i].mesh_file); !copied) return copied;
      continue;
    }
    const std::string& depot_path = entries[i].mesh->depot_path;
    TVL_WARN(kPipelineLogTarget, "{}: not rebuilt after padding its bone masks\n{}", depot_path,
             last_output_lines(*rebuilt));
    leave_out(entries[i], depot_path, files, left_out);
  }
  return {};
}

}  // namespace tvl::red4
