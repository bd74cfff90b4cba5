#include "platform/web/duktape_internal.h"

#include <cstring>
#include <mutex>

#include "platform/web/duktape/bytecode.h"

namespace web {

using namespace duktape_detail;

namespace {

// The bytecode of the texts compiled once per process (the page prelude and
// the shared scripts), keyed by the address of the text, which lives for the
// process. Only bytecode dumped here is ever loaded.
struct BytecodeStore {
  std::mutex mutex;
  std::unordered_map<const void*, std::shared_ptr<const std::string>> byText;
};
BytecodeStore& bytecodeStore() {
  static auto* store = new BytecodeStore;  // lives for the process
  return *store;
}

}  // namespace

// ---------------------------------------------------------------------------
// Compiled scripts

// Pushes the function that evaluates `code` as duk_peval would (eval code,
// no file name, `this` the global object when called): from the page's
// cache, as the process's bytecode of a shared text, or compiled now. False,
// with the compile error pushed instead, when the text does not compile.
bool DuktapeEngine::Page::pushScript(duk_context* c, std::string_view code) {
  if (keepCompiled) {
    if (pushCached(c, code)) return true;
    if (auto shared = SharedScripts::find(code)) return pushShared(c, shared.get(), *shared);
  }
  ++gCounters.compiles;
  if (duk_pcompile_lstring(c, DUK_COMPILE_EVAL, code.data(), code.size()) != DUK_EXEC_SUCCESS) return false;
  if (keepCompiled) keep(c, code);
  return true;
}

// A text compiled once per process: its bytecode is loaded into each page.
bool DuktapeEngine::Page::pushShared(duk_context* c, const void* key, std::string_view code) {
  auto& store = bytecodeStore();
  std::shared_ptr<const std::string> bytecode;
  if (keepCompiled) {
    std::lock_guard lock(store.mutex);
    auto it = store.byText.find(key);
    if (it != store.byText.end()) bytecode = it->second;
  }
  if (bytecode) {
    void* buffer = duk_push_fixed_buffer(c, bytecode->size());
    std::memcpy(buffer, bytecode->data(), bytecode->size());
    zolvan_duk_load_function(c);
    ++gCounters.bytecodeLoads;
    return true;
  }
  ++gCounters.compiles;
  if (duk_pcompile_lstring(c, DUK_COMPILE_EVAL, code.data(), code.size()) != DUK_EXEC_SUCCESS) return false;
  if (!keepCompiled) return true;
  duk_dup_top(c);
  duk_dump_function(c);
  duk_size_t size = 0;
  const auto* data = static_cast<const char*>(duk_get_buffer_data(c, -1, &size));
  auto dumped = std::make_shared<const std::string>(data, size);
  duk_pop(c);
  std::lock_guard lock(store.mutex);
  store.byText.emplace(key, std::move(dumped));
  return true;
}

bool DuktapeEngine::Page::pushCached(duk_context* c, std::string_view key) {
  // The texts a page is handed most (the bridge's few) are found among the
  // last ones used without hashing them.
  CachedScript* found = nullptr;
  for (const auto& recent : recentScripts) {
    if (recent.entry && recent.key->size() == key.size() && std::memcmp(recent.key->data(), key.data(), key.size()) == 0) {
      found = recent.entry;
      break;
    }
  }
  if (!found) {
    auto it = scripts.find(key);
    if (it == scripts.end()) return false;
    found = &it->second;
    recentScripts[nextRecent++ % recentScripts.size()] = {&it->first, found};
  }
  found->used = ++scriptUses;
  duk_push_heapptr(c, found->function);
  ++gCounters.cacheHits;
  return true;
}

// Keeps the function on top of the stack under `key`, making room first. A
// long text is not kept: one would push most others out.
void DuktapeEngine::Page::keep(duk_context* c, std::string_view key) {
  if (key.size() > kMaxCachedScriptText || scripts.count(key)) return;
  duk_push_global_stash(c);
  while (!scripts.empty() &&
         (scripts.size() >= kMaxCachedScripts || scriptBytes + key.size() > kMaxCachedScriptBytes)) {
    auto oldest = scripts.begin();
    for (auto it = scripts.begin(); it != scripts.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    duk_del_prop_index(c, -1, oldest->second.slot);
    if (lastWrapper.entry == &oldest->second) lastWrapper = {};
    for (auto& recent : recentScripts)
      if (recent.entry == &oldest->second) recent = {};
    scriptBytes -= oldest->first.size();
    scripts.erase(oldest);
  }
  duk_uarridx_t slot = nextSlot++;
  duk_dup(c, -2);
  void* function = duk_get_heapptr(c, -1);
  duk_put_prop_index(c, -2, slot);
  duk_pop(c);
  scriptBytes += key.size();
  scripts.emplace(std::string(key), CachedScript{slot, function, ++scriptUses});
}

}  // namespace web
