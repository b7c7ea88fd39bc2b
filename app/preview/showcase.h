// The garment showcase of a build: while a mod builds, a worker refits the wardrobe's garments
// one after another on the shaped body and hands each over through a channel of one; the frame
// takes the next once its time has come and shows it with the scan effect.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "app/preview/renderer.h"
#include "core/base/channel.h"

namespace tvl::app::preview {

// A running showcase, held by the App while it runs.
struct ShowcaseState {
  Receiver<PreviewBuffers> receiver;                  // the worker's refit garments, one at a time
  std::chrono::steady_clock::time_point next_due;     // no garment is taken before this instant
  std::shared_ptr<std::atomic<bool>> stop;            // raised to end the worker, which holds the other reference
};

}  // namespace tvl::app::preview
