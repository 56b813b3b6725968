// The set-up most engine tests share: a library object and a temporary folder of their own for
// each test, both gone after it.
#pragma once

#include "pdfengine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kjtest {

class EngineFixture : public ::testing::Test {
 protected:
  // `name` tells the test's folder apart in /tmp (kj_<name>_XXXXXX).
  explicit EngineFixture(std::string_view name) : _name(name) {}

  void SetUp() override {
    std::string pattern = "/tmp/kj_" + _name + "_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    dir = pattern;
    p = PDF_new();
    ASSERT_NE(p, nullptr);
  }
  void TearDown() override {
    if (p != nullptr) PDF_delete(p);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // The last error as "function: message".
  std::string error() const { return std::string(PDF_get_apiname(p)) + ": " + PDF_get_errmsg(p); }
  // Fails the test with the engine's message when the last call raised an error.
  void ok(std::string_view what) { ASSERT_EQ(PDF_get_errnum(p), 0) << what << ": " << error(); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  PDF* p = nullptr;
  std::string dir;

 private:
  std::string _name;
};

}  // namespace kjtest
