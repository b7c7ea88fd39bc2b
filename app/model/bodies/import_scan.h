// What a body import is made of before anything runs: the scan of the chosen body mesh or mod
// archive into rows of the Import Body window, the names proposed for them, and the folders
// the imported bodies get. Pure apart from reading the chosen file and the folders around it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/settings/settings.h"
#include "red4/game/body_scan.h"

namespace tvl::app::bodies {

// Where a candidate body lies: inside a mod archive, or as a loose .mesh file.
using SourceKind = red4::FoundBodySource;

// One row of the Import Body window.
struct ImportCandidate {
  SourceKind source_kind = SourceKind::InArchive;
  std::filesystem::path source;  // the archive or the mesh file
  std::string name;              // the proposed name, editable
  size_t replaces = 0;           // the replaced GAME_BODIES row
  bool replaces_known = false;   // found from the body's own depot path (else guessed, pickable)
  bool has_morphtarget = false;  // a .morphtarget comes with the body
  bool ticked = false;           // the row is imported
};

// The Import Body window's state (the App's `windows.import_body`).
struct ImportDialogState {
  std::filesystem::path source;  // the chosen file
  std::vector<ImportCandidate> candidates;
  std::optional<std::string> error;  // why the archive scan failed
};

// The work for one ticked row, copied to the worker.
struct ImportJob {
  std::string name;                  // the row's name, trimmed
  std::string replaces;              // the replaced game body's catalogue depot path
  std::filesystem::path folder;      // the body's own folder under imported/
  std::filesystem::path source;      // the archive or mesh file
  std::optional<std::string> inner;  // the body's depot path inside the archive; none for a mesh
};

// One body's outcome of an import: its name and its record, or the full text of the failure.
struct ImportResult {
  std::string name;
  std::expected<settings::ImportedBody, std::string> body;
};

// The GAME_BODIES row whose depot path equals `depot_path` ignoring ASCII case; row 0 (the
// plain feminine player body) when none does.
size_t known_body_index(std::string_view depot_path);

// The last component of `path` as text when it can name a mod: none when the path has none or
// it is one of the generic folder names of the game's layout (pc, mod, base, archive, ...).
std::optional<std::string> mod_folder_name(const std::filesystem::path& path);

// The name a body from the file at `path` gets: a REDmod info.json name up to 8 folders up,
// else the file's stem when its folder has an own name, else the first own folder name upward
// (Vortex numbers dropped), else the stem.
std::string mod_name_of(const std::filesystem::path& path);

// The Source column of a row: the mesh's path, or "In {}" with the archive's path.
std::string candidate_source_text(const ImportCandidate& candidate);

// The first of parent/safe, parent/safe_2, parent/safe_3 ... that does not exist, where `safe`
// is the sanitized mod name of `name`. Nothing is created.
std::filesystem::path unique_folder(const std::filesystem::path& parent, std::string_view name);

// unique_folder that also passes over the folders in `taken` (those of the same import), so
// that two rows of one name, or two names that sanitize alike, get safe and safe_2.
std::filesystem::path unique_folder_besides(const std::filesystem::path& parent, std::string_view name,
                                            std::span<const std::filesystem::path> taken);

// The rows for a chosen file: a .mesh (any case) as one loose body, anything else scanned as a
// mod archive or folder. Never fails: a scan failure lands in `error` with no rows ("... is
// not a regular file" for a pipe or a device, whatever its name).
ImportDialogState scan_import_source(const std::filesystem::path& path);

}  // namespace tvl::app::bodies
