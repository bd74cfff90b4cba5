/*
 * Tests the notification and delegate-list helpers against small runtime classes registered in
 * this file. NoteListener records every notification delivered to its registered
 * `handleNotification:` selector, while QuietListener, Widget, WidgetX and Bystander register no
 * methods. Recorder appends `name:operation` entries to a journal vector owned by the DelegateTest
 * fixture, so a test can read back which delegates were called and in what order. Recorder's
 * equality follows `key` when it is non-negative, which lets the tests show that registration and
 * removal go by isEqual rather than by pointer identity.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brivel/model/NSObject+HYNotification.h"
#include "brivel/model/NSObject+HYObserver.h"
#include "platform/foundation/value.h"

// Hears notifications through its own "handleNotification:".
class NoteListener : public rt::Object {
  RT_CLASS(NoteListener, rt::Object)
 public:
  // Bound to `handleNotification:` below. The three vectors grow together, so index i in each
  // describes the i-th notification heard.
  void handle(rt::Ref<ns::Notification> n) {
    heard.push_back(n->name());
    senders.push_back(n->object());
    infos.push_back(n->userInfo());
  }
  std::vector<std::string> heard;
  std::vector<rt::Id> senders;
  std::vector<rt::Ref<ns::Dictionary>> infos;
};
// Without this selector registration, NoteListener would answer notifications the same way
// QuietListener does.
RT_DEFINE_CLASS(NoteListener, [](rt::ClassBuilder<NoteListener>& b) {
  b.method("handleNotification:", &NoteListener::handle);
})

// Observes without handling: the category's no-op answers.
class QuietListener : public rt::Object {
  RT_CLASS(QuietListener, rt::Object)
};
RT_DEFINE_CLASS_PLAIN(QuietListener)

class Widget : public rt::Object {
  RT_CLASS(Widget, rt::Object)
};
RT_DEFINE_CLASS_PLAIN(Widget)
class WidgetX : public rt::Object {
  RT_CLASS(WidgetX, rt::Object)
};
// WidgetX's name starts with Widget's, which the prefix cases use to show that the closing full
// stop stops `notify.Widget.` from matching WidgetX names.
RT_DEFINE_CLASS_PLAIN(WidgetX)

// A delegate that records every call in a shared journal. Delegates with the
// same `key` are equal.
class Recorder : public rt::Object {
  RT_CLASS(Recorder, rt::Object)
 public:
  Recorder() = default;
  Recorder(std::string name, std::vector<std::string>* journal, int key = -1)
      : name(std::move(name)), journal(journal), key(key) {}
  // Two Recorders are equal when they carry the same non-negative key, so keys 7 and 7 are equal
  // and 7 and 8 are not. A key of -1 falls back to identity, so an unkeyed recorder equals only
  // itself.
  bool isEqual(const rt::Object* other) const override {
    auto* r = dynamic_cast<const Recorder*>(other);
    if (r && key >= 0 && r->key == key) return true;
    return other == this;
  }
  // Keeps hash in step with isEqual: keyed recorders hash to their key, so any two that isEqual
  // calls equal also share a hash.
  size_t hash() const override { return key >= 0 ? static_cast<size_t>(key) : rt::Object::hash(); }

  void note(const std::string& what) {
    // A recorder built with the default constructor has no journal and records nothing.
    if (journal) journal->push_back(name + ":" + what);
  }
  void ping() {
    note("ping");
    // The hook runs after the journal entry, so a delegate that changes the list mid-broadcast
    // still logs its own ping first.
    if (onPing) onPing(*this);
  }
  void count(int n) { note("count " + std::to_string(n)); }
  // The delegate cases below expect ns::describe to render a nil argument as `(null)`.
  void take(rt::Id a) { note("take " + ns::describe(a)); }
  void takeTwo(rt::Id a, rt::Id b) { note("take " + ns::describe(a) + " " + ns::describe(b)); }
  void takeThree(rt::Id a, rt::Id b, rt::Id c) {
    note("take " + ns::describe(a) + " " + ns::describe(b) + " " + ns::describe(c));
  }

  std::string name;
  std::vector<std::string>* journal = nullptr;
  int key = -1;
  // Optional callback that the snapshot test uses to change the delegate list from inside a
  // broadcast.
  std::function<void(Recorder&)> onPing;
};
// Each colon stands for one argument: `take:` is bound to the one-argument take and
// `take:and:and:` to the three-argument takeThree.
RT_DEFINE_CLASS(Recorder, [](rt::ClassBuilder<Recorder>& b) {
  b.method("ping", &Recorder::ping)
      .method("count:", &Recorder::count)
      .method("take:", &Recorder::take)
      .method("take:and:", &Recorder::takeTwo)
      .method("take:and:and:", &Recorder::takeThree);
})

// Answers nothing of the above.
class Bystander : public rt::Object {
  RT_CLASS(Bystander, rt::Object)
};
// Placed in delegate lists to show that a broadcast skips delegates that do not answer its
// operation.
RT_DEFINE_CLASS_PLAIN(Bystander)

namespace {

using namespace HYNotification;
using namespace HYObserver;

// ---------------------------------------------------------------------------
// Notifications.

TEST(NotificationTest, ClassPrefixAndNameTests) {
  // A prefix is `notify.`, then the class name, then a closing full stop. The template form and
  // the class-object form give the same text.
  EXPECT_EQ(NOTIFICATION<Widget>(), "notify.Widget.");
  EXPECT_EQ(NOTIFICATION(WidgetX::classObject()), "notify.WidgetX.");

  // Each case checks whether a notification name is of a class's kind. The last name lacks the
  // closing full stop, so it is not of Widget's kind.
  struct Case {
    std::string name, prefix;
    bool kind;
  } cases[] = {
      {NOTIFICATION<Widget>() + "changed", NOTIFICATION<Widget>(), true},
      {NOTIFICATION<Widget>() + "changed", NOTIFICATION<WidgetX>(), false},
      // The closing full stop keeps a class from claiming a longer name's.
      {NOTIFICATION<WidgetX>() + "changed", NOTIFICATION<Widget>(), false},
      {"notify.Widget", NOTIFICATION<Widget>(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.prefix);
    EXPECT_EQ(isKindOf(*ns::Notification::notificationWithName(c.name), c.prefix), c.kind);
  }
  auto n = ns::Notification::notificationWithName("notify.Widget.changed");
  // `is` needs the whole name: neither the bare prefix nor the name with an extra full stop
  // matches.
  EXPECT_TRUE(is(*n, "notify.Widget.changed"));
  EXPECT_FALSE(is(*n, "notify.Widget."));
  EXPECT_FALSE(is(*n, "notify.Widget.changed."));
}

TEST(NotificationTest, ObserveHearsItsNameUntilUnobserved) {
  auto listener = std::make_shared<NoteListener>();
  auto poster = std::make_shared<Widget>();
  const std::string a = NOTIFICATION<Widget>() + "a", b = NOTIFICATION<Widget>() + "b";
  // Observation is per name, so the `unrelated` post below never reaches the listener.
  observeNotification(listener, a);
  observeNotification(listener, b);

  postNotificationName(poster, a);
  postNotificationName(poster, "unrelated");
  auto info = ns::dict({{"k", ns::str("v")}});
  // The long form passes the sender and user info explicitly, and both arrive unchanged in the
  // listener's vectors.
  postNotificationName(poster, b, poster, info);
  ASSERT_EQ(listener->heard, (std::vector<std::string>{a, b}));
  EXPECT_EQ(listener->senders[0], nullptr);  // the short form posts without a sender
  EXPECT_EQ(listener->senders[1], poster);
  EXPECT_EQ(listener->infos[1], info);

  // Dropping `a` leaves `b` observed, so only the second `b` post is heard, giving a, b, b.
  unobserveNotification(listener, a);
  postNotificationName(poster, a);
  postNotificationName(poster, b, poster);
  EXPECT_EQ(listener->heard, (std::vector<std::string>{a, b, b}));

  // With every name dropped, not even a post of a ready-made notification object is delivered, so
  // the count stays at 3.
  unobserveAllNotifications(listener);
  postNotification(poster, ns::Notification::notificationWithName(b));
  EXPECT_EQ(listener->heard.size(), 3u);
}

TEST(NotificationTest, GoneOrSilentObserversAndNilReceivers) {
  const std::string name = NOTIFICATION<Widget>() + "gone";
  auto survivor = std::make_shared<NoteListener>();
  {
    // `gone` is destroyed at the end of this block while still registered, and the post below must
    // cope with that without throwing.
    auto gone = std::make_shared<NoteListener>();
    observeNotification(gone, name);
  }
  auto quiet = std::make_shared<QuietListener>();
  observeNotification(quiet, name);  // answers with the category's no-op
  observeNotification(survivor, name);
  // One post reaches a destroyed observer, a silent one and a live one. Only the live NoteListener
  // records it.
  EXPECT_NO_THROW(postNotificationName(std::make_shared<Widget>(), name));
  EXPECT_EQ(survivor->heard, std::vector<std::string>{name});

  // Messages to nil do nothing.
  postNotificationName(nullptr, name);
  // A nil sender and a nil observer are both accepted without effect, so survivor still holds one
  // entry.
  observeNotification(nullptr, name);
  EXPECT_EQ(survivor->heard.size(), 1u);
  // Removes this test's registrations before the listeners are released.
  unobserveAllNotifications(survivor);
  unobserveAllNotifications(quiet);
}

// ---------------------------------------------------------------------------
// Delegate lists.

class DelegateTest : public testing::Test {
 protected:
  // Every recorder writes to this fixture's journal. The default key of -1 gives identity
  // equality.
  rt::Ref<Recorder> make(std::string name, int key = -1) { return std::make_shared<Recorder>(name, &journal, key); }
  std::vector<std::string> journal;
  // Each test gets a fresh owner, so delegate lists never carry over between tests.
  rt::Id owner = std::make_shared<Widget>();
};

TEST_F(DelegateTest, RegisterOnceAndDetachWhenEmpty) {
  auto a = make("a");
  // An owner has no list until its first accepted registration.
  EXPECT_EQ(getDelegates(owner), nullptr);
  EXPECT_FALSE(registerDelegate(owner, nullptr));
  EXPECT_EQ(getDelegates(owner), nullptr);  // no list for a refused registration

  EXPECT_TRUE(registerDelegate(owner, a));
  // A second registration of the same object is refused. The twin has no key, so it counts as a
  // different delegate.
  EXPECT_FALSE(registerDelegate(owner, a));
  EXPECT_TRUE(registerDelegate(owner, make("a twin")));  // a distinct delegate
  performDelegates(owner, "ping");
  EXPECT_EQ(journal, (std::vector<std::string>{"a:ping", "a twin:ping"}));

  journal.clear();
  // Keeps the current list so the test can later show that a new registration builds a different
  // list.
  auto first = getDelegates(owner);
  // Removing an unregistered delegate or nil leaves both entries in place.
  removeDelegate(owner, make("stranger"));
  removeDelegate(owner, nullptr);
  EXPECT_EQ(getDelegates(owner)->count(), 2u);
  // Removing the second entry, then `a`, empties the list. An empty list is detached, so
  // getDelegates answers nil.
  removeDelegate(owner, first->objectAtIndex(1));
  removeDelegate(owner, a);
  EXPECT_EQ(getDelegates(owner), nullptr);

  EXPECT_TRUE(registerDelegate(owner, a));
  EXPECT_NE(getDelegates(owner), first);  // a new list
  EXPECT_EQ(getDelegates(owner)->count(), 1u);
}

TEST_F(DelegateTest, EqualityIsTheDelegatesOwn) {
  // `one` and `same` share key 7 and are therefore equal; `other` has key 8.
  auto one = make("one", 7), same = make("same", 7), other = make("other", 8);
  EXPECT_TRUE(registerDelegate(owner, one));
  // Refused because `same` is equal to the already registered `one`.
  EXPECT_FALSE(registerDelegate(owner, same));
  EXPECT_TRUE(registerDelegate(owner, other));
  removeDelegate(owner, same);  // removes the equal one
  // Only `other` is left to answer the ping.
  performDelegates(owner, "ping");
  EXPECT_EQ(journal, std::vector<std::string>{"other:ping"});
}

TEST_F(DelegateTest, SetDelegatesReplacesAndDetaches) {
  // The Bystander does not answer `ping`, and nothing answers `noSuchOperation`, yet both
  // broadcasts finish without error.
  auto list = ns::array({make("x"), std::make_shared<Bystander>(), make("y")});
  setDelegates(owner, list);
  EXPECT_EQ(getDelegates(owner), list);
  performDelegates(owner, "ping");
  performDelegates(owner, "noSuchOperation");
  EXPECT_EQ(journal, (std::vector<std::string>{"x:ping", "y:ping"}));
  // Setting nil detaches the list, so the next broadcast reaches nobody and the journal stays at
  // two entries.
  setDelegates(owner, nullptr);
  EXPECT_EQ(getDelegates(owner), nullptr);
  performDelegates(owner, "ping");
  EXPECT_EQ(journal.size(), 2u);
  // Nil owners have no list.
  EXPECT_FALSE(registerDelegate(nullptr, make("z")));
  performDelegates(nullptr, "ping");
}

TEST_F(DelegateTest, TheListKeepsItsDelegatesAlive) {
  std::weak_ptr<Recorder> watch;
  {
    // The local reference ends with this block. The weak pointer shows that the list alone keeps
    // `a` alive until setDelegates drops it.
    auto a = make("a");
    watch = a;
    registerDelegate(owner, a);
  }
  ASSERT_FALSE(watch.expired());
  performDelegates(owner, "ping");
  EXPECT_EQ(journal, std::vector<std::string>{"a:ping"});
  setDelegates(owner, nullptr);
  EXPECT_TRUE(watch.expired());
}

TEST_F(DelegateTest, EveryDelegateGetsTheSameArguments) {
  registerDelegate(owner, make("a"));
  registerDelegate(owner, make("b"));
  // One argument list is shared by every delegate, so both log `count 7`.
  performDelegates(owner, "count:", {rt::Value(int64_t{7})});
  EXPECT_EQ(journal, (std::vector<std::string>{"a:count 7", "b:count 7"}));
  journal.clear();
  // A list too short for the operation is refused, not read past its end.
  performDelegates(owner, "take:and:", {rt::Value(rt::Id(ns::str("only")))});
  EXPECT_TRUE(journal.empty());
}

TEST_F(DelegateTest, BroadcastWalksASnapshot) {
  auto a = make("a"), b = make("b"), c = make("c"), late = make("late");
  // a removes itself, b removes c and registers a newcomer.
  a->onPing = [&](Recorder& self) { removeDelegate(owner, self.self()); };
  b->onPing = [&](Recorder&) {
    removeDelegate(owner, c);
    registerDelegate(owner, late);
  };
  registerDelegate(owner, a);
  registerDelegate(owner, b);
  registerDelegate(owner, c);
  std::weak_ptr<Recorder> watchA = a;
  // Once the caller's reference is gone, a's removal of itself during the broadcast drops its last
  // owner, which the weak pointer then confirms.
  a.reset();  // only the list holds a now

  // The broadcast calls a copy of the list taken beforehand. So c, removed by b, still gets its
  // ping, and late, added mid-broadcast, does not, giving a, b, c.
  performDelegates(owner, "ping");
  EXPECT_EQ(journal, (std::vector<std::string>{"a:ping", "b:ping", "c:ping"}));
  EXPECT_TRUE(watchA.expired());

  journal.clear();
  b->onPing = nullptr;
  // The next broadcast sees the changed list: a and c are gone and late is appended, so the order
  // is b, then late.
  performDelegates(owner, "ping");
  EXPECT_EQ(journal, (std::vector<std::string>{"b:ping", "late:ping"}));
}

TEST_F(DelegateTest, WithObjectPassesTheRealObjectsUpToTheDeclaredCount) {
  // A Bystander sits beside d, so each case also shows that delegates not answering the selector
  // are skipped.
  registerDelegate(owner, make("d"));
  registerDelegate(owner, std::make_shared<Bystander>());
  rt::Id x = ns::str("X"), y = ns::str("Y"), z = ns::str("Z");
  // Objects are passed only up to the selector's colon count and stop at the first nil. For
  // example, `take:and:and:` with x, y, nil, z gives X, Y and a nil third, and z is never passed.
  struct Case {
    const char* sel;
    rt::Id first;
    std::vector<rt::Id> further;
    std::string want;
  } cases[] = {
      {"take:", x, {}, "d:take X"},
      {"take:", x, {y, z}, "d:take X"},  // more objects than declared: the rest are not passed
      {"take:and:", x, {y}, "d:take X Y"},
      {"take:and:", x, {y, z}, "d:take X Y"},
      {"take:and:and:", x, {y, nullptr, z}, "d:take X Y (null)"},  // the list ends at nil
      {"take:and:", nullptr, {y}, "d:take (null) (null)"},  // a nil first object passes nothing
      {"ping", x, {y}, "d:ping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sel);
    journal.clear();
    // A throw fails the case; otherwise exactly one journal line is expected, from d alone.
    EXPECT_NO_THROW(performDelegates_withObject(owner, c.sel, c.first, c.further));
    EXPECT_EQ(journal, std::vector<std::string>{c.want});
  }
}

}  // namespace
