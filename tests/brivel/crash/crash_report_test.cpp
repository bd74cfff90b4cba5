/*
 * These tests check the crash report written for an uncaught exception. The fixture points the app
 * home at a scratch directory, installs fake device facts and captures log lines. Its TearDown
 * restores the real home, device and handler so later tests are unaffected. Most tests call
 * uncaughtExceptionHandler directly and compare the file with the text built by expectedReport.
 * The death test raises a real uncaught exception in a child process and reads the report that
 * child leaves behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "brivel/crash/HYException.h"
#include "brivel/log/HYLogger.h"
#include "platform/foundation/device.h"
#include "platform/foundation/sandbox.h"
#include "tests/support/fake_device_facts.h"
#include "tests/support/temp_home.h"
#include "tests/support/log_capture.h"

namespace fs = std::filesystem;

namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Reads the whole file in binary mode; a missing file gives an empty string, because the unopened
// stream inserts nothing.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Joins with "\n" between entries and none at the end, e.g. {"a", "b"} gives "a\nb" and an empty
// list gives "".
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Its own app home, a known device and the log lines written.
class CrashReportFixture : public testing::Test {
 protected:
  // The home and device facts are replaced before any test body runs, so path and device text
  // depend only on this setup.
  void SetUp() override {
    home = scratch_.path();
    ns::Sandbox::setHomeForTesting(home);
    auto device = std::make_shared<ns::FakeDeviceFacts>();
    // The machine identifier set here is what getDeviceInfo maps to the readable hardware name
    // these tests expect.
    device->texts["hw.machine"] = "iPhone7,2";
    device->texts["kern.osrelease"] = "8.1";
    ns::DeviceFacts::setCurrentForTesting(device);
  }
  // Each global override is reset, including the uncaught-exception handler a death test may
  // install.
  void TearDown() override {
    ns::DeviceFacts::setCurrentForTesting(nullptr);
    ns::Sandbox::setHomeForTesting(std::nullopt);
    rt::setUncaughtExceptionHandler(nullptr);
  }
  // Rebuilds the exact file layout: device line, name, reason and the exception's stack symbols
  // joined by newlines, between the begin and end banners.
  std::string expectedReport(const rt::Exception& e) const {
    return "\n**************CrashInfo Begin**************\nDeviceInfo:\nhardware=iPhone 6, osVersion=8.1\n"
           "ExceptionName:\n" +
           e.name() + "\nReason:\n" + e.reason() + "\nCllStack:\n" + joined(e.callStackSymbols()) +
           "\n**************CrashInfo End**************\n";
  }

  std::string home;
  LogCapture log;
  TempDir scratch_{"crash-report"};
};

TEST_F(CrashReportFixture, PathAndDeviceInfo) {
  EXPECT_EQ(HYException::getCrashLogPath(), home + "/Documents/crash.log");
  EXPECT_EQ(HYException::getDeviceInfo(), "hardware=iPhone 6, osVersion=8.1");

  // A device whose machine identifier has no known name gives "(null)", and one with no
  // kern.osrelease entry gives an empty osVersion.
  auto unknown = std::make_shared<ns::FakeDeviceFacts>();
  unknown->texts["hw.machine"] = "Watch1,1";
  ns::DeviceFacts::setCurrentForTesting(unknown);
  EXPECT_EQ(HYException::getDeviceInfo(), "hardware=(null), osVersion=");
}

TEST_F(CrashReportFixture, ReportIsWrittenAndReplacesTheLastOne) {
  const std::string path = HYException::getCrashLogPath();
  rt::Exception first("NSRangeException", "index 5 beyond bounds [0 .. 2]");
  // A direct call writes the report and returns, so the test can go on to read the file.
  uncaughtExceptionHandler(first);
  const std::string text = readText(path);
  EXPECT_EQ(text, expectedReport(first));
  EXPECT_THAT(text, StartsWith("\n**************CrashInfo Begin**************\n"));
  EXPECT_FALSE(first.callStackSymbols().empty());

  // Logged first: the exception, then the path and the whole text.
  ASSERT_EQ(log.lines().size(), 2u);
  // The first log line carries the reason, the second the path followed by the whole report text.
  EXPECT_THAT(log.lines()[0], HasSubstr("\t\tindex 5 beyond bounds [0 .. 2]\n"));
  EXPECT_THAT(log.lines()[1], HasSubstr("\t\t" + path + "\n" + text));

  // Format-like sequences in the reason must appear verbatim, since expectedReport inserts the
  // reason as plain text.
  rt::Exception second("Second", "another reason with %@ and %d in it");
  uncaughtExceptionHandler(second);
  EXPECT_EQ(readText(path), expectedReport(second));
  // Nothing but the report is left in Documents.
  size_t entries = 0;
  // A single entry shows the second report overwrote the first in place and left no other file.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home + "/Documents")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(CrashReportFixture, FailedWriteIsIgnoredAfterLogging) {
  // Documents is a plain file here, so the report cannot be written.
  const std::string documents = ns::Sandbox::documents();
  // Documents is replaced with a regular file, so any write under it must fail.
  fs::remove_all(documents);
  std::ofstream(documents) << "not a directory";
  uncaughtExceptionHandler(rt::Exception("Name", "Reason"));
  // Both log lines are still written even though the report could not be saved.
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(readText(documents), "not a directory");
}

using CrashReportDeathTest = CrashReportFixture;

TEST_F(CrashReportDeathTest, UncaughtExceptionLeavesTheReport) {
  const std::string path = HYException::getCrashLogPath();
  // EXPECT_DEATH runs the block in a child process; the noexcept lambda makes the raised exception
  // end it through terminate. The file the child writes stays in the scratch home, where the
  // parent reads it below.
  EXPECT_DEATH(
      {
        HYException::startUncaughtExceptionHandler();
        [&]() noexcept { rt::raise("HYTestCrash", "the reason it crashed"); }();
      },
      "Terminating app due to uncaught exception 'HYTestCrash', reason: 'the reason it crashed'");
  const std::string text = readText(path);
  const size_t name = text.find("ExceptionName:\nHYTestCrash\n");
  const size_t reason = text.find("Reason:\nthe reason it crashed\n");
  const size_t stack = text.find("CllStack:\n");
  ASSERT_NE(name, std::string::npos) << text;
  EXPECT_THAT(text, StartsWith("\n**************CrashInfo Begin**************\nDeviceInfo:\nhardware=iPhone 6"));
  // The sections must appear in order: name, then reason, then stack, with the end banner after
  // the stack.
  EXPECT_LT(name, reason);
  EXPECT_LT(reason, stack);
  EXPECT_NE(text.find("**************CrashInfo End**************\n", stack), std::string::npos);
}

}  // namespace
