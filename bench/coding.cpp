// The coding utilities against the bare libraries, on one 1 MiB buffer in the
// same run: MD5, SHA-256 (the project's SHA-256 operation is the keyed one,
// so both sides run HMAC-SHA-256), HMAC-SHA1 and gzip. After the Google
// Benchmark table it prints each pair and a last line "ratio: X", the largest
// project time over bare-library time.
#include <benchmark/benchmark.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "brivel/coding/DataHMAC.h"
#include "brivel/coding/HYUtilGzip.h"
#include "brivel/coding/HYUtilMd5.h"
#include "brivel/log/HYLogger.h"

namespace {

// Text-like content, so that gzip has something to find.
const rt::Ref<ns::Data>& buffer() {
  static const rt::Ref<ns::Data> data = [] {
    const char* words[] = {"order ", "address ", "payment ", "city_id ", "serial_no ", "remark ", "{\"code\":1,",
                           "\"msg\":\"OK\"} ", "中文 ", "0x7f3a ", "\n"};
    std::mt19937 rng(42);
    std::vector<uint8_t> bytes;
    bytes.reserve(1 << 20);
    while (bytes.size() < (1u << 20)) {
      std::string w = words[rng() % std::size(words)];
      if (rng() % 4 == 0) w += std::to_string(rng());
      bytes.insert(bytes.end(), w.begin(), w.end());
    }
    bytes.resize(1 << 20);
    return ns::Data::make(std::move(bytes));
  }();
  return data;
}

const std::vector<uint8_t>& key() {
  static const std::vector<uint8_t> k = {'b', 'e', 'n', 'c', 'h', '-', 'k', 'e', 'y'};
  return k;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer()->length()));
}

void MD5_project(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HYUtilMd5::MD5(buffer()));
  setBytes(state);
}

void MD5_nettle(benchmark::State& state) {
  const auto& b = buffer()->bytes();
  for (auto _ : state) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, b.size(), b.data());
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    benchmark::DoNotOptimize(digest);
  }
  setBytes(state);
}

void SHA256_project(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HMAC::sha256HashWithKey(buffer()->bytes(), key()));
  setBytes(state);
}

void SHA256_nettle(benchmark::State& state) {
  const auto& b = buffer()->bytes();
  for (auto _ : state) {
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, key().size(), key().data());
    hmac_sha256_update(&ctx, b.size(), b.data());
    uint8_t digest[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&ctx, sizeof digest, digest);
    benchmark::DoNotOptimize(digest);
  }
  setBytes(state);
}

void HMACSHA1_project(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HMAC::sha1HashWithKey(buffer()->bytes(), key()));
  setBytes(state);
}

void HMACSHA1_nettle(benchmark::State& state) {
  const auto& b = buffer()->bytes();
  for (auto _ : state) {
    hmac_sha1_ctx ctx;
    hmac_sha1_set_key(&ctx, key().size(), key().data());
    hmac_sha1_update(&ctx, b.size(), b.data());
    uint8_t digest[SHA1_DIGEST_SIZE];
    hmac_sha1_digest(&ctx, sizeof digest, digest);
    benchmark::DoNotOptimize(digest);
  }
  setBytes(state);
}

void Gzip_project(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HYUtilGzip::gzipData(buffer()));
  setBytes(state);
}

// The same stream parameters as the project: default level, gzip wrapper,
// memory level 8, one finishing pass into a deflateBound() buffer.
void Gzip_zlib(benchmark::State& state) {
  const auto& b = buffer()->bytes();
  for (auto _ : state) {
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&zs, b.size()));
    zs.next_in = const_cast<Bytef*>(b.data());
    zs.avail_in = static_cast<uInt>(b.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state);
}

// Console output as usual; keeps the "min" aggregate (seconds per
// iteration) of each benchmark for the summary. The best of several
// repetitions is the figure least disturbed by other work on the machine.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "min" || run.error_occurred) continue;
      best[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }
  std::map<std::string, double> best;
};

double minimum(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

void configure(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)->DisplayAggregatesOnly(true)->ComputeStatistics("min", minimum);
}

}  // namespace

BENCHMARK(MD5_project)->Unit(benchmark::kMicrosecond)->Apply(configure);
BENCHMARK(MD5_nettle)->Unit(benchmark::kMicrosecond)->Apply(configure);
BENCHMARK(SHA256_project)->Unit(benchmark::kMicrosecond)->Apply(configure);
BENCHMARK(SHA256_nettle)->Unit(benchmark::kMicrosecond)->Apply(configure);
BENCHMARK(HMACSHA1_project)->Unit(benchmark::kMicrosecond)->Apply(configure);
BENCHMARK(HMACSHA1_nettle)->Unit(benchmark::kMicrosecond)->Apply(configure);
BENCHMARK(Gzip_project)->Unit(benchmark::kMillisecond)->Apply(configure);
BENCHMARK(Gzip_zlib)->Unit(benchmark::kMillisecond)->Apply(configure);

int main(int argc, char** argv) {
  // gzipData logs one line per call; the benchmark measures the compression,
  // not standard error.
  HYLogger::sharedInstance()->disable();
  // Repetitions of the pairs are interleaved in random order, so that a
  // passing disturbance on the machine does not favour one side; a flag given
  // on the command line comes later and wins.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  buffer();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  struct Pair {
    const char* label;
    const char* project;
    const char* bare;
    const char* bareName;
  } pairs[] = {
      {"MD5", "MD5_project", "MD5_nettle", "nettle"},
      {"SHA-256 (HMAC)", "SHA256_project", "SHA256_nettle", "nettle"},
      {"HMAC-SHA1", "HMACSHA1_project", "HMACSHA1_nettle", "nettle"},
      {"gzip", "Gzip_project", "Gzip_zlib", "zlib"},
  };
  double worst = 0;
  bool any = false;
  for (const auto& p : pairs) {
    auto a = reporter.best.find(p.project);
    auto b = reporter.best.find(p.bare);
    if (a == reporter.best.end() || b == reporter.best.end() || b->second <= 0) continue;
    double ratio = a->second / b->second;
    std::printf("%-15s project %10.1f us   %-6s %10.1f us   ratio %.3f\n", p.label, a->second * 1e6, p.bareName,
                b->second * 1e6, ratio);
    worst = std::max(worst, ratio);
    any = true;
  }
  if (any) std::printf("ratio: %.3f\n", worst);
  return 0;
}
