// The model base: building from dictionaries, the dictionary, JSON and
// description forms, identity, and the archive round trip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "brivel/model/HYObject.h"
#include "platform/foundation/json.h"

using testing::HasSubstr;

namespace {

// Serves as the nested model for ModelPerson.home and as the element class for
// ModelPerson.friends.
class ModelAddress : public HYObject {
  RT_CLASS(ModelAddress, HYObject)
 public:
  rt::Ref<ns::String> street;
  int zip = 0;
};

// Holds one property of each kind the dictionary builder treats differently: text, int, double,
// bool, nested model, arrays with and without an element class, dictionary, untyped id, and
// read-only.
class ModelPerson : public HYObject {
  RT_CLASS(ModelPerson, HYObject)
 public:
  rt::Ref<ns::String> name;
  int age = 0;
  double score = 0;
  bool vip = false;
  rt::Ref<ModelAddress> home;
  rt::Ref<ns::Array> tags;
  rt::Ref<ns::Array> friends;
  rt::Ref<ns::Array> notes;
  rt::Ref<ns::Array> raw;
  rt::Ref<ns::Dictionary> extra;
  // Untyped: per BuildsScalarsNestedModelsAndArrays, a dictionary given for it leaves it empty
  // rather than stored.
  rt::Id anything;
  // Declared read-only below ("R,N"), so no dictionary key ever sets it.
  rt::Ref<ns::String> badge;
};

// Renames two keys; its map names every property.
class ModelMapped : public HYObject {
  RT_CLASS(ModelMapped, HYObject)
 public:
  rt::Ref<ns::String> name;
  rt::Ref<ns::Number> level;
  // Keys are property names and values are dictionary keys; mapping "objectId" to itself keeps the
  // identity readable, while "name" is read only from "user_name" and a plain "name" key is
  // ignored.
  rt::Ref<ns::Dictionary> map() const override {
    return ns::dict({{"name", ns::str("user_name")}, {"level", ns::str("lvl")}, {"objectId", ns::str("objectId")}});
  }
};

// A plain object that no archive can hold.
class ModelOpaque : public rt::Object {
  // Has no properties and no registered coder; the archiving tests use it as the value an archive
  // cannot hold.
  RT_CLASS(ModelOpaque, rt::Object)
};

class ModelHolder : public HYObject {
  RT_CLASS(ModelHolder, HYObject)
 public:
  rt::Ref<ModelOpaque> opaque;
  // A number property; a NaN placed here has no JSON form, which makes toString return nil.
  rt::Ref<ns::Number> ratio;
};

// A model class that nothing touches before a dictionary names it.
class ModelLazyPart : public HYObject {
  // Defined below but never created or named before ANestedModelClassIsFoundBeforeAnythingUsedIt,
  // so that test shows that a nested class is looked up from the property's declared type.
  RT_CLASS(ModelLazyPart, HYObject)
 public:
  rt::Ref<ns::String> label;
};

class ModelLazyOwner : public HYObject {
  RT_CLASS(ModelLazyOwner, HYObject)
 public:
  rt::Ref<ModelLazyPart> part;
};

// Two model classes alike but for their names: one is archived, and its
// archive, renamed, is read back as the other, which nothing has used.
class ModelArchivedA : public HYObject {
  RT_CLASS(ModelArchivedA, HYObject)
 public:
  rt::Ref<ns::String> label;
};
class ModelArchivedB : public HYObject {
  RT_CLASS(ModelArchivedB, HYObject)
 public:
  rt::Ref<ns::String> label;
};

}  // namespace

