// The automatic coder: each type letter's coder entry and log line, the
// types it does not code, custom getters, and the round trip through a keyed
// archive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "brivel/model/NSObject+HYCoding.h"
#include "platform/foundation/keyed_archive.h"

using testing::HasSubstr;

namespace {

// One property per type letter of the coder's table, and a few it skips.
class AutoCoded : public rt::Object {
  // Derives from rt::Object rather than HYObject, so archiving it goes through the coder entries
  // that CodingTest::SetUp registers for this class.
  RT_CLASS(AutoCoded, rt::Object)
 public:
  // Set to 4000000000 in the round trip, which is above the largest int, so the "int" log line
  // shows the value in full rather than wrapped negative.
  unsigned int u = 0;
  int i = 0;
  // 5000000000 needs more than 32 bits, which checks that the "longlong" entry keeps the whole
  // value.
  long long q = 0;
  unsigned long long uq = 0;
  // Read back through its value member; both the encode and decode logs are expected to treat it
  // as a long long.
  rt::Long32 l;
  // A char is coded under the BOOL entry, so only small values such as the 1 used here are
  // expected to survive.
  char c = 0;
  bool b = false;
  // The encode log prints 2.5 as "2" and the float 1.25 as "1", showing only the whole part, while
  // the decode line prints "2.500000"; the value itself comes back exact.
  double d = 0;
  float f = 0;
  rt::Ref<ns::String> text;
  // A short has no entry in the coder's table: encoding and decoding each log "undefined", and the
  // round trip returns 0 instead of the 9 that was set.
  short s = 0;
  // A struct-typed property, also outside the table; its logged type text is cut to "{CGRect={".
  rt::Rect frame;
  bool hidden = false;  // custom getter "isHidden": not encoded
};

// Its registered coder makes two passes, one naming AutoCoded for the inherited properties and one
// for its own, because each pass codes only a single class's own properties.
class AutoCodedLeaf : public AutoCoded {
  RT_CLASS(AutoCodedLeaf, AutoCoded)
 public:
  rt::Ref<ns::String> leafOnly;
};

}  // namespace

// The attribute texts follow the runtime's property encoding: "C,N" gives copy and nonatomic, and
// "GisHidden" gives a custom getter, which the encoder skips.
RT_DEFINE_CLASS(AutoCoded, [](rt::ClassBuilder<AutoCoded>& b) {
  b.property("u", &AutoCoded::u);
  b.property("i", &AutoCoded::i);
  b.property("q", &AutoCoded::q);
  b.property("uq", &AutoCoded::uq);
  b.property("l", &AutoCoded::l);
  b.property("c", &AutoCoded::c);
  b.property("b", &AutoCoded::b);
  b.property("d", &AutoCoded::d);
  b.property("f", &AutoCoded::f);
  b.property("text", &AutoCoded::text, "C,N");
  b.property("s", &AutoCoded::s);
  b.property("frame", &AutoCoded::frame);
  b.property("hidden", &AutoCoded::hidden, "N,GisHidden");
})
RT_DEFINE_CLASS(AutoCodedLeaf, [](rt::ClassBuilder<AutoCodedLeaf>& b) {
  b.property("leafOnly", &AutoCodedLeaf::leafOnly, "C,N");
})

