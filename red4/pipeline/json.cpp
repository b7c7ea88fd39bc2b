// WolvenKit JSON round trips through "convert s" and "convert d", and the cached JSON beside a file.
#include "red4/pipeline/json.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/path_checks.h"
#include "red4/pipeline/files.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBatchFolder = "batch";

// `name` placed in `work`, refused when it would leave it (absolute, or a ".." part).
Red4Result<fs::path> file_in_work(const fs::path& work, std::string_view name) {
  const fs::path relative(name);
  bool escapes = relative.empty() || relative.has_root_path();
  for (const fs::path& component : relative) escapes = escapes || component == "..";
  if (escapes)
    return std::unexpected(
        Red4Error::unsupported(fmt::format("{} is not a file name inside {}", name, display_path(work))));
  return work / relative;
}

std::vector<std::uint8_t> as_bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// Writes the JSON file of `out` (its folder created).
Red4Result<void> write_json_of(const fs::path& out, const Json& document) {
  if (auto made = create_folders(out.parent_path()); !made) return made;
  return write_file_replacing(json_file_of(out), to_json_text(document));
}

}  // namespace

fs::path json_file_of(const fs::path& file) {
  fs::path json = file;
  json += ".json";
  return json;
}

Red4Result<Json> read_wolvenkit_json(const WolvenKitRunner& runner, const fs::path& file) {
  const fs::path json = json_file_of(file);
  if (is_file(json)) {
    auto text = read_whole_file(json, kWolvenKitJsonLimit);
    if (!text) return std::unexpected(text.error());
    auto document = parse_wolvenkit_json(*text);
    if (document) return document;
    // a failed conversion leaves an empty or cut-off JSON behind: make it again, once
    TVL_WARN(kPipelineLogTarget, "cached {} is damaged; serializing again ({})", display_path(json),
             document.error().text());
    std::error_code ec;
    fs::remove(json, ec);
    if (ec) return std::unexpected(Red4Error::io(ec));
  }

  auto staging = StagingFolder::create(file.has_parent_path() ? file.parent_path() : fs::path("."));
  if (!staging) return std::unexpected(staging.error());
  auto staged = stage_file(file, staging->path(), file.filename());
  if (!staged) return std::unexpected(staged.error());
  auto output = runner.run(convert_to_json_args(*staged));
  if (!output) return std::unexpected(output.error());
  const fs::path staged_json = json_file_of(*staged);
  auto document = take_serialized_json(file, staged_json, *output);
  if (!document) return document;
  if (auto moved = move_file_replacing(staged_json, json); !moved) return std::unexpected(moved.error());
  return document;
}

Red4Result<Json> serialize_to_json(const PipelineContext& ctx, const fs::path& file, const fs::path& work) {
  if (auto made = create_folders(work); !made) return std::unexpected(made.error());
  const fs::path copy = work / file.filename();
  if (auto copied = copy_file_replacing(file, copy); !copied) return std::unexpected(copied.error());
  const fs::path json = json_file_of(copy);
  std::error_code ignored;
  fs::remove(json, ignored);  // a stale JSON must not pass for this run's

  auto output = ctx.runner.run(convert_to_json_args(copy));
  if (!output) return std::unexpected(output.error());
  return take_serialized_json(file, json, *output);
}

Red4Result<Json> take_serialized_json(const fs::path& file, const fs::path& json, std::string_view output) {
  const auto not_serialized = [&] {
    return std::unexpected(tool_error("convert", fmt::format("{} was not serialized", display_path(file)), output));
  };
  if (!is_file(json)) return not_serialized();
  auto text = read_whole_file(json, kWolvenKitJsonLimit);
  if (!text) return std::unexpected(text.error());
  auto document = parse_wolvenkit_json(*text);
  if (!document) {
    // the CLI exits 0 after a failed conversion and leaves an empty or cut-off JSON
    TVL_WARN(kPipelineLogTarget, "convert s left an unusable {}: {}", display_path(json), document.error().text());
    std::error_code ignored;
    fs::remove(json, ignored);
    return not_serialized();
  }
  return document;
}

