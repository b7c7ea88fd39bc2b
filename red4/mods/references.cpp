// Following references from file to file: a breadth-first walk over depot paths in rounds,
// one unbundle per archive and group of references, one conversion per round.
#include "red4/mods/references.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/path_checks.h"
#include "core/base/text.h"
#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/json.h"
#include "red4/wolvenkit/commands.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// Kinds whose files name further files; everything else (textures and the like) only has to
// be present in the archive.
constexpr std::array<std::string_view, 7> kFollowedExtensions = {"mi",      "app",        "ent",        "mesh",
                                                                  "mlsetup", "mltemplate", "morphtarget"};

// One installed archive whose index could be read.
struct IndexedArchive {
  // The path as the caller gave it; results and error messages name this one, not the path handed
  // to the CLI.
  fs::path path;
  ArchiveIndex index;
};

// A folder that is already there counts as success, and absent parents are made too.
Red4Result<void> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(Red4Error::io(ec));
  return {};
}

// Removes `folder` with everything in it when it exists (links removed, not followed), then
// makes it again.
Red4Result<void> remake_folder(const fs::path& folder) {
  std::error_code ec;
  // The status of the link itself is taken, so a link to nowhere also counts as present and is
  // removed rather than left where the new folder must go.
  if (fs::exists(fs::symlink_status(folder, ec))) {
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(Red4Error::io(ec));
  }
  return create_folder(folder);
}

// Replaces an existing target, but makes no folders: the parent of `to` must exist first.
Red4Result<void> copy_file_to(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(Red4Error::io(ec));
  return {};
}

bool is_followed_kind(std::string_view depot_path) {
  // The comparison is exact and case-sensitive: "base\a.mesh" gives "mesh" and is followed,
  // "a.MESH" is not. A path without a dot is compared whole.
  const size_t dot = depot_path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? depot_path : depot_path.substr(dot + 1);
  return std::find(kFollowedExtensions.begin(), kFollowedExtensions.end(), extension) != kFollowedExtensions.end();
}

// The body file's own name from a seed copy's key "{position}_{name}".
std::string seed_referring_name(const fs::path& key) {
  const std::string name = decode_utf8_lossy(key.filename().native());
  // The first underscore ends the position, so later ones stay in the name: "12_my_body.mesh"
  // gives "my_body.mesh".
  const size_t underscore = name.find('_');
  return underscore == std::string::npos ? name : name.substr(underscore + 1);
}

// The depot path of a converted file from its key below a round's refs folder.
std::string depot_path_of_key(const fs::path& key) {
  // Turns "base/props/a.mesh" into "base\props\a.mesh", the form a reference has in the queue.
  std::string joined;
  for (const std::string& component : path_component_strings(key)) {
    if (!joined.empty()) joined += '\\';
    joined += component;
  }
  return joined;
}

// The unbundle filter matching exactly the files of `run`.
std::string unbundle_filter(std::span<const MissingReference> run) {
  // Two paths give "^(?:a|b)$". Without the group, "^" would bind to the first path alone and "$"
  // to the last, so longer paths containing one of them could match as well.
  std::string alternatives;
  for (const MissingReference& reference : run) {
    if (!alternatives.empty()) alternatives += '|';
    alternatives += escaped_depot_path(reference.path);
  }
  return fmt::format("^(?:{})$", alternatives);
}

// Keeps the order of `archives`, which later decides between two archives holding the same file.
// An unreadable archive costs a warning, not the call; what it holds may then end up unresolved.
std::vector<IndexedArchive> read_mod_indexes(const std::vector<fs::path>& archives) {
  std::vector<IndexedArchive> mods;
  for (const fs::path& archive : archives) {
    auto index = read_archive_index(archive);
    if (!index) {
      TVL_WARN(kDepsLogTarget, "skipping {}: {}", display_path(archive), index.error());
      continue;
    }
    mods.push_back({archive, std::move(*index)});
  }
  return mods;
}

