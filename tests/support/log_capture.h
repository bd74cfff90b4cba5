// The container's log lines captured while a test runs: LogCapture takes the
// logger's output while it lives (lines written on any thread) and gives the
// standard error back when it goes; LogCaptured<Fixture> adds one to a
// fixture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "brivel/log/HYLogger.h"
#include "platform/foundation/value.h"
#include "tests/support/temp_home.h"

class LogCapture {
 public:
  LogCapture() {
    HYLogger::setOutputForTesting([lines = lines_](std::string_view line) {
      std::lock_guard lock(lines->mutex);
      lines->list.emplace_back(line);
    });
  }
  ~LogCapture() { HYLogger::setOutputForTesting(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines written so far, in order.
  std::vector<std::string> lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->list;
  }
  // All of them as one text.
  std::string text() const {
    std::string all;
    for (const auto& line : lines()) all += line;
    return all;
  }
  // Whether a line written so far holds the text.
  bool logged(std::string_view text) const {
    for (const auto& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard lock(lines_->mutex);
    lines_->list.clear();
  }

 private:
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> list;
  };
  // Shared with the logger's output, which a line written on another thread
  // may still be using while the capture ends.
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

// Any fixture with the log captured while each of its tests runs.
template <class Fixture>
class LogCaptured : public Fixture {
 protected:
  bool logged(std::string_view text) const { return log.logged(text); }

  LogCapture log;
};

// The value classes registered and the log captured.
class LogCaptureTest : public LogCaptured<testing::Test> {
 protected:
  void SetUp() override { ns::registerValueClasses(); }
};

// A fresh app home and the log captured, for each test.
using TempHomeLogTest = LogCaptured<TempHomeTest>;
