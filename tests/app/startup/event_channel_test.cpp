// The app binary's event channel and command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/startup/AppCommandLine.h"
#include "app/startup/EventChannel.h"
#include "app/startup/NetImageView.h"
#include "platform/foundation/json.h"
#include "platform/foundation/trace.h"
#include "platform/kits/map_view.h"
#include "platform/kits/simulated_kits.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/table_view.h"
#include "startup_support.h"

namespace startuptest {
namespace {

using Kind = EventChannel::Kind;

// Every well-formed line parses to an Event of the expected kind. check inspects only the fields
// that kind fills, because one Event struct serves all kinds: text holds the URL, button label,
// view id, script or first awaited trace, depending on the kind.
TEST(EventParseTest, WellFormedLines) {
  struct Case {
    std::string line;
    Kind kind;
    // Uses EXPECT, so one case's wrong field does not hide the others.
    std::function<void(const EventChannel::Event&)> check;
  };
  // Worked readings: the token "00fFa1" takes hex digits in either case, two per byte, giving
  // {0x00, 0xff, 0xa1}. waitFor without timeoutMs gets kDefaultWaitForMs. A trace array keeps its
  // order, and its first entry is also copied to text. tapRow without section means section 0. A
  // tapAlert label leaves buttonIndex empty, while a number sets it. Surrounding blanks and a
  // trailing "\r" still parse (the quit case).
  const Case cases[] = {
      {R"({"type":"openURL","url":"customerv2://safepay/?a=1"})", Kind::OpenURL,
       [](const auto& e) { EXPECT_EQ(e.text, "customerv2://safepay/?a=1"); }},
      {R"({"type":"notification","payload":{"action":"AWAY"},"state":"background"})", Kind::Notification,
       [](const auto& e) {
         EXPECT_EQ(ns::describe(e.payload->objectForKey("action")), "AWAY");
         EXPECT_EQ(e.state, ui::ApplicationState::Background);
       }},
      {R"({"type":"notification","payload":{},"state":"inactive"})", Kind::Notification,
       [](const auto& e) { EXPECT_EQ(e.state, ui::ApplicationState::Inactive); }},
      {R"({"type":"deviceToken","token":"00fFa1"})", Kind::DeviceToken,
       [](const auto& e) {
         EXPECT_EQ(e.token->bytes(), (std::vector<uint8_t>{0x00, 0xff, 0xa1}));
       }},
      {R"({"type":"registrationError","message":"no aps-environment"})", Kind::RegistrationError,
       [](const auto& e) { EXPECT_EQ(e.text, "no aps-environment"); }},
      {R"({"type":"registrationError"})", Kind::RegistrationError, [](const auto& e) { EXPECT_EQ(e.text, ""); }},
      {R"({"type":"state","state":"background"})", Kind::State,
       [](const auto& e) { EXPECT_EQ(e.state, ui::ApplicationState::Background); }},
      {R"({"type":"reachability","reachable":false})", Kind::Reachability,
       [](const auto& e) { EXPECT_FALSE(e.reachable); }},
      {R"({"type":"tapAlert","button":"查看"})", Kind::TapAlert,
       [](const auto& e) {
         EXPECT_EQ(e.text, "查看");
         EXPECT_FALSE(e.buttonIndex);
       }},
      {R"({"type":"tapAlert","button":1})", Kind::TapAlert, [](const auto& e) { EXPECT_EQ(e.buttonIndex, 1); }},
      {R"({"type":"tap","id":"jiaZaiButton"})", Kind::Tap, [](const auto& e) { EXPECT_EQ(e.text, "jiaZaiButton"); }},
      {R"({"type":"type","id":"field","text":""})", Kind::Type,
       [](const auto& e) {
         EXPECT_EQ(e.text, "field");
         EXPECT_EQ(e.typed, "");
       }},
      {R"({"type":"wait","ms":0})", Kind::Wait, [](const auto& e) { EXPECT_EQ(e.ms, 0u); }},
      {R"({"type":"waitFor","trace":"page loaded"})", Kind::WaitFor,
       [](const auto& e) {
         EXPECT_EQ(e.text, "page loaded");
         EXPECT_EQ(e.ms, EventChannel::kDefaultWaitForMs);
       }},
      {R"({"type":"waitFor","trace":"x","timeoutMs":250})", Kind::WaitFor,
       [](const auto& e) { EXPECT_EQ(e.ms, 250u); }},
      {R"({"type":"waitFor","trace":["b","a"]})", Kind::WaitFor,
       [](const auto& e) {
         EXPECT_EQ(e.traces, (std::vector<std::string>{"b", "a"}));
         EXPECT_EQ(e.text, "b");
       }},
      {R"({"type":"eval","script":"1+1"})", Kind::Eval, [](const auto& e) { EXPECT_EQ(e.text, "1+1"); }},
      {" {\"type\":\"quit\"} \r", Kind::Quit, [](const auto&) {}},
      {R"({"type":"location","latitude":31.23,"longitude":-121})", Kind::Location,
       [](const auto& e) {
         EXPECT_EQ(e.latitude, 31.23);
         EXPECT_EQ(e.longitude, -121);
         EXPECT_FALSE(e.failure);
       }},
      {R"({"type":"location","error":"denied"})", Kind::Location,
       [](const auto& e) {
         EXPECT_TRUE(e.failure);
         EXPECT_EQ(e.text, "denied");
       }},
      {R"({"type":"searchAnswer","search":"keywords","answer":{"pois":[]}})", Kind::SearchAnswer,
       [](const auto& e) {
         EXPECT_EQ(e.search, "keywords");
         EXPECT_TRUE(e.payload->objectForKey("pois"));
       }},
      {R"({"type":"searchAnswer","search":"geocode","error":"quota"})", Kind::SearchAnswer,
       [](const auto& e) { EXPECT_TRUE(e.failure); }},
      {R"({"type":"shareState","state":3})", Kind::ShareState, [](const auto& e) { EXPECT_EQ(e.shareState, 3u); }},
      {R"({"type":"tapRow","id":"pickerSuggestions","row":2})", Kind::TapRow,
       [](const auto& e) {
         EXPECT_EQ(e.text, "pickerSuggestions");
         EXPECT_EQ(e.row, 2);
         EXPECT_EQ(e.section, 0);
       }},
      {R"({"type":"tapRow","id":"t","row":0,"section":1})", Kind::TapRow, [](const auto& e) { EXPECT_EQ(e.section, 1); }},
      {R"({"type":"mapPan","id":"pickerMap","latitude":31.24,"longitude":121.5})", Kind::MapPan,
       [](const auto& e) {
         EXPECT_EQ(e.text, "pickerMap");
         EXPECT_EQ(e.latitude, 31.24);
         EXPECT_EQ(e.longitude, 121.5);
       }},
      {R"({"type":"mapZoom","id":"pickerMap","level":16.5})", Kind::MapZoom, [](const auto& e) { EXPECT_EQ(e.level, 16.5); }},
      {R"({"type":"printPage"})", Kind::PrintPage, [](const auto& e) { EXPECT_FALSE(e.tree); }},
      {R"({"type":"printPage","as":"tree"})", Kind::PrintPage, [](const auto& e) { EXPECT_TRUE(e.tree); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = EventChannel::parse(c.line);
    // get_if is null when the variant holds a refusal string; the message streamed after
    // ASSERT_TRUE then shows that reason.
    auto* event = std::get_if<EventChannel::Event>(&parsed);
    ASSERT_TRUE(event) << std::get<std::string>(parsed);
    EXPECT_EQ(event->kind, c.kind);
    c.check(*event);
  }
}

// A refused line parses to a string. Each case checks only a fragment of it, so the wording may
// grow around the fragment without breaking the test.
TEST(EventParseTest, MalformedLinesAreRefusedWithAReason) {
  // Notable limits: the token must be non-empty hex with an even digit count ("abc" is odd), and
  // wait ms must be a whole, non-negative number of a bounded size (18446744073709551615 is
  // refused). Latitude 91 is out of range, and a string "31" is not a number. mapZoom takes 3 to
  // 20, and a missing level gets the same reason. printPage "as" takes only "text" or "tree". Any
  // line over kMaxLineBytes is refused.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {R"({"url":"x"})", "no \"type\""},
      {R"({"type":7})", "no \"type\""},
      {R"({"type":"launchRockets"})", "unknown event type"},
      {R"({"type":"openURL"})", "openURL needs"},
      {R"({"type":"openURL","url":""})", "openURL needs"},
      {R"({"type":"notification","state":"active"})", "payload"},
      {R"({"type":"notification","payload":{},"state":"asleep"})", "state"},
      {R"({"type":"notification","payload":[],"state":"active"})", "payload"},
      {R"({"type":"deviceToken","token":"abc"})", "hexadecimal"},
      {R"({"type":"deviceToken","token":"zz"})", "hexadecimal"},
      {R"({"type":"deviceToken","token":""})", "hexadecimal"},
      {R"({"type":"registrationError","message":3010})", "message"},
      {R"({"type":"state"})", "state needs a \"state\""},
      {R"({"type":"state","state":"suspended"})", "state \"state\" must be"},
      {R"({"type":"reachability","reachable":"yes"})", "true or false"},
      {R"({"type":"reachability","reachable":1})", "true or false"},
      {R"({"type":"tapAlert","button":-1})", "button"},
      {R"({"type":"tapAlert","button":true})", "button"},
      {R"({"type":"tap"})", "\"id\""},
      {R"({"type":"type","id":"f"})", "\"text\""},
      {R"({"type":"wait","ms":-5})", "ms"},
      {R"({"type":"wait","ms":1.5})", "ms"},
      {R"({"type":"wait","ms":18446744073709551615})", "ms"},
      {R"({"type":"waitFor","trace":""})", "trace"},
      {R"({"type":"waitFor","trace":"x","timeoutMs":"soon"})", "timeoutMs"},
      {R"({"type":"waitFor","trace":[]})", "trace"},
      {R"({"type":"waitFor","trace":["a",""]})", "trace"},
      {R"({"type":"waitFor","trace":["a",1]})", "trace"},
      {R"({"type":"eval"})", "script"},
      {R"({"type":"location"})", "latitude"},
      {R"({"type":"location","latitude":91,"longitude":0})", "latitude"},
      {R"({"type":"location","latitude":"31","longitude":121})", "latitude"},
      {R"({"type":"location","error":5})", "error"},
      {R"({"type":"searchAnswer","search":"route","answer":{}})", "reverseGeocode, geocode or keywords"},
      {R"({"type":"searchAnswer","search":"geocode"})", "answer"},
      {R"({"type":"searchAnswer","search":"geocode","answer":[]})", "answer"},
      {R"({"type":"shareState","state":-1})", "state"},
      {R"({"type":"shareState","state":"done"})", "state"},
      {R"({"type":"tapRow","row":0})", "tapRow needs an \"id\""},
      {R"({"type":"tapRow","id":"t"})", "\"row\""},
      {R"({"type":"tapRow","id":"t","row":-1})", "\"row\""},
      {R"({"type":"tapRow","id":"t","row":0,"section":"first"})", "\"section\""},
      {R"({"type":"mapPan","id":"m","latitude":31})", "mapPan needs"},
      {R"({"type":"mapPan","latitude":31,"longitude":121})", "mapPan needs an \"id\""},
      {R"({"type":"mapZoom","id":"m","level":2})", "from 3 to 20"},
      {R"({"type":"mapZoom","id":"m","level":21})", "from 3 to 20"},
      {R"({"type":"mapZoom","id":"m"})", "from 3 to 20"},
      {R"({"type":"printPage","as":"html"})", "printPage \"as\" must be \"text\" or \"tree\""},
      {std::string(EventChannel::kMaxLineBytes + 1, 'x'), "longer than"},
  };
  // The trace is clipped to 80 characters because the last case is over a MiB long.
  for (const auto& [line, reason] : cases) {
    SCOPED_TRACE(line.substr(0, 80));
    auto parsed = EventChannel::parse(line);
    auto* text = std::get_if<std::string>(&parsed);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(reason), std::string::npos) << *text;
  }
  // Blank lines are skipped without a reason.
  for (std::string blank : {"", "   ", "\t\r"}) EXPECT_EQ(std::get<std::string>(EventChannel::parse(blank)), "");
}

// Outside text quoted back in a refusal is clipped and carries no control
// characters.
TEST(EventParseTest, RefusalsQuoteOutsideTextClippedAndClean) {
  // The first line's JSON escapes decode to ESC and BEL control bytes inside the type name. The
  // second line's type is 100,000 bytes long. Both must be quoted back clipped and without those
  // bytes.
  const std::string longType(100000, 'q');
  const std::string lines[] = {
      R"({"type":"\u001b[2J\u001b]0;owned\u0007x"})",
      R"({"type":")" + longType + R"("})",
  };
  for (const std::string& line : lines) {
    auto parsed = EventChannel::parse(line);
    auto* reason = std::get_if<std::string>(&parsed);
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("unknown event type"), std::string::npos);
    // Under 200 bytes whatever the type's length, so a huge input cannot blow up the error output.
    EXPECT_LT(reason->size(), 200u);
    // No byte below 0x20 survives, so a refusal printed to a terminal carries no escape sequence.
    for (unsigned char c : *reason) EXPECT_GE(c, 0x20) << *reason;
  }
}

TEST(AppCommandLineTest, OptionsAndRefusals) {
  // Every option in "--opt value" form; "-" as the events source is kept as given.
  auto ok = AppCommandLine::parse({"--home", "/tmp/h", "--settings", "/tmp/s.json", "--webapp-host", "127.0.0.1:8080",
                                   "--api-base", "https://127.0.0.1:8443", "--ca-file", "/tmp/ca.pem", "--events", "-",
                                   "--trace"});
  auto* options = std::get_if<AppCommandLine>(&ok);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->home, "/tmp/h");
  EXPECT_EQ(options->settingsFile, "/tmp/s.json");
  EXPECT_EQ(options->webappHost, "127.0.0.1:8080");
  EXPECT_EQ(options->apiBase, "https://127.0.0.1:8443");
  EXPECT_EQ(options->caFile, "/tmp/ca.pem");
  EXPECT_EQ(options->events, "-");
  EXPECT_TRUE(options->trace);
  // --trace alone does not turn on time stamps.
  EXPECT_FALSE(options->traceTime);
  // Without --launch-notification, there are no launch options at all.
  EXPECT_FALSE(options->launchOptions());