// The state of one call: the queue of pending references, the seen set and the results.
class ReferenceFollower {
 public:
  // Apart from the indexes, the arguments are kept as references, so they must outlive the
  // follower.
  ReferenceFollower(const WolvenKitRunner& runner, const fs::path& work_dir, std::vector<IndexedArchive> mods,
                    const std::unordered_set<std::string>& own_paths, const StatusFn& status)
      : runner_(runner), work_dir_(work_dir), mods_(std::move(mods)), own_paths_(own_paths), status_(status) {}

  // Fills the queue for the first round and so has to run before follow(). The body files are
  // copied because the converter's JSON is read back from the folder it works on, which keeps it
  // apart from the caller's files.
  Red4Result<void> seed(const std::vector<fs::path>& body_files) {
    send_status(status_, "Reading what the shaped body references (WolvenKit convert)...");
    const fs::path seed_dir = work_dir_ / "seed";
    if (auto made = create_folder(seed_dir); !made) return made;
    for (size_t i = 0; i < body_files.size(); ++i) {
      // the position keeps two body files of one name apart
      const fs::path copy = seed_dir / (fmt::format("{}_", i) + body_files[i].filename().native());
      if (auto copied = copy_file_to(body_files[i], copy); !copied) return copied;
    }
    auto converted = read_converted_references(runner_, seed_dir);
    if (!converted) return std::unexpected(converted.error());
    for (const auto& [key, paths] : *converted) {
      const std::string name = seed_referring_name(key);
      // Repeats between body files are queued as they come; run_round drops them.
      for (const std::string& path : paths) queue_.push_back({path, name});
    }
    return {};
  }

  Red4Result<void> follow() {
    // Each round empties the queue and refills it with what the extracted files name, so round 1
    // handles the body's own references and round 2 the references of those files.
    for (int round = 1; !queue_.empty(); ++round) {
      if (round > kReferenceRoundsMax) {
        TVL_WARN(kDepsLogTarget, "deps: references nested deeper than {}; not followed further", kReferenceRoundsMax);
        // Reaching the limit is no error: the results so far are returned, and the references
        // still queued appear in neither list.
        queue_.clear();
        break;
      }
      auto more = run_round(round);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
    }
    // Results arrive by round and by archive; sorting by path gives an order that depends on
    // neither.
    std::stable_sort(provided_.begin(), provided_.end(),
                     [](const ProvidedReference& a, const ProvidedReference& b) { return a.path < b.path; });
    std::stable_sort(unresolved_.begin(), unresolved_.end(), [](const MissingReference& a, const MissingReference& b) {
      if (a.path != b.path) return a.path < b.path;
      return a.referenced_by < b.referenced_by;
    });
    return {};
  }

  // Moves both lists out, so the follower is spent afterwards.
  FollowedReferences result() && { return {std::move(provided_), std::move(unresolved_)}; }

