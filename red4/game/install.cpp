// Game folder acceptance, the expansion test, the game's archive folders and the start-up
// search (environment, Steam libraries, Heroic on Linux; the fixed folders on Windows).
#include "red4/game/install.h"

#include <cstdlib>
#include <system_error>

#include "core/base/atomic_file.h"
#include "core/base/path_checks.h"
#include "core/base/text.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// A libraryfolders.vdf is a few kilobytes; anything far larger is not one.
constexpr FileSizeLimit kVdfLimit{1 << 20, "Steam library lists"};

bool is_directory_followed(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// One token of Valve's KeyValues text: a quoted or bare string, or a brace.
struct VdfToken {
  enum class Kind { String, Open, Close, End } kind = Kind::End;
  std::string text;
};

class VdfLexer {
 public:
  explicit VdfLexer(std::string_view text) : text_(text) {}

  VdfToken next() {
    for (;;) {
      while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
      if (text_.substr(pos_, 2) == "//") {
        const size_t eol = text_.find('\n', pos_);
        pos_ = eol == std::string_view::npos ? text_.size() : eol + 1;
        continue;
      }
      // Platform conditions such as [$WIN32] after a value say nothing about paths.
      if (pos_ < text_.size() && text_[pos_] == '[') {
        const size_t close = text_.find(']', pos_);
        pos_ = close == std::string_view::npos ? text_.size() : close + 1;
        continue;
      }
      break;
    }
    if (pos_ >= text_.size()) return {};
    const char c = text_[pos_];
    if (c == '{') return ++pos_, VdfToken{VdfToken::Kind::Open, {}};
    if (c == '}') return ++pos_, VdfToken{VdfToken::Kind::Close, {}};
    VdfToken token{VdfToken::Kind::String, {}};
    if (c == '"') {
      ++pos_;
      while (pos_ < text_.size() && text_[pos_] != '"') {
        char ch = text_[pos_++];
        if (ch == '\\' && pos_ < text_.size()) {
          const char escaped = text_[pos_++];
          ch = escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
        }
        token.text += ch;
      }
      if (pos_ >= text_.size()) return {};  // unterminated string: stop here
      ++pos_;
      return token;
    }
    while (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != '{' && text_[pos_] != '}' &&
           text_[pos_] != '"')
      token.text += text_[pos_++];
    return token;
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  std::string_view text_;
  size_t pos_ = 0;
};

bool is_all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home);
}

// The library folders listed by <steam root>/steamapps/libraryfolders.vdf.
std::vector<fs::path> listed_steam_libraries(const fs::path& steam_root) {
  const fs::path vdf = steam_root / "steamapps" / "libraryfolders.vdf";
  const auto text = read_file_bytes(vdf, kVdfLimit);
  if (!text) return {};
  std::vector<fs::path> libraries;
  for (const std::string& folder : steam_library_folders(*text)) libraries.emplace_back(folder);
  return libraries;
}

}  // namespace

Red4Result<GameInstall> open_game_install(const fs::path& dir) {
  if (!is_file(dir / kGameExecutable))
    return std::unexpected(Red4Error::not_found(display_path(dir) + " is not a Cyberpunk 2077 install"));
  return GameInstall{dir, has_phantom_liberty(dir)};
}

bool has_phantom_liberty(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir / "archive" / "pc" / "ep1", ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Any kind of entry counts; only the name is judged, in the full Unicode lower case.
    const std::string name = to_lower(decode_utf8_lossy(it->path().filename().native()));
    if (name.starts_with("ep1_") && name.ends_with(".archive")) return true;
  }
  return false;
}

std::vector<fs::path> vanilla_archive_dirs(const GameInstall& install) {
  std::vector<fs::path> dirs;
  for (std::string_view name : {"content", "ep1"}) {
    if (name == "ep1" && !install.phantom_liberty) continue;
    fs::path dir = install.dir / "archive" / "pc" / name;
    if (is_directory_followed(dir)) dirs.push_back(std::move(dir));
  }
  return dirs;
}

std::vector<std::string> steam_library_folders(std::string_view vdf_text) {
  std::vector<std::string> folders;
  std::vector<std::string> keys;  // the blocks we are inside, outermost first
  VdfLexer lexer(vdf_text);
  for (;;) {
    VdfToken key = lexer.next();
    if (key.kind == VdfToken::Kind::Close) {
      if (keys.empty()) break;
      keys.pop_back();
      continue;
    }
    if (key.kind != VdfToken::Kind::String) break;
    VdfToken value = lexer.next();
    if (value.kind == VdfToken::Kind::Open) {
      keys.push_back(std::move(key.text));
      continue;
    }
    if (value.kind != VdfToken::Kind::String) break;
    // "libraryfolders" { "0" { "path" "..." } } and the older "LibraryFolders" { "1" "..." }.
    if (keys.size() == 2 && key.text == "path" && !value.text.empty()) folders.push_back(std::move(value.text));
    else if (keys.size() == 1 && is_all_digits(key.text) && !value.text.empty())
      folders.push_back(std::move(value.text));
  }
  return folders;
}

std::vector<fs::path> game_dir_candidates() {
  std::vector<fs::path> candidates;
  if (const char* env = std::getenv("CP2077_GAME_DIR"); env != nullptr) candidates.emplace_back(env);
#ifdef _WIN32
  candidates.push_back(fs::path("C:\\Program Files (x86)\\Steam\\steamapps\\common") / "Cyberpunk 2077");
  candidates.push_back(fs::path("D:\\SteamLibrary\\steamapps\\common") / "Cyberpunk 2077");
  candidates.emplace_back("C:\\Program Files (x86)\\GOG Galaxy\\Games\\Cyberpunk 2077");
  candidates.emplace_back("C:\\GOG Games\\Cyberpunk 2077");
#else
  const std::optional<fs::path> home = home_dir();
  if (!home) return candidates;
  // Both Steam roots usually name the same folder (~/.steam/steam is a link), and their vdf
  // files list the same libraries: each library is tried once, under its first spelling.
  const std::vector<fs::path> roots = {*home / ".local" / "share" / "Steam", *home / ".steam" / "steam"};
  std::vector<fs::path> libraries;
  std::vector<fs::path> seen;
  const auto add_library = [&](const fs::path& library) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(library, ec);
    if (ec) key = library.lexically_normal();
    for (const fs::path& known : seen)
      if (known == key) return;
    seen.push_back(std::move(key));
    libraries.push_back(library);
  };
  for (const fs::path& root : roots) add_library(root);
  for (const fs::path& root : roots)
    for (const fs::path& library : listed_steam_libraries(root)) add_library(library);
  for (const fs::path& library : libraries) candidates.push_back(library / "steamapps" / "common" / "Cyberpunk 2077");
  candidates.push_back(*home / "Games" / "Heroic" / "Cyberpunk 2077");
#endif
  return candidates;
}

std::optional<GameInstall> detect_game_dir() {
  for (const fs::path& candidate : game_dir_candidates())
    if (auto install = open_game_install(candidate)) return std::move(*install);
  return std::nullopt;
}

}  // namespace tvl::red4
