/*
 * Stands in for the app's two back ends on 127.0.0.1. A web-app host, plain HTTP or TLS, serves
 * the demo page, its thumbnail and brivel.js, and a TLS API host answers each path with a scripted
 * Answer, starting from cannedAnswers(). The constructor makes the certificates, writes the CA to
 * a temporary directory (and to caOut if set), binds both servers, starts their listening threads
 * and waits until they run. Every request is recorded under Impl's mutex and then handed to the
 * observer, while tests script answers and read the requests from any thread. The destructor wakes
 * handlers that are pausing, stops both servers and joins their threads, and ~Impl then removes
 * the CA file.
 */
#include "tests/support/standin.h"

#include "tests/support/loopback_httplib.h"
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/foundation/bundle.h"
#include "platform/net/request.h"
#include "tests/support/certificates.h"

namespace support {

namespace {

using net::equalsIgnoringCase;

// Parses without exceptions, so text that is invalid or not an object adds no fields.
// response_status is set last and overwrites a field of that name. For example, (1, "OK",
// {"tn":"1"}) gives {"response_status":{"message":"OK","success":1},"tn":"1"}, whose keys are
// sorted by nlohmann's map.
std::string envelope(int success, std::string_view message, std::string_view fieldsJson) {
  nlohmann::json body = nlohmann::json::object();
  auto fields = nlohmann::json::parse(fieldsJson.empty() ? std::string_view("{}") : fieldsJson, nullptr, false);
  if (fields.is_object()) body = fields;
  body["response_status"] = {{"success", success}, {"message", std::string(message)}};
  return body.dump();
}

// An unreadable file and an empty one both give "", which serveWeb answers as 404.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The demo page's thumbnail: a 16x16 orange PNG.
constexpr char kThumbnail[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x10\x08\x02"
    "\x00\x00\x00\x90\x91\x68\x36\x00\x00\x00\x16\x49\x44\x41\x54\x78\xda\x63\xf8\x9f\xcb\x40\x12\x62\x18\xd5"
    "\x30\xaa\x61\xf8\x6a\x00\x00\x82\xc2\x6c\x10\x31\xb8\xbc\x7b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// On load the page calls getProfile and syncAccount, and the token placeholder is filled in by
// demoPage(). window.demo and demoPay hold the calls a test drives, and each outcome is written
// into the paragraph with the matching id.
const char* const kDemoPage = R"HTML(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Zolvan demo</title>
<script src="/brivel.js"></script>
</head>
<body>
<h1>Zolvan demo web application</h1>
<p id="status">waiting for the shell</p>
<p id="profile"></p>
<p id="account"></p>
<p id="pushclient"></p>
<p id="push"></p>
<p id="share"></p>
<p id="location"></p>
<p id="address"></p>
<script>
(function () {
  'use strict';
  function show(id, text) {
    var el = document.getElementById(id);
    if (el) el.textContent = text;
  }
  if (typeof WebViewJSBridge !== 'object' || !WebViewJSBridge) {
    show('status', 'no bridge');
    return;
  }
  WebViewJSBridge.call('ZShell', 'getProfile', {}, function (answer) {
    var d = answer && answer.defaults;
    if (d && d.share_providers) {
      show('profile', 'share providers: ' + d.share_providers.join(', ') + '; has_token ' + d.has_token);
    } else {
      show('profile', 'profile: ' + JSON.stringify(answer));
    }
    show('status', 'the shell answered');
  });
  WebViewJSBridge.call('ZShell', 'syncAccount', {info: {token: '@TOKEN@'}}, function (answer) {
    show('account', 'signed in: ' + (answer && answer.msg));
  });

  // What a person would tap; the demo events call them.
  var demo = window.demo = window.demo || {};

  // Push: binds this device's push channel to the signed-in user.
  demo.bindPush = function () {
    WebViewJSBridge.call('ZPushClient', 'updateRegistrationStatus', {}, function (answer) {
      show('pushclient', 'push registration: ' + (answer && answer.code) + ' ' + (answer && answer.msg));
    });
  };
  // The notifications the app handed to the page so far (the app's page
  // script keeps them), shown and answered as one line.
  demo.showPush = function () {
    var wap = window.zolvan && window.zolvan.wap;
    var commands = (wap && wap.pushCommands) || [];
    var parts = [];
    for (var i = 0; i < commands.length; i++) {
      var alert = commands[i].aps && commands[i].aps.alert;
      var text = alert && typeof alert === 'object' ? alert.body : alert;
      parts.push(commands[i].action + ' "' + text + '" (background ' + commands[i].background + ')');
    }
    var line = 'notifications: ' + (parts.length ? parts.join('; ') : 'none');
    show('push', line);
    return line;
  };

  // Share: this page's link with its thumbnail, to WeChat Moments unless
  // another target is named; every state the sharing kit reports is shown.
  demo.share = function (identity) {
    var answers = [];
    WebViewJSBridge.call('ZShare', 'send', {info: {
      identity: identity || 'WE_CHAT',
      desc: 'Home cleaning, three hours',
      title: 'Zolvan',
      link: location.origin + '/?from=share',
      thumbImage: location.origin + '/thumb.png'
    }}, function (answer) {
      answers.push(answer.code + ' ' + answer.msg);
      show('share', 'share: ' + answers.join('; '));
    });
  };
  // Location: the user's province, city and their codes.
  demo.locate = function () {
    var answers = [];
    WebViewJSBridge.call('ZLocation', 'location', {}, function (a) {
      var parts = a.code === 1 ? [a.province, a.city, a.cityCode, a.adCode].join(' ') : '';
      answers.push(a.code + ' ' + a.msg + (parts ? ' ' + parts : ''));
      show('location', 'location: ' + answers.join('; '));
    });
  };
  // Addresses: the native map address picker, to add a service address in
  // Shanghai or to edit the stored one; its answer shows here.
  demo.addAddress = function () {
    WebViewJSBridge.call('ZMap', 'open', {info: {region_limit: {name: '上海', id: 21}}}, function (a) {
      var r = a.address;
      show('address', 'address: ' + a.code + (r ? ' ' + r.landmark + ', ' + r.line + ' (' + r.lng_lat + ')' : ''));
    });
    return 'the page opens the address picker';
  };
  demo.editAddress = function () {
    WebViewJSBridge.call('ZMap', 'open', {info: {request_code: 1, region_limit: {name: '上海', id: 21},
      address: {id: 9001, landmark: '人民广场', line: '2号楼301', mobile: '13812345678', contact: '王先生',
                lng_lat: {lng: 121.4726, lat: 31.2317, source: '121.472600,31.231700'}}}}, function (a) {
      show('address', 'address updated: ' + a.code);
    });
    return 'the page opens the address picker on its stored address';
  };
})();
</script>
<h2>Payments</h2>
<p id="pay-wechat-installed"></p>
<p id="pay-ZWeChat-TOPUP"></p>
<p id="pay-ZWeChat-BOOKING"></p>
<p id="pay-ZAlipay-TOPUP"></p>
<p id="pay-ZAlipay-BOOKING"></p>
<p id="pay-ZUnionPay-TOPUP"></p>
<p id="pay-ZUnionPay-BOOKING"></p>
<script>
// demoPay.pay('ZWeChat', 'TOPUP') pays a top-up or an order with a payment
// module; each outcome shows in its own paragraph ("pay-<module>-<event>").
var demoPay = (function () {
  'use strict';
  var requests = {
    TOPUP: {event: 'TOPUP', city_id: 1, amount: 100, extra_remark: 'demo top-up'},
    BOOKING: {event: 'BOOKING', serial_no: 'SN20170701001', remark: 'demo order'}
  };
  var answered = 0;
  function text(id) {
    var el = document.getElementById(id);
    return el ? el.textContent : '';
  }
  function show(id, value) {
    var el = document.getElementById(id);
    if (el) el.textContent = value;
  }
  function outcome(answer) {
    if (!answer) return 'no answer';
    var out = 'code ' + answer.code + ' ' + answer.msg;
    if (answer.order_no !== undefined) out += ', order ' + answer.order_id + ' ' + answer.order_no;
    if (answer.event !== undefined) out += ', event ' + answer.event;
    return out;
  }
  return {
    pay: function (module, event) {
      var id = 'pay-' + module + '-' + event;
      show(id, module + ' ' + event + ': paying');
      WebViewJSBridge.call(module, 'initiatePay', {info: requests[event]}, function (answer) {
        answered++;
        show(id, module + ' ' + event + ': ' + outcome(answer));
      });
      return 'paying ' + module + ' ' + event;
    },
    wechatInstalled: function () {
      WebViewJSBridge.call('ZWeChat', 'isAppInstalled', {}, function (answer) {
        answered++;
        show('pay-wechat-installed', 'WeChat installed: ' + (answer && answer.installed) + ' (' + answer.msg + ')');
      });
      return 'asking whether WeChat is installed';
    },
    result: function (module, event) { return text(module ? 'pay-' + module + '-' + event : 'pay-wechat-installed'); },
    answered: function () { return answered; }
  };
})();
</script>
</body>
</html>
)HTML";

}  // namespace

// ---------------------------------------------------------------------------

Answer Answer::success(std::string_view fieldsJson) { return json(200, envelope(1, "OK", fieldsJson)); }

// The refusal lives in the envelope (success 0) while the HTTP status stays 200.
Answer Answer::refusal(std::string_view message) { return json(200, envelope(0, message, "{}")); }

// Only status and body are set; the content type and the other fields keep the Answer defaults.
Answer Answer::json(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// The body is sent as given, with no envelope.
Answer Answer::serverError(std::string body) { return json(500, std::move(body)); }

// Keeps the default status; only the body and its type show a maintenance page.
Answer Answer::wrongContentType() {
  Answer a;
  a.contentType = "text/html";
  a.body = "<html><body>maintenance</body></html>";
  return a;
}

// Starts like a success envelope but stops mid-object, so it never parses.
Answer Answer::invalidJson() { return json(200, "{\"response_status\": {\"success\": 1,"); }

Answer Answer::slow(uint64_t ms, Answer inner) {
  inner.delayMs = ms;
  return inner;
}

// A successful head whose body is never sent (see respond).
Answer Answer::closed() {
  Answer a = success();
  a.closeConnection = true;
  return a;
}

// Names match without regard to case, and the first match in arrival order wins.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoringCase(k, name)) return v;
  return std::nullopt;
}

// Counts repeats, so two Cookie lines give 2 where header() shows only the first.
size_t ReceivedRequest::headerCount(std::string_view name) const {
  size_t n = 0;
  for (const auto& [k, v] : headers)
    if (equalsIgnoringCase(k, name)) ++n;
  return n;
}

// ---------------------------------------------------------------------------

struct StandIn::Impl {
  Options options;
  Certificates certificates;
  std::string tempDirectory;
  std::string caPath;

