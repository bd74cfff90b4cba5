/*
 * Tests the shared settings store, which merges several sources for each key, later ones winning:
 * built-in defaults from a resources file, a JSON file in the sandbox home or one given
 * explicitly, environment variables named after the key, command-line values, and test overrides.
 * The fixture points the resources directory and sandbox home at a temporary tree and writes known
 * defaults. Because the store is one shared object, SetUp and TearDown reset the environment, the
 * explicit file and the overrides. The tests cover which files are trusted by mode, owner and
 * kind, how mistyped values are refused and logged without their text, how texts are read as
 * numbers, flags and lists, and the forms of the shipped defaults.
 */
#include "platform/foundation/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/foundation/bundle.h"
#include "platform/foundation/json.h"
#include "platform/foundation/sandbox.h"
#include "zolvan_paths.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using ns::Settings;

// Writes the text over any old content, then sets the mode explicitly, since the stream's own mode
// depends on the umask; the inner block closes the stream before chmod runs.
void writeFile(const fs::path& path, const std::string& text, mode_t mode) {
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
  ::chmod(path.c_str(), mode);
}

// A private home and resources directory with known defaults.
class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    fs::create_directories(root_ / "resources");
    home_ = root_ / "home";
    // hosts holds a padded entry, so list reads can be shown to trim it.
    writeFile(root_ / "resources" / "settings.json",
              R"({"k": "default", "n": 7, "flag": true, "hosts": ["a.com", " b.com "], "secret": "s3cr3t-default"})",
              0644);
    ns::Bundle::setResourcesDirectoryForTesting((root_ / "resources").string());
    ns::Sandbox::setHomeForTesting(home_.string());
    ns::Sandbox::home();  // made with mode 0700
    for (const char* v : {"ZOLVAN_K", "ZOLVAN_N", "ZOLVAN_FLAG", "ZOLVAN_HOSTS", "ZOLVAN_LOOSE"}) ::unsetenv(v);
    // Drops any explicit file and overrides left by an earlier test, since the store outlives each
    // fixture.
    settings().useSettingsFile(std::nullopt);
    settings().clearOverridesForTesting();
  }
  void TearDown() override {
    for (const char* v : {"ZOLVAN_K", "ZOLVAN_N", "ZOLVAN_FLAG", "ZOLVAN_HOSTS", "ZOLVAN_LOOSE"}) ::unsetenv(v);
    settings().useSettingsFile(std::nullopt);
    settings().clearOverridesForTesting();
    ns::Bundle::setResourcesDirectoryForTesting("");
    ns::Sandbox::setHomeForTesting(std::nullopt);
    // Reloads with the real resources and home so that later tests start from them.
    settings().reload();
  }
  static Settings& settings() { return Settings::shared(); }
  fs::path homeFile() const { return home_ / "settings.json"; }

  fs::path root_, home_;
  TempDir scratch_{"zolvan-settings"};
};

TEST_F(SettingsTest, EachSourceOverridesTheOnesBefore) {
  EXPECT_EQ(settings().text("k"), "default");
  writeFile(homeFile(), R"({"k": "file"})", 0600);
  // The file is read on reload, while the environment changes below take effect without one.
  settings().reload();
  EXPECT_EQ(settings().text("k"), "file");
  ::setenv("ZOLVAN_K", "environment", 1);
  EXPECT_EQ(settings().text("k"), "environment");
  settings().setCommandLineValue("k", "command line");
  EXPECT_EQ(settings().text("k"), "command line");
  settings().setOverrideForTesting("k", ns::str("test"));
  EXPECT_EQ(settings().text("k"), "test");
  // Clearing the override with null leaves the environment value as the answer here.
  settings().setOverrideForTesting("k", nullptr);
  EXPECT_EQ(settings().text("k"), "environment");
  ::unsetenv("ZOLVAN_K");
  EXPECT_EQ(settings().text("k"), "file");
  // Keys the file does not name keep their defaults.
  EXPECT_EQ(settings().number("n"), 7);
}

