// The project file (`.corv`, TOML, format version 4): the body being edited with its slider
// set and values, the kept edits of other bodies, the build ticks, each body group's
// settings, the Build pane's output choices and the wardrobe scan filter. Files of format
// 0 to 4 open; a larger format is refused after the whole record has mapped.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/project/groups.h"
#include "core/base/atomic_file.h"

namespace tvl::app::project {

// Project files read whole: a project with every body edited is a few hundred KB.
inline constexpr FileSizeLimit kProjectFileLimit{std::uint64_t{16} << 20, "project files"};

// The format every save writes.
inline constexpr uint32_t kProjectFormatVersion = 4;

// Slider id -> value as a project stores it; a slider missing from it stands at its default.
// Ordered by the bytes of the id, which is also the written order.
using SliderValueMap = std::map<std::string, float>;

// One body of the body list. Without `imported` a game body named by its depot path, with
// it an imported body named by its folder; `label` only serves messages.
struct ProjectBody {
  std::string label;
  std::string depot_path;                         // the game body file it is or replaces
  std::optional<std::filesystem::path> imported;  // folder of an imported body

  bool operator==(const ProjectBody&) const = default;
};

// The slider set applied to a body.
struct ProjectConfig {
  std::string name;             // the slider set's own name
  std::filesystem::path path;   // the file it was loaded from

  bool operator==(const ProjectConfig&) const = default;
};

// The kept edits of a body other than the loaded one.
struct ProjectBodyState {
  ProjectBody body;
  std::optional<ProjectConfig> config;
  SliderValueMap values;

  bool operator==(const ProjectBodyState&) const = default;
};

// The build tick of one body (Manage Bodies); identifies the body as ProjectBody does.
struct ProjectInclude {
  std::string label;
  std::string depot_path;
  std::optional<std::filesystem::path> imported;
  bool include = false;

  bool operator==(const ProjectInclude&) const = default;
};

// The Build pane's output choices. `layout` and `tab` are free text: only exactly "redmod"
// and exactly "export" select REDmod and Export when applied.
struct ProjectOutput {
  std::string mod_name = "corvane-mod";
  std::string layout = "archive";
  std::string tab = "deploy";
  bool unique_v_rig = true;  // "Use Unique V body rig"

  bool operator==(const ProjectOutput&) const = default;
};

// The wardrobe scan filter; empty leaves the application's filter unchanged when applied.
struct ProjectWardrobe {
  std::string regex;

  bool operator==(const ProjectWardrobe&) const = default;
};

// The root record of a project file.
struct Project {
  uint32_t format_version = kProjectFormatVersion;
  ProjectBody body;
  std::optional<ProjectConfig> config;          // none: no slider set selected
  SliderValueMap values;                        // the loaded body's slider values
  ProjectOutput output;
  ProjectWardrobe wardrobe;
  std::vector<ProjectBodyState> other_bodies;
  std::vector<ProjectInclude> include;
  std::map<std::string, GroupSettings> groups;  // by group id: female_v, male_v, npc:<depot path>

  bool operator==(const Project&) const = default;
};

// Maps a project document onto the record; refuses a format above kProjectFormatVersion
// with "it was saved by a newer version of Corvane (format {})".
std::expected<Project, std::string> read_project_text(std::string_view text);

// Reads a project file: the OS error text, the refusal of a file that is not regular or is
// larger than kProjectFileLimit, the invalid UTF-8 text, the TOML reader's text
// or the refusal of a newer format. Changes nothing.
std::expected<Project, std::string> read_project_file(const std::filesystem::path& path);

// The project's TOML text in the written layout, `format_version` as the record holds it
// (a save sets kProjectFormatVersion); fails with "path contains invalid UTF-8 characters"
// when a path has no UTF-8 form.
std::expected<std::string, std::string> write_project_text(const Project& project);

// Writes the project through the sibling `<name>.corv.tmp` renamed over `target`. No folder
// is created; on failure the target is as it was.
std::expected<void, std::string> write_project_file(const Project& project, const std::filesystem::path& target);

}  // namespace tvl::app::project