  // --trace-time prints the trace, time-stamped.
  auto timed = AppCommandLine::parse({"--trace-time"});
  ASSERT_TRUE(std::holds_alternative<AppCommandLine>(timed));
  // --trace-time turns on trace as well as traceTime.
  EXPECT_TRUE(std::get<AppCommandLine>(timed).trace);
  EXPECT_TRUE(std::get<AppCommandLine>(timed).traceTime);
  // --trace-time takes no value, so "=1" makes the whole parse fail.
  EXPECT_FALSE(std::holds_alternative<AppCommandLine>(AppCommandLine::parse({"--trace-time=1"})));

  // A launch from a notification: the payload under the platform's key.
  auto launched = AppCommandLine::parse({"--launch-notification", R"({"action":"NOTIFY","aps":{"alert":"hi"}})"});
  ASSERT_TRUE(std::holds_alternative<AppCommandLine>(launched));
  // launchOptions() builds a dictionary with the parsed payload under the platform's
  // remote-notification key.
  auto launchOptions = std::get<AppCommandLine>(launched).launchOptions();
  ASSERT_TRUE(launchOptions);
  auto payload = ns::as<ns::Dictionary>(launchOptions->objectForKey(ui::kLaunchOptionsRemoteNotificationKey));
  ASSERT_TRUE(payload);
  EXPECT_EQ(ns::textOf(payload->objectForKey("action")), "NOTIFY");