// Each case rewrites the home file, or a symlink to a target, and reloads; only the cases with a
// regular file of mode 0600 or 0400 holding one JSON object are used.
TEST_F(SettingsTest, HomeFileIsReadOnlyWhenPrivateAndOurs) {
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    bool symlink;
    std::string expected;
  };
  const Case cases[] = {
      {"0600", R"({"k": "file"})", 0600, false, "file"},
      {"0400", R"({"k": "file"})", 0400, false, "file"},
      {"0644: others may read it", R"({"k": "file"})", 0644, false, "default"},
      {"0640: the group may read it", R"({"k": "file"})", 0640, false, "default"},
      {"0602: others may write it", R"({"k": "file"})", 0602, false, "default"},
      {"a symbolic link to a 0600 file", R"({"k": "file"})", 0600, true, "default"},
      {"not a JSON object", R"(["k", "file"])", 0600, false, "default"},
      {"not JSON", R"({"k": )", 0600, false, "default"},
  };
  for (const auto& c : cases) {
    // Both paths are removed first, so a symlink case and the next plain case never see each
    // other's files.
    fs::remove(homeFile());
    fs::remove(root_ / "target.json");
    if (c.symlink) {
      writeFile(root_ / "target.json", c.content, c.mode);
      fs::create_symlink(root_ / "target.json", homeFile());
    } else {
      writeFile(homeFile(), c.content, c.mode);
    }
    settings().reload();
    EXPECT_EQ(settings().text("k"), c.expected) << c.name;
    // A refused file never disturbs the defaults.
    EXPECT_EQ(settings().number("n"), 7) << c.name;  // the defaults stay
  }
  if (::geteuid() == 0) {
    // Only root can give a file away: a 0600 file of another user is refused.
    writeFile(homeFile(), R"({"k": "file"})", 0600);
    ASSERT_EQ(::chown(homeFile().c_str(), 65534, 65534), 0);
    settings().reload();
    EXPECT_EQ(settings().text("k"), "default");
  }
  fs::remove(homeFile());
  // A directory at the file's path is refused as well.
  fs::create_directory(homeFile());  // a directory in its place
  settings().reload();
  EXPECT_EQ(settings().text("k"), "default");
}

TEST_F(SettingsTest, AnExplicitFileReplacesTheHomeFile) {
  writeFile(homeFile(), R"({"k": "home", "n": 1})", 0600);
  writeFile(root_ / "given.json", R"({"k": "given"})", 0600);
  // An explicit file passes the same checks as the home file.
  settings().useSettingsFile((root_ / "given.json").string());
  EXPECT_EQ(settings().text("k"), "given");
  EXPECT_EQ(settings().number("n"), 7);  // the home file is not read at all
  writeFile(root_ / "open.json", R"({"k": "open"})", 0644);
  settings().useSettingsFile((root_ / "open.json").string());
  EXPECT_EQ(settings().text("k"), "default");  // refused like the home file
  settings().useSettingsFile((root_ / "missing.json").string());
  EXPECT_EQ(settings().text("k"), "default");
  settings().useSettingsFile(std::nullopt);
  // Dropping the explicit file brings the home file back.
  EXPECT_EQ(settings().text("k"), "home");
}

TEST_F(SettingsTest, AnExplicitFileThatCannotBeUsedSaysWhy) {
  writeFile(root_ / "good.json", R"({"k": "given"})", 0600);
  writeFile(root_ / "open.json", R"({"k": "open"})", 0644);
  writeFile(root_ / "array.json", R"(["k"])", 0600);
  fs::create_directory(root_ / "dir.json");
  const std::pair<const char*, std::string> cases[] = {
      {"missing.json", "cannot open it: No such file or directory"},
      {"open.json", "group or others may access it (mode must be 0600 or stricter)"},
      {"array.json", "not one JSON object"},
      {"dir.json", "a directory, not a file"},
  };
  for (const auto& [name, why] : cases) {
    // useSettingsFile returns the refusal reason as text, or nullopt on success; a refused file
    // leaves the defaults in force.
    EXPECT_EQ(settings().useSettingsFile((root_ / name).string()), why) << name;
    EXPECT_EQ(settings().text("k"), "default") << name;
  }
  EXPECT_EQ(settings().useSettingsFile((root_ / "good.json").string()), std::nullopt);
  EXPECT_EQ(settings().text("k"), "given");
  EXPECT_EQ(settings().originOf("k"), "the settings file " + (root_ / "good.json").string());
  EXPECT_EQ(settings().originOf("n"), "the built-in defaults");
  ::setenv("ZOLVAN_K", "environment", 1);
  EXPECT_EQ(settings().originOf("k"), "ZOLVAN_K");
  settings().setCommandLineValue("k", "command line");
  EXPECT_EQ(settings().originOf("k"), "the command line");
  // An unknown key has an empty origin.
  EXPECT_EQ(settings().originOf("missing"), "");
}

