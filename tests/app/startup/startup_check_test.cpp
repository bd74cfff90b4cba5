// The checks that stop zolvan_app's start: each names the file or setting
// and the cause.
#include "app/startup/StartupCheck.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/foundation/json.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/settings.h"
#include "tests/support/certificates.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Writes text to the file, replacing any earlier contents. The stream sits in its own block so it
// is flushed and closed before chmod runs. The default 0600 is the mode the settings check
// accepts, so a test only passes a mode when it wants the file refused for its mode.
void writeFile(const fs::path& path, const std::string& text, mode_t mode = 0600) {
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
  ::chmod(path.c_str(), mode);
}

// The checks read process-wide state: the sandbox home, the shared Settings and the environment.
// Each test sets that state and TearDown puts it back.
class StartupCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    // scratch_ is built before SetUp runs, so its path is ready here even though root_ is declared
    // first.
    root_ = scratch_.path();
  }
  // This undoes everything a test may have set, so a home, settings file, override or
  // ZOLVAN_API_BASE from one test cannot change what the next one sees.
  void TearDown() override {
    ns::Sandbox::setHomeForTesting(std::nullopt);
    ns::Settings::shared().useSettingsFile(std::nullopt);
    ns::Settings::shared().clearOverridesForTesting();
    ::unsetenv("ZOLVAN_API_BASE");
  }
  // Every file a test makes or names lives under the scratch directory, so the expected messages
  // can be built from the same path.
  std::string path(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
  TempDir scratch_{"zolvan-startup-check"};
};

