// libFuzzer target over what the program reads of other mods' files: an ArchiveXL file's body
// types (the conflict scan) and its depot paths (the dependency scan), the depot paths of a
// WolvenKit JSON document another mod's resource converts to, and the restore.json of a backup
// of moved mods. The first byte picks the reader, the rest is its input.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/base/json.h"
#include "fuzz/fuzz_input.h"
#include "red4/game/depot_path.h"
#include "red4/mods/conflicts.h"
#include "red4/mods/dependencies.h"
#include "red4/mods/moved_mods.h"
#include "red4/mods/references.h"

namespace {

using namespace tvl;

// Each text once, none empty.
void distinct_and_filled(const std::vector<std::string>& texts, std::string_view what) {
  std::unordered_set<std::string_view> seen;
  for (const std::string& text : texts) {
    if (text.empty()) fuzz::broken("mods", std::string(what) + ": an empty entry");
    if (!seen.insert(text).second) fuzz::broken("mods", std::string(what) + " twice: " + text);
  }
}

void depot_paths(const std::vector<std::string>& paths, std::string_view what) {
  distinct_and_filled(paths, what);
  for (const std::string& path : paths)
    if (red4::normalize_depot_path(path) != path) fuzz::broken("mods", std::string(what) + " not normalised: " + path);
}

// The backup folder the manifest is judged against: a full path that does not exist.
constexpr std::string_view kBackup = "/nonexistent/fuzz/moved_mods/1765000000";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input({data, size});
  const std::size_t reader = input.below(4);
  const std::string_view text = input.rest();
  switch (reader) {
    case 0:
      distinct_and_filled(red4::read_xl_body_types(text), "a body type");
      break;
    case 1:
      depot_paths(red4::collect_depot_references(text), "an ArchiveXL depot path");
      break;
    case 2: {
      // as the dependency scan reads a converted file: the JSON parser, then the walk
      const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (!document.is_discarded()) depot_paths(red4::collect_resource_paths(document), "a resource path");
      break;
    }
    default: {
      const auto entries = red4::read_restore_manifest(text, kBackup);
      if (!entries) {
        if (entries.error().empty()) fuzz::broken("mods", "a restore.json refused without a reason");
        break;
      }
      for (const red4::RestoreEntry& entry : *entries) {
        const std::string to = entry.to.lexically_normal().string();
        if (entry.owned && (!entry.from.is_absolute() || !to.starts_with(std::string(kBackup) + "/")))
          fuzz::broken("mods", "a restore entry outside the backup would be put back: " + entry.to.string());
        if (!entry.entry.is_object()) fuzz::broken("mods", "a restore entry kept as no object");
      }
      break;
    }
  }
  return 0;
}
