// The deploy check record's derived values and its JSON form.
#include "app/build/deploy_check.h"

#include <algorithm>

#include "app/kit/settings/user_folders.h"
#include "red4/error.h"
#include "red4/mods/conflicts.h"

namespace tvl::app::build {

namespace {

// One conflicting mod as the agents see it.
Json conflict_json(const red4::ConflictingMod& mod) {
  Json object = Json::object();
  object["path"] = red4::display_path(mod.path);
  object["mod"] = mod.name;
  // A mod without a Vortex value still gets the key, set to null, so a reader can rely on every
  // field being there.
  object["vortex"] = mod.vortex ? Json(*mod.vortex) : Json(nullptr);
  object["reasons"] = mod.reasons;
  // A mod to keep but rename counts as blocking and still carries a dependency object; only the
  // used-as-installed verdict is not blocking.
  object["blocking"] = mod.verdict != red4::ModVerdict::UsedAsInstalled;
  // Each case sets the dependency key itself and there is no default, so a new verdict needs its
  // own case here or its object would lack the key.
  switch (mod.verdict) {
    case red4::ModVerdict::InTheWay: object["dependency"] = nullptr; break;
    // a needed mod: ours wins when it can stay as installed; it must load after the body mod otherwise
    case red4::ModVerdict::UsedAsInstalled: object["dependency"] = Json{{"ours_wins", true}}; break;
    case red4::ModVerdict::KeepButRename: object["dependency"] = Json{{"ours_wins", false}}; break;
  }
  return object;
}

// The pointers are dereferenced unchecked, so the list must hold no null. The order is kept, and
// an empty list gives an empty array.
Json conflicts_json(const std::vector<const red4::ConflictingMod*>& mods) {
  Json array = Json::array();
  for (const red4::ConflictingMod* mod : mods) array.push_back(conflict_json(*mod));
  return array;
}

}  // namespace

bool deploy_check_clear(const red4::DeployCheckReport& report) {
  // A problem alone makes the check not clear, even with no mod in the way.
  return red4::nothing_in_the_way(report.conflicts) && report.problems.empty();
}

std::size_t deploy_check_in_the_way(const red4::DeployCheckReport& report) {
  // Problems are not counted, so this can be 0 while deploy_check_clear is false.
  return red4::mods_managed_by_vortex(report.conflicts).size() + red4::mods_installed_by_hand(report.conflicts).size();
}

Json deploy_check_state_json(const red4::DeployCheckReport& report, std::chrono::steady_clock::time_point now) {
  // The cast drops the fraction: 2.9 seconds count as 2.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - report.check_time).count();
  Json object = Json::object();
  object["clear"] = deploy_check_clear(report);
  // The clamp must come before the cast to unsigned: with `now` 3 seconds before the check, -3
  // would otherwise wrap to a huge number. The type is spelled out because the literal 0 is an int
  // and need not match the type of age.
  object["seconds_ago"] = static_cast<uint64_t>(std::max<decltype(age)>(age, 0));
  object["problems"] = Json(report.problems);
  object["vortex_managed"] = conflicts_json(red4::mods_managed_by_vortex(report.conflicts));
  object["hand_installed"] = conflicts_json(red4::mods_installed_by_hand(report.conflicts));
  object["used"] = conflicts_json(red4::mods_used_as_installed(report.conflicts));
  object["manifest"] = Json(paths_to_strings(report.manifests));

  Json from_mods = Json::array();
  for (const red4::ProvidedReference& reference : report.dependencies.from_mods) {
    Json entry = Json::object();
    entry["path"] = reference.path;
    entry["archive"] = red4::display_path(reference.archive);
    entry["referenced_by"] = reference.referenced_by;
    from_mods.push_back(std::move(entry));
  }
  Json missing = Json::array();
  for (const red4::MissingReference& reference : report.dependencies.missing) {
    Json entry = Json::object();
    entry["path"] = reference.path;
    entry["referenced_by"] = reference.referenced_by;
    missing.push_back(std::move(entry));
  }
  // Both arrays are put in even when empty, so body_needs has the same two keys whatever the check
  // found.
  Json body_needs = Json::object();
  body_needs["from_mods"] = std::move(from_mods);
  body_needs["missing"] = std::move(missing);
  object["body_needs"] = std::move(body_needs);

  const auto& legacy = report.unique_v_framework.legacy;
  object["unique_v_framework"] = legacy ? Json(red4::display_path(legacy->archive)) : Json(nullptr);
  return object;
}

std::vector<std::string> paths_to_strings(std::span<const std::filesystem::path> paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const std::filesystem::path& path : paths) texts.push_back(red4::display_path(path));
  return texts;
}

std::filesystem::path moved_mods_folder() { return settings::local_data_subfolder("moved_mods"); }

}  // namespace tvl::app::build
