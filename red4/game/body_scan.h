// Finding the bodies a mod folder or mod archive holds: a body is recognised by depot path
// only, inside an archive by the hash of a known game body in its index, as a loose file by
// its path ending in a known game body's depot path.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "red4/error.h"

namespace tvl::red4 {

// Walk limits of a folder scan: folders down to this level (the chosen folder is 0), and
// the most directory entries one scan may meet.
inline constexpr int kScanFolderLevels = 12;
inline constexpr size_t kScanEntriesMax = 50'000;

enum class FoundBodySource { InArchive, LooseMesh };

// A body in a mod that replaces a known game body.
struct FoundBody {
  FoundBodySource source = FoundBodySource::InArchive;
  std::filesystem::path path;    // the archive, or the loose mesh
  std::string_view replaces;     // the game body's depot path, as spelled in GAME_BODIES
  bool has_morphtarget = false;  // its morphtarget comes with it (same archive, or beside the mesh)
};

// The bodies of a folder (archives first, then loose meshes) or of one archive file.
// NotFound when the path does not exist; Unsupported "{} is not a regular file" for a pipe, a
// device or a socket (never opened); Unsupported "{} holds too many files; pick the mod's own
// folder" past the entry limit; a single archive's read error as it is.
Red4Result<std::vector<FoundBody>> scan_mod_folder(const std::filesystem::path& path);

// The GAME_BODIES depot path that ends the path's normalised form at a separator, or nothing.
std::optional<std::string_view> known_base_body_path(const std::filesystem::path& path);

}  // namespace tvl::red4
