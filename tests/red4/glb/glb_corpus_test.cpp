// The fuzzer's corpus, run through every GLB reader and writer in the normal suite: files that
// once crashed, over-read or broke a read's promises stay fixed (the sanitizer build checks
// the memory side).
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "fuzz/glb_exercise.h"

namespace tvl::red4 {
namespace {

namespace fs = std::filesystem;

TEST(GlbCorpus, EveryFileRunsClean) {
  const fs::path corpus = fs::path(CORVANE_SOURCE_DIR) / "fuzz" / "corpus" / "glb";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus))
    if (entry.is_regular_file()) files.push_back(entry.path());
  ASSERT_FALSE(files.empty()) << "no corpus in " << corpus;
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::exercise_glb(bytes), "") << file.filename();
  }
}

}  // namespace
}  // namespace tvl::red4