TEST_F(StartupCheckTest, AHomeIsMadeWithItsDirectoriesOrRefusedWithTheCause) {
  ns::Sandbox::setHomeForTesting(path("new/home"));
  // nullopt means the home was accepted. Here the home did not exist, so the check must have
  // created it with mode 0700 and the four subdirectories below.
  EXPECT_EQ(startup_check::home(), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(path("new/home").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* sub : {"Documents", "Library/Caches", "Library/Preferences", "tmp"}) {
    EXPECT_TRUE(fs::is_directory(root_ / "new/home" / sub)) << sub;
    EXPECT_TRUE(fs::is_empty(root_ / "new/home" / sub)) << sub;  // the write check leaves nothing
  }

  writeFile(root_ / "file", "not a home");
  ns::Sandbox::setHomeForTesting(path("file"));
  // The first call's path is a plain file. The second call puts the home under a file, and then
  // the message names the parent that is in the way, not the home.
  EXPECT_EQ(startup_check::home(), "home " + path("file") + ": not a directory");
  ns::Sandbox::setHomeForTesting(path("file/home"));
  EXPECT_EQ(startup_check::home(),
            "home " + path("file/home") + ": " + path("file") + " is not a directory");

  // A home whose Library is a file cannot hold its preferences.
  fs::create_directories(root_ / "broken");
  writeFile(root_ / "broken/Library", "");
  ns::Sandbox::setHomeForTesting(path("broken"));
  EXPECT_EQ(startup_check::home(), "home " + path("broken") + ": " + path("broken/Library") + " is not a directory");

  if (::geteuid() != 0) {  // root writes anywhere
    fs::create_directories(root_ / "locked");
    ::chmod(path("locked").c_str(), 0500);
    ns::Sandbox::setHomeForTesting(path("locked/home"));
    EXPECT_EQ(startup_check::home(),
              "home " + path("locked/home") + ": cannot create " + path("locked/home") + ": Permission denied");
    ::chmod(path("locked").c_str(), 0700);
  }
}

TEST_F(StartupCheckTest, ASettingsFileIsReadAtOnceOrRefusedWithTheCause) {
  writeFile(root_ / "good.json", R"({"webapp.host": "m.zolvan.com"})");
  // This file is valid JSON and is refused only because of its 0644 mode.
  writeFile(root_ / "open.json", "{}", 0644);
  writeFile(root_ / "text.json", "webapp.host=m.zolvan.com");
  const std::pair<std::string, std::string> refused[] = {
      {"missing.json", "cannot open it: No such file or directory"},
      {"open.json", "group or others may access it (mode must be 0600 or stricter)"},
      {"text.json", "not one JSON object"},
  };
  // Every refusal starts with "settings file", then the path, then the cause after a colon.
  for (const auto& [name, cause] : refused)
    EXPECT_EQ(startup_check::settingsFile(path(name)), "settings file " + path(name) + ": " + cause);
  EXPECT_EQ(startup_check::settingsFile(path("good.json")), std::nullopt);
  // Accepting a file also loads it into the shared Settings straight away, so its value can be
  // read back with no further call.
  EXPECT_EQ(ns::Settings::shared().text("webapp.host"), "m.zolvan.com");
  EXPECT_TRUE(ns::Settings::shared().unknownFileKeys().empty());
}

// Without --settings the home's settings.json is read when it is there, and
// refused for the same causes; a missing one is fine.
TEST_F(StartupCheckTest, TheHomesSettingsFileIsRefusedLikeANamedOne) {
  fs::create_directories(root_ / "home");
  ns::Sandbox::setHomeForTesting(path("home"));
  std::string file = path("home/settings.json");
  // With no --settings and no settings.json in the home, there is nothing to refuse.
  EXPECT_EQ(startup_check::settingsFile(std::nullopt), std::nullopt);
  writeFile(file, R"({"webapp.host": "m.zolvan.com"})", 0644);
  EXPECT_EQ(startup_check::settingsFile(std::nullopt),
            "settings file " + file + ": group or others may access it (mode must be 0600 or stricter)");
  // "[]" is valid JSON and the default mode 0600 passes the mode check. The file is refused only
  // because it is an array, not an object.
  writeFile(file, "[]");
  EXPECT_EQ(startup_check::settingsFile(std::nullopt), "settings file " + file + ": not one JSON object");
  writeFile(file, R"({"webapp.host": "m.zolvan.com"})");
  EXPECT_EQ(startup_check::settingsFile(std::nullopt), std::nullopt);
  EXPECT_EQ(ns::Settings::shared().text("webapp.host"), "m.zolvan.com");
}

// Keys that name no setting are quoted as event errors quote text (control
// characters as blanks, clipped), the first 20 named one line each and the
// rest counted in one more line.
TEST_F(StartupCheckTest, UnknownSettingsKeysAreQuotedAndCounted) {
  const std::string file = path("keys.json");
  auto named = [&](const std::string& shown) {
    return "settings file " + file + ": \"" + shown + "\" is no setting; it is ignored";
  };
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::vector<std::string> expected;
  };
  std::vector<std::string> many, manyNamed;
  // The keys run from k100000 to k159999. Their equal width makes string order match insertion
  // order, so the first 20 lines are many[0] to many[19] whichever order the check lists them in.
  // The count line then covers the other 60000 - 20 = 59980 keys.
  for (int i = 0; i < 60000; ++i) many.push_back("k" + std::to_string(100000 + i));
  for (int i = 0; i < 20; ++i) manyNamed.push_back(named(many[static_cast<size_t>(i)]));
  manyNamed.push_back("settings file " + file + ": ... and 59980 more keys that are no settings; they are ignored");
  const Case cases[] = {
      {"control characters", {std::string("a\0b\x1b[2J\nc", 9)}, {named("a b [2J c")}},
      {"a long key", {std::string(100, 'x')}, {named(std::string(80, 'x') + "...")}},
      {"60,000 keys", many, manyNamed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto object = ns::Dictionary::make();
    for (const std::string& key : c.keys) object->setObject(ns::num(1), key);
    writeFile(file, ns::JSON::write(object).value());
    // Unknown keys never refuse the file; they only add lines to warnings().
    ASSERT_EQ(startup_check::settingsFile(file), std::nullopt);
    EXPECT_EQ(startup_check::warnings(), c.expected);
  }
}

// A key that names no setting is read, named in one line each, and ignored.
TEST_F(StartupCheckTest, UnknownSettingsKeysAreNamedOneLineEach) {
  // api.base is a real setting, so only "kit" and "webapp.hots" are named. They appear in key
  // order, so "kit" comes first.
  writeFile(root_ / "typo.json", R"({"webapp.hots": "m.zolvan.com", "api.base": "https://a.zolvan.com", "kit": 1})");
  ASSERT_EQ(startup_check::settingsFile(path("typo.json")), std::nullopt);
  EXPECT_EQ(startup_check::warnings(),
            (std::vector<std::string>{"settings file " + path("typo.json") + ": \"kit\" is no setting; it is ignored",
                                      "settings file " + path("typo.json") +
                                          ": \"webapp.hots\" is no setting; it is ignored"}));
}

// The web app's scheme is http (by default) or https; a token bound for a
// plain http page off loopback gets a warning.
TEST_F(StartupCheckTest, TheWebAppSchemeIsHttpOrHttpsAndPlainHttpOffLoopbackIsWarnedOf) {
  ns::Settings& settings = ns::Settings::shared();
  // With no file and no override, the default scheme is read.
  EXPECT_EQ(settings.text("webapp.scheme"), "http");
  // The match ignores case, so "HTTPS" passes. A trailing colon or an empty value is refused. The
  // message says "from the command line" because an override stands where a command-line value
  // would.
  for (const char* scheme : {"http", "https", "HTTPS"}) {
    settings.setOverrideForTesting("webapp.scheme", ns::str(scheme));
    EXPECT_EQ(startup_check::webAppScheme(), std::nullopt) << scheme;
  }
  for (const char* scheme : {"ftp", "", "https:"}) {
    settings.setOverrideForTesting("webapp.scheme", ns::str(scheme));
    EXPECT_EQ(startup_check::webAppScheme(), "webapp.scheme from the command line is neither http nor https")
        << scheme;
  }
  struct Case {
    const char* scheme;
    const char* host;
    bool warned;
  };
  const Case cases[] = {
      {"http", "127.0.0.1:8080", false}, {"http", "127.8.9.10", false},   {"http", "localhost:80", false},
      {"http", "[::1]:8080", false},     {"http", "app.localhost", false}, {"http", "m.zolvan.com", true},
      {"http", "10.0.0.2:8080", true},   {"http", "[::2]:80", true},        {"http", "localhost.zolvan.com", true},
      {"https", "m.zolvan.com", false},
      // Every form of an IPv4 address that inet_aton (and so a URL) takes.
      {"http", "127.1", false},          {"http", "127.1:8080", false},     {"http", "0x7f.1", false},
      {"http", "0x7F000001", false},     {"http", "2130706433", false},     {"http", "0177.0.0.1", false},
      {"http", "127.0.1", false},        {"http", "128.1", true},           {"http", "2130706432", false},
      {"http", "2164260865", true},      {"http", "0x80.1", true},
  };
  for (const Case& c : cases) {
    settings.setOverrideForTesting("webapp.scheme", ns::str(c.scheme));
    settings.setOverrideForTesting("webapp.host", ns::str(c.host));
    auto warnings = startup_check::warnings();
    // Every other warning source is left at a value that passes, so exactly zero or one warning is
    // expected.
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.scheme << " " << c.host;
    if (c.warned) {
      EXPECT_EQ(warnings[0].rfind("warning: the web app is loaded over plain http from a host that is not loopback", 0),
                0u);
      EXPECT_EQ(warnings[0].find(c.host), std::string::npos);  // the value is not repeated
    }
  }
}

// The events source is opened once, by the check, and handed on: a FIFO
// without a writer is opened at once, and what a writer sends after the check
// is read from that same descriptor (an open made only to check, then closed,
// would drop it, or refuse the writer).
TEST_F(StartupCheckTest, TheEventsSourceMustBeReadableAndNotADirectory) {
  writeFile(root_ / "events.jsonl", "{\"type\":\"quit\"}\n");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string source;
    std::optional<std::string> refused;
    std::string reads;  // what the descriptor handed on reads first
  };
  const std::string quit = "{\"type\":\"quit\"}\n";
  const Case cases[] = {
      {"-", std::nullopt, ""},
      {path("events.jsonl"), std::nullopt, quit},
      {path("fifo"), std::nullopt, quit},  // written to after the check
      {root_.string(), "--events " + root_.string() + ": a directory, not a file of events", ""},
      {path("missing"), "--events " + path("missing") + ": cannot open it: No such file or directory", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Starting at -2 shows that the check itself stores -1 when it refuses, rather than leaving
    // the value untouched.
    int fd = -2;
    EXPECT_EQ(startup_check::eventsSource(c.source, &fd), c.refused);
    if (c.refused) {
      EXPECT_EQ(fd, -1);
      continue;
    }
    // "-" hands on standard input, descriptor 0, without opening anything.
    if (c.source == "-") {
      EXPECT_EQ(fd, 0);
      continue;
    }
    ASSERT_GE(fd, 0);
    if (c.source == path("fifo")) {
      // The check's open is still the FIFO's reader: a writer gets in.
      int writer = ::open(c.source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(writer, 0) << std::strerror(errno);
      EXPECT_EQ(::write(writer, quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
      ::close(writer);
    }
    std::string got(quit.size(), '\0');
    // For the regular file this reads the line written before the check. For the FIFO it reads the
    // line the writer just sent.
    EXPECT_EQ(::read(fd, got.data(), got.size()), static_cast<ssize_t>(quit.size()));
    EXPECT_EQ(got, c.reads);
    ::close(fd);
  }
}

TEST_F(StartupCheckTest, ACertificateFileMustHoldPemCertificatesOnly) {
  auto made = support::Certificates::make();
  std::string ca = support::Certificates::pem(made.ca.get());
  std::string server = support::Certificates::pem(made.server.get());
  writeFile(root_ / "ca.pem", ca);
  writeFile(root_ / "chain.pem", server + ca);
  writeFile(root_ / "empty.pem", "");
  writeFile(root_ / "text.pem", "not a certificate\n");
  std::string broken = ca;
  // Ten bytes past the first newline falls inside the base64 body. Eight '!' characters, which are
  // not base64, break the block while its BEGIN and END lines stay intact.
  broken.replace(broken.find('\n') + 10, 8, "!!!!!!!!");
  writeFile(root_ / "broken.pem", broken);
  // A readable certificate first does not excuse a later block: one unreadable block refuses the
  // whole file.
  writeFile(root_ / "trailing.pem", ca + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");

  EXPECT_EQ(startup_check::certificateFile(path("ca.pem")), std::nullopt);
  EXPECT_EQ(startup_check::certificateFile(path("chain.pem")), std::nullopt);
  const std::pair<std::string, std::string> refused[] = {
      {"missing.pem", "cannot open it: No such file or directory"},
      {"empty.pem", "holds no PEM certificate"},
      {"text.pem", "holds no PEM certificate"},
      {"broken.pem", "holds a PEM block that is not a readable certificate"},
      {"trailing.pem", "holds a PEM block that is not a readable certificate"},
  };
  for (const auto& [name, cause] : refused)
    EXPECT_EQ(startup_check::certificateFile(path(name)), "--ca-file " + path(name) + ": " + cause) << name;
  // A directory fails with its own cause rather than a failure to open.
  EXPECT_EQ(startup_check::certificateFile(root_.string()), "--ca-file " + root_.string() + ": not a regular file");
}

TEST_F(StartupCheckTest, TheApiBaseMustBeHttpsWithAHostWhereverItComesFrom) {
  ns::Settings& settings = ns::Settings::shared();
  settings.setOverrideForTesting("api.base", ns::str("https://api.zolvan.com"));
  EXPECT_EQ(startup_check::apiBase(), std::nullopt);
  const char* refused[] = {"http://api.zolvan.com", "ftp://api.zolvan.com", "https:///path", "api.zolvan.com", ""};
  for (const char* base : refused) {
    settings.setOverrideForTesting("api.base", ns::str(base));
    auto why = startup_check::apiBase();
    ASSERT_TRUE(why) << base;
    EXPECT_EQ(why->rfind("api.base from the command line is not an https URL with a host", 0), 0u) << *why;
  }
  // Clearing the override makes the environment variable the source, and the message then names
  // that variable instead of the command line.
  settings.setOverrideForTesting("api.base", nullptr);
  ::setenv("ZOLVAN_API_BASE", "http://api.zolvan.com", 1);
  auto why = startup_check::apiBase();
  ASSERT_TRUE(why);
  EXPECT_EQ(why->rfind("api.base from ZOLVAN_API_BASE is not an https URL", 0), 0u) << *why;
  // Only the source is named; the rejected URL itself is left out of the message.
  EXPECT_EQ(why->find("api.zolvan.com"), std::string::npos);  // the value is not repeated
}

}  // namespace
