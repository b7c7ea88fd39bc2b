// libFuzzer target over the glTF animation reader and the pose sampling that follows a read.
#include <cstdio>
#include <cstdlib>

#include "fuzz/anim_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = tvl::fuzz::exercise_anim(std::span<const std::uint8_t>(data, size));
  if (!broken.empty()) {
    std::fprintf(stderr, "animation check failed: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
