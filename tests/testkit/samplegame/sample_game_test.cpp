// The sample game as the application and the WolvenKit stand-in meet it: the same bytes for
// the same seed, a folder the game-side readers accept, archives whose indexes hold the game
// files, mods in load order, bodies and walks that come out of the stand-in readable, and the
// files that must fit each other (variants, morphtarget, twins, arms, overlays, skin).
#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include "core/base/atomic_file.h"
#include "platform/process.h"
#include "red4/anim/anim.h"
#include "red4/anim/pose.h"
#include "red4/game/archive.h"
#include "red4/game/body_scan.h"
#include "red4/game/install.h"
#include "red4/game/installed_mods.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"
#include "tests/red4/glb/validate_glb.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"
#include "testkit/lib/wolvenkit_control.h"

namespace tvl::testkit::sample_game_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Field;

// Keys are paths relative to `dir` with forward slashes, so folders with different roots can be
// compared entry by entry. Directories are skipped, which means an empty one leaves no trace. A
// file that can't be read records a failure and is entered as empty.
std::map<std::string, std::string> folder_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    auto bytes = read_file_bytes(entry.path());
    EXPECT_TRUE(bytes.has_value()) << entry.path();
    files[fs::relative(entry.path(), dir).generic_string()] = bytes ? *bytes : std::string();
  }
  return files;
}

namespace {

// The companion, arm and first-person meshes that follow the player bodies.
std::vector<std::string> following_meshes() {
  // The male list is shorter: it has no flat feet, breast-size variants or first-person meshes.
  // His whole arms are numbered a0_001 while the two halves are a0_000, so the names can't be
  // derived from the female ones by swapping the marker.
  std::vector<std::string> paths;
  for (const char* file : {"l0_000_pwa_base__cs_flat.mesh", "t0_000_pwa_base__full_seamfix.mesh",
                           "i0_000_pwa_base_full_censored.mesh", "t0_000_pwa_doll__cyberware.mesh",
                           "t0_000_pwa_doll__cyberware_breast_big.mesh", "t0_000_pwa_doll__cyberware_breast_small.mesh",
                           "genitals\\i0_000_pwa_base__nipple.mesh", "genitals\\i0_000_pwa_base__nipple_breast_big.mesh",
                           "genitals\\i0_000_pwa_base__nipple_breast_small.mesh", "arms_hq\\a0_000_pwa_base_hq__full.mesh",
                           "arms_hq\\a0_000_pwa_base_hq__l.mesh", "arms_hq\\a0_000_pwa_base_hq__r.mesh",
                           "fpp\\a0_000_pwa_fpp__full_l.mesh", "fpp\\a0_000_pwa_fpp__full_r.mesh",
                           "fpp\\t0_000_pwa_fpp__torso.mesh", "fpp\\i0_000_pwa_fpp__nipple.mesh"})
    paths.push_back(kFemaleFolder + file);
  for (const char* file : {"t0_000_pma_base__full_seamfix.mesh", "i0_000_pma_base_full_censored.mesh",
                           "t0_000_pma_doll__cyberware.mesh", "genitals\\i0_000_pma_base__nipple.mesh",
                           "arms_hq\\a0_001_pma_base_hq__full.mesh", "arms_hq\\a0_000_pma_base_hq__l.mesh",
                           "arms_hq\\a0_000_pma_base_hq__r.mesh"})
    paths.push_back(kMaleFolder + file);
  return paths;
}

const char* const kWalks[] = {
    "base\\animations\\npc\\gameplay\\woman_average\\corpo\\unarmed\\wa_corpo_unarmed_locomotion_relaxed.anims",
    "base\\animations\\npc\\gameplay\\man_average\\corpo\\unarmed\\ma_corpo_unarmed_locomotion_relaxed.anims",
    "base\\animations\\npc\\gameplay\\man_big\\corpo\\unarmed\\mb_corpo_unarmed_locomotion_relaxed.anims"};

// Keeps the primitive order, so two meshes can be compared position by position.
std::vector<std::uint32_t> vertex_counts(const red4::GlbMesh& mesh) {
  std::vector<std::uint32_t> counts;
  for (const red4::GlbPrimitive& primitive : mesh.primitives) counts.push_back(primitive.vertex_count());
  return counts;
}

std::vector<std::string> primitive_names(const red4::GlbMesh& mesh) {
  std::vector<std::string> names;
  for (const red4::GlbPrimitive& primitive : mesh.primitives) names.push_back(primitive.name);
  return names;
}

// RGB pixels of a PNG (rows from the top), read with libpng.
struct Pixels {
  // A picture that failed to decode stays 0 by 0 with no pixels. Callers must rule that out before
  // they sample.
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  // Takes the nearest pixel and weighs it to a brightness from 0 to 255. Both coordinates are
  // meant to lie in 0 to 1. The clamp is for exactly 1.0, which would otherwise give column 512 in
  // a picture 512 wide.
  float luminance(glm::vec2 uv) const {
    // as the application samples skins: v counts from the bottom row
    const auto column = std::min<std::uint32_t>(static_cast<std::uint32_t>(uv.x * static_cast<float>(width)), width - 1);
    // Rows are stored from the top, so v is flipped: in a picture 512 high, v = 0.25 gives 0.75 *
    // 512 = row 384.
    const auto row = std::min<std::uint32_t>(static_cast<std::uint32_t>((1.0f - uv.y) * static_cast<float>(height)), height - 1);
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(row) * width + column) * 3];
    return 0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2];
  }
};
Pixels decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Pixels pixels;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return pixels;
  // The format must be set after the header is read and before the size is computed:
  // PNG_IMAGE_SIZE depends on it, and libpng converts the picture to three bytes per pixel to
  // match.
  image.format = PNG_FORMAT_RGB;
  pixels.rgb.resize(PNG_IMAGE_SIZE(image));
  // The row stride of 0 means tightly packed rows, which the index in `luminance` relies on. On
  // failure a fresh empty value is returned instead of `pixels`, whose buffer already has its
  // size.
  if (!png_image_finish_read(&image, nullptr, pixels.rgb.data(), 0, nullptr)) return {};
  pixels.width = image.width;
  pixels.height = image.height;
  return pixels;
}

