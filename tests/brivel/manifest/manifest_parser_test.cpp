// The manifest reader: sections, comments and their settings, CACHE entries
// with extras and directories, line endings, and the manifest object's
// dictionary and archive forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "brivel/manifest/HYManifestParser.h"
#include "platform/foundation/json.h"
#include "platform/foundation/keyed_archive.h"

using testing::ElementsAre;

namespace {

std::vector<std::string> texts(const rt::Ref<ns::Array>& list) {
  std::vector<std::string> out;
  if (list)
    for (const rt::Id& item : list->items()) out.push_back(ns::describe(item));
  return out;
}

std::string lines(std::initializer_list<const char*> list, const char* ending = "\n") {
  std::string out;
  for (const char* l : list) out += std::string(l) + ending;
  return out;
}

rt::Ref<HYManifestObject> parse(const std::string& text) { return std::make_shared<HYManifestParser>()->parser(text); }

const std::string kExample = lines({"CACHE MANIFEST", "# version: 1.0.2", "# list: sub/a.manifest,./b.manifest",
                                    "CACHE:", "index.html", "js/app.js", "sub/x.png", "NETWORK:", "*"});

}  // namespace

TEST(ManifestParserTest, TheExampleManifest) {
  auto parser = std::make_shared<HYManifestParser>();
  auto m = parser->parser(kExample);
  ASSERT_TRUE(m);
  EXPECT_EQ(ns::describe(m->mVersion), "1.0.2");
  EXPECT_THAT(texts(m->mSubManifests), ElementsAre("sub/a.manifest", "./b.manifest"));
  EXPECT_THAT(texts(m->mCacheList), ElementsAre("index.html", "js/app.js", "sub/x.png"));
  // sub/ is left to the sub-manifest that covers it.
  EXPECT_THAT(texts(m->mCacheDirs), ElementsAre("/", "js/"));
  EXPECT_THAT(parser->getCacheTokens(), ElementsAre("index.html", "js/app.js", "sub/x.png"));
  EXPECT_EQ(parser->getCommentValueForKey("version"), "1.0.2");
  EXPECT_FALSE(parser->getCommentValueForKey("dek"));
  EXPECT_EQ(parser->getManifestContent(), kExample);
  EXPECT_FALSE(m->mDownloadUrl);
  EXPECT_FALSE(m->mExtras);
}

TEST(ManifestParserTest, CommentsDoNotEndTheSectionAndCaseAndBlanksDoNotMatter) {
  auto m = parse(lines({"Cache Manifest", "CACHE :", "Index.HTML", "# a comment", "#no colon here", "js/app.js",
                        "  ", "FALLBACK:", "x.html", "cache:", "Late.css"}));
  EXPECT_THAT(texts(m->mCacheList), ElementsAre("index.html", "js/app.js", "late.css"));
}

TEST(ManifestParserTest, EntriesOutsideTheCacheSectionAreIgnored) {
  auto m = parse(lines({"before.js", "CACHE MANIFEST", "header.js", "NETWORK:", "net.js", "FALLBACK:", "/ /off.html"}));
  EXPECT_FALSE(m->mCacheList);
  EXPECT_FALSE(m->mCacheDirs);
}

TEST(ManifestParserTest, CarriageReturnsStayInTheirLines) {
  auto parser = std::make_shared<HYManifestParser>();
  auto m = parser->parser(lines({"CACHE MANIFEST", "# version: 2", "CACHE:", "a.js"}, "\r\n"));
  EXPECT_FALSE(m->mCacheList);  // "cache:\r" opens no section
  EXPECT_EQ(ns::describe(m->mVersion), "2\r");
}

TEST(ManifestParserTest, DataFileSettings) {
  struct Case {
    const char* line;
    const char* downloadUrl;   // nullptr: absent
    const char* relativePath;  // nullptr: absent
  };
  for (const Case& c : {Case{"# dek: ftp://h/d.zip", "ftp://h/d.zip", nullptr},
                        Case{"# dek: data/d.zip", nullptr, "/data/d.zip"}, Case{"# dek: data.zip", nullptr, "/data.zip"},
                        Case{"# dek: /abs/d.zip", nullptr, "/abs/d.zip"},
                        Case{"# dek: d%20e.zip", nullptr, "/d e.zip"},
                        // A path with no decoded text is no data path, not "/".
                        Case{"# dek: %ff.zip", nullptr, nullptr}, Case{"# dek: ?v=1", nullptr, nullptr},
                        Case{"# dek: mailto:x", nullptr, nullptr}, Case{"# version", nullptr, nullptr}}) {
    auto m = parse(lines({"CACHE MANIFEST", c.line}));
    EXPECT_EQ(m->mDownloadUrl ? ns::describe(m->mDownloadUrl) : "(absent)", c.downloadUrl ? c.downloadUrl : "(absent)")
        << c.line;
    EXPECT_EQ(m->mDekRelativePath ? ns::describe(m->mDekRelativePath) : "(absent)",
              c.relativePath ? c.relativePath : "(absent)")
        << c.line;
  }
  auto m = parse(lines({"# version: 1", "# requiredversion: 0.9:beta"}));
  EXPECT_EQ(ns::describe(m->mRequiredVersion), "0.9:beta");
  EXPECT_FALSE(m->mVersion == nullptr);
}

