// Delta files: binary sparse vertex offsets beside a slider set. Little-endian, no padding:
// "TVLD", version u32 = 1, count u32, then count records of submesh u32, vertex u32,
// dx dy dz f32 (metres); exactly 12 + 20 * count bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/config/config_error.h"
#include "core/config/slider_config.h"

namespace tvl::config {

// One sparse vertex offset; the same field order and widths as a record on disk.
struct DeltaRecord {
  uint32_t submesh = 0;
  uint32_t vertex = 0;
  Float3 offset{};  // metres

  bool operator==(const DeltaRecord&) const = default;
};
static_assert(sizeof(DeltaRecord) == 20);

// Delta files read whole: 20 bytes a moved vertex, so the game's densest body with every
// vertex moved stays far below this.
inline constexpr FileSizeLimit kDeltaFileLimit{std::uint64_t{512} << 20, "delta files"};

// Reads a whole delta file: `Io` when it cannot be read (or is not a regular file, or is
// larger than kDeltaFileLimit, refused before it is read), `DeltaFile` when its content is
// wrong; both carry `path` as passed.
std::expected<std::vector<DeltaRecord>, ConfigError> read_delta_file(const std::filesystem::path& path);

// Decodes a delta file's content; the error is the reason text.
std::expected<std::vector<DeltaRecord>, std::string> parse_delta_bytes(std::string_view bytes);

}  // namespace tvl::config
