// A stand-in for libFuzzer's driver where libFuzzer is not available (g++):
// feeds LLVMFuzzerTestOneInput every seed file given, then a bounded run of
// deterministic pseudo-random mutations of those seeds, so that every build
// compiles the fuzz targets and checks them against their corpus.
//
//   fuzz_<name> [--mutations=N] [--seconds=S] [--timeout=S] PATH...
//
// PATH is a file or a directory (its regular files, in name order). The
// mutations stop after N inputs (default 4000) or S seconds (default 3),
// whichever comes first; the same seeds always give the same sequence.
//
// When an input crashes the target (a signal, an exception that escapes, or
// more than --timeout seconds on one input), the input is written escaped to
// standard error and raw to $TMPDIR/fuzz-crash-<program> (/tmp when TMPDIR is
// unset), and the process dies of the signal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<uint8_t>;

// The input under test, for the crash report. Written only between inputs;
// the handlers read it once the target has failed.
const uint8_t* g_current = nullptr;
size_t g_currentSize = 0;
char g_origin[512] = "";
char g_crashFile[512] = "/tmp/fuzz-crash";

void writeAll(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}
void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

// Async-signal-safe report of the current input: a C string literal with
// octal escapes (unambiguous, unlike "\x"), and the raw bytes in g_crashFile.
void reportCurrentInput(const char* why) {
  writeText(2, "\n==== fuzz replay: ");
  writeText(2, why);
  writeText(2, " on ");
  writeText(2, g_origin);
  writeText(2, "\n==== input (");
  char num[32];
  int len = 0;
  size_t n = g_currentSize;
  char rev[32];
  do {
    rev[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  for (int i = 0; i < len; ++i) num[i] = rev[len - 1 - i];
  num[len] = '\0';
  writeText(2, num);
  writeText(2, " bytes): \"");
  char buf[256];
  size_t used = 0;
  for (size_t i = 0; i < g_currentSize; ++i) {
    uint8_t b = g_current[i];
    if (used > sizeof buf - 8) {
      writeAll(2, buf, used);
      used = 0;
    }
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {
      buf[used++] = static_cast<char>(b);
    } else {
      buf[used++] = '\\';
      buf[used++] = static_cast<char>('0' + (b >> 6));
      buf[used++] = static_cast<char>('0' + ((b >> 3) & 7));
      buf[used++] = static_cast<char>('0' + (b & 7));
    }
  }
  writeAll(2, buf, used);
  writeText(2, "\"\n==== raw bytes written to ");
  writeText(2, g_crashFile);
  writeText(2, "\n");
  int fd = ::open(g_crashFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    writeAll(fd, reinterpret_cast<const char*>(g_current), g_currentSize);
    ::close(fd);
  }
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGALRM: return "timeout";
    default: return "signal";
  }
}

void onSignal(int sig) {
  reportCurrentInput(signalName(sig));
  signal(sig == SIGALRM ? SIGABRT : sig, SIG_DFL);
  raise(sig == SIGALRM ? SIGABRT : sig);
}

void onTerminate() {
  // An exception that escaped the target: name it, then die through abort,
  // whose handler reports the input.
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const rt::Exception& e) {
      std::fprintf(stderr, "\n==== uncaught rt::Exception %s: %s\n", e.name().c_str(), e.reason().c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "\n==== uncaught exception: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "\n==== uncaught exception of unknown type\n");
    }
  }
  std::abort();
}

// xorshift64*: small, fast and the same everywhere.
struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1DULL;
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

// Bytes that parsers of text formats treat specially, and UTF-8 lead bytes
// that start invalid or unusual sequences.
constexpr uint8_t kSpecial[] = {0x00, 0x01, 0x0a, 0x0d, ' ', '"', '\'', '\\', '%', '&', '=', '+', ';', ':',
                                '/', '?', '#', '@', '[', ']', '{', '}', ',', '.', '-', '0', '9', 'e', 'x',
                                0x7f, 0x80, 0xbf, 0xc0, 0xc3, 0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xff};

constexpr size_t kMaxInput = 1 << 16;

