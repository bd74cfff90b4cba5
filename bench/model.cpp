// HYObject building: 1,000 dictionaries (a text, three numbers, a nested
// model, an array of models) turned into models by the reflective build from
// its property plan kept per class (the object's map asked at every build,
// every value through the setter key-value assignment sends), against code
// written for the class that reads the same keys by hand, side by side in
// rounds (bench/side_by_side.h). Prints models per second for both and a
// last line "ratio: X" (reflective time over hand-written time, the median
// of the rounds; goal: at most 5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
#include "brivel/log/HYLogger.h"
#include "brivel/model/HYObject.h"

namespace {

constexpr int kCorpusSize = 1000;

class BenchAddress : public HYObject {
  RT_CLASS(BenchAddress, HYObject)
 public:
  rt::Ref<ns::String> street;
  int zip = 0;
};

class BenchPerson : public HYObject {
  RT_CLASS(BenchPerson, HYObject)
 public:
  rt::Ref<ns::String> name;
  int age = 0;
  double score = 0;
  bool vip = false;
  rt::Ref<BenchAddress> home;
  rt::Ref<ns::Array> friends;
};

}  // namespace

RT_DEFINE_CLASS(BenchAddress, [](rt::ClassBuilder<BenchAddress>& b) {
  b.property("street", &BenchAddress::street, "C,N");
  b.property("zip", &BenchAddress::zip);
})
RT_DEFINE_CLASS(BenchPerson, [](rt::ClassBuilder<BenchPerson>& b) {
  b.property("name", &BenchPerson::name, "C,N");
  b.property("age", &BenchPerson::age);
  b.property("score", &BenchPerson::score);
  b.property("vip", &BenchPerson::vip);
  b.property("home", &BenchPerson::home);
  b.property("friends", &BenchPerson::friends);
  b.classMethod("friends_class", [] { return rt::ClassRef{&BenchAddress::classObject()}; });
})

namespace {

rt::Ref<ns::Dictionary> address(int i) {
  return ns::dict({{"street", ns::str("Street " + std::to_string(i))}, {"zip", ns::num(10000 + i)}});
}

const std::vector<rt::Ref<ns::Dictionary>>& corpus() {
  static const std::vector<rt::Ref<ns::Dictionary>> items = [] {
    std::vector<rt::Ref<ns::Dictionary>> out;
    for (int i = 0; i < kCorpusSize; ++i)
      out.push_back(ns::dict({{"id", ns::num(i)},
                              {"name", ns::str("Person " + std::to_string(i))},
                              {"age", ns::num(20 + i % 50)},
                              {"score", ns::num(i * 0.5)},
                              {"vip", ns::boolean(i % 3 == 0)},
                              {"home", address(i)},
                              {"friends", ns::array({address(i + 1), address(i + 2)})}}));
    return out;
  }();
  return items;
}

// What a class without reflection would do: each key by hand.
rt::Ref<BenchAddress> handAddress(const rt::Ref<ns::Dictionary>& d) {
  auto a = std::make_shared<BenchAddress>();
  if (auto s = ns::as<ns::String>(d->objectForKey("street"))) a->street = ns::str(s->utf8());
  if (auto n = ns::as<ns::Number>(d->objectForKey("zip"))) a->zip = n->intValue();
  return a;
}

rt::Ref<BenchPerson> handPerson(const rt::Ref<ns::Dictionary>& d) {
  auto p = std::make_shared<BenchPerson>();
  if (auto s = ns::as<ns::String>(d->objectForKey("name"))) p->name = ns::str(s->utf8());
  if (auto n = ns::as<ns::Number>(d->objectForKey("age"))) p->age = n->intValue();
  if (auto n = ns::as<ns::Number>(d->objectForKey("score"))) p->score = n->doubleValue();
  if (auto n = ns::as<ns::Number>(d->objectForKey("vip"))) p->vip = n->boolValue();
  if (auto h = ns::as<ns::Dictionary>(d->objectForKey("home"))) p->home = handAddress(h);
  if (auto list = ns::as<ns::Array>(d->objectForKey("friends"))) {
    std::vector<rt::Id> items;
    for (const rt::Id& item : list->items())
      if (auto f = ns::as<ns::Dictionary>(item)) items.push_back(handAddress(f));
    p->friends = ns::Array::make(std::move(items));
  }
  if (rt::Id id = d->objectForKey("id")) p->objectId = ns::str(ns::describe(id));
  return p;
}

void BM_HYObject(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& d : corpus()) benchmark::DoNotOptimize(HYObject::objectFromDictionary<BenchPerson>(d));
  state.SetItemsProcessed(state.iterations() * kCorpusSize);
}
BENCHMARK(BM_HYObject);

void BM_handWritten(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& d : corpus()) benchmark::DoNotOptimize(handPerson(d));
  state.SetItemsProcessed(state.iterations() * kCorpusSize);
}
BENCHMARK(BM_handWritten);

// Both builds must make the same models, or the comparison means nothing.
bool corpusAgrees() {
  for (const auto& d : corpus()) {
    auto a = HYObject::objectFromDictionary<BenchPerson>(d);
    auto b = handPerson(d);
    if (!a || !a->toDictionary()->isEqual(b->toDictionary().get())) {
      std::fprintf(stderr, "the builds disagree on %s\n", d->description().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ns::registerValueClasses();
  BenchPerson::classObject();
  if (!corpusAgrees()) return 1;
  return bench::compare(argc, argv,
                        {{"model build", "BM_HYObject", "BM_handWritten", "hand-written", kCorpusSize, "models"}});
}
