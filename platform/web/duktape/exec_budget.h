// The script budget of the Duktape build: how long one entry into the engine
// may run script before Duktape ends it.
//
// The engine layer opens a BudgetScope around every entry into a page's
// script context. The outermost scope on a thread sets the deadline (nested
// entries run within it); Duktape checks it every 256k bytecode instructions,
// at every return from a native function and every 4096 steps inside the
// built-ins that can run long on a small input (budget_hooks.h) and, once it
// has passed, throws a RangeError ("execution timeout") that a script may
// catch but that is thrown again at every later check until the script has
// left the engine. What one built-in call does between two checks is work
// linear in the bytes it reads or writes, bounded by the page's heap limit.
#pragma once

#include <chrono>
#include <string>

namespace web::duk {

class BudgetScope {
 public:
  // A budget of zero or less means no limit.
  explicit BudgetScope(std::chrono::milliseconds budget);
  ~BudgetScope();
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

  // Whether the budget of the outermost scope has run out and Duktape was
  // told so: the script that ran was ended by the budget.
  bool expired() const;
  bool outermost() const { return outermost_; }

 private:
  bool outermost_;
};

// Whether the script running on this thread has been ended by its budget
// (or by its heap, below).
bool budgetExpired();

// Whether an allocation of the script running on this thread failed even
// after the engine's collections: its heap is spent. The script is then
// ended as one past its budget is (budgetExpired() answers true too).
bool heapExhausted();

// Where the script ended by its budget was when the budget ran out: its
// innermost script function's file name and line ("input, line 3"); empty
// when not known (or not ended).
std::string budgetStoppedAt();

}  // namespace web::duk