  // The accepted cases include no arguments, a host without a port, ports at both ends of
  // 1..65535, and --help.
  const std::vector<std::string> accepted[] = {
      {}, {"--webapp-host", "m.zolvan.com"}, {"--webapp-host", "h:1"}, {"--webapp-host", "h:65535"}, {"--help"}};
  for (const auto& args : accepted) EXPECT_TRUE(std::holds_alternative<AppCommandLine>(AppCommandLine::parse(args)));

  // "--opt=value" as well as "--opt value"; a value may hold "=".
  auto joined = AppCommandLine::parse({"--home=/tmp/h", "--events=-", "--trace", "--version",
                                       R"(--launch-notification={"action":"A=B"})"});
  // The trailing underscore keeps the name from clashing with the keyword inline.
  auto* inline_ = std::get_if<AppCommandLine>(&joined);
  ASSERT_TRUE(inline_);
  EXPECT_EQ(inline_->home, "/tmp/h");
  EXPECT_EQ(inline_->events, "-");
  EXPECT_TRUE(inline_->trace);
  EXPECT_TRUE(inline_->version);
  ASSERT_TRUE(inline_->launchNotification);
  // The option is split at its first "=" only, so the "=" inside the JSON value stays in the
  // payload.
  EXPECT_EQ(ns::textOf(inline_->launchNotification->objectForKey("action")), "A=B");
  // rfind(prefix, 0) == 0 tests that versionLine starts with the prefix; the build part after it
  // is not fixed.
  EXPECT_EQ(AppCommandLine::versionLine().rfind("zolvan_app 2.3.0 (build ", 0), 0u) << AppCommandLine::versionLine();

  // --webapp-host takes only host[:port]: a scheme, path, user part, blank, or empty or
  // non-numeric port is refused. Ports 0 and 65536 are named by their range. --api-base must be an
  // https URL, and --launch-notification must be a complete JSON object.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--bogus"}, "unknown option"},
      {{"--home"}, "needs a value"},
      {{"--events", ""}, "needs a value"},
      {{"--webapp-host", "http://h/"}, "--webapp-host"},
      {{"--webapp-host", "h/p"}, "--webapp-host"},
      {{"--webapp-host", "user@h"}, "--webapp-host"},
      {{"--webapp-host", "h:port"}, "--webapp-host"},
      {{"--webapp-host", "h x"}, "--webapp-host"},
      {{"--webapp-host", "h:0"}, "a port from 1 to 65535"},
      {{"--webapp-host", "h:65536"}, "a port from 1 to 65535"},
      {{"--webapp-host", "h:-1"}, "--webapp-host"},
      {{"--webapp-host", "h:"}, "--webapp-host"},
      {{"--api-base", "http://api.zolvan.com"}, "--api-base takes an https URL"},
      {{"--api-base", "ftp://h"}, "--api-base"},
      {{"--home="}, "--home needs a value"},
      {{"--trace=yes"}, "--trace takes no value"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"--api-base", "not a url"}, "--api-base"},
      {{"--launch-notification", "NOTIFY"}, "--launch-notification"},
      {{"--launch-notification", "[1]"}, "--launch-notification"},
      {{"--launch-notification", R"({"action":)"}, "--launch-notification"},
  };
  for (const auto& [args, reason] : refused) {
    // The first argument names the failing case.
    SCOPED_TRACE(args.front());
    auto parsed = AppCommandLine::parse(args);
    auto* text = std::get_if<std::string>(&parsed);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(reason), std::string::npos) << *text;
  }
}

// ---------------------------------------------------------------------------
// Handling, with the app launched in process.

class ChannelTest : public AppFixture {
 protected:
  // Gives each test a fresh channel whose error and output lines go into vectors instead of the
  // process's streams, so tests can compare them exactly.
  void SetUp() override {
    AppFixture::SetUp();
    EventChannel::Options options;
    options.error = [this](const std::string& line) { errors.push_back(line); };
    options.output = [this](const std::string& line) { output.push_back(line); };
    channel = EventChannel::make(options);
  }
  void TearDown() override {
    // Drops the channel before the fixture tears down the app the channel acts on.
    channel.reset();
    AppFixture::TearDown();
  }
  // Parses and queues one line; an ASSERT failure here returns only from send, and the calling
  // test goes on.
  void send(const std::string& line) {
    auto parsed = EventChannel::parse(line);
    ASSERT_TRUE(std::holds_alternative<EventChannel::Event>(parsed)) << line;
    // enqueue only queues the event; it is carried out while the run loop is pumped, which is why
    // tests call settle() afterwards.
    channel->enqueue(std::get<EventChannel::Event>(parsed));
  }
  // Pumps until the channel is idle, with its queue empty and no wait or waitFor pending, or until
  // ms (30 s by default) pass; returns false on a timeout.
  bool settle(uint64_t ms = 30000) { return pump([&] { return channel->idle(); }, ms); }
  // True when any reported error line contains text.
  bool errorContains(const std::string& text) const {
    for (const auto& e : errors)
      if (e.find(text) != std::string::npos) return true;
    return false;
  }

