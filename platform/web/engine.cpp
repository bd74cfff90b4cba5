#include "platform/web/engine.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/dispatch/dispatch.h"

namespace web {

namespace {

// The copies posted in the seam's mode that have not run there. Most find
// their task done in the common modes; they are run off in one batch now
// and then, so the run loop's queue does not grow while no engine waits.
std::atomic<size_t> gSeamCopies{0};
std::atomic<bool> gSeamFlushPosted{false};
constexpr size_t kSeamCopiesPerFlush = 256;

}  // namespace

void postSeamTask(std::function<void()> task) {
  auto once = std::make_shared<std::function<void()>>(std::move(task));
  auto run = [once] {
    if (!*once) return;
    auto taken = std::move(*once);
    *once = nullptr;
    taken();
  };
  auto& loop = dispatch::RunLoop::main();
  loop.post(run);
  loop.post(
      [run] {
        --gSeamCopies;
        run();
      },
      kSeamRunLoopMode);
  if (++gSeamCopies >= kSeamCopiesPerFlush && !gSeamFlushPosted.exchange(true)) {
    // Also runs the loader's copies of its deliveries in that mode.
    loop.post([] {
      gSeamFlushPosted = false;
      dispatch::RunLoop::main().runMode(kSeamRunLoopMode, std::chrono::steady_clock::now());
    });
  }
}

int64_t Resource::statusCode() const {
  auto http = std::dynamic_pointer_cast<net::HTTPURLResponse>(response);
  return http ? http->statusCode() : 0;
}

bool Resource::isHTTPSuccess() const {
  int64_t status = statusCode();
  return status == 0 || (status >= 200 && status < 300);
}

std::string FunctionCall::script() const {
  size_t size = function.size() + 2;
  for (auto a : arguments) size += a.size() + 2;
  std::string out;
  out.reserve(size);
  out += function;
  out += '(';
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) out += ", ";
    out += arguments[i];
  }
  out += ')';
  return out;
}

Evaluation Engine::evaluateScript(std::string_view script, size_t maxResultBytes) {
  Evaluation out{Evaluation::Status::Ok, evaluate(script)};
  if (out.text.size() > maxResultBytes) out = {Evaluation::Status::TooLarge, std::to_string(out.text.size()) + " bytes"};
  return out;
}

Evaluation Engine::callFunction(const FunctionCall& call) { return evaluateScript(call.script()); }

bool Engine::savePNG(const std::string&, std::string* error) {
  if (error) *error = "this engine draws nothing";
  return false;
}

namespace {

struct SharedScriptSet {
  std::mutex mutex;
  std::unordered_map<std::string_view, std::shared_ptr<const std::string>> texts;
  // Sizes of the texts: most evaluations are told apart by their size alone,
  // without hashing a long text.
  std::unordered_set<size_t> sizes;
};
SharedScriptSet& sharedScripts() {
  static auto* set = new SharedScriptSet;  // lives for the process
  return *set;
}

}  // namespace

void SharedScripts::add(std::string text) {
  auto& set = sharedScripts();
  std::lock_guard lock(set.mutex);
  if (set.texts.count(text)) return;
  auto kept = std::make_shared<const std::string>(std::move(text));
  set.sizes.insert(kept->size());
  set.texts.emplace(std::string_view(*kept), kept);
}

std::shared_ptr<const std::string> SharedScripts::find(std::string_view text) {
  auto& set = sharedScripts();
  std::lock_guard lock(set.mutex);
  if (!set.sizes.count(text.size())) return nullptr;
  auto it = set.texts.find(text);
  return it == set.texts.end() ? nullptr : it->second;
}

}  // namespace web
