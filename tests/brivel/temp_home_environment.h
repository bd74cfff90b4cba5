// A temporary app home for a whole test program, made before its first test
// and removed after the last: every container web view prunes its image
// directory in the home when it is made, so a program that makes web views
// registers this once (see the .cpp files that include it).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/foundation/sandbox.h"

class TempHomeEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/brivel-home-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    ns::Sandbox::setHomeForTesting(home_);
  }
  void TearDown() override {
    ns::Sandbox::setHomeForTesting(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

 private:
  std::string home_;
};
