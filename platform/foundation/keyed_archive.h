// Keyed archives in the platform's layout, written as binary property lists:
//
//   {"$version": 100000, "$archiver": "NSKeyedArchiver",
//    "$top": {"root": UID}, "$objects": ["$null", ...]}
//
// Every object is stored once in "$objects" and referred to by UID (UID 0 is
// nil). Texts, numbers and data are stored as themselves; dates, arrays,
// dictionaries, the null object and codable classes as dictionaries whose
// "$class" UID names a class description {"$classname", "$classes"} that all
// objects of the class share. Arrays keep their elements under "NS.objects",
// dictionaries their keys and values under "NS.keys" and "NS.objects", dates
// their seconds since 2001 under "NS.time". Scalars that a class encodes are
// stored in place as integers, reals and booleans.
//
// A class takes part by registering itself as codable, each subclass on its
// own, or together with all its subclasses (found by their runtime names
// when an archive names them): the registry is the allow-list of what an
// archive may build. Archiving
// an object of any other class raises NSInvalidArgumentException, as the
// platform does; unarchiving never raises: a malformed, truncated or hostile
// archive (an unregistered class name, a reference cycle, a UID out of range,
// a value of the wrong type, nesting deeper than 512 objects) answers nil and
// writes a log line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace ns {

// The coder handed to a codable class. Encoding operations work on an
// archiver, decoding ones on an unarchiver; the other kind raises
// NSInvalidArgumentException, as the platform's abstract coder does. Keys are
// the class's own; a key that begins with "$" is stored with one more "$".
class Coder : public rt::Object {
  RT_CLASS_NAMED(Coder, "NSCoder", rt::Object)
 public:
  bool allowsKeyedCoding() const { return true; }

  virtual void encodeObject(const Id& object, std::string_view key);
  virtual void encodeInt(int value, std::string_view key);
  virtual void encodeInt32(int32_t value, std::string_view key);
  virtual void encodeInt64(int64_t value, std::string_view key);
  virtual void encodeInteger(int64_t value, std::string_view key);
  virtual void encodeBool(bool value, std::string_view key);
  virtual void encodeDouble(double value, std::string_view key);

  // Absent keys answer nil, 0, false or 0.0. Integers and reals read into
  // each other's types; a value out of the asked type's range, or of another
  // kind, fails the whole unarchiving.
  virtual Id decodeObjectForKey(std::string_view key);
  virtual int decodeIntForKey(std::string_view key);
  virtual int32_t decodeInt32ForKey(std::string_view key);
  virtual int64_t decodeInt64ForKey(std::string_view key);
  virtual int64_t decodeIntegerForKey(std::string_view key);
  virtual bool decodeBoolForKey(std::string_view key);
  virtual double decodeDoubleForKey(std::string_view key);
  virtual bool containsValueForKey(std::string_view key);
};

class KeyedArchiver final : public Coder {
  RT_CLASS_NAMED(KeyedArchiver, "NSKeyedArchiver", Coder)
 public:
  // Writes an object's state into the coder.
  using EncodeFn = std::function<void(const Id& object, Coder& coder)>;
  // Fills a fresh instance (made by the class's plain initialiser) from the
  // coder; answers the object to use (normally the instance) or nil.
  using InitFn = std::function<Id(const Id& instance, Coder& coder)>;

  // Adds a class to the allow-list, replacing an earlier registration.
  // Thread-safe.
  static void registerCodableClass(rt::Class& cls, EncodeFn encode, InitFn initWithCoder);
  // The same for a class T with `void encodeWithCoder(ns::Coder&) const` and
  // `bool initWithCoder(ns::Coder&)` (false: the object could not be made).
  template <class T>
  static void registerCodableClass() {
    registerCodableClass(
        T::classObject(), [](const Id& object, Coder& coder) { static_cast<const T&>(*object).encodeWithCoder(coder); },
        [](const Id& object, Coder& coder) -> Id {
          return static_cast<T&>(*object).initWithCoder(coder) ? object : nullptr;
        });
  }
  // Adds a class and every subclass of it to the allow-list, each coded by
  // these functions; a class registered on its own keeps its own.
  // Thread-safe.
  static void registerCodableClassAndSubclasses(rt::Class& cls, EncodeFn encode, InitFn initWithCoder);
  // Removes either kind of registration of the class.
  static void unregisterCodableClass(rt::Class& cls);
  // Whether an archive can hold the object: the value objects (texts,
  // numbers, data, dates, arrays, dictionaries, the null object) and
  // instances of registered classes. Members of containers are not examined.
  static bool isCodable(const Id& object);
  // Whether encodeObject can write the object whole: isCodable for it and,
  // inside arrays and dictionaries, for every member; texts valid UTF-8
  // without NUL; nesting within the limit. Objects of registered classes
  // answer for their own contents when they are encoded. Nil is archivable.
  static bool isArchivable(const Id& object);