Red4Result<std::vector<std::uint8_t>> rebuild_from_json(const PipelineContext& ctx, const Json& document,
                                                        std::string_view name, const fs::path& work) {
  if (auto made = create_folders(work); !made) return std::unexpected(made.error());
  auto out = file_in_work(work, name);
  if (!out) return std::unexpected(out.error());
  std::error_code ignored;
  fs::remove(*out, ignored);  // a stale file must not pass for this run's
  if (auto written = write_json_of(*out, document); !written) return std::unexpected(written.error());

  auto output = ctx.runner.run(convert_from_json_args(json_file_of(*out)));
  if (!output) return std::unexpected(output.error());
  if (!is_file(*out)) return std::unexpected(tool_error("convert", fmt::format("{} was not rebuilt", name), *output));
  auto bytes = read_whole_file(*out, kGameFileLimit);
  if (!bytes) return std::unexpected(bytes.error());
  return as_bytes(*bytes);
}

Red4Result<std::vector<std::vector<std::uint8_t>>> rebuild_json_batch(const PipelineContext& ctx,
                                                                      std::span<const JsonFile> entries,
                                                                      const fs::path& work) {
  const fs::path batch = work / kBatchFolder;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(batch, ec))) {
    fs::remove_all(batch, ec);
    if (ec) return std::unexpected(Red4Error::io(ec));
  }
  if (auto made = create_folders(batch); !made) return std::unexpected(made.error());

  std::vector<fs::path> outs;
  outs.reserve(entries.size());
  for (const JsonFile& entry : entries) {
    auto out = file_in_work(batch, entry.name);
    if (!out) return std::unexpected(out.error());
    if (auto written = write_json_of(*out, entry.document); !written) return std::unexpected(written.error());
    outs.push_back(std::move(*out));
  }

  auto output = ctx.runner.run(convert_from_json_args(batch));
  if (!output) return std::unexpected(output.error());
  std::vector<std::vector<std::uint8_t>> rebuilt;
  rebuilt.reserve(outs.size());
  for (const fs::path& out : outs) {
    if (!is_file(out))
      return std::unexpected(tool_error("convert", fmt::format("{} was not rebuilt", display_path(out)), *output));
    auto bytes = read_whole_file(out, kGameFileLimit);
    if (!bytes) return std::unexpected(bytes.error());
    rebuilt.push_back(as_bytes(*bytes));
  }
  return rebuilt;
}

Red4Result<Json> read_converted_json(const fs::path& file) {
  auto text = read_whole_file(json_file_of(file), kWolvenKitJsonLimit);
  if (!text) return std::unexpected(text.error());
  return parse_wolvenkit_json(*text);
}

namespace {

// The deepest nesting of arrays and objects a WolvenKit document may have. The game's resources
// stay far below it (tens of levels); a document past it is refused before it is parsed, as
// the parser and the tree's copies recurse once per level.
constexpr size_t kWolvenKitJsonMaxDepth = 2048;

// Whether the arrays and objects of the JSON text nest deeper than `limit`, counted outside
// strings. Text that is not JSON is left to the parser.
bool nested_deeper_than(std::string_view bytes, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : bytes) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Red4Result<Json> parse_wolvenkit_json(std::string_view bytes) {
  if (nested_deeper_than(bytes, kWolvenKitJsonMaxDepth))
    return std::unexpected(
        Red4Error::format(fmt::format("WolvenKit JSON: nested deeper than {} levels", kWolvenKitJsonMaxDepth)));
  try {
    return Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::exception& error) {
    return std::unexpected(json_format_error(error));
  }
}

Red4Error json_format_error(const Json::exception& error) {
  return Red4Error::format(fmt::format("WolvenKit JSON: {}", error.what()));
}

std::string to_json_text(const Json& document) { return dump_compact(document); }

}  // namespace tvl::red4
