// SIGINT and SIGTERM, heard whatever the main thread is doing.
//
// The signals are blocked in every thread and taken by a thread of their own,
// so a main thread held by a long task (a page's script, a large document)
// cannot make the process deaf to them. At the first one the main run loop is
// asked to stop (a task posted to it); when the process has not ended
// `grace` later, or when a second signal comes first, it ends at once as if
// killed by that signal, with one line on standard error, written without
// waiting (dropped when a pipe nobody reads or a stopped terminal would make
// it wait, as it may hold the main thread too). Nothing here knows what runs
// on the main thread.
#pragma once

#include <chrono>
#include <functional>

namespace dispatch {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts later: call it in main before any thread of ours starts. A thread
// that a library started earlier, with them unblocked, hands them on (a
// handler) to the thread that takes them.
void blockStopSignals();

// Starts the thread that takes the signals; `askToStop` runs on the main run
// loop at the first one (once the loop runs: before that, the grace ends the
// process). Call once, right after blockStopSignals() and before anything
// that may wait (opening a FIFO, reading a terminal): until the watcher runs,
// the blocked signals go unheard.
void watchStopSignals(std::function<void()> askToStop, std::chrono::milliseconds grace);

}  // namespace dispatch
