// The tail of the current log file as a feedback report carries it: the last 512,000 bytes from
// a line start, with what identifies the user or the machine (user names, the PC name) and what
// could open an account (our access keys, bearer tokens, GitHub tokens, values after key words
// such as "password") replaced by visible placeholders. Each step scans the output of the one
// before, so later steps see the placeholders of earlier ones.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::feedback {

// What the redaction removes; gathered anew for each report, never stored.
struct RedactionInputs {
  std::vector<std::string> user_names;  // used in list order
  std::vector<std::string> secrets;     // replaced verbatim, in list order
  std::optional<std::string> pc_name;

  bool operator==(const RedactionInputs&) const = default;
};

// The log file read inside the log folder.
inline constexpr std::string_view kCurrentLogFileName = "tavrel_rCURRENT.log";
// Bytes kept from the end of the log (not 512 KiB).
inline constexpr size_t kLogTailBytes = 512'000;
// A redacted tail longer than this is cut again, to kLogTailRecutBytes.
inline constexpr size_t kLogTailMaxBytes = 1'048'576;
inline constexpr size_t kLogTailRecutBytes = 1'048'512;
// The first line of a text whose head was cut (33 bytes).
inline constexpr std::string_view kLeftOutLine = "[... earlier lines left out ...]\n";

// The text itself when it has at most `limit` bytes; else kLeftOutLine followed by what comes
// after the first line feed at or behind the cut point (length - limit, moved to a character
// start), or from the cut point when no line feed follows.
std::string cut_log_head(std::string_view text, size_t limit);

// `text` with every match of `word` replaced, ASCII letters compared without regard to case
// (other bytes exactly). With `whole_word` a match counts only when neither neighbouring
// character is a word character (Unicode alphanumeric or "_"). Matches never overlap.
std::string replace_ignoring_case(std::string_view text, std::string_view word, std::string_view replacement,
                                  bool whole_word);

// `text` with the token value (letters, digits and "-._~+/=") behind each occurrence of `marker`
// (found without regard to ASCII case, not directly behind a word character) replaced by
// "<redacted>" when it has at least `min_value_length` bytes; with `replace_marker` the marker
// goes too. An occurrence inside an already replaced span is passed over.
std::string redact_after_marker(std::string_view text, std::string_view marker, bool replace_marker,
                                size_t min_value_length);

// The redaction steps on a text already cut to its tail: secrets, user names (path forms
// "users\name", "users\\name", "users/name", "/home/name", and the name alone as a whole word
// from 3 characters on), the PC name, bearer tokens, GitHub tokens, key-value secrets; then the
// cut to at most 1,048,545 bytes.
std::string redact_log_text(std::string text, const RedactionInputs& inputs);

// The redacted tail of kCurrentLogFileName in `log_folder`, decoded as UTF-8 with U+FFFD for
// invalid bytes; nothing when the file cannot be read. Never fails, logs nothing.
std::optional<std::string> collect_log_tail(const std::filesystem::path& log_folder, const RedactionInputs& inputs);

}  // namespace tvl::feedback
