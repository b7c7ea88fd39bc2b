// The stand-in's command line, console and file helpers.
#include "testkit/wolvenkit/standin.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <span>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/text.h"
#include "testkit/lib/resource_format.h"

namespace tvl::testkit::standin {

namespace fs = std::filesystem;

namespace {

// Options that take a value: every spelling and its canonical name.
struct OptionName {
  std::string_view spelling;
  std::string_view canonical;
};
constexpr OptionName kValueOptions[] = {{"-o", "-o"},         {"--outpath", "-o"}, {"-gp", "-gp"},     {"--gamepath", "-gp"},
                                        {"-r", "-r"},         {"--regex", "-r"},   {"--uext", "--uext"}, {"-u", "--uext"}};
constexpr std::string_view kFlags[] = {"--keep"};

// The game's resource kinds (CR2W files) the stand-in's profile of the real CLI knows.
constexpr std::string_view kResourceExtensions[] = {
    ".mesh", ".morphtarget", ".xbm", ".mi", ".mt", ".mlmask", ".mlsetup", ".mltemplate", ".ent", ".app", ".rig", ".anims",
    ".animgraph", ".physicalscene", ".cfoliage", ".cookedapp", ".inkatlas", ".inkwidget", ".streamingsector", ".csv",
    ".gradient", ".texarray"};
// Plain files it packs as they are.
constexpr std::string_view kPlainExtensions[] = {".json", ".bin", ".xl"};

bool listed_extension(std::span<const std::string_view> list, std::string_view ext) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view known) { return ascii_iequal(ext, known); });
}

void write_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

std::optional<std::string> Arguments::option(std::string_view name) const {
  auto it = options.find(std::string(name));
  if (it == options.end()) return std::nullopt;
  return it->second;
}

bool Arguments::flag(std::string_view name) const { return std::find(flags.begin(), flags.end(), name) != flags.end(); }

std::optional<std::string> parse_arguments(const std::vector<std::string>& args, Arguments& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with('-') || arg == "-") {
      out.positional.push_back(arg);
      continue;
    }
    auto value_option = std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                                     [&](const OptionName& option) { return option.spelling == arg; });
    if (value_option != std::end(kValueOptions)) {
      if (i + 1 == args.size()) return fmt::format("Required argument missing for option: '{}'.", arg);
      out.options[std::string(value_option->canonical)] = args[++i];
      continue;
    }
    if (std::find(std::begin(kFlags), std::end(kFlags), arg) != std::end(kFlags)) {
      out.flags.push_back(arg);
      continue;
    }
    return fmt::format("Unrecognized command or argument '{}'.", decode_utf8_lossy(arg));
  }
  return std::nullopt;
}

void Console::line(std::string_view label, std::string_view message) {
  if (last_percent_ >= 0 && last_percent_ < 100) {
    // a log line ends an open progress line
    last_percent_ = -1;
    write_stdout("\n");
    line_printed();
  }
  write_stdout(fmt::format("[ 0: {:<12}] - {}\n", label, decode_utf8_lossy(message)));
  line_printed();
}

void Console::progress(std::size_t done, std::size_t total) {
  if (total == 0) return;
  const int percent = static_cast<int>(std::min<std::size_t>(done, total) * 100 / total);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  write_stdout(fmt::format("\r{}%", percent));
  if (percent == 100) {
    write_stdout("\n");
    line_printed();
  }
}

void Console::percentage_lines(int count) {
  for (int i = 1; i <= count; ++i) {
    write_stdout(fmt::format("{}%\n", i * 100 / count));
    line_printed();
  }
}

void Console::stderr_line(std::string_view text) {
  std::fflush(stdout);
  const std::string line = decode_utf8_lossy(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Console::exit_if_due() {
  if (rule_.exit_code && lines_ >= rule_.after_lines) finish(*rule_.exit_code);
}

void Console::line_printed() {
  ++lines_;
  exit_if_due();
}

void Console::finish(int code) {
  // an exit rule whose line count the run never reached still ends it with its code, after
  // the work: a run that did everything and failed all the same
  if (rule_.exit_code) {
    if (!rule_.message.empty()) write_stdout(fmt::format("[ 0: {:<12}] - {}\n", "Error", rule_.message));
    code = *rule_.exit_code;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // no destructors or exit handlers: a run that "crashes" mid-way leaves what it wrote
  std::_Exit(code);
}

int Context::usage(std::string_view message) const {
  console.stderr_line(message);
  return strict(kKinderParseError) ? kExitFailed : kExitUsage;
}

int Context::refuse(std::string_view message) const {
  console.error(message);
  return kExitUsage;
}

bool Context::write(const fs::path& path, std::string_view bytes) const {
  if (rule.write_nothing) return true;
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) {
    console.error(fmt::format("could not create {}: {}", shown(path.parent_path()), ec.message()));
    return false;
  }
  // a temporary name of this process and extension: runs that write beside each other into
  // one folder (x.mesh and x.xbm) never share it
  std::string ext = path.extension().string();
  if (!ext.empty()) ext = ext.substr(1) + ".";
  // not flushed to disk: what the tool writes is read back by the program that ran it, and
  // made again when lost, as the real tool's output is
  const TemporaryFile temporary{.path = temporary_sibling(path, fmt::format("{}tmp{}", ext, ::getpid())), .flush = false};
  if (auto written = replace_with_bytes(path, bytes, temporary); !written) {
    console.error(fmt::format("could not write {}: {}", shown(path), written.error().text()));
    return false;
  }
  return true;
}

std::expected<Json, std::string> load_resource(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  return parse_resource(*bytes);
}

std::vector<fs::path> list_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

bool resource_extension(std::string_view ext) { return listed_extension(kResourceExtensions, ext); }

bool known_extension(std::string_view ext) { return resource_extension(ext) || listed_extension(kPlainExtensions, ext); }

std::string shown(const fs::path& path) { return decode_utf8_lossy(path.native()); }

}  // namespace tvl::testkit::standin
