// The settings record: everything remembered between runs that is not part of a project,
// with the imported body and garment records it holds, and its TOML text. Every key has a
// default, so an empty text reads as the default settings. Texts such as `on_start` and
// `shading` are kept as read; their users interpret them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/project/groups.h"

namespace tvl::update {
struct UpdateSettings;
}

namespace tvl::app::settings {

// A body imported from another body mod; identified by `root`.
struct ImportedBody {
  std::string label;                                  // name in the body lists; need not be unique
  std::string depot_path;                             // the game body it replaces, as the game-body table spells it
  std::filesystem::path root;                         // its own folder in the cache's imported/ folder
  std::optional<std::filesystem::path> source;        // the mod archive or loose mesh it came from
  std::optional<std::string> source_depot;            // the mesh's depot path inside `source` when that is an archive
  std::optional<std::filesystem::path> skin;          // skin texture source set in Edit Body; none: the mesh's own

  bool operator==(const ImportedBody&) const = default;
};

// A garment mod imported into the wardrobe; one record per source archive.
struct ImportedGarments {
  std::string name;             // the mod's name as the wardrobe lists it
  std::filesystem::path source; // the mod's .archive file
  std::filesystem::path root;   // its folder in the cache's imported_garments/ folder

  bool operator==(const ImportedGarments&) const = default;
};

// A colour of three 8-bit channels.
struct Rgb8 {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;

  bool operator==(const Rgb8&) const = default;
};

// The per-user settings, fields in written order.
struct Settings {
  std::optional<std::filesystem::path> game_dir;       // the linked game folder, stored once it validated
  std::optional<std::filesystem::path> wolvenkit_cli;  // the linked WolvenKit CLI
  std::optional<std::string> last_body;                // import folder or depot path of the body loaded last
  std::vector<ImportedBody> imported_bodies;
  std::vector<ImportedGarments> imported_garments;
  bool mcp_on_start = false;                           // also read as `mcp_enabled`
  std::optional<uint16_t> mcp_port;                    // none: mcp::kDefaultMcpPort, and the key stays absent
  std::optional<std::string> mcp_token;                // the agents' bearer token (a secret: never logged)
  std::string on_start = "body";                       // "body", "project" or "nothing"; other text acts as "body"
  std::optional<std::filesystem::path> last_project;   // the project file saved or opened last
  float ui_scale = 1.0f;                               // used within 0.75 .. 2.0
  bool reduce_motion = false;
  bool colorblind = false;
  bool high_contrast = false;
  bool debug_logging = false;
  bool sync_body = false;                              // breast-size variants share their slider values
  bool blur_intimate = false;
  Rgb8 garment_color{168, 41, 61};
  std::string shading = "shaded";                      // "flat", "shaded" or "mesh"; other text acts as "shaded"
  app::project::GroupPhysics physics;                                // what a body group without stored settings starts from
  bool check_updates_on_start = true;
  std::optional<uint64_t> update_last_check;           // seconds since 1970-01-01 UTC of the last finished check
  std::optional<std::string> update_skip_version;      // the offered version the user chose to skip

  bool operator==(const Settings&) const = default;
};

// Reads a settings document; absent keys take their defaults, unnamed keys are skipped, a
// value of the wrong kind or both `mcp_on_start` and `mcp_enabled` fail the read.
std::expected<Settings, std::string> read_settings_text(std::string_view text);

// The settings' TOML text in the written layout; fails with "path contains invalid UTF-8
// characters" when a path has no UTF-8 form.
std::expected<std::string, std::string> write_settings_text(const Settings& settings);

// True when the two folders are the same as paths: component by component, '/' and '\'
// both separating, empty and "." components ignored, letter case counting.
bool same_import_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Stores `body`: replaces the record with the same `root` in place, else appends it.
void store_imported_body(std::vector<ImportedBody>& bodies, ImportedBody body);

// Stores `garments`: removes the record for the same source archive, then appends it.
void store_imported_garments(std::vector<ImportedGarments>& list, ImportedGarments garments);

// What start-up opens when no project file is given on the command line.
enum class StartOpen { LastBody, LastProject, Nothing };

// "nothing" opens nothing; "project" opens `last_project` when it names an existing file;
// everything else opens the last body.
StartOpen start_open(const Settings& settings);

// True when the automatic update check is due at `now` (seconds since 1970-01-01 UTC): the
// switch is on and no check finished yet, the last one lies in the future, or it finished
// 86,400 seconds or more ago. Whether the build has an update address is the caller's part.
bool update_check_due(const Settings& settings, uint64_t now);

// The three update settings as the `updates` object reads them (the snapshot's `updates` key
// and the updates window's dialog description share it).
update::UpdateSettings update_settings_of(const Settings& settings);

}  // namespace tvl::app::settings
