// The real page engine: Duktape runs the scripts, gumbo parses the HTML.
//
// Every loaded document gets a fresh Duktape heap with the page globals of
// page_prelude.h; the HTML is parsed into a node list that is inserted into
// the script document in document order, running inline scripts as they come
// and stopping at each external script until it has loaded and run. After the
// last node: DOMContentLoaded; once the images, frames and dynamic scripts
// started so far have ended: the load event, then the host's
// documentDidFinish.
//
// Every entry into Duktape is a protected call, so a page's script errors are
// logged and never leave the engine. There is no bound on a script's running
// time: the packaged Duktape is built without its execution-timeout check.
#pragma once

#include <memory>

#include "platform/web/engine.h"

namespace web {

class DuktapeEngine final : public Engine {
 public:
  // Bytes one page's script heap may hold by default; allocations beyond
  // fail as a script error (RangeError) rather than exhausting the process.
  static constexpr size_t kHeapLimit = size_t{512} << 20;

  explicit DuktapeEngine(EngineHost& host, size_t heapLimit = kHeapLimit);
  ~DuktapeEngine() override;
  static EngineFactory factory(size_t heapLimit = kHeapLimit);

  void loadDocument(std::string html, ns::Ref<net::URL> url) override;
  void stopLoading() override;
  std::string evaluate(std::string_view script) override;

  struct Page;

 private:
  Page& currentPage();
  EngineHost& host_;
  size_t heapLimit_;
  std::shared_ptr<Page> page_;
};

}  // namespace web