class CodingTest : public LogCaptureTest {
 protected:
  // Every test archives through these registrations, so they are made afresh before each test
  // runs.
  void SetUp() override {
    LogCaptureTest::SetUp();
    // Archived through the automatic coder, the leaf with both classes.
    ns::KeyedArchiver::registerCodableClass(
        AutoCoded::classObject(),
        [](const rt::Id& o, ns::Coder& coder) { HYCoding::encodeAutoWithCoder(o, coder); },
        [](const rt::Id& o, ns::Coder& coder) -> rt::Id {
          // decodeAutoWithAutoCoder fills the object it is given in place, so the decode hook
          // returns that same object.
          HYCoding::decodeAutoWithAutoCoder(o, coder);
          return o;
        });
    ns::KeyedArchiver::registerCodableClass(
        AutoCodedLeaf::classObject(),
        [](const rt::Id& o, ns::Coder& coder) {
          // The inherited class is coded first and the leaf's own properties second; decoding
          // below keeps the same order, and OwnPropertiesOnlyPerClass checks that both sets come
          // back.
          HYCoding::encodeAutoWithCoder(o, coder, AutoCoded::classObject());
          HYCoding::encodeAutoWithCoder(o, coder);
        },
        [](const rt::Id& o, ns::Coder& coder) -> rt::Id {
          HYCoding::decodeAutoWithAutoCoder(o, coder, AutoCoded::classObject());
          HYCoding::decodeAutoWithAutoCoder(o, coder);
          return o;
        });
  }
};

TEST_F(CodingTest, RoundTripWithTheLogTable) {
  auto o = std::make_shared<AutoCoded>();
  o->u = 4000000000u;
  o->i = -5;
  o->q = 5000000000LL;
  o->uq = 6000000000ULL;
  o->l = -7;
  o->c = 1;
  o->b = true;
  o->d = 2.5;
  o->f = 1.25f;
  o->text = ns::str("hi");
  o->s = 9;
  o->frame = rt::Rect{{1, 2}, {3, 4}};
  o->hidden = true;

  auto data = ns::KeyedArchiver::archivedDataWithRootObject(o);
  ASSERT_TRUE(data);
  // 64-bit and unsigned values are written in full.
  for (const char* line :
       {"Encode AutoCoded u int value:4000000000", "Encode AutoCoded i int value:-5",
        "Encode AutoCoded q longlong value:5000000000", "Encode AutoCoded uq longlong value:6000000000",
        "Encode AutoCoded l longlong value:-7", "Encode AutoCoded c BOOL value:1", "Encode AutoCoded b BOOL value:1",
        "Encode AutoCoded d double value:2", "Encode AutoCoded f double value:1", "Encode AutoCoded text  value:hi",
        "Encode Return Value Type undefined in AutoCoded, s for s",
        "Encode Return Value Type undefined in AutoCoded, frame for {CGRect={"})
    EXPECT_TRUE(logged(line)) << line;
  // Each line carries the logger's function-and-line prefix.
  EXPECT_TRUE(logged("encodeProperty #"));
  // The custom getter's property is skipped without a line.
  EXPECT_FALSE(logged("hidden"));

  // Cleared so that the decode lines checked below cannot be matched by encode lines already in
  // the log.
  log.clear();
  auto back = rt::cast<AutoCoded>(ns::KeyedUnarchiver::unarchiveObjectWithData(data));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->u, 4000000000u);
  EXPECT_EQ(back->i, -5);
  EXPECT_EQ(back->q, 5000000000LL);
  EXPECT_EQ(back->uq, 6000000000ULL);
  EXPECT_EQ(back->l.value, -7);
  EXPECT_EQ(back->c, 1);
  EXPECT_TRUE(back->b);
  EXPECT_EQ(back->d, 2.5);
  EXPECT_EQ(back->f, 1.25f);
  EXPECT_EQ(back->text->utf8(), "hi");
  EXPECT_EQ(back->s, 0);  // not coded
  // The setter exists, so decoding sets it from the absent entry.
  EXPECT_FALSE(back->hidden);
  // Decode lines differ from encode lines in their spacing and value labels: unsigned, ll, bool,
  // double and object values are each logged under their own label.
  for (const char* line :
       {"Decode AutoCoded u   unsigned intValue:4000000000", "Decode AutoCoded i  intValue:-5",
        "Decode AutoCoded q  llValue:5000000000", "Decode AutoCoded c  boolValue:1",
        "Decode AutoCoded d  doubleValue:2.500000", "Decode AutoCoded text  value(NSString):hi",
        "Decode Argument Value Type undefined in AutoCoded, s for s"})
    EXPECT_TRUE(logged(line)) << line;
}

