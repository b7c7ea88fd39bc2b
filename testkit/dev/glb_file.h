// glTF binary files for the developer commands: read and parsed with the game-side reader, or
// written through a temporary sibling; errors as the text a command prints.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "red4/glb/mesh.h"

namespace tvl::dev {

// A GLB file: its bytes and the mesh read from them.
struct GlbFile {
  std::vector<std::uint8_t> bytes;
  red4::GlbMesh mesh;
};

// Reads and parses `path`; the error is "{path}: {reason}".
inline std::expected<GlbFile, std::string> read_glb_file(const std::filesystem::path& path) {
  auto text = read_file_bytes(path);
  if (!text) return std::unexpected(fmt::format("{}: {}", path.string(), text.error()));
  GlbFile file{std::vector<std::uint8_t>(text->begin(), text->end()), {}};
  auto mesh = red4::read_glb_mesh(file.bytes);
  if (!mesh) return std::unexpected(fmt::format("{}: {}", path.string(), mesh.error().display()));
  file.mesh = std::move(*mesh);
  return file;
}

// Writes `bytes` to `path` through a temporary sibling; the error is "{path}: {reason}".
inline std::expected<void, std::string> write_glb_file(const std::filesystem::path& path,
                                                       const std::vector<std::uint8_t>& bytes) {
  auto written = write_file_atomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "glb.tmp");
  if (!written) return std::unexpected(fmt::format("{}: {}", path.string(), written.error()));
  return {};
}

}  // namespace tvl::dev
