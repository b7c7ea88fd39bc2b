// Depot paths: the game's backslash resource paths, compared only in one normalised form,
// matched against archive indexes by the FNV-1a 64 hash of that form, and mapped to files
// below local working folders; and the morphtarget path beside a mesh. Depot paths stay
// text; depot_to_local_path is the one place that turns them into file paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::red4 {

// FNV-1a 64 parameters of the game's depot-path hashes.
inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Leading '\' and '/' removed, every '/' turned into '\', full Unicode lower case; nothing
// else changes (doubled or trailing separators, "." and "..", ':' and blanks stay).
std::string normalize_depot_path(std::string_view depot_path);

// FNV-1a 64 over the bytes as given, no terminator. Hash of an already normalised path.
constexpr uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = kFnvOffsetBasis;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

// The archive-index hash of a depot path: fnv1a64 of its normalised form.
uint64_t depot_path_hash(std::string_view depot_path);

// The local file of a depot path below `base`: the normalised parts, empty and "." parts
// skipped, NUL bytes and the '.' and ':' of a ".." part or a part holding ':' turned into
// '_'. The result always lies inside `base`.
std::filesystem::path depot_to_local_path(const std::filesystem::path& base, std::string_view depot_path);

// The normalised depot path with the regular-expression characters $()*+.?[\]^{|} escaped,
// for joining several paths into one unbundle filter.
std::string escaped_depot_path(std::string_view depot_path);

// The unbundle filter that matches exactly this file: "^{escaped}$".
std::string depot_path_regex(std::string_view depot_path);

// The components of a file path as text, in order: the root as a backslash, a leading "." as ".", ".."
// as "..", every other name decoded as UTF-8 with U+FFFD for invalid bytes. Repeated
// separators, a trailing separator and inner "." parts give no entry. Joined with backslashes, the
// components of a path relative to an extraction folder are the file's depot path.
std::vector<std::string> path_component_strings(const std::filesystem::path& path);

// The morphtarget beside a mesh: its ".mesh" ending (ASCII case ignored) replaced by
// ".morphtarget", the stem kept as written; nothing when the path does not end in ".mesh".
std::optional<std::string> morphtarget_path_for(std::string_view mesh_depot_path);

}  // namespace tvl::red4
