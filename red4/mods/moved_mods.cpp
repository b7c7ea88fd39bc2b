// Mods moved aside and back. A backup folder is never reused: it is made exclusively, and a
// second move within the same second takes "<seconds>-1", "<seconds>-2", ..., which sort after
// "<seconds>" and before the next second. A restore removes only restore.json and folders left
// empty, so no file it does not list is ever deleted.
#include "red4/mods/moved_mods.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/file_sha256.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/owned_folder.h"
#include "core/base/text.h"
#include "red4/game/mod_output.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMovedModsLogTarget = "tvl_red4::conflicts";
// restore.json lists one line pair per moved file; far larger is not ours.
constexpr FileSizeLimit kRestoreManifestLimit{64ull << 20, "restore manifests"};
// Backup folders tried within one second before giving up.
constexpr int kSameSecondFolders = 10'000;
constexpr size_t kCopyBytes = 262'144;

using MovedPair = std::pair<fs::path, fs::path>;

bool exists_as_entry(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// The path below `base` when `path` starts with all of base's components and has more, none
// of them "..".
std::optional<fs::path> relative_inside(const fs::path& path, const fs::path& base) {
  for (const fs::path& component : path)
    if (component == "..") return std::nullopt;
  return relative_below(path, base);
}

Red4Error io_error(int error_number) { return Red4Error::io_errno(error_number); }

// Writes restore.json through a new temporary sibling "restore.json.tmp-<pid>-<n>", so an entry
// left in the folder is never written through.
Red4Result<void> write_restore_manifest(const fs::path& folder, std::string_view text) {
  const fs::path target = folder / kRestoreManifestName;
  if (auto written = replace_with_bytes(target, text, new_temporary_sibling(target, "json.tmp")); !written)
    return std::unexpected(io_error(written.error().os_error));
  // the folder too, so the manifest's name is on disk before any file is renamed after it
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(io_error(synced));
  return {};
}

// Size and SHA-256 of two files agree.
bool same_contents(const fs::path& a, const fs::path& b) {
  std::error_code ec_a, ec_b;
  const auto size_a = fs::file_size(a, ec_a);
  const auto size_b = fs::file_size(b, ec_b);
  if (ec_a || ec_b || size_a != size_b) return false;
  const auto hash_a = file_sha256(a);
  const auto hash_b = file_sha256(b);
  return hash_a && hash_b && *hash_a == *hash_b;
}

// Moves one file by renaming; across file systems (EXDEV) by a copy beside the target (a new
// file "<name>.tmp-<pid>-<n>") that is checked against the source, renamed to the target, and
// only then the source deleted. Every failure on that way removes the copy and leaves the
// source where it was.
Red4Result<void> move_file(const fs::path& from, const fs::path& to, const MoveSeams& seams) {
  const std::error_code renamed = seams.rename(from, to);
  if (!renamed) return {};
  if (renamed != std::errc::cross_device_link) return std::unexpected(Red4Error::io(renamed));

  const std::string extension = to.extension().string();
  const fs::path copy = unique_temporary_sibling(to, extension.empty() ? "tmp" : extension.substr(1) + ".tmp");
  if (exists_as_entry(copy)) return std::unexpected(io_error(EEXIST));  // not ours: never touched
  const auto drop_copy = [&copy] {
    std::error_code ignored;
    fs::remove(copy, ignored);
  };
  if (const std::error_code copied = seams.copy(from, copy)) {
    drop_copy();
    return std::unexpected(Red4Error::io(copied));
  }
  if (!same_contents(from, copy)) {
    drop_copy();
    return std::unexpected(io_error(EIO));
  }
  if (const std::error_code placed = seams.rename(copy, to)) {
    drop_copy();
    return std::unexpected(Red4Error::io(placed));
  }
  std::error_code deleted;
  if (!fs::remove(from, deleted) || deleted) {
    // the copy now sits at the target; it goes, the source stays
    std::error_code ignored;
    fs::remove(to, ignored);
    return std::unexpected(deleted ? Red4Error::io(deleted) : io_error(ENOENT));
  }
  return {};
}

// A new backup folder below the root: "<seconds>", else the first free "<seconds>-<n>".
Red4Result<fs::path> create_backup_folder(const fs::path& backup_root, std::int64_t seconds) {
  std::error_code ec;
  fs::create_directories(backup_root, ec);
  if (ec) return std::unexpected(Red4Error::io(ec));
  const std::string base = std::to_string(std::max<std::int64_t>(seconds, 0));
  for (int n = 0; n < kSameSecondFolders; ++n) {
    const fs::path folder = backup_root / (n == 0 ? base : fmt::format("{}-{}", base, n));
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    if (errno != EEXIST) return std::unexpected(io_error(errno));
  }
  return std::unexpected(io_error(EEXIST));
}

// The files to move: Vortex rows, vanished files and repeats skipped, an own build's ownership
// marker after its archive, each REDmod's info.json after its first archive; paths that restore.json could not hold as text are logged and skipped.
std::vector<fs::path> files_to_move(const fs::path& game_dir, std::span<const ConflictingMod* const> rows) {
  std::vector<fs::path> files;
  const auto listed = [&files](const fs::path& path) { return std::find(files.begin(), files.end(), path) != files.end(); };
  const auto writable = [](const fs::path& path) {
    if (is_valid_utf8(path.native())) return true;
    TVL_WARN(kMovedModsLogTarget, "skipping {}: its path is not valid UTF-8, so restore.json could not name it",
             display_path(path));
    return false;
  };
  for (const ConflictingMod* row : rows) {
    if (row->vortex) continue;
    if (!exists_as_entry(row->path) || listed(row->path) || !writable(row->path)) continue;
    files.push_back(row->path);
    // an earlier build of ours keeps its ownership marker beside it, so it moves too: a marker
    // left behind would let a later build of that name claim a file it no longer made
    const fs::path marker = ownership_marker_path(row->path);
    std::error_code marker_error;
    if (fs::is_regular_file(fs::symlink_status(marker, marker_error)) && !listed(marker) && writable(marker))
      files.push_back(marker);
    const auto below_mods = relative_inside(row->path, game_dir / "mods");
    if (!below_mods) continue;
    const fs::path info = game_dir / "mods" / *below_mods->begin() / "info.json";
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(info, ec)) && !listed(info) && writable(info)) files.push_back(info);
  }
  return files;
}

