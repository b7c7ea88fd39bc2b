// File steps of the shared cache: staging folders, unique temporaries, rename into place.
#include "red4/pipeline/files.h"

#include <cerrno>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/log.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// Counts calls of this process; with the process id it makes names unique machine-wide.
std::atomic<std::uint64_t> g_work_counter{0};

// A temporary of a file the pipeline writes: a name no other writer uses, never a link
// followed. Not flushed: the cache is made again from the game when a crash loses a file, and
// a flush per file would cost more than the runs it saves.
TemporaryFile cache_temporary(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".tmp-" + unique_work_name();
  TemporaryFile temporary{std::move(tmp)};
  temporary.exclusive = true;
  temporary.follow_links = false;
  temporary.flush = false;
  return temporary;
}

// The process id in a staging folder's name ".staging-<pid>-<n>", or nothing for other names.
std::optional<long> staging_pid(std::string_view name) {
  if (!name.starts_with(kStagingFolderPrefix)) return std::nullopt;
  name.remove_prefix(kStagingFolderPrefix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash + 1 == name.size()) return std::nullopt;
  long pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc() || end != name.data() + dash || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
    return std::nullopt;
  for (char c : name.substr(dash + 1))
    if (c < '0' || c > '9') return std::nullopt;
  return pid;
}

}  // namespace

std::string unique_work_name() {
  return fmt::format("{}-{}", static_cast<long>(::getpid()), g_work_counter.fetch_add(1, std::memory_order_relaxed));
}

Red4Result<StagingFolder> StagingFolder::create(const fs::path& parent) {
  if (auto made = create_folders(parent); !made) return std::unexpected(made.error());
  remove_stale_staging_folders(parent);
  fs::path path = parent / (std::string(kStagingFolderPrefix) + unique_work_name());
  std::error_code ec;
  fs::create_directory(path, ec);
  if (ec) return std::unexpected(Red4Error::io(ec));
  return StagingFolder(std::move(path));
}

std::size_t remove_stale_staging_folders(const fs::path& parent, fs::file_time_type now) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<long> pid = staging_pid(it->path().filename().string());
    std::error_code entry_ec;
    if (!pid || !fs::is_directory(it->symlink_status(entry_ec))) continue;
    // both must hold: a live process may own the folder, and a recent one may belong to a
    // process in another process namespace that shares the cache
    if (process_exists(*pid)) continue;
    const fs::file_time_type changed = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec || now - changed <= kStaleStagingAge) continue;
    fs::remove_all(it->path(), entry_ec);  // links inside are removed, never followed
    if (entry_ec) {
      TVL_WARN(kPipelineLogTarget, "could not delete the stale staging folder {}: {}", display_path(it->path()),
               entry_ec.message());
    } else {
      TVL_INFO(kPipelineLogTarget, "deleted the staging folder {} of a run that did not finish", display_path(it->path()));
      ++removed;
    }
  }
  return removed;
}

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);  // links inside are removed, never followed
}

Red4Result<std::string> read_whole_file(const fs::path& path, FileSizeLimit limit) {
  auto bytes = read_file_bytes(path, limit);
  if (!bytes) return std::unexpected(file_read_error(bytes.error()));
  return std::move(*bytes);
}

Red4Result<void> write_file_replacing(const fs::path& path, std::string_view bytes) {
  auto written = replace_with_bytes(path, bytes, cache_temporary(path));
  if (!written) return std::unexpected(Red4Error::io_errno(written.error().os_error));
  return {};
}

Red4Result<void> copy_file_replacing(const fs::path& from, const fs::path& to, FileSizeLimit limit) {
  auto copied = replace_with_copy(from, to, cache_temporary(to), limit);
  if (!copied && !copied.error().refusal.empty()) return std::unexpected(Red4Error::unsupported(copied.error().refusal));
  if (!copied) return std::unexpected(Red4Error::io_errno(copied.error().os_error));
  return {};
}

Red4Result<void> move_file_replacing(const fs::path& from, const fs::path& to) {
  if (to.has_parent_path())
    if (auto made = create_folders(to.parent_path()); !made) return made;
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  if (errno != EXDEV) return std::unexpected(Red4Error::io_errno(errno));
  if (auto copied = copy_file_replacing(from, to); !copied) return copied;
  std::error_code ignored;
  fs::remove(from, ignored);
  return {};
}

Red4Result<fs::path> stage_file(const fs::path& file, const fs::path& folder, const fs::path& name) {
  fs::path staged = folder / name;
  std::error_code ec;
  // a link would be linked as a link (its relative target then pointing nowhere): take its file
  fs::path source = file;
  if (fs::is_symlink(file, ec)) source = fs::canonical(file, ec);
  if (ec) return std::unexpected(Red4Error::io(ec));
  fs::create_hard_link(source, staged, ec);
  if (ec)
    if (auto copied = copy_file_replacing(source, staged); !copied) return std::unexpected(copied.error());
  return staged;
}

Red4Result<void> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(Red4Error::io(ec));
  return {};
}

std::optional<fs::path> find_below(const fs::path& folder,
                                   const std::function<bool(const fs::directory_entry&, fs::file_status)>& visit) {
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code status_error;
      const fs::file_status status = it->symlink_status(status_error);
      if (status_error) continue;
      if (fs::is_directory(status)) {
        stack.push_back(it->path());
      } else if (visit(*it, status)) {
        return it->path();
      }
    }
  }
  return std::nullopt;
}

}  // namespace tvl::red4
