// Mod names, output paths and their guards, and installing the packed archive into the game
// folder: refusals first, then folder, info.json, marker, the temporary copy and one rename.
#include "red4/game/mod_output.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/path_checks.h"
#include "core/base/text.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModOutputLogTarget = "tvl_red4::mod_output";

// Names Windows reserves for devices; a file stem equal to one cannot be created there.
constexpr std::array<std::string_view, 22> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

constexpr std::string_view kProbeNameFallback = "export";

bool is_kept_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// True when `path` starts with every component of `root` (trailing empty components of a
// spelling with a final separator do not count).
bool lies_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (const fs::path& component : root) {
    if (component.empty()) continue;
    if (p == path.end() || *p != component) return false;
    ++p;
  }
  return true;
}

// The folder of the running executable, when the system tells it.
std::optional<fs::path> executable_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

// Writes `text` through a new temporary sibling "<name>.tmp-<pid>-<n>" (created exclusively,
// never through a link, flushed before the rename so the game never finds an empty file after
// a crash) renamed over `path`; failures are the system's own error for the call that failed,
// passed on as Io, and leave no temporary. A stale file or another writer's temporary is never
// touched.
// The temporary of a deploy's file in the game: "<name>.tavrel.tmp-<pid>-<n>", which the sweeps
// know as ours.
TemporaryFile deploy_temporary(const fs::path& path) {
  const std::string extension = path.extension().string();
  const std::string tag(kDeployTemporaryTag);
  return new_temporary_sibling(path, extension.empty() ? tag : extension.substr(1) + "." + tag);
}

// Whether `name` is a deploy temporary's: "<name>.tavrel.tmp-<pid>-<n>"; its process id then.
std::optional<long> deploy_temporary_pid(std::string_view name) {
  const std::optional<long> pid = unique_temporary_pid(name);
  if (!pid) return std::nullopt;
  const size_t pid_dash = name.rfind('-', name.rfind('-') - 1);
  return name.substr(0, pid_dash).ends_with(fmt::format(".{}", kDeployTemporaryTag)) ? pid : std::nullopt;
}

Red4Result<void> replace_file(const fs::path& path, std::string_view text) {
  auto written = replace_with_bytes(path, text, deploy_temporary(path));
  if (!written) return std::unexpected(Red4Error::io_errno(written.error().os_error));
  return {};
}

// A JSON string literal: '"' and '\' escaped, \b \t \n \f \r, other controls as \u00xx,
// everything else (DEL and non-ASCII included) unchanged. JSON text is UTF-8, and these texts
// come from outside (a config path typed or read from a project, depot paths of mod files):
// ill-formed bytes become U+FFFD first.
std::string json_string(std::string_view text) { return quote_escaped(decode_utf8_lossy(text), QuoteStyle::Json); }

}  // namespace

std::string sanitize_mod_name(std::string_view name) {
  // map: one '_' per character that is not kept (a non-ASCII character counts once)
  const std::string text = decode_utf8_lossy(name);
  std::string mapped;
  mapped.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) mapped += is_kept_name_char(c) ? c : '_';
    else if ((byte & 0xC0) != 0x80) mapped += '_';  // lead byte of a multi-byte character
  }
  // trim '.' and '_' at both ends
  const size_t first = mapped.find_first_not_of("._");
  if (first == std::string::npos) return std::string(kDefaultModName);
  const size_t last = mapped.find_last_not_of("._");
  std::string trimmed = mapped.substr(first, last - first + 1);
  // device names, judged on the part before the first '.'
  const std::string stem = ascii_upper(trimmed.substr(0, trimmed.find('.')));
  for (std::string_view device : kDeviceNames)
    if (stem == device) return trimmed + "_";
  return trimmed;
}

std::optional<std::string> mod_name_length_refusal(std::string_view mod_name) {
  const size_t length = sanitize_mod_name(mod_name).size();
  if (length <= kModStemMaxBytes) return std::nullopt;
  return fmt::format("the mod name is too long: {} characters after cleaning, at most {}", length, kModStemMaxBytes);
}

std::vector<fs::path> remove_stray_deploy_temporaries(const fs::path& game_dir) {
  // archive/pc/mod alone; mods with every folder below it (a REDmod's archives)
  std::vector<fs::path> removed = remove_stray_temporaries(game_dir / "mods", true, deploy_temporary_pid);
  std::vector<fs::path> loose = remove_stray_temporaries(game_dir / "archive" / "pc" / "mod", false, deploy_temporary_pid);
  removed.insert(removed.end(), loose.begin(), loose.end());
  return removed;
}

fs::path mod_archive_path(const GameInstall& install, ModLayout layout, std::string_view mod_name) {
  const std::string stem = sanitize_mod_name(mod_name);
  const std::string file_name = stem + ".archive";
  if (layout == ModLayout::Redmod) return install.dir / "mods" / stem / "archives" / file_name;
  return install.dir / "archive" / "pc" / "mod" / file_name;
}

bool is_ep1_depot_path(std::string_view depot_path) {
  const size_t start = depot_path.find_first_not_of("\\/");
  if (start == std::string_view::npos) return false;
  const std::string_view rest = depot_path.substr(start);
  if (rest.size() <= 3) return false;
  return ascii_upper(rest[0]) == 'E' && ascii_upper(rest[1]) == 'P' && rest[2] == '1' &&
         (rest[3] == '\\' || rest[3] == '/');
}

