/*
 * Converts between object trees (texts, numbers, data, dates, arrays, dictionaries) and
 * property-list bytes, with libplist nodes as the form in between. Reading runs parse, which
 * checks the raw bytes before libplist sees them (binary nesting, references, cycles and keys
 * without recursion; XML nesting and date syntax), then toObject, which builds objects under the
 * same depth limit and UTF-8 rules. Writing runs fromObject to build nodes, then serialize, which
 * writes XML through libplist and binary through bplist::Writer so that equal trees give equal
 * bytes. Dates and unsigned integers above INT64_MAX pass through one-object binary lists built
 * and read back here. PropertyListSerialization chains these steps and turns each failure reason
 * into an Error.
 */
#include "platform/foundation/plist.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/foundation/bplist.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/plist_node.h"
#include "platform/foundation/utf8.h"

namespace ns {

namespace plistnode {

namespace {

// Reads n bytes most significant first; bytes 01 02 give 258. Callers keep n between 1 and 8
// (trailer sizes and integer widths are checked first), so the result fits in 64 bits.
uint64_t readBE(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Inverse of readBE: writes the low n bytes of v most significant first, so appendBE(out, 1, 8)
// appends seven zero bytes and then 01.
void appendBE(std::string& out, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// libplist 2.2 offers dates only as 32-bit seconds plus microseconds (which
// loses the range past 2069, the precision of the double and the sign of a
// fraction below zero) and cannot tell an unsigned integer above INT64_MAX
// from a negative one. The binary format holds both exactly, so such nodes
// are made from, and read through, a one-object binary list.
Owned nodeFromSingleObject(const std::string& object) {
  // Layout: the 8-byte header, the object at offset 8, a one-entry table of one-byte offsets, then
  // the 32-byte trailer. offsetTable is where that table starts; for a 9-byte object it is 17.
  std::string bin = "bplist00";
  bin += object;
  uint64_t offsetTable = bin.size();
  bin.push_back(8);     // the object's offset
  bin.append(6, '\0');  // trailer: unused, sort version
  bin.push_back(1);     // offset size
  bin.push_back(1);     // reference size
  appendBE(bin, 1, 8);  // object count
  appendBE(bin, 0, 8);  // top object
  appendBE(bin, offsetTable, 8);
  plist_t node = nullptr;
  // When libplist refuses the bytes the node stays null and the answered Owned is empty, which
  // dateNode and numberNode pass on to their callers.
  plist_from_bin(bin.data(), static_cast<uint32_t>(bin.size()), &node);
  return Owned(node);
}

// The bytes of a node's own binary form from its first object (marker byte
// and payload) up to the trailer.
std::optional<std::string> singleObjectOf(plist_t node) {
  Owned copy(plist_copy(node));
  if (!copy) return std::nullopt;
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(copy.get(), &bin, &length);
  if (!bin) return std::nullopt;
  std::string out;
  // Drops the 8-byte header and the 32-byte trailer. What remains begins with the node's marker
  // byte; the offset table still trails it, which callers ignore because they read only the
  // leading marker and payload.
  if (length > 8 + 32) out.assign(bin + 8, length - 8 - 32);
  plist_to_bin_free(bin);
  if (out.empty()) return std::nullopt;
  return out;
}

// Always answers false, so a check can fail and record its text in one `return setReason(...)`; a
// null reason pointer only skips the text.
bool setReason(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
  return false;
}

// plist_new_string takes a C string, so a NUL would silently cut the text; invalid UTF-8 is
// refused so that what is written can be read back.
Owned textNode(const std::string& text, std::string* reason) {
  if (!isValidUtf8(text)) {
    setReason(reason, "a text is not valid UTF-8");
    return nullptr;
  }
  if (text.find('\0') != std::string::npos) {
    setReason(reason, "a text holds a NUL character");
    return nullptr;
  }
  return Owned(plist_new_string(text.c_str()));
}

// Recursive walk from objects to nodes. depth counts container levels: each array or dictionary
// checks depth + 1 against kMaxDepth before building, so the top container is level 1. On failure
// the partly built node is freed by its Owned, and reason holds the innermost failure's text.
// forXML adds only the date range check.
Owned fromObjectAt(const Id& object, size_t depth, std::string* reason, bool forXML) {
  if (!object) {
    setReason(reason, "nil has no property-list form");
    return nullptr;
  }
  // Texts, numbers and data share leafFromObject with the other callers, so they follow one set of
  // rules.
  if (dynamic_cast<const String*>(object.get()) || dynamic_cast<const Number*>(object.get()) ||
      dynamic_cast<const Data*>(object.get()))
    return leafFromObject(object, reason);
  if (auto* d = dynamic_cast<const Date*>(object.get())) {
    double t = d->timeIntervalSinceReferenceDate();
    if (!std::isfinite(t)) {
      setReason(reason, "a date is not finite");
      return nullptr;
    }
    // 0001-01-01 and 10000-01-01 in seconds since 2001.
    if (forXML && (t < -63113904000.0 || t >= 252423993600.0)) {
      setReason(reason, "a date outside the years 1 to 9999 has no XML form");
      return nullptr;
    }
    return dateNode(d->timeIntervalSinceReferenceDate());
  }
  if (auto* a = dynamic_cast<const Array*>(object.get())) {
    // A top-level array arrives with depth 0 and counts as level 1; an array nested exactly
    // kMaxDepth levels is accepted, one more is refused.
    if (depth + 1 > kMaxDepth) {
      setReason(reason, "nesting is too deep");
      return nullptr;
    }
    Owned node(plist_new_array());
    for (const Id& item : a->items()) {
      Owned child = fromObjectAt(item, depth + 1, reason, forXML);
      if (!child) return nullptr;
      // release hands the child to the array node, which frees it together with itself; keeping it
      // in the Owned as well would free it twice.
      plist_array_append_item(node.get(), child.release());
    }
    return node;
  }
  if (auto* dict = dynamic_cast<const Dictionary*>(object.get())) {
    if (depth + 1 > kMaxDepth) {
      setReason(reason, "nesting is too deep");
      return nullptr;
    }
    Owned node(plist_new_dict());
    for (const auto& entry : dict->entries()) {
      auto key = textOf(entry.key);
      if (!key) {
        setReason(reason, "a dictionary key is not a text");
        return nullptr;
      }
      // plist_dict_set_item takes the key as a C string, so keys get the same UTF-8 and NUL checks
      // that textNode gives values.
      if (!isValidUtf8(*key) || key->find('\0') != std::string::npos) {
        setReason(reason, "a dictionary key is not valid UTF-8 or holds a NUL character");
        return nullptr;
      }
      Owned child = fromObjectAt(entry.value, depth + 1, reason, forXML);
      if (!child) return nullptr;
      plist_dict_set_item(node.get(), key->c_str(), child.release());
    }
    return node;
  }
  // NSNull is tested after every accepted kind so it gets its own reason rather than the generic
  // class-name text.
  if (isNull(object)) {
    setReason(reason, "the null object (NSNull) has no property-list form");
    return nullptr;
  }
  setReason(reason, rt::classNameOf(object) + " has no property-list form");
  return nullptr;
}

// Visits a dictionary node's entries in order (a missing key read as "")
// until `visit` answers false; Stopped then, NoIterator when libplist could
// not make its iterator.
enum class DictWalk { Finished, Stopped, NoIterator };

// Each key handed back is freed on every path, including the final step that gives no value and
// the early stop; the iterator is freed before returning Finished or Stopped.
template <class Visit>
DictWalk forEachDictItem(plist_t node, Visit&& visit) {
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(node, &it);
  if (!it) return DictWalk::NoIterator;
  DictWalk walk = DictWalk::Finished;
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(node, it, &key, &value);
    if (!value) {
      std::free(key);
      break;
    }
    std::string keyText = key ? key : "";
    std::free(key);
    if (!visit(std::move(keyText), value)) {
      walk = DictWalk::Stopped;
      break;
    }
  }
  std::free(it);
  return walk;
}

// Mirror of fromObjectAt with the same depth counting. A failing child ends the walk with nullptr
// at once, so a non-null answer always holds every element of the node tree.
Id toObjectAt(plist_t node, size_t depth, std::string* reason) {
  switch (plist_get_node_type(node)) {
    case PLIST_ARRAY: {
      if (depth + 1 > kMaxDepth) {
        setReason(reason, "nesting is too deep");
        return nullptr;
      }
      auto array = Array::make();
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) {
        Id item = toObjectAt(plist_array_get_item(node, i), depth + 1, reason);
        if (!item) return nullptr;
        array->addObject(std::move(item));
      }
      return array;
    }
    case PLIST_DICT: {
      if (depth + 1 > kMaxDepth) {
        setReason(reason, "nesting is too deep");
        return nullptr;
      }
      auto dict = Dictionary::make();
      DictWalk walk = forEachDictItem(node, [&](std::string key, plist_t value) {
        // setReason answers false, which stops the walk with this reason; NUL in keys needs no
        // check here because keys arrive as C strings.
        if (!isValidUtf8(key)) return setReason(reason, "a dictionary key is not valid UTF-8");
        Id item = toObjectAt(value, depth + 1, reason);
        if (!item) return false;
        dict->setObject(std::move(item), key);
        return true;
      });
      // NoIterator has no reason of its own, so one is set; Stopped keeps whatever the visitor or
      // a deeper call recorded.
      if (walk == DictWalk::NoIterator) setReason(reason, "out of memory");
      if (walk != DictWalk::Finished) return nullptr;
      return dict;
    }
    // UIDs are refused when building objects, although writeNode can still serialise UID nodes.
    case PLIST_UID:
      setReason(reason, "a UID is not a property-list value");
      return nullptr;
    default: {
      // Booleans, reals, integers, texts, data and dates become objects; any other node type, and
      // any leaf leafToObject refuses, ends up here with one combined reason.
      Id leaf = leafToObject(node);
      if (!leaf) setReason(reason, "a text is not valid UTF-8, holds a NUL character, or a node is malformed");
      return leaf;
    }
  }
}

// Nesting depth of a binary list, walked without recursion, before libplist
// (which recurses) sees it. Also refuses reference cycles and references out
// of range. Structure errors that libplist would catch anyway are refused
// here too.
bool binaryDepthIsSafe(std::span<const uint8_t> b, std::string* reason) {
  // Trailer layout read here: byte 6 the offset width, byte 7 the reference width, then three
  // 8-byte fields for the object count, the top object's index and the offset table's start. end
  // marks the trailer's start; every byte read must lie before it.
  if (b.size() < 8 + 32) return setReason(reason, "too short for a binary property list");
  const uint8_t* t = b.data() + b.size() - 32;
  size_t offsetSize = t[6], refSize = t[7];
  uint64_t count = readBE(t + 8, 8), top = readBE(t + 16, 8), tableOffset = readBE(t + 24, 8);
  size_t end = b.size() - 32;
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
    return setReason(reason, "bad sizes in the trailer");
  // count above zero and top below it make top a valid index; tableOffset of at least 8 puts the
  // table after the header.
  if (count == 0 || top >= count || tableOffset < 8 || tableOffset > end)
    return setReason(reason, "bad counts in the trailer");
  // Dividing rather than multiplying cannot overflow: 100 bytes between table and trailer with
  // 2-byte offsets allow at most 50 objects. This also caps the state vector at one byte per table
  // entry.
  if (count > (end - tableOffset) / offsetSize) return setReason(reason, "the offset table does not fit");

  auto offsetOf = [&](uint64_t index) { return readBE(b.data() + tableOffset + index * offsetSize, offsetSize); };
  // The element count of the object whose marker byte is at `off`: the
  // marker's low half, or an integer object after it when that half is 0xF.
  // `pos` is where the elements start; false for a malformed count.
  auto countOf = [&](uint64_t off, uint64_t& n, uint64_t& pos) -> bool {
    // Marker A3 gives 3 elements at off + 1. Marker AF followed by 11 01 00 gives width 2, n = 256
    // and pos = off + 4. The integer's width is limited to 1, 2, 4 or 8 bytes and must end before
    // the offset table.
    n = b[off] & 0x0f;
    pos = off + 1;
    if (n != 0x0f) return true;
    if (pos >= tableOffset) return false;
    uint8_t intMarker = b[pos];
    if ((intMarker >> 4) != 0x1 || (intMarker & 0x0f) > 3) return false;
    size_t width = size_t{1} << (intMarker & 0x0f);
    if (pos + 1 + width > tableOffset) return false;
    n = readBE(b.data() + pos + 1, width);
    pos += 1 + width;
    return true;
  };
  // The references of a container object; false for a malformed one.
  struct Refs {
    uint64_t start = 0, count = 0;
    uint64_t keys = 0;  // a dictionary's first `keys` references name its keys
  };
  auto refsOf = [&](uint64_t index, Refs& refs) -> bool {
    // Markers whose high half is 0xA to 0xD are treated as containers that hold references; every
    // other marker is a leaf with none.
    uint64_t off = offsetOf(index);
    if (off < 8 || off >= tableOffset) return false;
    uint8_t marker = b[off];
    uint8_t type = marker >> 4;
    refs = Refs{};
    if (type != 0xA && type != 0xB && type != 0xC && type != 0xD) return true;  // a leaf
    uint64_t n = 0, pos = 0;
    if (!countOf(off, n, pos)) return false;
    uint64_t keys = 0;
    if (type == 0xD) {
      // For type 0xD, n is bounded before doubling so the doubling cannot overflow; marker D2
      // gives 2 keys and 4 references, keys first.
      if (n > (tableOffset - pos) / 2) return false;
      keys = n;
      n *= 2;  // keys then values
    }
    // Same division form as the table check: all n references of refSize bytes must fit before the
    // offset table.
    if (n > (tableOffset - pos) / refSize) return false;
    refs.start = pos;
    refs.count = n;
    refs.keys = keys;
    return true;
  };
  // libplist asserts (ending the process) when a dictionary key is not a
  // text or holds a NUL character, so keys are checked here first.
  auto isSafeKey = [&](uint64_t index) {
    uint64_t off = offsetOf(index);
    if (off < 8 || off >= tableOffset) return false;
    uint8_t type = b[off] >> 4;
    if (type != 0x5 && type != 0x6) return false;
    uint64_t n = 0, pos = 0;
    if (!countOf(off, n, pos)) return false;
    uint64_t unit = type == 0x6 ? 2 : 1;
    if (n > (tableOffset - pos) / unit) return false;
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* c = b.data() + pos + i * unit;
      if (c[0] == 0 && (unit == 1 || c[1] == 0)) return false;
    }
    return true;
  };