std::string native_path_text(const fs::path& path) { return path.native(); }

// Removes the folders below `folder` that are empty once their empty subfolders are gone, never
// through links; then `folder` itself when empty.
void remove_empty_folders(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> subfolders;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_error;
    if (fs::is_directory(it->symlink_status(status_error)) && !status_error) subfolders.push_back(it->path());
  }
  for (const fs::path& subfolder : subfolders) remove_empty_folders(subfolder);
  ::rmdir(folder.c_str());
}

}  // namespace

MoveSeams system_move_seams() {
  MoveSeams seams;
  seams.rename = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  seams.copy = [](const fs::path& from, const fs::path& to) -> std::error_code {
    const auto error = [](int number) { return std::error_code(number, std::system_category()); };
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return error(errno);
    struct stat info {};
    if (::fstat(source, &info) != 0) {
      const int number = errno;
      ::close(source);
      return error(number);
    }
    const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 07777);
    if (target < 0) {
      const int number = errno;
      ::close(source);
      return error(number);
    }
    int failure = 0;
    std::vector<char> buffer(kCopyBytes);
    while (failure == 0) {
      const ssize_t got = ::read(source, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno != EINTR) failure = errno;
        continue;
      }
      if (got == 0) break;
      for (ssize_t done = 0; done < got && failure == 0;) {
        const ssize_t put = ::write(target, buffer.data() + done, static_cast<size_t>(got - done));
        if (put < 0) {
          if (errno != EINTR) failure = errno;
        } else {
          done += put;
        }
      }
    }
    // the mode exactly (not less the umask) and the source's times, then on disk before the source goes
    if (failure == 0 && ::fchmod(target, info.st_mode & 07777) != 0) failure = errno;
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (failure == 0 && ::futimens(target, times) != 0) failure = errno;
    if (failure == 0 && ::fsync(target) != 0) failure = errno;
    if (::close(target) != 0 && failure == 0) failure = errno;
    ::close(source);
    return failure == 0 ? std::error_code() : error(failure);
  };
  seams.now_seconds = [] {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count(), 0);
  };
  return seams;
}

