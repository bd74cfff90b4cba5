// Invocations by name: argument indexes, range errors, narrowing on the way
// in and the return value on the way out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"

namespace {

// The operation adds its int to total, stores its float in last and answers the running total.
// That makes repeated invocations, narrowed arguments and the returned value all visible
// afterwards.
class Counter : public rt::Object {
  RT_CLASS(Counter, rt::Object)
 public:
  int total = 0;
  float last = 0;
  int add(int n, float f) {
    total += n;
    last = f;
    return total;
  }
};

}  // namespace

// The encoding for add:scaled: is derived from the member's C++ signature: an int result, then an
// int and a float. Invocation narrows stored arguments to exactly these types.
RT_DEFINE_CLASS(Counter, [](rt::ClassBuilder<Counter>& b) { b.method("add:scaled:", &Counter::add); })

namespace {

// Calls f and requires an rt::Exception with the given name whose reason contains reasonPattern as
// a regex. The default empty pattern matches any reason, and a return without throwing is recorded
// as a failure.
void expectRaises(const char* name, const std::function<void()>& f, const char* reasonPattern = "") {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const rt::Exception& e) {
    EXPECT_EQ(e.name(), name);
    EXPECT_THAT(e.reason(), ::testing::ContainsRegex(reasonPattern));
  }
}

// Each test gets a fresh Counter with total 0. It also gets an invocation built from that
// instance's signature for add:scaled:, so no state carries over between tests.
struct InvocationTest : ::testing::Test {
  rt::Id counter = Counter::classObject().createInstance();
  std::shared_ptr<rt::Invocation> inv =
      rt::Invocation::withSignature(rt::Invocation::signatureFor(counter, "add:scaled:"));
};

TEST_F(InvocationTest, IndexesSelfOperationThenArguments) {
  ASSERT_TRUE(inv);
  // The four slots are the target at index 0, the selector at 1 and the two declared parameters at
  // 2 and 3.
  EXPECT_EQ(inv->methodSignature().numberOfArguments(), 4u);
  inv->setTarget(counter);
  inv->setSelector("add:scaled:");
  // 0x100000003 does not fit in an int, so only its low 32 bits survive the store; that is why
  // argument 2 reads back as 3.
  inv->setArgument(int64_t{0x100000003}, 2);  // narrowed to int as it is stored
  inv->setArgument(1.1, 3);                   // narrowed to float
  EXPECT_EQ(inv->getArgument(0), rt::Value(counter));
  EXPECT_EQ(inv->getArgument(1), rt::Value(rt::Selector{"add:scaled:"}));
  EXPECT_EQ(inv->getArgument(2), rt::Value(int64_t{3}));
  EXPECT_EQ(inv->getArgument(3), rt::Value(static_cast<double>(1.1f)));
  EXPECT_EQ(inv->target(), counter);
  EXPECT_EQ(inv->selector(), "add:scaled:");
  inv->retainArguments();
  // Both runs use the stored 3, so total goes 3 then 6; returnValue holds only the latest result,
  // 6.
  inv->invoke();
  inv->invoke();
  EXPECT_EQ(inv->returnValue(), rt::Value(int64_t{6}));
  EXPECT_EQ(rt::cast<Counter>(counter)->last, 1.1f);

  auto other = Counter::classObject().createInstance();
  // The same stored arguments run against a fresh instance whose total starts at 0. It ends at 3
  // while counter keeps its 6.
  inv->invokeWithTarget(other);
  EXPECT_EQ(rt::cast<Counter>(other)->total, 3);
}

TEST_F(InvocationTest, IndexesPastTheSignatureRaiseRangeErrors) {
  // The message gives the accepted range -1 through 3; 4 is one past the last argument.
  expectRaises(rt::kRangeException, [&] { inv->setArgument(int64_t{1}, 4); }, "index \\(4\\) out of bounds \\[-1, 3\\]");
  expectRaises(rt::kRangeException, [&] { inv->setArgument(int64_t{1}, 100); });
  expectRaises(rt::kRangeException, [&] { inv->getArgument(4); });
  EXPECT_NO_THROW(inv->getArgument(3));
}

TEST_F(InvocationTest, UnsetArgumentsReachTheOperationAsZero) {
  inv->setTarget(counter);
  inv->setSelector("add:scaled:");
  // With nothing stored in slots 2 and 3, add receives 0 and 0.0f, so total stays 0 and that is
  // the answer.
  inv->invoke();
  EXPECT_EQ(inv->returnValue(), rt::Value(int64_t{0}));
}

TEST_F(InvocationTest, AnArgumentThatDoesNotFitIsRefusedWhenRun) {
  inv->setTarget(counter);
  inv->setSelector("add:scaled:");
  // setArgument stores the object without checking it against the int slot. The mismatch is only
  // raised by invoke, before add runs, which is why total is still 0.
  inv->setArgument(rt::Value(counter), 2);  // an object for an int
  EXPECT_EQ(inv->getArgument(2), rt::Value(counter));
  expectRaises(rt::kInvalidArgumentException, [&] { inv->invoke(); }, "does not fit its type i");
  EXPECT_EQ(rt::cast<Counter>(counter)->total, 0);
}

TEST(Invocation, SignaturesOnlyForAnsweredOperations) {
  auto counter = Counter::classObject().createInstance();
  // A selector the class does not answer and a nil target both yield no signature. Building an
  // invocation from no signature also gives null rather than an empty invocation.
  EXPECT_EQ(rt::Invocation::signatureFor(counter, "subtract:"), nullptr);
  EXPECT_EQ(rt::Invocation::signatureFor(nullptr, "add:scaled:"), nullptr);
  EXPECT_EQ(rt::Invocation::withSignature(nullptr), nullptr);
  // "i" is the int result encoding derived from add's signature.
  EXPECT_EQ(Counter::classObject().instanceMethodSignature("add:scaled:")->methodReturnType(), "i");
  EXPECT_EQ(Counter::classObject().instanceMethodSignature("nothing"), nullptr);
}

TEST(Invocation, AnOperationAddedWithoutEncodingTakesArgumentsAsGiven) {
  // A replacement made without a type encoding, as the platform allows.
  auto& cls = Counter::classObject();
  rt::ValueList seen;
  // The replacement has an empty encoding, so the class answers the selector but offers no
  // signature, and no Invocation can be built for it. send hands the values over unchanged: the
  // double 2.5 is not narrowed.
  cls.replaceInstanceMethod("untyped:", [&seen](const rt::Id&, std::span<const rt::Value> args) -> rt::Value {
    seen.assign(args.begin(), args.end());
    return {};
  }, "");
  auto counter = cls.createInstance();
  EXPECT_TRUE(rt::respondsTo(counter, "untyped:"));
  EXPECT_EQ(rt::Invocation::signatureFor(counter, "untyped:"), nullptr);
  rt::send(counter, "untyped:", {rt::Value(2.5), rt::Value(int64_t{4})});
  EXPECT_THAT(seen, ::testing::ElementsAre(rt::Value(2.5), rt::Value(int64_t{4})));
}

}  // namespace
