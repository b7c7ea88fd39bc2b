// The sample games of the build folder.
#include "testkit/lib/sample_game_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/file_sha256.h"
#include "platform/process.h"
#include "testkit/lib/file_lock.h"

namespace tvl::testkit {

namespace {

namespace fs = std::filesystem;

// Keeps sample games in the build folder in two separate stores. For games on disk,
// cached_sample_game finds or generates a folder keyed by the generator's digest and the option
// set, and compares it with its manifest before handing it out. private_game_copy then gives a
// writing test its own tree of links and copies. For games in memory, kept_sample_game reads one
// binary file back through read_kept_game, or builds the game and stores it through
// kept_game_bytes. The first store uses a lock and a folder rename, the second only a uniquely
// named temporary file and a rename.
constexpr std::string_view kManifest = "manifest";
constexpr std::size_t kKeyDigits = 16;

// Seed 7 with mods gives --out <out>/game --slider-sets <out>/configs --seed 7 --mods. The
// expansion is on by default, so only its absence adds a flag.
std::vector<std::string> generator_args(const CachedGameOptions& options, const fs::path& out) {
  std::vector<std::string> args = {"--out", (out / "game").string(), "--slider-sets", (out / "configs").string(),
                                   "--seed", std::to_string(options.seed)};
  if (!options.phantom_liberty) args.push_back("--no-ep1");
  if (options.mods) args.push_back("--mods");
  if (options.body_mod) args.push_back("--body-mod");
  if (options.mods_in_the_way) args.push_back("--mods-in-the-way");
  return args;
}

// Every file below `folder` made read-only (the folders stay writable, so the build folder can
// still be removed by its owner).
void make_files_read_only(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
}

void generate(const fs::path& generator, const CachedGameOptions& options, const fs::path& key_dir,
              const fs::path& target) {
  // The scratch folder lies beside the target, so the final rename stays within one file system.
  // An interrupted run leaves only a .tmp folder, which cached_sample_game does not take for a
  // finished game.
  const fs::path scratch = key_dir / (target.filename().string() + ".tmp");
  std::error_code ec;
  // Clears what an interrupted run left behind. The caller holds the lock of this option set, so
  // no other process is generating into the same scratch folder.
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch);
  platform::ProcessCommand command;
  command.program = generator;
  command.args = generator_args(options, scratch);
  auto run = platform::run_captured(command, std::chrono::minutes(10));
  if (!run)
    throw std::runtime_error(fmt::format("{} could not run: {}", generator.string(), run.error().error.message()));
  if (!run->status.success())
    throw std::runtime_error(fmt::format("{} failed (exit {}): {}", generator.string(), run->status.code, run->err));
  // The manifest is taken once the generator has finished with the files. Changing permissions
  // leaves modification times alone, and so does the rename below, so the recorded lines still
  // hold at the final place.
  make_files_read_only(scratch);
  const std::string manifest = folder_manifest(scratch);
  if (auto written = write_file_atomically(scratch / kManifest, manifest, "tmp"); !written)
    throw std::runtime_error("the sample game's manifest could not be written: " + written.error());
  // This rename publishes the game. It has to come last, because other processes take the mere
  // existence of the target folder as proof that the game is complete.
  fs::rename(scratch, target);
}

// Removes the games of other generator builds beside `key_dir`.
void remove_older_generators(const fs::path& key_dir) {
  // Removal is best effort: an older folder that cannot be deleted is left, and the error code is
  // not looked at. Only folders beside key_dir go; plain files stay.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(key_dir.parent_path(), ec)) {
    if (entry.path() != key_dir && entry.is_directory()) fs::remove_all(entry.path(), ec);
  }
}

// A missing or unreadable file gives an empty string, which cached_sample_game treats as a changed
// game.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of `have` missing from `want` and the other way round, as a short list.
std::string manifest_difference(const std::string& want, const std::string& have) {
  // Sets make the comparison independent of line order. A file that grew from 10 to 12 bytes
  // differs in its whole line, so it shows up twice: once as "was 10 ..." and once as "now 12
  // ...".
  auto lines = [](const std::string& text) {
    std::set<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) found.insert(line);
    return found;
  };
  const std::set<std::string> a = lines(want), b = lines(have);
  std::vector<std::string> changed;
  for (const auto& line : a)
    if (!b.contains(line)) changed.push_back("was " + line);
  for (const auto& line : b)
    if (!a.contains(line)) changed.push_back("now " + line);
  // Keeps the error message short. The "was" lines come first, so six or more of them leave no
  // room for "now" lines.
  if (changed.size() > 6) changed.resize(6);
  std::string out;
  for (const auto& line : changed) out += "\n  " + line;
  return out;
}

}  // namespace