  std::shared_ptr<EventChannel> channel;
  std::vector<std::string> errors, output;
};

TEST_F(ChannelTest, EventsReachTheApp) {
  launchAndLoad();
  send(R"({"type":"reachability","reachable":true})");
  ASSERT_TRUE(settle());
  // The change reaches the delegate asynchronously, so the test pumps until isReachable() shows
  // it.
  EXPECT_TRUE(pump([&] { return delegate->isReachable(); }));

  send(R"({"type":"reachability","reachable":false})");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(pump([&] { return !delegate->isReachable(); }));

  // Offline: the reload button of the offline view is there to tap.
  decide();
  ASSERT_TRUE(offlineViewShown());
  send(R"({"type":"tap","id":"jiaZaiButton"})");
  ASSERT_TRUE(settle());
  // The tap is carried out on the reload button: the controller's num() becomes 2.
  EXPECT_TRUE(pump([&] { return controller->num() == 2; }));

  // The fake Alipay kit answers with an empty dictionary. The safepay URL must be handed to it
  // once, which openedURLs records.
  fakes.alipay->nextResult = ns::Dictionary::make();
  send(R"({"type":"openURL","url":"customerv2://safepay/?resultStatus=9000"})");
  ASSERT_TRUE(settle());
  EXPECT_EQ(fakes.alipay->openedURLs.size(), 1u);

  // A WeChat response puts up an alert, which tapAlert then dismisses by its button label "好".
  delegate->onResp(std::make_shared<kits::WeChatResponse>());
  ASSERT_TRUE(ui::topAlert());
  send(R"({"type":"tapAlert","button":"好"})");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(pump([&] { return ui::visibleAlerts().empty(); }));

  // answer() registers the page's reply to the exact wrapped script that evalScript() builds. The
  // reply's "value" is printed as "eval Zolvan" both to output and to the trace.
  engine().answer(EventChannel::evalScript("document.title"), R"({"value":"Zolvan"})");
  send(R"({"type":"eval","script":"document.title"})");
  ASSERT_TRUE(settle());
  EXPECT_EQ(output, (std::vector<std::string>{"eval Zolvan"}));
  EXPECT_TRUE(trace->contains("eval Zolvan"));

  // The message after << is evaluated only when the expectation fails, so errors.front() is read
  // only when errors is non-empty.
  EXPECT_TRUE(errors.empty()) << errors.front();

  send(R"({"type":"quit"})");
  ASSERT_TRUE(settle());
  // quit terminates the app once the queue reaches it.
  EXPECT_TRUE(app->isTerminated());
}

TEST_F(ChannelTest, PushEventsReachTheApp) {
  launchAndLoad();
  send(R"({"type":"state","state":"background"})");
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->applicationState(), ui::ApplicationState::Background);
  send(R"({"type":"state","state":"active"})");
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->applicationState(), ui::ApplicationState::Active);

  // The launch asked for remote notifications, so both answers arrive.
  send(R"({"type":"deviceToken","token":"0a1b"})");
  send(R"({"type":"registrationError","message":"no aps-environment"})");
  ASSERT_TRUE(settle());
  ASSERT_EQ(fakes.push->deviceTokens.size(), 1u);
  EXPECT_EQ(fakes.push->deviceTokens[0]->bytes(), (std::vector<uint8_t>{0x0a, 0x1b}));
  // A registration error goes to the trace, not to the channel's error lines; the check at the end
  // of this test expects no errors.
  EXPECT_TRUE(trace->contains("push remote notification registration failed"));

  // A notification arriving while the app is active is shown as an alert titled "消息".
  send(R"({"type":"notification","payload":{"action":"NOTIFY","aps":{"alert":"hi"}},"state":"active"})");
  ASSERT_TRUE(settle());
  auto alert = ui::topAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title, "消息");
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(ChannelTest, PushEventsTheAppDidNotAskForAreReported) {
  // No launch: nobody asked for remote notifications.
  send(R"({"type":"deviceToken","token":"0a1b"})");
  send(R"({"type":"registrationError"})");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(errorContains("deviceToken: the app did not ask for remote notifications"));
  EXPECT_TRUE(errorContains("registrationError: the app did not ask for remote notifications"));
}

// An event that cannot be carried out is reported, counted in failures() and skipped; the queue
// goes on, as the reachability change sent last shows.
TEST_F(ChannelTest, EventsThatCannotBeCarriedOutAreReportedAndSkipped) {
  launchAndLoad();
  send(R"({"type":"tap","id":"noSuchView"})");
  // Each of these five events fails in its own way: no such view, a hidden control, typing into
  // something that is not a visible, enabled text field, no alert shown, and a text that is not a
  // URL.
  send(R"({"type":"tap","id":"backButton"})");  // hidden
  send(R"({"type":"type","id":"backButton","text":"x"})");
  send(R"({"type":"tapAlert","button":"查看"})");
  send(R"({"type":"openURL","url":"not a url"})");
  send(R"({"type":"reachability","reachable":true})");  // still handled after the failures
  ASSERT_TRUE(settle());
  EXPECT_TRUE(errorContains("no view \"noSuchView\""));
  EXPECT_TRUE(errorContains("\"backButton\" is not a visible, enabled control"));
  EXPECT_TRUE(errorContains("is not a visible, enabled text field"));
  EXPECT_TRUE(errorContains("no visible alert"));
  EXPECT_TRUE(errorContains("openURL: not a URL"));
  // One error line per failed event, with nothing extra.
  EXPECT_EQ(errors.size(), 5u);
  EXPECT_EQ(channel->failures(), 5u);  // the run will exit 1
  EXPECT_TRUE(pump([&] { return delegate->isReachable(); }));
}

