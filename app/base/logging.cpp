// The log file: one line a record, appended across runs, rotated by size to numbered files
// of which the newest few are kept (old ones deleted on the logger's own thread).
#include "app/base/logging.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/worker.h"
#include "platform/user_dirs.h"

namespace tvl::app {

namespace {

namespace fs = std::filesystem;

// Connects the program's logging facade to a file on disk. init_logging_with parses the filter,
// opens a RotatingSink, wraps it in a LogFile and installs that as the facade's backend; from then
// on a record passes through LogFile::write to the sink, which appends it under the sink's own
// mutex. The sink must be opened before it gets its first record. A rotation renames and reopens
// the current file, then wakes a second thread, which deletes old files and shares two flags with
// the sink under a separate mutex. Dropping the last handle takes the backend out again.
constexpr char kCurrentName[] = "tavrel_rCURRENT.log";
constexpr std::string_view kTarget = "tavrel::logging";
constexpr std::string_view kPanicPrefix = "panic: ";

#if defined(__linux__)
constexpr char kOsName[] = "linux";
#elif defined(_WIN32)
constexpr char kOsName[] = "windows";
#else
constexpr char kOsName[] = "unknown";
#endif
#if defined(__x86_64__)
constexpr char kArchName[] = "x86_64";
#elif defined(__aarch64__)
constexpr char kArchName[] = "aarch64";
#else
constexpr char kArchName[] = "unknown";
#endif

// "[2025-03-01 14:02:11.123456 +01:00]" in local time.
std::string time_stamp(std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count();
  const std::time_t t = seconds.count();
  std::tm local{};
  localtime_r(&t, &local);
  const long offset = local.tm_gmtoff;
  // Division and remainder of a negative offset would both be negative, so the sign is printed
  // apart: -12600 seconds gives 3 and 30, shown as -03:30.
  const long abs_offset = offset < 0 ? -offset : offset;
  return fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06} {}{:02}:{:02}]", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, micros,
                     offset < 0 ? '-' : '+', abs_offset / 3600, (abs_offset % 3600) / 60);
}

// Numbers of the rotated files present, "tavrel_r00012.log" -> 12.
std::vector<long> rotated_numbers(const fs::path& dir) {
  std::vector<long> numbers;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("tavrel_r") || !name.ends_with(".log")) continue;
    // The prefix has 8 characters and the suffix 4, so a 17-character name keeps the 5 in between.
    // The current file's "CURRENT" has a fitting length and is turned away by the digit test.
    const std::string digits = name.substr(8, name.size() - 12);
    if (digits.size() < 5 || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // At most 9 digits get here, so the value fits even a 32-bit long and stol does not throw.
    numbers.push_back(std::stol(digits));
  }
  // Callers rely on ascending order: rotate() takes the last number as the newest, cleanup_loop()
  // deletes from the front.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

fs::path rotated_path(const fs::path& dir, long number) {
  // Five digits is a minimum width: 12 gives 00012, while 100000 keeps its six, which
  // rotated_numbers accepts too.
  return dir / fmt::format("tavrel_r{:05}.log", number);
}

