/*
 * Simulates the map kit: location and search clients whose fixes and answers are pushed in from
 * outside through the service object that made them. The service owns one State holding the API
 * key, weak references to the location clients it made, and the search requests still waiting in
 * arrival order. Clients hold only a weak reference to that State, so the service alone keeps it
 * alive. A fix or failure goes to each location client whose updates run; a search call only
 * queues its request, and answerSearch or failSearch later takes the oldest waiting request of a
 * kind and delivers to its client. The API key changes only the trace wording here.
 */
#include "platform/kits/simulated_amap.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "platform/foundation/trace.h"

namespace kits {

namespace {

// Every message from this file starts with "amap " inside the shared "kit" category.
void trace(const std::string& text) { ns::Trace::emit("kit", "amap " + text); }

}  // namespace

namespace {
// Declared ahead so State::running can name this type before its definition below.
class SimulatedLocationClient;
}  // namespace

struct SimulatedMapServices::State {
  // A queued search: the kind is matched against answers, the client is held weakly so prune can
  // drop a released client's request, and the request is handed back with the answer.
  struct Waiting {
    SearchKind kind;
    std::weak_ptr<SearchClient> client;
    rt::Id request;
  };
  std::string key;
  // Weak, so the service never keeps a client alive; expired entries stay until the next prune.
  std::vector<std::weak_ptr<LocationClient>> locationClients;
  // takeWaiting scans from the front, so within each kind the oldest request is answered first.
  std::deque<Waiting> waiting;

  // Called before lookups and counts, so a released client is never picked or counted.
  void prune() {
    std::erase_if(locationClients, [](const auto& c) { return c.expired(); });
    std::erase_if(waiting, [](const Waiting& w) { return w.client.expired(); });
  }
  // Defined after SimulatedLocationClient is complete, since it downcasts to it.
  std::vector<Ref<SimulatedLocationClient>> running();
};

namespace {

// The using declarations make the delivery methods public so the service can push fixes and
// failures; starting and stopping only trace.
class SimulatedLocationClient final : public LocationClient {
  RT_CLASS(SimulatedLocationClient, LocationClient)
 public:
  SimulatedLocationClient() = default;
  explicit SimulatedLocationClient(std::weak_ptr<SimulatedMapServices::State> state) : state_(std::move(state)) {}

  using LocationClient::deliverFailure;
  using LocationClient::deliverLocation;

 protected:
  void didStartUpdating() override {
    auto state = state_.lock();
    // When the service is gone, the lock fails and the "(no API key)" note is left off.
    trace(std::string("location start") + (state && state->key.empty() ? " (no API key)" : ""));
  }
  void didStopUpdating() override { trace("location stop"); }

 private:
  std::weak_ptr<SimulatedMapServices::State> state_;
};

class SimulatedSearchClient final : public SearchClient {
  RT_CLASS(SimulatedSearchClient, SearchClient)
 public:
  SimulatedSearchClient() = default;
  explicit SimulatedSearchClient(std::weak_ptr<SimulatedMapServices::State> state) : state_(std::move(state)) {}

  void reGeocodeSearch(const Ref<ReGeocodeSearchRequest>& request) override {
    wait(SearchKind::ReverseGeocode, request);
  }
  void geocodeSearch(const Ref<GeocodeSearchRequest>& request) override { wait(SearchKind::Geocode, request); }
  void poiKeywordsSearch(const Ref<POIKeywordsSearchRequest>& request) override { wait(SearchKind::Keywords, request); }

  using SearchClient::deliver;
  using SearchClient::deliverFailure;

 private:
  // A null request, or a service already destroyed, queues nothing, so no answer or failure ever
  // reaches that call.
  void wait(SearchKind kind, const rt::Id& request) {
    auto state = state_.lock();
    if (!request || !state) return;
    trace("search " + std::string(searchKindName(kind)) + (state->key.empty() ? " (no API key)" : ""));
    // The client records itself weakly through self(), so a queued request does not keep it alive.
    state->waiting.push_back({kind, rt::cast<SearchClient>(self()), request});
  }

