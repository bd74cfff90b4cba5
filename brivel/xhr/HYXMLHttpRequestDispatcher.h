// The object registered as "XMLHttpRequest": the native side of the page's
// XMLHttpRequest.
//
// The page forwards its calls with the request's id ("create", "open",
// "send", "setRequestHeader", "overrideMimeType", "abort"); each handler
// finds the request of the calling web view and id and works on it. Answers
// reach the page as "XMLHttpRequest.setProperties(<JSON>)" and, when a
// request ends by its connection (finished, failed, or never sent), as
// "XMLHttpRequest.deleteObject(<id>)". A refusal at open (405) gets both.
//
// Requests are keyed by the pair (web view id, request id); ids are integers,
// given as numbers or as decimal texts (other ids are ignored, with a log
// line). A request leaves the table when it ends; one answered from the
// cache leaves it without a "deleteObject". An aborted one stays, without a
// connection, until a later create under its key replaces it. When a web view
// goes, its requests leave the table with it and their connections end: no
// page is left to hear them. Only a GET in flight whose answer is to be
// cached ("cache-time" > 0) runs on to its end, so that the answer is stored;
// the gone page hears nothing of it.
//
// A GET with a "cache-time" header of more than 0 seconds is answered from
// the shared expiring data cache (HYDataValidCache::defaultCache) while the
// final answer of an earlier such GET of the same absolute URL is fresh;
// that answer is stored for the given seconds whatever its status, and a
// cached answer does not renew it.
//
// The handlers and the requests' connections run on the main thread (debug
// builds check it at every entry that touches the table or a page); the
// table has its own lock, never held while a script runs.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/bridge/HYJSObject.h"
#include "brivel/xhr/HYXMLHttpRequest.h"

class HYWebView;

class HYXMLHttpRequestDispatcher : public HYJSObject, public HYXMLHttpRequestDelegate {
  RT_CLASS(HYXMLHttpRequestDispatcher, HYJSObject)
 public:
  static constexpr const char* kDeleteObjectFormat = "XMLHttpRequest.deleteObject(%@)";

  // (web view id, request id)
  using Key = std::pair<int32_t, int64_t>;

  HYXMLHttpRequestDispatcher() = default;
  std::optional<std::string> getJSObjectName() const override { return "XMLHttpRequest"; }

  // ---- handlers ("<name>:argList:")
  // create:argList: -- a new request under the call's key, replacing the
  // one stored there (which is aborted); answers it.
  rt::Ref<HYXMLHttpRequest> create(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  // open:argList: -- "method", "url" (a relative one is taken from the root
  // of the page's host), "useragent" (default "iOS"), "referer", "cookie",
  // and the page's "scheme", "host", "port" and "href". The cookie text is
  // sent only when the request's URL has the page's origin (scheme without
  // its colon, host in any case, port or the scheme's default).
  void open(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  // send:argList: -- from the cache, or with the optional text "data".
  void send(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  // setRequestHeader:argList: -- "headerName", "headerValue" (a text, a
  // number's decimal text, otherwise the empty text).
  void setRequestHeader(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  // overrideMimeType:argList: -- "mimetype".
  void overrideMimeType(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  // abort:argList: -- aborts the request; it stays in the table, silent and
  // without a connection.
  void abort(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);

  // ---- internal operations
  // keyFromWebViewAndId:objectID: -- nullopt without a web view.
  static std::optional<Key> keyFromWebViewAndId(const rt::Ref<HYWebView>& webView, int64_t objectId);
  // objectInArgList:forKey:defaultValue: -- the value, or the default when
  // the argument is missing or the null object.
  static rt::Id objectInArgList(const rt::Ref<HYArgList>& args, std::string_view key, const rt::Id& defaultValue);
  // The request id of a call: an integer number, or a text of decimal
  // digits; nullopt (with a log line) for anything else.
  static std::optional<int64_t> requestIdOf(const rt::Ref<HYArgList>& args);
  // getXHR:argList: -- the request of the call's web view and id, or nil.
  rt::Ref<HYXMLHttpRequest> getXHR(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  // freeXMLHttpRequestObject:objectID: -- the request leaves the table and,
  // while its web view exists, the page hears "deleteObject". Nothing when
  // the table holds another request under its key.
  void freeXMLHttpRequestObject(const rt::Ref<HYXMLHttpRequest>& request);
  // writeCached:propertiesData: -- stores a GET's final answer when it
  // carries "cache-time" > 0; true when stored (false also when the store
  // could not keep it).
  bool writeCached(const rt::Ref<HYXMLHttpRequest>& request, const rt::Ref<ns::Dictionary>& properties);
  // readCached: -- answers a GET carrying "cache-time" > 0 from the cache;
  // true when answered.
  bool readCached(const rt::Ref<HYXMLHttpRequest>& request);

  // ---- the requests' delegate calls
  void fetchComplete(const rt::Ref<HYXMLHttpRequest>& request, const rt::Ref<ns::Dictionary>& properties) override;
  void fetchFailed(const rt::Ref<HYXMLHttpRequest>& request, const rt::Ref<ns::Error>& error) override;

  // The requests in the table.
  size_t requestCount() const;
  // Removes every request of the web view with that id; their connections
  // end, except a cacheable GET's in flight, which stays until it ends.
  // Called when the web view goes.
  void dropRequestsOfWebView(int32_t webViewId);

 private:
  // Has the web view tell this dispatcher when it goes (once per view).
  void watchWebView(const rt::Ref<HYWebView>& webView);
  // Removes the request from the table when it is the one stored under its
  // key; true when it was.
  bool removeRequest(const rt::Ref<HYXMLHttpRequest>& request);

  mutable std::mutex m_lock;
  std::map<Key, rt::Ref<HYXMLHttpRequest>> m_xhrMap;
};
