/*
 * Implements the main web controller. viewDidLoad registers the bridge modules, builds the web
 * view and its bridge with allowedPageHosts() as the allow-list, loads startURLText(), and adds
 * the hidden back and close buttons, the loading indicator and the progress HUD. After that the
 * web-view delegate calls drive the screen: shouldStart sets the navigation bar and buttons by the
 * host of the page shown; didFinishLoad counts loads in num_, clears the offline view and HUD, and
 * evaluates the page script and makingBridge only for the app's own pages; didFail traces the
 * cause and shows the offline view when the host is unreachable. All host tests read the settings
 * at call time. num_ decides whether choangXinJiaZai reloads the page or loads the kept start
 * request.
 */
#include "app/startup/ViewController.h"

#include <algorithm>
#include <cctype>

#include "app/modules/ZShell.h"
#include "app/startup/AppState.h"
#include "brivel/webview/HYApiBridge.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/format.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/trace.h"
#include "platform/kits/kits.h"
#include "platform/net/cookies.h"
#include "platform/net/url_error.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_hud.h"
#include "platform/web/engine.h"

namespace {

rt::Size screenSize() { return ui::Screen::main()->bounds().size; }

// The host of the page a web view shows now; nullopt before the first page
// and for pages without a host.
std::optional<std::string> hostOfShownPage(const rt::Ref<web::WebView>& webView) {
  rt::Ref<net::URL> page = HYApiBridge::shownPageURL(webView);
  std::optional<std::string> host = page ? page->host() : std::nullopt;
  // An empty host is folded into nullopt, so the domain tests have only one "no host" case.
  if (host && host->empty()) return std::nullopt;
  return host;
}

// A URL as the trace shows it: scheme, host, port and path; never the query
// or the fragment, which may carry ids.
std::string traceable(const rt::Ref<net::URL>& url) {
  if (!url) return "(none)";
  rt::Ref<net::URL> absolute = url->absoluteURL();  // nil when the resolved text does not parse
  if (!absolute) return "(none)";
  std::string text = absolute->scheme().value_or("") + "://" + absolute->host().value_or("");
  // A port is appended only when the URL names one, so a default port is not spelled out.
  if (auto port = absolute->portString(); port && !port->empty()) text += ":" + *port;
  text += absolute->path().value_or("");
  return text;
}

// Lowers byte by byte through unsigned char, because tolower on a negative char is undefined; in
// the C locale non-ASCII bytes pass unchanged.
std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns nullopt when the resource is missing or unreadable; own pages then get no script and
// everything else goes on as usual.
std::optional<std::string> readPageScript() {
  auto path = ns::Bundle::main()->pathForResource(ViewController::kPageScriptName, ViewController::kPageScriptType);
  if (!path) return std::nullopt;
  auto bytes = ns::readWholeFile(*path);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  // Evaluated after every load: the engine keeps it compiled for the process.
  web::SharedScripts::add(text);
  return text;
}

// The app's page script ships with the app and does not change while it
// runs: read on the first page load, not on every one.
const std::optional<std::string>& pageScript() {
  // A function-local static is initialised once, and that initialisation is thread-safe. A failed
  // read is cached as well, so a missing script is never retried and SharedScripts::add runs at
  // most once per process.
  static const std::optional<std::string> script = readPageScript();
  return script;
}

}  // namespace

ViewController::~ViewController() = default;

void ViewController::removeOfflineView(const char* why) {
  rt::Ref<NetImageView> offline = NetImageView::sharedGetDateTime();
  // isViewLoaded short-circuits, so view() is not called before the view exists. The check comes
  // before removal because the superview is gone afterwards, and only a view that was actually
  // shown writes a trace line.
  bool shown = isViewLoaded() && offline->superview() == view();
  offline->removeFromSuperview();
  if (shown) ns::Trace::emit("page", std::string("offline view removed: ") + why);
}

