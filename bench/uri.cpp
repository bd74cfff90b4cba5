// HYURI parse: 1,000 absolute http and https URLs (user info, ports, dot
// segments, queries, fragments) parsed and read for scheme, host, port, path,
// query and fragment (decoded, as the project's getters give them), against
// libcurl's URL API doing the same work (CURLU_URLDECODE) on the same corpus,
// side by side (bench/side_by_side.h). Prints URLs per second for both and a
// last line "ratio: X" (project time over libcurl time, the median of the
// rounds).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
#include "brivel/uri/HYURI.h"

namespace {

constexpr int kCorpusSize = 1000;

// A fixed corpus: the same texts in every run (a small linear congruential
// generator with a constant seed picks the parts).
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> urls = [] {
    std::vector<std::string> out;
    uint64_t state = 0x2545F4914F6CDD1DULL;
    auto next = [&state](uint64_t bound) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return (state >> 33) % bound;
    };
    const char* words[] = {"api", "v2", "static", "img", "user", "order", "cart", "list", "item", "search"};
    for (int i = 0; i < kCorpusSize; ++i) {
      std::string u = next(2) ? "https://" : "http://";
      u += "user" + std::to_string(next(1000)) + ":p%40ss" + std::to_string(next(100)) + "@";
      u += std::string(words[next(10)]) + "." + "host" + std::to_string(next(500)) + ".example.com";
      u += ":" + std::to_string(1 + next(65535));
      const int segments = 2 + static_cast<int>(next(5));
      for (int s = 0; s < segments; ++s) {
        switch (next(5)) {
          case 0: u += "/."; break;
          case 1: u += "/" + std::string(words[next(10)]) + "/.."; break;
          default: u += "/" + std::string(words[next(10)]) + std::to_string(next(100)); break;
        }
      }
      u += "/file" + std::to_string(i) + ".html";
      u += "?id=" + std::to_string(next(100000)) + "&q=" + words[next(10)] + "%20" + words[next(10)] +
           "&page=" + std::to_string(next(50));
      u += "#section-" + std::to_string(next(20));
      out.push_back(std::move(u));
    }
    return out;
  }();
  return urls;
}

void BM_HYURI(benchmark::State& state) {
  const auto& urls = corpus();
  for (auto _ : state) {
    for (const std::string& text : urls) {
      auto uri = HYURI::parse(text);
      const auto& c = *uri->components();
      benchmark::DoNotOptimize(c.scheme());
      benchmark::DoNotOptimize(c.host());
      benchmark::DoNotOptimize(c.port());
      benchmark::DoNotOptimize(c.path());
      benchmark::DoNotOptimize(c.query());
      benchmark::DoNotOptimize(c.fragment());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(urls.size()));
}
BENCHMARK(BM_HYURI);

void BM_libcurl(benchmark::State& state) {
  const auto& urls = corpus();
  CURLU* handle = curl_url();
  const CURLUPart parts[] = {CURLUPART_SCHEME, CURLUPART_HOST,  CURLUPART_PORT,
                             CURLUPART_PATH,   CURLUPART_QUERY, CURLUPART_FRAGMENT};
  for (auto _ : state) {
    for (const std::string& text : urls) {
      curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      for (CURLUPart part : parts) {
        char* value = nullptr;
        curl_url_get(handle, part, &value, CURLU_URLDECODE);
        benchmark::DoNotOptimize(value);
        curl_free(value);
      }
    }
  }
  curl_url_cleanup(handle);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(urls.size()));
}
BENCHMARK(BM_libcurl);

// The two readers must agree on the corpus, or the comparison means nothing.
bool corpusAgrees() {
  CURLU* handle = curl_url();
  bool ok = true;
  for (const std::string& text : corpus()) {
    auto uri = HYURI::parse(text);
    if (!uri || curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
      std::fprintf(stderr, "not parsed: %s\n", text.c_str());
      ok = false;
      continue;
    }
    auto get = [&](CURLUPart part, unsigned flags = 0) {
      char* value = nullptr;
      std::string s;
      if (curl_url_get(handle, part, &value, flags) == CURLUE_OK && value) s = value;
      curl_free(value);
      return s;
    };
    const auto& c = *uri->components();
    const bool same = get(CURLUPART_SCHEME) == c.scheme() && get(CURLUPART_HOST) == c.percentEncodedHost() &&
                      get(CURLUPART_PORT) == c.port()->description() && get(CURLUPART_PATH) == c.percentEncodedPath() &&
                      get(CURLUPART_QUERY) == c.percentEncodedQuery() &&
                      get(CURLUPART_FRAGMENT) == c.percentEncodedFragment() &&
                      // the decoded forms that both sides read in the benchmark
                      get(CURLUPART_HOST, CURLU_URLDECODE) == c.host() &&
                      get(CURLUPART_PATH, CURLU_URLDECODE) == c.path() &&
                      get(CURLUPART_QUERY, CURLU_URLDECODE) == c.query() &&
                      get(CURLUPART_FRAGMENT, CURLU_URLDECODE) == c.fragment();
    if (!same) {
      std::fprintf(stderr, "readers disagree on: %s\n", text.c_str());
      ok = false;
    }
  }
  curl_url_cleanup(handle);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (!corpusAgrees()) return 1;
  const int status = bench::compare(argc, argv, {{"URI parse", "BM_HYURI", "BM_libcurl", "libcurl", kCorpusSize, "URLs"}});
  curl_global_cleanup();
  return status;
}
