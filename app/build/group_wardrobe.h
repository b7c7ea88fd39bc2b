// Writing one body group's wardrobe choices as the Wardrobe tab does: the live group's go into
// the wardrobe's live fields (and the previewed garment refits on a later frame), every other
// group's into its stored settings. Nothing is saved to a file.
#pragma once

#include "app/bodies/model/groups.h"
#include "app/project/model/groups.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// Sets the group's fit (which female V body size its garments are refit to).
void set_group_wardrobe_fit(App& app, const bodies::BodyGroup& group, project::WardrobeFit fit);

// Sets the group's "Refit wardrobe" switch (whether builds refit its garments).
void set_group_wardrobe_refit(App& app, const bodies::BodyGroup& group, bool refit);

}  // namespace tvl::app::build
