// libFuzzer target over the GLB container, mesh reading and every writer that follows a read.
#include <cstdio>
#include <cstdlib>

#include "fuzz/glb_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = tvl::fuzz::exercise_glb(std::span<const std::uint8_t>(data, size));
  if (!broken.empty()) {
    std::fprintf(stderr, "GLB check failed: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