const std::vector<std::string>& ViewController::bridgeModuleNames() {
  // Built once; viewDidLoad registers the modules in this order.
  static const std::vector<std::string> names = {"ZShell",    "ZShare",    "ZPushClient", "ZWeChat",
                                                 "ZAlipay",   "ZUnionPay", "ZMap",        "ZLocation"};
  return names;
}

// ---------------------------------------------------------------------------
// Hosts and domains

std::string ViewController::webAppHostName() {
  return net::Reachability::hostNameOnly(ns::Settings::shared().text("webapp.host"));
}

std::optional<std::string> ViewController::webAppScheme() {
  // Lowered first, so "HTTPS" or "Http" also pass, and the lowered form is what is returned.
  std::string scheme = lowerCase(ns::Settings::shared().text("webapp.scheme"));
  if (scheme == "http" || scheme == "https") return scheme;
  return std::nullopt;
}

std::string ViewController::webAppRootURLText() {
  auto scheme = webAppScheme();
  if (!scheme) return "";
  return *scheme + "://" + ns::Settings::shared().text("webapp.host") + "/";
}

std::string ViewController::startURLText() {
  std::string root = webAppRootURLText();
  // An empty root stays empty, so callers need only one emptiness test to detect that there is no
  // start page.
  return root.empty() ? root : root + "?from=iOS";
}

bool ViewController::hostIsInDomain(const std::optional<std::string>& host, std::string_view domain) {
  // The bridge's host rule, without its port rule.
  return HYApiBridge::hostIsInDomain(host, domain);
}

bool ViewController::hostIsInPlatformDomain(const std::optional<std::string>& host) {
  // The web-app host is the platform's by definition, also when it is
  // configured apart from the domain setting (a loopback host, say).
  if (host && !host->empty() && lowerCase(*host) == lowerCase(webAppHostName())) return true;
  // Any other host is judged by the platform.domain setting under the bridge's suffix rule.
  return hostIsInDomain(host, ns::Settings::shared().text("platform.domain"));
}

bool ViewController::hostIsInUnionPayDomain(const std::optional<std::string>& host) {
  // Any one matching entry is enough; an empty list puts no host in this group.
  for (const std::string& domain : ns::Settings::shared().list("unionpay.domains"))
    if (hostIsInDomain(host, domain)) return true;
  return false;
}

bool ViewController::hostIsInBaiduDomain(const std::optional<std::string>& host) {
  return hostIsInDomain(host, ns::Settings::shared().text("baidu.domain"));
}

std::vector<std::string> ViewController::allowedPageHosts() {
  // Both entries are always there, so that the list is never empty (an
  // empty list would allow every page); an entry left empty by the settings
  // matches no host.
  std::string domain = ns::Settings::shared().text("platform.domain");
  // A leading dot is removed here and one is added back below, so ".pay.example" and "pay.example"
  // both give ".pay.example".
  if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
  return {ns::Settings::shared().text("webapp.host"), "." + domain};
}

bool ViewController::isOwnPage(const rt::Ref<web::WebView>& webView) const {
  // Once the bridge exists, its own list is used, so this test agrees with what the bridge
  // enforces; before viewDidLoad creates the bridge, the list is computed from the settings.
  return HYApiBridge::pageIsAllowed(m_jsBridge_ ? m_jsBridge_->allowedHosts() : allowedPageHosts(),
                                    HYApiBridge::shownPageURL(webView));
}

// ---------------------------------------------------------------------------
// Set-up

void ViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  const rt::Size screen = screenSize();
  const double W = screen.width, H = screen.height;
  // self() is taken once and used as the target and delegate handle for every call below.
  rt::Id me = self();

  // The bridge modules under their class names (a name the runtime does not
  // know would be skipped: there is no class to register).
  for (const std::string& name : bridgeModuleNames()) {
    if (rt::Class* cls = rt::classNamed(name)) HYJSBridge::registClass(cls, name);
  }

  if (auto nav = navigationController()) nav->setNavigationBarHidden(true);

  // The frame comes from the screen's bounds, not from the controller's view.
  m_webView_ = HYWebView::make(rt::Rect{{0, 0}, {W, H}});
  m_jsBridge_ = HYJSBridge::make(m_webView_, me);
  // Only the app's own pages may call native code.
  m_jsBridge_->setAllowedHosts(allowedPageHosts());

  // The allow-list is already in place before the first load is requested, so the first page is
  // held to it too.
  std::string start = startURLText();
  // URLWithString may return nil for text that does not parse. In that case request_ stays null,
  // and choangXinJiaZai checks for that.
  if (auto url = start.empty() ? nullptr : net::URL::URLWithString(start)) {
    request_ = net::URLRequest::requestWithURL(url);
    // The query is added by hand because traceable() drops queries; "?from=iOS" carries no id.
    ns::Trace::emit("page", "load " + traceable(url) + "?from=iOS");
    m_webView_->loadRequest(request_);
  } else {
    // The message separates the two causes: if the scheme is valid, the start text was not empty,
    // so it was the host text that made the URL unparsable.
    ns::Trace::emit("page", webAppScheme() ? "no start page: the web-app host setting is not a host"
                                           : "no start page: the web-app scheme setting is neither http nor https");
  }

  view()->addSubview(m_webView_);

  // The controller becomes the scroll view's delegate; the delegate methods registered at the end
  // of the file do nothing.
  m_webView_->scrollView()->setDelegate(me);
  // The content is one point taller than the frame; for example, a 667-point screen gives a
  // content height of 668.
  m_webView_->scrollView()->setContentSize(rt::Size{W, H + 1});

  ui::ProgressHUD::showHUDAddedTo(view(), true);

  // Built twice, the second build replacing the first.
  buildLoadingIndicator();
  buildLoadingIndicator();

  // The back button sits at the left and the close button 40 points from the right edge. Both
  // start hidden until shouldStart or didFinishLoad finds a matching host.
  backButton_ = std::make_shared<ui::Button>(rt::Rect{{0, 8}, {30, 30}});
  backButton_->setHidden(true);
  backButton_->setImage(ui::Image::imageNamed("backLeft"), ui::kControlStateNormal);
  backButton_->setAccessibilityIdentifier(kBackButtonIdentifier);
  // The selector strings "back" and "close" must match the names registered in RT_DEFINE_CLASS;
  // renaming one means changing both.
  backButton_->addTarget(me, "back", ui::kControlEventTouchUpInside);
  m_webView_->addSubview(backButton_);

  closeButton_ = std::make_shared<ui::Button>(rt::Rect{{W - 40, 15}, {30, 30}});
  closeButton_->setHidden(true);
  closeButton_->setImage(ui::Image::imageNamed("close3"), ui::kControlStateNormal);
  closeButton_->setAccessibilityIdentifier(kCloseButtonIdentifier);
  closeButton_->addTarget(me, "close", ui::kControlEventTouchUpInside);
  m_webView_->addSubview(closeButton_);

  m_webView_->scrollView()->setBounces(false);
  view()->setBackgroundColor(ui::Color::white());

  // The bar button goes back in web history through navigationBarback, and it is visible only
  // while the navigation bar is shown.
  navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::withImage(
      ui::Image::imageNamed("Grey-arrow"), ui::BarButtonItemStyle::Plain, me, "navigationBarback"));
  ui::NavigationBar::setAppearanceTintColor(ui::Color{0.5, 0.5, 0.5, 1});
}

