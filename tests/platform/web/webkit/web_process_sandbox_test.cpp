// Whether WebKit's web process sandbox is left on: the user's own setting of
// WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is kept; otherwise bubblewrap is
// run once, and the sandbox is turned off only when it is missing, fails or
// hangs. Stand-in programs play bubblewrap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/web/webkit/web_process_sandbox.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using web::webkit::chooseSandbox;

class WebProcessSandboxTest : public ::testing::Test {
 protected:
  // An executable shell script in the scratch directory.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  TempDir dir_{"zolvan-sandbox-probe"};
};

TEST_F(WebProcessSandboxTest, TheSandboxIsOffOnlyWhereBubblewrapCannotStartOrTheUserTurnedItOff) {
  std::string refused = script("refused", "echo 'bwrap: No permissions to create new namespace' >&2\nexit 1");
  std::string hangs = script("hangs", "exec sleep 30");
  std::string killed = script("killed", "kill -9 $$");
  struct Case {
    const char* name;
    const char* userSetting;
    std::string bwrap;
    bool on;
    bool disable;
    std::string why;  // a part of the reason given
  } cases[] = {
      {"bubblewrap starts", nullptr, "/bin/true", true, false, ""},
      {"bubblewrap fails", nullptr, "/bin/false", false, true, "/bin/false exited with status 1"},
      {"bubblewrap missing", nullptr, dir_ / "no-bwrap", false, true, "no-bwrap is missing"},
      {"its error is the reason", nullptr, refused, false, true,
       "status 1: bwrap: No permissions to create new namespace"},
      {"it hangs", nullptr, hangs, false, true, "did not finish in 300 ms"},
      {"it is killed", nullptr, killed, false, true, "was ended by signal 9"},
      {"the user turned it off", "1", "/bin/true", false, false, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set"},
      {"any value but 0 turns it off", "yes", "/bin/true", false, false, "is set"},
      {"the user keeps it on: no probe", "0", dir_ / "no-bwrap", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto choice = chooseSandbox(c.userSetting, c.bwrap, 300ms);
    EXPECT_EQ(choice.on, c.on);
    EXPECT_EQ(choice.disable, c.disable);
    if (c.why.empty()) {
      EXPECT_EQ(choice.why, "");
    } else {
      EXPECT_NE(choice.why.find(c.why), std::string::npos) << choice.why;
    }
  }
}

// The probe asks bubblewrap for the namespaces WebKit's sandbox makes, on a
// command that does nothing; a probe that asked for less would keep the
// sandbox on where the web process then cannot start.
TEST_F(WebProcessSandboxTest, TheProbeAsksForTheNamespacesWebKitUses) {
  std::string asked = dir_ / "asked";
  std::string recorder = script("recorder", "echo \"$@\" > '" + asked + "'");
  EXPECT_TRUE(web::webkit::probeSandbox(recorder).canStart);
  std::ifstream in(asked);
  std::stringstream text;
  text << in.rdbuf();
  for (const char* flag : {"--unshare-pid", "--unshare-net", "--unshare-ipc", "--unshare-uts", "--proc /proc",
                           "--dev /dev", "--die-with-parent"}) {
    EXPECT_NE(text.str().find(flag), std::string::npos) << flag << " in " << text.str();
  }
  EXPECT_NE(text.str().find("/bin/true"), std::string::npos) << text.str();
}

}  // namespace
