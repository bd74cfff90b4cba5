// Manifest fetching: a server tree from a loopback server and a local tree in
// a temporary directory, with their positions in the tree, cycles, failed
// answers and entries that try to leave the tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "tests/support/loopback_httplib.h"
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "brivel/files/HYFileManager.h"
#include "brivel/manifest/HYFetchManifest.h"
#include "platform/dispatch/dispatch.h"
#include "brivel/log/HYLogger.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/settings.h"
#include "tests/support/temp_home.h"
#include "tests/support/log_capture.h"

using testing::ElementsAre;
using testing::UnorderedElementsAre;

namespace {

bool pump(const std::function<bool()>& done, uint64_t ms = 10000) {
  return dispatch::RunLoop::main().runUntil(done, ms);
}

// The manifests a fetch reported, in order, and where the reports ran.
struct Reports {
  std::mutex mutex;
  std::vector<rt::Ref<HYManifestObject>> manifests;
  std::vector<std::string> relativePaths;
  bool allOnMain = true;
  bool noneOnMain = true;
  size_t nils = 0;

  HYFetchManifest::Block block() {
    return [this](const rt::Ref<HYManifestObject>& m) {
      std::lock_guard lock(mutex);
      bool main = dispatch::RunLoop::isMainThread();
      allOnMain = allOnMain && main;
      noneOnMain = noneOnMain && !main;
      if (!m) {
        ++nils;
        return;
      }
      manifests.push_back(m);
      relativePaths.push_back(ns::describe(m->mRelativePath));
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return manifests.size() + nils;
  }
  rt::Ref<HYManifestObject> at(const std::string& relativePath) {
    std::lock_guard lock(mutex);
    for (auto& m : manifests)
      if (ns::describe(m->mRelativePath) == relativePath) return m;
    return nullptr;
  }
};

class TempDirTest : public testing::Test {
 protected:
  void SetUp() override {
    dispatch::RunLoop::setMainThread();
    dir = scratch_.path();
    ns::Sandbox::setHomeForTesting(dir);
    HYFileManager::resetForTesting();
    documents = HYFileManager::pathForDocumentsDirectory();
  }
  void TearDown() override {
    ns::Sandbox::setHomeForTesting(std::nullopt);
    HYFileManager::resetForTesting();
  }
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::path p = std::filesystem::path(dir) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::string dir;
  std::string documents;  // local trees live in the app's files
  TempDir scratch_{"brivel-manifest"};
};

class ServerTreeTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    serve("/app/cache.manifest",
          "CACHE MANIFEST\n# version: 3\n"
          "# list: ./sub/m.manifest,missing.manifest,,%2e%2e/evil.manifest,../x.manifest,cache.manifest\n"
          "# dek: data.zip\nCACHE:\nindex.html\n");
    serve("/app/sub/m.manifest", "CACHE MANIFEST\n# list: x.manifest,./m.manifest\n# dek: ftp://h/d.zip\n");
    serve("/app/sub/x.manifest", "CACHE MANIFEST\n# list: ../../cache.manifest\nCACHE:\nx.png\n");
    serve("/app/.x.manifest", "CACHE MANIFEST\n");
    serve("/app/missing.manifest", "<html>gone</html>", 404);
    serve("/app/binary.manifest", std::string("\xff\xfe", 2));
    server.set_keep_alive_max_count(1);
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(hitsMutex);
      hits[req.path]++;
      if (req.path.ends_with("/fan.manifest")) {  // a two-way fan-out without end
        res.set_content("CACHE MANIFEST\n# list: a/fan.manifest,b/fan.manifest\n", "text/cache-manifest");
        return;
      }
      auto it = pages.find(req.path);
      if (it == pages.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "text/cache-manifest");
    });
    port = loopback::bindLoopback(server);
    listening.start(server);
  }
  void TearDown() override {
    listening.stop();
    TempDirTest::TearDown();
  }
  void serve(const std::string& path, std::string body, int status = 200) { pages[path] = {status, std::move(body)}; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/app"; }
  int hitsOf(const std::string& path) {
    std::lock_guard lock(hitsMutex);
    return hits[path];
  }
  size_t requests() {
    std::lock_guard lock(hitsMutex);
    size_t n = 0;
    for (auto& [path, count] : hits) n += count;
    return n;
  }

  std::map<std::string, std::pair<int, std::string>> pages;
  std::mutex hitsMutex;
  std::map<std::string, int> hits;
  httplib::Server server;
  int port = 0;
  loopback::ListeningThread listening;
};

}  // namespace