// Positions of the edges of a mesh that only one triangle uses, over all primitives (vertices
// at the same position are one point).
std::vector<glm::vec3> open_edge_points(const std::vector<red4::Submesh>& submeshes) {
  // Points are compared by position and not by vertex index, because a vertex is stored more than
  // once where texture seams or submeshes meet; by index those seams would look like open edges.
  // Adding 0.0f turns -0 into +0, so a point has one form.
  auto key = [](glm::vec3 p) { return std::array<float, 3>{p.x + 0.0f, p.y + 0.0f, p.z + 0.0f}; };
  std::map<std::pair<std::array<float, 3>, std::array<float, 3>>, int> edges;
  for (const red4::Submesh& submesh : submeshes)
    for (std::size_t i = 0; i + 2 < submesh.indices.size(); i += 3)
      for (int e = 0; e < 3; ++e) {
        // `(e + 1) % 3` closes the triangle, giving the corner pairs 0-1, 1-2 and 2-0.
        auto a = key(submesh.positions[submesh.indices[i + e]]), b = key(submesh.positions[submesh.indices[i + (e + 1) % 3]]);
        // Neighbouring triangles run along their common edge in opposite directions. Sorting the
        // two ends makes both count for the same key.
        if (b < a) std::swap(a, b);
        ++edges[{a, b}];
      }
  // Two triangles with one common edge have five distinct edges. The common one counts 2 and is
  // dropped; the other four count 1, and their ends give four points. The set keeps a point once
  // even though two open edges meet there.
  std::set<std::array<float, 3>> points;
  for (const auto& [edge, count] : edges)
    if (count == 1) points.insert({edge.first, edge.second});
  std::vector<glm::vec3> out;
  for (const auto& p : points) out.emplace_back(p[0], p[1], p[2]);
  return out;
}

using glb_validator::validate_glb;

}  // namespace

// [SECTION] Determinism and the folder

TEST(SampleGame, SameSeedGivesTheSameBytesAndAnotherSeedOthers) {
  const SharedGame& shared = shared_game();
  GameTree scratch(false);
  SampleGameOptions options;
  // The options must stay those of the shared game, since the first comparison expects equal
  // bytes. Only the seed changes for the second folder.
  options.seed = kSharedSeed;
  options.mods = true;
  ASSERT_TRUE(make_sample_game(scratch.root() / "again", options));
  options.seed = kSharedSeed + 1;
  ASSERT_TRUE(make_sample_game(scratch.root() / "other", options));

  const auto first = folder_files(shared.dir());
  const auto again = folder_files(scratch.root() / "again");
  const auto other = folder_files(scratch.root() / "other");
  // Equal sizes together with the lookup of each path below mean that the two folders hold exactly
  // the same files.
  ASSERT_EQ(first.size(), again.size());
  for (const auto& [path, bytes] : first) {
    ASSERT_TRUE(again.contains(path)) << path;
    // Compared inside EXPECT_TRUE so that a failure prints the path and not the contents of whole
    // archives.
    EXPECT_TRUE(again.at(path) == bytes) << path << " differs between two runs of the same seed";
  }
  // the same files, other contents wherever the seed shapes something
  ASSERT_EQ(first.size(), other.size());
  // Only these archives are required to differ. Others may come out alike, as the seed need not
  // reach every file.
  for (const char* shaped : {"archive/pc/content/basegame_4_appearance.archive", "archive/pc/content/basegame_4_gamedata.archive",
                             "archive/pc/content/basegame_1_engine.archive", "archive/pc/content/basegame_4_animation.archive",
                             "archive/pc/mod/curvy_body.archive"})
    EXPECT_FALSE(first.at(shaped) == other.at(shaped)) << shaped;
}

// The bodies alone are the whole game's bodies: each file at the same place with the same bytes
// and references, every player body among them, nothing but bodies and what follows them.
TEST(SampleGame, TheBodiesAloneAreTheWholeGamesFilesByteForByte) {
  const SampleGame& whole = shared_game().game;
  // Same seed and mods as the shared game, or the byte comparison below would mean nothing.
  SampleGameOptions options;
  options.seed = kSharedSeed;
  options.mods = true;
  const auto built = build_sample_bodies(options);
  ASSERT_TRUE(built.has_value()) << built.error();
  const SampleGame& bodies = *built;
  ASSERT_FALSE(bodies.archives.empty());
  EXPECT_TRUE(bodies.loose_files.empty());
  std::size_t files = 0;
  for (const SampleArchive& archive : bodies.archives) {
    const SampleArchive* in_whole = whole.archive(archive.path);
    ASSERT_NE(in_whole, nullptr) << archive.path;
    for (const SampleFile& file : archive.files) {
      ++files;
      // Looks in the archive of the same path instead of the whole game, so a file that moved to
      // another archive fails even if its bytes are right.
      const auto same = std::find_if(in_whole->files.begin(), in_whole->files.end(),
                                     [&](const SampleFile& other) { return other.depot_path == file.depot_path; });
      ASSERT_NE(same, in_whole->files.end()) << file.depot_path;
      EXPECT_TRUE(same->bytes == file.bytes) << file.depot_path;
      EXPECT_EQ(same->references, file.references) << file.depot_path;
    }
  }
  // every body the game holds, female V's morphtarget and her nipple overlay's
  for (const red4::GameBody& body : red4::GAME_BODIES)
    if (whole.find(body.depot_path) != nullptr) {
      EXPECT_NE(bodies.find(body.depot_path), nullptr) << body.depot_path;
    }
  // The loop above skips a body that the whole game lacks. These first four rows are demanded
  // without that condition, so the test can't pass by both games missing them.
  for (int player = 0; player < 4; ++player) EXPECT_NE(bodies.find(red4::GAME_BODIES[player].depot_path), nullptr) << player;
  EXPECT_NE(bodies.find(kSampleFemaleMorphtarget), nullptr);
  EXPECT_NE(bodies.find(kSampleNippleMorphtarget), nullptr);
  // the garments, animations and entities are not made
  std::size_t whole_files = 0;
  for (const SampleArchive& archive : whole.archives) whole_files += archive.files.size();
  // The count shows that something was left out; the missing animation archive below shows one
  // thing that was.
  EXPECT_LT(files, whole_files);
  EXPECT_EQ(bodies.archive(kSampleAnimationArchive), nullptr);
}

