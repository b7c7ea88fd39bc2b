// corvane-dev version: what this build is.
#include <cstdio>

#include "testkit/dev/dev_command.h"

namespace tvl::dev {
namespace {

const DevCommand kVersion({"version"}, "", "print the version of this build", [](const std::vector<std::string>&) {
  std::printf("corvane-dev %s\n", CORVANE_VERSION);
  return 0;
});

}  // namespace
}  // namespace tvl::dev
