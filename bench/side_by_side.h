// Side-by-side comparison of the project against a reference, shared by the
// benchmark programs:
//
//   int main(int argc, char** argv) {
//     return bench::compare(argc, argv, {{"MD5", "MD5_project", "MD5_nettle", "nettle"}});
//   }
//
// Each pair's two benchmarks run one right after the other, in rounds (the
// order inside a pair alternates from round to round), so that both sides of
// one sample see the same machine; the ratio of a pair is the median of its
// per-round ratios (project time over reference time), which a passing
// disturbance moves far less than a single sample or the best of each side.
// After Google Benchmark's table the program prints, per pair, both median
// times and the ratio with its spread, and a last line "ratio: X": the
// median over the pairs (the only pair's ratio when there is one), or the
// ratio of the pair marked as the headline.
//
// Flags: --rounds=N (default 7) besides Google Benchmark's own, which apply
// to every run (--benchmark_min_time=0.2, say). Colour codes are written
// only when standard output is a terminal.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Pair {
  std::string label;      // what is compared, e.g. "MD5"
  std::string project;    // the project's benchmark (its registered name)
  std::string reference;  // the reference's benchmark
  std::string referenceName = "reference";  // who the reference is, e.g. "nettle"
  // When set, the summary also gives each side's rate: `items` per
  // iteration, named `itemName` ("URLs", "calls").
  double items = 0;
  std::string itemName = "items";
  // When set on one pair, the last line "ratio: X" is that pair's ratio
  // instead of the median over the pairs (a program whose goal is one of its
  // comparisons, the others shown beside it).
  bool headline = false;
};

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// For programs that repeat each benchmark (Repetitions) instead of pairing
// them: the console table (colour only on a terminal) and every repetition's
// seconds per iteration, wall and CPU, by benchmark, for the medians of the
// closing lines.
class RepetitionReporter : public benchmark::ConsoleReporter {
 public:
  RepetitionReporter()
      : benchmark::ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations <= 0 || run.run_type != Run::RT_Iteration) continue;
      seconds_[run.run_name.function_name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
      cpuSeconds_[run.run_name.function_name].push_back(run.cpu_accumulated_time /
                                                        static_cast<double>(run.iterations));
    }
  }

  // The median seconds per iteration of a benchmark's repetitions (0 when it did not run).
  double median(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : bench::median(it->second);
  }
  // The same in CPU seconds.
  double cpuMedian(const std::string& name) const {
    auto it = cpuSeconds_.find(name);
    return it == cpuSeconds_.end() ? 0 : bench::median(it->second);
  }

 private:
  std::map<std::string, std::vector<double>> seconds_, cpuSeconds_;
};

// The console table as usual (colour only on a terminal, the context header
// once), and the seconds per iteration of the last run of each benchmark.
class SideBySideReporter : public benchmark::ConsoleReporter {
 public:
  SideBySideReporter()
      : benchmark::ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  bool ReportContext(const Context& context) override {
    if (contextShown_) return true;
    contextShown_ = true;
    return benchmark::ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
      if (run.error_occurred) {
        failed.push_back(run.run_name.function_name + ": " + run.error_message);
        continue;
      }
      last[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }

  std::map<std::string, double> last;
  std::vector<std::string> failed;

 private:
  bool contextShown_ = false;
};

// Runs the pairs side by side and prints the summary; answers the exit
// status (1 when a benchmark failed or did not run).
inline int compare(int argc, char** argv, const std::vector<Pair>& pairs, int defaultRounds = 7) {
  int rounds = defaultRounds;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::atoi(argv[i] + 9);
      if (rounds < 1) {
        std::fprintf(stderr, "%s: --rounds takes a whole number of rounds above 0\n", argv[0]);
        return 2;
      }
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  SideBySideReporter reporter;
  // One benchmark by its exact name (a registered name may carry "/..." options).
  auto runOne = [&reporter](const std::string& name) -> double {
    reporter.last.erase(name);
    benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "(/|$)");
    auto it = reporter.last.find(name);
    return it == reporter.last.end() ? 0 : it->second;
  };

  struct Samples {
    std::vector<double> project, reference, ratio;
  };
  std::vector<Samples> samples(pairs.size());
  bool complete = true;
  for (int round = 0; round < rounds && complete; ++round) {
    for (size_t i = 0; i < pairs.size() && complete; ++i) {
      const bool projectFirst = round % 2 == 0;
      double first = runOne(projectFirst ? pairs[i].project : pairs[i].reference);
      double second = runOne(projectFirst ? pairs[i].reference : pairs[i].project);
      double project = projectFirst ? first : second;
      double reference = projectFirst ? second : first;
      if (project <= 0 || reference <= 0) {
        complete = false;
        break;
      }
      samples[i].project.push_back(project);
      samples[i].reference.push_back(reference);
      samples[i].ratio.push_back(project / reference);
    }
  }
  benchmark::Shutdown();
  for (const std::string& failure : reporter.failed) std::fprintf(stderr, "failed: %s\n", failure.c_str());
  if (!complete) {
    std::fprintf(stderr, "%s: a benchmark did not run (filtered out or failed); no ratio\n", argv[0]);
    return 1;
  }

  std::printf("\nmedians of %d rounds, each pair measured side by side:\n", rounds);
  std::vector<double> pairRatios;
  double headline = -1;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Samples& s = samples[i];
    const double ratio = median(s.ratio);
    pairRatios.push_back(ratio);
    if (pairs[i].headline) headline = ratio;
    std::printf("%-16s project %12.3f us   %-9s %12.3f us   ratio %.3f (%.3f..%.3f)\n", pairs[i].label.c_str(),
                median(s.project) * 1e6, pairs[i].referenceName.c_str(), median(s.reference) * 1e6, ratio,
                *std::min_element(s.ratio.begin(), s.ratio.end()), *std::max_element(s.ratio.begin(), s.ratio.end()));
    if (pairs[i].items > 0)
      std::printf("%-16s project %12.0f %s/s   %-9s %12.0f %s/s\n", "", pairs[i].items / median(s.project),
                  pairs[i].itemName.c_str(), pairs[i].referenceName.c_str(), pairs[i].items / median(s.reference),
                  pairs[i].itemName.c_str());
  }
  std::printf("ratio: %.3f\n", headline >= 0 ? headline : median(pairRatios));
  return 0;
}

}  // namespace bench
