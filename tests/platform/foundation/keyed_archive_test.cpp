/*
 * Tests a keyed archiver and unarchiver that write the platform's binary property-list layout,
 * checked with libplist. In that layout, "$objects" starts with the "$null" text at UID 0, "$top"
 * holds the root's UID, and objects refer to each other and to class descriptions by UID. Value
 * objects and a registered codable sample class are archived and read back, with their kinds and
 * shared references kept. Hand-built, cut and randomly changed archives must be answered with nil
 * and a log line, never a crash or exception. The remaining tests cover DictionaryArchiver, which
 * can reuse its last output when entries were only added, and reading and writing files.
 */
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/bplist.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

using namespace ns;
namespace fs = std::filesystem;

namespace {

// A codable class that uses every kind of entry.
class ArchiveSample : public rt::Object {
  RT_CLASS(ArchiveSample, rt::Object)
 public:
  Id object;
  int i = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  int64_t integer = 0;
  bool flag = false;
  double real = 0;
  Id dollar;  // kept under a key that begins with "$"

  // Each field goes under its own key through the matching typed encoder. The "$class" key clashes
  // with the archive's reserved key; the layout test expects it written as "$$class".
  void encodeWithCoder(Coder& c) const {
    c.encodeObject(object, "object");
    c.encodeInt(i, "i");
    c.encodeInt32(i32, "i32");
    c.encodeInt64(i64, "i64");
    c.encodeInteger(integer, "integer");
    c.encodeBool(flag, "flag");
    c.encodeDouble(real, "real");
    c.encodeObject(dollar, "$class");
  }
  // Reads every key back. It records whether "absent" (never encoded) and "object" exist, and
  // returning true accepts the decoded object.
  bool initWithCoder(Coder& c) {
    object = c.decodeObjectForKey("object");
    i = c.decodeIntForKey("i");
    i32 = c.decodeInt32ForKey("i32");
    i64 = c.decodeInt64ForKey("i64");
    integer = c.decodeIntegerForKey("integer");
    flag = c.decodeBoolForKey("flag");
    real = c.decodeDoubleForKey("real");
    dollar = c.decodeObjectForKey("$class");
    hadAbsentKey = c.containsValueForKey("absent");
    hadObjectKey = c.containsValueForKey("object");
    return true;
  }
  // The defaults are the opposite of what decoding should set, so the round-trip test fails if
  // initWithCoder never ran.
  bool hadAbsentKey = true, hadObjectKey = false;
};
RT_DEFINE_CLASS_PLAIN(ArchiveSample)

// Registered, but its initWithCoder raises.
class ArchiveRaiser : public rt::Object {
  RT_CLASS(ArchiveRaiser, rt::Object)
 public:
  void encodeWithCoder(Coder&) const {}
  // The hostile cases expect this raise during decoding to become a nil result and a log line.
  bool initWithCoder(Coder&) { rt::raise(rt::kInvalidArgumentException, "refused"); }
};
RT_DEFINE_CLASS_PLAIN(ArchiveRaiser)

// Never registered.
class ArchiveStranger : public rt::Object {
  // Known to the runtime but never registered, so archiving it must raise and reading a
  // description naming it must fail.
  RT_CLASS(ArchiveStranger, rt::Object)
};
RT_DEFINE_CLASS_PLAIN(ArchiveStranger)

// A subclass of a registered class, not registered itself.
class ArchiveSampleChild : public ArchiveSample {
  // Registration is not inherited: the tests expect isCodable to be false and archiving to raise
  // for this subclass.
  RT_CLASS(ArchiveSampleChild, ArchiveSample)
};
RT_DEFINE_CLASS_PLAIN(ArchiveSampleChild)

class KeyedArchive : public testing::Test {
 protected:
  // Runs once per suite; the hostile and file fixtures derive from this one, so they get the same
  // registrations.
  static void SetUpTestSuite() {
    KeyedArchiver::registerCodableClass<ArchiveSample>();
    KeyedArchiver::registerCodableClass<ArchiveRaiser>();
  }
};

// If archiving yields no data, the EXPECT records a failure and nil is returned instead of passing
// null data to the unarchiver.
Id roundTrip(const Id& root) {
  Ref<Data> data = KeyedArchiver::archivedDataWithRootObject(root);
  EXPECT_TRUE(data);
  return data ? KeyedUnarchiver::unarchiveObjectWithData(data) : nullptr;
}

// Takes raw bytes as a span, so hand-made, cut, mutated or XML texts reach the reader without
// building a Data first.
Id unarchive(const std::string& bytes) {
  return KeyedUnarchiver::unarchiveObjectWithData(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string bytesOf(const Ref<Data>& d) { return std::string(d->view()); }

// Each field sits at an edge: int32 min, int64 max, an integer too wide for 32 bits, 0.1 (not
// exact in binary) and a nested dictionary holding an array.
Ref<ArchiveSample> fullSample() {
  auto s = std::make_shared<ArchiveSample>();
  s->object = dict({{"k", array({str("v"), num(1)})}});
  s->i = -7;
  s->i32 = std::numeric_limits<int32_t>::min();
  s->i64 = std::numeric_limits<int64_t>::max();
  s->integer = -1234567890123;
  s->flag = true;
  s->real = 0.1;
  s->dollar = str("dollar");
  return s;
}

// ---------------------------------------------------------------------------

TEST_F(KeyedArchive, ValueObjectsRoundTripWithTheirKinds) {
  // Keys that are numbers rather than text.
  auto numberKeys = Dictionary::make();
  numberKeys->setObject(str("one"), num(1));
  numberKeys->setObject(str("half"), num(0.5));
  struct Case {
    const char* name;
    Id value;
  };
  // The "$null" text must not turn into the nil marker, and int64 min and uint64 max cover both
  // ends of the integer range.
  std::vector<Case> cases = {
      {"text", str("héllo 文字")},
      {"text that reads like the nil marker", str("$null")},
      {"empty text", str("")},
      {"true", boolean(true)},
      {"false", boolean(false)},
      {"negative", num(-42)},
      {"int64 min", num(std::numeric_limits<long long>::min())},
      {"uint64 max", num(std::numeric_limits<unsigned long long>::max())},
      {"real", num(2.5)},
      {"data", Data::make({0, 0xff, 0x10})},
      {"date", Date::fromReference(-12345.678901234)},
      {"null", Null::null()},
      {"array", array({str("a"), array({}), Null::null(), Date::fromReference(1)})},
      {"dictionary with number keys", numberKeys},
      {"nested", dict({{"a", dict({{"b", array({dict({{"c", num(3)}})})}})}})},
  };
  for (const auto& c : cases) {
    Id back = roundTrip(c.value);
    ASSERT_TRUE(back) << c.name;
    EXPECT_TRUE(equalObjects(back, c.value)) << c.name << ": " << describe(back);
    EXPECT_EQ(rt::classNameOf(back), rt::classNameOf(c.value)) << c.name;
    // Besides equality, a number must keep its bool flag and its double kind, since 1, 1.0 and
    // true might otherwise compare equal.
    if (auto n = as<Number>(c.value)) {
      EXPECT_EQ(as<Number>(back)->isBool(), n->isBool()) << c.name;
      EXPECT_EQ(as<Number>(back)->kind() == Number::Kind::Double, n->kind() == Number::Kind::Double) << c.name;
    }
  }
  // A nil root is a valid archive that reads back as nil.
  Ref<Data> empty = KeyedArchiver::archivedDataWithRootObject(nullptr);
  ASSERT_TRUE(empty);
  // The archive of nil exists, but reading it gives nil.
  EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(empty));
}

TEST_F(KeyedArchive, CodableObjectsRoundTripEveryEntryKind) {
  auto original = fullSample();
  auto back = rt::cast<ArchiveSample>(roundTrip(original));
  ASSERT_TRUE(back);
  // Decoding builds a new instance rather than handing back the original.
  EXPECT_NE(back.get(), original.get());
  EXPECT_TRUE(equalObjects(back->object, original->object));
  EXPECT_EQ(back->i, -7);
  EXPECT_EQ(back->i32, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(back->i64, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(back->integer, -1234567890123);
  EXPECT_TRUE(back->flag);
  EXPECT_EQ(back->real, 0.1);
  EXPECT_TRUE(equalObjects(back->dollar, str("dollar")));
  EXPECT_FALSE(back->hadAbsentKey);
  EXPECT_TRUE(back->hadObjectKey);
}

TEST_F(KeyedArchive, NestedObjectsAndSharedReferencesKeepTheirShape) {
  auto shared = array({str("shared")});
  auto inner = fullSample();
  inner->object = shared;
  auto outer = std::make_shared<ArchiveSample>();
  // The shared array is reached twice, directly and through inner, and inner is reached twice,
  // under a key and from the list.
  outer->object = dict({{"inner", inner}, {"again", shared}, {"list", array({inner, fullSample()})}});

  auto back = rt::cast<ArchiveSample>(roundTrip(outer));
  ASSERT_TRUE(back);
  auto d = as<Dictionary>(back->object);
  ASSERT_TRUE(d);
  auto innerBack = rt::cast<ArchiveSample>(d->objectForKey("inner"));
  ASSERT_TRUE(innerBack);
  EXPECT_EQ(innerBack->i64, std::numeric_limits<int64_t>::max());
  // One object stored once comes back as one object.
  EXPECT_EQ(innerBack->object.get(), d->objectForKey("again").get());
  auto list = as<Array>(d->objectForKey("list"));
  ASSERT_TRUE(list);
  // The list's first member is the same instance as "inner", not a copy.
  EXPECT_EQ(list->objectAtIndex(0).get(), innerBack.get());
  EXPECT_TRUE(rt::cast<ArchiveSample>(list->objectAtIndex(1)));
}

TEST_F(KeyedArchive, LibplistSeesThePlatformLayout) {
  auto a = fullSample();
  auto b = fullSample();
  Ref<Data> data = KeyedArchiver::archivedDataWithRootObject(array({a, b, Date::fromReference(5)}));
  ASSERT_TRUE(data);
  ASSERT_GE(data->length(), 8u);
  // The binary property-list header.
  EXPECT_EQ(std::string(data->view().substr(0, 8)), "bplist00");

  // Parses with libplist, a reader separate from the code under test.
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(data->bytes().data()), static_cast<uint32_t>(data->length()), &root);
  ASSERT_TRUE(root);
  // Checks the node is a string, then copies it; libplist allocates the returned text, so it is
  // freed with free.
  auto text = [](plist_t n) {
    EXPECT_EQ(plist_get_node_type(n), PLIST_STRING);
    char* s = nullptr;
    plist_get_string_val(n, &s);
    std::string out = s ? s : "";
    free(s);
    return out;
  };
  auto uid = [](plist_t n) {
    EXPECT_EQ(plist_get_node_type(n), PLIST_UID);
    uint64_t v = 0;
    plist_get_uid_val(n, &v);
    return v;
  };
  EXPECT_EQ(text(plist_dict_get_item(root, "$archiver")), "NSKeyedArchiver");
  uint64_t version = 0;
  plist_get_uint_val(plist_dict_get_item(root, "$version"), &version);
  EXPECT_EQ(version, 100000u);
  plist_t objects = plist_dict_get_item(root, "$objects");
  ASSERT_EQ(plist_get_node_type(objects), PLIST_ARRAY);
  // Index 0 is the "$null" text, so a UID of 0 stands for nil.
  EXPECT_EQ(text(plist_array_get_item(objects, 0)), "$null");

  // "$top.root" is a UID into "$objects"; the array's "$class" is a UID to its class description.
  uint64_t top = uid(plist_dict_get_item(plist_dict_get_item(root, "$top"), "root"));
  plist_t array = plist_array_get_item(objects, static_cast<uint32_t>(top));
  plist_t arrayClass = plist_array_get_item(objects, static_cast<uint32_t>(uid(plist_dict_get_item(array, "$class"))));
  EXPECT_EQ(text(plist_dict_get_item(arrayClass, "$classname")), "NSArray");
  plist_t members = plist_dict_get_item(array, "NS.objects");
  ASSERT_EQ(plist_array_get_size(members), 3u);

  // Both samples refer to one class description with the class chain.
  plist_t first = plist_array_get_item(objects, static_cast<uint32_t>(uid(plist_array_get_item(members, 0))));
  plist_t second = plist_array_get_item(objects, static_cast<uint32_t>(uid(plist_array_get_item(members, 1))));
  uint64_t sampleClass = uid(plist_dict_get_item(first, "$class"));
  EXPECT_EQ(uid(plist_dict_get_item(second, "$class")), sampleClass);
  plist_t description = plist_array_get_item(objects, static_cast<uint32_t>(sampleClass));
  EXPECT_EQ(text(plist_dict_get_item(description, "$classname")), "ArchiveSample");
  plist_t classes = plist_dict_get_item(description, "$classes");
  // The class chain is the class's own name followed by NSObject.
  ASSERT_EQ(plist_array_get_size(classes), 2u);
  EXPECT_EQ(text(plist_array_get_item(classes, 0)), "ArchiveSample");
  EXPECT_EQ(text(plist_array_get_item(classes, 1)), "NSObject");

  // Scalars in place, objects by UID, the class's own "$" key escaped.
  EXPECT_EQ(plist_get_node_type(plist_dict_get_item(first, "flag")), PLIST_BOOLEAN);
  EXPECT_EQ(plist_get_node_type(plist_dict_get_item(first, "real")), PLIST_REAL);
  // libplist reports this integer node as PLIST_UINT even though i holds -7.
  EXPECT_EQ(plist_get_node_type(plist_dict_get_item(first, "i")), PLIST_UINT);
  EXPECT_EQ(plist_get_node_type(plist_dict_get_item(first, "object")), PLIST_UID);
  // The sample's own "$class" value is written under "$$class" and refers to the "dollar" text.
  EXPECT_EQ(text(plist_array_get_item(objects, static_cast<uint32_t>(uid(plist_dict_get_item(first, "$$class"))))),
            "dollar");

  // Dates keep their seconds since 2001 under NS.time.
  plist_t date = plist_array_get_item(objects, static_cast<uint32_t>(uid(plist_array_get_item(members, 2))));
  // Date::fromReference(5) must be written as exactly 5.0 under NS.time.
  double t = 0;
  plist_get_real_val(plist_dict_get_item(date, "NS.time"), &t);
  EXPECT_EQ(t, 5.0);
  plist_free(root);
}

// libplist rewrites the binary archive as XML, and the unarchiver must read that text form as
// well.
TEST_F(KeyedArchive, TheXmlFormIsReadToo) {
  Ref<Data> data = KeyedArchiver::archivedDataWithRootObject(fullSample());
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(data->bytes().data()), static_cast<uint32_t>(data->length()), &root);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  plist_free(root);
  ASSERT_TRUE(xml);
  std::string text(xml, length);
  plist_to_xml_free(xml);
  // In the XML form, UIDs appear as CF$UID dictionaries, so their presence shows references were
  // written.
  ASSERT_NE(text.find("CF$UID"), std::string::npos);
  auto back = rt::cast<ArchiveSample>(unarchive(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->integer, -1234567890123);
}

TEST_F(KeyedArchive, ObjectsThatCannotBeArchivedRaise) {
  // An array that holds itself, for the case that archiving a cycle must raise.
  auto cyclic = Array::make();
  cyclic->addObject(cyclic);
  struct Case {
    const char* name;
    Id value;
  };
  std::vector<Case> cases = {
      {"unregistered class", std::make_shared<ArchiveStranger>()},
      {"unregistered subclass of a codable class", std::make_shared<ArchiveSampleChild>()},
      {"unregistered class inside an array", array({str("ok"), std::make_shared<ArchiveStranger>()})},
      {"array that contains itself", cyclic},
      {"invalid UTF-8", str("\xc3\x28")},
      // Texts are checked for ASCII eight bytes at a time, then byte by byte.
      {"a stray byte last in the first eight", str("abcdefg\x80xyz")},
      {"a stray byte after the last eight", str("abcdefghi\xff")},
      {"NUL inside text", str(std::string("a\0b", 3))},
  };
  // Each case must raise rt::Exception named kInvalidArgumentException; an archive that succeeds
  // adds a failure.
  for (const auto& c : cases) {
    try {
      KeyedArchiver::archivedDataWithRootObject(c.value);
      ADD_FAILURE() << c.name << " was archived";
    } catch (const rt::Exception& e) {
      EXPECT_EQ(e.name(), rt::kInvalidArgumentException) << c.name;
    }
  }
  // Empties the array, which drops its reference to itself.
  cyclic->removeAllObjects();
  EXPECT_FALSE(KeyedArchiver::isCodable(std::make_shared<ArchiveStranger>()));
  EXPECT_FALSE(KeyedArchiver::isCodable(std::make_shared<ArchiveSampleChild>()));
  EXPECT_TRUE(KeyedArchiver::isCodable(fullSample()));
  // Null counts as codable without going through registerCodableClass.
  EXPECT_TRUE(KeyedArchiver::isCodable(Null::null()));
}

// ---------------------------------------------------------------------------
// Hand-made archives.

plist_t uidNode(uint64_t n) { return plist_new_uid(n); }

// A class description with a two-entry chain, the name and then NSObject, as the archiver writes
// it.
plist_t classNode(const char* name) {
  plist_t d = plist_new_dict();
  plist_dict_set_item(d, "$classname", plist_new_string(name));
  plist_t chain = plist_new_array();
  plist_array_append_item(chain, plist_new_string(name));
  plist_array_append_item(chain, plist_new_string("NSObject"));
  plist_dict_set_item(d, "$classes", chain);
  return d;
}

// An object dictionary whose "$class" is the given UID; the field nodes are handed over to the
// dictionary.
plist_t objectNode(uint64_t classUid, std::initializer_list<std::pair<const char*, plist_t>> fields) {
  plist_t d = plist_new_dict();
  plist_dict_set_item(d, "$class", uidNode(classUid));
  for (const auto& [k, v] : fields) plist_dict_set_item(d, k, v);
  return d;
}

plist_t uidList(std::initializer_list<uint64_t> uids) {
  plist_t a = plist_new_array();
  for (uint64_t u : uids) plist_array_append_item(a, uidNode(u));
  return a;
}

// The outer layout around `objects` ("$null" first is added), with the root
// UID; `tweak` may change the outer dictionary before it is written.
std::string handArchive(std::vector<plist_t> objects, plist_t rootRef,
                        const std::function<void(plist_t)>& tweak = nullptr) {
  // Because "$null" is appended first, objects[k] gets UID k + 1.
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "$version", plist_new_uint(100000));
  plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, "root", rootRef);
  plist_dict_set_item(root, "$top", top);
  plist_t list = plist_new_array();
  plist_array_append_item(list, plist_new_string("$null"));
  for (plist_t o : objects) plist_array_append_item(list, o);
  plist_dict_set_item(root, "$objects", list);
  // The tweak runs after the standard keys are set, so it can replace or remove any of them.
  if (tweak) tweak(root);
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  plist_free(root);
  std::string out(bin, length);
  plist_to_bin_free(bin);
  return out;
}

// n nested arrays: object k holds object k+1; the last is empty.
std::string nestedArrays(uint64_t n) {
  // The array class is UID 1 and array k is UID 2 + k. For n = 2, UID 2 holds [UID 3] and UID 3 is
  // empty, with UID 2 as the root.
  std::vector<plist_t> objects = {classNode("NSArray")};  // UID 1
  for (uint64_t k = 0; k < n; ++k) {
    uint64_t self = 2 + k;
    objects.push_back(objectNode(1, {{"NS.objects", k + 1 < n ? uidList({self + 1}) : uidList({})}}));
  }
  return handArchive(objects, uidNode(2));
}

TEST_F(KeyedArchive, HandMadeValidArchivesAreRead) {
  // ["x"] through a hand-made layout, and nesting up to the limit.
  auto a = as<Array>(unarchive(
      handArchive({classNode("NSMutableArray"), objectNode(1, {{"NS.objects", uidList({3})}}), plist_new_string("x")},
                  uidNode(2))));
  // UID 1 is the NSMutableArray class, UID 2 the array and UID 3 its member "x".
  ASSERT_TRUE(a);
  EXPECT_TRUE(equalObjects(a, array({str("x")})));
  // 500 levels must be read, while 600 levels are a hostile case below, so the nesting limit lies
  // between them.
  EXPECT_TRUE(unarchive(nestedArrays(500)));
}

// make builds the bytes only when the case runs, so each case creates its own libplist nodes.
struct Hostile {
  const char* name;
  std::function<std::string()> make;
};
// Makes gtest print the case name instead of the struct's raw bytes.
void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

class KeyedArchiveHostile : public KeyedArchive, public testing::WithParamInterface<Hostile> {};

// Each hostile archive must give nil and log a line naming NSKeyedUnarchiver.
TEST_P(KeyedArchiveHostile, AnswersNilWithALogLine) {
  std::string bytes = GetParam().make();
  testing::internal::CaptureStderr();
  Id result = unarchive(bytes);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(result) << describe(result);
  EXPECT_NE(log.find("NSKeyedUnarchiver"), std::string::npos) << log;
}

// The ArchiveSample class is UID 1 and the object is UID 2, holding only the given fields; every
// other key is absent.
std::string sampleWith(std::initializer_list<std::pair<const char*, plist_t>> fields) {
  return handArchive({classNode("ArchiveSample"), objectNode(1, fields)}, uidNode(2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyedArchiveHostile,
    testing::Values(
        Hostile{"unknown class",
                [] {
                  return handArchive({classNode("NSFileHandle"), objectNode(1, {})}, uidNode(2));
                }},
        Hostile{"unregistered runtime class",
                [] {
                  // Touching the class object makes the runtime know the class, so the read fails
                  // for lack of registration rather than an unknown name.
                  ArchiveStranger::classObject();
                  return handArchive({classNode("ArchiveStranger"), objectNode(1, {})}, uidNode(2));
                }},
        Hostile{"array that holds itself",
                [] {
                  // Array UID 2 lists UID 2 as its own member.
                  return handArchive({classNode("NSArray"), objectNode(1, {{"NS.objects", uidList({2})}})}, uidNode(2));
                }},
        Hostile{"two dictionaries that hold each other",
                [] {
                  // Dictionary UID 2 has value UID 3 and dictionary UID 3 has value UID 2, both
                  // under key UID 4 ("k").
                  return handArchive(
                      {classNode("NSDictionary"),
                       objectNode(1, {{"NS.keys", uidList({4})}, {"NS.objects", uidList({3})}}),
                       objectNode(1, {{"NS.keys", uidList({4})}, {"NS.objects", uidList({2})}}), plist_new_string("k")},
                      uidNode(2));
                }},
        Hostile{"root UID out of range", [] { return handArchive({}, uidNode(7)); }},
        Hostile{
            "member UID out of range",
            [] {
              return handArchive({classNode("NSArray"), objectNode(1, {{"NS.objects", uidList({99})}})}, uidNode(2));
            }},
        Hostile{"class UID out of range", [] { return handArchive({objectNode(40, {})}, uidNode(1)); }},
        Hostile{"object without class", [] { return handArchive({plist_new_dict()}, uidNode(1)); }},
        Hostile{"class description without name",
                [] {
                  return handArchive({plist_new_dict(), objectNode(1, {})}, uidNode(2));
                }},
        Hostile{"class description is a text",
                [] {
                  return handArchive({plist_new_string("NSArray"), objectNode(1, {})}, uidNode(2));
                }},
        Hostile{"members are not an array",
                [] {
                  return handArchive({classNode("NSArray"), objectNode(1, {{"NS.objects", plist_new_string("x")}})},
                                     uidNode(2));
                }},
        Hostile{"member is not a UID",
                [] {
                  plist_t members = plist_new_array();
                  plist_array_append_item(members, plist_new_uint(3));
                  return handArchive({classNode("NSArray"), objectNode(1, {{"NS.objects", members}})}, uidNode(2));
                }},
        Hostile{"array holds nil",
                [] {
                  // UID 0 is the "$null" marker, and an array member must not be nil.
                  return handArchive({classNode("NSArray"), objectNode(1, {{"NS.objects", uidList({0})}})}, uidNode(2));
                }},
        Hostile{"keys and values differ in length",
                [] {
                  return handArchive(
                      {classNode("NSDictionary"),
                       objectNode(1, {{"NS.keys", uidList({3})}, {"NS.objects", uidList({})}}), plist_new_string("k")},
                      uidNode(2));
                }},
        Hostile{"date without a number",
                [] {
                  return handArchive({classNode("NSDate"), objectNode(1, {{"NS.time", plist_new_string("now")}})},
                                     uidNode(2));
                }},
        Hostile{"date that is NaN",
                [] {
                  return handArchive({classNode("NSDate"), objectNode(1, {{"NS.time", plist_new_real(NAN)}})},
                                     uidNode(2));
                }},
        Hostile{"date that is infinite",
                [] {
                  return handArchive({classNode("NSDate"), objectNode(1, {{"NS.time", plist_new_real(-INFINITY)}})},
                                     uidNode(2));
                }},
        Hostile{"root reference is a text", [] { return handArchive({}, plist_new_string("root")); }},
        Hostile{"nesting past the limit", [] { return nestedArrays(600); }},
        Hostile{"integer entry holds a text",
                [] {
                  return sampleWith({{"i", plist_new_string("7")}});
                }},
        Hostile{"32-bit entry out of range",
                [] {
                  // 2^40 does not fit in 32 bits.
                  return sampleWith({{"i32", plist_new_uint(uint64_t{1} << 40)}});
                }},
        Hostile{"integer entry holds NaN",
                [] {
                  return sampleWith({{"i64", plist_new_real(NAN)}});
                }},
        Hostile{"integer entry holds a huge real",
                [] {
                  // 1e30 is beyond the int64 range.
                  return sampleWith({{"integer", plist_new_real(1e30)}});
                }},
        Hostile{"object entry holds a scalar",
                [] {
                  return sampleWith({{"object", plist_new_uint(1)}});
                }},
        Hostile{"double entry holds data",
                [] {
                  return sampleWith({{"real", plist_new_data("ab", 2)}});
                }},
        Hostile{"initWithCoder raises",
                [] {
                  return handArchive({classNode("ArchiveRaiser"), objectNode(1, {})}, uidNode(2));
                }},
        Hostile{"another archiver",
                [] {
                  // The root UID 0 names "$null"; only the changed outer key makes this archive
                  // hostile.
                  return handArchive({}, uidNode(0),
                                     [](plist_t r) { plist_dict_set_item(r, "$archiver", plist_new_string("Other")); });
                }},
        Hostile{"another version",
                [] {
                  return handArchive({}, uidNode(0),
                                     [](plist_t r) { plist_dict_set_item(r, "$version", plist_new_uint(1)); });
                }},
        Hostile{"no objects",
                [] { return handArchive({}, uidNode(0), [](plist_t r) { plist_dict_remove_item(r, "$objects"); }); }},
        Hostile{"top is not a dictionary",
                [] {
                  return handArchive({}, uidNode(0),
                                     [](plist_t r) { plist_dict_set_item(r, "$top", plist_new_array()); });
                }},
        Hostile{"archive cut short",
                [] { return bytesOf(KeyedArchiver::archivedDataWithRootObject(str("x"))).substr(0, 20); }},
        Hostile{"not a property list", [] { return std::string("NSKeyedArchiver but not really"); }}),
    [](const auto& info) {
      // gtest names allow only letters, digits and underscores, so every other character becomes
      // '_'.
      std::string n = info.param.name;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// Every prefix of a good archive, including the empty one, must read as nil; stderr is captured to
// keep the log lines out of the output.
TEST_F(KeyedArchive, TruncatedAndMutatedArchivesNeverCrash) {
  std::string good = bytesOf(KeyedArchiver::archivedDataWithRootObject(
      dict({{"s", fullSample()}, {"l", array({num(1), Date::fromReference(2), Data::make({1})})}})));
  testing::internal::CaptureStderr();
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(unarchive(good.substr(0, n))) << "cut at " << n;
  // Random single- and multi-byte changes: any answer is fine, a crash or an
  // exception is not.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 3000; ++round) {
    std::string mutated = good;
    int changes = 1 + static_cast<int>(rng() % 4);
    // One to four random positions each get a random byte.
    for (int k = 0; k < changes; ++k) mutated[rng() % mutated.size()] = static_cast<char>(rng() & 0xff);
    EXPECT_NO_THROW(unarchive(mutated));
  }
  testing::internal::GetCapturedStderr();
}

// An index archived again after each change: every archive reads back as the
// dictionary is then (as a fresh archive of it does), whether it reused the
// last one (entries added) or encoded everything (any other change).
TEST_F(KeyedArchive, ADictionaryArchivedAfterEachChangeReadsBackAsItIsThen) {
  // Reused means only entries were added since the last archive. Whole means anything else
  // changed, including a different dictionary object. After a Raises step, the next archive is
  // expected to be Whole.
  DictionaryArchiver archiver;
  auto index = Dictionary::make();
  auto entry = [](int i) {
    return dict(
        {{"isFile", boolean(i % 2 == 0)}, {"expires", num(1.7e9 + i)}, {"value", str("v" + std::to_string(i))}});
  };
  auto addEntries = [&](int from, int to) {
    for (int i = from; i < to; ++i) index->setObject(entry(i), "k" + std::to_string(i));
  };
  auto shared = array({str("shared"), num(1), Date::fromReference(3)});
  enum Expect { Reused, Whole, Raises };
  struct Step {
    const char* name;
    std::function<void()> change;
    Expect expect;
  };
  const std::vector<Step> steps = {
      {"empty", [] {}, Whole},
      {"nothing changed", [] {}, Reused},
      {"one entry added", [&] { addEntries(0, 1); }, Reused},
      {"references past one byte", [&] { addEntries(1, 40); }, Reused},
      {"values sharing objects with each other and with earlier entries",
       [&] {
         index->setObject(dict({{"a", shared}, {"b", shared}, {"c", str("v3")}}), "shared1");
         index->setObject(shared, "shared2");
       },
       Reused},
      {"a codable object", [&] { index->setObject(fullSample(), "sample"); }, Reused},
      {"an entry replaced", [&] { index->setObject(entry(100), "k1"); }, Whole},
      {"an entry added after that", [&] { addEntries(40, 41); }, Reused},
      {"an entry removed", [&] { index->removeObjectForKey("k2"); }, Whole},
      {"the last entry removed", [&] { index->removeObjectForKey("k40"); }, Whole},
      {"another dictionary with the same entries",
       [&] {
         auto again = Dictionary::make();
         for (const auto& e : index->entries()) again->setObject(e.value, e.key);
         index = again;
       },
       Whole},
      {"an entry that holds the dictionary", [&] { index->setObject(array({index}), "cycle"); }, Raises},
      {"that entry removed", [&] { index->removeObjectForKey("cycle"); }, Whole},
      {"an entry that cannot be archived", [&] { index->setObject(std::make_shared<ArchiveStranger>(), "bad"); },
       Raises},
      {"that entry removed again", [&] { index->removeObjectForKey("bad"); }, Whole},
      {"references and offsets past two bytes", [&] { addEntries(1000, 9000); }, Reused},
      {"more entries", [&] { addEntries(9000, 9010); }, Reused},
      {"every entry removed", [&] { index->removeAllObjects(); }, Whole},
      {"one entry again", [&] { addEntries(0, 1); }, Reused},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    if (step.expect == Raises) {
      // The raise must leave the archiver able to archive again, so the next step expects Whole.
      EXPECT_THROW(archiver.archive(index), rt::Exception);
      continue;
    }
    Ref<Data> bytes = archiver.archive(index);
    EXPECT_EQ(archiver.lastArchiveReused(), step.expect == Reused);
    // The same objects as a fresh archive, numbered in another order: as
    // long, and nothing left over from entries that went.
    EXPECT_EQ(bytes->length(), KeyedArchiver::archivedDataWithRootObject(index)->length());
    auto read = as<Dictionary>(KeyedUnarchiver::unarchiveObjectWithData(bytes));
    ASSERT_TRUE(read);
    // The same keys in the same order, each with an equal value (a codable
    // object compared by its fields).
    ASSERT_EQ(read->count(), index->count());
    for (size_t i = 0; i < index->count(); ++i) {
      // Entries are compared by position, so the order of entries must survive the archive.
      const auto &mine = index->entries()[i], &theirs = read->entries()[i];
      ASSERT_TRUE(equalObjects(theirs.key, mine.key)) << describe(theirs.key);
      if (auto sample = rt::cast<ArchiveSample>(theirs.value)) {
        EXPECT_EQ(sample->i64, std::numeric_limits<int64_t>::max());
        EXPECT_TRUE(equalObjects(sample->object, rt::cast<ArchiveSample>(mine.value)->object));
      } else {
        EXPECT_TRUE(equalObjects(theirs.value, mine.value)) << describe(theirs.key);
      }
    }
    // Objects stored once come back as one object, as from a fresh archive.
    if (auto one = as<Dictionary>(read->objectForKey("shared1"))) {
      EXPECT_EQ(one->objectForKey("a").get(), read->objectForKey("shared2").get());
    }
    // libplist reads it too, and its own writing of it reads the same (its
    // reader is slow on large lists: small ones only).
    if (bytes->length() < 100000) {
      plist_t node = nullptr;
      plist_from_bin(reinterpret_cast<const char*>(bytes->bytes().data()), static_cast<uint32_t>(bytes->length()),
                     &node);
      ASSERT_TRUE(node);
      char* out = nullptr;
      uint32_t length = 0;
      plist_to_bin(node, &out, &length);
      auto again = as<Dictionary>(unarchive(std::string(out, length)));
      plist_to_bin_free(out);
      plist_free(node);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->count(), index->count());
      EXPECT_TRUE(equalObjects(again->objectForKey("k0"), index->objectForKey("k0")));
    }
  }
}

// Reserved for the size of an archive read back, the archiver writes that
// index again, and again after each new entry, in the same memory: no new
// buffer of the whole archive at each write. The bytes are those of
// archive().
TEST_F(KeyedArchive, AnIndexArchivedInPlaceAfterReservingStaysInOneBuffer) {
  // 2000 entries give an archive large enough that a fresh buffer on each write would show.
  auto index = Dictionary::make();
  for (int i = 0; i < 2000; ++i)
    index->setObject(dict({{"isFile", boolean(true)}, {"expires", num(1.7e9 + i)}}), "k" + std::to_string(i));
  Ref<Data> stored = KeyedArchiver::archivedDataWithRootObject(index);
  bplist::Reader reader;
  ASSERT_TRUE(reader.open(stored->bytes(), nullptr));
  DictionaryArchiver archiver;
  // Reserves room for twice the read archive's object count and byte length, so later writes with
  // added entries fit.
  archiver.reserve(reader.objectCount() * 2, reader.objectCount() * 2, stored->length() * 2);
  const uint8_t* buffer = nullptr;
  for (int i = 2000; i < 2010; ++i) {
    SCOPED_TRACE(i);
    std::span<const uint8_t> bytes = archiver.archiveInPlace(index);
    // Records the first buffer address; every later write must return the same one.
    if (!buffer) buffer = bytes.data();
    EXPECT_EQ(bytes.data(), buffer);
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    // The in-place bytes must be as long as a fresh DictionaryArchiver archive of the same index.
    EXPECT_EQ(Data::make(std::move(copy))->length(), DictionaryArchiver().archive(index)->length());
    auto read = as<Dictionary>(KeyedUnarchiver::unarchiveObjectWithData(bytes));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->count(), index->count());
    // Adds an entry after each write, so the next archiveInPlace call only has additions to
    // handle.
    index->setObject(dict({{"isFile", boolean(false)}, {"expires", num(1.7e9 + i)}}), "k" + std::to_string(i));
  }
  // The last write only added entries, so it reused the previous archive.
  EXPECT_TRUE(archiver.lastArchiveReused());
}

class KeyedArchiveFiles : public KeyedArchive {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
  }
  fs::path dir_;
  TempDir scratch_{"archive-test"};
};

TEST_F(KeyedArchiveFiles, WritesAndReadsFiles) {
  std::string path = (dir_ / "user.archive").string();
  ASSERT_TRUE(KeyedArchiver::archiveRootObject(fullSample(), path));
  auto back = rt::cast<ArchiveSample>(KeyedUnarchiver::unarchiveObjectWithFile(path));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->i, -7);
  // Replaced whole, never appended to.
  ASSERT_TRUE(KeyedArchiver::archiveRootObject(str("second"), path));
  EXPECT_TRUE(equalObjects(KeyedUnarchiver::unarchiveObjectWithFile(path), str("second")));

