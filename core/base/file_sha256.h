// The SHA-256 of a whole file, read in pieces: what proves a downloaded setup program and a
// mod file copied to another file system are exactly the bytes they should be.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tvl {

// The SHA-256 of the whole file as 64 lower-case hex digits, read in pieces of 262,144 bytes.
// The error is "{path}: {reason}" when the file cannot be opened or read.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path);

}  // namespace tvl
