// Worker threads: a catch-all around the body, glibc's backtrace for the panic report.
#include "core/base/worker.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "core/base/log.h"

namespace tvl {

namespace {

// "binary(mangled+0x12) [0x...]" -> "binary(demangled+0x12) [0x...]"
std::string demangle_frame(const char* frame) {
  std::string text(frame);
  const size_t open = text.find('(');
  // The search for '+' starts at the parenthesis because the binary's path may contain one too, as
  // in "/opt/c++/app(_Z3foov+0x12)".
  const size_t plus = text.find('+', open == std::string::npos ? 0 : open);
  // A frame without a symbol reads "app(+0x12)", where '+' directly follows '('; there is no name
  // to demangle, so the line stays as it is.
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return text;
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  // Plain C names are not mangled C++ names and fail here, so their frames keep the original text.
  if (status != 0 || name == nullptr) return text;
  std::string out = text.substr(0, open + 1) + name + text.substr(plus);
  std::free(name);
  return out;
}

std::string exception_text(std::exception_ptr error) {
  // An exception_ptr gives no direct access to its exception, so it is thrown again to sort it by
  // type. The text is copied into the result before the handler ends.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

std::string backtrace_text() {
  void* frames[64];
  // Holds at most 64 frames; the outer ones of a deeper stack are dropped.
  const int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += '\n';
    out += fmt::format("{:4}: {}", i, symbols ? demangle_frame(symbols[i]) : fmt::format("{}", frames[i]));
  }
  // backtrace_symbols returns one malloc block that holds the strings too, so a single free
  // releases everything. On failure it returns null: the loop then prints raw addresses, and free
  // does nothing.
  std::free(symbols);
  return out;
}

void log_panic(std::string_view what) {
  // the description may carry outside text; only the backtrace takes lines of its own
  TVL_ERROR("tavrel::logging", "panic: {}\n{}", log::escape_log_message(what), backtrace_text());
}

bool run_guarded(const std::function<void()>& body, const std::function<void(const std::string&)>& on_failure) {
  std::string message;
  try {
    body();
    return true;
  } catch (...) {
    // Only the text leaves the handler; logging and the callback run after the exception is
    // released.
    message = exception_text(std::current_exception());
  }
  log_panic(message);
  // An empty callback is allowed. One that throws is logged as a second panic, so its exception
  // does not leave the thread body, and the result is still false.
  if (on_failure) {
    try {
      on_failure(message);
    } catch (...) {
      log_panic("failure callback threw: " + exception_text(std::current_exception()));
    }
  }
  return false;
}

std::expected<void, std::string> spawn_worker(std::function<void()> body,
                                              std::function<void(const std::string&)> on_failure) {
  try {
    // The thread owns both functions by move, so they outlive this call; whatever they capture by
    // reference must outlive the thread. Detaching is required, as destroying a joinable
    // std::thread ends the program.
    std::thread([body = std::move(body), on_failure = std::move(on_failure)] {
      run_guarded(body, on_failure);
    }).detach();
  } catch (const std::system_error& e) {
    // No thread runs in this case and `on_failure` is not called: the caller learns of it only
    // through the returned error.
    return std::unexpected(std::string("could not start a worker thread: ") + e.what());
  } catch (const std::exception& e) {
    return std::unexpected(std::string("could not start a worker thread: ") + e.what());
  }
  // Success means only that the thread started. A later failure of `body` goes to the log and to
  // `on_failure`.
  return {};
}

}  // namespace tvl
