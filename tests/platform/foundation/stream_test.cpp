/*
 * Tests the file-backed OutputStream. The fixture seeds a scratch file with "old" and reads it
 * back after each case. A stream is created for a path, must be opened before writes take effect,
 * and moves through NotOpen, Open, Closed or Error. The cases check the counts that write returns
 * and what actually reached the file.
 */
#include "platform/foundation/stream.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ns;
namespace fs = std::filesystem;

namespace {

class OutputStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    path_ = (dir_ / "log.txt").string();
    // Seeds the file, so a case can tell appending from truncating and can see that a refused
    // write left the file untouched.
    std::ofstream(path_) << "old";
  }
  std::string contents() const {
    std::stringstream s;
    s << std::ifstream(path_).rdbuf();
    return s.str();
  }
  static int64_t write(OutputStream& s, std::string_view text) {
    // Passes the view's bytes with no terminator. The tests expect write to return the count
    // written, or -1 when the stream cannot take bytes.
    return s.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  fs::path dir_;
  std::string path_;
  TempDir scratch_{"stream-test"};
};

TEST_F(OutputStreamTest, AppendsOrReplaces) {
  struct Case {
    bool append;
    const char* expected;
  };
  for (const auto& c : {Case{true, "old+new"}, Case{false, "+new"}}) {
    // Re-seeds the file before each case, because the previous case left "old+new" or "+new" in
    // it.
    std::ofstream(path_, std::ios::trunc) << "old";
    auto s = OutputStream::outputStreamToFileAtPath(path_, c.append);
    EXPECT_EQ(s->streamStatus(), OutputStream::Status::NotOpen);
    s->open();
    EXPECT_EQ(s->streamStatus(), OutputStream::Status::Open);
    EXPECT_EQ(write(*s, "+"), 1);
    EXPECT_EQ(write(*s, "new"), 3);
    s->close();
    EXPECT_EQ(s->streamStatus(), OutputStream::Status::Closed);
    EXPECT_EQ(contents(), c.expected) << c.append;
    EXPECT_FALSE(s->streamError());
  }
}

TEST_F(OutputStreamTest, FailuresShowAtTheWriteWithAnError) {
  auto unopened = OutputStream::outputStreamToFileAtPath(path_, true);
  EXPECT_EQ(write(*unopened, "x"), -1);  // never opened
  EXPECT_EQ(contents(), "old");

  // The parent directory "no" does not exist, so open fails with ENOENT and the stream goes to
  // Error.
  auto missing = OutputStream::outputStreamToFileAtPath((dir_ / "no" / "file").string(), false);
  missing->open();
  EXPECT_EQ(missing->streamStatus(), OutputStream::Status::Error);
  EXPECT_EQ(write(*missing, "x"), -1);
  auto error = missing->streamError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), kPOSIXErrorDomain);
  EXPECT_EQ(error->code(), ENOENT);
  EXPECT_FALSE(error->localizedDescription().empty());

  // A stream that was opened and then closed refuses writes just as one that was never opened.
  auto closed = OutputStream::outputStreamToFileAtPath(path_, true);
  closed->open();
  closed->close();
  EXPECT_EQ(write(*closed, "x"), -1);
  EXPECT_EQ(contents(), "old");
}

}  // namespace
