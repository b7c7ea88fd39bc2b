// Moving hand-installed mods out of the game folder into a backup folder of their own (one per
// move, named by the second it was made), with a restore.json that says where every file came
// from, listing those backups, and putting one back. Files are moved by renaming; only where a
// rename cannot cross file systems is a file copied, proven equal by size and SHA-256, and then
// its source deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "red4/error.h"
#include "red4/mods/conflicts.h"

namespace tvl::red4 {

// The manifest in every backup folder.
inline constexpr std::string_view kRestoreManifestName = "restore.json";

// The result of a move: the backup folder and each file moved as (from, to), in move order.
// `stopped` is the failure that ended a move some of whose files could not be moved back: those
// stay in the backup, listed in its restore.json.
struct MovedMods {
  std::filesystem::path folder;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved;
  std::optional<Red4Error> stopped;
};

// The result of a restore: the number of files put back, or why not all of them went back.
using RestoreOutcome = Red4Result<std::size_t>;

// The file-system calls moves and restores make; tests replace them to fail on purpose.
struct MoveSeams {
  // Renames `from` to `to` (rename(2)); the error, or none.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Copies `from` into the new file `to` (never an existing one) with its mode, and flushes it.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> copy;
  // Whole seconds since the Unix epoch (0 before it).
  std::function<std::int64_t()> now_seconds;
};

// The system's rename, a flushed exclusive copy and the system clock.
MoveSeams system_move_seams();

// Moves the files of `rows` (Vortex rows, vanished files and repeats skipped; a REDmod's
// info.json follows its first archive) from `game_dir` into a new backup folder below
// `backup_root`, keeping their paths relative to the game folder. restore.json, listing every
// file about to move, is written and flushed to disk before the first rename, so a move cut
// short (a kill, a crash) leaves a restore point; it is written again once the moves are done.
// A manifest that cannot be written moves nothing. A move that fails moves back what it moved
// and returns the error (Io, or Unsupported "{} is not inside the game folder"); when some
// files cannot go back, the result lists them with `stopped` set.
Red4Result<MovedMods> move_mods_aside(const std::filesystem::path& game_dir, std::span<const ConflictingMod* const> rows,
                                      const std::filesystem::path& backup_root,
                                      const MoveSeams& seams = system_move_seams());

// The backup folders below `backup_root` that hold a restore.json, sorted (oldest first).
// Never fails: a root that cannot be read lists nothing.
std::vector<std::filesystem::path> list_moved_mod_backups(const std::filesystem::path& backup_root);

// `entry` when it holds a restore.json, else nothing.
std::optional<std::filesystem::path> restore_point_of_folder(const std::filesystem::path& entry);

// Puts the files of one backup back where restore.json says they came from. Entries whose file
// is gone are dropped; entries whose place is taken stay in a rewritten restore.json and give
// Unsupported "restored {}; still in the way: {}". When nothing is left, restore.json and the
// emptied folders are removed. Io for read, write and move failures; Format "{}: {}" (the
// folder, the reader's fault) for a restore.json that is not JSON.
RestoreOutcome restore_moved_mods(const std::filesystem::path& backup_folder,
                                  const MoveSeams& seams = system_move_seams());

// One entry of a restore.json as read: where the file came from and where it lies in the
// backup. Only an `owned` entry (`to` inside the backup folder, `from` a full path) is ever put
// back; any other stays listed as the manifest holds it (`entry`).
struct RestoreEntry {
  Json entry;
  std::filesystem::path from;
  std::filesystem::path to;
  bool owned = false;
};

// The entries of a restore.json text in order, judged against the backup folder `owner` (a
// full, normalised path); entries that are not objects with text "from" and "to" are skipped and
// a text that is no array has none. The parser's message when the text is not JSON.
std::expected<std::vector<RestoreEntry>, std::string> read_restore_manifest(std::string_view text,
                                                                             const std::filesystem::path& owner);

// The restore.json text of (from, to) entries: two-space pretty JSON, "[]" when empty, no final
// line break.
std::string restore_manifest_text(std::span<const std::pair<std::filesystem::path, std::filesystem::path>> moved);

}  // namespace tvl::red4
