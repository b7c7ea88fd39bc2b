// The WolvenKit CLI's command lines: one argument vector per command form the pipeline runs,
// the subcommand word first, paths as their native bytes.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::red4 {

// An argument list for the CLI: operating-system strings, the subcommand word first. Paths
// are their native bytes, never converted to text.
using WolvenKitArgs = std::vector<std::string>;

// One argument: a word or a path.
class OsArg {
 public:
  OsArg(const char* word) : value_(word) {}
  OsArg(std::string_view word) : value_(word) {}
  OsArg(const std::string& word) : value_(word) {}
  OsArg(const std::filesystem::path& path) : value_(path.native()) {}
  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

// What the CLI's unbundle prints, before the archive's path, for an archive it cannot read; it
// passes over that archive and still succeeds.
inline constexpr std::string_view kUnableToLoadArchiveText = "Unable to load mod archive";

// The text after kUnableToLoadArchiveText on each line of an unbundle's output that holds it:
// the archives the run passed over, in output order.
std::vector<std::string> archives_unbundle_passed_over(std::string_view output);

// The owned argument list of words and paths, in order.
WolvenKitArgs to_os_args(std::initializer_list<OsArg> args);

// "unbundle" <archive folders...> "-o" <out> "-gp" <game folder> "-r" <regex>: the game's
// own archive folders (content, then ep1); every file whose depot path matches goes below out.
WolvenKitArgs unbundle_game_args(std::span<const std::filesystem::path> archive_dirs,
                                 const std::filesystem::path& out, const std::filesystem::path& game_dir,
                                 std::string_view regex);

// "unbundle" <archive file> "-o" <out> "-r" <regex>: the same for one mod archive.
WolvenKitArgs unbundle_archive_args(const std::filesystem::path& archive, const std::filesystem::path& out,
                                    std::string_view regex);

// "export" <file or folder> "-o" <out folder> "-gp" <game folder>: a .glb beside each mesh.
WolvenKitArgs export_args(const std::filesystem::path& input, const std::filesystem::path& out_dir,
                          const std::filesystem::path& game_dir);

// "export" <file> "-o" <out folder> "-gp" <game folder> "--uext" "png": a texture as PNG.
WolvenKitArgs export_png_args(const std::filesystem::path& texture, const std::filesystem::path& out_dir,
                              const std::filesystem::path& game_dir);

// "import" <raw folder> "-o" <out folder> "--keep": glTF files at depot paths rewrite the
// .mesh files at the same paths in out.
WolvenKitArgs import_args(const std::filesystem::path& raw_dir, const std::filesystem::path& out_dir);

// "convert" "s" <file or folder>: WolvenKit JSON written as <file>.json.
WolvenKitArgs convert_to_json_args(const std::filesystem::path& input);

// "convert" "d" <file.json or folder>: the game file rebuilt from its JSON.
WolvenKitArgs convert_from_json_args(const std::filesystem::path& input);

// "pack" <folder> "-o" <out folder>: the depot-layout tree as one .archive in out.
WolvenKitArgs pack_args(const std::filesystem::path& folder, const std::filesystem::path& out_dir);

}  // namespace tvl::red4