void ViewController::buildLoadingIndicator() {
  // headerView_ is only created by getHeaderView. Before that, the header rect is empty, w and h
  // are zero, and the replicator layer is attached to nothing.
  rt::Rect header = headerView_ ? headerView_->bounds() : rt::Rect{};
  const double w = header.size.width, h = header.size.height;
  replicatorLayer_ = std::make_shared<ui::ReplicatorLayer>();
  replicatorLayer_->setBounds(header);
  replicatorLayer_->setPosition(rt::Point{w / 2, h / 2 + 20});
  if (headerView_) headerView_->layer()->addSublayer(replicatorLayer_);
  // Components out of 255, as the indicator was drawn (the third blue is
  // beyond full and shows as full).
  static const double colours[3][3] = {{255, 61, 0}, {52, 168, 83}, {41, 121, 2555}};
  for (int i = 0; i < 3; ++i) {
    auto dot = std::make_shared<ui::Layer>();
    dot->setBounds(rt::Rect{});
    // The dots are 30 points apart, starting at (w-70)/2; with w = 375 they sit at x = 152.5,
    // 182.5 and 212.5.
    dot->setPosition(rt::Point{i * 30 + (w - 70) / 2, h / 2});
    dot->setCornerRadius(5);
    // Each component is divided by 255 to bring it into the 0 to 1 range the colour takes.
    dot->setBackgroundColor(ui::Color{colours[i][0] / 255, colours[i][1] / 255, colours[i][2] / 255, 1});
    replicatorLayer_->addSublayer(dot);
  }
}

void ViewController::addAnimation(const rt::Ref<ui::Layer>& layer, int64_t i) {
  auto pulse = ui::BasicAnimation::animationWithKeyPath("transform.scale");
  pulse->setFromValue(ns::num(1.0));
  pulse->setToValue(ns::num(0.1));
  pulse->setDuration(1.2);
  pulse->setAutoreverses(true);
  // Scales from 1 to 0.1 over 1.2 s and back again, so one cycle lasts 2.4 s. It repeats until
  // didFinishLoad removes all animations from the dots.
  pulse->setRepeatCount(ui::Animation::kRepeatForever);
  // Start times are staggered by 0.4 s per index, so dots 0, 1 and 2 begin at now, now+0.4 and
  // now+0.8.
  pulse->setBeginTime(ui::currentMediaTime() + 0.4 * static_cast<double>(i));
  // A null layer gets no animation, but the reload below still runs.
  if (layer) layer->addAnimation(pulse, "");
  if (m_webView_) m_webView_->reload();
}

void ViewController::getHeaderView() {
  // The view is 60 points tall and as wide as the screen. It is created only here, so
  // buildLoadingIndicator attaches its layer only if this has run first.
  headerView_ = std::make_shared<ui::View>(rt::Rect{{0, 0}, {screenSize().width, 60}});
  if (m_webView_) m_webView_->addSubview(headerView_);
}

void ViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  // Page-view timing brackets the controller's visibility, and the same page name ends in
  // viewDidDisappear what was started here.
  if (auto stat = kits::Kits::shared().statistics()) stat->pageviewStartWithName(kStatisticsPageName);
}

void ViewController::viewDidDisappear(bool animated) {
  ui::ViewController::viewDidDisappear(animated);
  if (auto stat = kits::Kits::shared().statistics()) stat->pageviewEndWithName(kStatisticsPageName);
}

// ---------------------------------------------------------------------------
// Web-view delegate

std::optional<std::string> ViewController::shownHost() const { return hostOfShownPage(m_webView_); }

bool ViewController::reachable() const {
  rt::Id delegate = ui::Application::shared()->delegate();
  // The delegate is asked by selector. No delegate, or one without isReachable, counts as
  // unreachable, so the offline view can then show.
  if (!delegate || !rt::respondsTo(delegate, "isReachable")) return false;
  return rt::ValueTraits<bool>::fromValue(rt::send(delegate, "isReachable"));
}

