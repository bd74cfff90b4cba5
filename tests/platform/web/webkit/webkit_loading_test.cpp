// What a page sees of its loads on the WebKit engine, where every http(s)
// load goes through the engine's loopback proxy and the web view's loader:
// WebKit's own navigation, history, content types, charsets, request bodies,
// frames and synchronous requests, on a loopback host and on one that is not
// ("webapp.test", which the loader's test table maps to 127.0.0.1, so that
// WebKit sends none of the Sec-Fetch headers it sends to loopback hosts);
// a name that does not resolve; and a proxy that serves WebKit alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/foundation/settings.h"
#include "platform/foundation/trace.h"
#include "platform/net/curl_loader.h"
#include "platform/web/webkit/webkit_engine.h"
#include "tests/platform/web/web_test_support.h"
#include "tests/support/standin.h"
#include "tests/support/virtual_display.h"

namespace {

using webtest::pump;
using webtest::requestFor;

// A connection to 127.0.0.1:`port`; -1 when none.
int connectTo(int port) {
  // Opens a blocking TCP socket and connects it to loopback at `port`. If the connect fails, the
  // socket is closed before -1 is returned.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // A 30-second receive timeout makes recv fail instead of waiting forever when the peer neither
  // answers nor closes, so exchange always returns.
  timeval wait{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// Sends `text` and answers what comes back until the peer closes (or the
// head of an answer has come, with `headOnly`).
std::string exchange(int port, const std::string& text, bool headOnly) {
  int fd = connectTo(port);
  // An empty answer means no connection. The proxy test's pump then never sees an answer, and its
  // limit fails the case.
  if (fd < 0) return "";
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[4096];
  ssize_t n = 0;
  // Reading stops when the peer closes (0), on an error or timeout (-1), or, with headOnly, at the
  // blank line ending the head. headOnly means a refusal whose connection stays open need not wait
  // out the timeout.
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    got.append(buffer, static_cast<size_t>(n));
    if (headOnly && got.find("\r\n\r\n") != std::string::npos) break;
  }
  ::close(fd);
  return got;
}

// A server of its own making on 127.0.0.1 that answers every request with
// the same protocol version and connection handling: "/page" a page, any
// other path "payload".
class RawServer {
 public:
  // Http10 ends each body by closing. Http11KeepAlive sends a length and keeps serving on the same
  // connection. Http11Close announces the close and sends no length.
  enum class Mode { Http10, Http11KeepAlive, Http11Close };
  // Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back. The
  // accepting thread starts last, after the port is known.
  explicit RawServer(Mode mode, std::string page) : mode_(mode), page_(std::move(page)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 64);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down and closing the listening socket makes the blocked accept fail, so serve returns
  // and its thread can be joined. Only then are clients shut down, which wakes each answer thread
  // from recv for its join. Descriptors are closed after every thread has finished.
  ~RawServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    {
      std::lock_guard lock(clientsMutex_);
      for (int client : clients_) ::shutdown(client, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
    for (int client : clients_) ::close(client);
  }
  int port() const { return port_; }

 private:
  // Each accepted client gets its own thread. clients_ is locked because the destructor reads it,
  // while connections_ is touched only by this thread until it is joined.
  void serve() {
    while (!stopping_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      {
        std::lock_guard lock(clientsMutex_);
        clients_.push_back(client);
      }
      connections_.emplace_back([this, client] { answer(client); });
    }
  }
  // Serves one connection, several requests in turn in keep-alive mode. Bytes after a head stay in
  // pending for the next round.
  void answer(int client) {
    timeval wait{30, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string pending;
    char buffer[4096];
    while (true) {
      size_t end;
      // Buffers until a full head is present. A close, an error or the 30-second timeout ends the
      // connection instead.
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::shutdown(client, SHUT_RDWR);
          return;
        }
        pending.append(buffer, static_cast<size_t>(n));
      }
      std::string head = pending.substr(0, end);
      pending.erase(0, end + 4);
      // The target lies between the request line's first two spaces. For example, "GET /page?x
      // HTTP/1.1" gives "/page?x".
      std::string path = head.substr(head.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      // This is a prefix match, so "/page?x" counts as the page. Any other path, such as "/data",
      // gets "payload".
      bool page = path.rfind("/page", 0) == 0;
      std::string body = page ? page_ : "payload";
      std::string type = page ? "text/html" : "text/plain";
      std::string out;
      switch (mode_) {
        case Mode::Http10:  // no length: the body ends with the connection
          out = "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n\r\n" + body;
          break;
        case Mode::Http11KeepAlive:
          out = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
          break;
        case Mode::Http11Close:
          out = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nConnection: close\r\n\r\n" + body;
          break;
      }
      ::send(client, out.data(), out.size(), MSG_NOSIGNAL);
      if (mode_ != Mode::Http11KeepAlive) {
        ::shutdown(client, SHUT_RDWR);  // the end of an answer without a length
        return;
      }
    }
  }

  Mode mode_;
  std::string page_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::mutex clientsMutex_;
  std::vector<int> clients_;  // closed at the end
};

class WebKitLoadingTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    dispatch::RunLoop::setMainThread();
    ASSERT_EQ(support::VirtualDisplay::ensure(), "");
    auto failure = web::WebKitEngine::initialize();
    ASSERT_FALSE(failure) << *failure;
  }

  void SetUp() override {
    host_ = GetParam();
    // record installs a pre-routing handler that logs "METHOD target", query included, for every
    // request a server receives. It returns Unhandled so the route still answers. The log is
    // locked because handlers run on the servers' threads.
    auto record = [this](webtest::LoopbackServer& server, std::vector<std::string>& into) {
      server.http().set_pre_routing_handler([this, &into](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        into.push_back(req.method + " " + req.target);
        return httplib::Server::HandlerResponse::Unhandled;
      });
    };
    record(server_, heard_);
    record(other_, otherHeard_);
    server_.http().Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(page_, "text/html");
    });
    // One handler serves both GET and POST of "/next" and echoes the method and body. That tells a
    // form post ("next POST a=1&b=two+words") from a plain navigation ("next GET ").
    auto next = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<body><p id=n>next " + req.method + " " + req.body + "</p></body>", "text/html");
    };
    server_.http().Get("/next", next);
    server_.http().Post("/next", next);
    // "/a" and "/b" link the same stylesheet. The history test checks its relative
    // url(img/dot.png) against the sheet's URL.
    for (const char* name : {"/a", "/b"}) {
      server_.http().Get(name, [name](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string("<head><link rel=stylesheet href='/style.css'></head><body><p id=p>") + name +
                            "</p></body>",
                        "text/html");
      });
    }
    server_.http().Get("/style.css", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("body { background-image: url(img/dot.png); }", "text/css");
    });
    other_.http().Get("/c", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<body><p id=p>/c</p></body>", "text/html");
    });
    // The body as the server got it: method, type (up to ';'), size, and
    // whether the file's text is in it.
    server_.http().Post("/body", [](const httplib::Request& req, httplib::Response& res) {
      std::string type = req.get_header_value("Content-Type");
      type = type.substr(0, type.find(';'));
      std::string files;
      // For a multipart post, each parsed part adds " name=filename:content", for example "
      // up=g.txt:file text".
      for (const auto& [name, file] : req.files) files += " " + name + "=" + file.filename + ":" + file.content;
      // For example, a 6-byte Blob posted by fetch yields "POST|" then the type field, then "|6|".
      std::string seen = req.method + "|" + type + "|" + std::to_string(req.body.size()) + "|" +
                         (req.body.find("file text") != std::string::npos ? "file" : "") + files;
      res.set_content("<body><pre id=b>" + seen + "</pre></body>", "text/html");
    });
    server_.http().Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<body><p id=f>in frame</p></body>", "text/html");
    });
    // An attachment disposition and an unknown binary type are the two main-frame downloads the
    // refusal test expects to be refused.
    server_.http().Get("/attachment", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=notes.txt");
      res.set_content("from the page", "text/plain");
    });
    server_.http().Get("/binary", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("\x01\x02notes", 7), "application/x-zolvan-unknown");
    });
    // "/open" allows every origin. "/closed" sends no Access-Control-Allow-Origin, so a
    // cross-origin read of it must be refused in the page.
    other_.http().Get("/open", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content("open to all", "text/plain");
    });
    other_.http().Get("/closed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("not for others", "text/plain");
    });
    server_.start();
    other_.start();
    std::vector<std::string> table = {"nosuch.test:80:"};
    if (host_ != "127.0.0.1") {
      table.push_back(host_ + ":" + std::to_string(server_.port()) + ":127.0.0.1");
      table.push_back("other.test:" + std::to_string(other_.port()) + ":127.0.0.1");
    }
    // TearDown sets an empty table again, so later tests start without these entries.
    net::CurlLoader::setResolveForTesting(table);
    view_ = std::make_shared<webtest::RecordingWebView>();
    view_->setFrame(rt::Rect{{0, 0}, {375, 667}});
    web::WebKitEngine::Options options;
    options.scriptBudget = std::chrono::milliseconds(6000);
    view_->setEngineFactory(web::WebKitEngine::factory(options));
    view_->setDelegate(delegate_);
  }
  void TearDown() override {
    view_.reset();
    net::CurlLoader::setResolveForTesting({});
  }

  std::string url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(server_.port()) + path;
  }
  // In the loopback run the other server differs by port only; otherwise it also has its own host
  // name. Either way its URLs are another origin.
  std::string otherURL(const std::string& path) const {
    std::string host = host_ == "127.0.0.1" ? "127.0.0.1" : "other.test";
    return "http://" + host + ":" + std::to_string(other_.port()) + path;
  }
  // Counts finishes relative to before the call, so it works for repeated loads within one test;
  // the limit is 30000.
  bool loadURL(const std::string& address) {
    size_t before = delegate_->count("finish");
    view_->loadRequest(requestFor(address));
    return pump([&] { return delegate_->count("finish") > before; }, 30000);
  }
  // page_ is written under mutex_ because the "/page" handler reads it on the server's thread.
  bool load(const std::string& html) {
    {
      std::lock_guard lock(mutex_);
      page_ = html;
    }
    return loadURL(url("/page"));
  }
  std::string eval(const std::string& script) { return view_->stringByEvaluatingJavaScriptFromString(script); }
  // Runs `script` (a navigation) and waits for its page to finish.
  bool navigate(const std::string& script) {
    size_t before = delegate_->count("finish");
    eval(script);
    return pump([&] { return delegate_->count("finish") > before; }, 30000);
  }
  // Matches whole "METHOD target" lines, whereas otherHeard matches by prefix.
  size_t heard(const std::string& line) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(heard_.begin(), heard_.end(), line));
  }
  size_t otherHeard(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(otherHeard_.begin(), otherHeard_.end(),
                                             [&](const std::string& l) { return l.starts_with(prefix); }));
  }

  std::string host_;
  std::mutex mutex_;
  std::string page_;
  std::vector<std::string> heard_, otherHeard_;
  webtest::LoopbackServer server_, other_;
  std::shared_ptr<webtest::RecordingDelegate> delegate_ = std::make_shared<webtest::RecordingDelegate>();
  std::shared_ptr<webtest::RecordingWebView> view_;
};

