// The container's model base: an object with a text identity ("objectId")
// whose declared properties are filled from a dictionary, written back as a
// dictionary or JSON text, compared by identity and archived, all by walking
// the class's property list (HYPropertiesUseCache) instead of code per class.
// Building reads what depends on the class alone (each property's read-only
// state and kind, its declared and element class, the setter that key-value
// assignment sends) from a plan kept per class until some class gains an
// operation; the object's map() is asked at every build.
//
// A subclass declares its properties in its RT_DEFINE_CLASS builder. It may
// override map() to rename dictionary keys (its map then names every
// property), and names the element class of an array property that receives
// dictionaries through a class operation "<property>_class" answering a
// class. Every subclass may be archived: HYObject is on the keyed archive's
// allow-list together with all its subclasses, found by their names when an
// archive is read.
//
// A text property given a number or a boolean stores its "%@" text (12 ->
// "12", true -> "1"), as "id" does for objectId. Outside input never raises
// here: any other value that does not fit its property (a nested dictionary
// for a scalar or text property, a value of another class than the property
// holds, dictionary elements of an array property without element class) is
// skipped with a log line. Building and the dictionary forms are for one
// thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

class HYObject : public rt::Object {
  RT_CLASS(HYObject, rt::Object)
 public:
  HYObject() = default;

  // objectFromDictionary: -- a new instance of the class (made by its plain
  // initialiser), built with initWithDictionary; nil for a class that is no
  // HYObject or cannot be made without arguments.
  static rt::Ref<HYObject> objectFromDictionary(const rt::Class& cls, const rt::Ref<ns::Dictionary>& dictionary);
  template <class T>
  static rt::Ref<T> objectFromDictionary(const rt::Ref<ns::Dictionary>& dictionary) {
    return std::dynamic_pointer_cast<T>(objectFromDictionary(T::classObject(), dictionary));
  }

  // initWithDictionary: on a plainly initialised instance: each property from
  // its mapped key (absent, null and read-only skipped; dictionaries built
  // into the property's model class or copied; arrays element by element),
  // then "id", when present and not null, as objectId (its "%@" text).
  void initWithDictionary(const rt::Ref<ns::Dictionary>& dictionary);

  // "id" -> objectId when set, then each property with a value under its
  // mapped key (models as their dictionaries, arrays of models as arrays of
  // dictionaries).
  rt::Ref<ns::Dictionary> toDictionary() const;
  // The compact JSON text of toDictionary; nullopt, with a log line, when it
  // holds a value that JSON cannot carry.
  std::optional<std::string> toString() const;
  // Property name -> dictionary key; every name to itself here.
  virtual rt::Ref<ns::Dictionary> map() const;

  // "#<Class: id = <objectId> \n<toDictionary's description>>"
  std::string description() const override;
  // The same object, or another HYObject with an equal objectId text (two
  // objects without identity are not equal).
  bool isEqual(const rt::Object* other) const override;
  size_t hash() const override;

  // Archive form: "objectId", then each property's value under its own name
  // (scalars as numbers). A value the archive cannot hold is left out with a
  // log line naming the property and the class that cannot be archived (a
  // member's, for an array or dictionary).
  void encodeWithCoder(ns::Coder& coder) const;
  // Restore: objectId, then each writable property from its entry unless the
  // entry is absent or null. Always answers true.
  bool initWithCoder(ns::Coder& coder);

  rt::Ref<ns::String> objectId;

 protected:
  // The form in which a property's value goes into the dictionary, JSON and
  // archive forms, and back. A subclass whose property holds a value those
  // forms cannot carry converts it here (both directions); by default the
  // value is used as it is.
  virtual rt::Id valueForArchive(std::string_view property, const rt::Id& value) const;
  virtual rt::Id valueFromArchive(std::string_view property, const rt::Id& stored) const;
};