std::string restore_manifest_text(std::span<const MovedPair> moved) {
  Json entries = Json::array();
  for (const auto& [from, to] : moved) entries.push_back(Json{{"from", native_path_text(from)}, {"to", native_path_text(to)}});
  return dump_pretty(entries);
}

Red4Result<MovedMods> move_mods_aside(const fs::path& game_dir, std::span<const ConflictingMod* const> rows,
                                      const fs::path& backup_root, const MoveSeams& seams) {
  auto folder = create_backup_folder(backup_root, seams.now_seconds());
  if (!folder) return std::unexpected(folder.error());
  MovedMods result{*folder, {}, std::nullopt};
  if (!is_valid_utf8(folder->native())) {
    TVL_WARN(kMovedModsLogTarget, "skipping every file: the backup folder {} is not valid UTF-8, so restore.json could not name it",
             display_path(*folder));
    if (auto written = write_restore_manifest(*folder, restore_manifest_text(result.moved)); !written)
      return std::unexpected(written.error());
    return result;
  }

  // where each file goes; a file outside the game folder stops the move before anything moved
  std::vector<MovedPair> planned;
  for (const fs::path& file : files_to_move(game_dir, rows)) {
    const auto relative = relative_inside(file, game_dir);
    if (!relative) {
      remove_empty_folders(*folder);
      return std::unexpected(
          Red4Error::unsupported(fmt::format("{} is not inside the game folder", display_path(file))));
    }
    planned.emplace_back(file, *folder / *relative);
  }

  // the restore point first, on disk before the first rename: whatever ends this run, every file
  // that left the game folder is listed (an entry whose file never moved is dropped by a restore)
  if (auto written = write_restore_manifest(*folder, restore_manifest_text(planned)); !written) {
    remove_empty_folders(*folder);
    return std::unexpected(written.error());
  }

  // move them, stopping at the first failure
  std::optional<Red4Error> failure;
  for (const auto& [file, target] : planned) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      failure = Red4Error::io(ec);
      break;
    }
    if (auto moved = move_file(file, target, seams); !moved) {
      failure = moved.error();
      break;
    }
    result.moved.emplace_back(file, target);
  }

  if (!failure) {
    // the same list, now true of every entry; the one written first still serves if this fails
    if (auto written = write_restore_manifest(*folder, restore_manifest_text(result.moved)); !written)
      TVL_WARN(kMovedModsLogTarget, "{}: keeping the restore.json written before the move: {}", display_path(*folder),
               written.error().display());
    return result;
  }

  // a failed move puts back what it moved, last first; what cannot go back stays listed
  std::vector<MovedPair> still_moved;
  for (auto it = result.moved.rbegin(); it != result.moved.rend(); ++it) {
    const auto& [from, to] = *it;
    if (exists_as_entry(from) || !move_file(to, from, seams)) still_moved.insert(still_moved.begin(), *it);
  }
  if (still_moved.empty()) {
    std::error_code ignored;
    fs::remove(*folder / kRestoreManifestName, ignored);
    remove_empty_folders(*folder);
    return std::unexpected(*failure);
  }
  if (auto written = write_restore_manifest(*folder, restore_manifest_text(still_moved)); !written)
    TVL_WARN(kMovedModsLogTarget, "{}: keeping the restore.json written before the move: {}", display_path(*folder),
             written.error().display());
  result.moved = std::move(still_moved);
  result.stopped = std::move(failure);
  return result;
}

std::optional<fs::path> restore_point_of_folder(const fs::path& entry) {
  std::error_code ec;
  if (fs::exists(entry / kRestoreManifestName, ec) && !ec) return entry;
  return std::nullopt;
}

