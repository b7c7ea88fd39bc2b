// Installed mods in load order: folder walks that never enter links, the REDmod names from
// info.json, the load-order keys, and the test for this application's own builds.
#include "red4/game/installed_mods.h"

#include <algorithm>
#include <optional>
#include <span>
#include <system_error>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "red4/error.h"
#include "red4/game/mod_output.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// A REDmod manifest is a few hundred bytes; a far larger file is not read.
constexpr FileSizeLimit kInfoJsonLimit{1 << 20, "REDmod manifests"};
// ArchiveXL files are looked for down to this many levels below each start folder.
constexpr int kArchiveXlFolderLevels = 4;
constexpr std::string_view kModArchiveExtensions[] = {"archive"};
constexpr std::string_view kArchiveXlExtension[] = {"xl"};

std::string file_name_text(const fs::path& path) { return decode_utf8_lossy(path.filename().native()); }

// The text after the last '.' of the file name compared ASCII case-insensitively with each of
// `extensions`; a name whose only '.' is its first character has no extension.
bool has_extension(const fs::path& path, std::span<const std::string_view> extensions) {
  const std::string name = path.filename().native();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](std::string_view wanted) { return ascii_iequal(extension, wanted); });
}

// The entries of a folder in listing order; nothing when it cannot be listed, and the
// listing ends at an entry that cannot be read.
std::vector<fs::directory_entry> list_folder(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  return entries;
}

}  // namespace

std::vector<fs::path> collect_files(const fs::path& start, std::span<const std::string_view> extensions, int levels) {
  struct Listing {
    std::vector<fs::directory_entry> entries;
    size_t next = 0;
    int level = 0;
  };
  std::vector<fs::path> found;
  std::vector<Listing> stack;
  stack.push_back({list_folder(start), 0, 0});
  while (!stack.empty()) {
    Listing& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = top.entries[top.next++];
    const int level = top.level;
    std::error_code ec;
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      if (levels == kNoLevelLimit || level < levels) stack.push_back({list_folder(entry.path()), 0, level + 1});
      continue;
    }
    if (has_extension(entry.path(), extensions)) found.push_back(entry.path());
  }
  return found;
}

namespace {

// Stable sort by the file name in the full Unicode lower case, byte order.
void sort_by_lower_file_name(std::vector<fs::path>& paths) {
  std::vector<std::pair<std::string, fs::path>> keyed;
  keyed.reserve(paths.size());
  for (fs::path& path : paths) keyed.emplace_back(to_lower(file_name_text(path)), std::move(path));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  paths.clear();
  for (auto& [key, path] : keyed) paths.push_back(std::move(path));
}

}  // namespace

std::optional<std::string> redmod_display_name(const fs::path& mod_folder) {
  const fs::path info = mod_folder / "info.json";
  const auto bytes = read_file_bytes(info, kInfoJsonLimit);
  if (!bytes) return std::nullopt;
  return redmod_display_name_text(*bytes);
}

std::optional<std::string> redmod_display_name_text(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  // The JSON reader would skip a byte-order mark silently; a manifest starting with one is
  // not taken.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const Json document = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  const auto name = document.find("name");
  if (name == document.end() || !name->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_white_space(name->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

namespace {

struct LoadOrderKey {
  bool redmod = false;
  std::string key;  // the REDmod folder name, or the plain archive's file name; case kept
};

// The kind and key of an archive path: a REDmod when a component after the first "mods"
// (any case) exists and no "archive" component comes before it.
LoadOrderKey load_order_key(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& component : path)
    if (!component.empty()) parts.push_back(decode_utf8_lossy(component.native()));
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string lower = to_lower(parts[i]);
    if (lower == "mods") {
      const bool archive_before = std::any_of(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i),
                                              [](const std::string& part) { return to_lower(part) == "archive"; });
      if (i + 1 < parts.size() && !archive_before) return {true, parts[i + 1]};
      break;
    }
  }
  return {false, file_name_text(path)};
}

}  // namespace

std::vector<InstalledArchive> list_installed_archives(const fs::path& game_dir) {
  std::vector<InstalledArchive> archives;
  const auto stem_of = [](const fs::path& path) {
    const std::string name = file_name_text(path);
    return name.substr(0, name.rfind('.'));
  };

  // plain archives
  std::vector<fs::path> plain = collect_files(game_dir / "archive" / "pc" / "mod", kModArchiveExtensions, kNoLevelLimit);
  sort_by_lower_file_name(plain);
  for (fs::path& path : plain) archives.push_back({stem_of(path), std::move(path)});

  // REDmods: the folders of mods (links to folders count), in path order
  std::vector<fs::path> mod_folders;
  for (const fs::directory_entry& entry : list_folder(game_dir / "mods")) {
    std::error_code ec;
    if (fs::is_directory(entry.status(ec))) mod_folders.push_back(entry.path());
  }
  std::sort(mod_folders.begin(), mod_folders.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  for (const fs::path& mod_folder : mod_folders) {
    const std::string name = redmod_display_name(mod_folder).value_or(file_name_text(mod_folder));
    std::vector<fs::path> mod_archives = collect_files(mod_folder / "archives", kModArchiveExtensions, kNoLevelLimit);
    sort_by_lower_file_name(mod_archives);
    for (fs::path& path : mod_archives) archives.push_back({name, std::move(path)});
  }

  drop_own_mod_archives(archives);
  return archives;
}

std::vector<fs::path> list_archivexl_files(const fs::path& game_dir) {
  std::vector<fs::path> files = collect_files(game_dir / "archive" / "pc" / "mod", kArchiveXlExtension, kArchiveXlFolderLevels);
  std::vector<fs::path> redmod_files = collect_files(game_dir / "mods", kArchiveXlExtension, kArchiveXlFolderLevels);
  files.insert(files.end(), std::make_move_iterator(redmod_files.begin()), std::make_move_iterator(redmod_files.end()));
  std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  return files;
}

bool archive_loads_before(const fs::path& a, const fs::path& b) {
  const LoadOrderKey key_a = load_order_key(a);
  const LoadOrderKey key_b = load_order_key(b);
  if (key_a.redmod != key_b.redmod) return !key_a.redmod;
  return key_a.key < key_b.key;
}

bool is_own_build(const fs::path& archive) {
  std::error_code ec;
  if (fs::is_regular_file(ownership_marker_path(archive), ec)) return true;
  const auto index = read_archive_index(archive);
  return index && index->contains(fnv1a64(kBuiltMarkerDepotPath));
}

void drop_own_mod_archives(std::vector<InstalledArchive>& archives) {
  std::erase_if(archives, [](const InstalledArchive& archive) { return is_own_build(archive.path); });
}

}  // namespace tvl::red4