// A and B are registered alike; no B is created anywhere before the renamed archive is read, so
// reading it must find B by name.
RT_DEFINE_CLASS(ModelArchivedA, [](rt::ClassBuilder<ModelArchivedA>& b) { b.property("label", &ModelArchivedA::label); })
RT_DEFINE_CLASS(ModelArchivedB, [](rt::ClassBuilder<ModelArchivedB>& b) { b.property("label", &ModelArchivedB::label); })
RT_DEFINE_CLASS(ModelLazyPart, [](rt::ClassBuilder<ModelLazyPart>& b) { b.property("label", &ModelLazyPart::label); })
RT_DEFINE_CLASS(ModelLazyOwner, [](rt::ClassBuilder<ModelLazyOwner>& b) { b.property("part", &ModelLazyOwner::part); })
RT_DEFINE_CLASS(ModelAddress, [](rt::ClassBuilder<ModelAddress>& b) {
  b.property("street", &ModelAddress::street, "C,N");
  b.property("zip", &ModelAddress::zip);
})
RT_DEFINE_CLASS(ModelPerson, [](rt::ClassBuilder<ModelPerson>& b) {
  b.property("name", &ModelPerson::name, "C,N");
  b.property("age", &ModelPerson::age);
  b.property("score", &ModelPerson::score);
  b.property("vip", &ModelPerson::vip);
  b.property("home", &ModelPerson::home);
  b.property("tags", &ModelPerson::tags);
  b.property("friends", &ModelPerson::friends);
  b.property("notes", &ModelPerson::notes);
  b.property("raw", &ModelPerson::raw);
  b.property("extra", &ModelPerson::extra);
  b.property("anything", &ModelPerson::anything);
  // "R" marks the property read-only, so the builder leaves it nil even when "badge" is present.
  b.property("badge", &ModelPerson::badge, "R,N");
  // Element classes of the array properties that receive dictionaries.
  b.classMethod("friends_class", [] { return rt::ClassRef{&ModelAddress::classObject()}; });
  // Element classes are found through class methods named "<property>_class"; tags has none, which
  // is what produces the "has no tags_class" log line.
  b.classMethod("notes_class", [] { return rt::ClassRef{&ns::Dictionary::classObject()}; });
})
RT_DEFINE_CLASS(ModelMapped, [](rt::ClassBuilder<ModelMapped>& b) {
  b.property("name", &ModelMapped::name, "C,N");
  b.property("level", &ModelMapped::level);
})
RT_DEFINE_CLASS_PLAIN(ModelOpaque)
RT_DEFINE_CLASS(ModelHolder, [](rt::ClassBuilder<ModelHolder>& b) {
  b.property("opaque", &ModelHolder::opaque);
  b.property("ratio", &ModelHolder::ratio);
})

class HYObjectTest : public LogCaptureTest {
 protected:
  static rt::Ref<ns::Dictionary> json(std::string_view text) { return ns::as<ns::Dictionary>(ns::JSON::parse(text)); }
  static rt::Ref<ModelPerson> person(std::string_view text) {
    // Builds through the class-level factory, so each call makes a fresh ModelPerson from the
    // parsed JSON.
    return HYObject::objectFromDictionary<ModelPerson>(json(text));
  }
};

TEST_F(HYObjectTest, IdentityFromId) {
  struct Case {
    const char* json;
    const char* objectId;  // nullptr: unset
  };
  // "id" wins over "objectId" when both are present, a number becomes its text, and a null id
  // leaves the identity unset.
  for (const Case& c : {Case{R"({"id":12})", "12"}, Case{R"({"id":"a7"})", "a7"}, Case{R"({"id":null})", nullptr},
                        Case{R"({"objectId":"x","id":"y"})", "y"}, Case{R"({"objectId":"x"})", "x"},
                        Case{R"({})", nullptr}}) {
    auto p = person(c.json);
    ASSERT_TRUE(p) << c.json;
    if (c.objectId) {
      ASSERT_TRUE(p->objectId) << c.json;
      EXPECT_EQ(p->objectId->utf8(), c.objectId) << c.json;
    } else {
      EXPECT_FALSE(p->objectId) << c.json;
    }
  }
}

TEST_F(HYObjectTest, BuildsScalarsNestedModelsAndArrays) {
  auto p = person(R"({"name":"Ann","age":"41","score":2.5,"vip":true,
      "home":{"street":"Main","zip":10115},
      "tags":["a",1,{"k":1}],
      "friends":[{"street":"North","zip":1},"loose"],
      "notes":[{"n":1}],
      "extra":{"k":"v"},
      "anything":{"dropped":true},
      "badge":"gold"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name->utf8(), "Ann");
  // The text "41" becomes 41 because it is read as a number for the int property.
  EXPECT_EQ(p->age, 41);  // a numeric text into an int
  EXPECT_EQ(p->score, 2.5);
  EXPECT_TRUE(p->vip);
  ASSERT_TRUE(p->home);
  EXPECT_EQ(p->home->street->utf8(), "Main");
  EXPECT_EQ(p->home->zip, 10115);
  // Plain values kept; a dictionary element without element class skipped.
  ASSERT_TRUE(p->tags);
  // Of ["a",1,{"k":1}], the text and the number are kept and the dictionary is dropped, because
  // tags has no element class; 3 elements become 2.
  EXPECT_EQ(p->tags->count(), 2u);
  EXPECT_TRUE(logged("ModelPerson has no tags_class"));
  // Dictionaries built into the element class; other elements unchanged.
  ASSERT_TRUE(p->friends);
  ASSERT_EQ(p->friends->count(), 2u);
  auto friend0 = ns::as<ModelAddress>(p->friends->objectAtIndex(0));
  ASSERT_TRUE(friend0);
  EXPECT_EQ(friend0->street->utf8(), "North");
  // A non-dictionary element of an array that has an element class is kept as it is.
  EXPECT_EQ(ns::describe(p->friends->objectAtIndex(1)), "loose");
  // A dictionary element class keeps the element.
  ASSERT_TRUE(p->notes);
  EXPECT_TRUE(ns::as<ns::Dictionary>(p->notes->objectAtIndex(0)));
  // A dictionary for a dictionary property is a copy.
  ASSERT_TRUE(p->extra);
  EXPECT_EQ(ns::describe(p->extra->objectForKey("k")), "v");
  // An untyped property given a dictionary is cleared; read-only is never set.
  EXPECT_FALSE(p->anything);
  EXPECT_FALSE(p->badge);
}