  // 0 unseen, 1 on the current path, 2 finished.
  std::vector<uint8_t> state(count, 0);
  struct Frame {
    uint64_t index;
    Refs refs;
    uint64_t next;
  };
  std::vector<Frame> stack;
  Refs rootRefs;
  if (!refsOf(top, rootRefs)) return setReason(reason, "a malformed object");
  stack.push_back(Frame{top, rootRefs, 0});
  state[top] = 1;
  // Depth-first walk with an explicit stack. A finished object (state 2) is not expanded again, so
  // a shared object costs one visit; meeting an object still on the path (state 1) means a cycle.
  // The stack's height is the nesting depth, with the root as level 1.
  while (!stack.empty()) {
    // f points into the stack; it is not used after push_back, which may move the frames.
    Frame& f = stack.back();
    if (f.next == f.refs.count) {
      state[f.index] = 2;
      stack.pop_back();
      continue;
    }
    // Keys are checked at every reference, even when the key object was already visited through
    // another reference.
    bool isKey = f.next < f.refs.keys;
    uint64_t child = readBE(b.data() + f.refs.start + f.next * refSize, refSize);
    ++f.next;
    if (child >= count) return setReason(reason, "a reference out of range");
    if (isKey && !isSafeKey(child)) return setReason(reason, "a dictionary key is not a text or holds NUL");
    if (state[child] == 1) return setReason(reason, "a reference cycle");
    if (state[child] == 2) continue;
    Refs refs;
    if (!refsOf(child, refs)) return setReason(reason, "a malformed object");
    // Leaves and empty containers finish at once and take no stack slot, so only non-empty
    // containers count toward kMaxDepth here.
    if (refs.count == 0) {
      state[child] = 2;
      continue;
    }
    if (stack.size() + 1 > kMaxDepth) return setReason(reason, "nesting is too deep");
    state[child] = 1;
    stack.push_back(Frame{child, refs, 0});
  }
  return true;
}

// Nesting depth of an XML list from its tags. Comments, CDATA sections and
// other markup are skipped; a tag count that overestimates only refuses
// deeper-looking input, never lets deep input through.
bool xmlDepthIsSafe(std::span<const uint8_t> b, std::string* reason) {
  // Counts open array and dict tags minus their closing tags. Self-closing tags leave depth
  // unchanged, a stray closing tag at depth 0 is ignored, and an unterminated comment or section
  // skips to the end of the input.
  std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
  size_t depth = 0;
  size_t i = 0;
  auto skipPast = [&](std::string_view terminator) {
    size_t at = s.find(terminator, i);
    i = at == std::string_view::npos ? s.size() : at + terminator.size();
  };
  while ((i = s.find('<', i)) != std::string_view::npos) {
    if (s.compare(i, 4, "<!--") == 0) {
      skipPast("-->");
      continue;
    }
    if (s.compare(i, 9, "<![CDATA[") == 0) {
      skipPast("]]>");
      continue;
    }
    if (s.compare(i, 2, "<?") == 0) {
      skipPast("?>");
      continue;
    }
    if (s.compare(i, 2, "<!") == 0) {
      skipPast(">");
      continue;
    }
    size_t close = s.find('>', i);
    if (close == std::string_view::npos) break;
    std::string_view tag = s.substr(i + 1, close - i - 1);
    i = close + 1;
    bool closing = !tag.empty() && tag.front() == '/';
    if (closing) tag.remove_prefix(1);
    bool selfClosing = !tag.empty() && tag.back() == '/';
    // The name ends at whitespace or a slash, so "<dict/>" gives tag "dict/", name "dict" and
    // selfClosing set; "<dictionary>" gives a name that is not counted.
    size_t nameEnd = tag.find_first_of(" \t\r\n/");
    std::string_view name = tag.substr(0, nameEnd);
    if (name != "array" && name != "dict") continue;
    if (closing) {
      if (depth > 0) --depth;
    } else if (!selfClosing) {
      if (++depth > kMaxDepth) return setReason(reason, "nesting is too deep");
    }
  }
  return true;
}

}  // namespace

bool isValidUtf8(std::string_view text) { return utf8::isValid(text); }

// Stores the double's exact bit pattern, big-endian, after the marker byte that dateValue checks,
// so the value's full range, precision and sign pass through unchanged.
Owned dateNode(double sinceReference) {
  uint64_t bits;
  std::memcpy(&bits, &sinceReference, sizeof bits);
  std::string object(1, static_cast<char>(0x33));
  appendBE(object, bits, 8);
  return nodeFromSingleObject(object);
}

// Writes the node alone and takes the 8 bytes after its marker; nullopt for a non-date node, a
// failed write or a different marker.
std::optional<double> dateValue(plist_t node) {
  if (plist_get_node_type(node) != PLIST_DATE) return std::nullopt;
  auto object = singleObjectOf(node);
  if (!object || object->size() < 9 || static_cast<uint8_t>((*object)[0]) != 0x33) return std::nullopt;
  uint64_t bits = readBE(reinterpret_cast<const uint8_t*>(object->data()) + 1, 8);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// An Int is stored through plist_new_uint as its two's complement bits: -1 becomes all ones, which
// numberFromNode reads back as -1. A UInt up to INT64_MAX uses the same node; larger ones use the
// 16-byte form, eight zero bytes and then the value.
Owned numberNode(const Number& number) {
  switch (number.kind()) {
    case Number::Kind::Bool:
      return Owned(plist_new_bool(number.boolValue() ? 1 : 0));
    case Number::Kind::Double:
      return Owned(plist_new_real(number.doubleValue()));
    case Number::Kind::Int:
      return Owned(plist_new_uint(static_cast<uint64_t>(number.longLongValue())));
    case Number::Kind::UInt: {
      uint64_t u = number.unsignedLongLongValue();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Owned(plist_new_uint(u));
      // The format's unsigned form: a 16-byte integer.
      std::string object(1, static_cast<char>(0x14));
      appendBE(object, 0, 8);
      appendBE(object, u, 8);
      return nodeFromSingleObject(object);
    }
  }
  // Reached only if kind() answers a value outside the four cases handled above.
  return nullptr;
}

// Values at or below INT64_MAX always come back as Int, including those stored from a UInt. Above
// it, only the 16-byte form gives UInt; for example all ones from an Int of -1 comes back as
// fromInt(-1).
Id numberFromNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Number::fromBool(b != 0);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Number::fromDouble(d);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        // Negative, unless the node is the 16-byte unsigned form.
        auto object = singleObjectOf(node);
        if (object && static_cast<uint8_t>((*object)[0]) == 0x14) return Number::fromUInt(u);
      }
      return Number::fromInt(static_cast<int64_t>(u));
    }
    default:
      return nullptr;
  }
}

