// The closing table of a benchmark program: each row of the speed table as a ratio of two
// medians measured in the same run (a path against its peer or its limit), and growth rows as
// log-log slopes over vertex counts. Absolute times drift on shared machines, ratios hold.
//
// Runs are repeated and interleaved by default (--benchmark_repetitions=9,
// --benchmark_enable_random_interleaving=true, --benchmark_display_aggregates_only=true);
// flags given on the command line win. --keep-freed-memory makes glibc's malloc keep freed
// memory instead of handing it back to the system, so repeated large allocations stop paying
// the first touch of every page (about 12 us per 4 KiB page on the shared machines): it
// separates a path's own cost from the page faults of its fresh memory.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tvl::bench {

// A path against its peer or limit: median real time of `path` over that of `reference`.
struct RatioRow {
  std::string label;
  std::string path;       // benchmark name as printed, e.g. "BM_KdNearest/8"
  std::string reference;  // the peer or limit
  std::string goal;       // e.g. "<= 1.0"
  std::string before = "";  // the ratio measured before the path's last rework, e.g. "1.3-1.8"
};

// How a cost grows: the slope of log(time) over log(counter) between the first and each
// later benchmark; 1 is linear.
struct SlopeRow {
  std::string label;
  std::vector<std::string> paths;  // ascending in the counter
  std::string counter;             // a counter every path reports, e.g. "vertices"
  std::string goal;
};

struct TableRows {
  std::vector<RatioRow> ratios;
  std::vector<SlopeRow> slopes;
};

namespace detail {

// The median of `values` (NaN when empty).
inline double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return NAN;
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Keeps every repetition's real time (in the benchmark's unit) and counters per benchmark.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  struct Samples {
    std::vector<double> times;  // nanoseconds, one per repetition
    double median = NAN;        // the median aggregate, when repetitions made one
    std::map<std::string, double> counters;

    double middle() const { return std::isnan(median) ? median_of(times) : median; }
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      Samples& samples = samples_[run.run_name.str()];
      // every time in nanoseconds, so rows may mix units
      const double ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.run_type == Run::RT_Iteration) {
        samples.times.push_back(ns);
      } else if (run.aggregate_name == "median") {
        samples.median = ns;
      } else {
        continue;
      }
      for (const auto& [name, counter] : run.counters) samples.counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const Samples* find(const std::string& name) const {
    const auto found = samples_.find(name);
    return found == samples_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, Samples> samples_;
};


inline std::string time_text(double ns) {
  char text[32];
  if (ns >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  } else if (ns >= 1e3) {
    std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f ns", ns);
  }
  return text;
}

inline void print_table(const CollectingReporter& reporter, const TableRows& rows) {
  std::printf("\n%-52s %12s %12s %8s  %-10s %s\n", "row (medians of the repetitions)", "path", "reference", "ratio",
              "goal", "before");
  for (const RatioRow& row : rows.ratios) {
    const auto* path = reporter.find(row.path);
    const auto* reference = reporter.find(row.reference);
    if (path == nullptr || reference == nullptr) continue;  // filtered out
    const double p = path->middle();
    const double r = reference->middle();
    std::printf("%-52s %12s %12s %8.2f  %-10s %s\n", row.label.c_str(), time_text(p).c_str(), time_text(r).c_str(),
                p / r, row.goal.c_str(), row.before.c_str());
  }
  for (const SlopeRow& row : rows.slopes) {
    std::vector<std::pair<double, double>> points;  // (counter, median ns)
    for (const std::string& name : row.paths) {
      const auto* samples = reporter.find(name);
      if (samples == nullptr || !samples->counters.contains(row.counter)) continue;
      points.emplace_back(samples->counters.at(row.counter), samples->middle());
    }
    if (points.size() < 2) continue;
    std::string times;
    for (const auto& [count, ns] : points) times += " " + std::to_string(static_cast<long>(count)) + ": " + time_text(ns);
    const auto slope = [](std::pair<double, double> a, std::pair<double, double> b) {
      return std::log(b.second / a.second) / std::log(b.first / a.first);
    };
    std::string slopes;
    for (size_t i = 1; i < points.size(); ++i) {
      char text[32];
      std::snprintf(text, sizeof text, " %.2f", slope(points[i - 1], points[i]));
      slopes += text;
    }
    std::printf("%-52s %s; slope%s (whole range %.2f)  %s\n", row.label.c_str(), times.c_str(), slopes.c_str(),
                slope(points.front(), points.back()), row.goal.c_str());
  }
}

}  // namespace detail

// Runs the registered benchmarks and prints the table; returns main's exit status.
inline int run_with_table(int argc, char** argv, const TableRows& rows) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep-freed-memory") != 0) {
      args.push_back(argv[i]);
      continue;
    }
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc accepts
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  }
  std::string repetitions = "--benchmark_repetitions=9";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_display_aggregates_only=true";
  // defaults first: a flag given later on the command line overrides them
  args.insert(args.begin() + 1, {repetitions.data(), interleaving.data(), aggregates.data()});
  args.push_back(nullptr);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  detail::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  detail::print_table(reporter, rows);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tvl::bench