bool ViewController::webView_shouldStartLoadWithRequest(const rt::Ref<HYWebView>& webView,
                                                        const rt::Ref<net::URLRequest>&, int64_t) {
  // keep holds a reference to the controller for the rest of the call; didFinishLoad, didFail and
  // choangXinJiaZai do the same.
  rt::Id keep = self();
  // Every test reads the page shown now, not the one being decided.
  std::optional<std::string> host = hostOfShownPage(webView);
  // On a host outside the platform domain, the web view refills the screen and the navigation bar
  // appears. With no host yet, on the first load, both are left as they are.
  if (host && !hostIsInPlatformDomain(host)) {
    const rt::Size screen = screenSize();
    if (m_webView_) m_webView_->setFrame(rt::Rect{{0, 0}, screen});
    if (auto nav = navigationController()) nav->setNavigationBarHidden(false);
  }
  // The back button shows only on a hostIsInUnionPayDomain page and the close button only on a
  // hostIsInBaiduDomain page; with no host, both are hidden.
  if (backButton_) backButton_->setHidden(!hostIsInUnionPayDomain(host));
  if (closeButton_) closeButton_->setHidden(!hostIsInBaiduDomain(host));
  // This may cover the page with the offline view, but the load is still allowed.
  netWorkChange();
  std::optional<std::string> current = shownHost();
  // Checked again after the steps above: with no page yet, or on a platform page, the bar is
  // hidden once more.
  if (!current || hostIsInPlatformDomain(current)) {
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
  }
  // Every load is allowed; this method only adjusts the controls.
  return true;
}

void ViewController::webViewDidStartLoad(const rt::Ref<HYWebView>&) {}

void ViewController::webViewDidFinishLoad(const rt::Ref<HYWebView>& webView) {
  if (!webView) return;
  rt::Id keep = self();
  std::optional<std::string> host = hostOfShownPage(webView);
  // The trace shows the request's URL rather than the shown page's, and traceable prints "(none)"
  // when there is no request.
  ns::Trace::emit("page", "loaded " + traceable(webView->request() ? webView->request()->URL() : nullptr));
  // A page outside the app's origins gets neither the app's script nor the
  // profile: it must not learn the shell's features or the last
  // notification.
  bool ownPage = isOwnPage(webView);

  // pageScript() is first read on an own page; foreign pages never cause the read.
  if (ownPage) {
    if (const std::optional<std::string>& script = pageScript()) webView->stringByEvaluatingJavaScriptFromString(*script);
  }

  // profileJSON stays nullopt when the shell has no profile, and then makingBridge is not called
  // below.
  std::optional<std::string> profileJSON;
  std::string handed = "zolvan.wap.makingBridge with the profile";
  if (rt::Ref<ns::Dictionary> profile = ZShell::getProfileDic()) {
    std::shared_ptr<AppState> app = AppState::shared();
    rt::Ref<ns::Dictionary> notification = app ? app->notationInfo() : nullptr;
    // With no notification, push_cmd becomes an empty string, so the key is always present in the
    // profile.
    rt::Id last = notification;
    if (notification) {
      // Which notification the page hears of, the launch's included.
      auto background = ns::as<ns::Number>(notification->objectForKey("background"));
      // For example, action "open" with background 1 gives "… and the last notification (open, the
      // one that launched the app)"; a missing action reads "no action".
      handed += " and the last notification (" +
                ns::textOf(notification->objectForKey("action")).value_or("no action") +
                (background && background->longLongValue() == 1 ? ", the one that launched the app)" : ")");
    }
    profile->setObject(last ? last : rt::Id(ns::str("")), "push_cmd");
    ns::JSONWriteOptions options;
    options.escapeLineSeparators = true;  // the text goes into a script
    profileJSON = ns::JSON::write(profile, options);
  }

  // The back button is only shown here; hiding it is left to shouldStart and back.
  if (hostIsInUnionPayDomain(host) && backButton_) backButton_->setHidden(false);
  // num_ counts finished loads, and choangXinJiaZai treats zero as "no page has loaded yet".
  ++num_;
  removeOfflineView("the page finished loading");
  ui::ProgressHUD::hideHUDForView(view(), true);
  // The indicator's dots are reset to zero size and their pulses are removed.
  if (replicatorLayer_) {
    for (const rt::Ref<ui::Layer>& dot : replicatorLayer_->sublayers()) {
      dot->setBounds(rt::Rect{});
      dot->removeAllAnimations();
    }
  }

  // Runs after the app's script has been evaluated on the same page, and only for own pages that
  // have a profile.
  if (ownPage && profileJSON) {
    webView->stringByEvaluatingJavaScriptFromString(ns::format(kMakingBridgeFormat, *profileJSON));
    // The trace names what was handed to the page, never the profile's content.
    ns::Trace::emit("page", handed);
  }
}

