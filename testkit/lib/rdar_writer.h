// Test archives in the game's RDAR layout: a 40-byte header, the file data, then the index
// (file entries with FNV-1a 64 depot-path hashes, data segments, dependencies). Between the
// header and the data lies a custom-data area the index never points at; the writer puts a
// name table there so the test tools (the WolvenKit stand-in, the sample game) can read an
// archive back by depot path, and any further bytes a caller wants.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::testkit {

// The archive layout version the game writes.
inline constexpr uint32_t kRdarVersion = 12;
// Magic of the name table in the custom-data area.
inline constexpr std::string_view kRdarNameTableMagic = "TVNT";

// One file of an archive.
struct RdarFile {
  uint64_t hash = 0;                    // depot_path_hash of the depot path
  std::string depot_path;               // normalised; empty for an entry known only by hash
  std::string data;                     // stored uncompressed, as one segment
  std::vector<uint64_t> dependencies;   // depot-path hashes of the resources it refers to
};

// A file for `depot_path` (hash and normalised name filled in).
RdarFile rdar_file(std::string_view depot_path, std::string data = {});
// An entry known only by its hash (no name in the table).
RdarFile rdar_hashed_file(uint64_t hash, std::string data = {});

struct RdarOptions {
  bool name_table = true;         // write the depot paths of the named files
  std::string extra_custom_data;  // bytes after the name table, before the file data
  uint64_t timestamp = 0;         // FILETIME stamped on every entry (0 keeps builds reproducible)
};

// The archive bytes for `files`, in the given order (duplicate hashes are kept as written).
std::string build_rdar(const std::vector<RdarFile>& files, const RdarOptions& options = {});

// build_rdar written to `path` (parent folders created); the error names the reason.
std::expected<void, std::string> write_rdar(const std::filesystem::path& path, const std::vector<RdarFile>& files,
                                            const RdarOptions& options = {});

// An archive read back whole: files in index order with their data and, from the name
// table, their depot paths; the custom bytes that followed the table.
struct RdarContents {
  std::vector<RdarFile> files;
  std::string extra_custom_data;
};

// Which files' data to read, by depot path (empty for a file known only by hash); an empty
// filter reads every file's data.
using RdarDataFilter = std::function<bool(std::string_view depot_path)>;

// Reads archive bytes written in this layout (uncompressed segments); the error says what
// is wrong. Files the filter leaves out are listed with empty data.
std::expected<RdarContents, std::string> parse_rdar(std::string_view bytes, const RdarDataFilter& wanted = {});

// Reads and parses an archive file, mapped so that only the index and the wanted files' data
// are read from disk.
std::expected<RdarContents, std::string> read_rdar(const std::filesystem::path& path,
                                                   const RdarDataFilter& wanted = {});

// Little-endian stores for tests that damage a header on purpose.
void put_le32(std::string& bytes, size_t offset, uint32_t value);
void put_le64(std::string& bytes, size_t offset, uint64_t value);

}  // namespace tvl::testkit
