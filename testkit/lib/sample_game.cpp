// The sample game generator: runs the content modules in a fixed order into one in-memory
// game, then writes every archive (RDAR with the stand-in's name table) and loose file.
#include "testkit/lib/sample_game.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/text.h"
#include "red4/game/depot_path.h"
#include "testkit/lib/rdar_writer.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

// [SECTION] Random streams and the builder

std::uint64_t SampleRng::next() {
  // SplitMix64: the state only ever moves by this odd constant, wrapping at 64 bits, so it passes
  // through every 64-bit value before repeating. The mixing below works on a copy and never feeds
  // back into the state.
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Each call takes exactly one draw, so the order of calls decides which value a parameter gets; a
// call inserted in the middle of a stream changes everything drawn after it. If the top 24 bits
// are 4194304, unit is 0.25 and uniform(150, 232) gives 170.5.
float SampleRng::uniform(float low, float high) {
  // 24 random bits: every value is exact in f32
  const float unit = static_cast<float>(next() >> 40) / 16777216.0f;
  // unit stays below 1, but rounding in this sum can still land on high itself.
  return low + (high - low) * unit;
}

// The stream depends on the seed and the name alone, not on what was drawn elsewhere. Asking twice
// for one name restarts the same sequence, so things that should differ need different names;
// bodies and textures use their depot paths for this.
SampleRng SampleGameBuilder::rng(std::string_view name) const {
  return SampleRng(options_.seed * 0x100000001B3ull ^ red4::fnv1a64(name));
}

// Finds the archive or creates it empty on first use, so archives stand in the order they were
// first named. Paths are compared exactly, without normalising. The reference may dangle once
// another archive is created, because the vector can reallocate.
SampleArchive& SampleGameBuilder::archive(std::string_view path) {
  for (SampleArchive& archive : game_.archives)
    if (archive.path == path) return archive;
  game_.archives.push_back({std::string(path), {}});
  return game_.archives.back();
}

void SampleGameBuilder::add(std::string_view archive_path, std::string_view depot_path, std::string bytes,
                            std::vector<std::string> references) {
  // Normalising here is what lets SampleGame::find compare plain strings. Duplicates are not
  // checked: a depot path added twice to one archive is kept twice, and find returns the earlier
  // one.
  archive(archive_path).files.push_back({red4::normalize_depot_path(depot_path), std::move(bytes), std::move(references)});
}

void SampleGameBuilder::add_resource(std::string_view archive_path, std::string_view depot_path, const Json& document) {
  add(archive_path, depot_path, resource_bytes(document), document_references(document));
}

void SampleGameBuilder::add_loose(std::string_view path, std::string bytes) {
  game_.loose_files.push_back({std::string(path), std::move(bytes)});
}

// Collects the string at DepotPath.$value of every object at any depth. Paths are normalised
// before the duplicate check, so two spellings of one path count once, and empty paths are
// dropped. The order of discovery is kept and becomes the order of the archive entry's
// dependencies.
std::vector<std::string> document_references(const Json& document) {
  std::vector<std::string> found;
  // A lambda cannot name itself, so it receives itself as a parameter to recurse.
  auto visit = [&](const Json& value, auto& self) -> void {
    if (value.is_object()) {
      const auto it = value.find("DepotPath");
      if (it != value.end() && it->is_object()) {
        const auto text = it->find("$value");
        if (text != it->end() && text->is_string()) {
          std::string path = red4::normalize_depot_path(text->get<std::string>());
          if (!path.empty() && std::find(found.begin(), found.end(), path) == found.end()) found.push_back(std::move(path));
        }
      }
      for (const auto& [key, member] : value.items()) self(member, self);
    } else if (value.is_array()) {
      for (const Json& element : value) self(element, self);
    }
  };
  visit(document, visit);
  return found;
}

// [SECTION] The game

const SampleArchive* SampleGame::archive(std::string_view path) const {
  // The pointer leads into this game's own vector and is valid only until the archives change or
  // the game goes away.
  for (const SampleArchive& archive : archives)
    if (archive.path == path) return &archive;
  return nullptr;
}

const SampleFile* SampleGame::find(std::string_view depot_path) const {
  const std::string wanted = red4::normalize_depot_path(depot_path);
  for (const SampleArchive& archive : archives)
    for (const SampleFile& file : archive.files)
      if (file.depot_path == wanted) return &file;
  return nullptr;
}

SampleResult add_sample_executable(SampleGameBuilder& builder) {
  // only its existence proves the folder; the text says what it is
  builder.add_loose("bin/x64/Cyberpunk2077.exe",
                    fmt::format("MZ\nCorvane sample game (seed {}). This is not the game.\n", builder.options().seed));
  return {};
}

std::expected<SampleGame, std::string> build_sample_game(const SampleGameOptions& options) {
  SampleGame game;
  SampleGameBuilder builder(options, game);
  using Module = SampleResult (*)(SampleGameBuilder&);
  // The order fixes the order of archives and files, and so which copy find returns when several
  // archives hold one path. No option is checked here: every module is called whatever the flags
  // say.
  const Module modules[] = {add_sample_executable, add_sample_bodies, add_sample_heads, add_sample_garments, add_sample_animations,
                            add_sample_physics, add_sample_player_entities, add_sample_mods, add_sample_body_mod,
                            add_sample_unique_v, add_sample_cloth, add_sample_mods_in_the_way, add_sample_cyberware};
  // The first failure ends the build and the half-filled game is dropped.
  for (Module module : modules)
    if (SampleResult done = module(builder); !done) return std::unexpected(done.error());
  return game;
}

std::expected<SampleGame, std::string> build_sample_bodies(const SampleGameOptions& options) {
  SampleGame game;
  SampleGameBuilder builder(options, game);
  // No other module runs, so the result has no loose files, not even the executable.
  if (SampleResult done = add_sample_bodies(builder); !done) return std::unexpected(done.error());
  return game;
}

// Stops at the first failure; files already renamed into place stay there.
std::expected<void, std::string> write_sample_game(const std::filesystem::path& out, const SampleGame& game) {
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", out.string(), ec.message()));
  // through a temporary sibling renamed over the file, like every file we write, but without
  // flushing each to disk: a test game is made again whenever it is needed, and tens of
  // megabytes of syncs would cost more than generating them
  auto write = [&](const std::string& relative, std::string_view bytes) -> std::expected<void, std::string> {
    // The path must be relative: joining an absolute one would discard `out`.
    const std::filesystem::path path = out / std::filesystem::path(relative);
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", path.parent_path().string(), ec.message()));
    const std::filesystem::path temporary = temporary_sibling(path, "tmp");
    {
      // The inner block closes the stream before the rename, which Windows can refuse for an open
      // file.
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // Stream errors stick, so this one check also catches a failed open or write.
      if (!file.flush()) {
        // Copied first, since removing the file may overwrite errno.
        const int error = errno;
        std::filesystem::remove(temporary, ec);
        return std::unexpected(fmt::format("{}: {}", temporary.string(), os_error_text(error)));
      }
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
      // Taken before the removal, which reuses ec.
      const std::string reason = ec.message();
      std::filesystem::remove(temporary, ec);
      return std::unexpected(fmt::format("{}: {}", path.string(), reason));
    }
    return {};
  };
  for (const SampleArchive& archive : game.archives) {
    std::vector<RdarFile> files;
    files.reserve(archive.files.size());
    for (const SampleFile& file : archive.files) {
      RdarFile entry = rdar_file(file.depot_path, file.bytes);
      // Dependencies are stored as path hashes without looking the target up, so a reference to a
      // resource the game does not hold is written all the same.
      for (const std::string& reference : file.references) entry.dependencies.push_back(red4::depot_path_hash(reference));
      files.push_back(std::move(entry));
    }
    if (auto done = write(archive.path, build_rdar(files)); !done) return done;
  }
  for (const SampleLooseFile& file : game.loose_files)
    if (auto done = write(file.path, file.bytes); !done) return done;
  return {};
}

std::expected<SampleGame, std::string> make_sample_game(const std::filesystem::path& out,
                                                        const SampleGameOptions& options) {
  // Generation finishes in memory before the disk is touched, so a failing module leaves `out` as
  // it was.
  auto game = build_sample_game(options);
  if (!game) return game;
  if (auto written = write_sample_game(out, *game); !written) return std::unexpected(written.error());
  return game;
}

}  // namespace tvl::testkit
