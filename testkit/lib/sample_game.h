// The sample game: a game folder the application and the WolvenKit stand-in accept in place
// of Cyberpunk 2077, generated deterministically from a seed. It holds the game executable,
// the base game's archives (archive/pc/content), optionally the expansion's (archive/pc/ep1)
// and a mods setup (plain archives, a REDmod, an ArchiveXL file, a Vortex deployment
// manifest), optionally the Unique V rig framework and body mods in the way of a body mod. Every resource inside the archives is a synthetic resource of the test kit
// (testkit/lib/resource_format.h) at the depot path the game uses for it.
//
// The generator is a list of content modules (bodies, garments, animations, physics, mods);
// each adds files to named archives through a SampleGameBuilder. A later feature that needs
// more game files adds a module, without shifting what the others make: every module draws
// its own random numbers from the seed and the names of the things it makes.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::testkit {

// What to generate.
struct SampleGameOptions {
  std::uint64_t seed = 1;
  bool phantom_liberty = true;  // archive/pc/ep1 with the expansion's archives
  bool mods = false;            // archive/pc/mod, mods/ and a Vortex manifest
  bool body_mod = false;        // a body mod whose references lead through two more mods and the game
  bool unique_v = false;        // the Unique V rig framework installed as a plain archive with its .xl files
  bool mods_in_the_way = false; // body mods in the way of a body mod, and what the deploy check passes over
  bool breasts_chunk = true;    // player_wa_tpp.ent holds the compiled "breasts" component
};

// One file inside an archive.
struct SampleFile {
  std::string depot_path;               // normalised (lower case, backslashes)
  std::string bytes;
  std::vector<std::string> references;  // depot paths of the resources it refers to
};

// One archive: its path relative to the game folder ("archive/pc/content/...") and its files
// in the order they were added.
struct SampleArchive {
  std::string path;
  std::vector<SampleFile> files;
};

// A file outside the archives, relative to the game folder.
struct SampleLooseFile {
  std::string path;
  std::string bytes;
};

// The whole game in memory.
struct SampleGame {
  std::vector<SampleArchive> archives;
  std::vector<SampleLooseFile> loose_files;

  // The archive at `path`, or null.
  const SampleArchive* archive(std::string_view path) const;
  // The file of a depot path (any spelling) in the first archive holding it, or null.
  const SampleFile* find(std::string_view depot_path) const;
};

// Archives of the base game, relative to the game folder.
inline constexpr std::string_view kSampleEngineArchive = "archive/pc/content/basegame_1_engine.archive";
inline constexpr std::string_view kSampleAnimationArchive = "archive/pc/content/basegame_4_animation.archive";
inline constexpr std::string_view kSampleAppearanceArchive = "archive/pc/content/basegame_4_appearance.archive";
inline constexpr std::string_view kSampleGamedataArchive = "archive/pc/content/basegame_4_gamedata.archive";
// The player base heads, alone in their archive.
inline constexpr std::string_view kSampleHeadArchive = "archive/pc/content/basegame_4_heads.archive";
// The expansion's archive.
inline constexpr std::string_view kSampleEp1Archive = "archive/pc/ep1/ep1_1_gamedata.archive";

// The folder of V's player entities.
inline constexpr std::string_view kSamplePlayerFolder = "base\\characters\\entities\\player\\";
// The Unique V rig framework's archive (with `unique_v`).
inline constexpr std::string_view kSampleUniqueVArchive = "archive/pc/mod/Unique_V_Body_Rig.archive";

// The body morphtarget of female V.
inline constexpr std::string_view kSampleFemaleMorphtarget =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.morphtarget";
// The plain nipple overlay's morphtarget: its breast-size targets drawn over the overlay.
inline constexpr std::string_view kSampleNippleMorphtarget =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\genitals\\i0_000_pwa_base__nipple.morphtarget";

// Female V's garments whose meshes carry what the game's do beside their geometry: tangents, a
// vertex colour set, a second joint and weight set, a glTF morph target and their material (her
// three bodies carry the same); the jacket and the trousers are shells of their own that her body
// crosses, not cut from it.
inline constexpr std::string_view kSampleTankTop =
    "base\\characters\\garment\\player_equipment\\torso\\t1_001_tank__basic\\t1_001_pwa_tank__basic.mesh";
inline constexpr std::string_view kSampleCargoPants =
    "base\\characters\\garment\\citizen_casual\\legs\\l1_005_pants__cargo\\l1_005_pwa_pants__cargo.mesh";
inline constexpr std::string_view kSampleSneaker =
    "base\\characters\\garment\\citizen_casual\\feet\\s1_002_shoes__sneaker\\s1_002_pwa_shoes__sneaker.mesh";
inline constexpr std::string_view kSampleJacket =
    "base\\characters\\garment\\citizen_casual\\torso\\t2_060_jacket__sleeveless\\t2_060_pwa_jacket__sleeveless.mesh";
