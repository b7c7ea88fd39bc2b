// File steps that keep the shared cache whole. Several workers use the cache at once without a
// lock (a build and the garment showcase may extract the same mesh together), so the CLI never
// writes into the cache directly: it writes into a private staging folder, and each finished
// file is renamed into place. Files the pipeline writes itself go through a temporary sibling
// whose name is unique to the process and call. A reader thus sees a whole old file, a whole
// new file or none, and two writers of one file never mix their bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/atomic_file.h"
#include "red4/error.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::red4 {

// Log target of the pipeline.
inline constexpr std::string_view kPipelineLogTarget = "tvl_red4::pipeline";

// A name no other call of any process on this machine uses at the same time: "<pid>-<n>".
std::string unique_work_name();

// The start of a staging folder's name.
inline constexpr std::string_view kStagingFolderPrefix = ".staging-";

// A private folder ".staging-<unique>" below a parent, removed with everything in it when the
// value goes away. Only the owner writes into it.
class StagingFolder {
 public:
  // Creates `parent` (with its parents) and the private folder inside it; failures are Io.
  // Stale staging folders of crashed runs in `parent` are cleared first.
  static Red4Result<StagingFolder> create(const std::filesystem::path& parent);

  StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// How long a staging folder stays untouched before it may count as a crashed run's: longer
// than a CLI run may last (the runner stops one at its time limit), with room for the renames.
inline constexpr std::chrono::seconds kStaleStagingAge = kWolvenKitTimeLimit + std::chrono::minutes(10);

// Deletes the staging folders directly in `parent` that a crashed or killed process left
// behind: those whose process (the pid in the name) no longer runs and whose last change is
// older than kStaleStagingAge as of `now`. A folder of a process that still runs, a recent one
// and one not named by StagingFolder stay. Never fails; returns how many it deleted.
std::size_t remove_stale_staging_folders(const std::filesystem::path& parent,
                                         std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Game files the pipeline reads whole (meshes, morphtargets, rebuilt resources): the game's
// largest are a few hundred MB.
inline constexpr FileSizeLimit kGameFileLimit{std::uint64_t{1} << 30, "game files"};

// The whole file as bytes. A file that is not regular or is larger than `limit` is refused
// before anything is read (Unsupported, the text naming the file and the limit); system
// failures are Io.
Red4Result<std::string> read_whole_file(const std::filesystem::path& path, FileSizeLimit limit);

// Writes `bytes` to a unique temporary sibling of `path` and renames it over `path`. Every
// failure removes the temporary and is the system's own error as Io.
Red4Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// Copies `from` to a unique temporary sibling of `to` and renames it over `to`; `from` stays.
// A `from` that is not a regular file or is larger than `limit` is refused before anything is
// created (Unsupported, the bounded reader's text); other failures as for write_file_replacing.
Red4Result<void> copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                     FileSizeLimit limit = kAnyFileSize);

// Moves the finished file `from` over `to`: a rename, or a copy and delete across file systems.
// The folder of `to` is created when missing.
Red4Result<void> move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts `file` into `folder` under `name` for a CLI run: a hard link, or a copy where linking
// fails (through a temporary, so a failed copy leaves nothing). Returns the new path.
Red4Result<std::filesystem::path> stage_file(const std::filesystem::path& file, const std::filesystem::path& folder,
                                             const std::filesystem::path& name);

// Creates a folder with its parents; failures are Io.
Red4Result<void> create_folders(const std::filesystem::path& folder);

// Visits every entry below `folder` that is not a folder, depth first, until `visit` returns
// true, and returns that entry. Links are never followed; a folder that cannot be listed and an
// entry whose status cannot be read are passed over.
std::optional<std::filesystem::path> find_below(
    const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::directory_entry&, std::filesystem::file_status)>& visit);

}  // namespace tvl::red4
