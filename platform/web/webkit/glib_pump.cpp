#include "platform/web/webkit/glib_pump.h"

#include <glib.h>

#include <algorithm>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace web::webkit {

namespace {

struct Registered {
  int fd;
  unsigned events;
  dispatch::RunLoop::SourceId source;
};

struct Pump {
  GMainContext* context = nullptr;
  std::vector<GPollFD> fds;
  std::vector<Registered> registered;
  dispatch::RunLoop::TimerId timer = 0;
  bool cyclePosted = false;
  int depth = 0;  // cycles and waits in progress

  // One GLib iteration without waiting: prepare, query, poll at once, check,
  // dispatch. Answers whether something was dispatched; leaves the
  // descriptors of the last query in `fds` and its time-out in `timeoutMs`.
  bool iterate(int& timeoutMs) {
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    gint count = 0;
    for (;;) {
      count = g_main_context_query(context, priority, &timeoutMs, fds.data(), static_cast<gint>(fds.size()));
      if (static_cast<size_t>(count) <= fds.size()) break;
      fds.resize(static_cast<size_t>(count));
    }
    fds.resize(static_cast<size_t>(count));
    for (auto& f : fds) f.revents = 0;
    if (!fds.empty()) g_poll(fds.data(), static_cast<guint>(fds.size()), 0);
    bool ready = g_main_context_check(context, priority, fds.data(), static_cast<gint>(fds.size()));
    if (ready) g_main_context_dispatch(context);
    return ready;
  }

  void cycle() {
    cyclePosted = false;
    if (depth > 0) return;  // a wait in progress iterates the context itself
    ++depth;
    int timeoutMs = -1;
    bool busy = false;
    // A bounded number of rounds, so that the run loop's own work goes on
    // while GLib stays busy; the rest follows in a posted cycle.
    for (int round = 0; round < 16; ++round) {
      busy = iterate(timeoutMs);
      if (!busy) break;
    }
    --depth;
    if (busy) {
      post();
      return;
    }
    registerSources(timeoutMs);
  }

  void post() {
    if (cyclePosted) return;
    cyclePosted = true;
    dispatch::RunLoop::main().post([this] { cycle(); });
  }

  void registerSources(int timeoutMs) {
    auto& loop = dispatch::RunLoop::main();
    // Descriptors: drop the ones GLib no longer polls, add the new ones.
    std::vector<Registered> keep;
    for (auto& r : registered) {
      bool wanted = std::any_of(fds.begin(), fds.end(), [&](const GPollFD& f) {
        return f.fd == r.fd && eventsOf(f) == r.events;
      });
      if (wanted) {
        keep.push_back(r);
      } else {
        loop.removeFdSource(r.source);
      }
    }
    registered = std::move(keep);
    for (const auto& f : fds) {
      unsigned events = eventsOf(f);
      if (!events) continue;
      bool known = std::any_of(registered.begin(), registered.end(),
                               [&](const Registered& r) { return r.fd == f.fd && r.events == events; });
      if (known) continue;
      auto source = loop.addFdSource(f.fd, events, [this](unsigned) { cycle(); });
      registered.push_back(Registered{f.fd, events, source});
    }
    if (timer) loop.cancelTimer(timer);
    timer = 0;
    if (timeoutMs == 0) {
      post();
    } else if (timeoutMs > 0) {
      timer = loop.addTimer(static_cast<uint64_t>(timeoutMs), 0, [this] {
        timer = 0;
        cycle();
      });
    }
  }

  static unsigned eventsOf(const GPollFD& f) {
    unsigned events = 0;
    if (f.events & (G_IO_IN | G_IO_PRI | G_IO_HUP | G_IO_ERR)) events |= dispatch::RunLoop::kReadable;
    if (f.events & G_IO_OUT) events |= dispatch::RunLoop::kWritable;
    return events;
  }
};

Pump* gPump = nullptr;  // main thread; lives for the process

gboolean wakeUp(gpointer) { return G_SOURCE_REMOVE; }

}  // namespace

void GLibPump::install() {
  if (gPump) return;
  gPump = new Pump;
  gPump->context = g_main_context_default();
  g_main_context_acquire(gPump->context);
  gPump->post();
}

bool GLibPump::waitUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline,
                         const std::function<bool()>& serve) {
  if (!gPump) return done();
  ++gPump->depth;
  bool ok = done();
  while (!ok) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (serve) {
      for (int round = 0; round < 16 && g_main_context_iteration(gPump->context, FALSE); ++round) {
      }
      bool served = serve();
      ok = done();
      if (served || ok) continue;
    }
    guint wake = g_timeout_add(static_cast<guint>(std::min<int64_t>(left.count() + 1, 60000)), wakeUp, nullptr);
    g_main_context_iteration(gPump->context, TRUE);
    GSource* source = g_main_context_find_source_by_id(gPump->context, wake);
    if (source) g_source_destroy(source);
    ok = done();
  }
  --gPump->depth;
  // The context's descriptors may have changed meanwhile.
  gPump->post();
  return ok;
}

void GLibPump::poke() {
  if (gPump) gPump->post();
}

}  // namespace web::webkit
