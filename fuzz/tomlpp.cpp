// toml++'s implementation, compiled once inside the fuzz build (under the fuzzer's coverage
// instrumentation and the sanitizers) in place of the system's uninstrumented library.
#include <toml++/toml.h>
