// The WebKit engine's module (libzolvan_webkit_engine.so) as the program
// loads it: the file's name, its one exported entry point and what that
// answers. The module and the program that loads it are built together, from
// one tree; the entry's version tells a module with another form of the entry
// apart.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/web/webkit/webkit_engine.h"

namespace web {

struct WebKitEngineModule {
  // kWebKitEngineModuleVersion of the module's build.
  int version;
  // WebKitEngine::initializeLoaded().
  std::optional<std::string> (*initialize)();
  // A new engine; initialize() must have succeeded.
  std::unique_ptr<Engine> (*make)(EngineHost& host, const WebKitEngine::Options& options);
};

inline constexpr int kWebKitEngineModuleVersion = 1;
inline constexpr const char* kWebKitEngineModuleFile = "libzolvan_webkit_engine.so";
// extern "C" const WebKitEngineModule* zolvan_webkit_engine_module();
inline constexpr const char* kWebKitEngineModuleEntry = "zolvan_webkit_engine_module";

}  // namespace web
