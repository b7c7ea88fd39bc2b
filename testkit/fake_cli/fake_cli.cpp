// fake-cli: a child process that does what its arguments say, for tests of process spawning
// and of the WolvenKit runner. Arguments starting with "@" are directives, run in order;
// every other argument (a subcommand word, a path) is ignored except by @args.
//
//   @out=TEXT        print TEXT and a line feed on standard output
//   @err=TEXT        the same on standard error
//   @hex=HEX         write the bytes given in hexadecimal to standard output
//   @lines=N         print "line 1" .. "line N" on standard output, a blank line after each
//   @bulk=N          write N bytes to standard output and N bytes to standard error, interleaved
//   @args            print every argument after the program name as "arg:<argument>"
//   @env=NAME        print "NAME=<value>" or "NAME unset"
//   @stdin           print "stdin:<number of bytes read from standard input until its end>"
//   @pid=FILE        write this process's id to FILE
//   @child=FILE      fork a child that sleeps 60 s (keeping the output pipes) and write its id to FILE
//   @sleep=SECONDS   sleep
//   @exit=N          exit with code N at once
//   @kill=SIGNAL     send the signal number to itself
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::exit(70);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void write_pid(const std::string& file, pid_t pid) {
  std::ofstream(file) << pid << '\n';
}

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with('@')) continue;
    const size_t eq = arg.find('=');
    const std::string_view word = arg.substr(1, eq == std::string_view::npos ? std::string_view::npos : eq - 1);
    const std::string value = eq == std::string_view::npos ? std::string() : std::string(arg.substr(eq + 1));
    if (word == "out") {
      write_all(1, value + "\n");
    } else if (word == "err") {
      write_all(2, value + "\n");
    } else if (word == "hex") {
      write_all(1, from_hex(value));
    } else if (word == "lines") {
      for (int n = 1; n <= std::stoi(value); ++n) write_all(1, "line " + std::to_string(n) + "\n\n");
    } else if (word == "bulk") {
      const std::string chunk(4096, 'x');
      for (long done = 0, total = std::stol(value); done < total; done += 4096) {
        const size_t size = static_cast<size_t>(std::min<long>(4096, total - done));
        write_all(1, std::string_view(chunk).substr(0, size));
        write_all(2, std::string_view(chunk).substr(0, size));
      }
    } else if (word == "args") {
      for (int a = 1; a < argc; ++a) write_all(1, std::string("arg:") + argv[a] + "\n");
    } else if (word == "env") {
      const char* v = std::getenv(value.c_str());
      write_all(1, v ? value + "=" + v + "\n" : value + " unset\n");
    } else if (word == "stdin") {
      long total = 0;
      char buffer[4096];
      for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;) total += n;
      write_all(1, "stdin:" + std::to_string(total) + "\n");
    } else if (word == "pid") {
      write_pid(value, ::getpid());
    } else if (word == "child") {
      const pid_t child = ::fork();
      if (child == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        _exit(0);
      }
      write_pid(value, child);
    } else if (word == "sleep") {
      std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(value)));
    } else if (word == "exit") {
      return std::stoi(value);
    } else if (word == "kill") {
      ::kill(::getpid(), std::stoi(value));
    } else {
      write_all(2, "fake-cli: unknown directive " + std::string(arg) + "\n");
      return 64;
    }
  }
  return 0;
}