// Four ways an eval fails, each counted, and only the successful script is printed to output.
TEST_F(ChannelTest, AnEvalWhoseScriptThrowsFailsTheRunWithOneLineAndPrintsNoResult) {
  launchAndLoad();
  // The page answers what the script threw and where (the engine's own
  // wording is tested end to end); a script the engine stops fails as a
  // whole, with the first line of the engine's error only.
  engine().answer(EventChannel::evalScript("undefinedFunction()"),
                  R"({"threw":"ReferenceError: identifier 'undefinedFunction' undefined",)"
                  R"("at":"line 1 of the event's script"})");
  engine().answer(EventChannel::evalScript("throw 1"), R"({"threw":"1\nmore","at":""})");
  // fail() makes the engine itself stop the script. Only the error's first line is reported; the
  // stack lines after "\n" are dropped.
  engine().fail(EventChannel::evalScript("for (;;) {}"), "RangeError: execution timeout\n    at [anon] (x.c:1) internal");
  engine().answer(EventChannel::evalScript("'fine'"), R"({"value":"fine"})");
  send(R"J({"type":"eval","script":"undefinedFunction()"})J");
  send(R"({"type":"eval","script":"throw 1"})");
  send(R"({"type":"eval","script":"for (;;) {}"})");
  // No answer is registered for "no answer", so the page gives none and the event fails with that
  // reason.
  send(R"({"type":"eval","script":"no answer"})");
  send(R"({"type":"eval","script":"'fine'"})");
  ASSERT_TRUE(settle());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "zolvan_app: event eval: the script threw ReferenceError: identifier 'undefinedFunction' "
                        "undefined (at line 1 of the event's script)",
                        "zolvan_app: event eval: the script threw 1 more",
                        "zolvan_app: event eval: the script failed: RangeError: execution timeout",
                        "zolvan_app: event eval: the page gave no answer (it may have replaced JSON)"}));
  EXPECT_EQ(output, (std::vector<std::string>{"eval fine"}));
  EXPECT_EQ(channel->failures(), 4u);
}

TEST_F(ChannelTest, PrintPageShowsThePageTextOrItsElementsInTheTrace) {
  launchAndLoad();
  std::string longLine;
  // 60 words of the form "wordN " make a line too long for one trace line, so it must come out in
  // pieces.
  for (int i = 0; i < 60; ++i) longLine += "word" + std::to_string(i) + " ";
  engine().answer(EventChannel::printPageScript(false),
                  ns::JSON::write(ns::array({ns::str("Zolvan demo"), ns::str("signed in: OK"), ns::str(longLine)}))
                      .value());
  // Tree lines are printed after "page tree: " with their indentation kept.
  engine().answer(EventChannel::printPageScript(true), R"(["html","  body","    p#status \"ready\""])");
  send(R"({"type":"printPage"})");
  send(R"({"type":"printPage","as":"tree"})");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(errors.empty()) << errors.front();
  // 8 lines: 2 short text lines, 3 pieces of the long line and 3 tree lines.
  ASSERT_EQ(output.size(), 8u);
  EXPECT_EQ(output[0], "page text: Zolvan demo");
  EXPECT_EQ(output[1], "page text: signed in: OK");
  // A line longer than a trace line holds goes out in pieces, cut at blanks.
  std::string joined;
  for (size_t i = 2; i < 5; ++i) {
    ASSERT_EQ(output[i].rfind("page text: word", 0), 0u) << output[i];
    EXPECT_LE(output[i].size(), ns::Trace::kMaxTextBytes) << output[i];
    joined += output[i].substr(std::string("page text: ").size());
  }
  // Joining the pieces gives back longLine exactly, so cutting at blanks loses no character.
  EXPECT_EQ(joined, longLine);
  EXPECT_EQ(output[5], "page tree: html");
  EXPECT_EQ(output[7], "page tree:     p#status \"ready\"");
  EXPECT_TRUE(trace->contains("page text: signed in: OK"));

  // A page that answers nothing readable fails the event.
  engine().answer(EventChannel::printPageScript(false), "");
  send(R"({"type":"printPage"})");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(errorContains("printPage: the page cannot be read: the page gave no answer")) << errors.front();
}

// The cap of 1,000 lines counts the lines printed, not the page's paragraphs:
// a long paragraph is many lines. What is left out is counted in one more
// line, with the lines the page's script itself left out (its last entry, a
// number).
TEST_F(ChannelTest, PrintPageStopsAfterAThousandPrintedLines) {
  launchAndLoad();
  // A paragraph of `pieces` trace lines: words of 9 letters and a blank fill
  // each 180-byte piece exactly.
  auto paragraph = [](size_t pieces) {
    // Each "abcdefghi " is 10 bytes, and 18 of them make 180 bytes, so paragraph(n) prints exactly
    // n lines; paragraph(1500) is 27,000 words.
    std::string text;
    for (size_t i = 0; i < pieces * 18; ++i) text += "abcdefghi ";
    return ns::str(text);
  };
  auto shortOnes = [](size_t n) {
    std::vector<rt::Id> items;
    for (size_t i = 0; i < n; ++i) items.push_back(ns::str("line " + std::to_string(i)));
    return items;
  };
  struct Case {
    const char* name;
    std::vector<rt::Id> answer;
    size_t printed;    // page lines printed
    std::string last;  // the line that counts the rest; "" for none
  };
  // Appends more after items, so the page's trailing count can follow its lines.
  auto plus = [](std::vector<rt::Id> items, std::vector<rt::Id> more) {
    items.insert(items.end(), more.begin(), more.end());
    return items;
  };
  // Worked counts: 1,500 lines print 1,000 and leave 500. 999 short lines plus 3 print 1,000 and
  // leave 2. 1,000 lines plus the page's own 7 leave 0 + 7 = 7. 998 + 2 lines exactly meet the
  // cap, so no counting line is added.
  const Case cases[] = {
      {"one paragraph of 1,500 lines", {paragraph(1500)}, 1000, "page text: ... 500 more lines"},
      {"999 short paragraphs and one of 3 lines", plus(shortOnes(999), {paragraph(3)}), 1000,
       "page text: ... 2 more lines"},
      {"1,000 paragraphs and 7 the page left out", plus(shortOnes(1000), {ns::num(7)}), 1000,
       "page text: ... 7 more lines"},
      {"exactly 1,000 lines", plus(shortOnes(998), {paragraph(2)}), 1000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // output is cleared for each case so sizes count that case only. errors is not cleared, so an
    // error in one case also fails the cases after it.
    output.clear();
    engine().answer(EventChannel::printPageScript(false), ns::JSON::write(ns::Array::make(c.answer)).value());
    send(R"({"type":"printPage"})");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(errors.empty()) << errors.front();
    // The printed lines plus one counting line when the case expects one.
    ASSERT_EQ(output.size(), c.printed + (c.last.empty() ? 0 : 1));
    if (c.last.empty())
      EXPECT_EQ(output.back().find("more lines"), std::string::npos) << output.back();
    else
      EXPECT_EQ(output.back(), c.last);
  }
}

// The map service's and the sharing kit's events reach the simulated kits.
class MapAndShareListener : public kits::LocationClientDelegate, public kits::SearchDelegate {
 public:
  // Records each call as text so the test can compare the order of calls with one vector.
  std::vector<std::string> heard;
  void locationClient_didUpdateLocation(const rt::Ref<kits::LocationClient>&,
                                        const rt::Ref<kits::Location>& l) override {
    heard.push_back("fix " + ns::shortestDecimal(l->coordinate().latitude));
  }
  void locationClient_didFailWithError(const rt::Ref<kits::LocationClient>&, const rt::Ref<ns::Error>& e) override {
    heard.push_back("no fix " + e->localizedDescription());
  }
  void onReGeocodeSearchDone(const rt::Ref<kits::ReGeocodeSearchRequest>&,
                             const rt::Ref<kits::ReGeocodeSearchResponse>& a) override {
    heard.push_back("address " + a->regeocode->addressComponent->city.value_or("?"));
  }
};

// Three stages: with the kits not simulated, every event is refused; with simulated kits but
// nothing waiting, each is refused for that reason; with a running location client, a waiting
// search and a share under way, each event reaches its delegate.
TEST_F(ChannelTest, MapAndShareEventsReachTheSimulatedKits) {
  send(R"({"type":"location","latitude":31.23,"longitude":121.47})");
  send(R"({"type":"shareState","state":1})");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(errorContains("location: the map service is not the simulated one"));
  EXPECT_TRUE(errorContains("shareState: the sharing kit is not the simulated one"));
  errors.clear();

  auto map = std::make_shared<kits::SimulatedMapServices>();
  auto share = std::make_shared<kits::SimulatedShareKit>();
  // Installs the simulated kits in the shared registry that the channel looks up when it carries
  // out these events.
  kits::Kits::shared().setMap(map);
  kits::Kits::shared().setShare(share);
  auto listener = std::make_shared<MapAndShareListener>();
  send(R"({"type":"location","latitude":31.23,"longitude":121.47})");
  send(R"({"type":"searchAnswer","search":"reverseGeocode","answer":{}})");
  send(R"({"type":"shareState","state":1})");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(errorContains("location: no location client is running"));
  EXPECT_TRUE(errorContains("searchAnswer: no reverseGeocode search waits"));
  EXPECT_TRUE(errorContains("shareState: no share is under way"));
  errors.clear();

  auto location = map->makeLocationClient();
  location->setDelegate(listener);
  location->startUpdatingLocation();
  auto search = map->makeSearchClient();
  search->setDelegate(listener);
  search->reGeocodeSearch(std::make_shared<kits::ReGeocodeSearchRequest>());
  // Starts at 99, a state no event here sends, so reading 1 shows the share's completion ran with
  // the sent state.
  std::atomic<uint64_t> shared{99};
  share->share(kits::kSharePlatformSinaWeibo, kits::ShareParameters::make({}, nullptr, nullptr, {}, 0),
               [&](uint64_t state, const auto&, const auto&, const auto&) { shared = state; });
  // The failure is sent before the fix, and heard shows the delegate got them in that order.
  send(R"({"type":"location","error":"denied"})");
  send(R"({"type":"location","latitude":31.23,"longitude":121.47})");
  send(
      R"({"type":"searchAnswer","search":"reverseGeocode","answer":{"regeocode":{"addressComponent":{"city":"上海市"}}}})");
  send(R"({"type":"shareState","state":1})");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(listener->heard, (std::vector<std::string>{"no fix denied", "fix 31.23", "address 上海市"}));
  // The completion may come after the queue is idle, so the test pumps for it.
  EXPECT_TRUE(pump([&] { return shared == 1; }));
}

// A person's taps on a table's rows and moves and pinches of a map.
class RowsAndMoves : public rt::Object, public kits::MapViewDelegate {
  // RT_CLASS registers the type with the rt runtime, so the named table methods defined below can
  // be found on it. The map callbacks come through the C++ delegate interface.
  RT_CLASS(RowsAndMoves, rt::Object)
 public:
  std::vector<std::string> heard;
  // Records only moves reported as made by the user, so mapPan must report byUser as true.
  void mapView_mapDidMoveByUser(const rt::Ref<kits::MapView>& map, bool byUser) override {
    if (byUser) heard.push_back("moved to " + ns::shortestDecimal(map->centerCoordinate().latitude));
  }
  void mapView_mapDidZoomByUser(const rt::Ref<kits::MapView>& map, bool byUser) override {
    if (byUser) heard.push_back("zoomed to " + ns::shortestDecimal(map->zoomLevel()));
  }
};

}  // namespace
}  // namespace startuptest

