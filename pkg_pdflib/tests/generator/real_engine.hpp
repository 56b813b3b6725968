#pragma once
// Generator tests through the real engine: a wrapper over the engine of the package in the
// application's folder, and page renderings checked against reference renderings within a
// tolerance (pdftoppm at 50 dpi). KJ_UPDATE_REFERENCES=1 writes new references (look at them first).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kj/core/process.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj::testing {

// The engine reads and writes below `folder`: search path, fonts and output.
inline std::unique_ptr<PdflibWrapper> realEngineWrapper(const std::filesystem::path& folder) {
  const std::string package = std::string(KJ_APP_DIR) + "/data/kestrel_assets/packages/pkg_pdflib";
  const std::string where = folder.string();
  return std::make_unique<PdflibWrapper>(
      std::make_unique<_Pdflib>("10_0_0", package), PdflibSearchFolders{where, where, where},
      [package] { return std::make_unique<PlopWrapper>(std::make_unique<_Plop>(package)); });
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
    for (int c = 0; c < 3; ++c) {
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