TEST_F(HYObjectTest, NullAndEmptyValues) {
  auto p = std::make_shared<ModelPerson>();
  p->name = ns::str("kept");
  // Only the keys present are applied: a null for name leaves the earlier value, and an empty
  // array is stored as an empty array rather than nil.
  p->initWithDictionary(json(R"({"name":null,"raw":[],"tags":[1,2]})"));
  EXPECT_EQ(p->name->utf8(), "kept");
  ASSERT_TRUE(p->raw);
  EXPECT_EQ(p->raw->count(), 0u);
  ASSERT_TRUE(p->tags);
  EXPECT_EQ(p->tags->count(), 2u);
}

TEST_F(HYObjectTest, MalformedValuesAreSkippedWithALogLine) {
  auto p = std::make_shared<ModelPerson>();
  p->age = 7;
  p->name = ns::str("kept");
  // A nested dictionary for a scalar and for a text; an array for a scalar
  // and for a text.
  p->initWithDictionary(json(R"({"age":{"x":1},"name":{"y":2},"score":[1]})"));
  EXPECT_EQ(p->age, 7);
  EXPECT_EQ(p->name->utf8(), "kept");
  EXPECT_TRUE(logged("ModelPerson.age cannot hold a dictionary"));
  EXPECT_TRUE(logged("ModelPerson.name cannot hold a dictionary"));
  EXPECT_TRUE(logged("ModelPerson.score not set"));
  // A second initWithDictionary on the same object: an array for a text property is refused, and
  // the log names both the expected and the given class.
  p->initWithDictionary(json(R"({"name":["x"]})"));
  EXPECT_EQ(p->name->utf8(), "kept");
  EXPECT_TRUE(logged("ModelPerson.name holds NSString, not NSArray"));
  // A text for a number property.
  auto m = HYObject::objectFromDictionary<ModelMapped>(json(R"({"lvl":"3"})"));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->level);
  EXPECT_TRUE(logged("ModelMapped.level holds NSNumber, not NSString"));
}

TEST_F(HYObjectTest, ATextPropertyGivenANumberOrABooleanStoresItsText) {
  struct Case {
    const char* json;
    const char* name;
  };
  const Case cases[] = {
      {R"({"name":12})", "12"},   {R"({"name":-3})", "-3"},     {R"({"name":0.5})", "0.5"},
      {R"({"name":true})", "1"},  {R"({"name":false})", "0"},   {R"({"name":"Ann"})", "Ann"},
  };
  for (const auto& c : cases) {
    auto p = person(c.json);
    ASSERT_TRUE(p && p->name) << c.json;
    EXPECT_EQ(p->name->utf8(), c.name) << c.json;
  }
}

