// The textflow tests' fixture: a document with DejaVu Sans on the search path, fits on fresh
// pages, and pdftotext's word boxes of the result.
#pragma once

#include "pdfengine.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

namespace kjtest::textflow {

namespace fs = std::filesystem;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu";
// DejaVu Sans at 10 points: "x" is 5.92 wide, "M" 8.63, its ascender 9.28, its descender 2.36.
inline const char* const kFont = "fontname=DejaVuSans encoding=unicode fontsize=10";

class TextflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core missing";
    char pattern[] = "/tmp/kj_textflow_XXXXXX";
    dir = mkdtemp(pattern);
    p = PDF_new();
    PDF_set_option(p, ("textformat=utf8 errorpolicy=return searchpath={{" + kDejaVu + "}}").c_str());
    out = dir + "/flow.pdf";
    ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  }
  void TearDown() override {
    if (p) PDF_delete(p);
    if (!dir.empty()) fs::remove_all(dir);
  }
  void ok(const std::string& what) {
    ASSERT_EQ(PDF_get_errnum(p), 0) << what << ": " << PDF_get_apiname(p) << ": " << PDF_get_errmsg(p);
  }
  int create(const std::string& text, const std::string& options = kFont) {
    int tf = PDF_create_textflow(p, text.c_str(), 0, options.c_str());
    EXPECT_EQ(PDF_get_errnum(p), 0) << text << ": " << PDF_get_errmsg(p);
    return tf;
  }
  // Fits on a fresh page of 400 x 400 into the box, returning the result string.
  std::string fit(int tf, double llx, double lly, double urx, double ury, const std::string& options = "",
                  const std::string& page = "") {
    PDF_begin_page_ext(p, 400, 400, page.c_str());
    std::string result = PDF_fit_textflow(p, tf, llx, lly, urx, ury, options.c_str());
    EXPECT_EQ(PDF_get_errnum(p), 0) << PDF_get_errmsg(p);
    PDF_end_page_ext(p, "");
    return result;
  }
  double info(int tf, const char* keyword) { return PDF_info_textflow(p, tf, keyword); }
  std::string text(int tf, const char* keyword = "fittext") {
    double index = info(tf, keyword);
    return index < 0 ? "<none>" : PDF_get_string(p, static_cast<int>(index), "");
  }
  std::string finish() {
    PDF_end_document(p, "");
    EXPECT_EQ(PDF_get_errnum(p), 0) << PDF_get_errmsg(p);
    return out;
  }
  PDF* p = nullptr;
  std::string dir, out;
};

struct Word {
  std::string text;
  double xMin, yMin, xMax, yMax;  // pdftotext's boxes: origin at the top left of the page
};

inline std::vector<Word> words(const std::string& pdf, int page) {
  std::vector<Word> result;
  auto output =
      run("pdftotext -bbox -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + quote(pdf) + " -")
          .output;
  std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), word); it != std::sregex_iterator(); ++it)
    result.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  return result;
}

}  // namespace kjtest::textflow
