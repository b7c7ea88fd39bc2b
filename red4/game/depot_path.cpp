// Depot-path normalisation, hashing, the one mapping from depot paths to local files, and the
// morphtarget beside a mesh.
#include "red4/game/depot_path.h"

#include <fmt/format.h>

#include "core/base/text.h"

namespace tvl::red4 {

namespace {

constexpr std::string_view kDepotMeshExtension = ".mesh";

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string normalize_depot_path(std::string_view depot_path) {
  const size_t start = depot_path.find_first_not_of("\\/");
  if (start == std::string_view::npos) return {};
  std::string separated(depot_path.substr(start));
  for (char& c : separated)
    if (c == '/') c = '\\';
  return to_lower(separated);
}

uint64_t depot_path_hash(std::string_view depot_path) {
  // the normalised form hashed as it is made, for ASCII text (nearly every depot path); other
  // text goes through the full Unicode lower case
  const size_t start = depot_path.find_first_not_of("\\/");
  if (start == std::string_view::npos) return kFnvOffsetBasis;
  uint64_t hash = kFnvOffsetBasis;
  for (char c : depot_path.substr(start)) {
    if (static_cast<unsigned char>(c) >= 0x80) return fnv1a64(normalize_depot_path(depot_path));
    if (c == '/') c = '\\';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

std::filesystem::path depot_to_local_path(const std::filesystem::path& base, std::string_view depot_path) {
  const std::string normalized = normalize_depot_path(depot_path);
  std::filesystem::path local = base;
  size_t begin = 0;
  while (begin <= normalized.size()) {
    size_t end = normalized.find('\\', begin);
    if (end == std::string::npos) end = normalized.size();
    std::string part = normalized.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    // A NUL would end the name early at the system call ("..\0x" would open ".."): no
    // file name can hold one, so it becomes '_' before the part is judged.
    for (char& c : part)
      if (c == '\0') c = '_';
    // ".." and drive-like parts would leave the base folder: defuse their dots and colons.
    if (part == ".." || part.find(':') != std::string::npos) {
      for (char& c : part)
        if (c == '.' || c == ':') c = '_';
    }
    local /= part;
  }
  return local;
}

std::string escaped_depot_path(std::string_view depot_path) {
  constexpr std::string_view kSpecial = "$()*+.?[\\]^{|}";
  const std::string normalized = normalize_depot_path(depot_path);
  std::string escaped;
  escaped.reserve(normalized.size() + normalized.size() / 4);
  for (char c : normalized) {
    if (kSpecial.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string depot_path_regex(std::string_view depot_path) { return "^" + escaped_depot_path(depot_path) + "$"; }

std::vector<std::string> path_component_strings(const std::filesystem::path& path) {
  std::vector<std::string> components;
  bool leading = true;
  for (const std::filesystem::path& part : path) {
    const std::string& name = part.native();
    if (name.empty()) continue;  // the mark of a trailing separator
    if (name == "/") {
      components.emplace_back("\\");
    } else if (name == ".") {
      // only a relative path's first "." stands for itself; inner ones change nothing
      if (leading) components.emplace_back(".");
    } else {
      components.push_back(decode_utf8_lossy(name));
    }
    leading = false;
  }
  return components;
}

std::optional<std::string> morphtarget_path_for(std::string_view mesh_depot_path) {
  if (mesh_depot_path.size() < kDepotMeshExtension.size()) return std::nullopt;
  const std::size_t stem_length = mesh_depot_path.size() - kDepotMeshExtension.size();
  if (is_utf8_continuation(mesh_depot_path[stem_length])) return std::nullopt;
  for (std::size_t i = 0; i < kDepotMeshExtension.size(); ++i)
    if (ascii_lower(mesh_depot_path[stem_length + i]) != kDepotMeshExtension[i]) return std::nullopt;
  return fmt::format("{}.morphtarget", mesh_depot_path.substr(0, stem_length));
}

}  // namespace tvl::red4