 private:
  // One round; false when nothing was left to extract.
  Red4Result<bool> run_round(int round) {
    // One batch per archive, at the same index as in mods_.
    std::vector<std::vector<MissingReference>> batches(mods_.size());
    size_t batched = 0;
    while (!queue_.empty()) {
      MissingReference reference = std::move(queue_.front());
      queue_.pop_front();
      // Marked as seen before anything else is decided, so a path is handled once in the whole
      // call. This also ends cycles: if a.mesh names b.mi and b.mi names a.mesh, the second a.mesh
      // stops here. The reference popped first supplies the `referenced_by` that is reported.
      if (!seen_.insert(reference.path).second) continue;
      // Dropped without a trace: neither provided nor unresolved, and not followed.
      if (own_paths_.contains(reference.path)) continue;
      const uint64_t hash = depot_path_hash(reference.path);
      // The first archive in the given order wins when several hold the file.
      auto holder = std::find_if(mods_.begin(), mods_.end(),
                                 [hash](const IndexedArchive& mod) { return mod.index.contains(hash); });
      if (holder == mods_.end()) {
        unresolved_.push_back(std::move(reference));
      } else {
        batches[static_cast<size_t>(holder - mods_.begin())].push_back(std::move(reference));
        ++batched;
      }
    }
    // The queue is empty at this point and nothing will refill it; unresolved references of this
    // round are already recorded.
    if (batched == 0) return false;

    send_status(status_, fmt::format("Following {} references into the installed mods (WolvenKit unbundle)...", batched));
    // The first folder takes everything extracted, the second copies of the followed kinds alone,
    // so the converter skips textures. Numbering both by round keeps JSON of earlier rounds from
    // being read again.
    const fs::path round_dir = work_dir_ / fmt::format("round{}", round);
    const fs::path refs_dir = work_dir_ / fmt::format("round{}_refs", round);
    if (auto made = create_folder(refs_dir); !made) return std::unexpected(made.error());

    bool copied_any = false;
    for (size_t m = 0; m < mods_.size(); ++m) {
      const std::vector<MissingReference>& batch = batches[m];
      if (batch.empty()) continue;
      // the CLI refuses a whole run when an archive's name does not end in exactly ".archive"
      auto cli_archive = cli_archive_path(mods_[m].path, work_dir_ / "archive_links");
      if (!cli_archive) return std::unexpected(cli_archive.error());
      // Bounds the length of one filter. Were the limit 100, a batch of 250 would make runs of
      // 100, 100 and 50.
      for (size_t start = 0; start < batch.size(); start += kReferencesPerUnbundle) {
        const std::span<const MissingReference> run(batch.data() + start,
                                                    std::min(kReferencesPerUnbundle, batch.size() - start));
        auto output = runner_.run(unbundle_archive_args(*cli_archive, round_dir, unbundle_filter(run)));
        if (!output) return std::unexpected(output.error());
        // A run that reports success is not taken as proof: every requested file must be on disk,
        // and one absent file fails the whole call.
        for (const MissingReference& reference : run) {
          const fs::path extracted = depot_to_local_path(round_dir, reference.path);
          if (!is_file(extracted))
            return std::unexpected(Red4Error::tool(
                "unbundle", fmt::format("{} was not extracted from {}\n{}", reference.path,
                                        display_path(mods_[m].path), last_output_lines(*output))));
          if (is_followed_kind(reference.path)) {
            const fs::path copy = depot_to_local_path(refs_dir, reference.path);
            if (auto made = create_folder(copy.parent_path()); !made) return std::unexpected(made.error());
            if (auto done = copy_file_to(extracted, copy); !done) return std::unexpected(done.error());
            copied_any = true;
          }
          // Recorded for both kinds, followed or not, once the file is known to have been
          // extracted.
          provided_.push_back({reference.path, mods_[m].path, reference.referenced_by});
        }
      }
    }

    if (copied_any) {
      auto converted = read_converted_references(runner_, refs_dir);
      if (!converted) return std::unexpected(converted.error());
      for (const auto& [key, paths] : *converted) {
        // From here on the referring name is a depot path, where seed() used a body file's name.
        const std::string name = depot_path_of_key(key);
        for (const std::string& path : paths) queue_.push_back({path, name});
      }
    }
    return true;
  }

  const WolvenKitRunner& runner_;
  const fs::path& work_dir_;
  // Order matters: the first archive holding a file is the one reported.
  std::vector<IndexedArchive> mods_;
  const std::unordered_set<std::string>& own_paths_;
  const StatusFn& status_;
  // Filled by seed() and at the end of a round, drained at the start of the next.
  std::deque<MissingReference> queue_;
  // Kept across rounds, not cleared between them.
  std::unordered_set<std::string> seen_;
  std::vector<ProvidedReference> provided_;
  std::vector<MissingReference> unresolved_;
};

}  // namespace

// [SECTION] Following

