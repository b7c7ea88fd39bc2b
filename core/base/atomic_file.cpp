// Atomic file replacement: write a temporary sibling, fsync, rename over the target.
#include "core/base/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "core/base/text.h"

namespace tvl {

std::filesystem::path temporary_sibling(const std::filesystem::path& path, std::string_view tmp_extension) {
  std::filesystem::path tmp = path;
  tmp.replace_extension(std::string(tmp_extension));
  return tmp;
}

namespace {

// Writes through the temporary sibling; `forced_mode` set means the temporary gets exactly that
// mode, else it keeps the mode of the file it replaces (or 0666 & ~umask for a new file).
std::expected<void, std::string> write_through_temporary(const std::filesystem::path& path,
                                                         std::string_view bytes,
                                                         std::string_view tmp_extension,
                                                         std::optional<mode_t> forced_mode) {
  const std::filesystem::path tmp = temporary_sibling(path, tmp_extension);
  // 0600 for the temporary when the target is private already; else the usual 0666 & ~umask.
  mode_t mode = 0666;
  struct stat existing {};
  if (forced_mode) mode = *forced_mode;
  else if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected("could not create " + tmp.string() + ": " + os_error_text(errno));
  const auto fail = [&](std::string step) -> std::expected<void, std::string> {
    const int error = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(step + " " + tmp.string() + ": " + os_error_text(error));
  };
  // A left-over temporary keeps its old mode through O_TRUNC, so a wanted mode is set here.
  if ((forced_mode || mode != 0666) && ::fchmod(fd, mode) != 0) return fail("could not set the mode of");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("could not write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("could not flush");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("could not close " + tmp.string() + ": " + os_error_text(error));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("could not rename " + tmp.string() + " to " + path.string() + ": " +
                           os_error_text(error));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes,
                                                       std::string_view tmp_extension) {
  return write_through_temporary(path, bytes, tmp_extension, std::nullopt);
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes,
                                                       std::string_view tmp_extension,
                                                       std::filesystem::perms mode) {
  return write_through_temporary(path, bytes, tmp_extension, static_cast<mode_t>(mode) & 07777);
}

std::expected<std::string, int> read_file_bytes_errno(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
  auto bytes = read_file_bytes_errno(path);
  if (!bytes) return std::unexpected(os_error_text(bytes.error()));
  return std::move(*bytes);
}

}  // namespace tvl