// The file sink: formats each record as one line and appends it at once.
class RotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingSink(fs::path dir, uint64_t rotate_bytes, size_t keep)
      : dir_(std::move(dir)), rotate_bytes_(rotate_bytes), keep_(keep) {}

  ~RotatingSink() override {
    {
      // The flag is set under the mutex so that the cleaner can't miss the wake-up between testing
      // its condition and going to sleep.
      std::lock_guard lock(cleanup_mutex_);
      stopping_ = true;
    }
    cleanup_wake_.notify_all();
    // The thread uses the members, so it must end before they are destroyed. It is not joinable
    // when open() failed or was never called.
    if (cleaner_.joinable()) cleaner_.join();
    if (file_) std::fclose(file_);
  }

  // Opens the current file for appending; the error is the OS reason.
  std::expected<void, std::string> open() {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) return std::unexpected(dir_.string() + ": " + ec.message());
    file_ = std::fopen((dir_ / kCurrentName).c_str(), "abe");  // "e": close-on-exec
    if (!file_) return std::unexpected((dir_ / kCurrentName).string() + ": " + os_error_text(errno));
    // What earlier runs left in the file counts towards the rotation limit.
    size_ = static_cast<uint64_t>(std::ftell(file_));
    // Started last, so that a failed open() leaves no thread behind.
    cleaner_ = std::thread([this] { cleanup_loop(); });
    return {};
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Tested before the write, so a file may pass the limit by its last record: with a limit of
    // 1000, a 50-byte line at size 990 still goes in, and the next record rotates at 1040.
    if (size_ > rotate_bytes_) rotate();
    // Without an open file the record is dropped. size_ is 0 in that state, which also keeps
    // rotate() from closing a null file.
    if (!file_) return;
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    const std::string_view file = msg.source.filename ? std::string_view(msg.source.filename) : std::string_view();
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    // one record, one line: only a panic's backtrace, which comes from the binary itself, takes
    // the lines after its own (its description was escaped where it was logged)
    const bool panic = msg.level == spdlog::level::err && target == kTarget && payload.starts_with(kPanicPrefix);
    const std::string line = fmt::format(
        "{} {} [{}] {}:{}: {}\n", time_stamp(msg.time),
        log::level_name(static_cast<log::Level>(msg.level == spdlog::level::err    ? 1
                                                : msg.level == spdlog::level::warn ? 2
                                                : msg.level == spdlog::level::info ? 3
                                                : msg.level == spdlog::level::debug ? 4
                                                                                    : 5)),
        target.empty() ? "<unnamed>" : target, file.empty() ? "<unnamed>" : file,
        msg.source.line > 0 ? msg.source.line : 0, log::escape_log_message(payload, panic));
    std::fwrite(line.data(), 1, line.size(), file_);
    // Hands every line to the system at once, so that a crash of the process doesn't lose it in
    // the stream's buffer.
    std::fflush(file_);
    size_ += line.size();
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  void rotate() {
    std::fclose(file_);
    file_ = nullptr;
    const auto numbers = rotated_numbers(dir_);
    // One past the highest number, never a gap: with 3, 4 and 7 present the next is 8, so number
    // order stays age order.
    const long next = numbers.empty() ? 0 : numbers.back() + 1;
    std::error_code ec;
    fs::rename(dir_ / kCurrentName, rotated_path(dir_, next), ec);
    // After a failed rename the old records are still in the current file, so it is opened for
    // appending instead of being emptied; its size then stays over the limit and the next record
    // tries again.
    file_ = std::fopen((dir_ / kCurrentName).c_str(), ec ? "abe" : "wbe");  // "e": close-on-exec
    size_ = file_ ? static_cast<uint64_t>(std::ftell(file_)) : 0;
    {
      std::lock_guard lock(cleanup_mutex_);
      cleanup_due_ = true;
    }
    cleanup_wake_.notify_all();
  }

  void cleanup_loop() {
    std::unique_lock lock(cleanup_mutex_);
    while (true) {
      cleanup_wake_.wait(lock, [&] { return cleanup_due_ || stopping_; });
      if (cleanup_due_) {
        // Cleared before the folder is read, so that a rotation during the deletion sets it again
        // and gets its own pass.
        cleanup_due_ = false;
        // The folder is read and files are deleted without the lock; otherwise a rotation, and the
        // record being logged with it, would wait for the disk.
        lock.unlock();
        const auto numbers = rotated_numbers(dir_);
        // Adding keep_ on the left avoids an unsigned underflow when there are fewer files than
        // that. With keep_ 4 and files 1 to 6, it deletes 1 and 2. A file that can't be removed is
        // met again after the next rotation.
        for (size_t i = 0; i + keep_ < numbers.size(); ++i) {
          std::error_code ec;
          fs::remove(rotated_path(dir_, numbers[i]), ec);
        }
        lock.lock();
        continue;
      }
      // Looked at only when no cleanup is due, so a pending one is still done at shutdown.
      if (stopping_) return;
    }
  }

  fs::path dir_;
  uint64_t rotate_bytes_;
  size_t keep_;
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
  std::thread cleaner_;
  std::mutex cleanup_mutex_;
  std::condition_variable cleanup_wake_;
  bool cleanup_due_ = false;
  bool stopping_ = false;
};

spdlog::level::level_enum to_spdlog(log::Level level) {
  switch (level) {
    case log::Level::Error: return spdlog::level::err;
    case log::Level::Warn: return spdlog::level::warn;
    case log::Level::Info: return spdlog::level::info;
    case log::Level::Debug: return spdlog::level::debug;
    case log::Level::Trace: return spdlog::level::trace;
    case log::Level::Off: break;
  }
  return spdlog::level::off;
}

// Where the process-wide copy of the running logger lives, for set_debug_logging.
std::mutex g_handle_mutex;
// Weak, so that this copy doesn't keep the log file open after the last handle is dropped.
std::weak_ptr<LogFile> g_handle;
std::terminate_handler g_previous_terminate = nullptr;

