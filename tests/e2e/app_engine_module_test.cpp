// The WebKit engine is a module the app loads only when it is chosen:
// --version, --help and a run on Duktape load none of WebKit, GTK or their
// drawing libraries; a run on WebKit maps the module; a module that cannot be
// loaded stops the start with one line, as a missing display does.
#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/app_e2e_fixture.h"

namespace {

using e2etest::AppEndToEnd;

// The engine's module and the libraries only it brings in.
constexpr std::array<const char*, 7> kWebKitLibraries = {
    "libzolvan_webkit_engine.so", "libwebkitgtk-6.0", "libjavascriptcoregtk", "libgtk-4",
    "libcairo",                   "libpango",         "libgdk_pixbuf"};

std::vector<std::string> webKitLibrariesIn(const std::string& text) {
  std::vector<std::string> found;
  for (const char* name : kWebKitLibraries)
    if (text.find(name) != std::string::npos) found.push_back(name);
  return found;
}

TEST_F(AppEndToEnd, VersionAndHelpLoadNothingOfWebKit) {
  for (const char* option : {"--version", "--help"}) {
    SCOPED_TRACE(option);
    // The dynamic loader names every library it opens on standard error.
    ASSERT_EQ(e2etest::runApp({option}, {"LD_DEBUG=files"}, dir / "err.txt", pid), 0);
    EXPECT_EQ(finish(), 0);
    ASSERT_NE(err().find("libc.so"), std::string::npos) << "the loader named no library";
    EXPECT_EQ(webKitLibrariesIn(err()), std::vector<std::string>{}) << err();
  }
}

TEST_F(AppEndToEnd, TheWebKitModuleIsMappedOnlyOnTheWebKitEngine) {
  start({R"({"type":"waitFor","trace":"page loaded","timeoutMs":30000})"});
  ASSERT_TRUE(outputShows("page loaded ")) << out() << err();
  std::string maps = e2etest::readFile("/proc/" + std::to_string(pid) + "/maps");
  ASSERT_FALSE(maps.empty());
  if (e2etest::engineUnderTest() == "webkit") {
    EXPECT_NE(maps.find("/libzolvan_webkit_engine.so"), std::string::npos);
    EXPECT_NE(maps.find("libwebkitgtk-6.0"), std::string::npos);
  } else {
    EXPECT_EQ(webKitLibrariesIn(maps), std::vector<std::string>{});
  }
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(finish(), 0);
}

TEST_F(AppEndToEnd, AWebKitModuleThatCannotBeLoadedStopsTheStartWithOneLine) {
  std::filesystem::path notAModule = dir / "libzolvan_webkit_engine.so";
  std::ofstream(notAModule) << "not a shared object\n";
  struct Case {
    const char* name;
    std::filesystem::path module;
    std::string said;
  };
  const Case cases[] = {
      {"missing", dir / "missing.so",
       "zolvan_app: the WebKit engine's module " + (dir / "missing.so").string() + " is missing"},
      {"not a module", notAModule, "zolvan_app: the WebKit engine's module cannot be loaded: " + notAModule.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(e2etest::runApp({"--home", (dir / "home").string(), "--webapp-host", standIn.webAppHost(),
                               "--api-base", standIn.apiBase(), "--ca-file", standIn.caFile(), "--engine", "webkit"},
                              {"ZOLVAN_WEBKIT_ENGINE_MODULE=" + c.module.string()}, dir / "err.txt", pid),
              0);
    int status = finish();
    std::vector<std::string> lines = appErrors();
    if (lines.size() == 1 && lines[0].find("this build has no WebKit engine") != std::string::npos)
      GTEST_SKIP() << "this build has no WebKit engine";
    EXPECT_EQ(status, 2);
    ASSERT_EQ(lines.size(), 1u) << err();
    EXPECT_EQ(lines[0].rfind(c.said, 0), 0u) << lines[0];
  }
}

}  // namespace
