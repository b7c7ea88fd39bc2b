// Single files out of other mods' archives, cached per archive: the physics build takes a
// game file from the installed mod that provides its own version. A cache folder stays valid
// while its archive keeps the same size and modification time; a changed archive empties it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "red4/error.h"
#include "red4/pipeline/context.h"

namespace tvl::red4 {

// The stamp file of an archive's cache folder.
inline constexpr std::string_view kModFileStampName = "tavrel-version.txt";

// "{size}|{seconds}": the archive's size in bytes and its last-write time in whole seconds
// since 1970 (0 before that), no line end.
std::string archive_stamp(std::uintmax_t size, std::int64_t modified_seconds);

// The cache folder of an archive: cache/mod_files/<FNV-1a 64 of the lower-cased path text,
// 16 hex digits>. Spellings that differ only in letter case share it.
std::filesystem::path mod_file_cache_folder(const PipelineContext& ctx, const std::filesystem::path& archive);

// The local path of `depot_path` extracted from the mod archive into the archive's cache
// folder (the folder emptied first when the archive changed). Io when the archive cannot be
// read; NotFound "{} is not in {}" when it does not hold the file.
Red4Result<std::filesystem::path> extract_mod_file_cached(const PipelineContext& ctx,
                                                          const std::filesystem::path& archive,
                                                          std::string_view depot_path);

// NotFound "{} is not in {}": the depot path as passed and the archive path.
Red4Error mod_file_not_found(std::string_view depot_path, const std::filesystem::path& archive);

}  // namespace tvl::red4