TEST_P(WebKitLoadingTest, NavigationsShowTheNextPage) {
  struct Case {
    const char* name;
    std::string script;
    const char* path;   // the next page's
    const char* shown;  // what it shows
  };
  // Each case navigates from the same form page by a different means. The query in each path shows
  // in the server's log which case made the request.
  const Case cases[] = {
      {"location", "location.href = '/next?by=location'", "/next?by=location", "next GET "},
      {"a link", "var a = document.createElement('a'); a.href = '/next?by=link'; document.body.appendChild(a); a.click()",
       "/next?by=link", "next GET "},
      {"a form", "document.forms[0].submit()", "/next?by=form", "next POST a=1&b=two+words"},
      {"window.open _self", "window.open('/next?by=open', '_self')", "/next?by=open", "next GET "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The form page is loaded afresh for each case. Because every path is distinct, each count
    // checked below is 1.
    ASSERT_TRUE(load("<body><form method=post action='/next?by=form'><input name=a value=1>"
                     "<input name=b value='two words'></form></body>"));
    ASSERT_TRUE(navigate(c.script + "; 1"));
    EXPECT_EQ(eval("document.getElementById('n').textContent"), c.shown);
    // location.href, document.URL and the view's request must all name the server's own http URL.
    EXPECT_EQ(eval("location.href"), url(c.path));
    EXPECT_EQ(eval("document.URL"), url(c.path));
    EXPECT_EQ(view_->request()->URL()->absoluteString(), url(c.path));
    // The server heard the request exactly once, as POST for the form case and GET otherwise.
    EXPECT_EQ(heard(std::string(std::string(c.shown).find("POST") != std::string::npos ? "POST " : "GET ") + c.path),
              1u);
  }
  EXPECT_EQ(delegate_->count("fail"), 0u);
}

TEST_P(WebKitLoadingTest, HistoryGoesBackAndForthAndURLsAreThePagesOwn) {
  ASSERT_TRUE(loadURL(url("/a")));
  ASSERT_TRUE(navigate("location.href = '/b'"));
  // "2" shows the page's own history holds both pages.
  EXPECT_EQ(eval("history.length"), "2");
  EXPECT_TRUE(view_->canGoBack());
  struct Step {
    const char* script;
    const char* shown;
  };
  // Starting on /b: back shows /a, forward shows /b, and go(-1) shows /a again.
  const Step steps[] = {{"history.back()", "/a"}, {"history.forward()", "/b"}, {"history.go(-1)", "/a"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.script);
    ASSERT_TRUE(navigate(std::string(step.script) + "; 1"));
    // An empty object is used when the paragraph is missing, so reading it gives undefined instead
    // of throwing while the page is not there yet.
    ASSERT_TRUE(pump([&] { return eval("(document.getElementById('p') || {}).textContent") == step.shown; }, 30000));
    EXPECT_EQ(eval("location.href"), url(step.shown));
    EXPECT_EQ(view_->request()->URL()->absoluteString(), url(step.shown));
    // A style sheet's url() is resolved against the sheet's own http URL.
    ASSERT_TRUE(pump([&] { return eval("getComputedStyle(document.body).backgroundImage") != "none"; }, 30000));
    // The sheet is "/style.css", so img/dot.png resolves to "/img/dot.png" under the same host and
    // port.
    EXPECT_EQ(eval("getComputedStyle(document.body).backgroundImage"), "url(\"" + url("/img/dot.png") + "\")");
  }
  // To another site and back.
  ASSERT_TRUE(navigate("location.href = '" + otherURL("/c") + "'"));
  EXPECT_EQ(eval("location.href"), otherURL("/c"));
  ASSERT_TRUE(navigate("history.back(); 1"));
  ASSERT_TRUE(pump([&] { return eval("(document.getElementById('p') || {}).textContent") == "/a"; }, 30000));
  EXPECT_EQ(eval("location.href"), url("/a"));
  EXPECT_EQ(eval("document.URL"), url("/a"));
  // The app's own back goes through the page's history too.
  ASSERT_TRUE(navigate("history.forward(); 1"));
  size_t finished = delegate_->count("finish");
  view_->goBack();
  ASSERT_TRUE(pump([&] { return delegate_->count("finish") > finished; }, 30000));
  EXPECT_EQ(eval("location.href"), url("/a"));
  // The six moves are the three steps, the back from "/c", the forward and the view's goBack.
  EXPECT_EQ(delegate_->count("decide 2"), 6u);  // every move through the history was decided as one
}

TEST_P(WebKitLoadingTest, RequestBodiesOfEveryKindArrive) {
  // got[k] holds the server's answer with its tags stripped, or "error ..." when fetch rejects, so
  // each case can be polled by its key.
  ASSERT_TRUE(load("<body><form id=f method=post enctype='multipart/form-data' action='/body'>"
                   "<input type=file name=up><input name=t value=x></form><script>"
                   "var got = {};"
                   "function send(k, body) { fetch('/body', {method: 'POST', body: body})"
                   "  .then(function (r) { return r.text(); })"
                   "  .then(function (t) { got[k] = t.replace(/<[^>]*>/g, ''); }, function (e) { got[k] = 'error ' + e; }); }"
                   "function withFile() { var d = new FormData(); d.append('up', new File(['file text'], 'f.txt'));"
                   "  return d; }"
                   "</script></body>"));
  struct Case {
    const char* name;
    const char* body;
    const char* seen;
  };
  // What the server got: the method, then the body's size or its file.
  const Case cases[] = {
      {"a Blob", "new Blob(['a blob'])", "|6|"},
      {"an ArrayBuffer", "new Uint8Array([1, 2, 3, 4]).buffer", "|4|"},
      {"FormData with a File", "withFile()", " up=f.txt:file text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    eval(std::string("send('") + c.name + "', " + c.body + "); 1");
    // Polls until the fetch has settled either way.
    ASSERT_TRUE(pump([&] { return eval(std::string("typeof got['") + c.name + "']") == "string"; }, 30000));
    std::string got = eval(std::string("got['") + c.name + "']");
    EXPECT_TRUE(got.starts_with("POST|")) << got;
    EXPECT_NE(got.find(c.seen), std::string::npos) << got;
  }
  // A multipart form with a file, as a navigation.
  ASSERT_TRUE(navigate("var t = new DataTransfer(); t.items.add(new File(['file text'], 'g.txt'));"
                       "var input = document.querySelector('input[type=file]'); input.files = t.files;"
                       "document.getElementById('f').submit(); 1"));
  std::string seen = eval("document.getElementById('b').textContent");
  EXPECT_TRUE(seen.starts_with("POST|multipart/form-data|")) << seen;
  // The text must end with the server's entry for the file part: field "up", file "g.txt" and its
  // content.
  EXPECT_TRUE(seen.ends_with(" up=g.txt:file text")) << seen;
  // The web process is still alive after all the bodies.
  EXPECT_FALSE(static_cast<web::WebKitEngine&>(view_->engine()).webProcessEnded());
}

TEST_P(WebKitLoadingTest, ADocumentKeepsItsContentTypeAndCharset) {
  const std::string chinese = "\xe4\xb8\xad\xe6\x96\x87";  // 中文
  const std::string gbk = "\xd6\xd0\xce\xc4";
  const std::string big5 = "\xa4\xa4\xa4\xe5";
  struct Case {
    const char* name;
    std::string type;
    std::string body;
    const char* charset;  // document.characterSet
  };
  // Each charset is named as document.characterSet reports it. A header and a meta tag must each
  // lead to the same decoding, so every case's bytes read back as the UTF-8 text in chinese.
  const Case cases[] = {
      {"GBK by header", "text/html; charset=gbk", "<p id=t>" + gbk + "</p>", "GBK"},
      {"GBK by meta", "text/html", "<meta charset=gbk><p id=t>" + gbk + "</p>", "GBK"},
      {"GB18030 by header", "text/html; charset=gb18030", "<p id=t>" + gbk + "</p>", "gb18030"},
      {"GB18030 by meta", "text/html", "<meta http-equiv=Content-Type content='text/html; charset=gb18030'><p id=t>" +
                                           gbk + "</p>", "gb18030"},
      {"Big5 by header", "text/html; charset=big5", "<p id=t>" + big5 + "</p>", "Big5"},
      {"Big5 by meta", "text/html", "<meta charset=big5><p id=t>" + big5 + "</p>", "Big5"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each case gets its own path, registered on the running server, so no earlier answer is
    // served for it.
    std::string path = "/charset" + std::to_string(i);
    // c is captured by copy, so each handler keeps its own body and type.
    server_.http().Get(path, [c](const httplib::Request&, httplib::Response& res) { res.set_content(c.body, c.type); });
    ASSERT_TRUE(loadURL(url(path)));
    EXPECT_EQ(eval("document.getElementById('t').textContent"), chinese);
    EXPECT_EQ(eval("document.characterSet"), c.charset);
  }
  // Text is shown as text: its script is not run.
  server_.http().Get("/plain", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<script>window.ran = 1;</script>plain", "text/plain");
  });
  ASSERT_TRUE(loadURL(url("/plain")));
  EXPECT_EQ(eval("document.contentType"), "text/plain");
  EXPECT_EQ(eval("typeof window.ran"), "undefined");
  EXPECT_EQ(eval("document.body.textContent"), "<script>window.ran = 1;</script>plain");
}

TEST_P(WebKitLoadingTest, AMainFrameDownloadIsRefusedAndThePageStays) {
  for (const char* path : {"/attachment", "/binary"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(load("<body><p id=p>shown</p><script>var state = 1;</script></body>"));
    ns::Trace::Capture trace;
    size_t failed = delegate_->count("fail");
    // state is set to 2 before navigating. "2shown" later shows the same document is still there;
    // a reload would have reset state to 1.
    eval(std::string("state = 2; location.href = '") + path + "'; 1");
    ASSERT_TRUE(pump([&] { return delegate_->count("fail") > failed; }, 30000));
    // The last delegate event is the failure carrying web::kURLErrorCancelled's code.
    EXPECT_EQ(delegate_->events.back(), "fail " + std::to_string(web::kURLErrorCancelled));
    EXPECT_TRUE(trace.contains("download refused: " + url(path)));
    // Leaves time for any replacement or reload of the page to happen before the checks.
    dispatch::RunLoop::main().runFor(300);
    EXPECT_EQ(eval("state + document.getElementById('p').textContent"), "2shown");
    EXPECT_EQ(eval("location.href"), url("/page"));
    EXPECT_EQ(view_->request()->URL()->absoluteString(), url("/page"));
  }
}

TEST_P(WebKitLoadingTest, SrcdocAndSameOriginFramesAreReadableFromTheParent) {
  ASSERT_TRUE(load("<body><iframe id=s srcdoc=\"<p id=x>inside</p><script>parent.srcdocRan = 1;</script>\"></iframe>"
                   "<iframe id=o src='/frame.html'></iframe></body>"));
  // The srcdoc frame's script writes to its parent, and that value is polled for.
  ASSERT_TRUE(pump([&] { return eval("window.srcdocRan") == "1"; }, 30000));
  EXPECT_EQ(eval("document.getElementById('s').contentDocument.getElementById('x').textContent"), "inside");
  ASSERT_TRUE(pump([&] {
    return eval("(document.getElementById('o').contentDocument.getElementById('f') || {}).textContent") == "in frame";
  }, 30000));
  EXPECT_EQ(eval("document.getElementById('o').contentWindow.location.href"), url("/frame.html"));
  // The page's own requests answer with their own URLs.
  eval("fetch('/frame.html').then(function (r) { window.fetched = r.url; });"
       "var x = new XMLHttpRequest(); x.open('GET', '/frame.html', false); x.send(); window.asked = x.responseURL; 1");
  ASSERT_TRUE(pump([&] { return eval("typeof window.fetched") == "string"; }, 30000));
  EXPECT_EQ(eval("window.fetched"), url("/frame.html"));
  EXPECT_EQ(eval("window.asked"), url("/frame.html"));
}

TEST_P(WebKitLoadingTest, ASynchronousRequestAnswersWhateverTheServer) {
  // The page asks while parsing, again in a timer, and once more from an evaluation. A synchronous
  // request is thus tried from all three contexts.
  const char* page = "<body><script>function ask() { var x = new XMLHttpRequest(); x.open('GET', '/data', false);"
                     "  x.send(); return x.status + ' ' + x.responseText; }"
                     "var atLoad = ask(); var inTimer = ''; setTimeout(function () { inTimer = ask(); }, 10);"
                     "</script></body>";
  struct Case {
    const char* name;
    RawServer::Mode mode;
  };
  const Case cases[] = {{"HTTP/1.0", RawServer::Mode::Http10},
                        {"HTTP/1.1 kept alive", RawServer::Mode::Http11KeepAlive},
                        {"HTTP/1.1 closed", RawServer::Mode::Http11Close}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each mode gets a fresh server, stopped by its destructor at the end of the iteration.
    RawServer raw(c.mode, page);
    // The raw server's port is new, so setResolveForTesting is called with this single entry
    // mapping the non-loopback host to 127.0.0.1.
    if (host_ != "127.0.0.1") net::CurlLoader::setResolveForTesting({host_ + ":" + std::to_string(raw.port()) + ":127.0.0.1"});
    ASSERT_TRUE(loadURL("http://" + host_ + ":" + std::to_string(raw.port()) + "/page"));
    // "/data" is not a page, so the server answers "payload". The three modes end that body by
    // close, by length, or by close with a header, and the page must get the whole body each time.
    EXPECT_EQ(eval("atLoad"), "200 payload");
    ASSERT_TRUE(pump([&] { return eval("inTimer") != ""; }, 30000));
    EXPECT_EQ(eval("inTimer"), "200 payload");
    EXPECT_EQ(eval("ask()"), "200 payload");
    EXPECT_FALSE(static_cast<web::WebKitEngine&>(view_->engine()).webProcessEnded());
  }
}

TEST_P(WebKitLoadingTest, ANameThatDoesNotResolveFailsOnceAndThePageStays) {
  ASSERT_TRUE(load("<body><p id=p>first</p><script>var state = 1;</script></body>"));
  size_t failed = delegate_->count("fail");
  // The navigation targets "nosuch.test", a name that does not resolve.
  eval("state = 2; location.href = 'http://nosuch.test/'; 1");
  ASSERT_TRUE(pump([&] { return delegate_->count("fail") > failed; }, 30000));
  dispatch::RunLoop::main().runFor(500);  // a second report would have come by now
  EXPECT_EQ(delegate_->count("fail"), failed + 1);
  // The one failure reported carries web::kURLErrorCannotFindHost's code.
  EXPECT_EQ(delegate_->events.back(), "fail " + std::to_string(web::kURLErrorCannotFindHost));
  // "2first" shows the document that set state is still the one shown.
  EXPECT_EQ(eval("state + document.getElementById('p').textContent"), "2first");
  EXPECT_EQ(eval("location.href"), url("/page"));
}

TEST_P(WebKitLoadingTest, ASynchronousCrossOriginRequestObeysAccessControl) {
  // A synchronous XMLHttpRequest throws when access control blocks it, and ask turns that into
  // "refused".
  ASSERT_TRUE(load("<body><script>function ask(u) { try { var x = new XMLHttpRequest(); x.open('GET', u, false);"
                   "  x.send(); return x.status + ' ' + x.responseText; } catch (e) { return 'refused'; } }"
                   "</script></body>"));
  // otherURL differs from the page in port or host, so this is a cross-origin request in both
  // runs.
  EXPECT_EQ(eval("ask('" + otherURL("/open") + "')"), "200 open to all");
  EXPECT_EQ(eval("ask('" + otherURL("/closed") + "')"), "refused");
}

INSTANTIATE_TEST_SUITE_P(Hosts, WebKitLoadingTest, ::testing::Values("127.0.0.1", "webapp.test"),
                         [](const auto& info) { return std::string(info.index ? "NotLoopback" : "Loopback"); });

// The proxy answers WebKit alone: a local process that finds its port gets
// nothing through it, whatever it asks.
TEST(WebKitProxyTest, NoOtherProcessCanUseTheProxy) {
  // This test stands alone, so it sets up the main thread, the display and the engine itself,
  // asserting no failure.
  dispatch::RunLoop::setMainThread();
  ASSERT_EQ(support::VirtualDisplay::ensure(), "");
  ASSERT_FALSE(web::WebKitEngine::initialize());
  // Counts every request the server receives, whatever its route.
  std::atomic<int> reached{0};
  webtest::LoopbackServer server;
  server.http().set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
    ++reached;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.http().Get("/data", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server.start();
  auto view = std::make_shared<webtest::RecordingWebView>();
  view->setEngineFactory(web::WebKitEngine::factory());
  // The proxy port is read from the view's engine and must be positive before any case is sent.
  int proxy = static_cast<web::WebKitEngine&>(view->engine()).proxyPortForTesting();
  ASSERT_GT(proxy, 0);
  std::string target = server.url("/data");
  std::string authority = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* name;
    std::string request;
  };
  // Every case goes straight to the proxy's port: a GET and a POST in absolute form, a CORS
  // preflight, a WebSocket upgrade, a CONNECT tunnel, and a request carrying an X-Wv-Page header
  // with a value of the test's own.
  const Case cases[] = {
      {"GET", "GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"},
      {"POST", "POST " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nContent-Length: 1\r\n\r\nx"},
      {"a preflight", "OPTIONS " + target + " HTTP/1.1\r\nHost: " + authority +
                          "\r\nOrigin: http://127.0.0.1:1\r\nAccess-Control-Request-Method: PUT\r\n\r\n"},
      {"a WebSocket upgrade", "GET ws://" + authority + "/data HTTP/1.1\r\nHost: " + authority +
                                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"},
      {"a tunnel", "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"},
      {"a wrong mark", "GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nX-Wv-Page: guess:1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer;
    // exchange blocks on its socket, so it runs on another thread while this one pumps the run
    // loop until an answer arrives. headOnly stops reading at the end of the head.
    std::thread asker([&] { answer = exchange(proxy, c.request, true); });
    ASSERT_TRUE(pump([&] { return !answer.empty(); }, 30000));
    asker.join();
    // Each request must be answered with a 403.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer;
  }
  // Zero means no case's request reached the server.
  EXPECT_EQ(reached.load(), 0);
}

// Over https (the stand-in's TLS web app, its CA given to the loader): the
// page's navigations and a same-origin frame keep their https URLs and
// origin.
TEST(WebKitHttpsTest, AFrameOfTheSameHttpsOriginIsReadableAndLinksStayHttps) {
  dispatch::RunLoop::setMainThread();
  ASSERT_EQ(support::VirtualDisplay::ensure(), "");
  ASSERT_FALSE(web::WebKitEngine::initialize());
  support::StandIn::Options options;
  // Makes the web app answer over TLS, with its own CA.
  options.webAppOverTls = true;
  support::StandIn standIn(options);
  // The loader is given that CA through the "api.caFile" setting. It is set back to nullptr at the
  // end so later tests see the default.
  ns::Settings::shared().setOverrideForTesting("api.caFile", ns::str(standIn.caFile()));
  support::Answer page;
  page.contentType = "text/html";
  page.body = "<body><iframe id=o src='/frame.html'></iframe><a id=l href='/next.html'>next</a></body>";
  // page is reused and only its body changes, so all three paths answer as text/html.
  standIn.setWebAnswer("/tls.html", page);
  page.body = "<body><p id=f>in frame</p></body>";
  standIn.setWebAnswer("/frame.html", page);
  page.body = "<body><p id=n>next</p></body>";
  standIn.setWebAnswer("/next.html", page);
  auto delegate = std::make_shared<webtest::RecordingDelegate>();
  auto view = std::make_shared<webtest::RecordingWebView>();
  view->setEngineFactory(web::WebKitEngine::factory());
  view->setDelegate(delegate);
  std::string base = "https://" + standIn.webAppHost();
  view->loadRequest(requestFor(base + "/tls.html"));
  // The delegate's events are printed if the first load does not finish.
  ASSERT_TRUE(pump([&] { return delegate->count("finish") == 1; }, 30000)) << testing::PrintToString(delegate->events);
  auto eval = [&](const std::string& s) { return view->stringByEvaluatingJavaScriptFromString(s); };
  ASSERT_TRUE(pump([&] {
    return eval("(document.getElementById('o').contentDocument.getElementById('f') || {}).textContent") == "in frame";
  }, 30000));
  EXPECT_EQ(eval("document.getElementById('o').contentWindow.location.href"), base + "/frame.html");
  // The page's origin must be the https base, with no other scheme or port.
  EXPECT_EQ(eval("location.origin"), base);
  eval("document.getElementById('l').click(); 1");
  // The second finish comes from the clicked link, whose relative href must stay on https.
  ASSERT_TRUE(pump([&] { return delegate->count("finish") == 2; }, 30000));
  EXPECT_EQ(eval("document.getElementById('n').textContent"), "next");
  EXPECT_EQ(eval("location.href"), base + "/next.html");
  ns::Settings::shared().setOverrideForTesting("api.caFile", nullptr);
}

}  // namespace
