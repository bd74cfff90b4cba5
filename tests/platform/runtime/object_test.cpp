// Associated values, method exchange, named exceptions and the
// uncaught-exception path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"

namespace {

// An object with a copy of its own, to tell copy from retain.
class Note : public rt::Object {
  RT_CLASS(Note, rt::Object)
 public:
  std::string text;
  // Returns a new Note with " (copy)" appended, so a copied association differs from the original
  // both in identity and in text.
  rt::Id copy() const override {
    auto n = std::make_shared<Note>();
    n->text = text + " (copy)";
    return n;
  }
};

// Its destructor writes to another object's associations, as a value being
// replaced may do while the association table is being changed.
class Tattler : public rt::Object {
  // When destroyed it adds an entry to its owner's associations, which re-enters the owner's table
  // from inside the replacement of one of its values.
  RT_CLASS(Tattler, rt::Object)
 public:
  std::weak_ptr<rt::Object> owner;
  ~Tattler() override {
    // Only the address of this static is used, as a key that no other entry shares.
    static char gone;
    // The owner is held weakly, so a Tattler that outlives its owner writes nothing.
    if (auto o = owner.lock()) o->setAssociatedObject(&gone, std::make_shared<Note>(), AssociationPolicy::Retain);
  }
};

// Swapping subjects: each test changes its own classes only.
class Speaker : public rt::Object {
  // Speaker and Greeter have identical operations but separate families, so the exchange tested on
  // one family cannot disturb the other test.
  RT_CLASS(Speaker, rt::Object)
};
class LoudSpeaker : public Speaker {
  RT_CLASS(LoudSpeaker, Speaker)
};
class OtherSpeaker : public Speaker {
  RT_CLASS(OtherSpeaker, Speaker)
};

class Greeter : public rt::Object {
  RT_CLASS(Greeter, rt::Object)
};
class LoudGreeter : public Greeter {
  RT_CLASS(LoudGreeter, Greeter)
};

}  // namespace

RT_DEFINE_CLASS_PLAIN(Note)
RT_DEFINE_CLASS_PLAIN(Tattler)
RT_DEFINE_CLASS_PLAIN(LoudSpeaker)
RT_DEFINE_CLASS_PLAIN(OtherSpeaker)
RT_DEFINE_CLASS_PLAIN(LoudGreeter)

namespace {
// Operations answer their text through a CString so no value class is needed.
rt::Imp answering(std::string text) {
  // Ignores the receiver and the arguments. It answers a CString built from the text captured by
  // value, so each returned operation keeps its own copy.
  return [text](const rt::Id&, std::span<const rt::Value>) -> rt::Value { return rt::CString{text}; };
}
}  // namespace

RT_DEFINE_CLASS(Speaker, [](rt::ClassBuilder<Speaker>& b) {
  // "*@:" declares a char-string result and no arguments beyond self and the selector.
  b.rawMethod("hello", "*@:", answering("hello"));
  b.rawMethod("bye", "*@:", answering("bye"));
})
RT_DEFINE_CLASS(Greeter, [](rt::ClassBuilder<Greeter>& b) {
  b.rawMethod("hello", "*@:", answering("hello"));
  b.rawMethod("bye", "*@:", answering("bye"));
})

