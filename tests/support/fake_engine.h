// A page engine for unit tests: it runs no script. It records every script
// evaluated and every document loaded, answers scripted results, finishes
// each document in a task of its own, and lets a test start what a page
// would start (navigations, resource loads) through the same host calls the
// real engine makes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/web/engine.h"

namespace web {

class FakeEngine final : public Engine {
 public:
  struct Document {
    std::string html;
    ns::Ref<net::URL> url;
  };

  explicit FakeEngine(EngineHost& host);
  ~FakeEngine() override;
  // Makes FakeEngines; reach a view's with static_cast<FakeEngine&>(view.engine()).
  static EngineFactory factory();

  void loadDocument(std::string html, ns::Ref<net::URL> url) override;
  void stopLoading() override { ++stopCount_; }
  std::string evaluate(std::string_view script) override;
  // Records and answers like evaluate(); a script given a failure fails.
  Evaluation evaluateScript(std::string_view script, size_t maxResultBytes = SIZE_MAX) override;

  // Answers: the answerer first (when it gives a value), then the answer
  // set for the exact script text, then "".
  void answer(std::string script, std::string result) { answers_[std::move(script)] = std::move(result); }
  void setAnswerer(std::function<std::optional<std::string>(std::string_view script)> answerer) {
    answerer_ = std::move(answerer);
  }
  // The script fails (throws) with this error text; evaluate() answers "".
  void fail(std::string script, std::string error) { failures_[std::move(script)] = std::move(error); }
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  void clearEvaluatedScripts() { scripts_.clear(); }
  const std::vector<Document>& loadedDocuments() const { return documents_; }
  int stopCount() const { return stopCount_; }
  // Whether each loaded document finishes by itself (the default) or waits
  // for finishDocument().
  void setFinishesDocuments(bool finishes) { finishesDocuments_ = finishes; }
  void finishDocument() { host_.documentDidFinish(); }

  // What a page would start. A navigation is decided in a posted task, as
  // from a page's script; a relative URL is resolved against the current
  // document. Answers false when the text is no URL.
  bool navigate(std::string_view url, NavigationType type = NavigationType::Other, bool mainFrame = true);
  // A resource of the page, through the host's hooks.
  uint64_t loadResource(std::string_view url, ResourceLoader::Completion done = nullptr);
  EngineHost& host() { return host_; }

 private:
  std::string answerFor(std::string_view script);

  EngineHost& host_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<std::string> scripts_;
  std::map<std::string, std::string, std::less<>> answers_;
  std::map<std::string, std::string, std::less<>> failures_;
  std::function<std::optional<std::string>(std::string_view)> answerer_;
  std::vector<Document> documents_;
  bool finishesDocuments_ = true;
  int stopCount_ = 0;
};

}  // namespace web