std::filesystem::path test_build_folder() {
  // The environment variable wins over the path compiled in. A variable that is set but empty
  // still counts as set here, so it skips the compiled path and leads to the working folder check
  // below.
  const char* build_dir = std::getenv("CORVANE_BUILD_DIR");
#ifdef CORVANE_BUILD_DIR
  if (!build_dir) build_dir = CORVANE_BUILD_DIR;
#endif
  if (build_dir && *build_dir) return build_dir;
  // CTest runs the test programs in the build folder (as the stand-in's lookup relies on too)
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  // The working folder is accepted only if the generator program lies at its place below it, so a
  // test started elsewhere gets the exception instead of creating stores in a random folder.
  if (!ec && std::filesystem::is_regular_file(here / "testkit" / "samplegame" / "corvane-sample-game", ec)) return here;
  throw std::runtime_error(
      "CORVANE_BUILD_DIR is not set and the working folder is not the build folder: the sample games live in the build folder");
}

std::string cached_game_name(const CachedGameOptions& options) {
  // Every field of CachedGameOptions takes part in the name. A new field has to be added here too,
  // or two different option sets would share one folder and one lock.
  return fmt::format("seed{}{}{}{}{}", options.seed, options.phantom_liberty ? "" : "-no-ep1", options.mods ? "-mods" : "",
                     options.body_mod ? "-body-mod" : "", options.mods_in_the_way ? "-mods-in-the-way" : "");
}

std::string folder_manifest(const fs::path& folder) {
  // The path comes first in the pair so that sorting goes by path. Sorting the finished lines
  // would go by the digits of the size and put "10 ... b" before "9 ... a".
  std::vector<std::pair<std::string, std::string>> lines;  // relative path, line
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = entry.path().lexically_relative(folder).generic_string();
    // The manifest cannot list itself. Only the one at the top is skipped: a file of that name in
    // a subfolder has a longer relative path and is listed.
    if (relative == kManifest) continue;
    // stat gives the time since the Unix epoch in seconds and nanoseconds, whereas the epoch of
    // the standard library's file clock depends on the implementation.
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) != 0)
      throw std::runtime_error(fmt::format("cannot read {}", entry.path().string()));
    // 5 seconds and 30 nanoseconds become 5000000030. The widening comes before the
    // multiplication, and present-day times, near 1.8e18, fit the signed 64 bits.
    const long long mtime = static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec;
    std::string line = fmt::format("{} {} {}\n", static_cast<long long>(info.st_size), mtime, relative);
    lines.emplace_back(std::move(relative), std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& [relative, line] : lines) text += line;
  return text;
}

CachedGame cached_sample_game(const CachedGameOptions& options) {
  const std::string name = cached_game_name(options);

  const fs::path generator = test_build_folder() / "testkit" / "samplegame" / "corvane-sample-game";
  auto digest = file_sha256(generator);
  if (!digest) throw std::runtime_error("the sample game generator is not built: " + digest.error());
  const fs::path key_dir = test_build_folder() / "sample-games" / digest->substr(0, kKeyDigits);
  const fs::path folder = key_dir / name;
  std::error_code ec;
  // The check without the lock keeps the usual case, a game that already exists, free of waiting.
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(key_dir);
    // The lock file is named after the option set, so different sets can be generated at the same
    // time. It lies in key_dir, which therefore has to be created first.
    FileLock lock(key_dir / (name + ".lock"));
    // Looks again under the lock: if two processes both found no folder, the second gets the lock
    // after the first has published the game, and must not generate it again.
    if (!fs::is_directory(folder, ec)) {
      generate(generator, options, key_dir, folder);
      remove_older_generators(key_dir);
    }
  }
  // The check reads sizes and times, not contents, so it is cheap enough for every call. It also
  // notices a write made through a hard link in a private copy, since both names share one file
  // and one modification time.
  const std::string want = read_text(folder / kManifest), have = folder_manifest(folder);
  if (want.empty() || want != have)
    throw std::runtime_error(fmt::format(
        "the shared sample game {} was changed since it was generated (a test wrote into it instead of "
        "a private copy); remove the folder to generate it again:{}",
        folder.string(), manifest_difference(want, have)));
  return CachedGame{folder / "game", folder / "configs"};
}

