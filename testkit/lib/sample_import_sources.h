// The import sources: what the body import is tried with, written into a folder of their own
// beside (never inside) a sample game, so that no scan of installed mods, conflict check or
// garment listing of the game's mods ever meets them. The folder also holds the skin fixtures
// (sample_game.h) and the garment import's archives.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tvl::testkit {

// A body mod folder without any info.json above it: the plain female V body (its own shape,
// the game's materials) at its depot path below "MyBody", with its .morphtarget beside it.
inline constexpr std::string_view kImportMyBodyFolder = "MyBody";
inline constexpr std::string_view kImportMyBodyMesh =
    "MyBody/base/characters/common/player_base_bodies/player_female_average/t0_000_pwa_base__full.mesh";
inline constexpr std::string_view kImportMyBodyMorphtarget =
    "MyBody/base/characters/common/player_base_bodies/player_female_average/t0_000_pwa_base__full.morphtarget";

// A body pack: its info.json (name kImportPackName) two folders above its two archives, which
// hold three bodies, two of them replacing female V's plain body. Every body of the pack
// reaches a texture of its own through its material chain (mesh .mi, skin .mi, Albedo .xbm),
// all inside the same archive.
inline constexpr std::string_view kImportPackFolder = "BodyPack";
inline constexpr std::string_view kImportPackName = "Sample Body Pack";
inline constexpr std::string_view kImportPackInfo = "BodyPack/info.json";
// female V's plain body with its morphtarget, then male V's body
inline constexpr std::string_view kImportPackMain = "BodyPack/archives/pc/body_pack_main.archive";
// female V's plain body again, slimmer
inline constexpr std::string_view kImportPackMore = "BodyPack/archives/pc/body_pack_more.archive";
// The textures the pack's bodies reach (depot paths, inside their archive), and their tones:
// colours no game body has, so a test can tell which skin it sees.
inline constexpr std::string_view kImportPackFemaleTexture =
    "base\\characters\\common\\player_base_bodies\\body_pack\\textures\\pack_female_d01.xbm";
inline constexpr std::string_view kImportPackMaleTexture =
    "base\\characters\\common\\player_base_bodies\\body_pack\\textures\\pack_male_d01.xbm";
inline constexpr std::string_view kImportPackMoreTexture =
    "base\\characters\\common\\player_base_bodies\\body_pack\\textures\\pack_more_d01.xbm";
inline constexpr std::array<std::uint8_t, 3> kImportPackFemaleTone = {214, 96, 168};
inline constexpr std::array<std::uint8_t, 3> kImportPackMaleTone = {88, 190, 120};
inline constexpr std::array<std::uint8_t, 3> kImportPackMoreTone = {226, 196, 64};

// A loose NPC body (the average NPC woman's file name) in a folder with a plain name, and a
// loose mesh whose name matches no game body, beside it.
inline constexpr std::string_view kImportNpcMesh = "Downloads/t0_000_wa_base__full.mesh";
inline constexpr std::string_view kImportUnmatchedMesh = "Downloads/my_own_body.mesh";

// Garment mod archives the game does not load. Three archives of one file name in three
// folders of their own, so their mod names come out equal ("night_outfit"), each with one
// feminine garment of its own.
inline constexpr std::string_view kImportGarmentsMod = "night_outfit";
inline constexpr std::string_view kImportGarmentsNight = "GarmentMods/Night/night_outfit.archive";
inline constexpr std::string_view kImportGarmentsNeon = "GarmentMods/Neon/night_outfit.archive";
inline constexpr std::string_view kImportGarmentsRain = "GarmentMods/Rain/night_outfit.archive";
inline constexpr std::string_view kImportGarmentsNightMesh =
    "base\\characters\\garment\\night_outfit\\torso\\t2_400_coat__night\\t2_400_pwa_coat__night.mesh";
inline constexpr std::string_view kImportGarmentsNeonMesh =
    "base\\characters\\garment\\night_outfit\\torso\\t1_410_top__neon\\t1_410_pwa_top__neon.mesh";
inline constexpr std::string_view kImportGarmentsRainMesh =
    "base\\characters\\garment\\night_outfit\\legs\\l1_420_skirt__rain\\l1_420_pwa_skirt__rain.mesh";
// An archive holding only meshes below characters\common\, its depot paths in mixed case: no
// garment comes out of it.
inline constexpr std::string_view kImportGarmentsBodyParts = "GarmentMods/BodyParts/body_parts.archive";
inline constexpr std::string_view kImportGarmentsBodyPartsMesh =
    "base\\Characters\\Common\\Player_Base_Bodies\\parts\\a0_000_pwa_base__hands.mesh";
// A copy of the sample game's installed garment mod (archive/pc/mod/street_threads.archive, made
// with `mods`): the same garments at the same depot paths.
inline constexpr std::string_view kImportGarmentsStreetThreads = "GarmentMods/StreetThreads/street_threads.archive";

// Writes the skin fixtures and the import sources below `out` (created when missing); the same
// seed gives the same bytes. The error names the file.
std::expected<void, std::string> write_import_sources(const std::filesystem::path& out, std::uint64_t seed);

}  // namespace tvl::testkit