// Accepts a UID node or a one-entry dictionary whose "CF$UID" entry is an integer; *value is left
// untouched when false is answered.
bool uidValue(plist_t node, uint64_t* value) {
  if (!node) return false;
  if (plist_get_node_type(node) == PLIST_UID) {
    plist_get_uid_val(node, value);
    return true;
  }
  if (plist_get_node_type(node) == PLIST_DICT && plist_dict_get_size(node) == 1) {
    plist_t inner = plist_dict_get_item(node, "CF$UID");
    if (inner && plist_get_node_type(inner) == PLIST_UINT) {
      plist_get_uint_val(inner, value);
      return true;
    }
  }
  return false;
}

Owned leafFromObject(const Id& object, std::string* reason) {
  if (auto* s = dynamic_cast<const String*>(object.get())) return textNode(s->utf8(), reason);
  if (auto* n = dynamic_cast<const Number*>(object.get())) return numberNode(*n);
  if (auto* d = dynamic_cast<const Data*>(object.get()))
    return Owned(plist_new_data(reinterpret_cast<const char*>(d->bytes().data()), d->length()));
  setReason(reason, rt::classNameOf(object) + " is not a text, number or data");
  return nullptr;
}

Owned fromObject(const Id& object, std::string* reason, bool forXML) { return fromObjectAt(object, 0, reason, forXML); }

