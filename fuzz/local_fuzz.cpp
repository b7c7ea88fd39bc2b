// libFuzzer target over the small readers of what this machine hands the program: a file
// dialog program's output and exit status, the log filter's text, and the agent tools' own
// argument readers over any JSON arguments. The first byte picks the reader, the rest is its
// input.
#include <cstdint>
#include <string>

#include "app/kit/agent/arguments.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "fuzz/fuzz_input.h"
#include "platform/native_dialogs.h"

namespace {

using namespace tvl;

void dialog_output(fuzz::InputReader& input) {
  const auto kind = static_cast<platform::DialogKind>(input.below(4));
  platform::CapturedOutput output;
  const std::uint8_t status = input.byte();
  output.status = {(status & 0x80) != 0, static_cast<int>(status & 0x7f)};
  output.err = input.text(32);
  output.out = std::string(input.rest());
  const auto answer = platform::parse_dialog_output(kind, output);
  if (!answer) {
    if (answer.error().empty()) fuzz::broken("local", "a dialog error without a text");
    return;
  }
  if (!*answer) return;  // cancelled; an empty list (no output) the callers take as cancelled too
  for (const auto& path : **answer)
    if (path.empty()) fuzz::broken("local", "a dialog that picked an empty path");
  if ((*answer)->size() > 1 && kind != platform::DialogKind::OpenFiles) fuzz::broken("local", "several paths picked");
}

void log_filter(std::string_view text) {
  const auto filter = log::parse_filter(text);
  const std::string escaped = log::escape_log_message(text);
  for (char c : escaped)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) fuzz::broken("local", "a control character left in a log line");
  if (!filter) return;
  // the filter's own text reads as the same filter
  const auto again = log::parse_filter(filter->text);
  if (!again || again->default_level != filter->default_level || again->directives.size() != filter->directives.size())
    fuzz::broken("local", "a filter's text reads as another filter");
  for (std::size_t i = 0; i < filter->directives.size(); ++i) {
    const auto& directive = filter->directives[i];
    if (again->directives[i].target != directive.target || again->directives[i].level != directive.level)
      fuzz::broken("local", "a filter's text reads as another filter");
    (void)log::target_matches(directive.target, text);
  }
}

// Every reader a tool uses, under the keys the tools take and the first keys the object holds.
void tool_arguments(std::string_view text) {
  const Json arguments = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (arguments.is_discarded()) return;
  std::vector<std::string> keys = {"path", "name", "vertex", "value", "names", "enabled", "submesh"};
  if (arguments.is_object())
    for (const auto& [key, value] : arguments.items()) {
      if (keys.size() >= 16) break;
      keys.push_back(key);
    }
  using namespace app::agent;
  for (const std::string& key : keys) {
    if (auto vertex = vertex_ref_argument(arguments, key); !vertex && vertex.error().empty())
      fuzz::broken("local", "a vertex refused without a reason");
    if (auto flag = required_bool_argument(arguments, key); !flag && flag.error().empty())
      fuzz::broken("local", "a flag refused without a reason");
    if (const Json* value = find_argument(arguments, key)) {
      if (const auto number = number_value(*value); number && !number_argument(arguments, key))
        fuzz::broken("local", "a number read two ways");
    }
    if (auto name = required_text_argument(arguments, key)) {
      (void)names_equal_exact(*name, "Female V");
      (void)names_equal_caseless(*name, "Female V");
      if (auto path = absolute_path_text(*name)) {
        if (!path->is_absolute()) fuzz::broken("local", "a path taken as absolute that is not");
        (void)paths_equal(*path, "/home/v/a.corvs");
      }
    }
    for (const std::string& item : text_list_argument(arguments, key)) (void)has_control_character(item);
  }
  if (auto path = absolute_path_argument(arguments); path && !path->is_absolute())
    fuzz::broken("local", "a path argument taken as absolute that is not");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input({data, size});
  switch (input.below(3)) {
    case 0:
      dialog_output(input);
      break;
    case 1:
      log_filter(input.rest());
      break;
    default:
      tool_arguments(input.rest());
      break;
  }
  return 0;
}