void mutateOnce(Bytes& b, const std::vector<Bytes>& seeds, Rng& rng) {
  switch (rng.below(9)) {
    case 0:  // flip a bit
      if (!b.empty()) b[rng.below(b.size())] ^= static_cast<uint8_t>(1u << rng.below(8));
      break;
    case 1:  // overwrite a byte with a special one
      if (!b.empty()) b[rng.below(b.size())] = kSpecial[rng.below(sizeof kSpecial)];
      break;
    case 2:  // insert a special byte
      b.insert(b.begin() + static_cast<ptrdiff_t>(rng.below(b.size() + 1)), kSpecial[rng.below(sizeof kSpecial)]);
      break;
    case 3: {  // erase a range
      if (b.empty()) break;
      size_t at = rng.below(b.size());
      size_t n = 1 + rng.below(std::min<size_t>(b.size() - at, 16));
      b.erase(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
      break;
    }
    case 4: {  // repeat a chunk, sometimes many times (deep nesting, long runs)
      if (b.empty()) break;
      size_t at = rng.below(b.size());
      size_t n = 1 + rng.below(std::min<size_t>(b.size() - at, 8));
      Bytes chunk(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
      size_t times = rng.below(4) == 0 ? 1 + rng.below(600) : 1;
      for (size_t i = 0; i < times && b.size() + chunk.size() <= kMaxInput; ++i)
        b.insert(b.begin() + static_cast<ptrdiff_t>(at), chunk.begin(), chunk.end());
      break;
    }
    case 5: {  // insert a chunk of another seed
      const Bytes& other = seeds[rng.below(seeds.size())];
      if (other.empty()) break;
      size_t from = rng.below(other.size());
      size_t n = 1 + rng.below(std::min<size_t>(other.size() - from, 32));
      b.insert(b.begin() + static_cast<ptrdiff_t>(rng.below(b.size() + 1)), other.begin() + static_cast<ptrdiff_t>(from),
               other.begin() + static_cast<ptrdiff_t>(from + n));
      break;
    }
    case 6: {  // splice: a prefix of this one, a suffix of another
      const Bytes& other = seeds[rng.below(seeds.size())];
      b.resize(rng.below(b.size() + 1));
      size_t from = rng.below(other.size() + 1);
      b.insert(b.end(), other.begin() + static_cast<ptrdiff_t>(from), other.end());
      break;
    }
    case 7:  // truncate
      b.resize(rng.below(b.size() + 1));
      break;
    case 8: {  // swap two bytes
      if (b.size() < 2) break;
      std::swap(b[rng.below(b.size())], b[rng.below(b.size())]);
      break;
    }
  }
  if (b.size() > kMaxInput) b.resize(kMaxInput);
}

bool readFile(const std::filesystem::path& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

unsigned g_timeout = 10;

void runOne(const Bytes& input) {
  g_current = input.data();
  g_currentSize = input.size();
  alarm(g_timeout);
  // A copy of exactly the input's size, as libFuzzer hands it over: a
  // target that writes to it or reads past its end is caught the same way.
  Bytes copy = input;
  copy.shrink_to_fit();
  LLVMFuzzerTestOneInput(copy.data(), copy.size());
  alarm(0);
}

}  // namespace

int main(int argc, char** argv) {
  size_t maxMutations = 4000;
  double maxSeconds = 3;
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--mutations=")) {
      maxMutations = std::strtoull(argv[i] + 12, nullptr, 10);
    } else if (arg.starts_with("--seconds=")) {
      maxSeconds = std::strtod(argv[i] + 10, nullptr);
    } else if (arg.starts_with("--timeout=")) {
      g_timeout = static_cast<unsigned>(std::strtoul(argv[i] + 10, nullptr, 10));
    } else if (arg.starts_with("-")) {
      std::fprintf(stderr, "usage: %s [--mutations=N] [--seconds=S] [--timeout=S] PATH...\n", argv[0]);
      return 2;
    } else {
      paths.emplace_back(arg);
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::snprintf(g_crashFile, sizeof g_crashFile, "%s/fuzz-crash-%s", tmp && *tmp ? tmp : "/tmp",
                std::filesystem::path(argv[0]).filename().c_str());
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  std::set_terminate(onTerminate);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM}) signal(sig, onSignal);

  std::vector<std::filesystem::path> files;
  for (const auto& path : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      std::vector<std::filesystem::path> inDir;
      for (const auto& entry : std::filesystem::directory_iterator(path, ec))
        if (entry.is_regular_file()) inDir.push_back(entry.path());
      std::sort(inDir.begin(), inDir.end());
      files.insert(files.end(), inDir.begin(), inDir.end());
    } else {
      files.push_back(path);
    }
  }
  std::vector<Bytes> seeds;
  for (const auto& file : files) {
    Bytes bytes;
    if (!readFile(file, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 2;
    }
    seeds.push_back(std::move(bytes));
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seed inputs given\n");
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::snprintf(g_origin, sizeof g_origin, "seed %s", files[i].c_str());
    runOne(seeds[i]);
  }
  // The empty input is always worth one run.
  std::snprintf(g_origin, sizeof g_origin, "the empty input");
  runOne({});

  Rng rng{0x9E3779B97F4A7C15ULL};
  size_t done = 0;
  for (; done < maxMutations; ++done) {
    if (done % 64 == 0) {
      std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
      if (spent.count() >= maxSeconds) break;
    }
    size_t pick = rng.below(seeds.size());
    Bytes input = seeds[pick];
    size_t rounds = 1 + rng.below(4);
    for (size_t r = 0; r < rounds; ++r) mutateOnce(input, seeds, rng);
    std::snprintf(g_origin, sizeof g_origin, "mutation %zu of seed %s", done, files[pick].c_str());
    runOne(input);
  }
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  std::printf("replayed %zu seeds and %zu mutations in %.2f s\n", seeds.size(), done, spent.count());
  return 0;
}
