/*
 * Encodes and decodes binary property lists. The writer appends each leaf's encoded bytes to
 * leafBytes_ and keeps one copy of equal leaves through an open-addressed hash set; containers
 * store their member numbers in refs_. finishInPlace lays out only the objects made since the
 * previous finish, then the offset table and the trailer, and reuses the earlier output unless the
 * reference width has changed. truncate rolls back objects, their bytes, the encoding and the hash
 * set together. The reader checks the trailer on open and each object on lookup, and bounds every
 * content read by the start of the offset table.
 */
#include "platform/foundation/bplist.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <functional>

#include "platform/foundation/utf8.h"

namespace ns::bplist {

namespace {

constexpr std::string_view kMagic = "bplist00";
// The trailer's layout as written by finishInPlace: six zero bytes and a zero sort version, offset
// width at 6, reference width at 7, then three 8-byte big-endian fields (object count, top object,
// table offset).
constexpr size_t kTrailerSize = 32;

// High nibble is the type; for kNull, kFalse, kTrue, kFill and kDate the whole byte is the marker,
// and for the others the low nibble holds a count or a log2 width.
enum Marker : uint8_t {
  kNull = 0x00,
  kFalse = 0x08,
  kTrue = 0x09,
  kFill = 0x0F,
  kInt = 0x10,
  kReal = 0x20,
  kDate = 0x33,
  kData = 0x40,
  kAscii = 0x50,
  kUtf16 = 0x60,
  kUid = 0x80,
  kArray = 0xA0,
  kSet = 0xC0,
  kDict = 0xD0,
};

void appendBE(std::string& out, uint64_t v, size_t width) {
  for (size_t i = width; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The fewest of 1, 2, 4 or 8 bytes that hold v.
size_t widthFor(uint64_t v) {
  if (v <= 0xff) return 1;
  if (v <= 0xffff) return 2;
  if (v <= 0xffffffffULL) return 4;
  return 8;
}

// Maps a byte width to the log2 that a marker's low nibble holds: 1→0, 2→1, 4→2, 8→3; any other
// width gives 4, the 16-byte integer form.
size_t log2Of(size_t width) { return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : width == 8 ? 3 : 4; }

// A marker whose low half is the count, or 0xF followed by an integer
// object holding it.
void appendMarker(std::string& out, uint8_t marker, uint64_t count) {
  // Counts 0 to 14 fit in the nibble; 15 is reserved to mean that an integer object follows.
  // Example: an ASCII text of 20 bytes is written 0x5F, 0x10, 0x14.
  if (count < 15) {
    out.push_back(static_cast<char>(marker | count));
    return;
  }
  out.push_back(static_cast<char>(marker | 0x0f));
  size_t width = widthFor(count);
  out.push_back(static_cast<char>(kInt | log2Of(width)));
  appendBE(out, count, width);
}

// Reals and dates are stored as their raw IEEE bits, so memcpy gives the bit pattern without any
// conversion.
uint64_t bitsOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer

Writer::Writer() : leafSlots_(1024) {}

std::string_view Writer::leafBytes(const Object& o) const {
  return std::string_view(leafBytes_.data() + o.start, static_cast<size_t>(o.length));
}

// Rehashes every occupied slot into a table of `size` slots, which must be a power of two so that
// `hash & mask` is a valid index; linear probing resolves collisions.
void Writer::growSlots(size_t size) {
  std::vector<Slot> slots(size);
  const size_t mask = slots.size() - 1;
  for (const Slot& slot : leafSlots_) {
    if (slot.ref == kNone) continue;
    size_t i = slot.hash & mask;
    while (slots[i].ref != kNone) i = (i + 1) & mask;
    slots[i] = slot;
  }
  leafSlots_ = std::move(slots);
}

void Writer::reserve(size_t objects, size_t leaves, size_t bytes) {
  // Reserved memory that is never used costs no pages; the table of leaves
  // is filled at once, so it is sized for the leaves alone.
  objects_.reserve(objects);
  offsets_.reserve(objects);
  refs_.reserve(objects * 2);
  leafBytes_.reserve(bytes);
  encoded_.reserve(bytes + bytes / 4 + kTrailerSize);
  table_.reserve(objects * 4);
  // Twice the leaves, rounded up to a power of two, keeps the set at most half full without
  // growing: 3000 leaves give 8192 slots.
  const size_t slots = std::bit_ceil(std::max<size_t>(leaves * 2, 2));
  // The table is never shrunk here, so a smaller estimate keeps the current slots.
  if (slots > leafSlots_.size()) growSlots(slots);
}

Writer::Ref Writer::leaf(size_t start) {
  // The candidate leaf's bytes are everything appended since `start`, marker included, so equal
  // values of different types never compare equal.
  std::string_view bytes(leafBytes_.data() + start, leafBytes_.size() - start);
  const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(bytes));
  const size_t mask = leafSlots_.size() - 1;
  size_t i = hash & mask;
  // Probes until a free slot; the stored hash is compared first so that byte comparisons run only
  // on likely matches.
  for (; leafSlots_[i].ref != kNone; i = (i + 1) & mask) {
    if (leafSlots_[i].hash == hash && leafBytes(objects_[leafSlots_[i].ref]) == bytes) {
      leafBytes_.resize(start);  // stored before: the new copy goes
      return leafSlots_[i].ref;
    }
  }
  Ref ref = static_cast<Ref>(objects_.size());
  objects_.push_back(Object{start, 0, bytes.size()});
  // `i` is the free slot where the probe stopped, so the new leaf goes there without a second
  // search.
  leafSlots_[i] = Slot{ref, hash};
  // Doubling once more than half the slots are taken keeps probe runs short and guarantees a free
  // slot for the loop above to stop at.
  if (++leafCount_ * 2 > leafSlots_.size()) growSlots(leafSlots_.size() * 2);
  return ref;
}

Writer::Ref Writer::string(std::string_view utf8) {
  size_t start = leafBytes_.size();
  // ASCII text is stored byte for byte with its byte count; any other text becomes big-endian
  // UTF-16 and the marker counts UTF-16 units, not bytes.
  if (utf8::isAscii(utf8)) {
    appendMarker(leafBytes_, kAscii, utf8.size());
    leafBytes_.append(utf8);
  } else {
    std::u16string units = utf8::toUtf16(utf8);
    appendMarker(leafBytes_, kUtf16, units.size());
    for (char16_t u : units) appendBE(leafBytes_, u, 2);
  }
  return leaf(start);
}

Writer::Ref Writer::integer(int64_t value) {
  size_t start = leafBytes_.size();
  // A negative value keeps all 8 bytes of its two's complement. Example: 300 needs 2 bytes, so the
  // marker is 0x11, followed by 0x01 0x2C.
  size_t width = value < 0 ? 8 : widthFor(static_cast<uint64_t>(value));
  leafBytes_.push_back(static_cast<char>(kInt | log2Of(width)));
  appendBE(leafBytes_, static_cast<uint64_t>(value), width);
  return leaf(start);
}

Writer::Ref Writer::unsignedInteger(uint64_t value) {
  // Values above INT64_MAX take the 16-byte form: marker 0x14, eight zero bytes, then the value,
  // which the reader finds in the low 8 bytes.
  if (value <= static_cast<uint64_t>(INT64_MAX)) return integer(static_cast<int64_t>(value));
  size_t start = leafBytes_.size();
  leafBytes_.push_back(static_cast<char>(kInt | 4));
  appendBE(leafBytes_, 0, 8);
  appendBE(leafBytes_, value, 8);
  return leaf(start);
}

Writer::Ref Writer::real(double value) {
  size_t start = leafBytes_.size();
  leafBytes_.push_back(static_cast<char>(kReal | 3));
  appendBE(leafBytes_, bitsOf(value), 8);
  return leaf(start);
}

Writer::Ref Writer::boolean(bool value) {
  size_t start = leafBytes_.size();
  leafBytes_.push_back(static_cast<char>(value ? kTrue : kFalse));
  return leaf(start);
}

Writer::Ref Writer::date(double sinceReference) {
  size_t start = leafBytes_.size();
  leafBytes_.push_back(static_cast<char>(kDate));
  appendBE(leafBytes_, bitsOf(sinceReference), 8);
  return leaf(start);
}

Writer::Ref Writer::data(std::span<const uint8_t> bytes) {
  size_t start = leafBytes_.size();
  appendMarker(leafBytes_, kData, bytes.size());
  leafBytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return leaf(start);
}

Writer::Ref Writer::uid(uint64_t value) {
  size_t start = leafBytes_.size();
  size_t width = widthFor(value);
  // The low nibble holds the width minus one, so widths 1, 2, 4 and 8 give 0, 1, 3 and 7; the
  // reader reads low + 1 bytes back.
  leafBytes_.push_back(static_cast<char>(kUid | (width - 1)));
  appendBE(leafBytes_, value, width);
  return leaf(start);
}

Writer::Ref Writer::container(uint8_t kind, std::span<const Ref> first, std::span<const Ref> second) {
  Ref ref = static_cast<Ref>(objects_.size());
  // Containers are never deduplicated: each call makes a new object whose `start` indexes refs_
  // and whose length counts every reference, keys and values together.
  objects_.push_back(Object{refs_.size(), kind, first.size() + second.size()});
  refs_.insert(refs_.end(), first.begin(), first.end());
  refs_.insert(refs_.end(), second.begin(), second.end());
  return ref;
}

Writer::Ref Writer::array(std::span<const Ref> items) { return container(1, items, {}); }

Writer::Ref Writer::dictionary(std::span<const Ref> keys, std::span<const Ref> values) {
  // Keys come first, then values, both in refs_; only as many values as keys are taken, so the
  // container holds 2 × keys.size() references.
  return container(2, keys, values.first(keys.size()));
}

namespace {

// Writes v big-endian in `width` bytes at p; answers the byte after them.
uint8_t* putBE(uint8_t* p, uint64_t v, size_t width) {
  for (size_t i = width; i-- > 0;) *p++ = static_cast<uint8_t>(v >> (8 * i));
  return p;
}

template <size_t Width, class T>
uint8_t* putAllBE(uint8_t* p, const T* values, size_t count) {
  for (size_t n = 0; n < count; ++n, p += Width) {
    const uint64_t v = static_cast<uint64_t>(values[n]);
    // On a little-endian machine each value is byte-swapped into a unit of the target width and
    // stored with one memcpy; otherwise bytes are shifted out one at a time.
    if constexpr (std::endian::native == std::endian::little && Width > 1) {
      // One byte swap and one store per value.
      using Unit = std::conditional_t<Width == 2, uint16_t, std::conditional_t<Width == 4, uint32_t, uint64_t>>;
      const Unit swapped = Width == 2   ? static_cast<Unit>(__builtin_bswap16(static_cast<uint16_t>(v)))
                           : Width == 4 ? static_cast<Unit>(__builtin_bswap32(static_cast<uint32_t>(v)))
                                        : static_cast<Unit>(__builtin_bswap64(v));
      std::memcpy(p, &swapped, Width);
    } else {
      for (size_t i = 0; i < Width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (Width - 1 - i)));
    }
  }
  return p;
}

// Writes each value big-endian in `width` bytes (1, 2, 4 or 8), one after
// another; answers the byte after them. References and offsets are
// written by the hundred thousand: the width is chosen once, not per byte.
template <class T>
uint8_t* putAllBE(uint8_t* p, const T* values, size_t count, size_t width) {
  switch (width) {
    case 1: return putAllBE<1>(p, values, count);
    case 2: return putAllBE<2>(p, values, count);
    case 4: return putAllBE<4>(p, values, count);
    // Any width other than 1, 2 or 4 is written as 8 bytes.
    default: return putAllBE<8>(p, values, count);
  }
}

// A container's marker: the count in its low half, or 0xF and the count as
// an integer object after it.
uint8_t* putMarker(uint8_t* p, uint8_t marker, uint64_t count) {
  if (count < 15) {
    *p++ = static_cast<uint8_t>(marker | count);
    return p;
  }
  *p++ = static_cast<uint8_t>(marker | 0x0f);
  size_t width = widthFor(count);
  *p++ = static_cast<uint8_t>(kInt | log2Of(width));
  return putBE(p, count, width);
}

// The largest container marker: one marker byte, one integer marker and up to 8 count bytes. It is
// used only to bound the buffer before writing.
constexpr size_t kMaxMarkerSize = 1 + 1 + 8;

}  // namespace

std::vector<uint8_t> Writer::finish(Ref top) {
  std::span<const uint8_t> bytes = finishInPlace(top);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::span<const uint8_t> Writer::finishInPlace(Ref top) {
  static_assert(sizeof(Byte) == 1);
  // Object numbers run from 0 to size−1, so the largest number sets the width: 256 objects need
  // 1-byte references, 257 need 2.
  const size_t refSize = widthFor(objects_.empty() ? 0 : objects_.size() - 1);
  // Earlier containers were written with the old width, so a change, or a first finish, discards
  // all output back to the magic.
  if (refSize != encodedRefSize_ || encodedSize_ == 0) {
    // References of another width: every container is written anew, and
    // with it every offset.
    encodedSize_ = kMagic.size();
    encoded_.resize(encodedSize_);
    std::memcpy(encoded_.data(), kMagic.data(), kMagic.size());
    offsets_.clear();
    table_.clear();
    encodedRefSize_ = refSize;
  }
  // The objects made since the last finish, in one pass over a buffer grown
  // once to a bound of their size (what lay after the encoding, the last
  // list's offset table and trailer, is written over).
  size_t bound = 0;
  for (size_t n = offsets_.size(); n < objects_.size(); ++n) {
    const Object& o = objects_[n];
    // Leaves copy their exact bytes; a container needs at most a full marker plus one reference
    // per member, so the resize below is never exceeded.
    bound += o.kind == 0 ? o.length : kMaxMarkerSize + o.length * refSize;
  }
  encoded_.resize(encodedSize_ + bound);
  uint8_t* const base = reinterpret_cast<uint8_t*>(encoded_.data());
  uint8_t* p = base + encodedSize_;
  for (size_t n = offsets_.size(); n < objects_.size(); ++n) {
    const Object& o = objects_[n];
    offsets_.push_back(static_cast<uint64_t>(p - base));
    if (o.kind == 0) {
      std::memcpy(p, leafBytes_.data() + o.start, o.length);
      p += o.length;
      continue;
    }
    // A dictionary's length counts keys and values, so its marker holds half of it, the number of
    // pairs.
    p = putMarker(p, o.kind == 2 ? kDict : kArray, o.kind == 2 ? o.length / 2 : o.length);
    p = putAllBE(p, refs_.data() + o.start, o.length, refSize);
  }
  // The real end can fall short of the bound; encodedSize_ records where the next finish
  // continues.
  encodedSize_ = static_cast<size_t>(p - base);

  // The offset table, likewise: the offsets not yet in it, or all of them
  // when the objects have outgrown its width.
  const uint64_t tableOffset = encodedSize_;
  // The offset width depends on the largest offset, taken here as the table's own offset; once
  // that crosses 255, 65,535 and so on, every entry must be written again.
  const size_t offsetSize = widthFor(tableOffset);
  if (offsetSize != tableWidth_) {
    table_.clear();
    tableWidth_ = offsetSize;
  }
  // Entries already in table_ keep their bytes; only offsets for objects encoded since are
  // appended.
  const size_t inTable = table_.size() / offsetSize;
  table_.resize(offsets_.size() * offsetSize);
  putAllBE(reinterpret_cast<uint8_t*>(table_.data()) + inTable * offsetSize, offsets_.data() + inTable,
           offsets_.size() - inTable, offsetSize);

  // The list: the encoding, then the table and the trailer after it.
  encoded_.resize(encodedSize_ + table_.size() + kTrailerSize);
  uint8_t* out = reinterpret_cast<uint8_t*>(encoded_.data()) + encodedSize_;
  if (!table_.empty()) std::memcpy(out, table_.data(), table_.size());
  uint8_t* trailer = out + table_.size();
  std::memset(trailer, 0, kTrailerSize);  // six unused bytes and the sort version first
  trailer[6] = static_cast<uint8_t>(offsetSize);
  trailer[7] = static_cast<uint8_t>(refSize);
  putBE(trailer + 8, objects_.size(), 8);
  // The top object's number is stored as given; it is not checked against the object count.
  putBE(trailer + 16, top, 8);
  putBE(trailer + 24, tableOffset, 8);
  return {reinterpret_cast<const uint8_t*>(encoded_.data()), encoded_.size()};
}

void Writer::clear() {
  objects_.clear();
  leafBytes_.clear();
  refs_.clear();
  // Slots are emptied but the table keeps its size, so the next list starts with the same
  // capacity.
  std::fill(leafSlots_.begin(), leafSlots_.end(), Slot{});
  leafCount_ = 0;
  encoded_.clear();
  encodedSize_ = 0;
  offsets_.clear();
  table_.clear();
  encodedRefSize_ = 0;
  tableWidth_ = 0;
}

void Writer::truncate(size_t count) {
  if (count >= objects_.size()) return;
  // Objects lie in leafBytes_ and refs_ in the order they were made, so the
  // first dropped leaf and container mark where the kept bytes end.
  size_t leafEnd = leafBytes_.size(), refEnd = refs_.size();
  bool leavesDropped = false;
  for (size_t n = count; n < objects_.size(); ++n) {
    const Object& o = objects_[n];
    if (o.kind == 0) {
      // The earliest start among dropped leaves is where the kept leaf bytes end, and likewise in
      // refs_ for containers; the two arrays are trimmed independently.
      leafEnd = std::min(leafEnd, static_cast<size_t>(o.start));
      leavesDropped = true;
    } else {
      refEnd = std::min(refEnd, static_cast<size_t>(o.start));
    }
  }
  objects_.resize(count);
  leafBytes_.resize(leafEnd);
  refs_.resize(refEnd);
  // Objects already encoded beyond `count` are discarded by cutting the encoding back to the first
  // dropped object's offset, which keeps earlier offsets and table entries valid.
  if (offsets_.size() > count) {
    encodedSize_ = static_cast<size_t>(offsets_[count]);
    encoded_.resize(encodedSize_);
    offsets_.resize(count);
    table_.resize(std::min(table_.size(), count * tableWidth_));
  }
  // When only containers were dropped, no slot refers to a dropped object, so the set stays as it
  // is.
  if (!leavesDropped) return;
  // The set of leaves again, without the dropped ones, in the same table.
  std::vector<Slot> kept;
  kept.reserve(leafCount_);
  // Kept slots are collected first and then reinserted into the emptied table, because removing
  // entries from a linearly probed table in place would break probe chains of the survivors.
  for (const Slot& slot : leafSlots_)
    if (slot.ref != kNone && slot.ref < count) kept.push_back(slot);
  std::fill(leafSlots_.begin(), leafSlots_.end(), Slot{});
  const size_t mask = leafSlots_.size() - 1;
  for (const Slot& slot : kept) {
    size_t i = slot.hash & mask;
    while (leafSlots_[i].ref != kNone) i = (i + 1) & mask;
    leafSlots_[i] = slot;
  }
  leafCount_ = kept.size();
}

// ---------------------------------------------------------------------------
// Reader

uint64_t Reader::readBE(size_t at, size_t width) const {
  uint64_t v = 0;
  // Reads `width` bytes at `at` as big-endian; callers must have checked that the range lies
  // inside bytes_.
  for (size_t i = 0; i < width; ++i) v = (v << 8) | bytes_[at + i];
  return v;
}

bool Reader::open(std::span<const uint8_t> bytes, std::string* reason) {
  auto refuse = [&](const char* why) {
    if (reason) *reason = why;
    count_ = 0;
    return false;
  };
  bytes_ = bytes;
  // Both the magic and a whole trailer must be present, so the shortest accepted input is 40
  // bytes.
  if (bytes.size() < kMagic.size() + kTrailerSize ||
      std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0)
    return refuse("not a binary property list");
  const size_t trailer = bytes.size() - kTrailerSize;
  offsetSize_ = bytes[trailer + 6];
  refSize_ = bytes[trailer + 7];
  count_ = readBE(trailer + 8, 8);
  top_ = readBE(trailer + 16, 8);
  uint64_t table = readBE(trailer + 24, 8);
  if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return refuse("bad sizes in the trailer");
  // The table must start after the magic and end by the trailer; a list with no objects, or a top
  // number outside them, is refused.
  if (count_ == 0 || top_ >= count_ || table < kMagic.size() || table > trailer)
    return refuse("bad counts in the trailer");
  // Dividing instead of multiplying keeps the size test free of overflow for any count in the
  // trailer.
  if (count_ > (trailer - table) / offsetSize_) return refuse("the offset table does not fit");
  tableOffset_ = static_cast<size_t>(table);
  return true;
}

Reader::Object Reader::object(uint64_t number) const {
  Object o;
  if (number >= count_) return o;
  uint64_t offset = readBE(tableOffset_ + static_cast<size_t>(number) * offsetSize_, offsetSize_);
  // An object must start after the magic and before the offset table; its content is then bounded
  // by `fits`.
  if (offset < kMagic.size() || offset >= tableOffset_) return o;
  size_t at = static_cast<size_t>(offset);
  const uint8_t marker = bytes_[at];
  const uint8_t high = marker & 0xf0, low = marker & 0x0f;
  size_t payload = at + 1;
  // The room left before the offset table.
  auto fits = [&](uint64_t length) { return payload <= tableOffset_ && length <= tableOffset_ - payload; };
  // A count in the marker's low half, or in the integer object after it.
  auto readCount = [&](uint64_t& n) {
    n = low;
    if (low != 0x0f) return true;
    if (!fits(1)) return false;
    uint8_t intMarker = bytes_[payload];
    // The count must itself be an integer of 1, 2, 4 or 8 bytes; the 16-byte form is refused here.
    if ((intMarker & 0xf0) != kInt || (intMarker & 0x0f) > 3) return false;
    size_t width = size_t{1} << (intMarker & 0x0f);
    if (!fits(1 + width)) return false;
    n = readBE(payload + 1, width);
    payload += 1 + width;
    return true;
  };
  uint64_t n = 0;
  switch (high) {
    case 0x00:
      // Other values with a zero high nibble, such as kFill, stay Invalid.
      if (marker == kNull) o.type = Type::Null;
      if (marker == kFalse || marker == kTrue) {
        o.type = Type::Bool;
        o.boolValue = marker == kTrue;
      }
      o.payload = payload;
      return o;
    case kInt:
      // Low nibble 0 to 4 gives widths 1 to 16 bytes; the 16-byte form's value is handled by
      // integer().
      if (low > 4 || !fits(uint64_t{1} << low)) return o;
      o = Object{Type::Int, uint64_t{1} << low, payload};
      return o;
    case kReal:
      if ((low != 2 && low != 3) || !fits(uint64_t{1} << low)) return o;
      o = Object{Type::Real, uint64_t{1} << low, payload};
      return o;
    case 0x30:
      if (marker != kDate || !fits(8)) return o;
      o = Object{Type::Date, 8, payload};
      return o;
    case kData:
    case kAscii:
      if (!readCount(n) || !fits(n)) return o;
      o = Object{high == kData ? Type::Data : Type::Ascii, n, payload};
      return o;
    case kUtf16:
      // UTF-16 counts units, so the room needed is twice the count, checked for overflow first.
      if (!readCount(n) || n > UINT64_MAX / 2 || !fits(n * 2)) return o;
      o = Object{Type::Utf16, n, payload};
      return o;
    case kUid:
      if (!fits(low + uint64_t{1}) || low + 1 > 8) return o;
      o = Object{Type::Uid, low + uint64_t{1}, payload};
      return o;
    case kArray:
    case kSet:
    case kDict: {
      if (!readCount(n)) return o;
      uint64_t refs = n;
      if (high == kDict) {
        if (n > UINT64_MAX / 2) return o;
        refs = n * 2;
      }
      // A dictionary of n pairs holds 2n references, each refSize_ bytes, all of which must lie
      // before the offset table.
      if (refs > UINT64_MAX / refSize_ || !fits(refs * refSize_)) return o;
      o = Object{high == kArray ? Type::Array : high == kSet ? Type::Set : Type::Dict, n, payload};
      return o;
    }
    default:
      return o;
  }
}

std::optional<uint64_t> Reader::member(const Object& container, uint64_t i) const {
  // A dictionary's references run keys 0..count−1, then values count..2·count−1.
  uint64_t refs = container.type == Type::Dict ? container.count * 2 : container.count;
  if ((container.type != Type::Array && container.type != Type::Dict && container.type != Type::Set) || i >= refs)
    return std::nullopt;
  // The container's payload was bounded when object() built it, so this read stays inside the
  // list.
  uint64_t number = readBE(container.payload + static_cast<size_t>(i) * refSize_, refSize_);
  if (number >= count_) return std::nullopt;
  return number;
}

bool Reader::textEquals(const Object& o, std::string_view key) const {
  if (o.type == Type::Ascii)
    return o.count == key.size() && std::memcmp(bytes_.data() + o.payload, key.data(), key.size()) == 0;
  if (o.type != Type::Utf16) return false;
  auto t = text(o);
  return t && *t == key;
}

std::optional<uint64_t> Reader::valueForKey(const Object& dictionary, std::string_view key) const {
  if (dictionary.type != Type::Dict) return std::nullopt;
  std::optional<uint64_t> found;
  for (uint64_t i = 0; i < dictionary.count; ++i) {
    auto k = member(dictionary, i);
    // Every pair is scanned and later matches replace earlier ones, so duplicate keys give the
    // last value; non-text keys never match.
    if (!k || !textEquals(object(*k), key)) continue;
    if (auto v = member(dictionary, dictionary.count + i)) found = v;
  }
  return found;
}

std::optional<std::string> Reader::text(const Object& o) const {
  if (o.type == Type::Ascii)
    return std::string(reinterpret_cast<const char*>(bytes_.data() + o.payload), static_cast<size_t>(o.count));
  if (o.type != Type::Utf16) return std::nullopt;
  std::string out;
  out.reserve(static_cast<size_t>(o.count));
  for (uint64_t i = 0; i < o.count; ++i) {
    char32_t u = static_cast<char32_t>(readBE(o.payload + static_cast<size_t>(i) * 2, 2));
    // A high surrogate must be followed by a low one. Example: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= o.count) return std::nullopt;
      char32_t low = static_cast<char32_t>(readBE(o.payload + static_cast<size_t>(i + 1) * 2, 2));
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    utf8::append(out, u);
  }
  return out;
}

std::optional<uint64_t> Reader::uid(const Object& o) const {
  if (o.type != Type::Uid) return std::nullopt;
  return readBE(o.payload, static_cast<size_t>(o.count));
}

std::optional<uint64_t> Reader::integer(const Object& o, bool* sixteenBytes) const {
  if (o.type != Type::Int) return std::nullopt;
  if (sixteenBytes) *sixteenBytes = o.count == 16;
  // The 16-byte form is answered by its low 8 bytes; the caller decides what the high 8 mean.
  if (o.count == 16) return readBE(o.payload + 8, 8);
  return readBE(o.payload, static_cast<size_t>(o.count));
}

std::optional<double> Reader::real(const Object& o) const {
  if (o.type != Type::Real && o.type != Type::Date) return std::nullopt;
  // A 4-byte real is read as a float and widened; dates are always 8 bytes.
  if (o.count == 4) {
    uint32_t bits = static_cast<uint32_t>(readBE(o.payload, 4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return static_cast<double>(f);
  }
  uint64_t bits = readBE(o.payload, 8);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::span<const uint8_t> Reader::data(const Object& o) const {
  if (o.type != Type::Data) return {};
  // The span points into the reader's bytes and holds as long as they do.
  return bytes_.subspan(o.payload, static_cast<size_t>(o.count));
}

}  // namespace ns::bplist
