#include "platform/web/duktape/exec_budget.h"

#include <duktape.h>
#include <time.h>

namespace web::duk {

namespace {

// The coarse monotonic clock: a few milliseconds of resolution, far finer
// than any budget, and cheaper to read than the precise one at every entry
// into the engine.
struct Clock {
  using time_point = std::chrono::steady_clock::time_point;
  static time_point now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

// The deadline of the outermost scope on this thread; engines run on the
// main thread, but nothing here depends on which thread it is.
struct Budget {
  int depth = 0;
  bool limited = false;
  bool expired = false;
  bool heapExhausted = false;
  Clock::time_point deadline{};
  std::string stoppedAt;
};
thread_local Budget tBudget;

}  // namespace

BudgetScope::BudgetScope(std::chrono::milliseconds budget) : outermost_(tBudget.depth == 0) {
  if (outermost_) {
    tBudget.limited = budget.count() > 0;
    tBudget.expired = false;
    tBudget.heapExhausted = false;
    tBudget.stoppedAt.clear();
    if (tBudget.limited) tBudget.deadline = Clock::now() + budget;
  }
  ++tBudget.depth;
}

BudgetScope::~BudgetScope() {
  --tBudget.depth;
  if (outermost_) {
    tBudget.limited = false;
    tBudget.expired = false;
  }
}

bool BudgetScope::expired() const { return tBudget.expired; }

bool budgetExpired() { return tBudget.depth > 0 && tBudget.expired; }

bool heapExhausted() { return tBudget.depth > 0 && tBudget.heapExhausted; }

std::string budgetStoppedAt() { return budgetExpired() ? tBudget.stoppedAt : std::string(); }

}  // namespace web::duk

// Checked inside Duktape's native code (budget_hooks.h): only the check that
// first finds the deadline passed answers 1; once the script is marked
// expired, the executor's own check throws again and again.
extern "C" int zolvan_duk_budget_passed(void) {
  using web::duk::tBudget;
  if (!tBudget.limited || tBudget.expired || web::duk::Clock::now() < tBudget.deadline) return 0;
  tBudget.expired = true;
  return 1;
}

// From Duktape's failure of an allocation (budget_hooks.h): the executor
// throws at its next instruction and keeps throwing, so a script that catches
// the error cannot go on.
extern "C" void zolvan_duk_heap_exhausted(void) {
  using web::duk::tBudget;
  if (tBudget.depth == 0) return;
  tBudget.heapExhausted = true;
  tBudget.expired = true;
}

extern "C" int zolvan_duk_budget_expired(void) { return web::duk::budgetExpired() ? 1 : 0; }

// Duktape's executor asks this (budget_hooks.h): 2 the first time the
// deadline is found passed, 1 at every check after it, 0 before.
extern "C" int zolvan_duk_exec_timeout_check(void*) {
  using web::duk::tBudget;
  if (tBudget.expired) return 1;  // keeps throwing until the script has left
  if (!tBudget.limited || web::duk::Clock::now() < tBudget.deadline) return 0;
  tBudget.expired = true;
  return 2;
}

extern "C" void zolvan_duk_budget_note_where(const char* file, long line) {
  using web::duk::tBudget;
  if (tBudget.depth == 0 || !tBudget.stoppedAt.empty()) return;
  tBudget.stoppedAt = std::string(file && *file ? file : "a script") + ", line " + std::to_string(line);
}