// A null string pointer reads as an empty text. Texts with NUL or invalid UTF-8 are refused, as
// textNode refuses them when writing, so whatever is read can be written back.
Id leafToObject(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN:
    case PLIST_REAL:
    case PLIST_UINT:
      return numberFromNode(node);
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* p = plist_get_string_ptr(node, &length);
      if (!p) return String::make("");
      std::string text(p, length);
      if (!isValidUtf8(text) || text.find('\0') != std::string::npos) return nullptr;
      return String::make(std::move(text));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      std::vector<uint8_t> bytes;
      if (p) bytes.assign(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + length);
      return Data::make(std::move(bytes));
    }
    case PLIST_DATE: {
      // A date that is not finite has no property-list form when written:
      // refused here too, so that whatever is read can be written back.
      auto t = dateValue(node);
      if (!t || !std::isfinite(*t)) return nullptr;
      return Date::fromReference(*t);
    }
    default:
      return nullptr;
  }
}

Id toObject(plist_t node, std::string* reason) { return toObjectAt(node, 0, reason); }

// libplist reads XML dates leniently: it normalises "2001-13-40T25:61:61Z" to
// another date and accepts year 0, which no XML property list can hold. Every
// <date> must be YYYY-MM-DDTHH:MM:SSZ with fields in range, years 1 to 9999;
// the year may have fewer than four digits, as libplist itself writes years
// before 1000.
bool xmlDatesAreValid(std::span<const uint8_t> bytes, std::string* reason) {
  // With a four-digit year y is 4, and the text must be 20 characters with '-' at index 7, 'T' at
  // 10, ':' at 13 and 16 and 'Z' at 19; a three-digit year shifts each position down by one and
  // needs 19 characters.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  constexpr std::string_view kOpen = "<date", kClose = "</date>";
  auto digits = [](std::string_view s, size_t at, size_t n, int& out) {
    out = 0;
    if (n == 0 || at + n > s.size()) return false;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  // Every "<date" in the bytes is checked wherever it stands; the search resumes one byte after
  // each hit.
  for (size_t pos = text.find(kOpen); pos != std::string_view::npos; pos = text.find(kOpen, pos + 1)) {
    // "<date" begins a date element unless a longer tag name goes on; the
    // element's text starts after its tag's ">" (junk attributes included).
    size_t after = pos + kOpen.size();
    if (after < text.size()) {
      auto c = static_cast<unsigned char>(text[after]);
      // Skips longer tag names such as "<dates>" or "<date-x>", whose next character could
      // continue a name.
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':') continue;
    }
    size_t tagEnd = text.find('>', after);
    size_t start = tagEnd == std::string_view::npos ? text.size() : tagEnd + 1;
    // With no closing tag, or no '>' at all, d stays empty and the date is refused below.
    size_t end = tagEnd != std::string_view::npos && tagEnd > after && text[tagEnd - 1] == '/'
                     ? std::string_view::npos  // an empty <date/> has no date
                     : text.find(kClose, start);
    std::string_view d = end == std::string_view::npos ? std::string_view() : text.substr(start, end - start);
    while (!d.empty() && std::isspace(static_cast<unsigned char>(d.front()))) d.remove_prefix(1);
    while (!d.empty() && std::isspace(static_cast<unsigned char>(d.back()))) d.remove_suffix(1);
    size_t y = d.find('-');  // the year's digit count
    int year, month, day, hour, minute, second;
    bool ok = y != std::string_view::npos && y >= 1 && y <= 4 && d.size() == y + 16 && d[y + 3] == '-' &&
              d[y + 6] == 'T' && d[y + 9] == ':' && d[y + 12] == ':' && d[y + 15] == 'Z' && digits(d, 0, y, year) &&
              digits(d, y + 1, 2, month) && digits(d, y + 4, 2, day) && digits(d, y + 7, 2, hour) &&
              digits(d, y + 10, 2, minute) && digits(d, y + 13, 2, second);
    if (ok) {
      static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      // Gregorian rule: a year divisible by 100 but not by 400 is not a leap year, so its February
      // has 28 days.
      bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      ok = year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
           day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0) && hour < 24 && minute < 60 && second < 60;
    }
    if (!ok) {
      setReason(reason, "a date that is not YYYY-MM-DDTHH:MM:SSZ in range");
      return false;
    }
  }
  return true;
}

