// The entry point of the WebKit engine's module (webkit_module.h).
#include "platform/web/webkit/webkit_module.h"

// Returns one static table, built on the first call, holding the module's version, its one-time
// initializer and a factory that makes a WebKitEngine for a host and options.
extern "C" __attribute__((visibility("default"))) const web::WebKitEngineModule* zolvan_webkit_engine_module() {
  static const web::WebKitEngineModule entry{
      web::kWebKitEngineModuleVersion,
      &web::WebKitEngine::initializeLoaded,
      [](web::EngineHost& host, const web::WebKitEngine::Options& options) -> std::unique_ptr<web::Engine> {
        return std::make_unique<web::WebKitEngine>(host, options);
      },
  };
  return &entry;
}
