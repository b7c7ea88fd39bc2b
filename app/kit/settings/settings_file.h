// Where the settings file lives, reading it once at start-up with recovery from a damaged
// file, and saving it whole through a temporary file after every change. The file holds the
// agent token: its folder is created 0700 and the file (and its damaged copy) 0600.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/settings/settings.h"
#include "core/base/atomic_file.h"

namespace tvl::app::settings {

// The settings and the start-up notice, present only when a damaged file was set aside.
struct LoadedSettings {
  Settings settings;
  std::optional<std::string> notice;
};

// Settings files read whole: a few KB; anything far larger is no settings file of ours.
inline constexpr FileSizeLimit kSettingsFileLimit{std::uint64_t{16} << 20, "settings files"};

// $TVL_SETTINGS when set and not empty (used unchanged), else settings.toml in the
// configuration folder; nullopt when neither exists. Creates nothing.
std::optional<std::filesystem::path> settings_path();

// Where a damaged settings file is copied: its extension replaced by "toml.bad".
std::filesystem::path damaged_settings_path(const std::filesystem::path& settings_file);

// load_settings_from(settings_path()).
LoadedSettings load_settings();

// Reads the settings at `path`. No path or no file: the defaults, silently. Any other
// failure (unreadable, not a regular file, larger than kSettingsFileLimit, not UTF-8, not a
// valid settings document) logs the damage, copies the
// file to damaged_settings_path and gives the defaults with the notice. A record read is
// normalised: ui_scale within 0.75 .. 2.0, the physics strengths within 0 .. 2, 1.0 for
// non-finite values.
LoadedSettings load_settings_from(const std::optional<std::filesystem::path>& path);

// Saves to settings_path() when there is one; a failure is logged. True when the file was
// written.
bool save_settings(const Settings& settings);

// Creates the missing folders (0700), writes the text to "<name>.toml.tmp" (0600) and renames
// it over `path`. On failure the old file is as it was.
std::expected<void, std::string> save_settings_to(const Settings& settings, const std::filesystem::path& path);

// "#a8293d", "##A8293D" or "a8293d" with white space around it -> (168, 41, 61); anything
// else gives nullopt.
std::optional<Rgb8> parse_hex_color(std::string_view text);

}  // namespace tvl::app::settings
