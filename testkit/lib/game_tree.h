// Temporary game folders for tests: a scratch root below the system's temporary folder
// holding a game install (bin/x64/Cyberpunk2077.exe) and whatever archives, mods and files a
// test adds; everything is removed when the tree goes away.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/lib/temp_folder.h"

namespace tvl::testkit {

class GameTree {
 public:
  // A fresh scratch root; with `with_game` it holds root()/"game" with the game executable.
  explicit GameTree(bool with_game = true);
  GameTree(const GameTree&) = delete;
  GameTree& operator=(const GameTree&) = delete;

  // The scratch root (absolute); relative paths given to the methods below are taken from it.
  const std::filesystem::path& root() const { return root_; }
  // The game folder, root()/"game".
  std::filesystem::path game() const { return root_ / "game"; }

  // Writes a file (parents created) and returns its path.
  std::filesystem::path write(const std::filesystem::path& path, std::string_view bytes = {}) const;
  // Creates a folder with its parents and returns its path.
  std::filesystem::path folder(const std::filesystem::path& path) const;
  // A symbolic link at `link` pointing at `target` (taken as given); returns the link.
  std::filesystem::path link(const std::filesystem::path& target, const std::filesystem::path& link) const;
  // An RDAR archive holding one small file per depot path.
  std::filesystem::path archive(const std::filesystem::path& path, const std::vector<std::string>& depot_paths) const;

  // Archives of the game: archive/pc/content/<name>, archive/pc/ep1/<name>, archive/pc/mod/<relative>.
  std::filesystem::path content_archive(std::string_view name, const std::vector<std::string>& depot_paths) const;
  std::filesystem::path ep1_archive(std::string_view name, const std::vector<std::string>& depot_paths) const;
  std::filesystem::path mod_archive(const std::filesystem::path& relative,
                                    const std::vector<std::string>& depot_paths) const;
  // A REDmod folder mods/<folder> with info.json holding `info_json` (none when nothing) and
  // one archive per name below its archives folder; returns the mod folder.
  std::filesystem::path redmod(std::string_view folder, const std::optional<std::string>& info_json,
                               const std::vector<std::filesystem::path>& archive_names,
                               const std::vector<std::string>& depot_paths = {}) const;

 private:
  std::filesystem::path at(const std::filesystem::path& path) const;
  TempFolder folder_{"corvane-game"};
  std::filesystem::path root_ = folder_.path();
};

}  // namespace tvl::testkit