void private_game_copy(const fs::path& game, const fs::path& target, std::span<const fs::path> changed) {
  std::set<fs::path> copied;
  // Paths are normalized on both sides of the lookup, so "a/./b" in the list matches the file a/b.
  for (const fs::path& path : changed) copied.insert(path.lexically_normal());
  fs::create_directories(target);
  // The iterator visits a folder before its contents, so the parent of each file already exists in
  // the target.
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    const fs::path relative = entry.path().lexically_relative(game);
    const fs::path to = target / relative;
    std::error_code ec;
    if (entry.is_directory()) {
      fs::create_directories(to);
    } else if (copied.contains(relative.lexically_normal())) {
      fs::copy_file(entry.path(), to);
      // The copy takes over the read-only mode of the shared file, so the owner's write permission
      // is added back. Linked files must not get it: a mode belongs to the file, not the name, and
      // would open the shared game to writing.
      fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
    } else {
      fs::create_hard_link(entry.path(), to, ec);
      // Linking fails, for example, when the target is on another file system. The copy made
      // instead stays read-only, so a test meets the same restriction either way.
      if (ec) fs::copy_file(entry.path(), to);
    }
  }
}

// [kept in-memory games]

namespace {

constexpr std::string_view kKeptMagic = "corvane kept sample game 1\n";

// Writes the length as eight bytes in the machine's byte order, then the bytes themselves, so the
// text may contain zeros or line breaks. "abc" takes 11 bytes.
void put_text(std::string& out, std::string_view text) {
  const std::uint64_t size = text.size();
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text);
}

void put_count(std::string& out, std::uint64_t count) { out.append(reinterpret_cast<const char*>(&count), sizeof count); }

// Reads back what put_text and put_count wrote; false once the bytes run out.
struct KeptReader {
  // The part not yet read; each successful read cuts its bytes off the front. It is only a view,
  // so the buffer must outlive the reader.
  std::string_view bytes;
  bool count(std::uint64_t& out) {
    if (bytes.size() < sizeof out) return false;
    std::memcpy(&out, bytes.data(), sizeof out);
    bytes.remove_prefix(sizeof out);
    return true;
  }
  bool text(std::string& out) {
    std::uint64_t size = 0;
    // The length is compared with what is left before anything is copied, so a damaged length
    // fails here instead of yielding a shortened text.
    if (!count(size) || bytes.size() < size) return false;
    out.assign(bytes.substr(0, size));
    bytes.remove_prefix(size);
    return true;
  }
};

std::string kept_game_bytes(const std::string& program, const SampleGame& game) {
  // Only an estimate to avoid regrowing the string. Being too low costs a reallocation, not
  // correctness.
  std::size_t total = kKeptMagic.size() + program.size() + 64;
  for (const SampleArchive& archive : game.archives)
    for (const SampleFile& file : archive.files) total += file.bytes.size() + file.depot_path.size() + 64;
  for (const SampleLooseFile& file : game.loose_files) total += file.bytes.size() + file.path.size() + 16;
  std::string out;
  out.reserve(total);
  out.append(kKeptMagic);
  put_text(out, program);
  // Each list is preceded by its count. The order of fields here must match read_kept_game
  // exactly, as the bytes carry no field names.
  put_count(out, game.archives.size());
  for (const SampleArchive& archive : game.archives) {
    put_text(out, archive.path);
    put_count(out, archive.files.size());
    for (const SampleFile& file : archive.files) {
      put_text(out, file.depot_path);
      put_text(out, file.bytes);
      put_count(out, file.references.size());
      for (const std::string& reference : file.references) put_text(out, reference);
    }
  }
  put_count(out, game.loose_files.size());
  for (const SampleLooseFile& file : game.loose_files) {
    put_text(out, file.path);
    put_text(out, file.bytes);
  }
  return out;
}