TEST(ManifestParserTest, ExtrasApplyToTheEntriesAfterThem) {
  auto before = parse(lines({"# extra: .mp4", "CACHE:", "v/intro.mp4", "a.js"}));
  EXPECT_THAT(texts(before->mCacheList), ElementsAre("a.js"));
  EXPECT_THAT(texts(before->mCacheDirs), ElementsAre("/"));
  auto after = parse(lines({"CACHE:", "v/intro.mp4", "# extra: .mp4", "v/outro.mp4"}));
  EXPECT_THAT(texts(after->mCacheList), ElementsAre("v/intro.mp4"));
  EXPECT_THAT(texts(after->mCacheDirs), ElementsAre("v/"));
  // An empty extra (a trailing comma) matches nothing.
  auto trailing = parse(lines({"# extra: .mp4,", "CACHE:", "a.js", "b.mp4"}));
  EXPECT_THAT(texts(trailing->mCacheList), ElementsAre("a.js"));
  EXPECT_THAT(texts(trailing->mExtras), ElementsAre(".mp4", ""));
}

TEST(ManifestParserTest, Directories) {
  auto m = parse(lines({"CACHE:", "a.js", "b/c.js", "d.css", "b/e/f.png", "b/g.js"}));
  EXPECT_THAT(texts(m->mCacheDirs), ElementsAre("/", "b/", "b/e/"));
}

TEST(ManifestParserTest, BytesAndEmptyText) {
  std::vector<uint8_t> bad = {'C', 'A', 0xff, '\n'};
  EXPECT_FALSE(std::make_shared<HYManifestParser>()->parserData(bad));
  std::vector<uint8_t> good(kExample.begin(), kExample.end());
  auto m = std::make_shared<HYManifestParser>()->parserData(good);
  ASSERT_TRUE(m);
  EXPECT_EQ(texts(m->mCacheList).size(), 3u);
  auto empty = parse("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->mVersion);
  EXPECT_FALSE(empty->mCacheList);
  EXPECT_FALSE(empty->mSubManifests);
}

TEST(ManifestParserTest, ParsingAgainAddsToTheSameObject) {
  auto parser = std::make_shared<HYManifestParser>();
  parser->parser(lines({"CACHE:", "a.js"}));
  auto m = parser->parser(lines({"CACHE:", "b.js"}));
  EXPECT_THAT(texts(m->mCacheList), ElementsAre("a.js", "b.js"));
}

TEST(ManifestParserTest, ObjectFormsCarryTheBaseUriAsText) {
  auto m = parse(kExample);
  m->mBaseUri = HYURI::parse("https://h.example/app");
  m->mRelativePath = ns::str("/cache.manifest");
  auto text = m->toString();
  ASSERT_TRUE(text);
  auto d = ns::as<ns::Dictionary>(ns::JSON::parse(*text));
  EXPECT_EQ(ns::describe(d->objectForKey("mBaseUri")), "https://h.example/app");

  auto data = ns::KeyedArchiver::archivedDataWithRootObject(m);
  ASSERT_TRUE(data);
  auto back = rt::cast<HYManifestObject>(ns::KeyedUnarchiver::unarchiveObjectWithData(data));
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->mBaseUri);
  EXPECT_EQ(back->mBaseUri->components()->buildString(), "https://h.example/app");
  EXPECT_THAT(texts(back->mCacheList), ElementsAre("index.html", "js/app.js", "sub/x.png"));

  auto rebuilt = HYObject::objectFromDictionary<HYManifestObject>(d);
  ASSERT_TRUE(rebuilt && rebuilt->mBaseUri);
  EXPECT_EQ(rebuilt->mBaseUri->components()->host(), "h.example");
}