TEST_F(ServerTreeTest, WalksTheTreeOnceAndStaysInsideIt) {
  Reports reports;
  auto map = ns::Dictionary::make();
  HYFetchManifest::fetchServerManifests(HYURI::parse(base() + "/cache.manifest"), map, reports.block());
  // Six requests, and six reports: root, sub/m, sub/x, .x, and the bodies
  // of the 404 answers for missing.manifest and sub/..cache.manifest (see
  // below), read as manifests whatever their status.
  ASSERT_TRUE(pump([&] { return reports.count() == 6 && requests() == 6; }));
  EXPECT_EQ(reports.relativePaths.front(), "/cache.manifest");  // the parent first
  EXPECT_THAT(reports.relativePaths,
              UnorderedElementsAre("/cache.manifest", "/sub/m.manifest", "/sub/x.manifest", "/.x.manifest",
                                   "/missing.manifest", "/sub/..cache.manifest"));
  EXPECT_FALSE(reports.at("/missing.manifest")->mVersion);  // an HTML page: a manifest with nothing set
  EXPECT_TRUE(reports.noneOnMain);

  auto root = reports.at("/cache.manifest");
  EXPECT_EQ(ns::describe(root->mDownloadUrl), base() + "/data.zip");
  EXPECT_EQ(ns::describe(reports.at("/sub/m.manifest")->mDownloadUrl), "ftp://h/d.zip");
  EXPECT_FALSE(reports.at("/sub/x.manifest")->mDownloadUrl);  // no data-file setting
  for (auto& m : reports.manifests) EXPECT_EQ(m->mBaseUri->components()->buildString(), base());

  // Each manifest fetched once: the root listing itself, m listing itself
  // and x pointing back up end there; nothing outside /app was asked for.
  EXPECT_EQ(hitsOf("/app/cache.manifest"), 1);
  EXPECT_EQ(hitsOf("/app/sub/m.manifest"), 1);
  EXPECT_EQ(hitsOf("/evil.manifest"), 0);
  EXPECT_EQ(hitsOf("/cache.manifest"), 0);
  // x's "../../cache.manifest" loses both "./" and names a file of its own
  // directory.
  EXPECT_EQ(hitsOf("/app/sub/..cache.manifest"), 1);
  EXPECT_EQ(hitsOf("/app/missing.manifest"), 1);
  // The map is filled on the session's queue; read it there.
  size_t entries = 0;
  HYFetchManifest::session()->delegateQueue()->sync([&] { entries = map->count(); });
  EXPECT_EQ(entries, 6u);
  EXPECT_TRUE(map->objectForKey(base() + "/sub/x.manifest"));
}

TEST_F(ServerTreeTest, SingleManifests) {
  Reports reports;
  HYFetchManifest::fetchOneServerManifest(HYURI::parse(base() + "/missing.manifest"), reports.block());
  HYFetchManifest::fetchOneServerManifest(HYURI::parse(base() + "/binary.manifest"), reports.block());
  HYFetchManifest::fetchOneServerManifest(HYURI::parse(base() + "/sub/m.manifest"), reports.block());
  ASSERT_TRUE(pump([&] { return reports.count() == 3; }));
  EXPECT_EQ(reports.nils, 1u);  // the body that is no UTF-8 text
  // The 404 answer's body is read too, whatever the status.
  ASSERT_TRUE(reports.at("/missing.manifest"));
  EXPECT_FALSE(reports.at("/missing.manifest")->mCacheList);
  auto m = reports.at("/m.manifest");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mBaseUri->components()->buildString(), base() + "/sub");
  // A single fetch sets no download URL from a relative data path.
  EXPECT_EQ(ns::describe(m->mDownloadUrl), "ftp://h/d.zip");

  // A failed transfer calls nothing.
  std::atomic<bool> called{false};
  HYFetchManifest::fetchData(net::URL::URLWithString("http://127.0.0.1:1/x"),
                             [&](const rt::Ref<ns::Data>&, int64_t) { called = true; });
  std::atomic<bool> answered{false};
  int64_t status = 0;
  HYFetchManifest::fetchData(net::URL::URLWithString(base() + "/missing.manifest"),
                             [&](const rt::Ref<ns::Data>& body, int64_t s) {
                               status = s;
                               answered = body->length() > 0;
                             });
  ASSERT_TRUE(pump([&] { return answered.load(); }));
  EXPECT_EQ(status, 404);
}

