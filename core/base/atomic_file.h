// Whole files in and out: bounded reads that refuse what is not a regular file or is larger
// than its kind's limit before anything is allocated, and writes through a temporary sibling
// so that readers see either the old or the new content, never half of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvl {

// [SECTION] Bounded reads

// The largest file of one kind the program reads whole, and that kind's name in messages
// ("... the 64 MiB limit for slider sets").
struct FileSizeLimit {
  std::uint64_t bytes = 0;
  std::string_view kind;
};

// Why a bounded read failed. `text` is complete: the OS reason for System (a folder is
// EISDIR, "Is a directory (os error 21)"), "{path} is not a regular file" for NotRegular,
// "{path} is larger than the {limit} limit for {kind}" for TooLarge.
struct FileReadError {
  enum class Reason { System, NotRegular, TooLarge };
  Reason reason = Reason::System;
  int os_error = 0;        // System: the errno of the call that failed
  std::uint64_t size = 0;  // TooLarge: the size found, more than the limit
  std::string text;
};

// A byte count in the largest binary unit that divides it: "64 MiB", "1 GiB", "1000 bytes".
std::string byte_size_text(std::uint64_t bytes);

// A regular file open for reading, no larger than its limit when it was opened.
class BoundedFile {
 public:
  // Opens `path` (a pipe never blocks the open), then refuses a folder, any other file that
  // is not regular, and a file larger than `limit`; nothing is read before.
  static std::expected<BoundedFile, FileReadError> open(const std::filesystem::path& path, FileSizeLimit limit);

  BoundedFile(BoundedFile&& other) noexcept;
  BoundedFile& operator=(BoundedFile&&) = delete;
  BoundedFile(const BoundedFile&) = delete;
  ~BoundedFile();

  // The size when the file was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to `out.size()` bytes at `offset`; returns the count, short only at the end of the file.
  std::expected<std::size_t, FileReadError> read_at(std::uint64_t offset, std::span<char> out) const;
  // The whole file: one buffer of size() bytes; a file that grows while read is refused once
  // it passes the limit, one that shrinks gives what it still holds.
  std::expected<std::string, FileReadError> read_all() const;
  // The limit the file was opened with.
  FileSizeLimit limit() const { return limit_; }
  // The TooLarge refusal of this file, found `size` bytes long.
  FileReadError too_large(std::uint64_t size) const;

 private:
  BoundedFile(int fd, std::filesystem::path path, FileSizeLimit limit, std::uint64_t size)
      : fd_(fd), path_(std::move(path)), limit_(limit), size_(size) {}

  int fd_ = -1;
  std::filesystem::path path_;
  FileSizeLimit limit_;
  std::uint64_t size_ = 0;
};

// No limit but the file system's: for files the program or its tests wrote themselves.
inline constexpr FileSizeLimit kAnyFileSize{~std::uint64_t{0}, "files"};

// Reads a whole regular file of at most `limit` bytes; see BoundedFile.
std::expected<std::string, FileReadError> read_file_bytes(const std::filesystem::path& path, FileSizeLimit limit);

// Reads a whole regular file of any size; the error is FileReadError::text. Only for files
// the program or its tests wrote themselves: files from outside have a limit.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// [SECTION] Writes through a temporary

// How the temporary sibling of a replacing write is made. Files that others may reach (the
// user's folders) take unique_temporary_sibling with `exclusive` and no `follow_links`: a
// name planted there beforehand, a link included, is never written through.
struct TemporaryFile {
  std::filesystem::path path;  // beside the target, so the rename stays on one file system
  // The name is unique to the call: an entry already there is an error, never reused.
  bool exclusive = false;
  // False: a link in the temporary's place is an error (ELOOP), never written through.
  bool follow_links = true;
  // Exactly this mode whatever the umask; else the mode of the file replaced, or 0666 less
  // the umask for a new file.
  std::optional<std::filesystem::perms> mode{};
  // fsync before the rename; off only for files that can be made again (the cache).
  bool flush = true;
};

// The call of a replacing write that failed.
enum class ReplaceStep { OpenSource, ReadSource, Create, SetMode, Write, Flush, Close, Rename };