inline constexpr std::string_view kSampleTrousers =
    "base\\characters\\garment\\citizen_casual\\legs\\l1_061_trousers__straight\\l1_061_pwa_trousers__straight.mesh";
inline constexpr std::string_view kSampleDetailedGarments[] = {kSampleTankTop, kSampleCargoPants, kSampleSneaker,
                                                               kSampleJacket, kSampleTrousers};

// The NPC body whose materials lead to no skin texture (its .mi names a normal map only).
inline constexpr std::string_view kSampleUntexturedBody =
    "base\\characters\\common\\base_bodies\\man_fat\\t0_000_mf_base__full.mesh";

// How far female V's skin paints the areola of her breast at +x off the nipple overlay's
// centre in its second texture set (about 1/169 of the texture in u); the other lies on it.
inline constexpr glm::vec2 kSampleAreolaOffset{1.0f / 169.0f, 0.0f};

// Female V's breast dangle rig and graph, and the players' body deformation rigs.
inline constexpr std::string_view kSampleBreastRig =
    "base\\characters\\base_entities\\woman_base\\deformations_rigs\\woman_base_breasts.rig";
inline constexpr std::string_view kSampleBreastGraph =
    "base\\characters\\base_entities\\woman_base\\deformations_rigs\\woman_base_breasts.animgraph";
inline constexpr std::string_view kSampleFemaleDeformationRig =
    "base\\characters\\base_entities\\woman_base\\deformations_rigs\\woman_base_deformations.rig";
inline constexpr std::string_view kSampleMaleDeformationRig =
    "base\\characters\\base_entities\\man_base\\deformations_rigs\\man_base_deformations.rig";

// V's arm cyberware: each mesh once for female V ("wa" in its file name) and once for male V
// ("ma"), in the appearance archive.
enum class SampleCyberware {
  OnLeftForearm,   // set a0_002 in its folder: around the left forearm of the third-person arms
  FirstPerson,     // set a0_003 in entities\meshes: female V's around her first-person left
                   // forearm, held at kSampleFirstPersonArmOffset; male V's around his left upper arm
  Unreadable,      // set a0_005 in its folder: its glTF breaks off inside the JSON chunk
  OnRightForearm,  // set a0_006 in entities\meshes: around the right forearm
  Decoy,           // set a0_004, which the build's cyberware pattern leaves out
};

// The depot path of a cyberware mesh for one body kind.
std::string sample_cyberware_path(SampleCyberware mesh, bool feminine);

// Where the game holds female V's first-person arms apart from her third-person body (game
// axes, metres): her first-person cyberware sits on her arms moved by this much. The sample's
// first-person arm meshes themselves stay on the third-person arm pieces (their texture twins),
// so a test that places the first-person body for the cyberware moves it by the same amount.
inline constexpr glm::vec3 kSampleFirstPersonArmOffset{0.0f, 0.47f, 0.0f};

// Builds the game in memory; the error names what could not be made.
std::expected<SampleGame, std::string> build_sample_game(const SampleGameOptions& options);

// Builds only the bodies of the game in memory: the player and NPC bodies with what follows
// them (arms, first-person parts, overlays, companions, their materials and morphtargets), byte
// for byte as build_sample_game makes them (every file's random stream depends on its name and
// the seed alone), for tests that read bodies or the slider sets made from them and need no
// garment, animation, entity or mod; a fraction of the whole game's cost.
std::expected<SampleGame, std::string> build_sample_bodies(const SampleGameOptions& options);

// Writes the game below `out` (created with its parents; existing files of the same names are
// replaced, nothing else is touched). The error names the file and the reason.
std::expected<void, std::string> write_sample_game(const std::filesystem::path& out, const SampleGame& game);

// Both steps.
std::expected<SampleGame, std::string> make_sample_game(const std::filesystem::path& out,
                                                        const SampleGameOptions& options);

// Fixtures for imported bodies' skin textures, written below a folder of their own:
inline constexpr std::string_view kSkinFixtureArchive = "skin_body.archive";  // a mod: female V's
// body mesh at its game depot path, its own material chain (mesh .mi, then a skin .mi naming
// the texture in Albedo) and the texture kSkinFixtureTexture
inline constexpr std::string_view kSkinFixtureTexture =
    "base\\characters\\common\\player_base_bodies\\skin_fixture\\skin_fixture_d01.xbm";
inline constexpr std::string_view kSkinFixtureXbm = "skin_fixture_d01.xbm";  // the same texture, loose
inline constexpr std::string_view kSkinFixturePng = "skin_fixture_d01.png";  // its pixels as a plain PNG
// An imported body's folder: the mod's body mesh and its glTF binary at the body's depot path.
inline constexpr std::string_view kSkinFixtureBody = "body";

// Writes the skin fixtures below `out` (created when missing); the error names the file.
std::expected<void, std::string> write_skin_fixtures(const std::filesystem::path& out, std::uint64_t seed);

}  // namespace tvl::testkit
