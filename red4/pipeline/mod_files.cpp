// The mod-file extraction cache.
#include "red4/pipeline/mod_files.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/base/text.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/files.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// A stamp is "{size}|{seconds}"; anything longer is no stamp of ours.
constexpr FileSizeLimit kStampFileLimit{4096, "mod file stamps"};

}  // namespace

// The clamp means every time before 1970 gives the same text: size 2048 with -5 seconds becomes
// "2048|0". `extract_mod_file_cached` compares the whole text, so a change to this format makes
// existing cache folders count as outdated.
std::string archive_stamp(std::uintmax_t size, std::int64_t modified_seconds) {
  return fmt::format("{}|{}", size, modified_seconds < 0 ? 0 : modified_seconds);
}

fs::path mod_file_cache_folder(const PipelineContext& ctx, const fs::path& archive) {
  const std::string key = to_lower(decode_utf8_lossy(archive.native()));
  return ctx.cache / kModFilesFolder / fmt::format("{:016x}", fnv1a64(key));
}

Red4Result<fs::path> extract_mod_file_cached(const PipelineContext& ctx, const fs::path& archive,
                                             std::string_view depot_path) {
  struct stat info {};
  // This comes before any cache access, so an archive that cannot be read leaves its cached folder
  // untouched.
  if (::stat(archive.c_str(), &info) != 0) return std::unexpected(Red4Error::io_errno(errno));
  const std::string stamp = archive_stamp(static_cast<std::uintmax_t>(info.st_size), info.st_mtim.tv_sec);
  const fs::path folder = mod_file_cache_folder(ctx, archive);
  const fs::path stamp_file = folder / kModFileStampName;

  // a folder whose stamp differs belongs to an older state of the archive: start it afresh
  const auto current = read_whole_file(stamp_file, kStampFileLimit);
  // A stamp file that cannot be read counts as a changed one, so a new or half-made folder takes
  // the same path as an outdated one.
  if (!current || *current != stamp) {
    std::error_code ec;
    // The status is that of the link itself, so a dangling link is found and removed too.
    if (fs::exists(fs::symlink_status(folder, ec))) {
      fs::remove_all(folder, ec);
      if (ec) return std::unexpected(Red4Error::io(ec));
    }
    if (auto made = create_folders(folder); !made) return std::unexpected(made.error());
    // The stamp goes in only after the old contents are gone, so it never vouches for files of an
    // earlier archive state.
    if (auto written = write_file_replacing(stamp_file, stamp); !written) return std::unexpected(written.error());
  }

  auto local = unbundle_from_archive(ctx, archive, depot_path, folder);
  if (!local) return std::unexpected(local.error());
  // The result has two layers: an error above, and here an empty optional when the archive lacks
  // the file.
  if (*local) return **local;
  return std::unexpected(mod_file_not_found(depot_path, archive));
}

Red4Error mod_file_not_found(std::string_view depot_path, const fs::path& archive) {
  return Red4Error::not_found(fmt::format("{} is not in {}", depot_path, display_path(archive)));
}

}  // namespace tvl::red4
