// The Edit Body window's form for an imported body: how it is filled from the body's record,
// what saving it would change, and which skin source a save stores.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "app/model/settings/settings.h"

namespace tvl::app::bodies {

// The form, held in the App's `windows.edit_body` while Edit Body is open.
struct EditBodyForm {
  settings::ImportedBody record;         // the record the form was opened from
  std::string name;                      // as edited
  std::string source;                    // the source file as edited
  std::string skin;                      // the skin source as edited
  std::optional<std::string> auto_skin;  // what the automatic skin lookup noted at opening
  size_t replaces = 0;                   // the chosen GAME_BODIES row
};

namespace edit_body_change {
// Only the name or the skin source may have changed.
struct Unchanged {
  bool operator==(const Unchanged&) const = default;
};
// The body is imported again from another file: the trimmed source text.
struct NewSource {
  std::string path;
  bool operator==(const NewSource&) const = default;
};
// The body is imported again from its stored mesh under another game body.
struct ReplacesChanged {
  bool operator==(const ReplacesChanged&) const = default;
};
}  // namespace edit_body_change

// What saving a form would do.
using EditBodyChange =
    std::variant<edit_body_change::Unchanged, edit_body_change::NewSource, edit_body_change::ReplacesChanged>;

// A new form from a record: its label, source and skin as text, the skin the automatic lookup
// noted in diffuse.from beside the body's mesh, and the replaced body's row.
EditBodyForm edit_body_form(const settings::ImportedBody& record);

// NewSource when the trimmed source is not empty and differs from the recorded one; else
// ReplacesChanged when the chosen body's depot path differs (ASCII case ignored); else Unchanged.
EditBodyChange apply_edit_body(const EditBodyForm& form);
// True when saving the form would import the body again (apply_edit_body is not Unchanged):
// the Edit Body window then shows one more line.
bool edit_reimports_body(const EditBodyForm& form);

// The skin source a save stores: the trimmed skin text; none when it is empty or is the one
// the automatic lookup noted.
std::optional<std::string> edit_body_skin(const EditBodyForm& form);

}  // namespace tvl::app::bodies