  std::weak_ptr<SimulatedMapServices::State> state_;
};

}  // namespace

SimulatedMapServices::SimulatedMapServices() : state_(std::make_shared<State>()) {}

void SimulatedMapServices::setApiKey(std::string key) {
  trace(key.empty() ? "apiKey cleared" : "apiKey set");
  state_->key = std::move(key);
}

std::string SimulatedMapServices::apiKey() const { return state_->key; }

Ref<LocationClient> SimulatedMapServices::makeLocationClient() {
  // Pruning here keeps the list from growing with dead entries across repeated client creation.
  state_->prune();
  auto client = std::make_shared<SimulatedLocationClient>(state_);
  state_->locationClients.push_back(client);
  return client;
}

// Search clients are not listed in State; they reach it only through the requests they queue.
Ref<SearchClient> SimulatedMapServices::makeSearchClient() { return std::make_shared<SimulatedSearchClient>(state_); }

// The location clients whose updates run now.
std::vector<Ref<SimulatedLocationClient>> SimulatedMapServices::State::running() {
  // The static downcast relies on makeLocationClient being the only code shown that adds entries.
  prune();
  std::vector<Ref<SimulatedLocationClient>> out;
  for (const auto& weak : locationClients)
    if (auto client = std::static_pointer_cast<SimulatedLocationClient>(weak.lock()); client && client->isUpdating())
      out.push_back(client);
  return out;
}

namespace {

// clients(1) gives "(1 client)", clients(3) gives "(3 clients)".
std::string clients(size_t n) { return "(" + std::to_string(n) + (n == 1 ? " client)" : " clients)"); }

}  // namespace

size_t SimulatedMapServices::deliverFix(Coordinate coordinate, double horizontalAccuracy) {
  // Traced before it is delivered, so that what the clients do with it
  // follows in the trace.
  auto running = state_->running();
  trace("location fix " + clients(running.size()));
  // One Location object is built and handed to every running client.
  auto location = Location::make(coordinate, horizontalAccuracy);
  size_t heard = 0;
  for (const auto& client : running)
    if (client->deliverLocation(location)) ++heard;
  return heard;
}

size_t SimulatedMapServices::deliverLocationFailure(const std::string& reason) {
  auto running = state_->running();
  trace("location failure " + clients(running.size()));
  // The error is built once with the reason text and shared by all running clients.
  auto error = ns::Error::make(LocationClient::kErrorDomain, LocationClient::kErrorLocateFailed, reason);
  size_t heard = 0;
  for (const auto& client : running)
    if (client->deliverFailure(error)) ++heard;
  return heard;
}

namespace {

// Takes the oldest waiting request of the kind off the list.
std::optional<SimulatedMapServices::State::Waiting> takeWaiting(SimulatedMapServices::State& state, SearchKind kind) {
  // Pruning first stops a released client's request from being taken ahead of a live one.
  state.prune();
  auto it = std::find_if(state.waiting.begin(), state.waiting.end(), [kind](const auto& w) { return w.kind == kind; });
  if (it == state.waiting.end()) return std::nullopt;
  // Copied before erase, because erase invalidates the iterator.
  auto waiting = *it;
  state.waiting.erase(it);
  return waiting;
}

}  // namespace

bool SimulatedMapServices::answerSearch(SearchKind kind, const Ref<ns::Dictionary>& answer) {
  // The request leaves the list before delivery, so each request is answered or failed at most
  // once.
  auto waiting = takeWaiting(*state_, kind);
  std::string name(searchKindName(kind));
  if (!waiting) {
    trace("search " + name + " answer: no request waits");
    return false;
  }
  auto client = std::static_pointer_cast<SimulatedSearchClient>(waiting->client.lock());
  // A client gone since the prune makes this return false without a trace line.
  if (!client) return false;
  trace("search " + name + " answered");
  // Each kind parses the JSON with its own converter and casts the stored request to the matching
  // request type.
  switch (kind) {
    case SearchKind::ReverseGeocode:
      client->deliver(rt::cast<ReGeocodeSearchRequest>(waiting->request), reGeocodeResponseFromJSON(answer));
      break;
    case SearchKind::Geocode:
      client->deliver(rt::cast<GeocodeSearchRequest>(waiting->request), geocodeResponseFromJSON(answer));
      break;
    case SearchKind::Keywords:
      client->deliver(rt::cast<POIKeywordsSearchRequest>(waiting->request), poiResponseFromJSON(answer));
      break;
  }
  return true;
}

bool SimulatedMapServices::failSearch(SearchKind kind, const std::string& reason) {
  auto waiting = takeWaiting(*state_, kind);
  std::string name(searchKindName(kind));
  if (!waiting) {
    trace("search " + name + " failure: no request waits");
    return false;
  }
  auto client = std::static_pointer_cast<SimulatedSearchClient>(waiting->client.lock());
  if (!client) return false;
  trace("search " + name + " failed");
  // The failure carries the search kit's domain and failed code with the given reason.
  client->deliverFailure(waiting->request,
                         ns::Error::make(SearchClient::kErrorDomain, SearchClient::kErrorFailed, reason));
  return true;
}

size_t SimulatedMapServices::waitingSearches(SearchKind kind) const {
  // Pruning first keeps requests of released clients out of the count.
  state_->prune();
  return static_cast<size_t>(
      std::count_if(state_->waiting.begin(), state_->waiting.end(), [kind](const auto& w) { return w.kind == kind; }));
}

}  // namespace kits

// Pairs with the RT_CLASS declarations inside the two client classes.
RT_DEFINE_CLASS_PLAIN(kits::SimulatedLocationClient);
RT_DEFINE_CLASS_PLAIN(kits::SimulatedSearchClient);
