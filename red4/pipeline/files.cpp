// File steps of the shared cache: staging folders, unique temporaries, rename into place.
#include "red4/pipeline/files.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "red4/pipeline/context.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// Counts calls of this process; with the process id it makes names unique machine-wide.
std::atomic<std::uint64_t> g_work_counter{0};

fs::path temporary_name(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".tmp-" + unique_work_name();
  return tmp;
}

constexpr std::string_view kStagingPrefix = ".staging-";

// The process id in a staging folder's name ".staging-<pid>-<n>", or nothing for other names.
std::optional<long> staging_pid(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return std::nullopt;
  name.remove_prefix(kStagingPrefix.size());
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

// True unless the system says no process has this id (a process of another user counts).
bool process_runs(long pid) {
  if (pid == static_cast<long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

std::string unique_work_name() {
  return fmt::format("{}-{}", static_cast<long>(::getpid()), g_work_counter.fetch_add(1, std::memory_order_relaxed));
}

Red4Result<StagingFolder> StagingFolder::create(const fs::path& parent) {
  if (auto made = create_folders(parent); !made) return std::unexpected(made.error());
  remove_stale_staging_folders(parent);
  fs::path path = parent / (".staging-" + unique_work_name());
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
    if (process_runs(*pid)) continue;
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

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Red4Result<std::string> read_whole_file(const fs::path& path) {
  auto bytes = read_file_bytes_errno(path);
  if (!bytes) return std::unexpected(Red4Error::io_errno(bytes.error()));
  return std::move(*bytes);
}

Red4Result<void> write_file_replacing(const fs::path& path, std::string_view bytes) {
  const fs::path tmp = temporary_name(path);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(Red4Error::io_errno(errno));
  const auto fail = [&](int error) -> Red4Result<void> {
    ::unlink(tmp.c_str());
    return std::unexpected(Red4Error::io_errno(error));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(error);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

Red4Result<void> copy_file_replacing(const fs::path& from, const fs::path& to) {
  const fs::path tmp = temporary_name(to);
  std::error_code ec;
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(Red4Error::io(ec));
  }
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
  if (ec) {
    ec.clear();
    fs::copy_file(source, staged, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(Red4Error::io(ec));
  }
  return staged;
}

Red4Result<void> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(Red4Error::io(ec));
  return {};
}

}  // namespace tvl::red4
