// Named pipes, sparse files and a small full tmpfs for tests.
#include "testkit/lib/odd_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

namespace tvl::testkit {

namespace fs = std::filesystem;

// Creates awkward file system entries through direct system calls and reports failure by value
// instead of throwing on a refused call. The free functions stand alone, while SmallTmpfs ties a
// mount to an object's life: its constructor mounts or records a reason, and its destructor
// unmounts only what was mounted.
bool make_fifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool make_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal size is refused too, because the copy below includes the terminating zero.
  if (path.native().size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound;
}

bool make_sparse_file(const fs::path& path, std::uint64_t size, const std::string& head) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  // A head longer than `size` makes the file grow past it.
  if (ok && !head.empty()) ok = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
  return ::close(fd) == 0 && ok;
}

std::vector<std::string> temporaries_below(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  // An error ends the walk and the names found so far are returned; a missing folder gives an
  // empty list.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".tmp") != std::string::npos) found.push_back(name);
  }
  return found;
}

SmallTmpfs::SmallTmpfs(const fs::path& folder, std::uint64_t bytes) : folder_(folder) {
  if (::geteuid() != 0) {
    why_not_ = "mounting a tmpfs needs root";
    return;
  }
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_not_ = std::string("could not mount a tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
  // The detaching unmount works even while a file in the tmpfs is still open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

// Call it only when mounted() is true: it does not check, and would otherwise fill the file system
// that holds the folder.
void SmallTmpfs::fill(std::uint64_t left) const {
  struct statvfs info {};
  if (::statvfs(folder_.c_str(), &info) != 0) return;
  const std::uint64_t free = std::uint64_t{info.f_bavail} * info.f_frsize;
  // Also keeps the unsigned `free - left` below from wrapping.
  if (free <= left) return;
  const int fd = ::open((folder_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string piece(4096, 'f');
  // With 10000 bytes free and 1000 to leave, the writes are 4096, 4096 and 808 bytes.
  for (std::uint64_t todo = free - left; todo > 0;) {
    const ssize_t n = ::write(fd, piece.data(), static_cast<size_t>(std::min<std::uint64_t>(todo, piece.size())));
    if (n <= 0) break;  // full already
    todo -= static_cast<std::uint64_t>(n);
  }
  ::close(fd);
}

}  // namespace tvl::testkit
