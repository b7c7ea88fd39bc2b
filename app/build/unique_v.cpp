// The Unique V framework detection over the App's game folder.
#include "app/build/unique_v.h"

#include "app/base/app.h"
#include "red4/mods/unique_v.h"

namespace tvl::app::build {

void refresh_unique_v_framework(App& app) {
  if (app.env.game) {
    app.build.unique_v_framework = red4::find_unique_v_framework(*app.env.game);
  } else {
    app.build.unique_v_framework.reset();
  }
}

}  // namespace tvl::app::build
