// Detached worker threads that always deliver a result, and the "panic" report of an
// internal failure.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tvl {

// The calling thread's backtrace, one frame a line, demangled where possible.
std::string backtrace_text();

// Logs "panic: {}\n{}" at error level (target "tavrel::logging") with `what` and a backtrace.
void log_panic(std::string_view what);

// Starts a detached thread running `body`. An exception escaping `body` is logged with
// log_panic and then `on_failure` is called with its message, so the worker still sends a
// result. A thread that cannot be started is reported here, never thrown.
std::expected<void, std::string> spawn_worker(std::function<void()> body,
                                              std::function<void(const std::string&)> on_failure);

// Runs `body` inside the same catch-all as a worker; for thread bodies started elsewhere
// (reader threads, servers). Returns false when it failed.
bool run_guarded(const std::function<void()>& body, const std::function<void(const std::string&)>& on_failure);

}  // namespace tvl