// Size checks come first because libplist takes the length as a 32-bit value. The raw-byte checks
// run before libplist parses, since it recurses and asserts on some input. isBinary is set even
// when a later step fails.
Owned parse(std::span<const uint8_t> bytes, bool* isBinary, std::string* reason) {
  if (bytes.empty()) {
    setReason(reason, "no bytes");
    return nullptr;
  }
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    setReason(reason, "too large");
    return nullptr;
  }
  auto size = static_cast<uint32_t>(bytes.size());
  const char* data = reinterpret_cast<const char*>(bytes.data());
  bool binary = plist_is_binary(data, size) != 0;
  if (isBinary) *isBinary = binary;
  plist_t node = nullptr;
  if (binary) {
    if (!binaryDepthIsSafe(bytes, reason)) return nullptr;
    plist_from_bin(data, size, &node);
  } else {
    if (!xmlDepthIsSafe(bytes, reason) || !xmlDatesAreValid(bytes, reason)) return nullptr;
    plist_from_xml(data, size, &node);
  }
  if (!node)
    setReason(reason, binary ? "not a well-formed binary property list" : "not a well-formed XML property list");
  return Owned(node);
}

namespace {

// A node tree in the binary form, through bplist::Writer rather than
// libplist's writer, which shares an object between equal data values only
// when their nodes' addresses happen to hash alike, so that one value could
// be written as different bytes from one call to the next. The writer stores
// every distinct leaf once: equal trees give equal bytes.
std::optional<bplist::Writer::Ref> writeNode(bplist::Writer& w, plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN:
    case PLIST_REAL:
    case PLIST_UINT: {
      Id number = numberFromNode(node);
      auto* n = dynamic_cast<const Number*>(number.get());
      if (!n) return std::nullopt;
      switch (n->kind()) {
        case Number::Kind::Bool: return w.boolean(n->boolValue());
        case Number::Kind::Double: return w.real(n->doubleValue());
        case Number::Kind::UInt: return w.unsignedInteger(n->unsignedLongLongValue());
        case Number::Kind::Int: return w.integer(n->longLongValue());
      }
      return std::nullopt;
    }
    case PLIST_DATE: {
      auto t = dateValue(node);
      if (!t) return std::nullopt;
      return w.date(*t);
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      return w.data(std::span(reinterpret_cast<const uint8_t*>(p ? p : ""), p ? length : 0));
    }
    case PLIST_STRING:
    // Dictionary keys and texts are written the same way; a null pointer is written as an empty
    // text.
    case PLIST_KEY: {
      uint64_t length = 0;
      const char* p = plist_get_string_ptr(node, &length);
      return w.string(std::string_view(p ? p : "", p ? length : 0));
    }
    case PLIST_UID: {
      uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return w.uid(u);
    }
    case PLIST_ARRAY: {
      std::vector<bplist::Writer::Ref> items;
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) {
        auto item = writeNode(w, plist_array_get_item(node, i));
        if (!item) return std::nullopt;
        items.push_back(*item);
      }
      return w.array(items);
    }
    case PLIST_DICT: {
      std::vector<bplist::Writer::Ref> keys, values;
      DictWalk walk = forEachDictItem(node, [&](const std::string& key, plist_t value) {
        // Each key is written before its value, so keys and values stay paired in the node's
        // iteration order.
        keys.push_back(w.string(key));
        auto written = writeNode(w, value);
        if (!written) return false;
        values.push_back(*written);
        return true;
      });
      if (walk != DictWalk::Finished) return std::nullopt;
      return w.dictionary(keys, values);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

// Binary goes through bplist::Writer, XML through libplist. The XML buffer is copied, then freed
// with libplist's own release call.
std::optional<std::vector<uint8_t>> serialize(plist_t node, bool binary) {
  if (binary) {
    bplist::Writer writer;
    auto top = writeNode(writer, node);
    if (!top) return std::nullopt;
    return writer.finish(*top);
  }
  char* out = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &out, &length);
  if (!out) return std::nullopt;
  std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + length);
  plist_to_xml_free(out);
  return bytes;
}

}  // namespace plistnode