TEST_F(CodingTest, OwnPropertiesOnlyPerClass) {
  auto leaf = std::make_shared<AutoCodedLeaf>();
  leaf->i = 3;
  leaf->leafOnly = ns::str("own");
  auto data = ns::KeyedArchiver::archivedDataWithRootObject(leaf);
  ASSERT_TRUE(data);
  auto back = rt::cast<AutoCodedLeaf>(ns::KeyedUnarchiver::unarchiveObjectWithData(data));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->i, 3);
  EXPECT_EQ(back->leafOnly->utf8(), "own");
  EXPECT_TRUE(logged("Encode AutoCodedLeaf leafOnly  value:own"));
  EXPECT_TRUE(logged("Encode AutoCoded i int value:3"));
}

TEST_F(CodingTest, AnObjectOfTheWrongClassIsNotSet) {
  // An archive whose "text" entry holds a number: the property stays nil and
  // the other properties are still read.
  auto archiver = std::make_shared<ns::KeyedArchiver>();
  // A number stored under a key whose property expects NSString, with an integer beside it to show
  // that decoding continues past the mismatch.
  archiver->encodeObject(ns::num(5), "text");
  archiver->encodeInteger(8, "i");
  archiver->finishEncoding();
  auto unarchiver = std::make_shared<ns::KeyedUnarchiver>();
  ASSERT_TRUE(unarchiver->initForReadingWithData(archiver->encodedData()->bytes()));
  auto o = std::make_shared<AutoCoded>();
  o->text = ns::str("kept");
  // Decoded directly into an existing object rather than unarchived as a root, so the value "kept"
  // shows whether the mismatched entry overwrote it.
  HYCoding::decodeAutoWithAutoCoder(o, *unarchiver);
  EXPECT_EQ(o->text->utf8(), "kept");
  EXPECT_EQ(o->i, 8);
  EXPECT_TRUE(logged("Decode Argument Value Type undefined in AutoCoded, text for @"));

  // An absent entry: nothing is set, and the line names no class.
  log.clear();
  auto empty = std::make_shared<ns::KeyedArchiver>();
  empty->finishEncoding();
  auto none = std::make_shared<ns::KeyedUnarchiver>();
  ASSERT_TRUE(none->initForReadingWithData(empty->encodedData()->bytes()));
  // The empty archive has no "text" entry; the log then prints "(null)" both for the class and for
  // the value.
  HYCoding::decodeAutoWithAutoCoder(o, *none);
  EXPECT_EQ(o->text->utf8(), "kept");
  EXPECT_TRUE(logged("Decode AutoCoded text  value((null)):(null)"));
}

TEST_F(CodingTest, TypeTextsAndSetterNames) {
  // "setText:" exists because "text" is a read-write property with no custom setter.
  rt::MethodRef setter = AutoCoded::classObject().instanceMethod("setText:");
  ASSERT_TRUE(setter);
  EXPECT_EQ(HYCoding::getMethodReturnType(*setter), "v");
  // Argument indices count the receiver and selector as 0 and 1, so 2 is the first real argument
  // and 3 is past the end, which gives an empty text.
  EXPECT_EQ(HYCoding::getMethodArgumentType(*setter, 2), "@");
  EXPECT_EQ(HYCoding::getMethodArgumentType(*setter, 3), "");
  rt::MethodRef frame = AutoCoded::classObject().instanceMethod("frame");
  EXPECT_EQ(HYCoding::getMethodReturnType(*frame), "{CGRect={");  // at most 9 characters
  EXPECT_EQ(HYCoding::getSetMethodName("title"), "setTitle:");
  EXPECT_EQ(HYCoding::getSetMethodName("x"), "setX:");
  // An empty name gives an empty result, not "set:".
  EXPECT_EQ(HYCoding::getSetMethodName(""), "");
}
