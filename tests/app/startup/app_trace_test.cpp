// The app binary's trace: a failed first page is said once on standard
// error, whatever else the trace does.
#include "app/startup/AppTrace.h"

#include <gtest/gtest.h>

#include "platform/foundation/trace.h"

namespace {

// see() returns text only for the first page outcome that is a failure. A successful load first
// silences it for good, a failure coded -999 (cancelled) is passed over, and a repeated failure is
// said only once.
TEST(FirstPageWatchTest, OnlyTheFirstPagesFailureIsSaidAndOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> said;
  };
  // In "no outcome", neither "page load ..." nor "eval page loaded ..." counts as an outcome, so
  // nothing is said.
  const Case cases[] = {
      {"a failure first",
       {"app launched", "page load http://127.0.0.1:1/?from=iOS",
        "page load failed http://127.0.0.1:1/: Couldn't connect to server (-1004)",
        "page load failed http://127.0.0.1:1/: Couldn't connect to server (-1004)"},
       {"zolvan_app: the first page failed to load: http://127.0.0.1:1/: Couldn't connect to server (-1004)"}},
      {"a load first", {"page loaded http://h/", "page load failed http://h/next: Not Found (-1011)"}, {}},
      {"a cancelled load, then a failure",
       {"page load failed http://h/: cancelled (-999)", "page load failed http://h/next: Not Found (-1011)"},
       {"zolvan_app: the first page failed to load: http://h/next: Not Found (-1011)"}},
      {"no outcome", {"page load http://h/?from=iOS", "eval page loaded http://h/"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_trace::FirstPageWatch watch;
    std::vector<std::string> said;
    for (const std::string& line : c.lines)
      if (auto text = watch.see(line)) said.push_back(*text);
    EXPECT_EQ(said, c.said);
  }
}

// After install, the kept sink receives every trace line as "<category> <text>", and the error
// sink receives only the first-page failure message built from that line.
TEST(AppTraceTest, TheSinkKeepsEveryLineAndSaysAFailedFirstPage) {
  std::vector<std::string> kept, errors;
  app_trace::install(false, [&](const std::string& line) { kept.push_back(line); },
                     [&](const std::string& line) { errors.push_back(line); });
  ns::Trace::emit("page", "load failed http://127.0.0.1:1/: refused (-1004)");
  ns::Trace::emit("page", "loaded http://127.0.0.1:1/");
  // Detaches the sink so later trace lines cannot reach lambdas that hold references to this
  // test's local vectors.
  ns::Trace::setSink(nullptr);
  EXPECT_EQ(kept, (std::vector<std::string>{"page load failed http://127.0.0.1:1/: refused (-1004)",
                                            "page loaded http://127.0.0.1:1/"}));
  EXPECT_EQ(errors,
            (std::vector<std::string>{"zolvan_app: the first page failed to load: http://127.0.0.1:1/: refused (-1004)"}));
}

}  // namespace
