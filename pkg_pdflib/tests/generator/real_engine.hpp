#pragma once
// Generator tests through the real engine: a wrapper over the engine of the package in the
// application's folder, and page renderings checked against reference renderings within a
// tolerance (pdftoppm at 50 dpi). KJ_UPDATE_REFERENCES=1 writes new references (look at them first).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kj/core/process.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/pdflib_tokens/token_tree_json.hpp"

namespace kj::testing {

// The engine reads and writes below `folder`: search path, fonts and output.
inline std::unique_ptr<PdflibWrapper> realEngineWrapper(const std::filesystem::path& folder) {
  const std::string package = std::string(KJ_APP_DIR) + "/data/kestrel_assets/packages/pkg_pdflib";
  const std::string where = folder.string();
  return std::make_unique<PdflibWrapper>(
      std::make_unique<_Pdflib>("10_0_0", package), PdflibSearchFolders{where, where, where},
      [package] { return std::make_unique<PlopWrapper>(std::make_unique<_Plop>(package)); });
}

// Writes `file`: one page of width x height filled with one colour of `space` (components c1..c3).
// False when the document cannot be begun.
inline bool writeFilledCard(PdflibWrapper& pdf, const std::filesystem::path& file, double width, double height,
                            const std::string& space, double c1, double c2 = 0, double c3 = 0) {
  if (pdf.begin_document(file.string(), "") < 0) return false;
  pdf.begin_page_ext("", width, height);
  pdf.setcolor("fill", space, c1, c2, c3, 0);
  pdf.moveto(0, 0);
  pdf.lineto(width, 0);
  pdf.lineto(width, height);
  pdf.lineto(0, height);
  pdf.fill();
  pdf.end_page_ext("");
  pdf.end_document();
  return true;
}

// Plays the JSON token tree `root` through `wrapper` and returns the one file it writes, which
// qpdf must find sound; an empty path (with the failure reported) otherwise.
inline std::filesystem::path playToCheckedFile(PdflibWrapper& wrapper, const nlohmann::ordered_json& root) {
  std::vector<std::filesystem::path> produced =
      GeneratorRunner().run(wrapper, data::pdflibTreeFromJson(*tokenValueFromJson(root).asMap()));
  if (produced.size() != 1) {
    ADD_FAILURE() << produced.size() << " files written";
    return {};
  }
  auto check = runProcess("qpdf", {"--check", produced[0].string()});
  EXPECT_EQ(check.exitCode, 0) << check.stdoutText << check.stderrText;
  return produced[0];
}

struct Rgb {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

inline Rgb readPng(const std::filesystem::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgb out;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return out;
  image.format = PNG_FORMAT_RGB;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return {};
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  return out;
}

// The share of pixels whose colour differs by more than `tolerance` in some channel.
inline double differingShare(const Rgb& a, const Rgb& b, int tolerance) {
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.pixels.size(); i += 3) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(a.pixels[i + c] - b.pixels[i + c]) > tolerance) {
        ++differing;
        break;
      }
    }
  }
  return static_cast<double>(differing) / static_cast<double>(a.pixels.size() / 3);
}

// Renders page `page` of `pdf` into `work` and compares it with `reference` (a PNG): no more than
// 0.2 % of the pixels may differ by more than 40 in a channel (anti-aliasing, font hinting).
inline void expectRenderingMatches(const std::filesystem::path& pdf, int page, const std::filesystem::path& reference,
                                   const std::filesystem::path& work) {
  SCOPED_TRACE(reference.filename().string());
  const std::string prefix = (work / reference.stem()).string();
  auto rendered = runProcess("pdftoppm", {"-r", "50", "-png", "-singlefile", "-f", std::to_string(page), "-l",
                                          std::to_string(page), pdf.string(), prefix});
  ASSERT_EQ(rendered.exitCode, 0) << rendered.stderrText;
  if (std::getenv("KJ_UPDATE_REFERENCES") != nullptr)
    std::filesystem::copy_file(prefix + ".png", reference, std::filesystem::copy_options::overwrite_existing);
  const Rgb actual = readPng(prefix + ".png"), expected = readPng(reference);
  ASSERT_GT(actual.width, 0);
  ASSERT_EQ(expected.width, actual.width) << "reference " << reference << " missing or of another size";
  ASSERT_EQ(expected.height, actual.height);
  EXPECT_LT(differingShare(actual, expected, 40), 0.002);
}

}  // namespace kj::testing