namespace {

// A null error pointer means the caller wants no details; the failure still shows in the return
// value.
void setError(Ref<Error>* error, int64_t code, const std::string& text) {
  if (error) *error = Error::make(PropertyListSerialization::kErrorDomain, code, text);
}

}  // namespace

// The XML date range check applies only when format is XML; serialize writes binary only for
// Format::Binary.
Ref<Data> PropertyListSerialization::dataWithPropertyList(const Id& plist, Format format, Ref<Error>* error) {
  std::string reason;
  plistnode::Owned node = plistnode::fromObject(plist, &reason, format == Format::XML);
  if (!node) {
    setError(error, kWriteInvalidError, "Property list invalid for format: " + reason);
    return nullptr;
  }
  auto bytes = plistnode::serialize(node.get(), format == Format::Binary);
  if (!bytes) {
    setError(error, kWriteInvalidError, "Property list could not be encoded");
    return nullptr;
  }
  return Data::make(std::move(*bytes));
}

// format and error are written only on the path shown: format on success, error on failure, each
// only when its pointer is not null.
Id PropertyListSerialization::propertyListWithData(std::span<const uint8_t> bytes, Format* format, Ref<Error>* error) {
  std::string reason;
  bool binary = false;
  plistnode::Owned node = plistnode::parse(bytes, &binary, &reason);
  if (!node) {
    setError(error, kReadCorruptError, "The data couldn't be read because it isn't in the correct format: " + reason);
    return nullptr;
  }
  Id value = plistnode::toObject(node.get(), &reason);
  if (!value) {
    setError(error, kReadCorruptError, "The data couldn't be read because it isn't in the correct format: " + reason);
    return nullptr;
  }
  if (format) *format = binary ? Format::Binary : Format::XML;
  return value;
}

