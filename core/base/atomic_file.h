// Writing files so that readers see either the old or the new content, never half of it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tvl {

// Writes `bytes` to the temporary sibling `path` with its extension replaced by
// `tmp_extension` ("settings.toml" + "toml.tmp" -> "settings.toml.tmp"), flushes it to disk
// and renames it over `path`. On failure the temporary is removed, the old file is left as
// it was, and the error text names the step and the OS reason.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes,
                                                       std::string_view tmp_extension);

// The same, with the temporary (and so the renamed file) given exactly `mode` whatever the
// umask or the mode of the file it replaces: owner_read | owner_write for files holding secrets.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes,
                                                       std::string_view tmp_extension,
                                                       std::filesystem::perms mode);

// The temporary sibling write_file_atomically uses for `path`.
std::filesystem::path temporary_sibling(const std::filesystem::path& path, std::string_view tmp_extension);

// Reads a whole file as bytes; the error is the OS reason.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);
// The same with the error number, for callers that keep it.
std::expected<std::string, int> read_file_bytes_errno(const std::filesystem::path& path);

}  // namespace tvl