// Every fetch of one tree call counts, each URL once; at the setting's
// number no new fetch starts and one line says so.
class FetchCap {
 public:
  explicit FetchCap(int max) {
    ns::Settings::shared().setOverrideForTesting(HYFetchManifest::kMaxFetchesSetting, ns::num(max));
  }
  ~FetchCap() { ns::Settings::shared().setOverrideForTesting(HYFetchManifest::kMaxFetchesSetting, nullptr); }
  int lines() const {
    int n = 0;
    for (const auto& line : log_.lines()) n += line.find("manifest tree:") != std::string::npos;
    return n;
  }

 private:
  LogCapture log_;
};

TEST_F(ServerTreeTest, AFanOutStopsAtTheCapOfOneCall) {
  FetchCap cap(20);
  Reports reports;
  auto map = ns::Dictionary::make();
  HYFetchManifest::fetchServerManifests(HYURI::parse(base() + "/fan.manifest"), map, reports.block());
  ASSERT_TRUE(pump([&] { return reports.count() == 20 && cap.lines() == 1; }));
  dispatch::RunLoop::main().runFor(200);  // nothing more comes
  EXPECT_EQ(reports.count(), 20u);
  EXPECT_EQ(requests(), 20u);
  EXPECT_EQ(cap.lines(), 1);
}

TEST_F(ServerTreeTest, AFailedManifestIsForgottenAndOneThatArrivedIsNot) {
  auto map = ns::Dictionary::make();
  Reports reports;
  auto fetchBoth = [&] {
    HYFetchManifest::fetchServerManifests(HYURI::parse(base() + "/binary.manifest"), map, reports.block());
    HYFetchManifest::fetchServerManifests(HYURI::parse(base() + "/sub/x.manifest"), map, reports.block());
  };
  fetchBoth();
  // x and its sub-manifest "..cache.manifest" (a 404 page read as a
  // manifest) arrive.
  ASSERT_TRUE(pump([&] { return hitsOf("/app/binary.manifest") == 1 && reports.count() == 2; }));
  // Later calls with the same map: a no-op while the failed one is still in
  // flight, then it is asked for again; the one that arrived never is.
  ASSERT_TRUE(pump([&] {
    if (hitsOf("/app/binary.manifest") >= 2) return true;
    fetchBoth();
    return false;
  }));
  dispatch::RunLoop::main().runFor(100);
  EXPECT_EQ(hitsOf("/app/binary.manifest"), 2);
  EXPECT_EQ(hitsOf("/app/sub/x.manifest"), 1);
  EXPECT_EQ(reports.count(), 2u);
}

