// The settings file on disk: location, the damaged-file road, private atomic saves.
#include "app/kit/settings/settings_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/model/project/toml_file.h"
#include "app/kit/settings/user_folders.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/text.h"

namespace tvl::app::settings {

namespace fs = std::filesystem;

namespace {

// Loads, repairs and saves the user's settings. Loading works out the path, reads and parses the
// text, then clamps the numbers; text that cannot be read or parsed is logged and set aside, and
// the caller gets defaults with a notice. Saving makes sure of the folder, turns the settings into
// text and hands it to one atomic write. No settings are cached between calls.
constexpr std::string_view kLogTarget = "tavrel::app::settings";
constexpr fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// 1.0 when not finite, else at least `low`, then at most `high`.
float normalised(float value, float low, float high) {
  // The clamp below gives no sensible answer for not-a-number, so it is caught first. Infinity
  // takes this way too and becomes 1.0, not `high`. For ui_scale, 0.5 becomes 0.75 and 3.0 becomes
  // 2.0.
  if (!std::isfinite(value)) return 1.0f;
  return std::min(std::max(value, low), high);
}

Settings normalised(Settings settings) {
  settings.ui_scale = normalised(settings.ui_scale, 0.75f, 2.0f);
  settings.physics.breasts = normalised(settings.physics.breasts, 0.0f, 2.0f);
  settings.physics.glutes = normalised(settings.physics.glutes, 0.0f, 2.0f);
  settings.physics.wardrobe = normalised(settings.physics.wardrobe, 0.0f, 2.0f);
  return settings;
}

// Keeps the damaged file's bytes at `copy`. A regular file that cannot be read (or is too
// large to be) is moved there instead, so the next save cannot destroy what it holds.
bool set_damaged_file_aside(const fs::path& path, const fs::path& copy) {
  if (auto bytes = read_file_bytes(path, kSettingsFileLimit))
    return write_file_atomically(copy, *bytes, "bad.tmp", kPrivateFile).has_value();
  std::error_code ec;
  // symlink_status does not follow links, so a link, folder or device at the path stays where it
  // is; only a regular file is renamed.
  if (fs::symlink_status(path, ec).type() != fs::file_type::regular) return false;
  fs::rename(path, copy, ec);
  return !ec;
}

}  // namespace

std::optional<fs::path> settings_path() {
  if (const char* env = std::getenv("TVL_SETTINGS"); env && *env) return fs::path(env);
  if (auto folders = per_user_folders()) return folders->config / "settings.toml";
  return std::nullopt;
}

fs::path damaged_settings_path(const fs::path& settings_file) { return temporary_sibling(settings_file, "toml.bad"); }

LoadedSettings load_settings() { return load_settings_from(settings_path()); }

LoadedSettings load_settings_from(const std::optional<fs::path>& path) {
  if (!path) return {};
  std::string damage;
  if (auto text = project::read_utf8_file(*path, kSettingsFileLimit); !text) {
    // A missing file is a normal first start, so it leaves before the damage is logged or a notice
    // made.
    if (text.error().not_found) return {};
    damage = std::move(text.error().text);
  } else if (auto settings = read_settings_text(*text); !settings) {
    damage = std::move(settings.error());
  } else {
    return {normalised(std::move(*settings)), std::nullopt};
  }
  TVL_ERROR(kLogTarget, "settings file {} is damaged: {}", path->string(), damage);
  const fs::path copy = damaged_settings_path(*path);
  // The defaults are only returned, not written. After a plain copy the damaged file still lies at
  // `path`, so each start repeats this until a save replaces it.
  if (!set_damaged_file_aside(*path, copy)) return {Settings{}, "Settings were damaged and have been reset"};
  return {Settings{}, "Settings were damaged and have been reset; the old file is " + copy.string()};
}

bool save_settings(const Settings& settings) {
  const auto path = settings_path();
  if (!path) return false;
  auto saved = save_settings_to(settings, *path);
  if (!saved) TVL_ERROR(kLogTarget, "could not save settings to {}: {}", path->string(), saved.error());
  return saved.has_value();
}

std::expected<void, std::string> save_settings_to(const Settings& settings, const fs::path& path) {
  if (path.has_parent_path()) {
    if (auto folder = create_private_folders(path.parent_path()); !folder) return folder;
  }
  auto text = write_settings_text(settings);
  // The text is complete before the file is touched, so settings that cannot be written as text
  // leave the old file alone.
  if (!text) return std::unexpected(std::move(text.error()));
  return write_file_atomically(path, *text, "toml.tmp", kPrivateFile);
}

std::optional<Rgb8> parse_hex_color(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string_view digits = trim_white_space(text);
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  if (digits.size() != 6) return std::nullopt;
  uint8_t channels[3] = {};
  // Each channel is two digits, the high one first: "a8293d" gives 10*16+8 = 168, 2*16+9 = 41 and
  // 3*16+13 = 61.
  for (size_t i = 0; i < 3; ++i) {
    const int high = hex_digit_value(digits[2 * i]);
    const int low = hex_digit_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return Rgb8{channels[0], channels[1], channels[2]};
}

}  // namespace tvl::app::settings