TEST_F(HYObjectTest, MappedKeys) {
  auto m = HYObject::objectFromDictionary<ModelMapped>(json(R"({"user_name":"u","lvl":3,"name":"ignored"})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name->utf8(), "u");
  EXPECT_EQ(m->level->longLongValue(), 3);
  // toDictionary writes each property back under its mapped key, so "name" comes out as
  // "user_name" and no "name" entry appears.
  auto d = m->toDictionary();
  EXPECT_EQ(ns::describe(d->objectForKey("user_name")), "u");
  EXPECT_EQ(ns::describe(d->objectForKey("lvl")), "3");
  EXPECT_FALSE(d->objectForKey("name"));
}

TEST_F(HYObjectTest, DictionaryForm) {
  auto p = person(R"({"name":"Ann","home":{"street":"Main"},"friends":[{"street":"N"}],"raw":[]})");
  auto d = p->toDictionary();
  // Without an identity, neither "id" nor "objectId" is written.
  EXPECT_FALSE(d->objectForKey("id"));  // no identity
  EXPECT_FALSE(d->objectForKey("objectId"));
  EXPECT_FALSE(d->objectForKey("tags"));  // nil: no entry
  ASSERT_TRUE(ns::as<ns::Array>(d->objectForKey("raw")));
  EXPECT_EQ(ns::as<ns::Array>(d->objectForKey("raw"))->count(), 0u);
  auto home = ns::as<ns::Dictionary>(d->objectForKey("home"));
  ASSERT_TRUE(home);
  EXPECT_EQ(ns::describe(home->objectForKey("street")), "Main");
  // Scalars are always written, even when unset, so zip gives "0"; a nil object property such as
  // tags gives no entry at all.
  EXPECT_EQ(ns::describe(home->objectForKey("zip")), "0");
  auto friends = ns::as<ns::Array>(d->objectForKey("friends"));
  ASSERT_TRUE(friends);
  // Nested models inside arrays are written back as dictionaries.
  EXPECT_TRUE(ns::as<ns::Dictionary>(friends->objectAtIndex(0)));
  EXPECT_EQ(ns::describe(d->objectForKey("age")), "0");
}

TEST_F(HYObjectTest, JSONAndDescriptionOfAPlainObject) {
  auto o = std::make_shared<HYObject>();
  o->objectId = ns::str("7");
  auto text = o->toString();
  ASSERT_TRUE(text);
  auto back = json(*text);
  ASSERT_TRUE(back);
  // Exactly two entries: the identity is written both as "id" and as "objectId", and a plain
  // HYObject has nothing else to write.
  EXPECT_EQ(back->count(), 2u);
  EXPECT_EQ(ns::describe(back->objectForKey("id")), "7");
  EXPECT_EQ(ns::describe(back->objectForKey("objectId")), "7");
  // The description is "#<", the class name, the identity, a newline, the dictionary form's
  // description, and ">".
  EXPECT_EQ(o->description(), "#<HYObject: id = 7 \n" + o->toDictionary()->description() + ">");
}

TEST_F(HYObjectTest, JSONOfAValueJSONCannotCarryIsNil) {
  auto h = std::make_shared<ModelHolder>();
  h->ratio = ns::num(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(h->toString());
  // toString returns nil rather than partial text, and it logs the class it could not convert.
  EXPECT_TRUE(logged("ModelHolder has no JSON form"));
}

TEST_F(HYObjectTest, EqualityAndHash) {
  auto a = std::make_shared<HYObject>();
  auto b = std::make_shared<ModelPerson>();
  // With no identity, only the very same object counts as equal.
  EXPECT_TRUE(a->isEqual(a.get()));  // the same object, even without identity
  EXPECT_FALSE(a->isEqual(b.get()));  // neither has an identity
  a->objectId = ns::str("5");
  EXPECT_FALSE(a->isEqual(b.get()));
  b->objectId = ns::str("5");
  // Equality goes by identity alone, across classes, and equal objects give the same hash.
  EXPECT_TRUE(a->isEqual(b.get()));  // different classes, equal identities
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(nullptr));
  // A non-model object is never equal, even one whose text matches the identity.
  EXPECT_FALSE(a->isEqual(ns::str("5").get()));
  EXPECT_TRUE(ns::equalObjects(a, b));
}

TEST_F(HYObjectTest, ArchiveRoundTrip) {
  auto p = person(R"({"id":"p1","name":"Ann","age":41,"vip":true,"score":0.5,
      "home":{"street":"Main","zip":3},"friends":[{"street":"N"}],"tags":["t"],"extra":{"k":1}})");
  auto data = ns::KeyedArchiver::archivedDataWithRootObject(p);
  ASSERT_TRUE(data);
  auto back = rt::cast<ModelPerson>(ns::KeyedUnarchiver::unarchiveObjectWithData(data));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->objectId->utf8(), "p1");
  EXPECT_EQ(back->name->utf8(), "Ann");
  EXPECT_EQ(back->age, 41);
  EXPECT_TRUE(back->vip);
  EXPECT_EQ(back->score, 0.5);
  ASSERT_TRUE(back->home);
  EXPECT_EQ(back->home->street->utf8(), "Main");
  EXPECT_EQ(back->home->zip, 3);
  ASSERT_TRUE(back->friends);
  EXPECT_TRUE(ns::as<ModelAddress>(back->friends->objectAtIndex(0)));
  EXPECT_EQ(back->extra->count(), 1u);
  // The copy read back is equal to the original because both carry the identity "p1".
  EXPECT_TRUE(back->isEqual(p.get()));
}