  // Handlers on both server threads and test calls share these members.
  mutable std::mutex mutex;  // guards everything below
  std::condition_variable stopping;
  bool stopped = false;
  // Keyed by the exact path without its query, as serveApi looks them up by req.path.
  std::map<std::string, Answer> apiAnswers;
  std::map<std::string, Answer> webAnswers;
  // Requests to both hosts, in the order they were recorded.
  std::vector<ReceivedRequest> received;
  std::function<void(const ReceivedRequest&)> observer;

  // Holds an SSLServer when webAppOverTls is set, which is why it is typed as the base
  // httplib::Server.
  std::unique_ptr<httplib::Server> http;
  std::unique_ptr<httplib::SSLServer> https;
  int httpPort = 0;
  int httpsPort = 0;
  std::thread httpThread, httpsThread;

  // Runs only after the StandIn destructor has joined the threads. It also runs when the
  // constructor throws after writeCA, so the temporary directory goes in that case too.
  ~Impl() {
    if (!tempDirectory.empty()) {
      ::unlink(caPath.c_str());
      ::rmdir(tempDirectory.c_str());
    }
  }

  // The copy is built before locking. The observer is copied under the lock and called after it is
  // released, so an observer may call requests() or setAnswer() without deadlocking on this
  // non-recursive mutex.
  void record(const httplib::Request& req, const char* scheme, bool api) {
    ReceivedRequest r;
    r.scheme = scheme;
    r.api = api;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    r.body = req.body;
    std::function<void(const ReceivedRequest&)> notify;
    {
      std::lock_guard lock(mutex);
      received.push_back(r);
      notify = observer;
    }
    if (notify) notify(r);
  }

