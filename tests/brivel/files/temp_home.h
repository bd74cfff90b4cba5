// A fresh app home for each test, removed afterwards, and the container's
// log lines captured while the test runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "brivel/log/HYLogger.h"
#include "platform/foundation/sandbox.h"

class TempHomeTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place with a unique name and returns null on
    // failure, which stops SetUp through the ASSERT.
    char tmpl[] = "/tmp/brivel-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    ns::Sandbox::setHomeForTesting(home);
    // Called only for its side effect, so the home's directories exist before a test runs.
    ns::Sandbox::documents();  // lays out the home's directories
    // Every logger line is collected into logs. logMutex guards logs between this callback and
    // logged().
    HYLogger::setOutputForTesting([this](std::string_view line) {
      std::lock_guard lock(logMutex);
      logs.emplace_back(line);
    });
  }
  void TearDown() override {
    // The logger output is detached before the home is removed. The error_code overload of
    // remove_all reports a failure in ec instead of throwing.
    HYLogger::setOutputForTesting(nullptr);
    ns::Sandbox::setHomeForTesting(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  std::string documents() const { return home + "/Documents"; }

  bool logged(std::string_view text) {
    std::lock_guard lock(logMutex);
    for (const auto& line : logs)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  static void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Makes the parent directories first, then writes in binary mode so the text reaches the file
    // byte for byte.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }

  std::string home;
  std::mutex logMutex;
  std::vector<std::string> logs;
};
