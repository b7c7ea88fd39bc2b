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
#include "core/base/text.h"
#include "red4/glb/container.h"
#include "red4/glb/mesh.h"

namespace tvl::dev {

// A GLB file: its bytes and the mesh read from them.
struct GlbFile {
  std::vector<std::uint8_t> bytes;
  red4::GlbMesh mesh;
};

// Reads and parses `path` with the game side's bounded GLB reader; the error is "{path}:
// {reason}", or the refusal of a file that is not regular or too large, which names the file.
inline std::expected<GlbFile, std::string> read_glb_file(const std::filesystem::path& path) {
  auto bytes = red4::read_glb_file(path);
  if (!bytes) {
    const red4::Red4Error& error = bytes.error();
    if (error.kind() == red4::Red4Error::Kind::Unsupported) return std::unexpected(error.text());
    if (error.kind() == red4::Red4Error::Kind::Io)
      return std::unexpected(fmt::format("{}: {}", path.string(), io_error_text(error.io_error())));
    return std::unexpected(fmt::format("{}: {}", path.string(), error.display()));
  }
  GlbFile file{std::move(*bytes), {}};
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