  // Waits for `ms` unless the stand-in stops first.
  void pause(uint64_t ms) {
    std::unique_lock lock(mutex);
    stopping.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped; });
  }

  void respond(const Answer& answer, httplib::Response& res) {
    if (answer.delayMs) pause(answer.delayMs);
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    // At least 1 byte is promised even for an empty body, so the client always sees the connection
    // close short of its body.
    if (answer.closeConnection) {
      // The head promises a body; the provider then fails, which closes the
      // connection before any of it is sent.
      size_t length = answer.body.empty() ? 1 : answer.body.size();
      res.set_content_provider(length, answer.contentType,
                               [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content(answer.body, answer.contentType);
  }

  void serveApi(const httplib::Request& req, httplib::Response& res) {
    // The API host is always TLS, so its scheme is fixed.
    record(req, "https", true);
    Answer answer;
    {
      std::lock_guard lock(mutex);
      auto it = apiAnswers.find(req.path);
      if (it == apiAnswers.end()) {
        // An unscripted path gets an envelope with success 0 and HTTP 404.
        answer = Answer::json(404, envelope(0, "unknown path", "{}"));
      } else {
        answer = it->second;
      }
    }
    respond(answer, res);
  }

  void serveWeb(const httplib::Request& req, httplib::Response& res) {
    // The web host's scheme follows webAppOverTls, since the same handler serves either kind of
    // server.
    record(req, options.webAppOverTls ? "https" : "http", false);
    std::optional<Answer> answer;
    {
      std::lock_guard lock(mutex);
      if (auto it = webAnswers.find(req.path); it != webAnswers.end()) answer = it->second;
    }
    // Scripted web answers come before the built-in pages, so setWebAnswer("/", …) replaces the
    // demo page.
    if (answer) return respond(*answer, res);
    if (req.path == "/") {
      res.set_content(demoPage(), "text/html; charset=utf-8");
    } else if (req.path == "/thumb.png") {
      // An explicit length copies the bytes whole rather than up to the first zero byte; the - 1
      // drops the literal's terminating NUL.
      res.set_content(std::string(kThumbnail, sizeof kThumbnail - 1), "image/png");
    } else if (req.path == "/brivel.js") {
      std::string script = readFile(resourcesDirectory() + "/brivel.js");
      if (script.empty()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
      } else {
        res.set_content(script, "application/javascript; charset=utf-8");
      }
    } else {
      res.status = 404;
      res.set_content("not found", "text/plain");
    }
  }

  // A resourcesDirectory given in the options overrides the main bundle's.
  std::string resourcesDirectory() const {
    return options.resourcesDirectory.empty() ? ns::Bundle::main()->resourcesDirectory() : options.resourcesDirectory;
  }

  static void configure(httplib::Server& server) {
    // One request per connection: nothing idles at shutdown.
    server.set_keep_alive_max_count(1);
    // A client that goes silent frees its handler after 5 seconds.
    server.set_read_timeout(5, 0);
  }

  // Port 0 asks for a free port; the answer is the bound port, or -1.
  static int bind(httplib::Server& server, int port) { return loopback::bindLoopback(server, port); }

  static void waitUntilRunning(httplib::Server& server) {
    // Polls for at least 30 s in 1 ms steps and returns without error if the server never runs.
    for (int i = 0; i < 30000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void writeCA() {
    char dir[] = "/tmp/zolvan-standin-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("stand-in: cannot make a temporary directory");
    tempDirectory = dir;
    caPath = tempDirectory + "/ca.pem";
    std::string pem = Certificates::pem(certificates.ca.get());
    std::ofstream(caPath, std::ios::binary) << pem;
    if (!options.caOut.empty()) {
      std::ofstream out(options.caOut, std::ios::binary | std::ios::trunc);
      out << pem;
      if (!out) throw std::runtime_error("stand-in: cannot write " + options.caOut);
    }
  }
};

StandIn::StandIn() : StandIn(Options{}) {}

// Steps run in order: the certificates exist before any TLS server is built, and all checks that
// can throw come before the threads start, so a failed constructor leaves no thread to join.
StandIn::StandIn(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.options = std::move(options);
  d.apiAnswers = cannedAnswers();
  d.certificates = Certificates::make();
  d.writeCA();

  if (d.options.webAppOverTls) {
    // The web host reuses the API host's server certificate, so clients trust both hosts through
    // the one CA.
    auto tls = std::make_unique<httplib::SSLServer>(d.certificates.server.get(), d.certificates.serverKey.get());
    if (!tls->is_valid()) throw std::runtime_error("stand-in: the web app's HTTPS server could not be set up");
    d.http = std::move(tls);
  } else {
    d.http = std::make_unique<httplib::Server>();
  }
  d.https = std::make_unique<httplib::SSLServer>(d.certificates.server.get(), d.certificates.serverKey.get());
  if (!d.https->is_valid()) throw std::runtime_error("stand-in: the HTTPS server could not be set up");
  Impl::configure(*d.http);
  Impl::configure(*d.https);
  // The handlers hold d by reference; d outlives them because the destructor joins both threads
  // before impl_ is freed.
  auto web = [&d](const httplib::Request& req, httplib::Response& res) { d.serveWeb(req, res); };
  auto api = [&d](const httplib::Request& req, httplib::Response& res) { d.serveApi(req, res); };
  // ".*" sends every GET and POST path to one handler, which then chooses by path.
  d.http->Get(".*", web);
  d.http->Post(".*", web);
  d.https->Get(".*", api);
  d.https->Post(".*", api);
  // An httpPort option of 0 binds a free port. The error names the requested port, so it shows 0
  // in that case.
  d.httpPort = Impl::bind(*d.http, d.options.httpPort);
  if (d.httpPort <= 0)
    throw std::runtime_error("stand-in: cannot listen on 127.0.0.1:" + std::to_string(d.options.httpPort));
  d.httpsPort = Impl::bind(*d.https, d.options.httpsPort);
  if (d.httpsPort <= 0)
    throw std::runtime_error("stand-in: cannot listen on 127.0.0.1:" + std::to_string(d.options.httpsPort));
  d.httpThread = std::thread([&d] { d.http->listen_after_bind(); });
  d.httpsThread = std::thread([&d] { d.https->listen_after_bind(); });
  // Returns only once both loops accept, so a test can connect as soon as the constructor returns.
  Impl::waitUntilRunning(*d.http);
  Impl::waitUntilRunning(*d.https);
}

// stopped is set and the pausing handlers are woken first, so a slow answer ends at once instead
// of holding up a join for its whole delay.
StandIn::~StandIn() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mutex);
    d.stopped = true;
  }
  d.stopping.notify_all();
  if (d.http) d.http->stop();
  if (d.https) d.https->stop();
  if (d.httpThread.joinable()) d.httpThread.join();
  if (d.httpsThread.joinable()) d.httpsThread.join();
}

int StandIn::httpPort() const { return impl_->httpPort; }
int StandIn::httpsPort() const { return impl_->httpsPort; }
// Host and port without a scheme; webAppScheme() gives the scheme.
std::string StandIn::webAppHost() const { return "127.0.0.1:" + std::to_string(impl_->httpPort); }
std::string StandIn::webAppScheme() const { return impl_->options.webAppOverTls ? "https" : "http"; }
std::string StandIn::apiBase() const { return "https://127.0.0.1:" + std::to_string(impl_->httpsPort); }
std::string StandIn::caFile() const { return impl_->caPath; }

// Replaces the canned answer for that path from the next request on. A request already being
// answered keeps the copy it took.
void StandIn::setAnswer(const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->apiAnswers[path] = std::move(answer);
}

void StandIn::setWebAnswer(const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->webAnswers[path] = std::move(answer);
}

// Canned API answers come back and web scripting is cleared, so the built-in pages return;
// recorded requests stay until clearRequests().
void StandIn::resetAnswers() {
  std::lock_guard lock(impl_->mutex);
  impl_->apiAnswers = cannedAnswers();
  impl_->webAnswers.clear();
}

// A copy, so it stays stable while the servers keep recording.
std::vector<ReceivedRequest> StandIn::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

// Matches the exact path without its query, on both hosts.
std::vector<ReceivedRequest> StandIn::requestsTo(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<ReceivedRequest> out;
  for (const auto& r : impl_->received)
    if (r.path == path) out.push_back(r);
  return out;
}

void StandIn::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

// Replaces any earlier observer, and an empty function turns notifications off. The observer runs
// on a server thread after the request is recorded and before it is answered.
void StandIn::onRequest(std::function<void(const ReceivedRequest&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

// Builds a fresh map on each call, so resetAnswers() undoes every setAnswer(). Payment paths carry
// fixed prepay or order fields inside a success envelope, while the two address paths answer a
// flat body with no envelope.
std::map<std::string, Answer> StandIn::cannedAnswers() {
  const std::string order = R"({"order_id":1001,"order_no":"ZV20170701001"})";
  const std::string wxPrepay = R"({"chargeNo":"CH20170701001","signParams":{"appid":"wx0000000000000000",)"
                               R"("partnerid":"1900000109","prepayid":"wx201707011200000000000000000000",)"
                               R"("noncestr":"5K8264ILTKCH16CQ2502SI8ZNMTM67VS","timestamp":"1498881600",)"
                               R"("package":"Sign=WXPay","sign":"C380BEC2BFD727A4B6845133519F3AD6"}})";
  const std::string alipayPrepay =
      R"({"content":"partner=\"2088000000000000\"&out_trade_no=\"CH20170701001\"&total_fee=\"0.01\"",)"
      R"("sign":"c3RhbmQtaW4gc2lnbmF0dXJl"})";
  const std::string unionPrepay = R"({"tn":"201707011200000000001","chargeNo":"CH20170701001"})";
  return {
      {"/api/customer/lite/common/registerDevice", Answer::success()},
      {"/api/customer/lite/common/resetPushMsgCount", Answer::success()},
      {"/api/customer/lite/user/bindHomeUser2Channel", Answer::success()},
      {"/api/payment/wxpay/getPrepayIdTopUp", Answer::success(wxPrepay)},
      {"/api/payment/wxpay/getPrepayIdOrder", Answer::success(wxPrepay)},
      {"/api/payment/wxpay/getOrderNoByChargeNo", Answer::success(order)},
      {"/api/customer/lite/user/payment/alipay/getPrepayIdTopUp", Answer::success(alipayPrepay)},
      {"/api/customer/lite/user/payment/alipay/getRsa4AlipayV2", Answer::success(alipayPrepay)},
      {"/api/customer/lite/user/payment/alipay/returnUrlFromMobile", Answer::success(order)},
      {"/api/payment/unionpay/getPrepayIdTopUp", Answer::success(unionPrepay)},
      {"/api/payment/unionpay/getPrepayIdOrder", Answer::success(unionPrepay)},
      {"/api/payment/unionpay/getOrderNoByChargeNo", Answer::success(order)},
      {"/api/payment/unionpay/validateApp", Answer::success()},
      {"/v4/saveaddr", Answer::json(200, R"({"success":1,"msg":"OK"})")},
      {"/v4/updateaddr", Answer::json(200, R"({"success":1,"msg":"OK"})")},
  };
}

std::string StandIn::demoPage() {
  // kDemoPage holds the placeholder exactly once, so find always succeeds, and the 7 replaced
  // characters are the length of "@TOKEN@".
  std::string page = kDemoPage;
  auto at = page.find("@TOKEN@");
  page.replace(at, 7, kDemoToken);
  return page;
}

}  // namespace support
