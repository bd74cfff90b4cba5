// The manifest parser on long manifests: a manifest of 40,000 CACHE entries
// whose sub-manifest list and extras list hold 40,000 items each, against
// ten manifests of a tenth of that (4,000 entries, lists of 4,000 items).
// Every entry is checked against both lists; with checks linear in the
// entry's length, the two sides take about as long (ratio near 1; a search
// of every item per entry makes the large one ten times slower again).
//
// The pair runs side by side in rounds (bench/side_by_side.h); the last line
// "ratio: X" is the large manifest's time over the ten small ones'. A first
// line gives the large manifest's time in milliseconds, parsed once before
// the benchmarks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/side_by_side.h"
#include "brivel/manifest/HYManifestParser.h"

namespace {

constexpr int kLarge = 40000;
constexpr int kSmall = 4000;

// `count` entries, half of them in directories that a sub-manifest covers,
// and lists of `count` sub-manifests and `count` extras.
std::string manifest(int count) {
  std::string text = "CACHE MANIFEST\n# list: ";
  for (int i = 0; i < count; ++i) text += (i ? ",s" : "s") + std::to_string(i) + "/m.manifest";
  text += "\n# extra: ";
  for (int i = 0; i < count; ++i) text += (i ? ",.x" : ".x") + std::to_string(i) + "x";
  text += "\nCACHE:\n";
  for (int i = 0; i < count; ++i)
    text += (i % 2 ? "s" : "d") + std::to_string(i) + "/a" + std::to_string(i) + ".png\n";
  return text;
}

size_t parse(const std::string& text) {
  auto m = std::make_shared<HYManifestParser>()->parser(text);
  return m->mCacheList ? m->mCacheList->count() : 0;
}

void BM_large(benchmark::State& state) {
  static const std::string text = manifest(kLarge);
  for (auto _ : state)
    if (parse(text) != static_cast<size_t>(kLarge)) return state.SkipWithError("entries lost");
}

void BM_tenSmall(benchmark::State& state) {
  static const std::string text = manifest(kSmall);
  for (auto _ : state)
    for (int i = 0; i < kLarge / kSmall; ++i)
      if (parse(text) != static_cast<size_t>(kSmall)) return state.SkipWithError("entries lost");
}

BENCHMARK(BM_large)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tenSmall)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The large manifest once on its own, for its time in milliseconds.
  const std::string text = manifest(kLarge);
  const auto start = std::chrono::steady_clock::now();
  parse(text);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%d entries with %d-item lists parsed: %.1f ms\n", kLarge, kLarge, took.count());
  return bench::compare(argc, argv, {{"manifest parse", "BM_large", "BM_tenSmall", "10 x 4000"}});
}