namespace {

using Policy = rt::Object::AssociationPolicy;

// Sends sel with no arguments and reads the CString it answers; a null text reads as "(null)". A
// result that is not a CString makes std::get throw.
std::string said(const rt::Id& obj, const char* sel) {
  auto text = std::get<rt::CString>(rt::send(obj, sel)).text;
  return text ? *text : "(null)";
}

TEST(Associations, PoliciesHoldCopyOrReferWeakly) {
  static char key;
  struct Case {
    Policy policy;
    bool keepsAlive;
    bool copies;
  };
  // Assign neither keeps the value alive nor copies it. The retain policies store the same object
  // and keep it alive. The copy policies store and keep alive a copy made through Note::copy.
  const Case cases[] = {
      {Policy::Assign, false, false},        {Policy::RetainNonatomic, true, false},
      {Policy::Retain, true, false},         {Policy::CopyNonatomic, true, true},
      {Policy::Copy, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    // A fresh holder per case keeps each policy's entry separate from the previous ones.
    auto holder = std::make_shared<rt::Object>();
    auto note = std::make_shared<Note>();
    note->text = "n";
    std::weak_ptr<Note> watch = note;
    holder->setAssociatedObject(&key, note, c.policy);

    auto got = rt::cast<Note>(holder->getAssociatedObject(&key));
    ASSERT_TRUE(got);
    EXPECT_EQ(got == note, !c.copies);
    EXPECT_EQ(got->text, c.copies ? "n (copy)" : "n");
    // Dropping this local reference leaves the holder's entry as the only possible owner of what
    // was stored.
    got.reset();

    note.reset();
    // For the copy policies the original dies even though something is kept alive, because the
    // holder owns the copy. For Copy, keepsAlive is true and copies is true, so expired must be
    // true.
    EXPECT_EQ(watch.expired(), !c.keepsAlive || c.copies);
    // A dead assign target reads as nil rather than a dangling object.
    EXPECT_EQ(holder->getAssociatedObject(&key) != nullptr, c.keepsAlive);
  }
}

// Keys are compared by address, so the two static chars name two entries. Setting nil under keyA
// removes only that entry, and removeAssociatedObjects clears the rest.
TEST(Associations, KeysByIdentityAndNilRemoves) {
  static char keyA, keyB;
  auto holder = std::make_shared<rt::Object>();
  auto a = std::make_shared<Note>(), b = std::make_shared<Note>();
  holder->setAssociatedObject(&keyA, a, Policy::Retain);
  holder->setAssociatedObject(&keyB, b, Policy::Retain);
  EXPECT_EQ(holder->getAssociatedObject(&keyA), a);
  EXPECT_EQ(holder->getAssociatedObject(&keyB), b);
  holder->setAssociatedObject(&keyA, nullptr, Policy::Retain);
  EXPECT_EQ(holder->getAssociatedObject(&keyA), nullptr);
  EXPECT_EQ(holder->getAssociatedObject(&keyB), b);
  holder->removeAssociatedObjects();
  EXPECT_EQ(holder->getAssociatedObject(&keyB), nullptr);
}

TEST(Associations, ReplacedValueIsReleasedOutsideTheTableLock) {
  static char key;
  auto holder = std::make_shared<rt::Object>();
  {
    // Leaving this scope drops the local reference, so the association becomes the Tattler's last
    // owner and replacing it runs the destructor.
    auto tattler = std::make_shared<Tattler>();
    tattler->owner = holder;
    holder->setAssociatedObject(&key, tattler, Policy::Retain);
  }
  // Replacing destroys the tattler, whose destructor writes to holder: this
  // must neither deadlock nor lose the new value.
  auto fresh = std::make_shared<Note>();
  // The destructor's write goes under a different key, so the value stored under key must still
  // read back as fresh afterwards.
  holder->setAssociatedObject(&key, fresh, Policy::Retain);
  EXPECT_EQ(holder->getAssociatedObject(&key), fresh);
}

TEST(Associations, RawPoliciesReadAsThePlatformReadsThem) {
  struct Case {
    uintptr_t raw;
    Policy policy;
  };
  // Besides the recognized raw values, 2 and 770 must read as Assign, as the last two rows
  // require.
  const Case cases[] = {{0, Policy::Assign},   {1, Policy::RetainNonatomic}, {3, Policy::CopyNonatomic},
                        {769, Policy::Retain}, {771, Policy::Copy},          {2, Policy::Assign},
                        {770, Policy::Assign}};
  for (const auto& c : cases) EXPECT_EQ(rt::Object::policyFromRaw(c.raw), c.policy) << c.raw;
}

TEST(MethodExchange, InSubclassLeavesTheSuperclassAlone) {
  auto base = Speaker::classObject().createInstance();
  auto loud = LoudSpeaker::classObject().createInstance();
  auto sibling = OtherSpeaker::classObject().createInstance();
  // The exchange gives LoudSpeaker entries of its own for both inherited selectors and swaps
  // those. Speaker and the sibling subclass keep the original behaviour.
  ASSERT_TRUE(LoudSpeaker::classObject().exchangeOwnInstanceMethods("hello", "bye"));
  EXPECT_EQ(said(loud, "hello"), "bye");
  EXPECT_EQ(said(loud, "bye"), "hello");
  EXPECT_EQ(said(base, "hello"), "hello");
  EXPECT_EQ(said(sibling, "hello"), "hello");
  // The subclass now has entries of its own, with the inherited encodings.
  EXPECT_EQ(LoudSpeaker::classObject().ownInstanceMethod("hello")->typeEncoding(), "*@:");
  // "shout" is answered nowhere, so the exchange fails. The previous swap stays in place and no
  // entry is added for the unknown name.
  EXPECT_FALSE(LoudSpeaker::classObject().exchangeOwnInstanceMethods("hello", "shout"));
  EXPECT_EQ(said(loud, "hello"), "bye");
  EXPECT_EQ(LoudSpeaker::classObject().ownInstanceMethod("shout"), nullptr);
}

TEST(MethodExchange, WhereDefinedReachesEverySubclass) {
  auto base = Greeter::classObject().createInstance();
  auto loud = LoudGreeter::classObject().createInstance();
  // Looked up through LoudGreeter, both records are Greeter's own entries. Swapping them therefore
  // changes Greeter and every subclass that inherits them, and the second exchange on the same
  // records restores them.
  rt::exchangeImplementations(LoudGreeter::classObject().instanceMethod("hello"),
                              LoudGreeter::classObject().instanceMethod("bye"));
  EXPECT_EQ(said(base, "hello"), "bye");
  EXPECT_EQ(said(loud, "hello"), "bye");
  rt::exchangeImplementations(Greeter::classObject().instanceMethod("hello"),
                              Greeter::classObject().instanceMethod("bye"));
  EXPECT_EQ(said(base, "hello"), "hello");

  // Replacing in the subclass answers the inherited implementation and leaves
  // the superclass alone.
  rt::Imp old = LoudGreeter::classObject().replaceInstanceMethod("hello", answering("HELLO"), "*@:");
  ASSERT_TRUE(old);
  // The old implementation can be called directly with a receiver and an empty argument list.
  EXPECT_EQ(std::get<rt::CString>(old(loud, {})).text, "hello");
  EXPECT_EQ(said(loud, "hello"), "HELLO");
  EXPECT_EQ(said(base, "hello"), "hello");
  // This time the subclass already has its own entry, so the returned implementation is the
  // "HELLO" one installed just before.
  rt::Imp previous = LoudGreeter::classObject().replaceInstanceMethod("hello", answering("hi"), "*@:");
  EXPECT_EQ(std::get<rt::CString>(previous(loud, {})).text, "HELLO");
}

TEST(NamedException, CarriesNameReasonUserInfoAndCallStack) {
  auto info = std::make_shared<Note>();
  try {
    // raise throws an rt::Exception carrying the name, the reason and the user-info object.
    rt::raise("HYTestException", "it broke", info);
    FAIL() << "no exception";
  } catch (const rt::Exception& e) {
    EXPECT_EQ(e.name(), "HYTestException");
    EXPECT_EQ(e.reason(), "it broke");
    EXPECT_EQ(e.userInfo(), info);
    // what() joins name and reason with ": ".
    EXPECT_STREQ(e.what(), "HYTestException: it broke");
    ASSERT_FALSE(e.callStackSymbols().empty());
    EXPECT_EQ(e.callStackSymbols().size(), e.callStackReturnAddresses().size());
    // Each frame line gives its index, an image name, a 16-hex-digit address, a symbol and "+
    // offset". There is one symbol line per return address.
    EXPECT_THAT(e.callStackSymbols()[0], ::testing::MatchesRegex("0   [^ ]+ +0x[0-9a-f]{16} .+ \\+ [0-9]+"));
    EXPECT_THAT(e.callStackSymbols()[1], ::testing::StartsWith("1   "));
  }
}

TEST(UncaughtExceptionDeathTest, ReachesTheHandlerThenEndsTheProcess) {
  // The threadsafe style runs the death statement in a freshly started child. The handler and the
  // hook are therefore installed inside the statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        rt::setUncaughtExceptionHandler(
            [](const rt::Exception& e) { std::fprintf(stderr, "handler saw %s\n", e.name().c_str()); });
        rt::installTerminateHook();
        // Escaping a noexcept function ends the process with the exception
        // still current, as an exception nobody catches does.
        []() noexcept { rt::raise(rt::kRangeException, "index 9 beyond bounds"); }();
      },
      "handler saw NSRangeException\n\\*\\*\\* Terminating app due to uncaught exception 'NSRangeException', "
      "reason: 'index 9 beyond bounds'");
}