std::vector<fs::path> list_moved_mod_backups(const fs::path& backup_root) {
  std::vector<fs::path> backups;
  std::error_code ec;
  for (fs::directory_iterator it(backup_root, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (auto point = restore_point_of_folder(it->path())) backups.push_back(std::move(*point));
  std::sort(backups.begin(), backups.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  return backups;
}

std::expected<std::vector<RestoreEntry>, std::string> read_restore_manifest(std::string_view text,
                                                                             const fs::path& owner) {
  Json manifest;
  try {
    manifest = Json::parse(text);
  } catch (const Json::exception& error) {
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    std::string_view what = error.what();
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos)
      what.remove_prefix(close + 2);
    return std::unexpected(std::string(what));
  }
  // a manifest that is not an array has no entries
  std::vector<RestoreEntry> entries;
  if (!manifest.is_array()) return entries;
  for (Json& entry : manifest) {
    if (!entry.is_object()) continue;
    const auto from_value = entry.find("from");
    const auto to_value = entry.find("to");
    if (from_value == entry.end() || !from_value->is_string() || to_value == entry.end() || !to_value->is_string())
      continue;
    RestoreEntry read{{}, fs::path(from_value->get<std::string>()), fs::path(to_value->get<std::string>()), false};
    // only files of this backup go back, and only to a full path: a damaged or planted manifest
    // never moves anything else
    read.owned = lies_inside_owner(read.to, owner) && read.from.is_absolute();
    read.entry = std::move(entry);
    entries.push_back(std::move(read));
  }
  return entries;
}

RestoreOutcome restore_moved_mods(const fs::path& backup_folder, const MoveSeams& seams) {
  const fs::path manifest_path = backup_folder / kRestoreManifestName;
  const auto bytes = read_file_bytes(manifest_path, kRestoreManifestLimit);
  if (!bytes) return std::unexpected(file_read_error(bytes.error()));
  // the manifest names full paths; a folder given relative to the working folder still owns them
  std::error_code absolute_error;
  fs::path owner = fs::absolute(backup_folder, absolute_error).lexically_normal();
  if (absolute_error) owner = backup_folder;
  auto entries = read_restore_manifest(*bytes, owner);
  if (!entries)
    return std::unexpected(Red4Error::format(fmt::format("{}: {}", display_path(backup_folder), entries.error())));

  // put back what can go back
  std::size_t restored = 0;
  Json kept = Json::array();
  std::vector<std::string> in_the_way;
  for (RestoreEntry& entry : *entries) {
    const fs::path& from = entry.from;
    const fs::path& to = entry.to;
    // an entry naming no file of the backup stays listed, so nothing it may name is lost
    if (!entry.owned) {
      TVL_WARN(kMovedModsLogTarget, "{}: keeping the entry from {} to {}: it does not name a file of the backup",
               display_path(backup_folder), display_path(from), display_path(to));
      kept.push_back(std::move(entry.entry));
      in_the_way.push_back(display_path(from));
      continue;
    }
    if (!exists_as_entry(to)) continue;  // gone from the backup: nothing to put back
    if (exists_as_entry(from)) {
      kept.push_back(std::move(entry.entry));
      in_the_way.push_back(display_path(from));
      continue;
    }
    std::error_code ec;
    fs::create_directories(from.parent_path(), ec);
    if (ec) return std::unexpected(Red4Error::io(ec));
    if (auto moved = move_file(to, from, seams); !moved) return std::unexpected(moved.error());
    ++restored;
  }

  if (!kept.empty()) {
    if (auto written = write_restore_manifest(backup_folder, dump_pretty(kept)); !written)
      return std::unexpected(written.error());
    std::string joined;
    for (const std::string& path : in_the_way) joined += (joined.empty() ? "" : ", ") + path;
    return std::unexpected(Red4Error::unsupported(fmt::format("restored {}; still in the way: {}", restored, joined)));
  }

  // done: the manifest goes, then the folders left empty; anything else stays
  std::error_code ec;
  fs::remove(manifest_path, ec);
  remove_empty_folders(backup_folder);
  if (exists_as_entry(backup_folder))
    TVL_WARN(kMovedModsLogTarget, "keeping {}: it still holds files its restore.json did not list", display_path(backup_folder));
  return restored;
}

}  // namespace tvl::red4