// Rethrows the active exception to get at its text, logs it, then goes on to the handler that was
// installed before. The abort covers having none, or one that returns, since a terminate handler
// must not return.
[[noreturn]] void panic_terminate_handler() {
  std::string what = "terminate called without an active exception";
  if (auto error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
  }
  log_panic(what);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

// The logger: an spdlog logger over the rotating sink, installed as the facade's backend.
class LogFile final : public log::Backend {
 public:
  explicit LogFile(std::shared_ptr<RotatingSink> sink)
      : sink_(sink), logger_(std::make_shared<spdlog::logger>("tavrel", sink)) {
    logger_->set_level(spdlog::level::trace);
  }
  ~LogFile() override { logger_->flush(); }

  void write(const log::Record& record) override {
    // spdlog's source location takes a null-terminated pointer and doesn't own it, so this copy
    // must live until the sinks are done.
    const std::string file(record.file);
    spdlog::details::log_msg msg(spdlog::source_loc{file.empty() ? nullptr : file.c_str(),
                                                    static_cast<int>(record.line), ""},
                                 spdlog::string_view_t(record.target.data(), record.target.size()),
                                 to_spdlog(record.level),
                                 spdlog::string_view_t(record.message.data(), record.message.size()));
    // Goes to the sinks directly instead of through the logger, so that the message keeps the
    // record's own target in place of the logger's name.
    for (auto& sink : logger_->sinks()) sink->log(msg);
  }

 private:
  std::shared_ptr<RotatingSink> sink_;
  std::shared_ptr<spdlog::logger> logger_;
};

std::filesystem::path log_dir() {
  if (auto local = platform::local_app_data_dir()) return *local / "data" / "logs";
  return platform::user_temp_dir() / "logs";
}

LoggerHandle init_logging() {
  LogOptions options;
  options.dir = log_dir();
  // An empty TVL_LOG counts as unset.
  if (const char* env = std::getenv("TVL_LOG"); env && *env) options.filter = std::string(env);
  return init_logging_with(options);
}

LoggerHandle init_logging_with(const LogOptions& options) {
  // Parsed first, so that a filter text that is refused creates no folder or file.
  auto filter = log::parse_filter(options.filter.value_or("info"));
  if (!filter) return nullptr;
  // The temp fall-back must be a private folder of this user.
  const auto temp = platform::user_temp_dir();
  if (options.dir.string().starts_with(temp.string())) {
    if (auto ok = platform::ensure_private_dir(temp); !ok) {
      std::cerr << "log file unavailable: " << ok.error() << "\n";
      return nullptr;
    }
  }
  auto sink = std::make_shared<RotatingSink>(options.dir, options.rotate_bytes, options.keep);
  if (auto opened = sink->open(); !opened) {
    std::cerr << "log file unavailable: " << opened.error() << "\n";
    return nullptr;
  }
  auto file = std::make_shared<LogFile>(sink);
  // The handle given out removes the backend when dropped, which flushes and closes the file.
  LoggerHandle handle(file.get(), [file](LogFile*) mutable {
    log::install(nullptr, log::Filter{});
    // The weak g_handle can keep the control block, and this deleter with its captured pointer,
    // alive; without the explicit reset the file could stay open.
    file.reset();
  });
  log::install(file, std::move(*filter));

  static std::once_flag hook_once;
  // Once per process: a second call would record panic_terminate_handler as its own predecessor,
  // and it would then call itself without end.
  std::call_once(hook_once, [] { g_previous_terminate = std::set_terminate(panic_terminate_handler); });
  {
    std::lock_guard lock(g_handle_mutex);
    g_handle = handle;
  }
  TVL_INFO(kTarget, "Corvane {} starting ({} {})", CORVANE_VERSION, kOsName, kArchName);
  return handle;
}

void set_debug_logging(bool on) {
  std::shared_ptr<LogFile> handle;
  {
    std::lock_guard lock(g_handle_mutex);
    // Holds the logger for the whole call, while the mutex is released before anything is logged.
    handle = g_handle.lock();
  }
  if (!handle) return;
  auto filter = log::parse_filter(on ? "debug" : "info");
  if (!filter) return;
  // Copied out because the filter is moved away before the line is logged.
  const std::string text = filter->text;
  log::set_filter(std::move(*filter));
  TVL_INFO(kTarget, "log level {}", text);
}

}  // namespace tvl::app
