// Test support for the file formats: a private temporary folder, environment overrides, a
// log capture, and python3's tomllib as an independent reader of every TOML text we write.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "core/base/log.h"

extern char** environ;

namespace tvl::testing {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvane_files_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& child) const { return path_ / child; }

 private:
  fs::path path_;
};

// Sets environment variables for one test and restores them after.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Collects "LEVEL target: message" lines while alive.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    log::Filter filter;
    filter.default_level = log::Level::Trace;
    log::install(sink_, filter);
  }
  ~LogCapture() { log::install(nullptr, log::Filter{}); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }

 private:
  struct Sink : log::Backend {
    void write(const log::Record& record) override {
      std::lock_guard lock(mutex);
      lines.push_back(std::string(log::level_name(record.level)) + " " + std::string(record.target) + ": " +
                      std::string(record.message));
    }
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> sink_;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs `argv` (no shell) and returns its exit status and standard output.
inline std::pair<int, std::string> run_capturing(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  if (spawned != 0) return {-1, ""};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A TOML document in a reader-neutral JSON form: integers as {"int": "<decimal>"}, floats
// as {"float": <IEEE-754 f64 bits>} ("nan" for any NaN), strings, booleans, arrays, tables.
inline nlohmann::json canonical_json(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : *table) out[std::string(key.str())] = canonical_json(value);
    return out;
  }
  if (const auto* array = node.as_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& value : *array) out.push_back(canonical_json(value));
    return out;
  }
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* flag = node.as_boolean()) return flag->get();
  if (const auto* integer = node.as_integer()) return {{"int", std::to_string(integer->get())}};
  if (const auto* number = node.as_floating_point()) {
    if (std::isnan(number->get())) return {{"float", "nan"}};
    return {{"float", std::bit_cast<uint64_t>(number->get())}};
  }
  ADD_FAILURE() << "unexpected TOML value kind " << node.type();
  return nullptr;
}

inline constexpr const char* kTomllibScript = R"(import json, math, struct, sys, tomllib
def canon(v):
    if isinstance(v, bool): return v
    if isinstance(v, int): return {"int": str(v)}
    if isinstance(v, float):
        if math.isnan(v): return {"float": "nan"}
        return {"float": struct.unpack("<Q", struct.pack("<d", v))[0]}
    if isinstance(v, str): return v
    if isinstance(v, list): return [canon(x) for x in v]
    if isinstance(v, dict): return {k: canon(x) for k, x in v.items()}
    raise TypeError(type(v).__name__)
docs = []
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        docs.append(canon(tomllib.load(f)))
sys.stdout.write(json.dumps(docs, sort_keys=True))
)";

// python3's tomllib reads each file (one run for all of them) and finds exactly what
// toml++ finds.
inline void expect_tomllib_agrees(const std::vector<fs::path>& paths) {
  std::vector<std::string> argv = {"python3", "-c", kTomllibScript};
  for (const fs::path& path : paths) argv.push_back(path.string());
  const auto [status, out] = run_capturing(argv);
  ASSERT_EQ(status, 0) << "tomllib could not read every file";
  const nlohmann::json python = nlohmann::json::parse(out);
  ASSERT_EQ(python.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const toml::table ours = toml::parse_file(paths[i].string());
    EXPECT_EQ(python[i], canonical_json(ours)) << read_text(paths[i]);
  }
}

inline void expect_tomllib_agrees(const fs::path& path) { expect_tomllib_agrees(std::vector<fs::path>{path}); }

// The same for texts: written to `folder` first.
inline void expect_tomllib_agrees_on_texts(const fs::path& folder, const std::vector<std::string>& texts) {
  std::vector<fs::path> files;
  for (size_t i = 0; i < texts.size(); ++i) {
    files.push_back(folder / ("peer_check_" + std::to_string(i) + ".toml"));
    write_text(files.back(), texts[i]);
  }
  expect_tomllib_agrees(files);
}

inline void expect_tomllib_agrees_on_text(const fs::path& folder, const std::string& text) {
  expect_tomllib_agrees_on_texts(folder, {text});
}

}  // namespace tvl::testing
