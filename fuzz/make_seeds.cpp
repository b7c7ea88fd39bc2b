// Writes the seed corpora of the fuzz targets from the test kit's fixtures into the folder
// given (fuzz/corpus): slider sets and delta files, settings, archives and REDmod info.json
// files, the game's JSON resources (entities, rigs, graphs, morphtargets) of the shared sample
// game, update manifests and agent messages. Built on demand (target fuzz_seeds); the seeds it
// wrote are committed, kept small, and joined there by every input that found a fault.
//   build/fuzz_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/model/settings/settings.h"
#include "core/config/delta_file.h"
#include "core/base/json.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/morphtarget_builder.h"
#include "testkit/lib/rdar_writer.h"
#include "testkit/lib/sample_game_cache.h"
#include "testkit/lib/update_signer.h"
#include "update/manifest.h"

namespace fs = std::filesystem;
using namespace tvl;

namespace {

fs::path out_root;

void seed(std::string_view target, const std::string& name, std::string_view bytes) {
  const fs::path folder = out_root / target;
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string safe_name(std::string_view depot_path) {
  std::string name(depot_path.substr(depot_path.find_last_of("\\/") + 1));
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  return name;
}

void slider_sets(const testkit::CachedGame& game) {
  seed("slider_set", "every_form.corvs", testkit::every_form_slider_set_text());
  for (const auto& entry : fs::directory_iterator(game.slider_sets))
    if (entry.path().extension() == ".corvs" && entry.file_size() < 64 * 1024)
      seed("slider_set", entry.path().filename().string(), read_file(entry.path()));
  const config::DeltaRecord records[] = {{0, 1, {0.01f, 0.0f, -0.02f}}, {2, 70000, {0.0f, 0.5f, 0.0f}}};
  seed("slider_set", "two_records.delta", testkit::delta_file_bytes(records));
  seed("text", "delta_two_records", "\x05" + testkit::delta_file_bytes(records));
}

void settings() {
  app::settings::Settings s;
  s.game_dir = "/games/Cyberpunk 2077";
  s.wolvenkit_cli = "/tools/WolvenKit.CLI";
  s.last_body = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
  s.imported_bodies.push_back({"Imported", "base\\x.mesh", "/cache/imported/one", "/mods/a.archive", "base\\y.mesh",
                               "/skins/a.png"});
  s.imported_garments.push_back({"Jackets", "/mods/jackets.archive", "/cache/imported_garments/jackets"});
  s.mcp_on_start = true;
  s.mcp_port = 47900;
  s.mcp_token = "0123456789abcdef";
  s.last_project = "/projects/curvy.tvlproj";
  s.ui_scale = 1.25f;
  s.update_last_check = 1765000000;
  s.update_skip_version = "0.3.0";
  if (auto text = app::settings::write_settings_text(s)) seed("settings", "full.toml", *text);
}

void archives(const testkit::CachedGame& game) {
  const std::string body = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
  const std::string two = testkit::build_rdar({testkit::rdar_file(body), testkit::rdar_file("base\\a\\b.morphtarget")});
  seed("archive", "two_files_no_info.archive", std::string(1, '\0') + two);
  const std::string info = R"({"name": "Body Pack", "version": "1.0.0"})";
  seed("archive", "with_info.archive", std::string(1, static_cast<char>(info.size())) + info + two);
  // the REDmod info.json files and the smallest archives of the sample game
  for (const auto& entry : fs::recursive_directory_iterator(game.game)) {
    if (!entry.is_regular_file()) continue;
    const fs::path& path = entry.path();
    if (path.filename() == "info.json" && entry.file_size() < 256) {
      const std::string text = read_file(path);
      seed("text", "info_" + path.parent_path().filename().string(), "\x02" + text);
    }
  }
}

// The JSON documents of the sample game's resources (each "CR2W" and its JSON), by kind.
void resources(const testkit::CachedGame& game) {
  std::map<std::string, int> taken;
  for (const auto& entry : fs::recursive_directory_iterator(game.game)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".archive") continue;
    auto contents = testkit::read_rdar(entry.path());
    if (!contents) continue;
    for (const testkit::RdarFile& file : contents->files) {
      if (!file.data.starts_with("CR2W")) continue;
      const std::string json = file.data.substr(4);
      const std::string extension = fs::path(safe_name(file.depot_path)).extension().string();
      std::string target;
      char walk = 0;
      if (extension == ".ent") target = "game_json", walk = 0;
      else if (extension == ".rig") target = "game_json", walk = 2;
      else if (extension == ".animgraph" || extension == ".app") target = "game_json", walk = 1;
      else if (extension == ".morphtarget") target = "morphtarget";
      else continue;
      const std::size_t limit = target == "morphtarget" ? 512 * 1024 : 64 * 1024;
      if (json.size() > limit || taken[extension]++ >= 4) continue;
      if (target == "game_json") seed(target, safe_name(file.depot_path), std::string(1, walk) + json);
      else seed(target, safe_name(file.depot_path), json);
    }
  }
}

// A small morphtarget: two targets over two render chunks.
void small_morphtarget() {
  testkit::MorphtargetBuild build;
  build.target_names = {"t0_000_pwa_base__full_breast_small", "t0_000_pwa_base__full_breast_big"};
  const red4::MorphDiff diff{{0.01f, -0.02f, 0.005f}, 7, 9, 1};
  build.diffs = {{{diff}, {}}, {{diff, {{0.0f, 0.1f, 0.0f}, 0, 0, 2}}, {diff}}};
  build.chunks = {{3, nullptr}, {2, Json::array({"RMF_Default"})}};
  seed("morphtarget", "small.morphtarget", dump_compact(testkit::build_morphtarget_json(build)));
}

void manifests() {
  update::Manifest manifest{"0.3.0", "2026-12-01", "Faster builds.\nFixes.", "https://example.invalid/setup.exe",
                            123456, std::string(64, 'a'), "0.1.0", "AAAA"};
  seed("update", "full.json", testkit::manifest_document(manifest));
  manifest.min_version.reset();
  manifest.signature.reset();
  seed("update", "unsigned.json", testkit::manifest_document(manifest));
  seed("update", "array.json", R"(["1.2.3-beta.1+build.5","2026","","https://x.invalid/a",1,"00",null,null])");
  seed("text", "versions", "\x04\x05" "1.2.3" "1.2.3-rc.1+b");
}

void agent_messages() {
  const char* messages[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":"a","method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":2,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"load_body","arguments":{"name":"Female V","path":"/home/v/a.corvs","value":0.5,"names":["a","b"],"enabled":true}}})",
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"save_project","arguments":{"path":"relative\u0007.tvlproj"}}})",
      R"([{"jsonrpc":"2.0","id":5,"method":"ping"}])",
  };
  int n = 0;
  for (const char* message : messages) seed("mcp", "message_" + std::to_string(++n) + ".json", message);
}

void text_readers() {
  seed("text", "redaction", std::string("\x00\x03" "val" "\x08" "s3cr3t!!" "\x01\x04" "DESK", 20) +
                                "C:\\Users\\val\\AppData token=abcdefgh12345678 Authorization: Bearer xyz.abc.def "
                                "ghp_0123456789abcdef0123456789abcdef0123 /home/val/x DESK");
  seed("text", "steam_vdf", std::string("\x01") + R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/v/.local/share/Steam"
		"apps" { "1091500" "123" }
	}
	"1"		"/mnt/games/SteamLibrary"
}
)");
  seed("text", "vortex_manifest", std::string("\x03") + R"({"instance":"x","targetPath":"Z:\\games\\cp","files":[{"relPath":"archive/pc/mod/a.archive","source":"Body Mod-123"},{"relPath":"b","source":"c"}]})");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
    return 2;
  }
  out_root = argv[1];
  const testkit::CachedGame game = testkit::cached_sample_game({.seed = 1, .mods = true, .body_mod = true});
  slider_sets(game);
  settings();
  archives(game);
  resources(game);
  small_morphtarget();
  manifests();
  agent_messages();
  text_readers();
  return 0;
}