// The game kept in `bytes` for `program`; none when it was kept for another program or does
// not read back whole.
std::optional<SampleGame> read_kept_game(std::string_view bytes, const std::string& program) {
  if (!bytes.starts_with(kKeptMagic)) return std::nullopt;
  KeptReader in{bytes.substr(kKeptMagic.size())};
  std::string kept_program;
  // Tested before the game itself is parsed, so a file kept by an earlier build of the program is
  // dropped at once.
  if (!in.text(kept_program) || kept_program != program) return std::nullopt;
  SampleGame game;
  std::uint64_t archives = 0;
  if (!in.count(archives)) return std::nullopt;
  // The counts are not used to reserve memory. Each round has to read its own bytes, so a damaged,
  // huge count ends at the first read that runs short.
  for (std::uint64_t a = 0; a < archives; ++a) {
    SampleArchive& archive = game.archives.emplace_back();
    std::uint64_t files = 0;
    if (!in.text(archive.path) || !in.count(files)) return std::nullopt;
    for (std::uint64_t f = 0; f < files; ++f) {
      SampleFile& file = archive.files.emplace_back();
      std::uint64_t references = 0;
      if (!in.text(file.depot_path) || !in.text(file.bytes) || !in.count(references)) return std::nullopt;
      for (std::uint64_t r = 0; r < references; ++r)
        if (!in.text(file.references.emplace_back())) return std::nullopt;
    }
  }
  std::uint64_t loose = 0;
  if (!in.count(loose)) return std::nullopt;
  for (std::uint64_t l = 0; l < loose; ++l) {
    SampleLooseFile& file = game.loose_files.emplace_back();
    if (!in.text(file.path) || !in.text(file.bytes)) return std::nullopt;
  }
  // Bytes left over mean the layout did not match, so the whole game is rejected.
  if (!in.bytes.empty()) return std::nullopt;
  return game;
}

}  // namespace

SampleGame kept_sample_game(const SampleGameOptions& options, bool bodies_only) {
  auto build = [&] {
    auto built = bodies_only ? build_sample_bodies(options) : build_sample_game(options);
    if (!built) throw std::runtime_error("the sample game could not be built: " + built.error());
    return std::move(*built);
  };
  // the program that builds it: its path, size and change time
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  struct stat status {};
  // Without a known identity the store is bypassed. This also happens when the program file was
  // replaced while running: Linux then appends " (deleted)" to the link's text, and stat finds no
  // such file.
  if (ec || ::stat(self.c_str(), &status) != 0) return build();
  const std::string program = fmt::format("{} {} {}.{:09}", self.string(), status.st_size, status.st_mtim.tv_sec,
                                          status.st_mtim.tv_nsec);
  // An option that changes the game must show in this name, or two option sets would keep
  // replacing or reading each other's file.
  const fs::path kept = test_build_folder() / "built-games" / self.filename() /
                        fmt::format("seed{}{}{}{}{}{}{}{}.bin", options.seed, options.phantom_liberty ? "" : "-no-ep1",
                                    options.mods ? "-mods" : "", options.body_mod ? "-body-mod" : "",
                                    options.unique_v ? "-unique-v" : "", options.mods_in_the_way ? "-mods-in-the-way" : "",
                                    options.breasts_chunk ? "" : "-no-breasts-chunk", bodies_only ? "-bodies" : "");
  if (auto bytes = read_file_bytes(kept); bytes) {
    if (auto game = read_kept_game(*bytes, program)) return std::move(*game);
  }
  SampleGame game = build();
  // a process of another test may write the same file at the same time: each writes a whole
  // file of the same bytes through a temporary of its own, so either rename leaves a whole file.
  // Not flushed to disk, like the generated games: a file lost or cut short is built again.
  fs::create_directories(kept.parent_path(), ec);
  // From here on storing is optional: a failure costs the next process a rebuild, but this caller
  // still gets its game.
  if (ec) return game;
  const fs::path temporary = unique_temporary_sibling(kept, "tmp");
  const std::string bytes = kept_game_bytes(program, game);
  bool written = false;
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush hands buffered bytes to the system, so a full disk shows up before the rename. The
    // enclosing block then closes the file.
    written = static_cast<bool>(file.flush());
  }
  if (written) fs::rename(temporary, kept, ec);
  if (!written || ec) fs::remove(temporary, ec);
  return game;
}

}  // namespace tvl::testkit