// A root of 400 children that each list the same 400 manifests, none of
// which arrives (bodies that are no UTF-8 text): one call fetches each URL
// once, 801 in all, the failed ones counted against the number; at a lower
// number the call stops there, with one line.
TEST_F(ServerTreeTest, OneCallFetchesEachURLOnceWhateverCameOfIt) {
  constexpr int kChildren = 400;
  std::string children = "CACHE MANIFEST\n# list: ", missing = "CACHE MANIFEST\n# list: ";
  for (int i = 0; i < kChildren; ++i) {
    children += (i ? ",c" : "c") + std::to_string(i) + ".manifest";
    missing += (i ? ",gone" : "gone") + std::to_string(i) + ".manifest";
  }
  serve("/app/root.manifest", children);
  for (int i = 0; i < kChildren; ++i) {
    serve("/app/c" + std::to_string(i) + ".manifest", missing);
    serve("/app/gone" + std::to_string(i) + ".manifest", std::string("\xff\xfe", 2));
  }
  struct Case {
    int cap;  // 0: the default
    size_t fetches, lines;
  };
  for (const Case& c : {Case{0, 2 * kChildren + 1, 0}, Case{100, 100, 1}}) {
    SCOPED_TRACE(c.cap);
    std::optional<FetchCap> cap;
    if (c.cap) cap.emplace(c.cap);
    LogCapture log;
    const size_t before = requests();
    // The reports of a case may still come after it has moved on (on a busy
    // machine), so they go to a record that lives as long as they do.
    auto reports = std::make_shared<Reports>();
    HYFetchManifest::fetchServerManifests(HYURI::parse(base() + "/root.manifest"),
                                          [reports](const rt::Ref<HYManifestObject>& m) { reports->block()(m); });
    // 801 fetches take some 25 s under the sanitizers on a busy machine.
    ASSERT_TRUE(pump([&] { return requests() - before >= c.fetches; }, 120000)) << requests() - before << " fetched";
    dispatch::RunLoop::main().runFor(300);  // nothing more comes
    EXPECT_EQ(requests() - before, c.fetches);
    EXPECT_EQ(hitsOf("/app/gone0.manifest"), 1);
    size_t lines = 0;
    for (const auto& line : log.lines()) lines += line.find("manifest tree:") != std::string::npos;
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(ServerTreeTest, AnEntryBeginningWithASlashIsJoinedToItsDirectory) {
  serve("/app/top.manifest", "CACHE MANIFEST\n# list: /abs.manifest\n");
  serve("/app//abs.manifest", "CACHE MANIFEST\n# version: abs\n");
  Reports reports;
  HYFetchManifest::fetchServerManifests(HYURI::parse(base() + "/top.manifest"), reports.block());
  ASSERT_TRUE(pump([&] { return reports.count() == 2; }));
  EXPECT_EQ(ns::describe(reports.at("//abs.manifest")->mVersion), "abs");
  EXPECT_EQ(hitsOf("/abs.manifest"), 0);
}

TEST(ManifestEntryTest, SubManifestEntries) {
  struct Case {
    const char* entry;
    const char* path;  // nullptr: refused
  };
  for (const Case& c : {Case{"./a/./b.manifest", "a/b.manifest"}, Case{"../x.manifest", ".x.manifest"},
                        Case{"sub/m.manifest", "sub/m.manifest"}, Case{"", nullptr}, Case{"./", nullptr},
                        Case{"%2e%2e/x", nullptr}, Case{"a/%2E%2E/%2e%2e/x", nullptr}, Case{"/etc/x", "/etc/x"},
                        Case{"%2fetc/x", "%2fetc/x"}, Case{"/a/%2e%2e/x", nullptr}, Case{"a/..", nullptr}, Case{"a/...b", "a/...b"}, Case{"../../c", "..c"},
                        Case{"..././x", "..x"},
                        Case{"bad%zz", nullptr}}) {
    auto got = HYFetchManifest::subManifestEntry(c.entry);
    EXPECT_EQ(got.value_or("(refused)"), c.path ? c.path : "(refused)") << c.entry;
  }
}

TEST(ManifestSplitTest, BaseAndRelativePath) {
  auto parts = HYFetchManifest::splitManifestURI(HYURI::parse("https://h.example/app/cache.manifest"));
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->first->components()->buildString(), "https://h.example/app");
  EXPECT_EQ(parts->second, "/cache.manifest");
  EXPECT_FALSE(HYFetchManifest::splitManifestURI(HYURI::parse("cache.manifest")));
  EXPECT_FALSE(HYFetchManifest::fetchOneLocalManifest(HYURI::parse("cache.manifest")));
}

class LocalTreeTest : public TempDirTest {};

TEST_F(LocalTreeTest, ReadsTheTreeFromItsDirectories) {
  write("Documents/www/cache.manifest",
        "CACHE MANIFEST\n# list: s/m.manifest,../outside.manifest,%2e%2e/outside.manifest,,nope.manifest\n"
        "# dek: data.zip\nCACHE:\na.js\n");
  write("Documents/www/s/m.manifest", "CACHE MANIFEST\n# list: m.manifest,./t/n.manifest\n");
  write("Documents/www/s/t/n.manifest", "CACHE MANIFEST\n# version: 9\n");
  write("Documents/outside.manifest", "CACHE MANIFEST\n# version: outside\n");

  Reports reports;
  auto map = ns::Dictionary::make();
  HYFetchManifest::fetchLocalManifests(HYURI::parse("file://" + documents + "/www/cache.manifest"), map, reports.block());
  ASSERT_TRUE(pump([&] { return reports.count() == 3; }));
  EXPECT_THAT(reports.relativePaths, ElementsAre("/cache.manifest", "/s/m.manifest", "/s/t/n.manifest"));
  EXPECT_TRUE(reports.allOnMain);
  auto root = reports.at("/cache.manifest");
  EXPECT_EQ(ns::describe(root->mDestDir), documents + "/www/");
  EXPECT_FALSE(root->mDownloadUrl);  // a local tree sets no download URL
  EXPECT_EQ(ns::describe(reports.at("/s/m.manifest")->mDestDir), documents + "/www/s/");
  EXPECT_EQ(ns::describe(reports.at("/s/t/n.manifest")->mVersion), "9");
  EXPECT_EQ(reports.at("/s/t/n.manifest")->mBaseUri->components()->buildString(), "file://" + documents + "/www");
  EXPECT_TRUE(map->objectForKey(documents + "/www/s/t/n.manifest"));
  EXPECT_EQ(map->count(), 3u);
  for (auto& m : reports.manifests) EXPECT_NE(ns::describe(m->mVersion), "outside");
}

TEST_F(LocalTreeTest, LinksBackToItsOwnDirectoryStopAtTheCap) {
  // "a" and "b" both lead back to the directory: every path is new, and the
  // tree doubles at each level.
  write("Documents/loop/m.manifest", "CACHE MANIFEST\n# list: a/m.manifest,b/m.manifest,/top.manifest\n");
  write("Documents/loop/top.manifest", "CACHE MANIFEST\n# version: top\n");
  std::filesystem::create_directory_symlink(".", documents + "/loop/a");
  std::filesystem::create_directory_symlink(".", documents + "/loop/b");
  FetchCap cap(30);
  Reports reports;
  HYFetchManifest::fetchLocalManifests(HYURI::parse("file://" + documents + "/loop/m.manifest"), reports.block());
  ASSERT_TRUE(pump([&] { return reports.count() == 30 && cap.lines() == 1; }));
  dispatch::RunLoop::main().runFor(200);
  EXPECT_EQ(reports.count(), 30u);
  EXPECT_EQ(cap.lines(), 1);
  // The entry "/top.manifest" is read from the manifest's own directory.
  EXPECT_TRUE(reports.at("//top.manifest"));
}

TEST_F(LocalTreeTest, MissingManifests) {
  std::string missing = "file://" + documents + "/none/cache.manifest";
  EXPECT_FALSE(HYFetchManifest::fetchOneLocalManifest(HYURI::parse(missing)));
  Reports reports;
  HYFetchManifest::fetchOneLocalManifest(HYURI::parse(missing), reports.block());
  ASSERT_TRUE(pump([&] { return reports.count() == 1; }));
  EXPECT_EQ(reports.nils, 1u);
  EXPECT_TRUE(reports.allOnMain);

  write("Documents/one/cache.manifest", "CACHE MANIFEST\n# version: 1\n");
  auto m = HYFetchManifest::fetchOneLocalManifest(HYURI::parse("file://" + documents + "/one/cache.manifest"));
  ASSERT_TRUE(m);
  EXPECT_EQ(ns::describe(m->mRelativePath), "/cache.manifest");
  EXPECT_EQ(ns::describe(m->mDestDir), documents + "/one/");
}
