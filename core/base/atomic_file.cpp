// Whole-file reads under a size limit (open, fstat, refuse, then one buffer), and replacing
// writes: a temporary sibling written, fsynced, closed and renamed over the target, removed
// again on every failure.
#include "core/base/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.h"

namespace tvl {

namespace fs = std::filesystem;

// [SECTION] Bounded reads

namespace {

// Read in pieces of this size once the file has grown past the size it had when opened.
constexpr std::size_t kGrowthReadBytes = 65536;

FileReadError system_error(int error) { return {FileReadError::Reason::System, error, 0, os_error_text(error)}; }

FileReadError not_regular(const fs::path& path) {
  return {FileReadError::Reason::NotRegular, 0, 0, decode_utf8_lossy(path.native()) + " is not a regular file"};
}

// After a read failed with `error`: true when it is worth reading again (an interrupted read,
// or one that would have blocked and whose descriptor now blocks: O_NONBLOCK is the only file
// status flag the open set, so all are cleared).
bool read_again(int fd, int error) { return error == EINTR || (error == EAGAIN && ::fcntl(fd, F_SETFL, 0) == 0); }

}  // namespace

std::string byte_size_text(std::uint64_t bytes) {
  constexpr struct {
    std::uint64_t size;
    const char* unit;
  } kUnits[] = {{1ull << 40, "TiB"}, {1ull << 30, "GiB"}, {1ull << 20, "MiB"}, {1ull << 10, "KiB"}};
  for (const auto& unit : kUnits)
    if (bytes >= unit.size && bytes % unit.size == 0) return std::to_string(bytes / unit.size) + " " + unit.unit;
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::expected<BoundedFile, FileReadError> BoundedFile::open(const fs::path& path, FileSizeLimit limit) {
  // O_NONBLOCK: opening a pipe without a writer would wait for one. The regular files that
  // pass ignore the flag on local file systems; a file system that honours it (a network or
  // FUSE one) answers a read with EAGAIN, and the reads clear the flag then and read again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    // a socket does not open at all (ENXIO): it is no regular file either
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
      return std::unexpected(not_regular(path));
    return std::unexpected(system_error(error));
  }
  BoundedFile file(fd, path, limit, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(system_error(errno));
  // A folder opens for reading on Linux; reading it fails with EISDIR, which callers show.
  if (S_ISDIR(info.st_mode)) return std::unexpected(system_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular(path));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > limit.bytes) return std::unexpected(file.too_large(size));
  file.size_ = size;
  return file;
}

BoundedFile::BoundedFile(BoundedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), limit_(other.limit_), size_(other.size_) {}

BoundedFile::~BoundedFile() {
  if (fd_ >= 0) ::close(fd_);
}

FileReadError BoundedFile::too_large(std::uint64_t size) const {
  return {FileReadError::Reason::TooLarge, 0, size,
          decode_utf8_lossy(path_.native()) + " is larger than the " + byte_size_text(limit_.bytes) + " limit for " +
              std::string(limit_.kind)};
}

std::expected<std::size_t, FileReadError> BoundedFile::read_at(std::uint64_t offset, std::span<char> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      const int error = errno;
      if (read_again(fd_, error)) continue;
      return std::unexpected(system_error(error));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<std::string, FileReadError> BoundedFile::read_all() const {
  // One buffer of the size taken at open plus one byte, never cleared: the usual file that
  // stays as it was fills it short by that byte in one read, which tells its end without a
  // further call. A read that stops short earlier is followed up until the end of the file.
  std::string out;
  std::optional<FileReadError> failed;
  const std::size_t size = static_cast<std::size_t>(size_);
  out.resize_and_overwrite(size + 1, [&](char* buffer, std::size_t capacity) -> std::size_t {
    std::size_t done = 0;
    while (done < capacity) {
      const ssize_t n = ::pread(fd_, buffer + done, capacity - done, static_cast<off_t>(done));
      if (n < 0) {
        const int error = errno;
        if (read_again(fd_, error)) continue;
        failed = system_error(error);
        return 0;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
      if (done == size) break;  // short by the extra byte: the end where it was at open
    }
    return done;
  });
  if (failed) return std::unexpected(std::move(*failed));
  if (out.size() <= size) return out;  // as it was, or shrunk since it was opened
  // grown since it was opened (or a file whose size the system does not know): read on in
  // pieces while it stays within the limit
  if (out.size() > limit_.bytes) return std::unexpected(too_large(out.size()));
  char piece[kGrowthReadBytes];
  for (;;) {
    auto more = read_at(out.size(), piece);
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more == 0) return out;
    if (*more > limit_.bytes - out.size()) return std::unexpected(too_large(out.size() + *more));
    out.append(piece, *more);
  }
}

std::expected<std::string, FileReadError> read_file_bytes(const fs::path& path, FileSizeLimit limit) {
  auto file = BoundedFile::open(path, limit);
  if (!file) return std::unexpected(std::move(file.error()));
  return file->read_all();
}

std::expected<std::string, std::string> read_file_bytes(const fs::path& path) {
  auto bytes = read_file_bytes(path, kAnyFileSize);
  if (!bytes) return std::unexpected(std::move(bytes.error().text));
  return std::move(*bytes);
}

// [SECTION] Writes through a temporary

namespace {

// Copies are made in pieces of this size: large enough that the calls cost nothing next to
// the disk, small enough for any stack of callers.
constexpr std::size_t kCopyPieceBytes = 1 << 20;

// The temporary while it is written: closed and removed unless it was renamed into place.
class OpenTemporary {
 public:
  OpenTemporary(const fs::path& path, int fd) : path_(path), fd_(fd) {}
  OpenTemporary(const OpenTemporary&) = delete;
  OpenTemporary& operator=(const OpenTemporary&) = delete;
  ~OpenTemporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  // close(2) once; its own error is returned (the descriptor is gone either way).
  int close() {
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }
  void renamed() { renamed_ = true; }

 private:
  const fs::path& path_;
  int fd_;
  bool renamed_ = false;
};

// The mode the temporary is made with, and whether it must be set after the open (a wanted
// mode other than the plain 0666 would otherwise be cut by the umask or kept from a leftover).
struct ModePlan {
  mode_t mode = 0666;
  bool set_after_open = false;
};

ModePlan mode_plan(const fs::path& target, const TemporaryFile& temporary) {
  if (temporary.mode) return {static_cast<mode_t>(*temporary.mode) & 07777, true};
  // a private file stays private: the replaced file's mode is kept
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    const mode_t mode = existing.st_mode & 07777;
    return {mode, mode != 0666};
  }
  return {};
}

// Writes all of `bytes`; returns 0 or the errno of the write that failed.
int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// What fills the temporary: returns nothing, or the failed step, its errno and the reader's
// refusal of the source.
struct FillFailure {
  ReplaceStep step;
  int os_error;
  std::string refusal{};
};
using Fill = std::optional<FillFailure> (*)(int fd, const void* context);

// The common steps: create, mode, fill, flush, close, rename; the temporary is removed on
// every way out but the rename.
std::expected<void, ReplaceError> replace_through(const fs::path& target, const TemporaryFile& temporary,
                                                  const fs::path& source, Fill fill, const void* context) {
  const auto failed = [&](ReplaceStep step, int error, std::string refusal = {}) {
    return std::unexpected(ReplaceError{step, error, source, temporary.path, target, std::move(refusal)});
  };
  const ModePlan plan = mode_plan(target, temporary);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  flags |= temporary.exclusive ? O_EXCL : O_TRUNC;
  if (!temporary.follow_links) flags |= O_NOFOLLOW;
  const int fd = ::open(temporary.path.c_str(), flags, plan.mode);
  if (fd < 0) return failed(ReplaceStep::Create, errno);  // not ours: nothing to remove

  OpenTemporary file(temporary.path, fd);
  if (plan.set_after_open && ::fchmod(fd, plan.mode) != 0) return failed(ReplaceStep::SetMode, errno);
  if (auto filled = fill(fd, context)) return failed(filled->step, filled->os_error, std::move(filled->refusal));
  if (temporary.flush && ::fsync(fd) != 0) return failed(ReplaceStep::Flush, errno);
  if (const int error = file.close(); error != 0) return failed(ReplaceStep::Close, error);
  if (::rename(temporary.path.c_str(), target.c_str()) != 0) return failed(ReplaceStep::Rename, errno);
  file.renamed();
  return {};
}

std::optional<FillFailure> fill_with_bytes(int fd, const void* context) {
  if (const int error = write_all(fd, *static_cast<const std::string_view*>(context)); error != 0)
    return FillFailure{ReplaceStep::Write, error};
  return std::nullopt;
}

FillFailure read_failure(FileReadError&& error) {
  std::string refusal = error.reason == FileReadError::Reason::System ? std::string() : std::move(error.text);
  return FillFailure{ReplaceStep::ReadSource, error.os_error, std::move(refusal)};
}

std::optional<FillFailure> fill_with_copy(int fd, const void* context) {
  const BoundedFile& source = *static_cast<const BoundedFile*>(context);
  const auto piece = std::make_unique_for_overwrite<char[]>(kCopyPieceBytes);
  std::uint64_t copied = 0;
  for (;;) {
    auto n = source.read_at(copied, std::span<char>(piece.get(), kCopyPieceBytes));
    if (!n) return read_failure(std::move(n.error()));
    if (*n == 0) return std::nullopt;
    // a file that grows while it is copied stops at its limit, as a whole read does
    if (*n > source.limit().bytes - copied) return read_failure(source.too_large(copied + *n));
    copied += *n;
    if (const int error = write_all(fd, std::string_view(piece.get(), *n)); error != 0)
      return FillFailure{ReplaceStep::Write, error};
  }
}

// Counts the temporaries this process names; with the process id it makes names unique. It
// starts at a random value: a process of a later run may get the same id (a container's
// process often does) and meet the names a killed run left.
std::atomic<std::uint32_t> g_temporary_counter{std::random_device{}()};

// A new unique name is tried this many times when the last one was taken.
constexpr int kTemporaryNameTries = 8;

// replace_with_* through new_temporary_sibling, a new name each time one is taken.
template <typename Replace>
std::expected<void, ReplaceError> replace_through_new_temporary(const fs::path& target, std::string_view tmp_extension,
                                                                const std::optional<fs::perms>& mode,
                                                                const Replace& replace) {
  for (int attempt = 1;; ++attempt) {
    TemporaryFile temporary = new_temporary_sibling(target, tmp_extension);
    temporary.mode = mode;
    auto replaced = replace(temporary);
    if (replaced || attempt == kTemporaryNameTries || replaced.error().step != ReplaceStep::Create ||
        replaced.error().os_error != EEXIST)
      return replaced;
  }
}

}  // namespace

std::string ReplaceError::text() const {
  const auto on = [&](std::string_view what, const fs::path& file) {
    return std::string(what) + " " + file.string() + ": " + os_error_text(os_error);
  };
  if (!refusal.empty()) return refusal;
  switch (step) {
    case ReplaceStep::OpenSource: return on("could not open", source);
    case ReplaceStep::ReadSource: return on("could not read", source);
    case ReplaceStep::Create: return on("could not create", temporary);
    case ReplaceStep::SetMode: return on("could not set the mode of", temporary);
    case ReplaceStep::Write: return on("could not write", temporary);
    case ReplaceStep::Flush: return on("could not flush", temporary);
    case ReplaceStep::Close: return on("could not close", temporary);
    case ReplaceStep::Rename:
      return "could not rename " + temporary.string() + " to " + target.string() + ": " + os_error_text(os_error);
  }
  return os_error_text(os_error);
}

std::expected<void, ReplaceError> replace_with_bytes(const fs::path& target, std::string_view bytes,
                                                     const TemporaryFile& temporary) {
  return replace_through(target, temporary, {}, fill_with_bytes, &bytes);
}

std::expected<void, ReplaceError> replace_with_copy(const fs::path& source, const fs::path& target,
                                                    const TemporaryFile& temporary, FileSizeLimit limit) {
  // the source first: a missing source, a pipe or a device leaves no temporary behind
  auto file = BoundedFile::open(source, limit);
  if (!file) {
    FileReadError& error = file.error();
    std::string refusal = error.reason == FileReadError::Reason::System ? std::string() : std::move(error.text);
    return std::unexpected(
        ReplaceError{ReplaceStep::OpenSource, error.os_error, source, temporary.path, target, std::move(refusal)});
  }
  return replace_through(target, temporary, source, fill_with_copy, &*file);
}

fs::path temporary_sibling(const fs::path& path, std::string_view tmp_extension) {
  fs::path tmp = path;
  tmp.replace_extension(std::string(tmp_extension));
  return tmp;
}

fs::path unique_temporary_sibling(const fs::path& path, std::string_view tmp_extension) {
  fs::path tmp = temporary_sibling(path, tmp_extension);
  tmp += fmt::format("-{}-{}", static_cast<long>(::getpid()),
                     g_temporary_counter.fetch_add(1, std::memory_order_relaxed));
  return tmp;
}

std::optional<long> unique_temporary_pid(std::string_view file_name) {
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const size_t last_dash = file_name.rfind('-');
  if (last_dash == std::string_view::npos || last_dash == 0 || !digits(file_name.substr(last_dash + 1)))
    return std::nullopt;
  const size_t pid_dash = file_name.rfind('-', last_dash - 1);
  if (pid_dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid_text = file_name.substr(pid_dash + 1, last_dash - pid_dash - 1);
  const std::string_view name = file_name.substr(0, pid_dash);
  // ".tmp" ends every temporary extension, and a name comes before it
  constexpr std::string_view kTmp = ".tmp";
  if (!digits(pid_text) || !name.ends_with(kTmp) || name.size() == kTmp.size()) return std::nullopt;
  long pid = 0;
  const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return pid;
}

std::vector<fs::path> remove_stray_temporaries(const fs::path& folder, bool with_subfolders) {
  return remove_stray_temporaries(folder, with_subfolders, unique_temporary_pid);
}

std::vector<fs::path> remove_stray_temporaries(const fs::path& folder, bool with_subfolders,
                                               std::optional<long> (*pid_of)(std::string_view)) {
  std::vector<fs::path> removed;
  std::vector<fs::path> folders{folder};
  while (!folders.empty()) {
    const fs::path current = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code status_error;
      const fs::file_status status = it->symlink_status(status_error);
      if (status_error) continue;
      if (fs::is_directory(status)) {
        if (with_subfolders) folders.push_back(it->path());
        continue;
      }
      const std::optional<long> pid = pid_of(it->path().filename().native());
      if (!pid || !fs::is_regular_file(status)) continue;
      const bool own = *pid == static_cast<long>(::getpid());
      if (!own && process_exists(*pid)) continue;
      if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
    }
  }
  return removed;
}

bool process_exists(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

TemporaryFile new_temporary_sibling(const fs::path& path, std::string_view tmp_extension) {
  TemporaryFile temporary{unique_temporary_sibling(path, tmp_extension)};
  temporary.exclusive = true;
  temporary.follow_links = false;
  return temporary;
}

std::expected<void, std::string> copy_file_atomically(const fs::path& source, const fs::path& target,
                                                      std::string_view tmp_extension, FileSizeLimit limit) {
  auto copied = replace_through_new_temporary(target, tmp_extension, std::nullopt, [&](const TemporaryFile& temporary) {
    return replace_with_copy(source, target, temporary, limit);
  });
  if (!copied) return std::unexpected(copied.error().text());
  return {};
}

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view bytes,
                                                       std::string_view tmp_extension) {
  auto written = replace_through_new_temporary(path, tmp_extension, std::nullopt, [&](const TemporaryFile& temporary) {
    return replace_with_bytes(path, bytes, temporary);
  });
  if (!written) return std::unexpected(written.error().text());
  return {};
}

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view bytes,
                                                       std::string_view tmp_extension, fs::perms mode) {
  auto written = replace_through_new_temporary(path, tmp_extension, mode, [&](const TemporaryFile& temporary) {
    return replace_with_bytes(path, bytes, temporary);
  });
  if (!written) return std::unexpected(written.error().text());
  return {};
}

}  // namespace tvl
