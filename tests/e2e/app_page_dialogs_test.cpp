// Page dialogs on either engine: alert, confirm and prompt are answered at
// once and never shown (alert returns, confirm is false, prompt null), asked
// while the page loads and while the app evaluates, and the page goes on;
// nothing is logged of them.
#include "app_e2e_fixture.h"

namespace {

using e2etest::AppEndToEnd;

constexpr const char* kPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>dialogs</title></head>
<body><p>dialogs</p>
<script>
var onLoad = typeof alert('the alert text') + ',' + confirm('the confirm text') + ',' +
    prompt('the prompt text', 'the default text');
</script></body></html>)HTML";

TEST_F(AppEndToEnd, PageDialogsAreAnsweredAtOnceAndNeverShown) {
  support::Answer page;
  page.contentType = "text/html; charset=utf-8";
  page.body = kPage;
  standIn.setWebAnswer("/", page);
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"eval","script":"'loaded ' + onLoad"})",
      R"J({"type":"eval","script":"'asked ' + typeof alert() + ',' + confirm('y') + ',' + prompt('z') + ',' + prompt()"})J",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  EXPECT_TRUE(hasLine("eval loaded undefined,false,null")) << out();
  EXPECT_TRUE(hasLine("eval asked undefined,false,null,null")) << out();
  EXPECT_TRUE(appErrors().empty()) << err();
  for (const char* text : {"the alert text", "the confirm text", "the prompt text", "the default text"}) {
    EXPECT_EQ(err().find(text), std::string::npos) << text << "\n" << err();
    // The trace carries only the eval lines' own answers, never a dialog.
    EXPECT_EQ(out().find(text), std::string::npos) << text << "\n" << out();
  }
}

}  // namespace
