// pack <folder> -o <out>: every file below the folder becomes one entry of
// <out>/<folder name>.archive, its depot path the relative path joined with '\' and
// lower-cased, its hash the FNV-1a 64 of that path; the stand-in's name table goes into the
// archive's custom-data area so unbundle can read it back by name. Entries are sorted by depot
// path, so the same tree packs to the same bytes.
#include <algorithm>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/text.h"
#include "red4/game/depot_path.h"
#include "testkit/lib/rdar_writer.h"
#include "testkit/wolvenkit/standin.h"

namespace tvl::testkit::standin {

namespace fs = std::filesystem;

namespace {

// The archive entry of a file: its relative path joined with '\\' and lower-cased (the real
// CLI lower-cases ASCII letters only; the lenient profile takes the game's full rule).
RdarFile entry_of(const fs::path& relative, std::string data, bool real) {
  std::string text;
  for (const fs::path& part : relative) {
    if (!text.empty()) text += '\\';
    text += decode_utf8_lossy(part.native());
  }
  if (!real) return rdar_file(text, std::move(data));
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  RdarFile file;
  file.hash = red4::fnv1a64(text);
  file.depot_path = std::move(text);
  file.data = std::move(data);
  return file;
}

}  // namespace

int run_pack(const Arguments& args, Context& ctx) {
  if (args.positional.size() != 1) return ctx.usage("Required argument missing for command: 'pack'.");
  fs::path folder = fs::path(args.positional.front()).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();  // "mod/" names the folder "mod"
  const auto out = args.option("-o");
  if (!out) return ctx.refuse("Option '--outpath' is required.");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return ctx.refuse(fmt::format("{} is not a folder", shown(folder)));

  std::vector<RdarFile> files;
  for (const fs::path& file : list_files(folder)) {
    const fs::path relative = file.lexically_relative(folder);
    if (ctx.real() && !known_extension(file.extension().string())) {
      ctx.console.warning(fmt::format("{}: unknown file type, not packed", shown(relative)));
      continue;
    }
    auto bytes = read_file_bytes(file);
    if (!bytes) {
      ctx.console.error(fmt::format("{}: {}", shown(relative), bytes.error()));
      return ctx.partial_failure();
    }
    files.push_back(entry_of(relative, std::move(*bytes), ctx.real()));
  }
  std::sort(files.begin(), files.end(), [](const RdarFile& a, const RdarFile& b) { return a.depot_path < b.depot_path; });
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (files[i].hash == files[i - 1].hash) {
      ctx.console.error(fmt::format("two files have the hash of {}", files[i].depot_path));
      return ctx.partial_failure();
    }
  }

  const fs::path archive = fs::path(*out) / (folder.filename().string() + ".archive");
  ctx.console.info(fmt::format("Packing {} file(s)", files.size()));
  if (!ctx.write(archive, build_rdar(files))) return ctx.partial_failure();
  ctx.console.progress(1, 1);
  ctx.console.success(fmt::format("Packed {} file(s) into {}", files.size(), shown(archive)));
  return kExitSuccess;
}

}  // namespace tvl::testkit::standin