// A failed replacing write: the step, the system's own error number for it, and the files.
struct ReplaceError {
  ReplaceStep step = ReplaceStep::Create;
  int os_error = 0;
  std::filesystem::path source;     // the copied file (OpenSource, ReadSource)
  std::filesystem::path temporary;  // the temporary the other steps act on
  std::filesystem::path target;
  // OpenSource, ReadSource: the bounded reader's complete text when it refused the source
  // ("{source} is not a regular file", "... is larger than the {limit} limit for {kind}").
  std::string refusal;

  // "could not open {source}", "could not read {source}", "could not create {temporary}",
  // "could not set the mode of", "could not write", "could not flush", "could not close"
  // (the temporary), "could not rename {temporary} to {target}"; then ": " and the OS reason.
  // A refused source gives `refusal` alone.
  std::string text() const;
};

// Writes `bytes` to the temporary, flushes it, closes it and renames it over `target`. On
// every failure the temporary (once this call made it) is removed and `target` stays as it was.
std::expected<void, ReplaceError> replace_with_bytes(const std::filesystem::path& target, std::string_view bytes,
                                                     const TemporaryFile& temporary);

// The same with the bytes of the file `source`, copied in pieces; `source` stays. The source
// is opened as BoundedFile opens it: a pipe or device is refused before anything is created
// (it never blocks the copy), and so is a file past `limit` or one that grows past it.
std::expected<void, ReplaceError> replace_with_copy(const std::filesystem::path& source,
                                                    const std::filesystem::path& target,
                                                    const TemporaryFile& temporary,
                                                    FileSizeLimit limit = kAnyFileSize);

// Writes `bytes` to a new temporary sibling of `path` (unique_temporary_sibling: created with
// O_EXCL, never through a link), flushes it to disk and renames it over `path`. On failure
// the temporary is removed, the old file is left as it was, and the error text names the step
// and the OS reason (ReplaceError::text).
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes,
                                                       std::string_view tmp_extension);

// The same, with the temporary (and so the renamed file) given exactly `mode` whatever the
// umask or the mode of the file it replaces: owner_read | owner_write for files holding secrets.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes,
                                                       std::string_view tmp_extension,
                                                       std::filesystem::perms mode);

// `path` with the extension of its file name replaced by `tmp_extension` ("settings.toml" +
// "toml.tmp" -> "settings.toml.tmp"; a name without one gets it appended).
std::filesystem::path temporary_sibling(const std::filesystem::path& path, std::string_view tmp_extension);

// temporary_sibling with "-{pid}-{n}" appended, a name no other call of any process here uses
// at the same time ("settings.toml.tmp-4242-7").
std::filesystem::path unique_temporary_sibling(const std::filesystem::path& path, std::string_view tmp_extension);

// The process id in the name of a temporary of unique_temporary_sibling, "<name>.tmp-<pid>-<n>"
// with both numbers in decimal, or nothing for any other name.
std::optional<long> unique_temporary_pid(std::string_view file_name);

// True unless the system says no process has this id: a process of another user counts (the
// system answers EPERM, not ESRCH). This process's own id counts too.
bool process_exists(long pid);

// At start-up, before this process writes there: deletes the temporaries of
// unique_temporary_sibling that a killed or crashed process left in `folder` (and in every
// folder below it with `with_subfolders`; links are never followed). Only regular files named
// exactly so go, and only those whose process no longer runs, or whose process id is this
// process's (a process of an earlier run may have had the same id). Never fails; returns the
// files it deleted.
std::vector<std::filesystem::path> remove_stray_temporaries(const std::filesystem::path& folder,
                                                            bool with_subfolders = false);

// The same for temporaries a caller names its own way: `pid_of` gives the process id in a file
// name, or nothing for a file that is no such temporary.
std::vector<std::filesystem::path> remove_stray_temporaries(const std::filesystem::path& folder, bool with_subfolders,
                                                            std::optional<long> (*pid_of)(std::string_view));

// The TemporaryFile of a write into a folder others may reach: a unique new file, no link
// followed, flushed.
TemporaryFile new_temporary_sibling(const std::filesystem::path& path, std::string_view tmp_extension);

// Copies `source` over `target` through new_temporary_sibling(target, tmp_extension), the
// source read as BoundedFile reads it under `limit`; the error is ReplaceError::text.
std::expected<void, std::string> copy_file_atomically(const std::filesystem::path& source,
                                                      const std::filesystem::path& target,
                                                      std::string_view tmp_extension, FileSizeLimit limit);

}  // namespace tvl