Red4Result<void> check_save_target(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec))
    return std::unexpected(Red4Error::unsupported(display_path(path) + " is a folder; choose a file name"));

  // the target folder, created with its parents
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  fs::create_directories(folder, ec);
  if (ec)
    return std::unexpected(Red4Error::unsupported(
        fmt::format("cannot create the folder {}: {}", display_path(folder), io_error_text(ec))));

  // probe: create (or empty) a hidden file next to the target, then delete it. A link of the
  // probe's name is not followed, so the probe never empties a file elsewhere.
  const std::string file_name = path.has_filename() ? display_path(path.filename()) : std::string(kProbeNameFallback);
  const fs::path probe = folder / fmt::format(".{}.tavrel-probe", file_name);
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(Red4Error::unsupported(
        fmt::format("cannot write in {}: {}", display_path(folder), os_error_text(errno))));
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

fs::path canonicalize_lenient(const fs::path& path) {
  std::error_code ec;
  // A relative path is judged where it will be written: below the current folder.
  fs::path absolute = path.empty() ? fs::current_path(ec) : fs::absolute(path, ec);
  if (ec) absolute = path;
  std::vector<fs::path> components;
  for (const fs::path& component : absolute)
    if (!component.empty()) components.push_back(component);
  // resolve the longest prefix that exists; the rest does not exist yet, so its "." and ".."
  // mean what they say lexically once it is created
  for (size_t kept = components.size(); kept > 0; --kept) {
    fs::path prefix;
    for (size_t i = 0; i < kept; ++i) prefix /= components[i];
    fs::path resolved = fs::canonical(prefix, ec);
    if (ec) continue;
    if (kept == components.size()) return resolved;
    for (size_t i = kept; i < components.size(); ++i) resolved /= components[i];
    return resolved.lexically_normal();
  }
  return path;
}

Red4Result<void> refuse_protected_output(const std::optional<fs::path>& game_dir, const fs::path& path) {
  std::vector<fs::path> roots;
  if (game_dir) roots.push_back(*game_dir);
  if (std::optional<fs::path> exe_dir = executable_dir()) roots.push_back(std::move(*exe_dir));
  const fs::path resolved = canonicalize_lenient(path);
  for (const fs::path& root : roots)
    if (lies_within(resolved, canonicalize_lenient(root)))
      return std::unexpected(Red4Error::unsupported(
          fmt::format("refusing to write {} inside {}", display_path(path), display_path(root))));
  return {};
}

fs::path ownership_marker_path(const fs::path& archive) {
  fs::path marker = archive;
  marker += kOwnershipMarkerSuffix;
  return marker;
}

std::string ownership_marker_text(std::string_view config, const std::vector<std::string>& files) {
  std::string listed;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) listed += ", ";
    listed += json_string(files[i]);
  }
  return fmt::format("{{\n  \"tool\": \"tavrel\",\n  \"config\": {},\n  \"files\": [{}]\n}}\n", json_string(config),
                     listed);
}

std::string redmod_info_text(std::string_view sanitized_name) {
  return fmt::format("{{\n  \"name\": {},\n  \"version\": \"1.0.0\"\n}}\n", json_string(sanitized_name));
}

Red4Result<fs::path> install_mod(const GameInstall& install, ModLayout layout, std::string_view mod_name,
                                 const fs::path& packed_archive, const std::vector<std::string>& files,
                                 std::string_view config) {
  const fs::path target = mod_archive_path(install, layout, mod_name);

  // refusals: nothing is changed before all of them have passed
  const fs::path resolved_target = canonicalize_lenient(target);
  for (const fs::path& vanilla : vanilla_archive_dirs(install))
    if (lies_within(resolved_target, canonicalize_lenient(vanilla)))
      return std::unexpected(Red4Error::unsupported("refusing to write into vanilla archive folders"));
  const fs::path marker = ownership_marker_path(target);
  const bool owned = entry_exists(marker);
  if (entry_exists(target) && !owned)
    return std::unexpected(Red4Error::unsupported(
        fmt::format("{} exists and was not created by tavrel; pick another mod name", display_path(target))));
  const fs::path target_folder = target.parent_path();
  const fs::path mod_folder = target_folder.parent_path();
  if (layout == ModLayout::Redmod && !owned && entry_exists(mod_folder / "info.json"))
    return std::unexpected(Red4Error::unsupported(
        fmt::format("{} is another mod's folder; pick another mod name", display_path(mod_folder))));

  // what a killed deploy left behind goes before this one writes
  for (const fs::path& file : remove_stray_deploy_temporaries(install.dir))
    TVL_INFO(kModOutputLogTarget, "deleted {}, left by a deploy that did not finish", display_path(file));

  // folder, manifest, marker
  std::error_code ec;
  fs::create_directories(target_folder, ec);
  if (ec) return std::unexpected(Red4Error::io(ec));
  if (layout == ModLayout::Redmod) {
    if (auto written = replace_file(mod_folder / "info.json", redmod_info_text(sanitize_mod_name(mod_name))); !written)
      return std::unexpected(written.error());
  }
  if (auto written = replace_file(marker, ownership_marker_text(config, files)); !written)
    return std::unexpected(written.error());

  // the archive: a new temporary copy beside the target, flushed and renamed over it in one
  // step so the game never sees half a file. Its name is unique to the call, so a leftover of
  // a killed run, a link planted there or another build's copy is never written through.
  auto copied = replace_with_copy(packed_archive, target, deploy_temporary(target));
  if (!copied && copied.error().step == ReplaceStep::Rename)
    return std::unexpected(Red4Error::unsupported(
        fmt::format("could not replace {} ({}); close the game if it is running and build again",
                    display_path(target), os_error_text(copied.error().os_error))));
  if (!copied) return std::unexpected(Red4Error::io_errno(copied.error().os_error));
  return target;
}

}  // namespace tvl::red4
