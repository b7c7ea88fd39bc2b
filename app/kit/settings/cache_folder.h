// The size of the cache folder as the Settings window shows it: the bytes below each entry,
// measured without following links, the folder's total less the imported bodies, the size
// text in decimal megabytes, the once-per-opening measurement, and deleting what Clear Cache
// may delete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::app {
struct App;
}

namespace tvl::app::settings {

// Log target of the Settings window's rows.
inline constexpr std::string_view kSettingsLogTarget = "tavrel::app::settings_ui";

// Bytes of a plain file, or the sum over a real folder's tree. The entry's own metadata is
// read without following a link, so a link (or anything that is neither a file nor a folder)
// counts 0 and a link cycle cannot recurse; anything unreadable counts 0.
uint64_t path_size(const std::filesystem::path& path);

// The bytes in `cache` that the size counts: every entry of its Count listing except the
// top-level "imported" ("imported_garments" is counted); 0 when it cannot be listed.
uint64_t cache_folder_size(const std::filesystem::path& cache);

// cache_folder_size of data_folder().
uint64_t data_folder_size();

// "…" while not measured, else the bytes divided by 1,000,000 with one decimal and " MB".
std::string cache_size_text(std::optional<uint64_t> bytes);

// The Settings window's measurement: data_folder_size into the open window's `cache_size`
// while it is none, so each opening of the window walks the folder once.
void measure_cache_size(App& app);

// Deletes the entries of `cache`'s Clear listing (never "imported", "imported_garments" or
// the local data folders): each is measured with path_size first, then a real folder is
// removed with everything below it and anything else (a file, a link) is removed as itself.
// A folder is removed only when it lies inside `cache` (lies_inside_owner) and the removal
// never follows a link. Failures are logged as warnings ("could not delete {}: {}") and the
// loop goes on. Returns the bytes measured, deleted or not; 0 when `cache` cannot be listed.
uint64_t delete_cache_entries(const std::filesystem::path& cache);

}  // namespace tvl::app::settings
