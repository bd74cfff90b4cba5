// The main web controller: the app's first screen. It fills the screen with
// one container web view connected to the page-to-native bridge, registers
// the app's bridge modules, loads the platform's web application, hands the
// page the app's script and the shell profile after every finished load,
// shows native navigation controls for pages outside the platform's domain,
// and covers the page with the offline view while the web-app host is
// unreachable. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup/NetImageView.h"
#include "brivel/webview/HYJSBridge.h"
#include "brivel/webview/HYWebView.h"
#include "platform/net/reachability.h"
#include "platform/net/request.h"
#include "platform/ui/controls.h"
#include "platform/ui/layer.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

class ViewController : public ui::ViewController, public NetImageViewDelegate {
  RT_CLASS(ViewController, ui::ViewController)
 public:
  // The bridge modules, registered under their class names in this order.
  static const std::vector<std::string>& bridgeModuleNames();
  // The app's page script (bundle resource) and the page's entry point.
  static constexpr const char* kPageScriptName = "zolvan.brivel.min";
  static constexpr const char* kPageScriptType = "js";
  static constexpr const char* kMakingBridgeFormat = "zolvan.wap.makingBridge(%@)";
  static constexpr const char* kOfflineText = "网络请求失败请检查网络连接";
  static constexpr const char* kStatisticsPageName = "主页";
  // Accessibility identifiers of the floating buttons (for the event channel).
  static constexpr const char* kBackButtonIdentifier = "backButton";
  static constexpr const char* kCloseButtonIdentifier = "closeButton";

  ViewController() = default;
  ~ViewController() override;

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // ---- web-view delegate calls, forwarded by the bridge
  bool webView_shouldStartLoadWithRequest(const rt::Ref<HYWebView>& webView,
                                          const rt::Ref<net::URLRequest>& request, int64_t navigationType);
  void webViewDidStartLoad(const rt::Ref<HYWebView>& webView);
  void webViewDidFinishLoad(const rt::Ref<HYWebView>& webView);
  void webView_didFailLoadWithError(const rt::Ref<HYWebView>& webView, const rt::Ref<ns::Error>& error);
  void webView_identifierForInitialRequest(const rt::Ref<HYWebView>& webView, const rt::Ref<net::URLRequest>& request);

  // ---- offline view and buttons
  void choangXinJiaZai() override;
  void netWorkChange();
  void back();
  void close();
  void navigationBarback();

  // addAnimation:i: -- a pulse for dot i of the loading indicator (and a
  // reload of the page).
  void addAnimation(const rt::Ref<ui::Layer>& layer, int64_t i);
  // getHeaderView -- the loading indicator's host view, over the web view.
  void getHeaderView();

  // YES when the shared cookie store holds no cookie for the web-app host's
  // root URL, or when the last of them has expired; a session cookie (no
  // expiry date) has not.
  static bool isCookieExpired();

  // ---- state
  const rt::Ref<HYWebView>& m_webView() const { return m_webView_; }
  const rt::Ref<HYJSBridge>& m_jsBridge() const { return m_jsBridge_; }
  const rt::Ref<net::URLRequest>& request() const { return request_; }
  int64_t num() const { return num_; }
  const rt::Ref<ui::Button>& backButton() const { return backButton_; }
  const rt::Ref<ui::Button>& closeButton() const { return closeButton_; }
  const rt::Ref<ui::ReplicatorLayer>& replicatorLayer() const { return replicatorLayer_; }
  // Declared and left alone: nothing sets or reads them (nil, 0 and false).
  const rt::Ref<net::Reachability>& hostReach() const { return hostReach_; }
  const rt::Ref<ui::Layer>& circle() const { return circle_; }
  const rt::Ref<ui::Animation>& animation() const { return animation_; }
  int64_t lastContentOffset() const { return lastContentOffset_; }
  bool isLoading() const { return isLoading_; }
  bool isDragging() const { return isDragging_; }

  // ---- the app's hosts and domains (from the settings)
  // The web app's scheme, "http" or "https" (setting webapp.scheme, any
  // case); nullopt for any other value.
  static std::optional<std::string> webAppScheme();
  // "<scheme>://<web-app host>/", the root every web-app URL is built on;
  // "" when the scheme setting is neither http nor https.
  static std::string webAppRootURLText();
  // "<scheme>://<web-app host>/?from=iOS"; "" as above.
  static std::string startURLText();
  // The web-app host without its port.
  static std::string webAppHostName();
  // True when `host` is `domain` itself or ends with "." + `domain` (any
  // case); an absent or empty host or domain is in no domain. The
  // navigation controls' tests use it: they read hosts only, never ports.
  static bool hostIsInDomain(const std::optional<std::string>& host, std::string_view domain);
  static bool hostIsInPlatformDomain(const std::optional<std::string>& host);
  static bool hostIsInUnionPayDomain(const std::optional<std::string>& host);
  static bool hostIsInBaiduDomain(const std::optional<std::string>& host);
  // The origins whose pages may call native code and receive the app's
  // scripts: the web-app host with its port (the default port when the
  // setting names none) and the platform's domain on the default ports.
  static std::vector<std::string> allowedPageHosts();
  // True when the page the web view shows is one of the app's own by the
  // bridge's sender rule (origin: host and port): only such a page receives
  // the app's page script, the profile and the notifications handed to it.
  bool isOwnPage(const rt::Ref<web::WebView>& webView) const;

 private:
  void buildLoadingIndicator();
  void showOfflineView();
  // `why` goes to the trace when the view was shown.
  void removeOfflineView(const char* why);
  std::optional<std::string> shownHost() const;
  bool reachable() const;

  rt::Ref<HYWebView> m_webView_;
  rt::Ref<HYJSBridge> m_jsBridge_;
  rt::Ref<net::URLRequest> request_;
  int64_t num_ = 0;
  rt::Ref<ui::Button> backButton_;
  rt::Ref<ui::Button> closeButton_;
  rt::Ref<ui::View> headerView_;  // never created at set-up
  rt::Ref<ui::ReplicatorLayer> replicatorLayer_;
  std::vector<rt::Ref<ui::Layer>> dots_;
  rt::Ref<net::Reachability> hostReach_;
  rt::Ref<ui::Layer> circle_;
  rt::Ref<ui::Animation> animation_;
  int64_t lastContentOffset_ = 0;
  bool isLoading_ = false;
  bool isDragging_ = false;
};
