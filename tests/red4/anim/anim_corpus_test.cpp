// The animation fuzzer's corpus, run through the reader and every pose function in the normal
// suite: files that once crashed, over-read or broke a promise stay fixed (the sanitizer build
// checks the memory side).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "fuzz/anim_exercise.h"

namespace tvl::red4 {
namespace {

namespace fs = std::filesystem;

TEST(AnimCorpus, EveryFileRunsClean) {
  const fs::path corpus = fs::path(CORVANE_SOURCE_DIR) / "fuzz" / "corpus" / "anim";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus))
    if (entry.is_regular_file()) files.push_back(entry.path());
  ASSERT_FALSE(files.empty()) << "no corpus in " << corpus;
  std::sort(files.begin(), files.end());
  std::size_t read = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::exercise_anim(bytes), "") << file.filename();
    if (read_glb_animation(bytes, "walk_0")) ++read;
  }
  // the corpus keeps files that read as well as files that fail
  EXPECT_GT(read, 0u);
  EXPECT_LT(read, files.size());
}

}  // namespace
}  // namespace tvl::red4