Id PropertyListSerialization::propertyListWithData(const Data& data, Format* format, Ref<Error>* error) {
  return propertyListWithData(std::span<const uint8_t>(data.bytes()), format, error);
}

// When encoding fails, error is already set by dataWithPropertyList; a failed write gives
// kFileWriteError with writeFileAtomically's reason, and mode is passed on unchanged.
bool PropertyListSerialization::writeToFile(const Id& plist, const std::string& path, Format format, mode_t mode,
                                            Ref<Error>* error) {
  Ref<Data> data = dataWithPropertyList(plist, format, error);
  if (!data) return false;
  std::string reason;
  if (!writeFileAtomically(path, data->bytes(), mode, &reason)) {
    setError(error, kFileWriteError, reason);
    return false;
  }
  return true;
}

// A file that cannot be read gives kFileReadError with readWholeFile's reason; the bytes read then
// follow the same path as propertyListWithData.
Id PropertyListSerialization::propertyListWithContentsOfFile(const std::string& path, Format* format,
                                                             Ref<Error>* error) {
  std::string reason;
  auto bytes = readWholeFile(path, &reason);
  if (!bytes) {
    setError(error, kFileReadError, reason);
    return nullptr;
  }
  return propertyListWithData(std::span<const uint8_t>(*bytes), format, error);
}

}  // namespace ns
