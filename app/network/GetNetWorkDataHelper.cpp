#include "app/network/GetNetWorkDataHelper.h"

#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/url.h"

rt::Ref<net::HTTPClient> GetNetWorkDataHelper::clientFor(const Token& token) {
  auto client = net::HTTPClient::client();
  client->setValue("Basic " + ns::Settings::shared().text("api.basicCredential"), kAuthorizationHeader);
  // nullopt removes the field: no token means no header at all, not an empty one.
  client->setValue(token, kTokenHeader);
  return client;
}

void GetNetWorkDataHelper::get(std::string_view url, const Token& token, Success success, Failure failure) {
  // The client sends the parsed URL's absolute text; text that does not
  // parse goes to the client as it is, which refuses it through `failure`.
  rt::Ref<net::URL> parsed = net::URL::URLWithString(url);
  std::string absolute = parsed ? parsed->absoluteString() : std::string(url);
  clientFor(token)->GET(absolute, std::move(success), std::move(failure));
}

void GetNetWorkDataHelper::getTwo(std::string_view url, const Token& token, Success success, Failure failure) {
  get(url, token, std::move(success), std::move(failure));
}

void GetNetWorkDataHelper::post(std::string_view url, const Token& token, const rt::Ref<ns::Dictionary>& params,
                                Success success, Failure failure) {
  auto client = clientFor(token);
  client->setTimeoutInterval(ns::Settings::shared().number("http.postTimeoutSeconds", kPostTimeoutSeconds));
  client->POST(url, params, std::move(success), std::move(failure));
}

GetNetWorkDataHelper::Token GetNetWorkDataHelper::userToken() {
  if (auto text = ns::UserDefaults::standard()->stringForKey(kUserTokenDefaultsKey)) return text->utf8();
  return std::nullopt;
}

std::string GetNetWorkDataHelper::apiBase() {
  std::string base = ns::Settings::shared().text("api.base");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

RT_DEFINE_CLASS_PLAIN(GetNetWorkDataHelper)
