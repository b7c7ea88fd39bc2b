// Following an imported body's references: WolvenKit converts each file to JSON, the depot
// paths written there are looked up in the installed mods' archive indexes, extracted from the
// archive that holds them and converted in turn, round after round.
//
// [SECTION] Records
// [SECTION] Following
// [SECTION] Reading converted files
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/json.h"
#include "red4/error.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::red4 {

// Log target of the dependency check and the following.
inline constexpr std::string_view kDepsLogTarget = "tvl_red4::deps";

// Rounds of extraction and conversion before the following stops.
inline constexpr int kReferenceRoundsMax = 8;

// References extracted from one archive by one unbundle run: the filter stays well below the
// command-line limits of the CLI's host.
inline constexpr size_t kReferencesPerUnbundle = 40;

// [SECTION] Records

// A referenced file that an installed mod archive holds.
struct ProvidedReference {
  std::string path;              // normalised depot path
  std::filesystem::path archive;  // the installed .archive that holds it
  std::string referenced_by;     // the body file's own name, or the referring file's depot path
  bool operator==(const ProvidedReference&) const = default;
};

// A referenced file that nothing looked at so far holds (also a reference waiting to be followed).
struct MissingReference {
  std::string path;           // normalised depot path
  std::string referenced_by;  // as for ProvidedReference
  bool operator==(const MissingReference&) const = default;
};

// What the following found: provided sorted by path (stable), unresolved by path and then
// referenced_by.
struct FollowedReferences {
  std::vector<ProvidedReference> provided;
  std::vector<MissingReference> unresolved;
};

// Per converted file (its path relative to the converted folder without ".json"), the depot
// paths it names in document order. Ordered by path, component by component.
using ConvertedReferences = std::map<std::filesystem::path, std::vector<std::string>>;

// [SECTION] Following

// Empties and remakes `work_dir`, converts copies of `body_files` and follows every depot path
// they name through `archives` (installed mod archives in load order) for up to 8 rounds;
// paths in `own_paths` (normalised) are neither followed nor reported. Sends its progress texts
// to `status`. Errors: Io for the work folders and copies, the runner's own errors, Tool
// "unbundle" "{} was not extracted from {}\n{}", and those of read_converted_references.
Red4Result<FollowedReferences> follow_body_references(const WolvenKitRunner& runner,
                                                      const std::filesystem::path& work_dir,
                                                      const std::vector<std::filesystem::path>& archives,
                                                      const std::vector<std::filesystem::path>& body_files,
                                                      const std::unordered_set<std::string>& own_paths,
                                                      const StatusFn& status);

// [SECTION] Reading converted files

// Runs "convert s" on `folder`, then reads every file below it whose extension is exactly
// "json": Io when a folder cannot be listed or a file read, Format "{}: {}" (the file and the
// parser's message) when one does not parse, as the CLI leaves behind a conversion it failed.
Red4Result<ConvertedReferences> read_converted_references(const WolvenKitRunner& runner,
                                                          const std::filesystem::path& folder);

// The depot paths a WolvenKit JSON document names ("$type": "ResourcePath" objects whose
// "$value" holds a '.'), normalised, in document order without repeats.
std::vector<std::string> collect_resource_paths(const Json& document);

// Removes from `texts` every text that `seen` holds or that stands earlier in the list, and
// adds the kept ones to `seen`; the kept texts keep their order.
void dedupe_strings(std::vector<std::string>& texts, std::unordered_set<std::string>& seen);

}  // namespace tvl::red4