// A value of another kind than its default is refused by its key, once, and
// the default is used; the value itself never reaches the log.
TEST_F(SettingsTest, MistypedValuesAreRefusedByKeyAndTheDefaultIsUsed) {
  writeFile(homeFile(),
            R"({"k": 5, "n": "seven-31a", "flag": "maybe-31a", "hosts": ["a", 2], "free": "any-31a", "secret": "x"})",
            0600);
  // Standard error is captured so the log lines can be checked.
  testing::internal::CaptureStderr();
  settings().reload();
  EXPECT_EQ(settings().text("k"), "default");
  EXPECT_EQ(settings().number("n"), 7);
  EXPECT_TRUE(settings().boolean("flag"));
  EXPECT_EQ(settings().list("hosts"), (std::vector<std::string>{"a.com", "b.com"}));
  EXPECT_EQ(settings().text("free"), "any-31a");  // no default: any kind
  EXPECT_EQ(settings().text("secret"), "x");      // the right kind stays
  ::setenv("ZOLVAN_N", "eight-31a", 1);
  // The bad environment value is read three times but must be logged once; the "31a" marker in
  // every bad value lets the test prove that no value text reached the log.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(settings().number("n"), 7);
  std::string log = testing::internal::GetCapturedStderr();
  std::string file = homeFile().string();
  for (const std::string& line : {file + ": the value of k is not a text; the default is used",
                                  file + ": the value of n is not a number; the default is used",
                                  file + ": the value of flag is not true or false; the default is used",
                                  file + ": the value of hosts is not a list of texts; the default is used",
                                  std::string("ZOLVAN_N is not a number; the default is used")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("31a"), std::string::npos) << log;
  size_t environmentLines = 0;
  for (size_t at = log.find("ZOLVAN_N is not"); at != std::string::npos; at = log.find("ZOLVAN_N is not", at + 1))
    ++environmentLines;
  EXPECT_EQ(environmentLines, 1u);
}

TEST_F(SettingsTest, ReadsNumbersFlagsAndListsFromEverySource) {
  EXPECT_EQ(settings().text("n"), "7");
  EXPECT_EQ(settings().list("hosts"), (std::vector<std::string>{"a.com", "b.com"}));
  EXPECT_TRUE(settings().boolean("flag"));
  EXPECT_EQ(settings().text("missing"), "");
  EXPECT_FALSE(settings().has("missing"));
  EXPECT_EQ(settings().number("missing", 3.5), 3.5);
  EXPECT_TRUE(settings().list("missing").empty());

  struct Case {
    const char* value;
    double number;  // with fallback -1
    int flag;       // with fallback: -1 when neither
  };
  // Worked reads: " 10 " gives 10, "+4" gives 4, "1e3" gives 1000, while "12px", "nan" and "" are
  // refused as numbers; "1" and "0" are both numbers and flags, and "Yes" and "no" are flags only.
  const Case cases[] = {{"2.5", 2.5, -1}, {" 10 ", 10, -1},  {"+4", 4, -1},     {"1", 1, 1},     {"0", 0, 0},
                        {"true", -1, 1},  {"FALSE", -1, 0}, {"Yes", -1, 1},    {"no", -1, 0},   {"abc", -1, -1},
                        {"1e3", 1000, -1}, {"nan", -1, -1}, {"12px", -1, -1}, {"", -1, -1}};
  for (const auto& c : cases) {
    // "loose" has no built-in default: its reads fall back to the caller's.
    ::setenv("ZOLVAN_LOOSE", c.value, 1);
    EXPECT_EQ(settings().number("loose", -1), c.number) << c.value;
    bool fallbackTrue = settings().boolean("loose", true), fallbackFalse = settings().boolean("loose", false);
    // A flag is taken as read only when both fallbacks give the same answer; when they differ the
    // value was refused, coded -1.
    EXPECT_EQ(fallbackTrue == fallbackFalse ? (fallbackTrue ? 1 : 0) : -1, c.flag) << c.value;
    // "n" and "flag" have defaults (7, true): a value of another kind is
    // refused and the default is used.
    ::setenv("ZOLVAN_N", c.value, 1);
    ::setenv("ZOLVAN_FLAG", c.value, 1);
    // With a built-in default, a refused value gives 7 rather than the caller's -1.
    EXPECT_EQ(settings().number("n", -1), c.number == -1 ? 7 : c.number) << c.value;
    EXPECT_EQ(settings().boolean("flag", false), c.flag == -1 ? true : c.flag == 1) << c.value;
  }
  ::unsetenv("ZOLVAN_LOOSE");
  ::setenv("ZOLVAN_HOSTS", " x.com, ,y.com,", 1);
  // A comma-separated variable is split and trimmed, and empty items are dropped: " x.com,
  // ,y.com," gives two items.
  EXPECT_EQ(settings().list("hosts"), (std::vector<std::string>{"x.com", "y.com"}));
  settings().setOverrideForTesting("hosts", ns::array({ns::str("z.com")}));
  EXPECT_EQ(settings().list("hosts"), (std::vector<std::string>{"z.com"}));
  // With a single item, text answers that item.
  EXPECT_EQ(settings().text("hosts"), "z.com");
}

TEST_F(SettingsTest, DescribeNamesKeysAndSourcesButNoValues) {
  settings().setOverrideForTesting("secret", ns::str("s3cr3t-override"));
  std::string text = settings().describe();
  // Keys are named with their source, while the override's text and k's quoted default text must
  // not appear.
  EXPECT_NE(text.find("secret (override)"), std::string::npos);
  EXPECT_NE(text.find("k (default)"), std::string::npos);
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(text.find("default\""), std::string::npos);
}

TEST(SettingsNames, EnvironmentNameIsUpperCaseWithUnderscores) {
  // After the prefix, dots become underscores and letters become upper case.
  EXPECT_EQ(Settings::environmentName("api.caFile"), "ZOLVAN_API_CAFILE");
  EXPECT_EQ(Settings::environmentName("webapp.host"), "ZOLVAN_WEBAPP_HOST");
  EXPECT_EQ(Settings::environmentName("kit.wechat.installed"), "ZOLVAN_KIT_WECHAT_INSTALLED");
}

// The built-in defaults that ship with the app have the forms the app needs.
TEST(SettingsDefaults, ShippedValuesHaveTheirForms) {
  // Reads the defaults file from the source tree, not the test's temporary resources.
  std::ifstream in(ZOLVAN_SOURCE_RESOURCES "/settings.json", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto defaults = ns::as<ns::Dictionary>(ns::JSON::parse(text));
  ASSERT_TRUE(defaults);
  // A missing or non-text value becomes a placeholder that no pattern accepts.
  auto value = [&](const char* key) { return ns::textOf(defaults->objectForKey(key)).value_or("<not a text>"); };
  const std::pair<const char*, const char*> forms[] = {
      {"api.basicCredential", "^[A-Za-z0-9+/]{28}$"},
      {"api.base", "^https://[^/]+$"},
      {"api.caFile", "^$"},
      {"webapp.host", "^[A-Za-z0-9.-]+(:[0-9]+)?$"},
      {"stat.appId", "^[0-9a-f]{10}$"},
      {"share.appKey", "^[0-9a-f]{12}$"},
      {"weibo.appKey", "^[0-9]{10}$"},
      {"weibo.appSecret", "^[0-9a-f]{32}$"},
      {"weibo.redirectUri", "^https://[^/]*zolvan\\.com/.*"},
      {"wechat.appId", "^wx[0-9a-f]{16}$"},
      {"wechat.appSecret", "^[0-9a-f]{32}$"},
      {"qq.appId", "^[0-9]{10}$"},
      {"qq.appKey", "^[A-Za-z0-9]{16}$"},
      {"amap.apiKey", "^[0-9a-f]{32}$"},
      {"push.apiKey", "^[A-Za-z0-9]{24}$"},
      {"alipay.scheme", "^customerv2$"},
      {"unionpay.scheme", "^UPPZolVan$"},
      {"platform.domain", "^zolvan\\.com$"},
      {"baidu.domain", "^baidu\\.com$"},
  };
  // regex_match needs the whole value to fit the pattern.
  for (const auto& [key, form] : forms) EXPECT_TRUE(std::regex_match(value(key), std::regex(form))) << key;
  auto unionpay = ns::as<ns::Array>(defaults->objectForKey("unionpay.domains"));
  ASSERT_TRUE(unionpay);
  EXPECT_GT(unionpay->count(), 0u);
  // The post timeout must be exactly 10 seconds; the other timeout need only be positive.
  EXPECT_EQ(ns::as<ns::Number>(defaults->objectForKey("http.postTimeoutSeconds"))->doubleValue(), 10);
  EXPECT_GT(ns::as<ns::Number>(defaults->objectForKey("http.timeoutSeconds"))->doubleValue(), 0);
}

}  // namespace
