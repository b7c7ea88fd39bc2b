// Small records shared by the game side and the application: the built-in game body table,
// the progress callback of long operations and the mod layout of a build. Kept free of any
// application header so that red4 never includes the application.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace tvl::red4 {

// One built-in game body: the text shown in lists and its mesh as a depot path (lower case,
// backslashes).
struct GameBody {
  std::string_view label;
  std::string_view depot_path;
};

// The 19 game bodies the application knows, in list order; every lookup tries them in this
// order and the first match wins.
inline constexpr std::array<GameBody, 19> GAME_BODIES = {{
    {"Player body (feminine)",
     "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh"},
    {"Player body (feminine, big breasts)",
     "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full_breast_big.mesh"},
    {"Player body (feminine, small breasts)",
     "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full_breast_small.mesh"},
    {"Player body (masculine)",
     "base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh"},
    {"NPC woman (average)", "base\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full.mesh"},
    {"NPC woman (average, big breasts)",
     "base\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full_breast_big.mesh"},
    {"NPC woman (alternate)", "base\\characters\\common\\base_bodies\\woman_average\\t0_002_wa_prostitute__full.mesh"},
    {"NPC woman (alternate, slim)",
     "base\\characters\\common\\base_bodies\\woman_average\\t0_002_wa_prostitute__full_slim.mesh"},
    // The big woman's file lies in the man_big folder in the game.
    {"NPC woman (big)", "base\\characters\\common\\base_bodies\\man_big\\t0_000_wba_base__full.mesh"},
    {"NPC man (average)", "base\\characters\\common\\base_bodies\\man_average\\t0_000_ma_base__full.mesh"},
    {"NPC man (average, alternate)", "base\\characters\\common\\base_bodies\\man_average\\t0_000_maf_base__full.mesh"},
    {"NPC man (muscular)", "base\\characters\\common\\base_bodies\\man_average\\t0_002_ma_muscular__full.mesh"},
    {"NPC man (old)", "base\\characters\\common\\base_bodies\\man_average\\t0_000_mao_base__full.mesh"},
    {"NPC man (big)", "base\\characters\\common\\base_bodies\\man_big\\t0_000_mb_base__full.mesh"},
    {"NPC man (big, heavy)", "base\\characters\\common\\base_bodies\\man_big\\t0_000_mba_base__full.mesh"},
    {"NPC man (sumo)", "base\\characters\\common\\base_bodies\\man_big\\t0_000_mba_base__sumo_full.mesh"},
    {"NPC man (boxer)", "base\\characters\\common\\base_bodies\\man_big\\t0_003_mb_boxer__full.mesh"},
    {"NPC man (fat)", "base\\characters\\common\\base_bodies\\man_fat\\t0_000_mf_base__full.mesh"},
    // The massive man's body file is named "__full_head" in the game.
    {"NPC man (massive)", "base\\characters\\common\\base_bodies\\man_massive\\t0_000_mm_base__full_head.mesh"},
}};

// A progress callback: takes one stage text, borrowed for the call; long operations call it
// on their worker thread right before each slow stage. It never fails and never blocks.
using StatusFn = std::function<void(std::string_view text)>;

// Sends one stage text to `status` when there is one.
inline void send_status(const StatusFn& status, std::string_view text) {
  if (status) status(text);
}

// Where a build installs its archive: one archive in archive/pc/mod, or a REDmod folder under
// mods holding the archive in archives and an info.json.
enum class ModLayout { Archive, Redmod };

// The layout of a stored word ("archive" or "redmod", exactly), or nothing.
constexpr std::optional<ModLayout> parse_mod_layout(std::string_view text) {
  if (text == "archive") return ModLayout::Archive;
  if (text == "redmod") return ModLayout::Redmod;
  return std::nullopt;
}

}  // namespace tvl::red4
