// The 3D preview on the App: the renderer shared with its paint callback, the view, the loaded
// body's walk and springs, the reference head and the nipple overlay.
#pragma once

#include <memory>
#include <optional>

#include "app/model/preview/head.h"
#include "app/model/preview/nipple_preview.h"
#include "app/render/panel.h"
#include "app/render/renderer.h"
#include "app/model/preview/walk.h"

namespace tvl::app::preview {

// The preview's record on the App (`app.preview`).
struct PreviewState {
  // The renderer, shared with its paint callback; null without OpenGL.
  std::shared_ptr<SharedPreviewRenderer> renderer;
  PreviewView view;
  Motion motion;                        // the loaded body's walk and springs
  std::optional<ReferenceHead> head;    // the grey head fitted to the loaded body
  // The loaded body's nipple overlay once bound; none while it loads and for bodies without one.
  std::optional<NippleOverlayPreview> nipple_overlay;
};

}  // namespace tvl::app::preview
