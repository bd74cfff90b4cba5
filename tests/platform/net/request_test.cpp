/*
 * Tests the request and response value types without any network access. For requests it covers
 * the defaults and cache-policy numbering, and header fields that ignore case, keep their order
 * and keep the first spelling of a name. It also checks that header names, values and methods that
 * would break the header block are refused. A mutable copy must be deep and must compare equal
 * field by field. For responses it checks how the MIME type, charset and expected length are read
 * from the headers.
 */
#include "platform/net/request.h"

#include <gtest/gtest.h>

namespace {

using net::HeaderFields;
using net::HTTPURLResponse;
using net::URL;
using net::URLRequest;
using net::URLRequestCachePolicy;

// Gives the fields in stored order, so a comparison checks both the order and the spelling kept
// for each name.
std::vector<HeaderFields::Field> fieldsOf(const HeaderFields& h) { return h.fields(); }

TEST(UrlRequest, Defaults) {
  auto request = URLRequest::requestWithURL(URL::URLWithString("http://h/"));
  EXPECT_EQ(request->URL()->absoluteString(), "http://h/");
  EXPECT_EQ(request->HTTPMethod(), "GET");
  EXPECT_EQ(request->cachePolicy(), URLRequestCachePolicy::UseProtocolCachePolicy);
  EXPECT_EQ(request->timeoutInterval(), 60);
  EXPECT_EQ(request->HTTPBody(), nullptr);
  EXPECT_EQ(request->mainDocumentURL(), nullptr);
  EXPECT_TRUE(request->allHTTPHeaderFields().empty());
  EXPECT_EQ(rt::classNameOf(request), "NSURLRequest");

  // The platform's numbering of the cache policies.
  EXPECT_EQ(static_cast<int>(URLRequestCachePolicy::UseProtocolCachePolicy), 0);
  EXPECT_EQ(static_cast<int>(URLRequestCachePolicy::ReloadIgnoringLocalCacheData), 1);
  EXPECT_EQ(static_cast<int>(URLRequestCachePolicy::ReturnCacheDataElseLoad), 2);
  EXPECT_EQ(static_cast<int>(URLRequestCachePolicy::ReturnCacheDataDontLoad), 3);
}

TEST(UrlRequest, HeaderNamesIgnoreCase) {
  URLRequest request;
  ASSERT_TRUE(request.setValue("text/html", "Content-Type"));
  ASSERT_TRUE(request.setValue("1", "X-A"));
  EXPECT_EQ(request.valueForHTTPHeaderField("content-type"), "text/html");
  EXPECT_EQ(request.valueForHTTPHeaderField("CONTENT-TYPE"), "text/html");

  // Setting under another spelling replaces the value in place and keeps the
  // first spelling.
  ASSERT_TRUE(request.setValue("application/json", "CONTENT-type"));
  // The replaced field keeps its place ahead of X-A and its first spelling "Content-Type".
  EXPECT_EQ(fieldsOf(request.allHTTPHeaderFields()),
            (std::vector<HeaderFields::Field>{{"Content-Type", "application/json"}, {"X-A", "1"}}));

  // add joins values with a comma; on a new name it adds the field.
  ASSERT_TRUE(request.addValue("2", "x-a"));
  ASSERT_TRUE(request.addValue("gzip", "Accept-Encoding"));
  // The joined value has a comma and no space: "1" then "2" gives "1,2".
  EXPECT_EQ(request.valueForHTTPHeaderField("X-A"), "1,2");
  EXPECT_EQ(request.valueForHTTPHeaderField("accept-encoding"), "gzip");

  // A nil value removes the field, whatever the spelling.
  ASSERT_TRUE(request.setValue(std::nullopt, "x-A"));
  EXPECT_EQ(request.valueForHTTPHeaderField("X-A"), std::nullopt);
  EXPECT_EQ(request.valueForHTTPHeaderField("Missing"), std::nullopt);

  // The dictionary keeps the same order: Content-Type first, then Accept-Encoding, with X-A gone.
  auto dictionary = request.allHTTPHeaderFields().dictionary();
  ASSERT_EQ(dictionary->count(), 2u);
  EXPECT_EQ(ns::textOf(dictionary->entries()[0].key), "Content-Type");
  EXPECT_EQ(ns::textOf(dictionary->entries()[1].value), "gzip");
}

TEST(UrlRequest, RefusesFieldsThatWouldBreakTheHeaderBlock) {
  struct Case {
    std::string name;
    std::string value;
  } cases[] = {
      {"X-A", "1\r\nX-Injected: 1"}, {"X-A", "1\nX"},   {"X-A", std::string("a\0b", 3)},
      {"X-A\r\nX-B", "1"},           {"X A", "1"},      {"X:A", "1"},
      {"", "1"},                     {"X-\xC3\xA4", "1"},
  };
  for (const auto& c : cases) {
    URLRequest request;
    ASSERT_TRUE(request.setValue("kept", "X-A"));
    // Each bad name or value is refused by both set and add, and the existing field is left as it
    // was.
    EXPECT_FALSE(request.setValue(c.value, c.name)) << c.name;
    EXPECT_FALSE(request.addValue(c.value, c.name)) << c.name;
    EXPECT_EQ(fieldsOf(request.allHTTPHeaderFields()), (std::vector<HeaderFields::Field>{{"X-A", "kept"}}))
        << c.name;
  }
  // Empty values and values with blanks, tabs and non-ASCII are fine.
  URLRequest request;
  // Unlike names, values may be empty and may hold blanks, tabs and non-ASCII bytes.
  EXPECT_TRUE(request.setValue("", "X-Empty"));
  EXPECT_TRUE(request.setValue("a b\tc \xE4\xB8\xAD", "User-Agent"));
  EXPECT_EQ(request.valueForHTTPHeaderField("x-empty"), "");
}

TEST(UrlRequest, Method) {
  URLRequest request;
  EXPECT_TRUE(request.setHTTPMethod("POST"));
  EXPECT_EQ(request.HTTPMethod(), "POST");
  // A method holding CR, LF or a blank is refused and the earlier method stays.
  EXPECT_FALSE(request.setHTTPMethod("GET /x HTTP/1.1\r\nHost: y"));
  EXPECT_FALSE(request.setHTTPMethod("PO ST"));
  EXPECT_EQ(request.HTTPMethod(), "POST");
  // An empty method is accepted and reads back as the default "GET".
  EXPECT_TRUE(request.setHTTPMethod(""));
  EXPECT_EQ(request.HTTPMethod(), "GET");
}

TEST(UrlRequest, MutableCopyIsCompleteAndIndependent) {
  auto original = URLRequest::requestWithURL(URL::URLWithString("http://h/a"),
                                             URLRequestCachePolicy::ReloadIgnoringLocalCacheData, 30);
  original->setHTTPMethod("POST");
  original->setValue("1", "X-A");
  original->setValue("2", "X-B");
  original->setHTTPBody(ns::Data::fromString("body"));
  original->setMainDocumentURL(URL::URLWithString("http://h/"));
  original->setMaximumResponseBodyLength(4096);
  original->setHTTPShouldHandleCookies(false);
  original->setFollowsRedirects(false);
  original->setSendsDefaultUserAgent(false);

  auto copy = original->mutableCopy();
  ASSERT_NE(copy, original);
  EXPECT_TRUE(copy->isEqual(original.get()));
  EXPECT_EQ(copy->URL(), original->URL());
  EXPECT_EQ(copy->cachePolicy(), URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
  EXPECT_EQ(copy->timeoutInterval(), 30);
  EXPECT_EQ(copy->HTTPMethod(), "POST");
  EXPECT_EQ(fieldsOf(copy->allHTTPHeaderFields()), fieldsOf(original->allHTTPHeaderFields()));
  EXPECT_EQ(copy->HTTPBody()->view(), "body");
  EXPECT_EQ(copy->mainDocumentURL(), original->mainDocumentURL());
  EXPECT_EQ(copy->maximumResponseBodyLength(), 4096u);
  EXPECT_FALSE(copy->HTTPShouldHandleCookies());
  EXPECT_FALSE(copy->followsRedirects());
  EXPECT_FALSE(copy->sendsDefaultUserAgent());

  // Changing the original afterwards leaves the copy alone, body bytes too.
  original->HTTPBody()->mutableBytes()[0] = 'B';
  original->setValue("changed", "x-a");
  original->setHTTPMethod("HEAD");
  original->setURL(URL::URLWithString("http://other/"));
  EXPECT_EQ(copy->HTTPBody()->view(), "body");
  EXPECT_EQ(copy->valueForHTTPHeaderField("X-A"), "1");
  EXPECT_EQ(copy->HTTPMethod(), "POST");
  EXPECT_EQ(copy->URL()->absoluteString(), "http://h/a");
  EXPECT_FALSE(copy->isEqual(original.get()));
  // Each loader option takes part in equality.
  for (auto change : {&URLRequest::setHTTPShouldHandleCookies, &URLRequest::setFollowsRedirects,
                      &URLRequest::setSendsDefaultUserAgent}) {
    // The options were set to false above, so setting one back to true on a fresh copy must make
    // it unequal.
    auto other = copy->mutableCopy();
    ((*other).*change)(true);
    EXPECT_FALSE(other->isEqual(copy.get()));
  }

  // The runtime's copy is the same complete copy.
  auto viaRuntime = std::dynamic_pointer_cast<URLRequest>(copy->copy());
  ASSERT_NE(viaRuntime, nullptr);
  EXPECT_NE(viaRuntime, copy);
  EXPECT_TRUE(viaRuntime->isEqual(copy.get()));
}

TEST(HttpUrlResponse, ReadsTypeEncodingAndLengthFromItsHeaders) {
  struct Case {
    std::optional<std::string> contentType;
    std::optional<std::string> contentLength;
    std::optional<std::string> mimeType;
    std::optional<std::string> encoding;
    int64_t expectedLength;
  } cases[] = {
      {"text/html; charset=GBK", "42", "text/html", "GBK", 42},
      {"application/json", std::nullopt, "application/json", std::nullopt, -1},
      {"text/plain;charset=\"utf-8\"", "0", "text/plain", "utf-8", 0},
      {"text/html; q=1; Charset = ISO-8859-1 ", " 7 ", "text/html", "ISO-8859-1", 7},
      {"text/html; charset=", "-5", "text/html", std::nullopt, -1},
      {"; charset=utf-8", "12abc", std::nullopt, "utf-8", -1},
      {std::nullopt, "99999999999999999999999", std::nullopt, std::nullopt, -1},
  };
  // The MIME type is the trimmed part before ";", and an empty part gives none. The charset
  // parameter matches in any case, allows blanks around "=", and has its quotes stripped.
  // Content-Length must be a plain non-negative decimal once trimmed, so " 7 " gives 7, while
  // "-5", "12abc", an overflowing number or a missing header each give -1.
  for (const auto& c : cases) {
    HeaderFields headers;
    // The lower-case name shows that the response reads its headers regardless of case.
    if (c.contentType) headers.set("content-type", *c.contentType);
    if (c.contentLength) headers.set("Content-Length", *c.contentLength);
    auto response = HTTPURLResponse::make(URL::URLWithString("http://h/"), 200, "HTTP/1.1", headers);
    EXPECT_EQ(response->MIMEType(), c.mimeType) << c.contentType.value_or("(none)");
    EXPECT_EQ(response->textEncodingName(), c.encoding) << c.contentType.value_or("(none)");
    EXPECT_EQ(response->expectedContentLength(), c.expectedLength) << c.contentLength.value_or("(none)");
  }
}

TEST(HttpUrlResponse, StatusVersionAndHeaders) {
  HeaderFields headers;
  headers.set("Set-Cookie", "a=1");
  auto response = HTTPURLResponse::make(URL::URLWithString("http://h/x"), 404, "HTTP/1.1", headers);
  EXPECT_EQ(response->statusCode(), 404);
  EXPECT_EQ(response->HTTPVersion(), "HTTP/1.1");
  EXPECT_EQ(response->URL()->absoluteString(), "http://h/x");
  EXPECT_EQ(response->valueForHTTPHeaderField("set-cookie"), "a=1");
  EXPECT_EQ(rt::classNameOf(response), "NSHTTPURLResponse");
  EXPECT_TRUE(response->isKindOfClass(net::URLResponse::classObject()));

  struct Case {
    int64_t code;
    const char* text;
  } phrases[] = {{200, "OK"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {500, "Internal Server Error"},
                 {799, "unknown"}, {-1, "unknown"}};
  // Codes without a known phrase, such as 799 or -1, give "unknown".
  for (const auto& p : phrases) EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(p.code), p.text);
}

}  // namespace
