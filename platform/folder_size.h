// How many bytes lie below a path, counted without ever following a symbolic link.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tvl::platform {

// Bytes of a plain file, or the sum of the plain files in a real folder's tree. The path's own
// entry and every entry below are looked at without following links, so a link (or anything
// that is neither a file nor a folder) counts 0 and a link cycle cannot recurse; anything
// unreadable counts 0.
uint64_t bytes_below(const std::filesystem::path& path);

}  // namespace tvl::platform
