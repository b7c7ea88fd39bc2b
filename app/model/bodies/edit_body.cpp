// The Edit Body form's rules.
#include "app/model/bodies/edit_body.h"

#include <algorithm>

#include "app/model/bodies/import_scan.h"
#include "core/base/atomic_file.h"
#include "core/base/text.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/skin.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies {

namespace fs = std::filesystem;

namespace {

// The note holds one path; anything larger is not a note the lookup wrote.
constexpr FileSizeLimit kSkinNoteLimit{64 * 1024, "skin source notes"};

std::string optional_path_text(const std::optional<fs::path>& path) {
  return path ? decode_utf8_lossy(path->native()) : std::string();
}

// A note that cannot be read within the size limit, or that holds only white space, gives none,
// the same as no note at all.
std::optional<std::string> noted_skin_source(const settings::ImportedBody& record) {
  const fs::path mesh = red4::depot_to_local_path(record.root, record.depot_path);
  const auto note = read_file_bytes(red4::skin_source_note_path(mesh), kSkinNoteLimit);
  if (!note) return std::nullopt;
  const std::string text = decode_utf8_lossy(*note);
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  // Copied because the trimmed view points into the local text.
  return std::string(trimmed);
}

}  // namespace

EditBodyForm edit_body_form(const settings::ImportedBody& record) {
  EditBodyForm form;
  form.record = record;
  form.name = record.label;
  form.source = optional_path_text(record.source);
  form.auto_skin = noted_skin_source(record);
  // A recorded skin wins over the noted one. Showing the noted text here lets edit_body_skin
  // recognise it when left as it was, so it is not stored as a choice.
  form.skin = record.skin ? optional_path_text(record.skin) : form.auto_skin.value_or(std::string());
  form.replaces = known_body_index(record.depot_path);
  return form;
}

EditBodyChange apply_edit_body(const EditBodyForm& form) {
  const std::string_view source = trim_white_space(form.source);
  // Both sides went through the same lossy text conversion, so comparing text and not paths keeps
  // undecodable bytes from looking like an edit. A cleared field falls through to the body check,
  // and a new source wins even when the replaced body changed too.
  if (!source.empty() && source != optional_path_text(form.record.source))
    return edit_body_change::NewSource{std::string(source)};
  // A row past the end reads the last one: with 5 rows, 9 becomes 4.
  const std::string_view chosen = red4::GAME_BODIES[std::min(form.replaces, red4::GAME_BODIES.size() - 1)].depot_path;
  if (ascii_iequal(chosen, form.record.depot_path)) return edit_body_change::Unchanged{};
  return edit_body_change::ReplacesChanged{};
}

std::optional<std::string> edit_body_skin(const EditBodyForm& form) {
  const std::string_view skin = trim_white_space(form.skin);
  // The match is exact after trimming: with "a.png" noted, " a.png " gives none but "A.png" is
  // stored.
  if (skin.empty() || (form.auto_skin && skin == *form.auto_skin)) return std::nullopt;
  return std::string(skin);
}

bool edit_reimports_body(const EditBodyForm& form) {
  return !std::holds_alternative<edit_body_change::Unchanged>(apply_edit_body(form));
}

}  // namespace tvl::app::bodies
