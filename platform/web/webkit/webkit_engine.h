// The page engine on WebKit (WebKitGTK 6.0): pages run in a real browser
// engine, in WebKit's own processes, behind the same Engine interface as the
// headless Duktape engine.
//
// Every http(s) load of WebKit goes through a loopback proxy of the engine
// (its network session's proxy), which loads it through the web view:
// EngineHost::loadResource, so the resource hooks, the URL protocols
// (interception), the cookie store and the loader see each request once,
// with its method, headers and body, and WebKit gets the server's answer.
// WebKit keeps its own navigation, history, content handling and origins:
// the web view hands it requests (loadRequest) and hears of the main
// frame's start, commit, finish and failure. Navigations the page starts are
// decided by the web view's delegate in WebKit's policy decision, in a task
// of their own. Nothing is ever downloaded, and page dialogs are answered at
// once without being shown.
//
// Scripts run in the web process, so the app stays responsive while a page
// computes. An evaluation waits for its answer by iterating the GLib
// context and the seam's run-loop mode (kSeamRunLoopMode): the page's
// requests are served, no other task of the run loop runs meanwhile, and
// the engine's signals that arrive are queued to the run loop. A web
// process that has not answered within the script budget (an evaluation, or
// a probe sent while the page is idle) is ended with one log line naming
// the page, and a document it had not finished is reported failed; afterwards
// evaluations fail at once, nothing of that page reaches the web view, and
// the next loadDocument() starts a fresh process.
//
// GTK needs a display: initialize() opens it (DISPLAY; a virtual one such as
// Xvfb serves). WebKit's own process sandbox (bubblewrap) stays on where it
// can start (web_process_sandbox.h). Main thread only.
//
// The engine's code is a module of its own (libzolvan_webkit_engine.so,
// webkit_module.h), the one part of the program linked with WebKitGTK:
// initialize() loads it on first use, so a program that never chooses WebKit
// loads none of WebKit, GTK or their libraries. The module takes the
// program's own libraries (runtime, foundation, dispatch, net, web) from the
// program itself, which exports them. Programs reach the engine only through
// initialize(), factory(), optionsFromSettings() and its virtual members: the
// rest is defined in the module alone.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/web/engine.h"

namespace web {

class WebKitEngine : public Engine {
 public:
  // The setting that chooses the app's engine ("webkit" or "duktape").
  static constexpr const char* kEngineSetting = "web.engine";

  struct Options {
    // How long the web process may take to answer (web.scriptBudgetMs);
    // zero or less: no limit.
    std::chrono::milliseconds scriptBudget{5000};
    // The size of the window the page is drawn in.
    int width = 375;
    int height = 667;
  };
  static Options optionsFromSettings();

  // Loads the engine's module, opens the display and sets up GTK, WebKit and
  // the GLib pump, once per process; answers the reason when the engine
  // cannot run here (also when the module cannot be loaded).
  static std::optional<std::string> initialize();
  // initialize()'s work inside the module, once it is loaded.
  static std::optional<std::string> initializeLoaded();
  // Engines made with optionsFromSettings(); initialize() must have
  // succeeded.
  static EngineFactory factory();
  static EngineFactory factory(Options options);

  WebKitEngine(EngineHost& host, Options options);
  ~WebKitEngine() override;

  void loadDocument(std::string html, ns::Ref<net::URL> url) override;
  bool loadsRequests() const override;
  void loadRequest(ns::Ref<net::URLRequest> request) override;
  bool canGoBack() const override;
  void goBack() override;
  void stopLoading() override;
  std::string evaluate(std::string_view script) override;
  Evaluation evaluateScript(std::string_view script, size_t maxResultBytes = SIZE_MAX) override;
  bool savePNG(const std::string& path, std::string* error) override;

  // Whether the page's web process was ended for not answering (until the
  // next loadDocument()).
  virtual bool webProcessEnded() const;
  // The port of the loopback proxy all of WebKit's http(s) loads go
  // through (for tests that try it from outside WebKit).
  virtual int proxyPortForTesting() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace web
