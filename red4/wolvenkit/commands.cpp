// The WolvenKit CLI's command lines.
#include "red4/wolvenkit/commands.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

// Each value becomes one list element with no quoting added here, so a path with spaces stays a
// single argument.
WolvenKitArgs to_os_args(std::initializer_list<OsArg> args) {
  WolvenKitArgs list;
  list.reserve(args.size());
  for (const OsArg& arg : args) list.push_back(arg.value());
  return list;
}

WolvenKitArgs unbundle_game_args(std::span<const fs::path> archive_dirs, const fs::path& out, const fs::path& game_dir,
                                 std::string_view regex) {
  // The number of archive folders varies, so they are appended one by one between the verb and the
  // options: folders a and b give unbundle a b -o out -gp game -r regex.
  WolvenKitArgs args = {"unbundle"};
  for (const fs::path& dir : archive_dirs) args.push_back(dir.native());
  const WolvenKitArgs rest = to_os_args({"-o", out, "-gp", game_dir, "-r", regex});
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

WolvenKitArgs unbundle_archive_args(const fs::path& archive, const fs::path& out, std::string_view regex) {
  return to_os_args({"unbundle", archive, "-o", out, "-r", regex});
}

WolvenKitArgs export_args(const fs::path& input, const fs::path& out_dir, const fs::path& game_dir) {
  return to_os_args({"export", input, "-o", out_dir, "-gp", game_dir});
}

WolvenKitArgs export_png_args(const fs::path& texture, const fs::path& out_dir, const fs::path& game_dir) {
  return to_os_args({"export", texture, "-o", out_dir, "-gp", game_dir, "--uext", "png"});
}

WolvenKitArgs import_args(const fs::path& raw_dir, const fs::path& out_dir) {
  return to_os_args({"import", raw_dir, "-o", out_dir, "--keep"});
}

WolvenKitArgs convert_to_json_args(const fs::path& input) { return to_os_args({"convert", "s", input}); }

WolvenKitArgs convert_from_json_args(const fs::path& input) { return to_os_args({"convert", "d", input}); }

WolvenKitArgs pack_args(const fs::path& folder, const fs::path& out_dir) {
  return to_os_args({"pack", folder, "-o", out_dir});
}

// Collects what follows the message on each line that contains it, in output order. Repeated names
// are kept, and a line with nothing after the message adds an empty string.
std::vector<std::string> archives_unbundle_passed_over(std::string_view output) {
  std::vector<std::string> archives;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    // The last line may lack a line end; it then runs to the end of the output.
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(start, end - start);
    const std::size_t at = line.find(kUnableToLoadArchiveText);
    if (at != std::string_view::npos) {
      // Only the ends are trimmed: ": C:\mods\a.archive" followed by a carriage return becomes
      // "C:\mods\a.archive", with the drive's colon intact.
      std::string_view rest = line.substr(at + kUnableToLoadArchiveText.size());
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == ':')) rest.remove_prefix(1);
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.remove_suffix(1);
      archives.emplace_back(rest);
    }
    // After an unterminated last line this lies one past the size, which ends the loop.
    start = end + 1;
  }
  return archives;
}

}  // namespace tvl::red4