void ViewController::webView_didFailLoadWithError(const rt::Ref<HYWebView>& webView, const rt::Ref<ns::Error>& error) {
  rt::Id keep = self();
  // The page never hears of it, but a person following the run does: which
  // page (the failing URL, else the page shown) and why.
  rt::Ref<net::URL> failed;
  // The failing URL from the error's user info comes first. If it is absent or does not parse, the
  // web view's request URL is used, and traceable prints "(none)" when both are missing.
  if (auto text = error && error->userInfo() ? ns::textOf(error->userInfo()->objectForKey(net::kURLErrorFailingURLStringKey))
                                             : std::nullopt)
    failed = net::URL::URLWithString(*text);
  if (!failed && webView && webView->request()) failed = webView->request()->URL();
  ns::Trace::emit("page", "load failed " + traceable(failed) + ": " +
                              (error ? error->localizedDescription() + " (" + std::to_string(error->code()) + ")"
                                     : std::string("no error given")));
  // Removed first, so that showOfflineView finds the view gone and traces it as newly shown.
  removeOfflineView("a load failed");
  ui::ProgressHUD::hideHUDForView(view(), true);
  // The offline view appears only when the app delegate does not report the host reachable; other
  // failures leave the page as it is.
  if (!reachable()) showOfflineView();
}

void ViewController::webView_identifierForInitialRequest(const rt::Ref<HYWebView>&, const rt::Ref<net::URLRequest>&) {}

// ---------------------------------------------------------------------------
// Offline view and buttons

void ViewController::netWorkChange() {
  // This only shows the view; removal is left to finished and failed loads and to choangXinJiaZai.
  if (!reachable()) showOfflineView();
}

void ViewController::showOfflineView() {
  ui::ProgressHUD::hideHUDForView(view(), true);
  rt::Ref<NetImageView> offline = NetImageView::sharedGetDateTime();
  // Checked before addSubview, so a repeated call re-adds the view without tracing it again.
  bool shownAlready = offline->superview() == view();
  view()->addSubview(offline);
  // The shared view's delegate is set to this controller on every show, so its reload button calls
  // choangXinJiaZai here.
  offline->setDelegate(std::static_pointer_cast<ViewController>(self()));
  offline->jiaZaiButton()->setHidden(false);
  offline->labelTop()->setText(kOfflineText);
  if (!shownAlready) {
    // The view shows while the app does not know the host to be reachable:
    // before the monitor's first report that is no sign of trouble.
    std::shared_ptr<AppState> app = AppState::shared();
    rt::Ref<net::Reachability> monitor = app ? app->hostReach() : nullptr;
    const char* why = monitor && monitor->hasReported()
                          ? "the web-app host is unreachable"
                          : "no reachability report yet; it leaves when a load finishes or fails";
    ns::Trace::emit("page", std::string("offline view shown (") + why + "): " + kOfflineText);
  }
}

void ViewController::choangXinJiaZai() {
  rt::Id keep = self();
  ui::ProgressHUD::showHUDAddedTo(view(), true);
  removeOfflineView("reloading");
  if (!m_webView_) return;
  // When num_ is zero, no page has finished loading, so the kept start request is loaded rather
  // than reloaded. If request_ is null as well, nothing loads, and the HUD shown above stays until
  // a load finishes or fails.
  if (num_ != 0) {
    m_webView_->reload();
  } else if (request_) {
    m_webView_->loadRequest(request_);
  }
}

void ViewController::navigationBarback() {
  // A plain step back in history, with no host test, unlike back and close.
  if (m_webView_ && m_webView_->canGoBack()) m_webView_->goBack();
}

void ViewController::back() {
  if (!m_webView_ || !m_webView_->canGoBack()) return;
  // On a hostIsInUnionPayDomain page the button goes back; elsewhere it only hides itself without
  // navigating.
  if (hostIsInUnionPayDomain(shownHost())) {
    m_webView_->goBack();
  } else if (backButton_) {
    backButton_->setHidden(true);
  }
}

