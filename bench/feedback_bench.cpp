// Feedback report work on the user-interface thread: the report and its What's sent lines,
// built every frame while the preview shows, and the log-tail redaction run at every refresh of
// the report context, set against reading the same bytes from a warm file (read bandwidth).
#include "bench/ratio_table.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "feedback/report.h"
#include "feedback/preview.h"
#include "feedback/log_tail.h"
#include "testkit/lib/game_tree.h"

namespace {

using namespace tvl;

// A form with a 5 MB screenshot, five 5 MB images and a 512 KB log: the largest report.
feedback::FeedbackForm large_form() {
  feedback::FeedbackForm form = feedback::new_feedback_form();
  form.title = "Crash when saving";
  form.description = std::string(20000, 'd');
  const auto picture = std::make_shared<const std::string>(std::string("\x89PNG\r\n\x1A\n", 8) + std::string(5'242'872, 'p'));
  form.screenshot = feedback::CapturedScreenshot{nullptr, picture, 1400, 900};
  form.images.assign(5, feedback::FeedbackImage{"image.png", picture, false});
  form.log = std::make_shared<const std::string>(512'000, 'l');
  form.system = Json{{"arch", "x86_64"}, {"gpu", "llvmpipe"}, {"ui_scale", 1.0}, {"body", "Female V"}};
  return form;
}

void BM_ReportAndWhatsSentPerFrame(benchmark::State& state) {
  const feedback::FeedbackForm form = large_form();
  for (auto _ : state) {
    auto lines = feedback::whats_sent_text(feedback::build_feedback_report(form));
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_ReportAndWhatsSentPerFrame);

// 512,000 bytes of log lines with a few names, paths and tokens in them.
std::string log_tail_text() {
  std::string text;
  for (int i = 0; text.size() < 512'000; ++i) {
    text += fmt::format("[2026-12-13 03:30:{:02}.000000 +00:00] INFO [tavrel::app] app/build/run.cpp:{}: ", i % 60, i);
    text += i % 50 == 0 ? "opened /home/marie/mods/x.corv with token=abcdef123456 on DESKTOP-7Q\n"
                        : "refit 120 garments in 2.5 s\n";
  }
  return text;
}

void BM_RedactLogTail(benchmark::State& state) {
  const std::string text = log_tail_text();
  const feedback::RedactionInputs inputs{{"marie"}, {"abc-de-0123456789abcdef0123456789abcdef"}, "DESKTOP-7Q"};
  for (auto _ : state) {
    auto redacted = feedback::redact_log_text(text, inputs);
    benchmark::DoNotOptimize(redacted);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RedactLogTail);

// Read bandwidth: the same bytes read from a warm file into a buffer made once.
void BM_ReadLogTailBytes(benchmark::State& state) {
  static const testkit::GameTree tree(false);
  const std::string text = log_tail_text();
  const auto path = tree.write("tavrel_rCURRENT.log", text);
  std::string buffer(text.size(), '\0');
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadLogTailBytes);

}  // namespace

int main(int argc, char** argv) {
  // 512,000 bytes at 400 MB/s take 1.28 ms
  const std::vector<tvl::bench::RatioRow> rows = {
      {"redact_log_text 512 KB / read of the same bytes", "BM_RedactLogTail", "BM_ReadLogTailBytes",
       ">= 400 MB/s (<= 1.28 ms)"},
  };
  return tvl::bench::run_with_table(argc, argv, {.ratios = rows, .slopes = {}});
}
