// A fixture that captures the container's log lines while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "brivel/log/HYLogger.h"
#include "platform/foundation/value.h"

// Subclass fixtures get a fresh, empty `logs` for every test, since gtest builds a new fixture
// object for each test.
class LogCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    ns::registerValueClasses();
    // The hook captures `this`, so TearDown must clear it before the fixture goes away. The mutex
    // keeps appends apart from reads in `logged`.
    HYLogger::setOutputForTesting([this](std::string_view line) {
      std::lock_guard lock(logMutex);
      logs.emplace_back(line);
    });
  }
  void TearDown() override { HYLogger::setOutputForTesting(nullptr); }

  // Matches a substring in any captured line and returns on the first hit. It answers false when
  // nothing was logged.
  bool logged(std::string_view text) {
    std::lock_guard lock(logMutex);
    for (auto& l : logs)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::mutex logMutex;
  std::vector<std::string> logs;
};
