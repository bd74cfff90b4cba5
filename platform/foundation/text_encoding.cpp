#include "platform/foundation/text_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <vector>

#include "platform/foundation/utf8.h"

namespace ns {

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter for an IANA name (ICU's alias table holds the IANA names
// besides its own); nullptr when the name is unknown.
Converter open(std::string_view ianaName) {
  if (ianaName.empty() || ianaName.find('\0') != std::string_view::npos) return nullptr;
  std::string name(ianaName);
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name.c_str(), &status));
  // An ambiguous alias (a warning) still names an encoding.
  return U_FAILURE(status) ? nullptr : std::move(converter);
}

bool isUTF8Name(std::string_view name) {
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  std::string folded;
  for (char c : name) folded += lower(c);
  return folded == "utf-8" || folded == "utf8";
}

}  // namespace

std::optional<std::string> decodeText(std::span<const uint8_t> bytes, std::string_view ianaName) {
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The common case needs no conversion, only a check.
  if (isUTF8Name(ianaName)) {
    if (!utf8::isValid(raw)) return std::nullopt;
    return std::string(raw);
  }
  Converter converter = open(ianaName);
  if (!converter) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Stop at the first byte sequence that the encoding does not define.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;

  std::u16string out;
  std::vector<UChar> chunk(8192);
  const char* source = raw.data();
  const char* sourceLimit = raw.data() + raw.size();
  for (;;) {
    UChar* target = chunk.data();
    status = U_ZERO_ERROR;
    ucnv_toUnicode(converter.get(), &target, chunk.data() + chunk.size(), &source, sourceLimit, nullptr,
                   /*flush=*/true, &status);
    out.append(reinterpret_cast<const char16_t*>(chunk.data()), static_cast<size_t>(target - chunk.data()));
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) return std::nullopt;
    break;
  }
  return utf8::fromUtf16(out);
}

}  // namespace ns
