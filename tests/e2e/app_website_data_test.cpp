// What a page stores on the WebKit engine outlives the app, as in the
// platform's web view: a cookie with an expiry, localStorage and IndexedDB
// are there again at the next start with the same --home (a session cookie
// is not), and WebKit keeps them inside the home: none of them in the user's
// own data, cache or configuration directories. The headless engine has no storage: WebKit
// only.
#include "app_e2e_fixture.h"

namespace {

using e2etest::AppEndToEnd;

TEST_F(AppEndToEnd, WhatAPageStoresIsThereAgainAtTheNextStart) {
  if (e2etest::engineUnderTest() != "webkit") GTEST_SKIP() << "the headless engine keeps no website data";
  // The user's own directories, where WebKit would write by default.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    auto path = dir / (std::string("user-") + name);
    std::filesystem::create_directories(path);
    ::setenv(name, path.c_str(), 1);
  }
  const std::string ready = R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})";
  start({
      ready,
      R"J({"type":"eval","script":"document.cookie = 'kept=1; max-age=86400; path=/'; document.cookie = 'session=1; path=/'; localStorage.setItem('stored', 'kept'); var req = indexedDB.open('db', 1); req.onupgradeneeded = function () { req.result.createObjectStore('s'); }; req.onsuccess = function () { var t = req.result.transaction('s', 'readwrite'); t.objectStore('s').put('in idb', 'k'); t.oncomplete = function () { window.idbDone = 'done'; }; }; 'set'"})J",
      R"({"type":"wait","ms":1000})",
      R"J({"type":"eval","script":"'idb ' + window.idbDone"})J",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  ASSERT_TRUE(hasLine("eval idb done")) << out();
  start({
      ready,
      R"J({"type":"eval","script":"'cookies ' + document.cookie.split('; ').sort().join(',')"})J",
      R"J({"type":"eval","script":"'local ' + localStorage.getItem('stored')"})J",
      R"J({"type":"eval","script":"var req = indexedDB.open('db', 1); req.onsuccess = function () { var g = req.result.transaction('s').objectStore('s').get('k'); g.onsuccess = function () { window.idbRead = g.result; }; }; 'reading'"})J",
      R"({"type":"wait","ms":1000})",
      R"J({"type":"eval","script":"'idb ' + window.idbRead"})J",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  EXPECT_TRUE(hasLine("eval cookies kept=1")) << out();
  EXPECT_TRUE(hasLine("eval local kept")) << out();
  EXPECT_TRUE(hasLine("eval idb in idb")) << out();
  for (const auto& [name, value] : saved) {
    auto path = dir / (std::string("user-") + name);
    // WebKit's default places for a session's data and caches; the
    // sandbox's run-time notes (".flatpak") and libraries' caches (fonts,
    // shaders) are not the pages' data.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
      std::string text = entry.path().filename().string();
      for (const char* name : {"webkitgtk", "cookies", "localstorage", "IndexedDB", "WebKitCache", "storage"})
        EXPECT_EQ(text.find(name), std::string::npos) << entry.path();
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "home" / "Library" / "WebKit" / "cookies.sqlite"));
}

}  // namespace