Red4Result<FollowedReferences> follow_body_references(const WolvenKitRunner& runner, const fs::path& work_dir,
                                                      const std::vector<fs::path>& archives,
                                                      const std::vector<fs::path>& body_files,
                                                      const std::unordered_set<std::string>& own_paths,
                                                      const StatusFn& status) {
  // Everything in `work_dir` is deleted, so it must hold nothing worth keeping, body files
  // included: they are copied after this. Leftover JSON from an earlier call would otherwise be
  // read as new results.
  if (auto made = remake_folder(work_dir); !made) return std::unexpected(made.error());
  ReferenceFollower follower(runner, work_dir, read_mod_indexes(archives), own_paths, status);
  // With no body files the converter is not started, and follow() returns two empty lists.
  if (!body_files.empty()) {
    if (auto seeded = follower.seed(body_files); !seeded) return std::unexpected(seeded.error());
  }
  if (auto followed = follower.follow(); !followed) return std::unexpected(followed.error());
  return std::move(follower).result();
}

// [SECTION] Reading converted files

Red4Result<ConvertedReferences> read_converted_references(const WolvenKitRunner& runner, const fs::path& folder) {
  // One run converts the whole folder; the files it started from remain there and are passed over
  // below by their extension.
  auto converted = runner.run(convert_to_json_args(folder));
  if (!converted) return std::unexpected(converted.error());

  ConvertedReferences references;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  if (ec) return std::unexpected(Red4Error::io(ec));
  // Stepped by hand because the iterator's ++ throws on failure, while increment(ec) reports it.
  for (fs::recursive_directory_iterator end; it != end;) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    // an entry whose type cannot be read is passed over
    if (entry.is_regular_file(type_ec) && !type_ec && entry.path().extension() == ".json") {
      auto text = read_whole_file(entry.path(), kWolvenKitJsonLimit);
      if (!text) return std::unexpected(text.error());
      Json document;
      try {
        document = Json::parse(text->begin(), text->end());
      } catch (const Json::exception& error) {
        return std::unexpected(Red4Error::format(fmt::format("{}: {}", display_path(entry.path()), error.what())));
      }
      // Removes just the last extension: "base/a.mesh.json" becomes "base/a.mesh", so the kind
      // stays readable. A file that names nothing still gets an entry, with an empty list.
      fs::path key = entry.path().lexically_relative(folder);
      key.replace_extension();
      references.insert_or_assign(std::move(key), collect_resource_paths(document));
    }
    it.increment(ec);
    if (ec) return std::unexpected(Red4Error::io(ec));
  }
  return references;
}

std::vector<std::string> collect_resource_paths(const Json& document) {
  std::vector<std::string> paths;
  // the documents come from other mods: an explicit stack, not recursion
  std::vector<const Json*> pending{&document};
  while (!pending.empty()) {
    const Json& value = *pending.back();
    pending.pop_back();
    if (value.is_array()) {
      // Pushed last to first, so the first element is popped first and paths come out in document
      // order.
      for (auto element = value.rbegin(); element != value.rend(); ++element) pending.push_back(&*element);
    } else if (value.is_object()) {
      const auto type = value.find("$type");
      const auto path = value.find("$value");
      if (type != value.end() && type->is_string() && *type == "ResourcePath" && path != value.end() &&
          path->is_string()) {
        const std::string& text = path->get_ref<const std::string&>();
        // A value without a dot, such as "0", is left out. Either way the object is finished and
        // its members are not visited.
        if (text.find('.') != std::string::npos) paths.push_back(normalize_depot_path(text));
        continue;
      }
      for (auto member = value.rbegin(); member != value.rend(); ++member) pending.push_back(&*member);
    }
  }
  // Done after normalising, so two spellings that normalise to one path count once.
  std::unordered_set<std::string> seen;
  dedupe_strings(paths, seen);
  return paths;
}

// Works in place and keeps first occurrences in order: "a", "b", "a", "c" becomes "a", "b", "c".
// Texts already in `seen` on entry are dropped too, and the new ones are added to it.
void dedupe_strings(std::vector<std::string>& texts, std::unordered_set<std::string>& seen) {
  size_t kept = 0;
  for (size_t i = 0; i < texts.size(); ++i)
    if (seen.insert(texts[i]).second) {
      // The test avoids moving a string onto itself, which could lose its text.
      if (kept != i) texts[kept] = std::move(texts[i]);
      ++kept;
    }
  texts.resize(kept);
}

}  // namespace tvl::red4
