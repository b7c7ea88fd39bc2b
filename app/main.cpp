// The process entry: runs the program; exit status 1 when its window could not be opened or
// its loop failed.
#include <string>
#include <vector>

#include "app/shell/entry.h"

int main(int argc, char** argv) {
  auto windows = tvl::app::native_window_system(std::vector<std::string>(argv, argv + argc));
  return tvl::app::run_program(*windows);
}
