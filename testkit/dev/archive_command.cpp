// corvane-dev archive list FILE: the entry count and the depot-path hashes of an archive's
// index, as the game-side reader sees them.
#include <cstdio>

#include <fmt/format.h>

#include "red4/game/archive.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

int run_archive_list(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: corvane-dev archive list FILE\n");
    return 2;
  }
  const auto index = red4::read_archive_index(args[0]);
  if (!index) {
    fmt::print(stderr, "{}\n", terminal_lines(index.error().display()));
    return 1;
  }
  fmt::print("{} entries\n", index->size());
  for (uint64_t hash : index->hashes()) fmt::print("{:016x}\n", hash);
  return 0;
}

const DevCommand kArchiveList({"archive", "list"}, "FILE", "print an archive's entry count and depot-path hashes",
                              run_archive_list);

}  // namespace
}  // namespace tvl::dev
