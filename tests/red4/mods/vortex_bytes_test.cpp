// A Vortex deployment manifest read from its bytes (what the fuzz target calls) gives what the
// file reader gives.
#include <gtest/gtest.h>

#include "red4/mods/conflicts.h"
#include "testkit/lib/game_tree.h"

namespace tvl::red4::vortex_bytes {
namespace {

TEST(VortexBytes, ManifestBytesReadLikeTheFile) {
  testkit::GameTree tree{false};
  const std::string cases[] = {
      R"({"targetPath":"Z:\\games\\cp","files":[{"relPath":"archive/pc/mod/a.archive","source":"Body-1"}]})",
      R"({"targetPath":"/games/cp","files":[{"relPath":"b","source":"c"},{"relPath":3,"source":"d"}]})",
      R"({"files":[{"relPath":"x","source":"y"}]})",
      "[]",
      "not json",
      "{\"files\":[{\"relPath\":\"\xff\",\"source\":\"y\"}]}",
  };
  int n = 0;
  for (const std::string& text : cases) {
    const std::filesystem::path file = tree.write("m" + std::to_string(++n) + "/vortex.deployment.json", text);
    VortexDeployments from_bytes;
    read_vortex_deployment(text, file, from_bytes);
    EXPECT_EQ(from_bytes, read_vortex_deployments({file})) << text;
  }
}

}  // namespace
}  // namespace tvl::red4::vortex_bytes
