// Proving a downloaded setup program is exactly the file the signed manifest describes: its
// size first (a file of the wrong size is never read), then its SHA-256.
#pragma once

#include <filesystem>
#include <string>

#include "update/manifest.h"
#include "update/update_error.h"

namespace tvl::update {

// The file's SHA-256 (core/base/file_sha256.h) as 64 lower-case hex digits; Other:
// "{path}: {reason}" when the file cannot be opened or read.
UpdateResult<std::string> file_sha256(const std::filesystem::path& path);

// The file must have the manifest's `size` and `sha256` (hex compared ignoring ASCII case).
// Other: "{path}: {reason}", "the download is {} bytes, not {}" (file's size, then the
// manifest's), "the download's SHA-256 does not match the manifest". The file is never changed.
UpdateResult<void> verify_download(const std::filesystem::path& path, const Manifest& manifest);

}  // namespace tvl::update