// A game kept for this program reads back file for file as it was built, and a kept file that
// does not read back whole is built and kept again.
TEST(SampleGame, AKeptGameReadsBackAsBuiltAndADamagedOneIsBuiltAgain) {
  SampleGameOptions options;
  options.seed = kSharedSeed + 2;  // a seed of its own: no other test keeps it
  options.phantom_liberty = false;
  // This path repeats how the keeper names its files: the seed, a part for the missing expansion
  // and one for bodies only. If that naming changes, the check that the file exists fails first.
  const fs::path kept_file = fs::path(CORVANE_BUILD_DIR) / "built-games" / "test_testkit_samplegame" /
                             ("seed" + std::to_string(options.seed) + "-no-ep1-bodies.bin");
  std::error_code ec;
  // A file left by an earlier run would be read instead of built, and the first step would no
  // longer test building. With the error code this doesn't throw.
  fs::remove(kept_file, ec);
  const SampleGame first = kept_sample_game(options, true);  // built (nothing kept yet) and kept
  ASSERT_TRUE(fs::is_regular_file(kept_file));
  const auto built = build_sample_bodies(options);
  ASSERT_TRUE(built.has_value()) << built.error();
  // The ASSERTs in here leave the lambda and not the test, so each later call still makes its own
  // comparison. `built` is made directly by the builder and serves as the reference throughout.
  const auto same = [&](const SampleGame& game) {
    ASSERT_EQ(game.archives.size(), built->archives.size());
    EXPECT_EQ(game.loose_files.size(), built->loose_files.size());
    for (std::size_t a = 0; a < game.archives.size(); ++a) {
      const SampleArchive& kept = game.archives[a];
      const SampleArchive& made = built->archives[a];
      EXPECT_EQ(kept.path, made.path);
      ASSERT_EQ(kept.files.size(), made.files.size()) << made.path;
      for (std::size_t f = 0; f < kept.files.size(); ++f) {
        EXPECT_EQ(kept.files[f].depot_path, made.files[f].depot_path);
        EXPECT_TRUE(kept.files[f].bytes == made.files[f].bytes) << made.files[f].depot_path;
        EXPECT_EQ(kept.files[f].references, made.files[f].references) << made.files[f].depot_path;
      }
    }
  };
  same(first);
  same(kept_sample_game(options, true));  // read back
  // The full size is taken before the cut, so the check after the rebuild can tell a whole file
  // from one still cut in half. The last comparison then covers the newly kept file.
  const auto whole = fs::file_size(kept_file);
  fs::resize_file(kept_file, whole / 2);
  same(kept_sample_game(options, true));  // built again, and kept whole again
  EXPECT_EQ(fs::file_size(kept_file), whole);
  same(kept_sample_game(options, true));
  fs::remove(kept_file, ec);  // no other test reads this seed
}

TEST(SampleGame, ProgramWritesAGameFolderWithoutTheExpansion) {
  GameTree scratch(false);
  // The space in the folder name also checks that the path reaches the program as one argument.
  const fs::path out = scratch.root() / "no ep1";
  platform::ProcessCommand command;
  command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/samplegame/corvane-sample-game";
  command.args = {"--out", out.string(), "--seed", "3", "--no-ep1"};
  auto run = platform::run_captured(command, std::chrono::minutes(5));
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->status.success()) << run->err;
  EXPECT_THAT(run->out, ::testing::HasSubstr("(seed 3)"));

  auto install = red4::open_game_install(out);
  ASSERT_TRUE(install.has_value());
  EXPECT_FALSE(install->phantom_liberty);
  // Without the expansion there is one folder of game archives, and the shared game below has two.
  // Checking both sides shows that the count follows the option.
  EXPECT_EQ(red4::vanilla_archive_dirs(*install).size(), 1u);
  EXPECT_FALSE(fs::exists(out / "archive/pc/mod"));
  EXPECT_FALSE(fs::exists(out / "mods"));

  // The shared game is opened as the counterpart, so a reader that never reported the expansion
  // would fail here.
  auto shared = red4::open_game_install(shared_game_dir());
  ASSERT_TRUE(shared.has_value());
  EXPECT_TRUE(shared->phantom_liberty);
  EXPECT_TRUE(red4::has_phantom_liberty(shared_game_dir()));
  EXPECT_EQ(red4::vanilla_archive_dirs(*shared).size(), 2u);
}

TEST(SampleGame, ProgramRefusesBadArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case must end with status 2 and print its own message together with the usage text on the
  // error stream. "12ab" begins with digits, so the number has to be read to its end. An `--out`
  // with no value after it is reported as unknown, not as missing.
  const Case cases[] = {{{}, "--out DIR is required"},
                        {{"--out", "x", "--seed", "-1"}, "--seed needs a whole number"},
                        {{"--out", "x", "--seed", "12ab"}, "--seed needs a whole number"},
                        {{"--out", "x", "--fast"}, "unknown argument `--fast`"},
                        {{"--out"}, "unknown argument `--out`"}};
  for (const Case& c : cases) {
    platform::ProcessCommand command;
    command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/samplegame/corvane-sample-game";
    command.args = c.args;
    auto run = platform::run_captured(command, std::chrono::minutes(1));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status.code, 2) << c.message;
    EXPECT_THAT(run->err, ::testing::HasSubstr(c.message));
    EXPECT_THAT(run->err, ::testing::HasSubstr("usage: corvane-sample-game"));
  }
}

// [SECTION] Archives and mods

