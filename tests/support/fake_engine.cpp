/*
 * Records the document loads and scripts it receives. Answers come from the answerer, then the
 * answer table, then empty text. Calls back into the host go through tasks posted on
 * RunLoop::main(). Those tasks capture alive_, a shared flag the destructor clears, so a task that
 * runs after the engine is gone touches neither this nor host_.
 */
#include "tests/support/fake_engine.h"

#include "platform/dispatch/dispatch.h"

namespace web {

FakeEngine::FakeEngine(EngineHost& host) : host_(host) {}

FakeEngine::~FakeEngine() { *alive_ = false; }

EngineFactory FakeEngine::factory() {
  return [](EngineHost& host) -> std::unique_ptr<Engine> { return std::make_unique<FakeEngine>(host); };
}

void FakeEngine::loadDocument(std::string html, ns::Ref<net::URL> url) {
  documents_.push_back(Document{std::move(html), std::move(url)});
  if (!finishesDocuments_) return;
  // index is the document count after this push. For two loads in a row the tasks carry 1 and 2,
  // and only the second finishes.
  size_t index = documents_.size();
  dispatch::RunLoop::main().post([this, alive = alive_, index] {
    // Only the document still shown finishes.
    if (*alive && documents_.size() == index) host_.documentDidFinish();
  });
}

std::string FakeEngine::evaluate(std::string_view script) { return evaluateScript(script).resultText(); }

Evaluation FakeEngine::evaluateScript(std::string_view script, size_t maxResultBytes) {
  scripts_.emplace_back(script);
  // The script is recorded before its failure is checked. A script that is both answered and
  // failed therefore fails.
  if (auto failure = failures_.find(script); failure != failures_.end())
    return {Evaluation::Status::Failed, failure->second};
  std::string text = answerFor(script);
  // An oversized result is replaced by its size, e.g. "70 bytes" under a 64-byte limit.
  if (text.size() > maxResultBytes) return {Evaluation::Status::TooLarge, std::to_string(text.size()) + " bytes"};
  return {Evaluation::Status::Ok, std::move(text)};
}

std::string FakeEngine::answerFor(std::string_view script) {
  if (answerer_) {
    if (auto result = answerer_(script)) return *result;
  }
  auto it = answers_.find(script);
  return it == answers_.end() ? std::string() : it->second;
}

bool FakeEngine::navigate(std::string_view url, NavigationType type, bool mainFrame) {
  // Relative URLs resolve against the most recently loaded document's URL. With no document the
  // base is null.
  ns::Ref<net::URL> base = documents_.empty() ? nullptr : documents_.back().url;
  auto target = net::URL::URLWithString(url, base);
  if (!target) return false;
  auto request = net::URLRequest::requestWithURL(target->absoluteURL());
  dispatch::RunLoop::main().post([this, alive = alive_, request, type, mainFrame] {
    if (*alive) host_.navigationRequested(request, type, mainFrame);
  });
  return true;
}

uint64_t FakeEngine::loadResource(std::string_view url, ResourceLoader::Completion done) {
  ns::Ref<net::URL> base = documents_.empty() ? nullptr : documents_.back().url;
  auto target = net::URL::URLWithString(url, base);
  if (!target) return 0;
  // A missing completion becomes a no-op, so the host always receives a callable. A URL that does
  // not parse returns 0 before the host is reached.
  if (!done) done = [](std::shared_ptr<const Resource>, ns::Ref<ns::Error>) {};
  return host_.loadResource(net::URLRequest::requestWithURL(target->absoluteURL()), std::move(done));
}

}  // namespace web
