// The loaders keyed by the body they load for (the reference head, the nipple overlay, the
// game's walk): each runs on its own worker without holding the busy state, counts as a
// running background loader while its work is alive, and its result is dropped when another
// body is loaded by the time it arrives.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "app/base/jobs.h"

namespace tvl::app {

struct App;

// The loader's work: the result message it sends.
using BodyLoadWork = std::function<JobMessage()>;
// The loader's result message for the body key and the full text of why it failed.
using BodyLoadFailure = std::function<JobMessage(std::string body_key, std::string error_text)>;

// Starts the loader for `body_key`: `work` runs on a worker counted among the running
// background loaders; a throwing worker sends `failure(body_key, "internal error: {}")`.
void start_body_loader(App& app, std::string body_key, BodyLoadWork work, BodyLoadFailure failure);

// Starts the loader of `request` for its `body_key`: `load(request)` is its work.
template <typename Request, typename Load>
  requires requires(const Request& request) { std::string(request.body_key); }
void start_body_loader(App& app, Request request, Load load, BodyLoadFailure failure) {
  std::string key = request.body_key;
  start_body_loader(
      app, std::move(key), [request = std::move(request), load]() -> JobMessage { return load(request); },
      std::move(failure));
}

// The stale check of a loader's result: true while `key` is the loaded body's key.
bool loaded_body_is(const App& app, std::string_view key);

}  // namespace tvl::app