  // Raise NSInvalidArgumentException for an object that cannot be archived
  // (see isCodable; also a text that is not valid UTF-8 or holds NUL, an
  // object that contains itself, nesting deeper than 512 objects).
  static Ref<Data> archivedDataWithRootObject(const Id& root);
  // Writes the archive atomically; false when the file cannot be written.
  static bool archiveRootObject(const Id& root, const std::string& path);

  KeyedArchiver();
  ~KeyedArchiver() override;

  void encodeObject(const Id& object, std::string_view key) override;
  void encodeInt(int value, std::string_view key) override;
  void encodeInt32(int32_t value, std::string_view key) override;
  void encodeInt64(int64_t value, std::string_view key) override;
  void encodeInteger(int64_t value, std::string_view key) override;
  void encodeBool(bool value, std::string_view key) override;
  void encodeDouble(double value, std::string_view key) override;

  // Ends the archive; later encoding raises. Answers the binary list.
  void finishEncoding();
  Ref<Data> encodedData();

  struct Impl;

 private:
  friend class DictionaryArchiver;
  std::unique_ptr<Impl> impl_;
};

// Archives one dictionary again after each of its changes, as an index kept
// in a file is written whole after every change, re-encoding only what is
// new. Each call answers a complete keyed archive of the dictionary as it is
// then, which reads back equal to archivedDataWithRootObject's (its objects
// are numbered in another order).
//
// Between calls it keeps the archive's objects, numbered as they were
// written. When the dictionary is the one archived last and holds the
// entries archived then (the same key and value objects, in the same order)
// followed by new ones, only the new entries are encoded, their objects
// numbered after the others; the entries' UID lists, the "$objects" list and
// the outer dictionary, which refer to everything, are made again each time.
// Any other change (an entry removed or replaced, another dictionary)
// encodes the whole dictionary afresh. Objects already archived must
// therefore not be changed in place between calls: a value is archived as it
// was when its entry was added. Not thread-safe; the owner locks.
class DictionaryArchiver {
 public:
  DictionaryArchiver();
  ~DictionaryArchiver();
  DictionaryArchiver(const DictionaryArchiver&) = delete;
  DictionaryArchiver& operator=(const DictionaryArchiver&) = delete;

  // The archive of `root`; raises as archivedDataWithRootObject does (the
  // next call then encodes everything).
  Ref<Data> archive(const Ref<Dictionary>& root);
  // The same bytes in the archiver's own memory, reused from call to call
  // (no new buffer of the whole archive each time): valid until the next
  // call or reset(). Empty for a nil root.
  std::span<const uint8_t> archiveInPlace(const Ref<Dictionary>& root);
  // Makes room at once for an archive of about `objects` objects, `leaves`
  // of them leaves, and `bytes` bytes (say, those of the archive read back
  // from its file), so that the first archive() allocates no more piece by
  // piece.
  void reserve(size_t objects, size_t leaves, size_t bytes);
  // Whether the last archive() kept the previous encoding and encoded only
  // the entries added since.
  bool lastArchiveReused() const { return lastReused_; }
  // Forgets the kept objects: the next archive() encodes everything.
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool lastReused_ = false;
};

class KeyedUnarchiver final : public Coder {
  RT_CLASS_NAMED(KeyedUnarchiver, "NSKeyedUnarchiver", Coder)
 public:
  // The root object ("root" of "$top"); nil, with a log line, for anything
  // that is not a well-formed archive of allowed classes. Accepts the binary
  // and the XML form.
  static Id unarchiveObjectWithData(std::span<const uint8_t> bytes);
  static Id unarchiveObjectWithData(const Ref<Data>& data);
  // Nil without a log line for a missing file.
  static Id unarchiveObjectWithFile(const std::string& path);

  KeyedUnarchiver();
  ~KeyedUnarchiver() override;
  // Reads the archive's outer layout; false (with a log line) when it is not
  // a keyed archive.
  bool initForReadingWithData(std::span<const uint8_t> bytes);

  Id decodeObjectForKey(std::string_view key) override;
  int decodeIntForKey(std::string_view key) override;
  int32_t decodeInt32ForKey(std::string_view key) override;
  int64_t decodeInt64ForKey(std::string_view key) override;
  int64_t decodeIntegerForKey(std::string_view key) override;
  bool decodeBoolForKey(std::string_view key) override;
  double decodeDoubleForKey(std::string_view key) override;
  bool containsValueForKey(std::string_view key) override;

  // Whether decoding so far met a malformed archive, and why.
  bool failed() const;
  const std::string& failureReason() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ns
