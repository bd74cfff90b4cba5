// Drives the main thread's GLib context (g_main_context_default(), where
// GTK and WebKit deliver their events) from the platform's main run loop.
//
// After every GLib iteration the pump asks the context for its descriptors
// and its next time-out, and registers them with the main run loop as
// descriptor sources and one timer; when one of them fires, the run loop
// calls the pump, which polls the descriptors without waiting, dispatches
// what is ready and registers the new set. So WebKit's events are handled
// between the run loop's own tasks, never inside one.
//
// waitUntil() is the other way in: it iterates the GLib context (no task,
// timer or source of the run loop runs, but for what the caller's `serve`
// runs itself) until a condition holds or a deadline passes; the engine
// waits for its web process's answers there.
//
// Main thread only.
#pragma once

#include <chrono>
#include <functional>

namespace web::webkit {

class GLibPump {
 public:
  // Takes the default GLib context for the main thread and starts driving
  // it from the main run loop; later calls do nothing.
  static void install();
  // Iterates the GLib context until `done` holds or `deadline` passes;
  // answers done()'s last value. With `serve`, each turn also calls it after
  // GLib's ready events: it answers whether it did work of its own (then the
  // wait does not sleep in GLib before the next turn).
  static bool waitUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline,
                        const std::function<bool()>& serve = {});
  // Dispatches what is ready now and registers the context's descriptors
  // again (after the context was iterated elsewhere).
  static void poke();
};

}  // namespace web::webkit
