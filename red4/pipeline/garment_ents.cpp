// Garment entities of a body kind, extracted and serialised once.
#include "red4/pipeline/garment_ents.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/path_checks.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/garments.h"
#include "red4/pipeline/json.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJsonSuffix = ".json";


// The document of one JSON file of the kind folder. Right after the folder's conversion
// (`converted` holds its output) a JSON that does not parse is the CLI's failure: it is deleted
// and reported as not serialized, without a run per file. A cached JSON that does not parse was
// damaged later: it is made again from its entity once (read_wolvenkit_json); when that fails,
// or there is no entity beside it, it is deleted so no later call reads it.
Red4Result<Json> read_entity_json(const PipelineContext& ctx, const fs::path& json,
                                  std::optional<std::string_view> converted) {
  std::string entity = json.native();
  entity.resize(entity.size() - kJsonSuffix.size());
  if (converted) return take_serialized_json(entity, json, *converted);

  auto bytes = read_whole_file(json, kWolvenKitJsonLimit);
  if (!bytes) return std::unexpected(bytes.error());
  auto document = parse_wolvenkit_json(*bytes);
  if (document) return document;
  if (is_file(entity)) return read_wolvenkit_json(ctx.runner, entity);
  std::error_code ignored;
  fs::remove(json, ignored);
  return document;
}

// Every JSON file below the kind folder as an entity, sorted; failures logged and left out.
std::vector<GarmentEntity> read_entities(const PipelineContext& ctx, const fs::path& folder,
                                         std::optional<std::string_view> converted) {
  std::vector<GarmentEntity> entities;
  for (DepotFile& file : list_files_with_extension(folder, "json")) {
    if (!file.depot_path.ends_with(kJsonSuffix)) continue;
    std::string depot_path = file.depot_path.substr(0, file.depot_path.size() - kJsonSuffix.size());
    auto document = read_entity_json(ctx, file.path, converted);
    if (!document) {
      TVL_WARN(kPipelineLogTarget, "{}: {}", depot_path, document.error().display());
      continue;
    }
    entities.push_back({std::move(depot_path), std::move(*document)});
  }
  std::sort(entities.begin(), entities.end(),
            [](const GarmentEntity& a, const GarmentEntity& b) { return a.depot_path < b.depot_path; });
  return entities;
}

// The unbundle filter of a kind's entities: every .ent in the characters\garment\ folder of
// base or ep1 whose path holds the kind between underscores.
std::string garment_entity_pattern(std::string_view kind) {
  return fmt::format("^(base|ep1)\\\\characters\\\\garment\\\\.*_{}_.*\\.ent$", kind);
}

}  // namespace

std::string_view garment_entity_kind(bool feminine) { return feminine ? "pwa" : "pma"; }

Red4Result<std::vector<GarmentEntity>> list_garment_entities(const PipelineContext& ctx, bool feminine,
                                                             const StatusFn& status) {
  const std::string_view kind = garment_entity_kind(feminine);
  const fs::path folder = ctx.cache / kGarmentEntsFolder / kind;
  const fs::path marker = folder / kGarmentEntityMarker;
  if (is_file(marker)) return read_entities(ctx, folder, std::nullopt);

  // an unfinished folder (failed or interrupted) is discarded whole
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec))) {
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(Red4Error::io(ec));
  }
  if (auto made = create_folders(folder); !made) return std::unexpected(made.error());

  send_status(status, first_run_text(kExtractGarmentEntitiesStage));
  const std::string pattern = garment_entity_pattern(kind);
  auto unbundled = unbundle_from_game(ctx, pattern, folder);
  if (!unbundled) return std::unexpected(unbundled.error());
  const size_t count = list_files_with_extension(folder, "ent").size();
  if (count == 0) return std::unexpected(tool_error("unbundle", "no garment entities were found", *unbundled));

  send_status(status, fmt::format(fmt::runtime(kReadGarmentEntitiesStage), count));
  auto converted = ctx.runner.run(convert_to_json_args(folder));
  if (!converted) return std::unexpected(converted.error());
  // the CLI exits 0 even when nothing converted: only documents that parse finish the folder
  std::vector<GarmentEntity> entities = read_entities(ctx, folder, *converted);
  if (entities.empty()) return std::unexpected(tool_error("convert", "no entity was serialized", *converted));
  if (auto written = write_text_file(marker, pattern); !written) return std::unexpected(written.error());
  return entities;
}

}  // namespace tvl::red4
