// Group wardrobe setters.
#include "app/build/group_wardrobe.h"

#include "app/app.h"
#include "app/bodies/group_settings.h"

namespace tvl::app::build {

namespace {

bool is_live_group(const App& app, const bodies::BodyGroup& group) { return app.live_group == group; }

}  // namespace

void set_group_wardrobe_fit(App& app, const bodies::BodyGroup& group, project::WardrobeFit fit) {
  if (is_live_group(app, group)) {
    app.wardrobe.live_wardrobe_fit = fit;
    app.garment_refit_pending = true;
    return;
  }
  bodies::body_group_settings_mut(app, group).wardrobe.fit = fit;
}

void set_group_wardrobe_refit(App& app, const bodies::BodyGroup& group, bool refit) {
  if (is_live_group(app, group)) {
    app.wardrobe.live_refit_wardrobe = refit;
    app.garment_refit_pending = true;
    return;
  }
  bodies::body_group_settings_mut(app, group).wardrobe.refit = refit;
}

}  // namespace tvl::app::build
