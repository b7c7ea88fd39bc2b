// libFuzzer target over the project reader, and the round trip of what it reads: a project read
// is written, and the text written reads back to the same project (the same text again).
#include <cstdint>

#include "app/model/project/project.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tvl::app::project;
  const auto project = read_project_text(tvl::fuzz::as_text(data, size));
  if (!project) return 0;
  const auto text = write_project_text(*project);
  if (!text) return 0;  // a path that is not UTF-8 is refused by the writer, never written
  const auto again = read_project_text(*text);
  if (!again) tvl::fuzz::broken("project", "a saved project does not open: " + again.error());
  const auto text_again = write_project_text(*again);
  if (!text_again || *text_again != *text) tvl::fuzz::broken("project", "a saved project opens changed");
  if (*project == *project && !(*again == *project)) tvl::fuzz::broken("project", "a saved project opens changed");
  return 0;
}
