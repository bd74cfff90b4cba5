// Binary property lists ("bplist00"), written and read in time linear in
// their size: the keyed archives (keyed_archive.h) are written and read with
// these. The format is the platform's own: a header, the objects one after
// another, a table of their offsets and a 32-byte trailer; containers refer
// to their members by object number.
//
// The writer builds a list object by object, each call answering the new
// object's number, and stores equal leaves (texts, numbers, data, dates,
// UIDs) once. Texts are written as ASCII when they are, as UTF-16 otherwise;
// integers in the fewest of 1, 2, 4 or 8 bytes (8 for negative ones, 16 for
// unsigned ones beyond the signed range); reals and dates in 8 bytes.
//
// A writer can finish a list, drop the objects made since a point
// (truncate), make others and finish again: a list kept on disk and written
// again after each change re-encodes only its new objects. finish() keeps
// the encoding of every object it wrote and encodes only the objects made
// since; when the list has grown so that object numbers need wider
// references (past 255, 65,535, ... objects), it encodes them all again.
// A writer keeps its memory between lists (clear, truncate) and lays each
// finished list out in that memory (finishInPlace), so a list written again
// and again, say a whole index after every change, allocates nothing once
// it has reached its size, and reserve() sizes it at once for a list of a
// known size: in a new process, memory taken piece by piece as a list grows
// (each piece new pages of the system's) costs more than the encoding.
//
// The reader checks the trailer and the offset table when it opens a list
// and every object when it is asked for one, so any bytes can be given to
// it: nothing is read outside them, and what is malformed reads as an object
// of type Invalid. It never walks the list recursively; cycles and depth are
// its caller's to bound.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ns::bplist {

class Writer {
 public:
  using Ref = uint32_t;

  Writer();

  // A text given as valid UTF-8 (the caller checks it).
  Ref string(std::string_view utf8);
  Ref integer(int64_t value);
  // Beyond INT64_MAX in the 16-byte form, otherwise as integer().
  Ref unsignedInteger(uint64_t value);
  Ref real(double value);
  Ref boolean(bool value);
  // Seconds since 1 January 2001 UTC.
  Ref date(double sinceReference);
  Ref data(std::span<const uint8_t> bytes);
  Ref uid(uint64_t value);
  Ref array(std::span<const Ref> items);
  // keys[i] maps to values[i]; the two are the same length.
  Ref dictionary(std::span<const Ref> keys, std::span<const Ref> values);

  // The whole list with `top` as its top object.
  std::vector<uint8_t> finish(Ref top);
  // The same bytes, laid out in the writer's own memory: valid until the
  // writer is next used.
  std::span<const uint8_t> finishInPlace(Ref top);

  // Makes room at once for a list of about `objects` objects, `leaves` of
  // them leaves, and `bytes` bytes, so that building and finishing it
  // allocate nothing more: the table of leaves gets its final size, the rest
  // is reserved.
  void reserve(size_t objects, size_t leaves, size_t bytes);

  // The number of objects made so far; the next one made gets this number.
  size_t objectCount() const { return objects_.size(); }
  // Drops the objects numbered `count` and up, as if they had never been
  // made; the numbers are given again.
  void truncate(size_t count);
  // Drops every object, keeping the memory for the next list.
  void clear();

 private:
  // 16 bytes: a list of a hundred thousand objects takes no more memory for
  // them than it must.
  struct Object {
    uint64_t start : 62;  // in leafBytes_ or refs_
    uint64_t kind : 2;    // 0 leaf, 1 array, 2 dictionary
    uint64_t length;      // bytes of a leaf, references of a container
  };
  // A byte vector that grows without filling its new bytes with zeros: they
  // are written right after.
  struct Byte {
    uint8_t value;
    Byte() {}  // NOLINT: left unset on purpose
  };
  using Bytes = std::vector<Byte>;
  // Stores the leaf whose encoding was appended at `start` of leafBytes_,
  // or answers the equal one stored before (the new bytes are dropped).
  Ref leaf(size_t start);
  Ref container(uint8_t kind, std::span<const Ref> first, std::span<const Ref> second);
  std::string_view leafBytes(const Object& o) const;
  void growSlots(size_t size);

  std::vector<Object> objects_;
  std::string leafBytes_;
  std::vector<Ref> refs_;
  // Open-addressed set of leaf objects by their bytes, with each one's hash;
  // kNone marks a free slot. Its size is a power of two, at most half full.
  static constexpr Ref kNone = UINT32_MAX;
  struct Slot {
    Ref ref = kNone;
    uint32_t hash = 0;
  };
  std::vector<Slot> leafSlots_;
  size_t leafCount_ = 0;

  // What finish() wrote: the header and the objects numbered below
  // offsets_.size(), each at its offset, references `encodedRefSize_` wide,
  // in the first encodedSize_ bytes of encoded_ (the offset table and the
  // trailer of the last finished list follow them there); and the offset
  // table of its first table_.size() / tableWidth_ objects, each offset
  // `tableWidth_` wide.
  Bytes encoded_;
  size_t encodedSize_ = 0;
  std::vector<uint64_t> offsets_;
  size_t encodedRefSize_ = 0;
  Bytes table_;
  size_t tableWidth_ = 0;
};

class Reader {
 public:
  enum class Type : uint8_t { Invalid, Null, Bool, Int, Real, Date, Data, Ascii, Utf16, Uid, Array, Set, Dict };

  // One object as found at its offset. For texts and data `count` is the
  // length in units (bytes, or UTF-16 units), for containers the number of
  // members (a dictionary's pairs), for numbers, dates and UIDs the width in
  // bytes; `payload` is where its content begins.
  struct Object {
    Type type = Type::Invalid;
    uint64_t count = 0;
    size_t payload = 0;
    bool boolValue = false;
  };

  // True when the bytes are a binary list whose trailer and offset table
  // hold together; false with *reason otherwise.
  bool open(std::span<const uint8_t> bytes, std::string* reason);
  uint64_t objectCount() const { return count_; }
  uint64_t topObject() const { return top_; }

  // The object with that number: Invalid for a number out of range or an
  // object that does not lie whole before the offset table.
  Object object(uint64_t number) const;
  // The i-th reference of an array, or of a dictionary (its keys, then its
  // values); nullopt when the number it holds is out of range.
  std::optional<uint64_t> member(const Object& container, uint64_t i) const;
  // The value that a dictionary holds under a text key (the last such pair);
  // nullopt when there is none.
  std::optional<uint64_t> valueForKey(const Object& dictionary, std::string_view key) const;

  // Leaf values; nullopt for an object of another type.
  std::optional<std::string> text(const Object& o) const;  // UTF-8; nullopt for bad UTF-16
  std::optional<uint64_t> uid(const Object& o) const;
  // An integer's value: its bytes as an unsigned number (the low 8 of a
  // 16-byte one), and whether it was the 16-byte form.
  std::optional<uint64_t> integer(const Object& o, bool* sixteenBytes = nullptr) const;
  std::optional<double> real(const Object& o) const;  // reals and dates
  std::span<const uint8_t> data(const Object& o) const;

 private:
  bool textEquals(const Object& o, std::string_view key) const;
  uint64_t readBE(size_t at, size_t width) const;

  std::span<const uint8_t> bytes_;
  uint64_t count_ = 0, top_ = 0;
  size_t tableOffset_ = 0, offsetSize_ = 0, refSize_ = 0;
};

}  // namespace ns::bplist