// Two rows in every section, a plain cell for each, and a selection records its row as "row N".
RT_DEFINE_CLASS(startuptest::RowsAndMoves, [](rt::ClassBuilder<startuptest::RowsAndMoves>& b) {
  using R = startuptest::RowsAndMoves;
  b.method("tableView:numberOfRowsInSection:", [](R&, rt::Id, int64_t) { return int64_t{2}; });
  b.method("tableView:cellForRowAtIndexPath:", [](R&, rt::Id, rt::Id) -> rt::Id { return std::make_shared<ui::TableViewCell>(); });
  b.method("tableView:didSelectRowAtIndexPath:", [](R& r, rt::Id, rt::Ref<ui::IndexPath> path) {
    r.heard.push_back("row " + std::to_string(path->row()));
  });
})

namespace startuptest {
namespace {

TEST_F(ChannelTest, RowTapsAndMapGesturesReachTheViewsNamed) {
  launchAndLoad();
  auto root = controller->view();
  auto listener = std::make_shared<RowsAndMoves>();
  // Table and map are added to the root view with accessibility identifiers, which the events name
  // in "id".
  auto table = std::make_shared<ui::TableView>(rt::Rect{{0, 0}, {320, 100}});
  table->setAccessibilityIdentifier("rows");
  table->setDataSource(listener);
  table->setTableDelegate(listener);
  table->reloadData();
  auto map = kits::MapView::make(rt::Rect{{0, 100}, {320, 300}});
  map->setAccessibilityIdentifier("map");
  map->setDelegate(listener);
  root->addSubview(table);
  root->addSubview(map);

  send(R"({"type":"tapRow","id":"rows","row":1})");
  send(R"({"type":"mapPan","id":"map","latitude":31.24,"longitude":121.5})");
  send(R"({"type":"mapZoom","id":"map","level":16})");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(errors.empty()) << errors.front();
  // The row tap, pan and zoom reach the listener as a user's gestures, in the order sent.
  EXPECT_EQ(listener->heard, (std::vector<std::string>{"row 1", "moved to 31.24", "zoomed to 16"}));

  // Zoom is turned off to provoke the mapZoom refusal. The table has two rows, so row 5 is not
  // shown, and an id naming the wrong kind of view is refused.
  map->setZoomEnabled(false);
  send(R"({"type":"tapRow","id":"rows","row":5})");
  send(R"({"type":"tapRow","id":"map","row":0})");
  send(R"({"type":"mapPan","id":"rows","latitude":31,"longitude":121})");
  send(R"({"type":"mapZoom","id":"map","level":12})");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(errorContains("tapRow: row 5 of \"rows\" is not shown"));
  EXPECT_TRUE(errorContains("tapRow: no table \"map\""));
  EXPECT_TRUE(errorContains("mapPan: no map \"rows\""));
  EXPECT_TRUE(errorContains("mapZoom: zooming is off on \"map\""));
  // A hidden map is refused too.
  map->setHidden(true);
  errors.clear();
  send(R"({"type":"mapPan","id":"map","latitude":31,"longitude":121})");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(errorContains("mapPan: \"map\" is not visible"));
  // Still 3: none of the refused events reached the listener.
  EXPECT_EQ(listener->heard.size(), 3u);
}

TEST_F(ChannelTest, WaitForHoldsLaterEventsUntilItsTraceLineAndMovesOn) {
  trace.reset();  // the channel keeps the trace now
  // The channel now receives trace lines, which waitFor needs in order to see "marker one".
  channel->installTraceSink();
  launchAndLoad();
  send(R"({"type":"waitFor","trace":"marker one","timeoutMs":30000})");
  send(R"({"type":"reachability","reachable":true})");
  // During 50 ms of run-loop time, the waitFor holds the reachability event back, so the channel
  // is not idle and nothing changed.
  dispatch::RunLoop::main().runFor(50);
  EXPECT_FALSE(channel->idle());
  EXPECT_FALSE(delegate->isReachable());
  ns::Trace::emit("test", "marker one");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(pump([&] { return delegate->isReachable(); }));

  // A later waitFor looks only past the line the previous one matched.
  send(R"({"type":"waitFor","trace":"marker one","timeoutMs":100})");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(errorContains("no trace line with \"marker one\""));
  EXPECT_EQ(channel->failures(), 1u);

  // Several texts are awaited together in whatever order they come; the
  // cursor then stands past the last line that held one.
  errors.clear();
  // Both texts must appear: after "marker two" alone, the reachability event is still held, so the
  // delegate stays reachable.
  send(R"({"type":"waitFor","trace":["marker three","marker two"],"timeoutMs":30000})");
  send(R"({"type":"reachability","reachable":false})");
  ns::Trace::emit("test", "marker two");
  dispatch::RunLoop::main().runFor(50);
  EXPECT_TRUE(delegate->isReachable());
  ns::Trace::emit("test", "marker three");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(pump([&] { return !delegate->isReachable(); }));
  EXPECT_TRUE(errors.empty());
  // The cursor now stands past "marker three", which came after "marker two", so neither text is
  // found again within 100 ms.
  send(R"({"type":"waitFor","trace":["marker two","marker four"],"timeoutMs":100})");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(errorContains("no trace line with \"marker two\", \"marker four\" in time"));

  // A wait holds events back for its time without holding the run loop.
  errors.clear();
  // settle keeps pumping the run loop during the wait, yet it cannot finish before the 100 ms have
  // passed.
  send(R"({"type":"wait","ms":100})");
  send(R"({"type":"reachability","reachable":false})");
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(settle());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(errors.empty());
  // Detaches the sink so later tests do not feed this channel's trace.
  ns::Trace::setSink(nullptr);
}

TEST_F(ChannelTest, ReadsAFileLineByLineReportingBadLinesByNumber) {
  launchAndLoad();
  std::string path = home + "/events.txt";
  {
    std::ofstream file(path);
    file << "\n";
    file << "{oops\n";
    file << std::string(EventChannel::kMaxLineBytes + 10, 'x') << "\n";
    file << R"({"type":"reachability","reachable":true})" << "\n";
    file << R"({"type":"quit"})";  // no newline at the end
  }
  std::string error;
  ASSERT_TRUE(channel->startReading(path, &error)) << error;
  EXPECT_TRUE(pump([&] { return app->isTerminated(); }));
  // Reachability may already have changed before termination, or may still arrive.
  EXPECT_TRUE(delegate->isReachable() || pump([&] { return delegate->isReachable(); }));
  channel->stop();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("event line 2: not a JSON object"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("event line 3: the line is longer than 1 MiB"), std::string::npos) << errors[1];
  EXPECT_EQ(channel->failures(), 2u);  // lines that are no events fail the run too

  // A channel with default options; a missing file makes startReading return false, with the
  // reason in error.
  auto other = EventChannel::make({});
  EXPECT_FALSE(other->startReading(home + "/missing.txt", &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

// Every error line names its event's line and comes in the events' order:
// a malformed line after a waitFor is reported when the waitFor is over.
TEST_F(ChannelTest, ErrorsOfAFileComeInOrderNamingTheirLines) {
  launchAndLoad();
  std::string path = home + "/events-order.txt";
  {
    std::ofstream file(path);
    file << R"({"type":"waitFor","trace":"never traced","timeoutMs":200})" << "\n";
    file << "{oops\n";
    file << R"({"type":"tap","id":"noSuchView"})" << "\n";
    file << "\n";
    file << R"({"type":"printPage","as":"list"})" << "\n";
    file << R"({"type":"quit"})" << "\n";
  }
  std::string error;
  ASSERT_TRUE(channel->startReading(path, &error)) << error;
  EXPECT_TRUE(pump([&] { return app->isTerminated(); }));
  channel->stop();
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "zolvan_app: event line 1: waitFor: no trace line with \"never traced\" in time",
                        "zolvan_app: event line 2: not a JSON object; skipped",
                        "zolvan_app: event line 3: tap: no view \"noSuchView\"",
                        "zolvan_app: event line 5: printPage \"as\" must be \"text\" or \"tree\"; skipped"}));
  // The timed-out waitFor, the two unparsable lines and the failed tap.
  EXPECT_EQ(channel->failures(), 4u);
}

// The too-long line is found only when the input ends, on the reader's side, yet its error
// callback must still run on the main thread.
TEST_F(ChannelTest, OverlongLastLineWithoutNewlineIsReportedOnTheMainThread) {
  launchAndLoad();
  std::string path = home + "/events-long.txt";
  {
    std::ofstream file(path);
    file << R"({"type":"reachability","reachable":true})" << "\n";
    file << std::string(EventChannel::kMaxLineBytes + 10, 'x');  // no newline at the end
  }
  // Any error callback that runs on another thread sets offMain.
  const std::thread::id mainThread = std::this_thread::get_id();
  bool offMain = false;
  // Replaces the fixture's channel with one whose error callback checks the thread.
  channel.reset();
  EventChannel::Options options;
  options.error = [&](const std::string& line) {
    if (std::this_thread::get_id() != mainThread) offMain = true;
    errors.push_back(line);
  };
  channel = EventChannel::make(options);
  std::string error;
  ASSERT_TRUE(channel->startReading(path, &error)) << error;
  EXPECT_TRUE(pump([&] { return !errors.empty(); }));
  channel->stop();
  EXPECT_FALSE(offMain);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("event line 2: the line is longer than 1 MiB"), std::string::npos) << errors[0];
}

// The process's resident memory in KiB, as /proc says.
size_t residentKiB() {
  // The status line reads like "VmRSS:   12345 kB": stoul skips the leading blanks and stops at "
  // kB". Returns 0 when no such line is found.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

// How far the descriptor has read, as /proc says.
uint64_t readOffset(int fd) {
  // Reads the "pos:" line of the descriptor's fdinfo, its current file offset. Returns 0 when no
  // such line is found.
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  for (std::string line; std::getline(info, line);)
    if (line.rfind("pos:", 0) == 0) return std::stoull(line.substr(4));
  return 0;
}

// A long input held back by a waitFor: the reader reads ahead a bounded
// number of lines (or of their bytes) and then waits, so memory stays flat
// however long the input; once the waitFor is over every line is handled, in
// order, and the run ends with the last one.
TEST_F(ChannelTest, TheReaderReadsAheadABoundedPartOfALongInput) {
  launchAndLoad();
  struct Case {
    const char* name;
    size_t lines;
    std::string line;
    EventChannel::ReadAhead bound;  // what the reader holds once it waits
  };
  // The message is 256 KiB long. longLines is how many such lines, each with its newline, fit in
  // kReadAheadBytes, so this case hits the byte bound before the line bound.
  const std::string longLine = R"({"type":"registrationError","message":")" + std::string(256 << 10, 'm') + R"("})";
  const size_t longLines = EventChannel::kReadAheadBytes / (longLine.size() + 1);
  // The short line is 22 bytes, or 23 with its newline, so that case fills kReadAheadLines first
  // and holds kReadAheadLines * 23 bytes.
  const Case cases[] = {
      {"400,000 short lines", 400000, R"({"type":"wait","ms":0})",
       {EventChannel::kReadAheadLines, EventChannel::kReadAheadLines * 23}},
      {"400 lines of 256 KiB", 400, longLine, {longLines, longLines * (longLine.size() + 1)}},
  };
  // A 600 s timeout, so the waitFor ends only on its trace line.
  const std::string first = R"({"type":"waitFor","trace":"the input may go on","timeoutMs":600000})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = home + "/long-input.txt";
    {
      std::ofstream file(path);
      file << first << "\n";
      for (size_t i = 0; i < c.lines; ++i) file << c.line << "\n";
      // The last line fails at once, naming its line: all went through.
      file << R"({"type":"waitFor","trace":"never traced","timeoutMs":0})" << "\n";
    }
    const uint64_t size = std::filesystem::file_size(path);
    errors.clear();
    // The sink is installed for each case, since each case ends by detaching it.
    channel->installTraceSink();
    const size_t before = residentKiB();
    std::string error;
    // Opens the file directly so the test keeps the descriptor and can read its offset.
    int fd = EventChannel::openSource(path, &error);
    ASSERT_GE(fd, 0) << error;
    ASSERT_TRUE(channel->startReading(fd, true, &error)) << error;
    // The reader fills its read-ahead and waits.
    EXPECT_TRUE(pump([&] {
      auto ahead = channel->readAhead();
      return ahead.lines == c.bound.lines && ahead.bytes == c.bound.bytes;
    }));
    // However long the main run loop runs meanwhile, it reads no further
    // than the chunk that holds the line it waits to post.
    dispatch::RunLoop::main().runFor(300);
    auto ahead = channel->readAhead();
    const uint64_t offset = readOffset(fd);
    const size_t after = residentKiB();
    const size_t grown = after > before ? after - before : 0;
    RecordProperty(std::string(c.name) + ": KiB grown", std::to_string(grown));
    std::printf("%s: %zu lines and %zu bytes read ahead, %zu KiB grown, %llu of %llu bytes read\n", c.name,
                ahead.lines, ahead.bytes, grown, static_cast<unsigned long long>(offset),
                static_cast<unsigned long long>(size));
    EXPECT_EQ(ahead.lines, c.bound.lines);
    EXPECT_EQ(ahead.bytes, c.bound.bytes);
    // Worked bound: the first line, the bytes held ahead, the one line waiting to be posted and
    // one 4096-byte chunk.
    EXPECT_LT(offset, first.size() + 1 + ahead.bytes + c.line.size() + 1 + 4096);
    EXPECT_LT(grown, size_t{40} << 10);  // 40 MiB: the bytes bound (16 MiB) and what parsing takes

    // The waitFor is over: the rest of the input goes through, in order.
    ns::Trace::emit("test", "the input may go on");
    const std::string last = "event line " + std::to_string(c.lines + 2) + ": waitFor";
    // Up to 120 s, since 400,000 lines have to go through.
    EXPECT_TRUE(pump([&] { return errorContains(last); }, 120000)) << errors.size();
    // The read-ahead is empty once everything has been handled.
    EXPECT_EQ(channel->readAhead().lines, 0u);
    channel->stop();
    ns::Trace::setSink(nullptr);
  }
}

// stop() ends a reader that waits for room in its read-ahead, as it ends one
// that waits for input.
TEST_F(ChannelTest, StopEndsAReaderThatWaitsForRoom) {
  std::string path = home + "/events-room.txt";
  {
    std::ofstream file(path);
    // A 600 s wait holds the queue, and kReadAheadLines + 11 more lines ensure the read-ahead
    // fills and the reader blocks waiting for room.
    file << R"({"type":"wait","ms":600000})" << "\n";
    for (size_t i = 0; i <= EventChannel::kReadAheadLines + 10; ++i) file << R"({"type":"wait","ms":0})" << "\n";
  }
  std::string error;
  ASSERT_TRUE(channel->startReading(path, &error)) << error;
  EXPECT_TRUE(pump([&] { return channel->readAhead().lines == EventChannel::kReadAheadLines; }));
  channel->stop();  // returns although the reader waits for room
  EXPECT_TRUE(errors.empty());
}

TEST_F(ChannelTest, StopEndsAReaderThatWaitsForInput) {
  // The write end stays open, so the read end never reaches end of input: the reader blocks
  // waiting for a line.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The channel reads standard input; give it the pipe's read end for the test.
  int savedStdin = ::dup(0);
  // Standard input now reads from the pipe; the original is saved so it can be put back.
  ASSERT_EQ(::dup2(fds[0], 0), 0);
  // "-" means standard input. The result is checked only after cleanup, so an early ASSERT return
  // cannot leave standard input replaced.
  bool started = channel->startReading("-");
  dispatch::RunLoop::main().runFor(20);
  channel->stop();  // returns although no line and no end of input came
  ::dup2(savedStdin, 0);
  ::close(savedStdin);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_TRUE(started);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace startuptest
