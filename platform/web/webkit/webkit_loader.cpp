// The program's side of the WebKit engine: finds and loads the engine's
// module on first use (webkit_module.h) and makes engines through its entry.
// Nothing here links WebKit or GTK.
//
// The module is looked for, in this order: at ZOLVAN_WEBKIT_ENGINE_MODULE
// when that is set (the file itself, and nowhere else), beside the running
// executable (where an installed program keeps it), and where the build wrote
// it (ZOLVAN_WEBKIT_ENGINE_MODULE_PATH).
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/format.h"
#include "platform/foundation/settings.h"
#include "platform/web/webkit/webkit_module.h"
#include "webkit_extension_path.h"

namespace web {

namespace {

std::filesystem::path besideExecutable() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path() / kWebKitEngineModuleFile;
}

// The module's entry, or the reason it cannot be had.
struct Loaded {
  const WebKitEngineModule* module = nullptr;
  std::string failure;
};

Loaded load() {
  std::vector<std::filesystem::path> candidates;
  if (const char* named = std::getenv("ZOLVAN_WEBKIT_ENGINE_MODULE"); named && *named) {
    candidates.emplace_back(named);
  } else {
    if (auto beside = besideExecutable(); !beside.empty()) candidates.push_back(beside);
    candidates.emplace_back(ZOLVAN_WEBKIT_ENGINE_MODULE_PATH);
  }
  std::error_code error;
  auto found = std::find_if(candidates.begin(), candidates.end(),
                            [&](const auto& path) { return std::filesystem::is_regular_file(path, error); });
  if (found == candidates.end()) return {nullptr, "the WebKit engine's module " + candidates.back().string() + " is missing"};
  // Bound at once (the module is linked with -z now): a symbol the program
  // does not offer stops the load here, with its name, not at a later call.
  void* handle = ::dlopen(found->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return {nullptr, "the WebKit engine's module cannot be loaded: " + std::string(why ? why : found->string())};
  }
  using Entry = const WebKitEngineModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kWebKitEngineModuleEntry));
  const WebKitEngineModule* module = entry ? entry() : nullptr;
  if (!module || module->version != kWebKitEngineModuleVersion)
    return {nullptr, "the WebKit engine's module " + found->string() + " is of another build"};
  return {module, ""};  // stays loaded for the process
}

const Loaded& loaded() {
  static const Loaded once = load();
  return once;
}

// The engine of a program whose module could not be loaded: it shows
// nothing and its evaluations fail, as the module's own engine does where
// WebKit cannot start.
class UnavailableEngine final : public Engine {
 public:
  void loadDocument(std::string, ns::Ref<net::URL>) override {}
  void stopLoading() override {}
  std::string evaluate(std::string_view) override { return ""; }
  Evaluation evaluateScript(std::string_view, size_t) override { return {Evaluation::Status::Failed, "no WebKit engine"}; }
};

std::unique_ptr<Engine> make(EngineHost& host, const WebKitEngine::Options& options) {
  const Loaded& module = loaded();
  if (module.module) return module.module->make(host, options);
  dispatch::systemLog("web: no WebKit engine: " + ns::escapedForLog(module.failure));
  return std::make_unique<UnavailableEngine>();
}

}  // namespace

WebKitEngine::Options WebKitEngine::optionsFromSettings() {
  Options options;
  double ms = ns::Settings::shared().number("web.scriptBudgetMs", 5000);
  options.scriptBudget = std::chrono::milliseconds(ms > 0 ? static_cast<int64_t>(std::min(ms, 86400000.0)) : 0);
  return options;
}

std::optional<std::string> WebKitEngine::initialize() {
  const Loaded& module = loaded();
  if (!module.module) return module.failure;
  // No GL for GDK (nor for WebKit's processes, which inherit it): pages are
  // drawn without hardware acceleration and GTK draws with cairo, while
  // setting up GL (a software one where there is no GPU) makes the start
  // slower by about a second on a busy machine.
  ::setenv("GDK_DEBUG", "gl-disable", 0);
  return module.module->initialize();
}

EngineFactory WebKitEngine::factory() {
  return [](EngineHost& host) { return make(host, optionsFromSettings()); };
}

EngineFactory WebKitEngine::factory(Options options) {
  return [options](EngineHost& host) { return make(host, options); };
}

}  // namespace web