TEST(SampleGame, ArchiveIndexesHoldEveryGameFile) {
  // Gathers the hashes of the archives under archive/pc/content alone, so a body that was present
  // only in a mod would not satisfy the checks after the loop.
  const SharedGame& shared = shared_game();
  std::vector<std::uint64_t> hashes;
  for (const SampleArchive& archive : shared.game.archives) {
    auto index = red4::read_archive_index(shared.dir() / archive.path);
    ASSERT_TRUE(index.has_value()) << archive.path << ": " << index.error().display();
    // The size check catches extra entries and the lookup below catches missing ones; together
    // they tie the index to exactly the files that were built.
    EXPECT_EQ(index->size(), archive.files.size()) << archive.path;
    for (const SampleFile& file : archive.files) EXPECT_TRUE(index->contains_path(file.depot_path)) << file.depot_path;
    EXPECT_FALSE(red4::is_own_build(shared.dir() / archive.path)) << archive.path;
    if (archive.path.starts_with("archive/pc/content/"))
      hashes.insert(hashes.end(), index->hashes().begin(), index->hashes().end());
  }
  // One index over all content archives, because the test doesn't care which of them holds a file.
  // `hashes` is moved from here and must not be used afterwards.
  const red4::ArchiveIndex game(std::move(hashes));
  for (const red4::GameBody& body : red4::GAME_BODIES) EXPECT_TRUE(game.contains_path(body.depot_path)) << body.depot_path;
  for (const std::string& path : following_meshes()) EXPECT_TRUE(game.contains_path(path)) << path;
  for (const char* walk : kWalks) EXPECT_TRUE(game.contains_path(walk)) << walk;
  EXPECT_TRUE(game.contains_path(kSampleFemaleMorphtarget));
  EXPECT_TRUE(game.contains_path(kSampleNippleMorphtarget));
  // male V has no morphtarget in the game
  EXPECT_FALSE(game.contains_path(kMaleFolder + "t0_000_pma_base__full.morphtarget"));

  // The expansion's garment is looked for in its own archive, since the merged index covers only
  // the content folder.
  auto ep1 = red4::read_archive_index(shared.dir() / kSampleEp1Archive);
  ASSERT_TRUE(ep1.has_value());
  EXPECT_TRUE(ep1->contains_path(
      "ep1\\characters\\garment\\player_equipment\\torso\\t1_100_vest__crop\\t1_100_pwa_vest__crop.mesh"));
}

TEST(SampleGame, ModsAreListedInLoadOrderAndTheBodyModIsFound) {
  const fs::path game = shared_game_dir();
  const auto installed = red4::list_installed_archives(game);
  // ElementsAre compares position by position, so this checks the load order and not just the
  // names: the two archives from the mod folder first, then the REDmod's.
  EXPECT_THAT(installed, ElementsAre(Field(&red4::InstalledArchive::name, "curvy_body"),
                                     Field(&red4::InstalledArchive::name, "street_threads"),
                                     Field(&red4::InstalledArchive::name, "Sleek Suits")));
  EXPECT_THAT(red4::list_archivexl_files(game), ElementsAre(game / "archive/pc/mod/curvy_body.xl"));

  auto found = red4::scan_mod_folder(game / "archive/pc/mod");
  ASSERT_TRUE(found.has_value());
  // The garment archive lies in the same folder but holds no body, so exactly one result shows
  // that the scan tells the two apart.
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].replaces, red4::GAME_BODIES[0].depot_path);
  EXPECT_TRUE((*found)[0].has_morphtarget);
  EXPECT_EQ((*found)[0].path, game / "archive/pc/mod/curvy_body.archive");

  // Vortex deployed the garment mod: its manifest names the archive relative to its folder
  auto manifest = read_file_bytes(game / "archive/pc/mod/vortex.deployment.json");
  ASSERT_TRUE(manifest.has_value());
  const Json parsed = Json::parse(*manifest);
  EXPECT_EQ(parsed["files"][0]["relPath"], "street_threads.archive");
  // Joining the manifest's own folder with relPath must give a real file; a path relative to the
  // game folder would miss it.
  EXPECT_TRUE(fs::is_regular_file(game / "archive/pc/mod" / parsed["files"][0]["relPath"].get<std::string>()));
  // the REDmod's garment replaces nothing of the game, the garment mod replaces one garment
  const std::string replaced =
      "base\\characters\\garment\\player_equipment\\torso\\t1_001_tank__basic\\t1_001_pwa_tank__basic.mesh";
  // The path must be in the game and in the mod's archive: the same depot path in both is what
  // makes the mod's file a replacement.
  EXPECT_NE(shared_game().game.find(replaced), nullptr);
  auto street = red4::read_archive_index(game / "archive/pc/mod/street_threads.archive");
  ASSERT_TRUE(street.has_value());
  EXPECT_TRUE(street->contains_path(replaced));
}

// [SECTION] Through the stand-in

