// The coding utilities against the bare libraries, on one 1 MiB buffer in the
// same run: MD5, SHA-256 (the project's SHA-256 operation is the keyed one,
// so both sides run HMAC-SHA-256), HMAC-SHA1 and gzip, each pair side by side
// (bench/side_by_side.h). After the Google Benchmark table it prints each
// pair's median times and ratio, and a last line "ratio: X": the median of
// the pairs' ratios (project time over bare-library time).
#include <benchmark/benchmark.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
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

}  // namespace

BENCHMARK(MD5_project)->Unit(benchmark::kMicrosecond);
BENCHMARK(MD5_nettle)->Unit(benchmark::kMicrosecond);
BENCHMARK(SHA256_project)->Unit(benchmark::kMicrosecond);
BENCHMARK(SHA256_nettle)->Unit(benchmark::kMicrosecond);
BENCHMARK(HMACSHA1_project)->Unit(benchmark::kMicrosecond);
BENCHMARK(HMACSHA1_nettle)->Unit(benchmark::kMicrosecond);
BENCHMARK(Gzip_project)->Unit(benchmark::kMillisecond);
BENCHMARK(Gzip_zlib)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // gzipData logs one line per call; the benchmark measures the compression,
  // not standard error.
  HYLogger::sharedInstance()->disable();
  buffer();
  return bench::compare(argc, argv,
                        {{"MD5", "MD5_project", "MD5_nettle", "nettle"},
                         {"SHA-256 (HMAC)", "SHA256_project", "SHA256_nettle", "nettle"},
                         {"HMAC-SHA1", "HMACSHA1_project", "HMACSHA1_nettle", "nettle"},
                         {"gzip", "Gzip_project", "Gzip_zlib", "zlib"}});
}