// Declared noreturn so that a noexcept lambda can throw a non-runtime exception through it.
[[noreturn]] void throwPlain() { throw std::runtime_error("plain"); }

TEST(UncaughtExceptionDeathTest, OtherExceptionsKeepTheirOwnEnding) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text is the standard library's terminate message for std::runtime_error, so the
  // hook must let exceptions other than rt::Exception end as they would without it.
  EXPECT_DEATH(
      {
        rt::setUncaughtExceptionHandler([](const rt::Exception&) { std::fprintf(stderr, "handler called\n"); });
        rt::installTerminateHook();
        []() noexcept { throwPlain(); }();
      },
      "terminate called after throwing an instance of 'std::runtime_error'");
}

TEST(UncaughtException, HandlerCanBeReadAndCleared) {
  bool called = false;
  rt::setUncaughtExceptionHandler([&called](const rt::Exception&) { called = true; });
  auto h = rt::uncaughtExceptionHandler();
  ASSERT_TRUE(h);
  // Calling the read-back handler runs the lambda just set, which shows the getter returns that
  // same callable. Setting nullptr leaves an empty handler that tests false.
  h(rt::Exception("N", "R"));
  EXPECT_TRUE(called);
  rt::setUncaughtExceptionHandler(nullptr);
  EXPECT_FALSE(rt::uncaughtExceptionHandler());
}

}  // namespace