TEST(SampleGame, StandinExtractsBodiesAndWalksThatTheReadersAccept) {
  // Runs the whole way a game file takes: archives to loose files by unbundling, loose files to
  // .glb by exporting, and .glb to meshes and animations by the readers. Each step needs the files
  // the one before left under `out`.
  const SharedGame& shared = shared_game();
  WolvenKitStandin standin;
  const red4::WolvenKitCli cli(standin.exe(), standin.material_depot());
  auto install = red4::open_game_install(shared.dir());
  ASSERT_TRUE(install.has_value());
  const auto archive_dirs = red4::vanilla_archive_dirs(*install);
  const GameTree scratch(false);
  const fs::path out = scratch.root() / "extract";

  // the three female bodies in one unbundle, then one export of the folder
  const std::string bodies = "^base\\\\characters\\\\common\\\\player_base_bodies\\\\player_female_average\\\\t0_000_pwa_base__full(_breast_small|_breast_big)?\\.mesh$";
  // The optional group in the pattern matches the plain body and its two breast sizes. The closing
  // `\.mesh$` keeps out neighbours such as the seamfix mesh, whose name begins the same way.
  auto unbundled = cli.run(red4::unbundle_game_args(archive_dirs, out, shared.dir(), bodies));
  ASSERT_TRUE(unbundled.has_value()) << unbundled.error().display();
  const fs::path folder = red4::depot_to_local_path(out, kFemaleFolder);
  // The folder is both input and output, so each .glb lands beside its .mesh, where the loop below
  // reads it.
  auto exported = cli.run(red4::export_args(folder, folder, shared.dir()));
  ASSERT_TRUE(exported.has_value()) << exported.error().display();

  std::vector<std::vector<std::uint32_t>> counts;
  for (const char* stem : {"t0_000_pwa_base__full", "t0_000_pwa_base__full_breast_small", "t0_000_pwa_base__full_breast_big"}) {
    auto bytes = read_file_bytes(folder / (std::string(stem) + ".glb"));
    ASSERT_TRUE(bytes.has_value()) << stem;
    auto mesh = red4::read_glb_mesh(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(mesh.has_value()) << stem << ": " << mesh.error().display();
    // The suffixes fix which primitives are the detailed level: numbers 0, 3 and 5 end in LOD_1,
    // and the mask below must be true at just those places.
    EXPECT_THAT(primitive_names(*mesh),
                ElementsAre("submesh_00_LOD_1", "submesh_01_LOD_2", "submesh_02_LOD_3", "submesh_03_LOD_1", "submesh_04_LOD_2",
                            "submesh_05_LOD_1", "submesh_06_LOD_2", "submesh_07_LOD_3"));
    EXPECT_THAT(red4::top_lod_mask(*mesh), ElementsAre(true, false, false, true, false, true, false, false));
    // the submeshes the morph engine gets have the sizes of the mesh the game holds
    const auto submeshes = red4::glb_submeshes(*mesh);
    const auto expected = vertex_counts(mesh_of(shared.game, kFemaleFolder + stem + ".mesh"));
    std::vector<std::uint32_t> sizes;
    std::uint32_t first_level = 0;
    for (std::size_t i = 0; i < submeshes.size(); ++i) {
      sizes.push_back(static_cast<std::uint32_t>(submeshes[i].positions.size()));
      // Adds up the detailed level only; the coarser copies would otherwise help the body past the
      // 20,000 vertices asked for below.
      if (red4::top_lod_mask(*mesh)[i]) first_level += sizes.back();
      EXPECT_EQ(submeshes[i].indices.size() % 3, 0u);
    }
    EXPECT_EQ(sizes, expected) << stem;
    EXPECT_GT(first_level, 20000u) << stem;
    counts.push_back(sizes);

    // the skin has the game's joint names, the soft-tissue joints included
    std::set<std::string> joints;
    // Looks for a sample of names and not the full list, so further joints do no harm.
    for (const red4::SkinJoint& joint : red4::skin_joint_names(*mesh)) joints.insert(joint.name);
    for (const char* name : {"Hips", "Spine3", "Neck", "Head", "LeftUpLeg", "RightToeBase", "LeftHand", "l_chest_front_B_top_out_JNT",
                             "r_chest_front_C_bot_out_JNT", "l_leg_buttock_mscl_JNT", "r_leg_buttock_mscl_JNT"})
      EXPECT_TRUE(joints.contains(name)) << name;
    for (const red4::GlbPrimitive& primitive : mesh->primitives) {
      EXPECT_TRUE(primitive.uv0.has_value());
      EXPECT_TRUE(primitive.influences.has_value());
    }
  }
  // The three breast sizes must agree in the vertex count of every submesh; without that,
  // vertex-by-vertex differences between them would have no meaning.
  EXPECT_EQ(counts[0], counts[1]);
  EXPECT_EQ(counts[0], counts[2]);

  // the walk: an .anims exports to <name>.anims.glb holding "walk_0" over a rig with Hips
  auto walk = cli.run(red4::unbundle_game_args(archive_dirs, out, shared.dir(), red4::depot_path_regex(kWalks[0])));
  ASSERT_TRUE(walk.has_value()) << walk.error().display();
  const fs::path anims = red4::depot_to_local_path(out, kWalks[0]);
  ASSERT_TRUE(cli.run(red4::export_args(anims, anims.parent_path(), shared.dir())).has_value());
  // The extension is appended and not replaced: the file ends in `.anims.glb`.
  auto glb = read_file_bytes(fs::path(anims.string() + ".glb"));
  ASSERT_TRUE(glb.has_value());
  auto animation = red4::read_glb_animation(std::span(reinterpret_cast<const std::uint8_t*>(glb->data()), glb->size()), "walk_0");
  ASSERT_TRUE(animation.has_value()) << animation.error().display();
  EXPECT_GT(animation->duration, 0.5f);
  // `root_motion` is read below, so this call has to come first; it takes the motion from the Hips
  // joint.
  EXPECT_TRUE(red4::anchor_root_motion(*animation, "Hips"));
  // the walk moves forward, as the figures face: +y in game axes
  EXPECT_LT(animation->root_motion->velocity.z, -1.0f) << "glTF -z is game +y";

  // and the glTF validator finds nothing wrong with any of them
  std::vector<std::string> files = {fs::path(anims.string() + ".glb").string()};
  // The bodies' folder is searched for its exports. The walk lies in another folder and so was put
  // into the list by hand.
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".glb") files.push_back(entry.path().string());
  const auto validated = validate_glb(files);
  EXPECT_TRUE(validated.first) << validated.second;
  // Also turns down mere warnings, which the pass flag by itself is not relied on to catch.
  EXPECT_THAT(validated.second, ::testing::Not(::testing::HasSubstr("warning ")));
}

// [SECTION] Files that fit each other

