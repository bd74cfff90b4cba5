// Property lists (XML and binary) and keyed archives read from outside bytes
// (stored state, files handed over by other apps). Whatever the bytes, reading
// answers a value or nil with an error, and never raises. A property list read
// writes again in its own format (and in the other, or is refused with an
// error) and reads back to an equal value (the XML form keeps dates to the
// second only), and writing that value a second time gives the same bytes. An
// unarchived object archives again and unarchives to an equal object.
#include <cmath>

#include "fuzz/fuzz_check.h"
#include "platform/dispatch/log_output.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/plist.h"

namespace {

using ns::PropertyListSerialization;
using Format = ns::PropertyListFormat;

// Equal, except that dates may differ by less than `dateSlack` seconds and
// a date that is not a number (binary lists can hold one) matches another.
bool sameValue(const rt::Id& a, const rt::Id& b, double dateSlack) {
  if (auto da = ns::as<ns::Date>(a)) {
    auto db = ns::as<ns::Date>(b);
    if (!db) return false;
    double ta = da->timeIntervalSinceReferenceDate(), tb = db->timeIntervalSinceReferenceDate();
    if (std::isnan(ta) || std::isnan(tb)) return std::isnan(ta) && std::isnan(tb);
    return ta == tb || std::fabs(ta - tb) < dateSlack;
  }
  if (auto aa = ns::as<ns::Array>(a)) {
    auto ab = ns::as<ns::Array>(b);
    if (!ab || aa->items().size() != ab->items().size()) return false;
    for (size_t i = 0; i < aa->items().size(); ++i)
      if (!sameValue(aa->items()[i], ab->items()[i], dateSlack)) return false;
    return true;
  }
  if (auto xa = ns::as<ns::Dictionary>(a)) {
    auto xb = ns::as<ns::Dictionary>(b);
    if (!xb || xa->count() != xb->count()) return false;
    for (const auto& key : xa->allKeys()) {
      rt::Id other = xb->objectForKey(key);
      if (!other || !sameValue(xa->objectForKey(key), other, dateSlack)) return false;
    }
    return true;
  }
  return a->isEqual(b.get());
}

void checkPropertyList(std::span<const uint8_t> bytes) {
  Format format = Format::XML;
  ns::Ref<ns::Error> error;
  rt::Id value = PropertyListSerialization::propertyListWithData(bytes, &format, &error);
  if (!value) {
    FUZZ_CHECK(error, "a refused property list comes with an error");
    return;
  }
  (void)ns::describe(value);
  for (Format out : {format, format == Format::XML ? Format::Binary : Format::XML}) {
    ns::Ref<ns::Error> writeError;
    ns::Ref<ns::Data> written = PropertyListSerialization::dataWithPropertyList(value, out, &writeError);
    if (out == format) {
      FUZZ_CHECK(written, "every property list read can be written in its own format");
    } else if (!written) {
      // The other format may have no form for a value (a date outside the
      // years XML can hold): a clean refusal.
      FUZZ_CHECK(writeError, "a refused property list write comes with an error");
      continue;
    }
    Format againFormat = Format::XML;
    rt::Id again = PropertyListSerialization::propertyListWithData(*written, &againFormat);
    FUZZ_CHECK(again, "the written property list reads back");
    FUZZ_CHECK(againFormat == out, "the written property list reads back in the format it was written in");
    FUZZ_CHECK(sameValue(again, value, out == Format::Binary ? 0 : 1),
               "the property list read back equals the first");
    ns::Ref<ns::Data> rewritten = PropertyListSerialization::dataWithPropertyList(again, out);
    FUZZ_CHECK(rewritten && rewritten->isEqual(written.get()),
               "writing the property list read back gives the same bytes");
  }
}

void checkArchive(std::span<const uint8_t> bytes) {
  rt::Id root = ns::KeyedUnarchiver::unarchiveObjectWithData(bytes);
  if (!root) return;
  (void)ns::describe(root);
  ns::Ref<ns::Data> archived = ns::KeyedArchiver::archivedDataWithRootObject(root);
  FUZZ_CHECK(archived, "an unarchived object archives again");
  rt::Id again = ns::KeyedUnarchiver::unarchiveObjectWithData(archived);
  FUZZ_CHECK(again, "the archive written again unarchives");
  FUZZ_CHECK(sameValue(again, root, 0), "the object unarchived again equals the first");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every archive refused logs a line.
  dispatch::setLogOutputForTesting([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  checkPropertyList(bytes);
  checkArchive(bytes);
  return 0;
}