void ViewController::close() {
  if (!m_webView_ || !m_webView_->canGoBack()) return;
  // Same rule as back, but for hostIsInBaiduDomain pages and the close button.
  if (hostIsInBaiduDomain(shownHost())) {
    m_webView_->goBack();
  } else if (closeButton_) {
    closeButton_->setHidden(true);
  }
}

bool ViewController::isCookieExpired() {
  std::string rootText = webAppRootURLText();
  auto root = rootText.empty() ? nullptr : net::URL::URLWithString(rootText);
  // With no root, because of a bad scheme or unparsable text, the cookie counts as expired.
  if (!root) return true;
  std::vector<net::Cookie> cookies = net::HTTPCookieStorage::sharedHTTPCookieStorage()->cookiesForURL(*root);
  if (cookies.empty()) return true;
  // Only the last cookie the store returns is judged: an expired first cookie with a live last one
  // gives false.
  const net::Cookie& last = cookies.back();
  // A session cookie lasts as long as the process: it has not expired.
  if (!last.expiresDate) return false;
  // A current time equal to the expiry date does not yet count as expired.
  return ns::Date::currentReferenceTime() > *last.expiresDate;
}

// ---------------------------------------------------------------------------

RT_DEFINE_CLASS(ViewController, [](rt::ClassBuilder<ViewController>& b) {
  // The protocol names are declared to the runtime alongside the methods that answer them.
  b.protocol(NetImageViewDelegate::kProtocolName);
  b.protocol("UIScrollViewDelegate");
  b.protocol("UIWebViewDelegate");
  b.method("m_webView", &ViewController::m_webView);
  b.method("m_jsBridge", &ViewController::m_jsBridge);
  b.method("num", &ViewController::num);
  b.property("hostReach", &ViewController::hostReach_);
  b.property("circle", &ViewController::circle_);
  b.property("animation", &ViewController::animation_);
  b.property("lastContentOffset", &ViewController::lastContentOffset_);
  b.property("isLoading", &ViewController::isLoading_);
  b.property("isDragging", &ViewController::isDragging_);
  // These operation keys map the web view's delegate calls onto the methods with underscores in
  // their names; a key that does not match is never called.
  b.method(web::WebView::kShouldStartLoadOperation, &ViewController::webView_shouldStartLoadWithRequest);
  b.method(web::WebView::kDidStartLoadOperation, &ViewController::webViewDidStartLoad);
  b.method(web::WebView::kDidFinishLoadOperation, &ViewController::webViewDidFinishLoad);
  b.method(web::WebView::kDidFailLoadOperation, &ViewController::webView_didFailLoadWithError);
  b.method(kHYIdentifierForInitialRequestOperation, &ViewController::webView_identifierForInitialRequest);
  b.method("choangXinJiaZai", &ViewController::choangXinJiaZai);
  b.method("netWorkChange", &ViewController::netWorkChange);
  b.method("back", &ViewController::back);
  b.method("close", &ViewController::close);
  b.method("navigationBarback", &ViewController::navigationBarback);
  b.method("addAnimation:i:", &ViewController::addAnimation);
  b.method("getHeaderView", &ViewController::getHeaderView);
  // Registered as a class method, so it is called without an instance.
  b.classMethod("isCookieExpired", &ViewController::isCookieExpired);
  // The scroll view's delegate calls: taken over from the web view, and
  // left empty.
  b.method(ui::ScrollView::kDidScrollOperation, [](ViewController&, const rt::Ref<ui::ScrollView>&) {});
  b.method("scrollViewDidEndDragging:willDecelerate:", [](ViewController&, const rt::Ref<ui::ScrollView>&, bool) {});
  b.method("scrollViewWillBeginDragging:", [](ViewController&, const rt::Ref<ui::ScrollView>&) {});
  b.method("scrollViewWillBeginDecelerating:", [](ViewController&, const rt::Ref<ui::ScrollView>&) {});
})