TEST(SampleGame, FemaleVariantsShareTopologyAndTheMorphtargetDrawsThem) {
  const SampleGame& game = shared_game().game;
  const std::string overlay = "base\\characters\\common\\player_base_bodies\\player_female_average\\genitals\\i0_000_pwa_base__nipple";
  // One row per morphtarget file, with the meshes it starts from and leads to. In GAME_BODIES the
  // big variant is row 1 and the small one row 2, so the rows here are deliberately not in
  // counting order.
  const struct {
    std::string_view morphtarget;
    std::string plain, small, big;  // the meshes it is drawn over and to
    std::size_t fewest_moved;
    bool share;  // only the breasts move: a small share of the mesh
  } cases[] = {
      {kSampleFemaleMorphtarget, std::string(red4::GAME_BODIES[0].depot_path), std::string(red4::GAME_BODIES[2].depot_path),
       std::string(red4::GAME_BODIES[1].depot_path), 100, true},
      {kSampleNippleMorphtarget, overlay + ".mesh", overlay + "_breast_small.mesh", overlay + "_breast_big.mesh", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.morphtarget);
    const red4::GlbMesh plain = mesh_of(game, c.plain);
    const auto base = red4::glb_submeshes(plain);
    auto targets = morphtarget_targets(document_of(game, c.morphtarget));
    ASSERT_TRUE(targets.has_value()) << targets.error();
    // Exactly two targets, and the loop pairs them by position: small first, then big. The name
    // check below catches a swap.
    ASSERT_EQ(targets->size(), 2u);
    const std::pair<std::string_view, std::string> variants[] = {{"breast_small", c.small}, {"breast_big", c.big}};
    for (std::size_t t = 0; t < 2; ++t) {
      const auto& [name, path] = variants[t];
      const MorphTargetSpec& target = (*targets)[t];
      EXPECT_TRUE(target.name.ends_with(name)) << target.name;
      const auto variant = red4::glb_submeshes(mesh_of(game, path));
      ASSERT_EQ(variant.size(), base.size());
      ASSERT_EQ(target.chunks.size(), base.size());
      std::size_t moved = 0;
      for (std::size_t ch = 0; ch < base.size(); ++ch) {
        // The triangles must be identical, because the comparison below takes vertex v of one mesh
        // to be vertex v of the other.
        ASSERT_EQ(variant[ch].indices, base[ch].indices) << "chunk " << ch;
        std::vector<glm::vec3> drawn = base[ch].positions;
        // Applies the target at full strength. A diff names its vertex within its own chunk, and a
        // vertex without one stays where it is, so it must already match the variant. A base
        // vertex at z 1.20 with a delta of 0.03 has to meet the variant's at 1.23.
        for (const ResourceMorphDiff& diff : target.chunks[ch]) drawn[diff.vertex] += diff.delta;
        moved += target.chunks[ch].size();
        for (std::size_t v = 0; v < drawn.size(); ++v)
          ASSERT_LT(glm::length(drawn[v] - variant[ch].positions[v]), 1e-4f) << name << " chunk " << ch << " vertex " << v;
      }
      EXPECT_GE(moved, c.fewest_moved);
      if (c.share) {
        // `moved` adds up all chunks, the coarser levels included, and still has to stay below the
        // vertex count of the first primitive. The overlay is exempt from this limit.
        EXPECT_LT(moved, plain.primitives[0].vertex_count());
      }
    }
  }
}

TEST(SampleGame, FollowingMeshesFitTheirBodies) {
  const SampleGame& game = shared_game().game;
  const red4::GlbMesh body = mesh_of(game, red4::GAME_BODIES[0].depot_path);
  const auto body_parts = red4::glb_submeshes(body);

  // the flat legs pair with the body's legs (primitives 5 to 7) through equal texture coordinates
  const red4::GlbMesh flat = mesh_of(game, kFemaleFolder + "l0_000_pwa_base__cs_flat.mesh");
  ASSERT_EQ(flat.primitives.size(), 3u);
  // Each flat part i belongs to leg primitive 5 + i. The coordinates must be exactly equal, since
  // they are what pairs the vertices; the positions differ.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(flat.primitives[i].uv0, body.primitives[5 + i].uv0) << i;

  // the first-person torso is the body's torso with its texture one unit further in v (each
  // stored as half floats, whose step from 1 to 2 is 1/1024)
  const red4::GlbMesh torso = mesh_of(game, kFemaleFolder + "fpp\\t0_000_pwa_fpp__torso.mesh");
  ASSERT_EQ(torso.primitives.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(torso.primitives[i].uv0->size(), body.primitives[i].uv0->size());
    for (std::size_t v = 0; v < torso.primitives[i].uv0->size(); ++v) {
      // A body v of 0.3 moves to 1.3. Half floats between 1 and 2 lie 1/1024 apart, so about
      // 1.2998 is stored, well within the tolerance. u isn't moved and so must match exactly.
      const glm::vec2 moved = (*body.primitives[i].uv0)[v] + glm::vec2(0.0f, 1.0f), stored = (*torso.primitives[i].uv0)[v];
      ASSERT_EQ(stored.x, moved.x);
      ASSERT_NEAR(stored.y, moved.y, 1.0f / 1024.0f);
    }
  }

  // arms: the pieces are the first-person arms and lie on the whole arms, which start on the
  // body's open border at the shoulders
  const std::vector<glm::vec3> border = open_edge_points(body_parts);
  // The whole arms and the pieces are given separately because the male files are numbered
  // differently. The piece's name is a stem to which the side is added.
  for (const auto& [folder, full_file, piece] :
       {std::tuple{kFemaleFolder, "a0_000_pwa_base_hq__full.mesh", "a0_000_pwa_base_hq"},
        std::tuple{kMaleFolder, "a0_001_pma_base_hq__full.mesh", "a0_000_pma_base_hq"}}) {
    const auto full = red4::glb_submeshes(mesh_of(game, folder + "arms_hq\\" + full_file));
    // Points are kept as exact float triples. The lookup below has no tolerance, so a piece's
    // vertex must have precisely the coordinates of one on the whole arms.
    std::set<std::array<float, 3>> full_points;
    for (const auto& submesh : full)
      for (glm::vec3 p : submesh.positions) full_points.insert({p.x, p.y, p.z});
    for (const char* side : {"__l.mesh", "__r.mesh"}) {
      const auto pieces = red4::glb_submeshes(mesh_of(game, folder + "arms_hq\\" + piece + side));
      ASSERT_EQ(pieces.size(), full.size());
      for (const auto& submesh : pieces)
        for (glm::vec3 p : submesh.positions) ASSERT_TRUE(full_points.contains({p.x, p.y, p.z}));
    }
    const auto arm_body = red4::glb_submeshes(mesh_of(game, folder == kFemaleFolder ? std::string(red4::GAME_BODIES[0].depot_path)
                                                                                     : std::string(red4::GAME_BODIES[3].depot_path)));
    std::set<std::array<float, 3>> arm_border;
    for (glm::vec3 p : open_edge_points(arm_body)) arm_border.insert({p.x, p.y, p.z});
    // Counts the vertices of the first arm submesh that coincide with the open edge of that
    // player's body. These are vertices and not distinct points, so one doubled at a texture seam
    // counts twice.
    std::size_t on_border = 0;
    for (glm::vec3 p : full[0].positions) on_border += arm_border.contains({p.x, p.y, p.z});
    EXPECT_GT(on_border, 60u) << full_file;
  }
  const auto pieces = red4::glb_submeshes(mesh_of(game, kFemaleFolder + "arms_hq\\a0_000_pwa_base_hq__l.mesh"));
  const auto first_person = red4::glb_submeshes(mesh_of(game, kFemaleFolder + "fpp\\a0_000_pwa_fpp__full_l.mesh"));
  // Compares the submeshes in full, so the left first-person arm must be the same mesh as the left
  // piece and not just lie in the same place.
  EXPECT_EQ(first_person, pieces);

  // the body is closed but for the neck and the two arm holes
  const float neck = std::max_element(body_parts[0].positions.begin(), body_parts[0].positions.end(),
                                      [](glm::vec3 a, glm::vec3 b) { return a.z < b.z; })->z;
  std::size_t at_neck = 0, at_shoulders = 0;
  for (glm::vec3 p : border) {
    if (p.z > neck - 1e-4f) {
      ++at_neck;
    } else {
      // Whatever isn't at the neck must be a shoulder: more than 0.1 from the middle and above
      // 1.2. A gap at the waist, say at height 1.0, would fail here instead of being counted.
      EXPECT_GT(std::abs(p.x), 0.1f) << p.x << " " << p.y << " " << p.z;
      EXPECT_GT(p.z, 1.2f) << p.x << " " << p.y << " " << p.z;
      ++at_shoulders;
    }
  }
  // Lower limits, because the loop would also pass on a body with no open edge at all.
  EXPECT_GT(at_neck, 10u);
  EXPECT_GT(at_shoulders, 40u);
}

