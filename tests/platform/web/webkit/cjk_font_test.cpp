// The fonts WebKit draws pages with: fontconfig must find a font that has
// every character of the app's own Chinese texts, or the page and its
// snapshots show them as empty boxes. tools/setup.sh installs one.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The code points of a UTF-8 text.
std::vector<FcChar32> codePoints(const std::string& text) {
  std::vector<FcChar32> out;
  auto* bytes = reinterpret_cast<const FcChar8*>(text.data());
  int left = static_cast<int>(text.size());
  while (left > 0) {
    FcChar32 c = 0;
    int used = FcUtf8ToUcs4(bytes, &c, left);
    if (used <= 0) break;
    out.push_back(c);
    bytes += used;
    left -= used;
  }
  return out;
}

TEST(CJKFont, FontconfigFindsAFontWithEveryCharacterOfTheAppsChineseTexts) {
  ASSERT_TRUE(FcInit());
  const std::vector<std::string> texts = {"支付完成", "分享完成", "定位成功", "网络请求失败请检查网络连接",
                                          "接口访问出错"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // What a page asks for: its text in the default sans-serif face, for
    // Chinese; fontconfig's best match must cover the text.
    FcCharSet* wanted = FcCharSetCreate();
    for (FcChar32 c : codePoints(text)) FcCharSetAddChar(wanted, c);
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn"));
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    ASSERT_NE(match, nullptr);
    FcCharSet* has = nullptr;
    FcChar8* family = nullptr;
    ASSERT_EQ(FcPatternGetCharSet(match, FC_CHARSET, 0, &has), FcResultMatch);
    FcPatternGetString(match, FC_FAMILY, 0, &family);
    EXPECT_EQ(FcCharSetSubtractCount(wanted, has), 0u)
        << "no installed font draws these characters; the best match is "
        << (family ? reinterpret_cast<const char*>(family) : "(none)")
        << " (tools/setup.sh installs a Chinese font)";
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    FcCharSetDestroy(wanted);
  }
}

}  // namespace
