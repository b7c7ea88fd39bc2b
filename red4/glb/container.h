// The GLB container: a glTF 2.0 binary file split into its JSON document and its BIN chunk,
// and joined again. Only data embedded in the BIN chunk is ever used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "red4/error.h"

namespace tvl::red4 {

// One GLB file: the parsed document (key order kept) and the BIN chunk's bytes.
struct GlbContainer {
  Json json;
  std::vector<std::uint8_t> bin;  // empty when the file has no BIN chunk
};

// Splits a GLB file into document and BIN. Chunk lengths are taken as written (no rounding);
// unknown chunks are skipped, a later JSON or BIN chunk replaces an earlier one, and fewer than
// 8 trailing bytes are ignored. Only white space may follow the JSON value, and documents
// nested deeper than 256 levels are refused. Errors are Format.
Red4Result<GlbContainer> parse_glb_container(std::span<const std::uint8_t> bytes);

// GLB files read whole: a game body is a few MB, the largest game meshes far below this.
inline constexpr FileSizeLimit kGlbFileLimit{std::uint64_t{1} << 30, "glTF binary files"};

// Reads the GLB file at `path` for parse_glb_container. The header and the first chunk
// headers are checked against the file's size before the file is read: a file that is not
// regular or is larger than kGlbFileLimit is Unsupported, one not starting with a glTF 2.0
// header is Format "not a glTF 2.0 binary file", a chunk declared longer than the rest of the
// file Format "truncated chunk"; system failures are Io.
Red4Result<std::vector<std::uint8_t>> read_glb_file(const std::filesystem::path& path);

// read_glb_file and parse_glb_container in one, with the same results and errors: when the
// file's chunk headers all lie among those checked before the read, only the JSON chunk and
// the BIN chunk are read, the BIN chunk straight into its own buffer.
Red4Result<GlbContainer> read_glb_container(const std::filesystem::path& path);

// Joins a document (written compact) and BIN bytes into a GLB file; JSON is padded with
// spaces and BIN with zero bytes to a multiple of 4, and an empty BIN gets no chunk.
std::vector<std::uint8_t> write_glb_container(const Json& json, std::span<const std::uint8_t> bin);

}  // namespace tvl::red4