TEST(SampleGame, SkinTexturesAreReachedThroughMaterialsAndShowTheAreolas) {
  const SampleGame& game = shared_game().game;
  // follow the first chunk's material of the first appearance to a diffuse .xbm, the way the
  // skin lookup does (external material, then values, then baseMaterial)
  auto diffuse_of = [&](std::string_view mesh_path) -> std::string {
    const Json mesh = document_of(game, mesh_path);
    const Json& root = mesh["Data"]["RootChunk"];
    const Json& name = root["appearances"][0]["Data"]["chunkMaterials"][0];
    // A name may be a plain string or an object with `$value`; both forms are read here and in the
    // entries below.
    const std::string wanted = name.is_object() ? name["$value"].get<std::string>() : name.get<std::string>();
    std::string material;
    for (const Json& entry : root["materialEntries"]) {
      const Json& entry_name = entry["name"];
      if ((entry_name.is_object() ? entry_name["$value"] : entry_name) != wanted) continue;
      // An entry's index points into `externalMaterials`, not into the entry list itself. The
      // first entry with the wanted name decides.
      material = root["externalMaterials"][entry["index"].get<std::size_t>()]["DepotPath"]["$value"];
      break;
    }
    // Goes up the chain of base materials until a texture is found or the path is no longer a .mi.
    // The limit of four files ends the walk even if materials refer to each other in a circle.
    for (int hop = 0; hop < 4 && material.ends_with(".mi"); ++hop) {
      // Taken by value: the document is a temporary, and a reference into it would dangle after
      // this line.
      const Json instance = document_of(game, material)["Data"]["RootChunk"];
      for (const Json& value : instance["values"])
        for (const char* key : {"Albedo", "BaseColor", "DiffuseTexture", "Diffuse"})
          if (value.contains(key)) return value[key]["DepotPath"]["$value"];
      // Reached only when none of this material's values names a texture, so an instance's own
      // texture wins over that of its base.
      material = instance["baseMaterial"]["DepotPath"]["$value"];
    }
    return {};
  };
  for (const red4::GameBody& body : red4::GAME_BODIES) {
    const std::string texture = diffuse_of(body.depot_path);
    // One body is left without a texture on purpose. The empty result shows that the lookup gives
    // up cleanly, and there is no file to look for afterwards.
    if (body.depot_path == kSampleUntexturedBody) {
      // its materials lead to no texture
      EXPECT_EQ(texture, "") << body.depot_path;
      continue;
    }
    ASSERT_TRUE(texture.ends_with(".xbm")) << body.depot_path;
    EXPECT_NE(game.find(texture), nullptr) << texture;
  }

  // the nipple overlay's second texture set points at the painted areola: darker than the
  // skin around it by far more than the areola search needs
  for (const auto& [body, overlay] : {std::pair{std::string(red4::GAME_BODIES[0].depot_path), kFemaleFolder + "genitals\\i0_000_pwa_base__nipple.mesh"},
                                      std::pair{std::string(red4::GAME_BODIES[3].depot_path), kMaleFolder + "genitals\\i0_000_pma_base__nipple.mesh"}}) {
    auto png = xbm_png(document_of(game, diffuse_of(body)));
    ASSERT_TRUE(png.has_value());
    const Pixels skin = decode_png(*png);
    // Also stops on a failed decode, which leaves the width at 0; sampling such a picture would
    // read outside its empty buffer.
    ASSERT_EQ(skin.width, 512u);
    const red4::GlbMesh mesh = mesh_of(game, overlay);
    const red4::GlbPrimitive& first = mesh.primitives[0];
    ASSERT_TRUE(first.uv0 && first.uv1);
    std::size_t centres = 0;
    for (std::size_t v = 0; v < first.uv0->size(); ++v) {
      const glm::vec2 own = (*first.uv0)[v];
      // Picks the vertices at (0.25, 0.5) and (0.75, 0.5) in the overlay's own texture, the
      // middles of its two discs. The second texture set then tells where on the body's skin each
      // of them lies.
      if (std::abs(own.y - 0.5f) > 1e-6f || (std::abs(own.x - 0.25f) > 1e-6f && std::abs(own.x - 0.75f) > 1e-6f)) continue;
      ++centres;
      const glm::vec2 at = (*first.uv1)[v];
      const float areola = skin.luminance(at);
      // A step of 0.03 in u is about 15 pixels in the 512 wide skin, which is taken to be past the
      // painted disc.
      const float around = skin.luminance(at + glm::vec2(0.03f, 0.0f));
      EXPECT_GT(around - areola, 40.0f) << overlay;
      // the painted disc's middle (the darkness-weighted mean around the centre): on the centre,
      // except female V's areola of her left breast (at -x), painted about 1/169 off it in u
      const bool moved = body == red4::GAME_BODIES[0].depot_path && red4::primitive_positions(mesh, first)[v].x < 0.0f;
      const glm::vec2 expected = at + (moved ? kSampleAreolaOffset : glm::vec2(0.0f));
      glm::vec2 weighted(0.0f);
      float weight = 0.0f;
      // Samples 81 by 81 points at steps of 0.0005, about a quarter of a pixel. The square reaches
      // 0.02 to each side, short of the 0.03 at which the surrounding skin was measured.
      for (int i = -40; i <= 40; ++i)
        for (int j = -40; j <= 40; ++j) {
          const glm::vec2 p = at + glm::vec2(static_cast<float>(i), static_cast<float>(j)) * 0.0005f;
          // Only points more than 20 darker than the skin around get weight. If that skin is 180,
          // a point at 165 counts nothing and one at 130 counts 30, so slight variations in tone
          // don't pull the mean aside.
          const float dark = std::max(around - 20.0f - skin.luminance(p), 0.0f);
          weighted += dark * p;
          weight += dark;
        }
      // Stops before the division below when no point was dark enough.
      ASSERT_GT(weight, 0.0f) << overlay;
      // The factor of 169 makes the painted shift of about 1/169 come out near 1. A limit of 0.15
      // then tells a shifted disc from a centred one, in both directions.
      EXPECT_LT(glm::length(weighted / weight - expected) * 169.0f, 0.15f) << overlay << (moved ? " (moved)" : "");
    }
    // Makes sure the checks in the loop really ran, once for each side.
    EXPECT_EQ(centres, 2u) << overlay;
  }
}

