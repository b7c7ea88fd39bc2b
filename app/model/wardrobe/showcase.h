// The record of a running garment showcase: the channel of one through which the build's
// worker hands over its refit garments, when the next may be taken, and the worker's stop flag.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "app/render/renderer.h"
#include "core/base/channel.h"

namespace tvl::app::wardrobe {

// A running showcase, held by the App while it runs.
struct ShowcaseState {
  Receiver<preview::PreviewBuffers> receiver;         // the worker's refit garments, one at a time
  std::chrono::steady_clock::time_point next_due;     // no garment is taken before this instant
  std::shared_ptr<std::atomic<bool>> stop;            // raised to end the worker, which holds the other reference
};

}  // namespace tvl::app::wardrobe
