// Conversions between value objects and libplist nodes, shared by the
// property-list serialisation and the keyed archiver. Internal to
// platform/foundation: it needs libplist's header.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace ns::plistnode {

struct Free {
  void operator()(void* node) const {
    if (node) plist_free(static_cast<plist_t>(node));
  }
};
// A node tree owned by the caller; release() when handing it to a parent.
using Owned = std::unique_ptr<void, Free>;

// Deepest nesting of arrays and dictionaries read or written. libplist
// recurses once per level while parsing and freeing, so deeper input could
// exhaust the stack.
inline constexpr size_t kMaxDepth = 512;

// The node tree of a value: texts (valid UTF-8 without NUL), numbers (kinds
// kept apart), data, dates, arrays and dictionaries with text keys. Nil with
// *reason for anything else, the null object included. For the XML form
// dates must lie in the years 1 to 9999, which its date text can carry.
Owned fromObject(const Id& object, std::string* reason, bool forXML = false);
// Leaves only: texts, numbers and data; nil for anything else.
Owned leafFromObject(const Id& object, std::string* reason);
// The value of a node tree; nil with *reason for UIDs, keys or nesting
// beyond kMaxDepth.
Id toObject(plist_t node, std::string* reason);
// The value of a leaf node (text, number, boolean, real, data, date); nil
// for containers and UIDs.
Id leafToObject(plist_t node);

// Exact nodes for the values libplist 2.2 cannot build through its setters:
// dates as the double the format stores, and integers above INT64_MAX.
Owned dateNode(double sinceReference);
std::optional<double> dateValue(plist_t node);
Owned numberNode(const Number& number);
Id numberFromNode(plist_t node);

// A UID node, or the dictionary {"CF$UID": n} that stands for one in XML.
bool uidValue(plist_t node, uint64_t* value);

// Parses binary or XML bytes; nesting deeper than kMaxDepth, a reference
// cycle and anything libplist refuses answer nil with *reason.
Owned parse(std::span<const uint8_t> bytes, bool* isBinary, std::string* reason);
// Writes a node tree: XML with libplist, binary with bplist::Writer
// (bplist.h), which writes each distinct leaf once and gives equal trees
// equal bytes.
std::optional<std::vector<uint8_t>> serialize(plist_t node, bool binary);

// True when the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view text);

}  // namespace ns::plistnode