// The checks of entries against the extras and the sub-manifests answer as
// a plain search of every item does: the items' texts only, an empty extra
// matching nothing, a list changed in place or replaced taken as it is now.
TEST(ManifestParserTest, ExtrasAndSubManifestChecksAnswerAsASearchOfEveryItem) {
  auto plainHoldsAnItem = [](const rt::Ref<ns::Array>& list, const std::string& text) {
    for (const rt::Id& item : list->items())
      if (auto s = ns::as<ns::String>(item); s && !s->utf8().empty() && text.find(s->utf8()) != std::string::npos)
        return true;
    return false;
  };
  auto plainIsInAnItem = [](const rt::Ref<ns::Array>& list, const std::string& text) {
    for (const rt::Id& item : list->items())
      if (auto s = ns::as<ns::String>(item); s && s->utf8().find(text) != std::string::npos) return true;
    return false;
  };
  std::mt19937 rng(7);
  // Few letters, so that items and texts overlap in every way.
  auto randomText = [&](size_t longest, const char* letters) {
    std::string t(rng() % (longest + 1), ' ');
    const size_t n = std::strlen(letters);
    for (char& c : t) c = letters[rng() % n];
    return t;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    auto parser = std::make_shared<HYManifestParser>();
    auto& m = *parser->manifestObject();
    EXPECT_FALSE(parser->isInExtra("a"));
    EXPECT_FALSE(parser->isInSubManifest("a"));
    // Every byte but one or two in use at times, so that no byte is left to
    // join the items by.
    const char* letters = round % 50 == 49 ? "ab/" : "ab/.";
    auto list = ns::Array::make();
    for (int i = 0, n = static_cast<int>(rng() % 8); i < n; ++i) list->addObject(ns::str(randomText(5, letters)));
    if (round % 7 == 0) list->addObject(ns::num(3));  // not a text: skipped
    if (round % 50 == 49) {
      std::string all;
      for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
      list->addObject(ns::str(all + "ab"));
    }
    m.mExtras = list;
    m.mSubManifests = list;
    for (int q = 0; q < 30; ++q) {
      if (q == 15) list->addObject(ns::str(randomText(3, letters)));  // changed in place
      std::string text = randomText(8, letters);
      EXPECT_EQ(parser->isInExtra(text), plainHoldsAnItem(list, text)) << text;
      EXPECT_EQ(parser->isInSubManifest(text), plainIsInAnItem(list, text)) << text;
    }
  }
}

// 40,000 entries against lists of 40,000 items: each entry is checked in
// time linear in its length, not in the lists' (a search of every item took
// 15 s here); the answers are those of the rules.
TEST(ManifestParserTest, LongListsOfExtrasAndSubManifests) {
  constexpr int kCount = 40000;
  std::string text = "CACHE MANIFEST\n# list: ";
  for (int i = 0; i < kCount; ++i) text += (i ? "," : "") + std::string("s") + std::to_string(i) + "/m.manifest";
  text += "\n# extra: ";
  for (int i = 0; i < kCount; ++i) text += (i ? "," : "") + std::string(".x") + std::to_string(i) + "x";
  text += "\nCACHE:\n";
  for (int i = 0; i < kCount; ++i) {
    text += "s" + std::to_string(i) + "/a.png\n";  // covered by its sub-manifest
    text += "d" + std::to_string(i) + "/b.png\n";  // a directory of its own
    text += "d" + std::to_string(i) + "/c.x" + std::to_string(i) + "x\n";  // an extra
  }
  auto m = parse(text);
  ASSERT_TRUE(m->mCacheList && m->mCacheDirs);
  EXPECT_EQ(m->mCacheList->count(), 2u * kCount);
  EXPECT_EQ(m->mCacheDirs->count(), static_cast<size_t>(kCount));
  EXPECT_EQ(ns::describe(m->mCacheDirs->items().back()), "d" + std::to_string(kCount - 1) + "/");
}

// A list edited in place without a change of count (an item removed and
// another added) is read as it is now, not as it was when it was last
// looked at: the extras, the sub-manifests and the directories alike.
TEST(ManifestParserTest, ListsEditedInPlaceWithTheSameCountAreReadAsTheyAreNow) {
  auto replaceFirst = [](const rt::Ref<ns::Array>& list, const char* text) {
    list->removeObjectAtIndex(0);
    list->insertObject(ns::str(text), 0);
  };
  {
    auto parser = std::make_shared<HYManifestParser>();
    auto m = parser->parser(lines({"# extra: .mp4", "CACHE:", "a.mp4"}));
    EXPECT_FALSE(m->mCacheList);
    replaceFirst(m->mExtras, ".png");
    EXPECT_TRUE(parser->isInExtra("b.png"));
    EXPECT_FALSE(parser->isInExtra("c.mp4"));
    parser->parser(lines({"CACHE:", "v/c.mp4", "v/d.png"}));
    EXPECT_THAT(texts(m->mCacheList), ElementsAre("v/c.mp4"));
  }
  {
    auto parser = std::make_shared<HYManifestParser>();
    auto m = parser->parser(lines({"# list: sub/a.manifest", "CACHE:", "sub/x.png"}));
    EXPECT_THAT(texts(m->mCacheDirs), ElementsAre());
    replaceFirst(m->mSubManifests, "other/b.manifest");
    EXPECT_FALSE(parser->isInSubManifest("sub/"));
    EXPECT_TRUE(parser->isInSubManifest("other/"));
    parser->parser(lines({"CACHE:", "sub/y.png", "other/z.png"}));
    EXPECT_THAT(texts(m->mCacheDirs), ElementsAre("sub/"));
  }
  {
    auto parser = std::make_shared<HYManifestParser>();
    auto m = parser->parser(lines({"CACHE:", "a/x.png", "b/y.png"}));
    EXPECT_THAT(texts(m->mCacheDirs), ElementsAre("a/", "b/"));
    replaceFirst(m->mCacheDirs, "c/");  // a/ taken out, c/ put in
    parser->parser(lines({"CACHE:", "a/z.png", "c/w.png", "b/v.png"}));
    EXPECT_THAT(texts(m->mCacheDirs), ElementsAre("c/", "b/", "a/"));
  }
}