  // A missing file reads as nil, and writing into a directory that does not exist fails.
  EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithFile((dir_ / "missing").string()));
  EXPECT_FALSE(KeyedArchiver::archiveRootObject(str("x"), (dir_ / "no" / "dir.archive").string()));
}

TEST_F(KeyedArchiveFiles, PlistutilReadsAnArchive) {
  // Skipped rather than failed when the tool is absent.
  if (std::system("command -v plistutil >/dev/null 2>&1") != 0) GTEST_SKIP() << "plistutil is not installed";
  std::string path = (dir_ / "user.archive").string();
  std::string out = (dir_ / "user.xml").string();
  ASSERT_TRUE(KeyedArchiver::archiveRootObject(fullSample(), path));
  // plistutil converts the binary archive to XML; the paths are single-quoted for the shell.
  ASSERT_EQ(std::system(("plistutil -i '" + path + "' -o '" + out + "'").c_str()), 0);
  std::stringstream xml;
  xml << std::ifstream(out).rdbuf();
  // Each outer key, the archiver name and version, the UID form, the nil marker and the class name
  // must appear in plistutil's XML.
  for (const char* expected : {"<key>$archiver</key>", "<string>NSKeyedArchiver</string>", "<key>$version</key>",
                               "<integer>100000</integer>", "<key>$top</key>", "<key>root</key>", "<key>CF$UID</key>",
                               "<string>$null</string>", "<key>$classname</key>", "<string>ArchiveSample</string>"})
    EXPECT_NE(xml.str().find(expected), std::string::npos) << expected;
}

}  // namespace