TEST(SampleGame, GarmentsOfEveryKindHaveTheirEntities) {
  const SampleGame& game = shared_game().game;
  const SampleArchive* garments = game.archive(kSampleGamedataArchive);
  ASSERT_NE(garments, nullptr);
  // what the default scan expressions ^base\\characters\\garment\\.*_pwa_.*\.mesh$ (and _pma_) match
  auto scanned = [](std::string_view path, std::string_view marker) {
    // The marker is searched for after the folder prefix alone, as the scan expressions do, so a
    // match inside the prefix can't count.
    constexpr std::string_view kFolder = "base\\characters\\garment\\";
    return path.starts_with(kFolder) && path.substr(kFolder.size()).find(marker) != std::string_view::npos;
  };
  std::size_t pwa = 0, pma = 0, unmarked = 0, with_lods = 0, unskinned = 0;
  std::set<std::string> kinds;
  for (const SampleFile& file : garments->files) {
    if (!file.depot_path.ends_with(".mesh")) continue;
    const bool is_pwa = scanned(file.depot_path, "_pwa_"), is_pma = scanned(file.depot_path, "_pma_");
    pwa += is_pwa;
    pma += is_pma;
    unmarked += !is_pwa && !is_pma;
    // The two characters after the last backslash are the kind: `t1_001_pwa_tank__basic.mesh`
    // gives t1.
    kinds.insert(file.depot_path.substr(file.depot_path.rfind('\\') + 1, 2));
    const red4::GlbMesh mesh = mesh_of(game, file.depot_path);
    // The size is tested first, because a garment with a single primitive has no second one to
    // look at.
    with_lods += mesh.primitives.size() > 1 && mesh.primitives[1].name.ends_with("LOD_2");
    unskinned += !mesh.primitives[0].influences.has_value();
    // the entity beside it names the mesh
    const std::string entity = file.depot_path.substr(0, file.depot_path.size() - 5) + ".ent";
    const Json ent = document_of(game, entity);
    EXPECT_EQ(ent["Data"]["RootChunk"]["components"][0]["mesh"]["DepotPath"]["$value"], file.depot_path);
  }
  EXPECT_GE(pwa, 5u);
  EXPECT_GE(pma, 3u);
  // Exactly one garment carries neither marker, and two lines down exactly one has no skin
  // weights. A garment added to the sample game must keep both counts or change them here.
  EXPECT_EQ(unmarked, 1u);
  EXPECT_GE(with_lods, 2u);
  EXPECT_EQ(unskinned, 1u);
  EXPECT_THAT(kinds, ::testing::IsSupersetOf({"t1", "l1", "h1", "s1"}));

  // the skirt is loose: its hem stands well off the legs, wider than the hips
  const red4::GlbMesh skirt =
      mesh_of(game, "base\\characters\\garment\\citizen_casual\\legs\\l1_020_skirt__flared\\l1_020_pwa_skirt__flared.mesh");
  const auto positions = red4::glb_submeshes(skirt)[0].positions;
  // `lowest` starts above any height a garment reaches, so the first vertex replaces it. Width is
  // measured as distance from the middle, so 0.22 stands for a skirt 0.44 across.
  float widest = 0.0f, lowest = 10.0f;
  for (glm::vec3 p : positions) widest = std::max(widest, std::abs(p.x)), lowest = std::min(lowest, p.z);
  EXPECT_GT(widest, 0.22f);
  EXPECT_LT(lowest, 0.6f);
}

}  // namespace tvl::testkit::sample_game_test
