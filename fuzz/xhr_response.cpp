// A response as the native XMLHttpRequest reads it: the charset of its
// "Content-Type" and the body decoded with it.
//
// The input's first line is the content type; the rest is the body.
#include "brivel/log/HYLogger.h"
#include "brivel/xhr/HYXMLHttpRequest.h"
#include "fuzz/fuzz_check.h"
#include "platform/foundation/text_encoding.h"
#include "platform/foundation/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HYLogger::sharedInstance()->setEnabled(false);
  std::string_view input = fuzz::text(data, size);
  size_t newline = input.find('\n');
  std::string_view contentType = input.substr(0, newline);
  std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  auto request = std::make_shared<HYXMLHttpRequest>();
  request->readCharset(std::string(contentType));
  std::string charset = request->responseCharset().value_or("utf-8");

  auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  std::optional<std::string> text = ns::decodeText(bytes, charset);
  if (text) FUZZ_CHECK(ns::utf8::isValid(*text), "decoded text is UTF-8");
  std::optional<std::string> utf8 = ns::decodeText(bytes, "utf-8");
  FUZZ_CHECK(utf8.has_value() == ns::utf8::isValid(body), "UTF-8 decodes exactly the valid bytes");
  if (utf8) FUZZ_CHECK(*utf8 == body, "UTF-8 decodes to itself");
  return 0;
}
