// The body-keyed background loaders: their start and their stale check.
#include "app/base/body_loader.h"

#include <memory>
#include <utility>

#include "app/base/app.h"
#include "app/base/tasks.h"

namespace tvl::app {

// Runs a body's load on a worker through start_task. The work's closure owns the running mark, so
// the mark lasts as long as the work, and the failure closure keeps the key to name the body.
void start_body_loader(App& app, std::string body_key, BodyLoadWork work, BodyLoadFailure failure) {
  auto running = std::make_shared<BackgroundLoader>();
  start_task(
      app, TaskStart{},
      [work = std::move(work), running = std::move(running)](const JobSender&) -> JobMessage { return work(); },
      [key = std::move(body_key), failure = std::move(failure)](std::string error_text) -> JobMessage {
        return failure(key, std::move(error_text));
      });
}

// Without a loaded body no key matches, not even an empty one.
bool loaded_body_is(const App& app, std::string_view key) { return app.shaping.loaded && body_key(app.shaping.loaded->entry) == key; }

}  // namespace tvl::app
