// WolvenKit JSON round trips: a game file serialised to JSON ("convert s", cached beside it
// or made in a work folder), edited as a key-order-keeping document, and rebuilt from it
// ("convert d"), one file at a time or a whole batch in one run; and the JSON text rules they
// share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "red4/error.h"
#include "red4/pipeline/context.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::red4 {

// One file of a batch: the game file's name in the batch folder and its document.
struct JsonFile {
  std::string name;
  Json document;
};

// WolvenKit JSON files read whole: the largest the game's files give are a few hundred MB.
inline constexpr FileSizeLimit kWolvenKitJsonLimit{std::uint64_t{1} << 30, "WolvenKit JSON files"};

// The CLI's JSON file of a file: its full path with ".json" appended (x.rig -> x.rig.json).
std::filesystem::path json_file_of(const std::filesystem::path& file);

// The WolvenKit JSON of a game file (key order kept), from <file>.json beside it. A missing
// JSON is made with "convert s"; a cached one that does not parse is deleted and made again
// (once per call), since the CLI leaves an empty or cut-off JSON when it fails and still exits
// 0. Tool "convert" "{} was not serialized" when the CLI leaves no JSON that parses.
Red4Result<Json> read_wolvenkit_json(const WolvenKitRunner& runner, const std::filesystem::path& file);

// Copies `file` into `work` (created when missing), deletes a stale JSON of the copy, runs
// "convert s" on the copy and returns its document. Tool "convert" "{} was not serialized"
// (the caller's path) when no JSON that parses appears; a broken one is deleted.
Red4Result<Json> serialize_to_json(const PipelineContext& ctx, const std::filesystem::path& file,
                                   const std::filesystem::path& work);

// After a "convert s" run over `file` (output `output`): the document in `json`. A missing JSON,
// or one that does not parse (the CLI exits 0 after a failed conversion and leaves it empty or
// cut off; it is deleted), is Tool "convert" "{file} was not serialized".
Red4Result<Json> take_serialized_json(const std::filesystem::path& file, const std::filesystem::path& json,
                                      std::string_view output);

// Writes the document as <work>/<name>.json, deletes a stale <work>/<name>, runs "convert d" and
// returns the rebuilt file's bytes. Tool "convert" "{} was not rebuilt" (the name as given).
Red4Result<std::vector<std::uint8_t>> rebuild_from_json(const PipelineContext& ctx, const Json& document,
                                                        std::string_view name, const std::filesystem::path& work);

// Empties <work>/batch, writes every entry's JSON there, runs "convert d" on the folder once
// (also for an empty list) and returns each rebuilt file's bytes in entry order. Tool
// "convert" "{} was not rebuilt" (the full path in batch) for the first file missing.
Red4Result<std::vector<std::vector<std::uint8_t>>> rebuild_json_batch(const PipelineContext& ctx,
                                                                      std::span<const JsonFile> entries,
                                                                      const std::filesystem::path& work);

// The document in a file's JSON file (its path with ".json" appended).
Red4Result<Json> read_converted_json(const std::filesystem::path& file);

// Parses JSON bytes into a key-order-keeping document; Format "WolvenKit JSON: {}" on failure.
Red4Result<Json> parse_wolvenkit_json(std::string_view bytes);

// Format "WolvenKit JSON: {}" with the parser's message.
Red4Error json_format_error(const Json::exception& error);

// The document as compact JSON: no blanks, keys in stored order, only '"', '\' and control
// characters escaped (non-ASCII written as it is).
std::string to_json_text(const Json& document);

}  // namespace tvl::red4
