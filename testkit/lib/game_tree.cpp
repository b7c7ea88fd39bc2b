// Temporary game folders for tests.
#include "testkit/lib/game_tree.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "core/base/atomic_file.h"
#include "testkit/lib/rdar_writer.h"

namespace tvl::testkit {

namespace fs = std::filesystem;

// Builds game installs on disk out of small placeholder files. Paths pass through `at`, which
// places relative ones below the scratch root, and the archive helpers only choose a folder before
// handing over to `archive`. Failures surface as exceptions, so a test stops at the broken setup
// step.
GameTree::GameTree(bool with_game) {
  if (with_game) write(game() / "bin" / "x64" / "Cyberpunk2077.exe", "MZ");
}

// An absolute path is kept as it is, which lets results of `game()` and of earlier calls be passed
// back in.
fs::path GameTree::at(const fs::path& path) const { return path.is_absolute() ? path : root_ / path; }

fs::path GameTree::write(const fs::path& path, std::string_view bytes) const {
  const fs::path file = at(path);
  fs::create_directories(file.parent_path());
  if (auto written = write_file_atomically(file, bytes, "tmp"); !written) throw std::runtime_error(written.error());
  return file;
}

fs::path GameTree::folder(const fs::path& path) const {
  const fs::path dir = at(path);
  fs::create_directories(dir);
  return dir;
}

fs::path GameTree::link(const fs::path& target, const fs::path& link) const {
  const fs::path where = at(link);
  fs::create_directories(where.parent_path());
  // The target skips `at`, so a relative one resolves from the link's own folder: "b" in a link at
  // game/a/l means game/a/b. An existing entry at `where` makes this throw.
  fs::create_symlink(target, where);
  return where;
}

fs::path GameTree::archive(const fs::path& path, const std::vector<std::string>& depot_paths) const {
  std::vector<RdarFile> files;
  files.reserve(depot_paths.size());
  // The payload repeats the depot path, so files of one archive differ and can be told apart by
  // content.
  for (const std::string& depot_path : depot_paths) files.push_back(rdar_file(depot_path, "data:" + depot_path));
  const fs::path file = at(path);
  if (auto written = write_rdar(file, files); !written) throw std::runtime_error(written.error());
  return file;
}

fs::path GameTree::content_archive(std::string_view name, const std::vector<std::string>& depot_paths) const {
  return archive(game() / "archive" / "pc" / "content" / name, depot_paths);
}

fs::path GameTree::ep1_archive(std::string_view name, const std::vector<std::string>& depot_paths) const {
  return archive(game() / "archive" / "pc" / "ep1" / name, depot_paths);
}

fs::path GameTree::mod_archive(const fs::path& relative, const std::vector<std::string>& depot_paths) const {
  return archive(game() / "archive" / "pc" / "mod" / relative, depot_paths);
}

fs::path GameTree::redmod(std::string_view folder, const std::optional<std::string>& info_json,
                          const std::vector<fs::path>& archive_names, const std::vector<std::string>& depot_paths) const {
  // `this->` is needed because the parameter `folder` hides the method.
  const fs::path mod = this->folder(game() / "mods" / folder);
  if (info_json) write(mod / "info.json", *info_json);
  // Each archive receives the same depot paths, so several names give archives with identical file
  // lists.
  for (const fs::path& name : archive_names) archive(mod / "archives" / name, depot_paths);
  return mod;
}

}  // namespace tvl::testkit
