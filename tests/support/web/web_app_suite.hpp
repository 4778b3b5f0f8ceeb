#pragma once
// A test suite that serves the test web application for all of its tests.
#include <gtest/gtest.h>

#include <string>

#include "web/test_web_app.hpp"

namespace e2e {

class WebAppSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    web_ = new TestWebApp();
    std::string error;
    ASSERT_TRUE(web_->start(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete web_;
    web_ = nullptr;
  }

  static inline TestWebApp* web_ = nullptr;
};

}  // namespace e2e