TEST_F(HYObjectTest, ArchivingLeavesOutWhatTheArchiveCannotHold) {
  auto h = std::make_shared<ModelHolder>();
  h->objectId = ns::str("h");
  h->opaque = std::make_shared<ModelOpaque>();
  h->ratio = ns::num(1.5);
  auto data = ns::KeyedArchiver::archivedDataWithRootObject(h);
  ASSERT_TRUE(data);
  // The unarchivable property is logged and left out, while the other properties and the identity
  // are still archived.
  EXPECT_TRUE(logged("ModelHolder.opaque holds ModelOpaque, which cannot be archived"));
  auto back = rt::cast<ModelHolder>(ns::KeyedUnarchiver::unarchiveObjectWithData(data));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->opaque);
  EXPECT_EQ(back->ratio->doubleValue(), 1.5);
  EXPECT_EQ(back->objectId->utf8(), "h");
}

TEST_F(HYObjectTest, EveryModelClassMayBeArchivedAndIsFoundByNameWhenRead) {
  auto a = std::make_shared<ModelArchivedA>();
  a->objectId = ns::str("a1");
  a->label = ns::str("first");
  auto holder = std::make_shared<ModelPerson>();
  holder->home = std::make_shared<ModelAddress>();
  holder->home->street = ns::str("Main");
  // A model class with no coder of its own, nested inside an array, to show that any HYObject
  // subclass can be archived.
  holder->raw = ns::array({a});
  auto data = ns::KeyedArchiver::archivedDataWithRootObject(holder);
  ASSERT_TRUE(data);
  auto back = rt::cast<ModelPerson>(ns::KeyedUnarchiver::unarchiveObjectWithData(data));
  ASSERT_TRUE(back && back->home && back->raw);
  EXPECT_EQ(back->home->street->utf8(), "Main");
  auto nested = ns::as<ModelArchivedA>(back->raw->firstObject());
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->label->utf8(), "first");

  // The same archive naming a class that nothing has used yet.
  auto bytes = ns::KeyedArchiver::archivedDataWithRootObject(a)->bytes();
  // The archive bytes are handled as text only to swap the class name; both names are 14
  // characters long, so every length inside the archive stays the same.
  std::string text(bytes.begin(), bytes.end());
  size_t at = text.find("ModelArchivedA");
  ASSERT_NE(at, std::string::npos);
  // The search restarts at the spot just replaced, which now reads ModelArchivedB and so cannot
  // match again; the loop ends once no ModelArchivedA is left.
  for (; at != std::string::npos; at = text.find("ModelArchivedA", at)) text.replace(at, 14, "ModelArchivedB");
  auto renamed = rt::cast<ModelArchivedB>(ns::KeyedUnarchiver::unarchiveObjectWithData(ns::Data::fromString(text)));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->objectId->utf8(), "a1");
  EXPECT_EQ(renamed->label->utf8(), "first");
}

TEST_F(HYObjectTest, WhatCannotBeArchivedIsNamedWithItsProperty) {
  auto p = std::make_shared<ModelPerson>();
  p->name = ns::str("Ann");
  p->raw = ns::array({ns::str("x"), std::make_shared<ModelOpaque>()});
  p->extra = ns::dict({{"k", ns::array({std::make_shared<ModelOpaque>()})}});
  auto data = ns::KeyedArchiver::archivedDataWithRootObject(p);
  ASSERT_TRUE(data);
  // An unarchivable object nested inside a property's array or dictionary causes the whole
  // property to be left out, and the log names that property.
  EXPECT_TRUE(logged("ModelPerson.raw holds ModelOpaque, which cannot be archived: left out"));
  EXPECT_TRUE(logged("ModelPerson.extra holds ModelOpaque, which cannot be archived: left out"));
  auto back = rt::cast<ModelPerson>(ns::KeyedUnarchiver::unarchiveObjectWithData(data));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name->utf8(), "Ann");
  // raw comes back nil even though it also held the text "x", because the whole property was left
  // out.
  EXPECT_FALSE(back->raw);
}

TEST_F(HYObjectTest, ANestedModelClassIsFoundBeforeAnythingUsedIt) {
  // The part dictionary is built into ModelLazyPart, the property's declared type, although
  // nothing had used that class before.
  auto owner = HYObject::objectFromDictionary<ModelLazyOwner>(json(R"({"part":{"label":"x"}})"));
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->part);
  EXPECT_EQ(owner->part->label->utf8(), "x");
}
