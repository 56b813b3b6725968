// Images and vector graphics through the C interface: every layout of every format shows its four
// quarters where they belong, JPEG data arrives unchanged and once, fits and matchboxes answer the
// placed sizes, SVG stays vector and looks as librsvg draws it, and bad files fail with a message
// naming the fault.
#include "pdfengine.h"
#include "image_writers.hpp"
#include "engine_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace kjtest;

namespace {

// The KJ_CORPUS_DIR environment variable, when set, takes precedence over the directory compiled
// in under the same name, so the corpus can be moved without rebuilding.
fs::path corpusDir() {
  if (const char* env = std::getenv("KJ_CORPUS_DIR")) return env;
  return KJ_CORPUS_DIR;
}

// The classes of the four quarters (top-left, top-right, bottom-left, bottom-right) of a picture
// filling a rendered page.
std::string quarters(const Image& page) {
  // Samples one pixel at the centre of each quarter, in reading order. On a 160 x 120 page the
  // points are (40, 30), (120, 30), (40, 90) and (120, 90). Each letter is whatever classify makes
  // of that pixel's three bytes.
  std::string out;
  for (int q = 0; q < 4; ++q) {
    // q % 2 picks the right-hand column and q / 2 the lower row. The width is multiplied before it
    // is divided, so a width of 160 gives 480 / 4 = 120 rather than losing precision.
    int x = page.width * (q % 2 ? 3 : 1) / 4, y = page.height * (q / 2 ? 3 : 1) / 4;
    out += classify(&page.rgb[3 * static_cast<size_t>(y * page.width + x)]);
  }
  return out;
}

class ImageTest : public kjtest::EngineFixture {
 protected:
  ImageTest() : EngineFixture("images") {}
  // Info calls answer with a double. For string-valued keys that double is a string index, so it
  // is cast to int and resolved through PDF_get_string.
  std::string text(double index) { return PDF_get_string(p, static_cast<int>(index), ""); }
};

// One entry of the gallery: a writer for a test file plus what the engine and the renderers must
// report for it.
struct Variant {
  std::string name;
  std::function<void(const std::string&)> write;
  const char* seen;  // classes of the four quarters
  const char* type;  // imagetype
  // Compared against info_image "transparent". Entries that never set it, such as JPEG and JPEG
  // 2000, expect 0.
  bool transparent = false;
};

// Builds the list of every format and layout. The helper lambdas append to v by reference, but
// each writer captures its spec by value, because the writers are only called later from the test,
// after gallery has returned.
std::vector<Variant> gallery() {
  std::vector<Variant> v;
  auto png = [&](std::string name, PngSpec s, const char* seen) {
    // For PNG, "transparent" is expected exactly when the spec's clear flag is set. That covers
    // colour keys, alpha channels and transparent palettes alike.
    v.push_back({"png " + name, [s](const std::string& f) { writePng(f, s); }, seen, "png", s.clear});
  };
  const int G = PNG_COLOR_TYPE_GRAY, GA = PNG_COLOR_TYPE_GRAY_ALPHA, RGB = PNG_COLOR_TYPE_RGB,
            RGBA = PNG_COLOR_TYPE_RGB_ALPHA, PAL = PNG_COLOR_TYPE_PALETTE;
  // One-bit grey shows only two classes, unlike the deeper grey depths, which show four.
  png("grey 1", {G, 1}, "kkww");
  for (int depth : {2, 4, 8, 16}) png("grey " + std::to_string(depth), {G, depth}, "kdwl");
  png("grey 8 colour key", {G, 8, false, true}, "kdww");
  png("grey 16 colour key", {G, 16, false, true}, "kdww");
  png("grey+alpha 8", {GA, 8, false, true}, "kdww");
  png("grey+alpha 16 interlaced", {GA, 16, true, true}, "kdww");
  png("rgb 8", {RGB, 8}, "rgby");
  png("rgb 16", {RGB, 16}, "rgby");
  png("rgb 8 interlaced", {RGB, 8, true}, "rgby");
  png("rgb 16 colour key", {RGB, 16, false, true}, "rgbw");
  png("rgba 8", {RGBA, 8, false, true}, "rgbw");
  png("rgba 16", {RGBA, 16, false, true}, "rgbw");
  png("rgba 8 interlaced", {RGBA, 8, true, true}, "rgbw");
  for (int depth : {2, 4, 8}) png("palette " + std::to_string(depth), {PAL, depth}, "rgby");
  png("palette 2 transparent", {PAL, 2, false, true}, "rgbw");
  png("palette 8 transparent interlaced", {PAL, 8, true, true}, "rgbw");

  auto jpeg = [&](std::string name, JpegSpec s, const char* seen) {
    // No transparency argument is passed, so every JPEG variant expects transparent = 0.
    v.push_back({"jpeg " + name, [s](const std::string& f) { writeJpeg(f, s); }, seen, "jpeg"});
  };
  jpeg("rgb", {JCS_RGB}, "rgby");
  jpeg("progressive", {JCS_RGB, true}, "rgby");
  jpeg("grey", {JCS_GRAYSCALE}, "kdwl");
  jpeg("cmyk", {JCS_CMYK}, "rgby");
  jpeg("cmyk progressive", {JCS_CMYK, true}, "rgby");
  // EXIF orientations 2 to 8 must all display the same upright quarters. The test also asserts a
  // 40 x 30 size for each, even for the orientations that swap the stored axes.
  for (int o = 2; o <= 8; ++o) jpeg("exif orientation " + std::to_string(o), {JCS_RGB, false, o}, "rgby");

  auto tiff = [&](std::string name, TiffSpec s, const char* seen) {
    // For TIFF, "transparent" follows the spec's alpha flag, whether that alpha is associated or
    // unassociated.
    v.push_back({"tiff " + name, [s](const std::string& f) { writeTiff(f, s); }, seen, "tiff", s.alpha});
  };
  tiff("rgb lzw", {PHOTOMETRIC_RGB, 8, COMPRESSION_LZW}, "rgby");
  tiff("rgb 16 deflate", {PHOTOMETRIC_RGB, 16, COMPRESSION_ADOBE_DEFLATE}, "rgby");
  tiff("rgb tiled", {PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, false, false, true}, "rgby");
  tiff("rgba unassociated", {PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, true}, "rgbw");
  tiff("rgba associated", {PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, true, true}, "rgbw");
  tiff("rgba 16 tiled", {PHOTOMETRIC_RGB, 16, COMPRESSION_LZW, true, false, true}, "rgbw");
  tiff("grey 8", {PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_PACKBITS}, "kdwl");
  tiff("grey 4", {PHOTOMETRIC_MINISBLACK, 4, COMPRESSION_NONE}, "kdwl");
  tiff("grey 16", {PHOTOMETRIC_MINISBLACK, 16, COMPRESSION_NONE}, "kdwl");
  tiff("white-is-zero 1 g4", {PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4}, "kkww");
  tiff("white-is-zero 8", {PHOTOMETRIC_MINISWHITE, 8, COMPRESSION_LZW}, "kdwl");
  tiff("grey+alpha associated", {PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_NONE, true, true}, "kdww");
  tiff("cmyk", {PHOTOMETRIC_SEPARATED, 8, COMPRESSION_LZW}, "rgby");
  tiff("cmyk 16", {PHOTOMETRIC_SEPARATED, 16, COMPRESSION_NONE}, "rgby");
  // Through libtiff's RGBA reader:
  tiff("palette", {PHOTOMETRIC_PALETTE, 8, COMPRESSION_LZW}, "rgby");
  tiff("ycbcr jpeg", {PHOTOMETRIC_YCBCR, 8, COMPRESSION_JPEG}, "rgby");
  tiff("rgb separate planes", {PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, false, false, false, true}, "rgby");
  tiff("rgba separate planes", {PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, true, false, false, true}, "rgbw");
  // TIFF orientation tags 2 to 8 must show the picture upright, just as the EXIF orientations of
  // JPEG do.
  for (int o = 2; o <= 8; ++o)
    tiff("orientation " + std::to_string(o), {PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, false, false, false, false, o},
         "rgby");
  tiff("orientation 6 tiled", {PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, false, false, true, false, 6}, "rgby");
  tiff("orientation 8 palette", {PHOTOMETRIC_PALETTE, 8, COMPRESSION_NONE, false, false, false, false, 8}, "rgby");

  // The same JPEG options as above plus the arithmetic-coding flag. This adds the progressive CMYK
  // combination as well.
  jpeg("arithmetic", {JCS_RGB, false, 1, "", 0, true}, "rgby");
  jpeg("arithmetic progressive cmyk", {JCS_CMYK, true, 1, "", 0, true}, "rgby");

  auto bmp = [&](std::string name, BmpSpec s, const char* seen) {
    // BMP transparency follows the spec's clear flag. Only the 32-bit v4 entry with an alpha mask
    // sets it.
    v.push_back({"bmp " + name, [s](const std::string& f) { writeBmp(f, s); }, seen, "bmp", s.clear});
  };
  bmp("1 bit", {1}, "rgrg");
  bmp("4 bit", {4}, "rgby");
  bmp("8 bit top-down", {8, 0, true}, "rgby");
  bmp("8 bit os/2 core header", {8, 0, false, 12}, "rgby");
  bmp("rle8", {8, 1}, "rgby");
  bmp("rle4", {4, 2}, "rgby");
  bmp("16 bit 5-5-5", {16}, "rgby");
  bmp("16 bit 5-6-5 bit fields", {16, 3}, "rgby");
  bmp("24 bit", {24}, "rgby");
  bmp("24 bit top-down", {24, 0, true}, "rgby");
  bmp("32 bit", {32}, "rgby");
  bmp("32 bit v4 alpha", {32, 3, false, 108, true}, "rgbw");

  // JPEG 2000 written by OpenJPEG's own tool from a PGM or PPM of the picture.
  auto jpx = [&](std::string name, bool grey, const char* extension) {
    // The PNM is written under a .pgm or .ppm name and opj_compress picks the output format from
    // the extension. The result is then renamed to the bare file name, so the engine has to
    // recognise JPEG 2000 by content. The exit status of opj_compress is not checked here.
    v.push_back({"jpeg2000 " + name,
                 [grey, extension](const std::string& f) {
                   writePnm(f + (grey ? ".pgm" : ".ppm"), grey);
                   run("opj_compress -n 3 -i " + quote(f + (grey ? ".pgm" : ".ppm")) + " -o " + quote(f + extension));
                   std::filesystem::rename(f + extension, f);
                 },
                 grey ? "kdwl" : "rgby", "jpeg2000"});
  };
  jpx("jp2 rgb", false, ".jp2");
  jpx("jp2 grey", true, ".jp2");
  jpx("codestream rgb", false, ".j2k");

  // GIF writers take two booleans, interlacing and transparency. Only the transparent variant
  // expects "rgbw" and transparent = 1.
  v.push_back({"gif", [](const std::string& f) { writeGif(f, false, false); }, "rgby", "gif"});
  v.push_back({"gif interlaced", [](const std::string& f) { writeGif(f, true, false); }, "rgby", "gif"});
  v.push_back({"gif transparent", [](const std::string& f) { writeGif(f, false, true); }, "rgbw", "gif", true});
  return v;
}

TEST_F(ImageTest, EveryFormatAndLayoutShowsItsQuartersWhereTheyBelong) {
  const auto variants = gallery();
  // All variants go into one document, one page each, so page i + 1 belongs to variants[i] in both
  // rendering loops below.
  const std::string out = path("gallery.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  for (size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    SCOPED_TRACE(v.name);
    // File names carry no extension, so "auto" detection must work from the bytes alone.
    const std::string file = path("image" + std::to_string(i));
    v.write(file);
    // The default error policy applies, so a load failure is reported through ok rather than
    // through a -1 check.
    int image = PDF_load_image(p, "auto", file.c_str(), 0, "");
    ok("load_image");
    EXPECT_EQ(text(PDF_info_image(p, image, "imagetype", "")), v.type);
    EXPECT_EQ(PDF_info_image(p, image, "transparent", ""), v.transparent ? 1 : 0);
    // The displayed picture is 40 x 30 whatever the stored orientation.
    EXPECT_EQ(PDF_info_image(p, image, "width", ""), kPictureW);
    EXPECT_EQ(PDF_info_image(p, image, "height", ""), kPictureH);
    // The page is 160 x 120, which has the same 4:3 shape as the 40 x 30 picture. fitmethod=entire
    // therefore fills the page exactly, and each quarter sample lands inside the picture.
    PDF_begin_page_ext(p, 160, 120, "");
    PDF_fit_image(p, image, 0, 0, "boxsize={160 120} fitmethod=entire");
    ok("fit_image");
    PDF_end_page_ext(p, "");
  }
  PDF_end_document(p, "");
  ok("end_document");
  auto check = run("qpdf --check " + quote(out));
  EXPECT_EQ(check.status, 0) << check.output;
  for (size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE(variants[i].name);
    Image page = render(out, static_cast<int>(i + 1));
    // A width of 160 confirms one pixel per point, which the sample positions in quarters rely on.
    ASSERT_EQ(page.width, 160);
    EXPECT_EQ(quarters(page), variants[i].seen);
  }
  // mupdf sees the same.
  const std::string drawn = path("mupdf-%d.ppm");
  // mutool writes one PPM per page and substitutes the page number, starting at 1, for %d.
  ASSERT_EQ(run("mutool draw -q -r 72 -o " + quote(drawn) + " " + quote(out)).status, 0);
  for (size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE(variants[i].name + " (mupdf)");
    Image page = readPpm(path("mupdf-" + std::to_string(i + 1) + ".ppm"));
    EXPECT_EQ(quarters(page), variants[i].seen);
  }
}

// What a reader finds in the image object: filter, size, colour space and depth (pdfimages
// -list), for the kinds that are passed through, decoded, or described by load options.
TEST_F(ImageTest, EachKindIsStoredAsItsFilterColourAndDepthSay) {
  // This BMP spec is the one the gallery labels rle8. pdfimages must list it with an indexed
  // colour space.
  writeBmp(path("indexed.bmp"), {8, 1});
  writeBmp(path("alpha.bmp"), {32, 3, false, 108, true});
  // A grey JPEG with arithmetic coding. The table below expects it stored as decoded samples
  // ("image"), not passed through as JPEG.
  writeJpeg(path("arith.jpg"), {JCS_GRAYSCALE, false, 1, "", 0, true});
  writePnm(path("rgb.ppm"), false);
  ASSERT_EQ(run("opj_compress -n 3 -i " + quote(path("rgb.ppm")) + " -o " + quote(path("rgb.jp2"))).status, 0);
  ASSERT_EQ(run("opj_compress -n 3 -i " + quote(path("rgb.ppm")) + " -o " + quote(path("rgb.j2k"))).status, 0);
  writePng(path("rgba.png"), {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true});
  ASSERT_EQ(run("opj_compress -n 3 -i " + quote(path("rgba.png")) + " -o " + quote(path("rgba.jp2"))).status, 0);
  // Raw samples: the PPM's pixels without its header.
  std::string ppm = readFile(path("rgb.ppm"));
  // The PPM header sits in front of a fixed-size block of samples. Keeping the last 40 x 30 x 3 =
  // 3600 bytes leaves exactly the samples.
  std::ofstream(path("rgb.raw"), std::ios::binary) << ppm.substr(ppm.size() - kPictureW * kPictureH * 3);
  // CCITT G4 data: the one strip of a fax TIFF, written by libtiff.
  {
    // The whole picture goes into one strip (ROWSPERSTRIP = height), so strip 0 holds all of the
    // G4-coded data.
    TIFF* tif = TIFFOpen(path("fax.tif").c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kPictureW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kPictureH);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kPictureH);
    // One bit per pixel: (40 + 7) / 8 = 5 bytes per row. The row buffer is reused and never
    // zeroed, so each bit is explicitly set for the top half and cleared for the bottom half.
    std::vector<unsigned char> row((kPictureW + 7) / 8);
    for (int y = 0; y < kPictureH; ++y) {
      for (int x = 0; x < kPictureW; ++x)  // the top half black (1 is black in white-is-zero)
        if (y < kPictureH / 2)
          row[static_cast<size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
        else
          row[static_cast<size_t>(x / 8)] &= static_cast<unsigned char>(~(0x80 >> (x % 8)));
      TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0);
    }
    TIFFClose(tif);
    tif = TIFFOpen(path("fax.tif").c_str(), "r");
    // Reading the raw strip returns the compressed G4 bytes as libtiff wrote them, without
    // decoding. Those bytes become both fax.g4 and the JBIG2 region data.
    std::vector<char> strip(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
    TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tif);
    std::ofstream(path("fax.g4"), std::ios::binary).write(strip.data(), static_cast<std::streamsize>(strip.size()));
    // The same G4 data as the MMR-coded generic region of a one-page JBIG2 file.
    auto be = [](uint32_t v) {
      // Writes a 32-bit value as four big-endian bytes.
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
    };
    auto segment = [&](uint32_t number, int type, int page, const std::string& data) {
      // A segment header made of its four-byte number, a type byte, a zero byte, a one-byte page,
      // and a four-byte length of the data that follows.
      return be(number) + static_cast<char>(type) + '\0' + static_cast<char>(page) +
             be(static_cast<uint32_t>(data.size())) + data;
    };
    // Page information: width, height, two zero four-byte fields, then three zero bytes.
    const std::string info = be(kPictureW) + be(kPictureH) + be(0) + be(0) + std::string(3, '\0');
    const std::string region =
        be(kPictureW) + be(kPictureH) + be(0) + be(0) + '\0' + '\1' + std::string(strip.data(), strip.size());
    // A file header, a four-byte count of 1, then four segments in order. The last one has page 0,
    // unlike the three page-1 segments.
    std::ofstream(path("fax.jb2"), std::ios::binary) << std::string("\x97JB2\r\n\x1A\n\x01", 9) + be(1) +
                                                            segment(0, 48, 1, info) + segment(1, 38, 1, region) +
                                                            segment(2, 49, 1, "") + segment(3, 51, 0, "");
  }
  // Each case gives the load type, file and options, then the pdfimages encoding, colour,
  // component count and bits per component, then the rendered quarters.
  struct Case {
    const char *type, *file, *options, *encoding, *colour;
    int components, bits;
    const char* seen;  // quarters as rendered
  } cases[] = {
      {"auto", "indexed.bmp", "", "image", "index", 1, 8, "rgby"},
      {"auto", "alpha.bmp", "", "image", "rgb", 3, 8, "rgbw"},
      {"auto", "arith.jpg", "", "image", "gray", 1, 8, "kdwl"},
      {"auto", "rgb.jp2", "", "jpx", "rgb", 3, 8, "rgby"},
      {"jpeg2000", "rgb.j2k", "", "jpx", "rgb", 3, 8, "rgby"},
      // An opacity channel is decoded: poppler does not apply SMaskInData.
      {"auto", "rgba.jp2", "", "image", "rgb", 3, 8, "rgbw"},
      {"raw", "rgb.raw", "width=40 height=30 components=3 bpc=8", "image", "rgb", 3, 8, "rgby"},
      {"ccitt", "fax.g4", "width=40 height=30 K=-1", "ccitt", "gray", 1, 1, "kkww"},
      {"ccitt", "fax.g4", "width=40 height=30 K=-1 invert", "ccitt", "gray", 1, 1, "wwkk"},
      {"auto", "fax.jb2", "", "jbig2", "gray", 1, 1, "kkww"},
  };
  // Cases are placed in table order, one page each, so page i + 1 and pdfimages image row i both
  // belong to cases[i].
  const std::string out = path("kinds.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Files are opened through path(), so they are the ones written above in the fixture's
    // directory.
    int image = PDF_load_image(p, c.type, path(c.file).c_str(), 0, c.options);
    ok("load_image");
    EXPECT_EQ(PDF_info_image(p, image, "imagewidth", ""), kPictureW);
    PDF_begin_page_ext(p, 160, 120, "");
    PDF_fit_image(p, image, 0, 0, "boxsize={160 120} fitmethod=entire");
    PDF_end_page_ext(p, "");
  }
  PDF_end_document(p, "");
  ok("end_document");
  EXPECT_EQ(run("qpdf --check " + quote(out)).status, 0);
  // No reader complains (a bare codestream made poppler and mupdf warn before it had a JP2 box).
  EXPECT_EQ(run("pdftoppm -r 10 " + quote(out) + " >/dev/null").output, "");
  // grep prints only lines containing "warn" in any case, so empty output means mutool info
  // reported no such line.
  EXPECT_EQ(run("mutool info " + quote(out) + " | grep -i warn").output, "");
  EXPECT_EQ(run("gs -q -dNOPAUSE -dBATCH -sDEVICE=nullpage " + quote(out)).output, "");
  std::istringstream rows(run("pdfimages -list " + quote(out)).output);
  std::vector<std::vector<std::string>> images;
  for (std::string row; std::getline(rows, row);) {
    std::istringstream cols(row);
    std::vector<std::string> c{std::istream_iterator<std::string>(cols), {}};
    // Keeps only data rows, whose first column starts with a digit. Rows of type smask are left
    // out, so the row count matches the number of cases.
    if (c.size() > 10 && std::isdigit(static_cast<unsigned char>(c[0][0])) && c[2] == "image") images.push_back(c);
  }
  // If the counts differ, indexing images[i] below would be misaligned or out of range, so the
  // test stops here.
  ASSERT_EQ(images.size(), std::size(cases));
  const std::string drawn = path("kinds-%d.ppm");
  ASSERT_EQ(run("mutool draw -q -r 72 -o " + quote(drawn) + " " + quote(out)).status, 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.file) + " " + c.options);
    const auto& row = images[i];  // page num type width height color comp bpc enc ...
    EXPECT_EQ(row[3], "40");
    EXPECT_EQ(row[4], "30");
    EXPECT_EQ(row[5], c.colour);
    // Components and bits are compared as text, because pdfimages columns are parsed as strings.
    EXPECT_EQ(row[6], std::to_string(c.components));
    EXPECT_EQ(row[7], std::to_string(c.bits));
    EXPECT_EQ(row[8], c.encoding);
    EXPECT_EQ(quarters(render(out, static_cast<int>(i + 1))), c.seen) << "poppler";
    EXPECT_EQ(quarters(readPpm(path("kinds-" + std::to_string(i + 1) + ".ppm"))), c.seen) << "mupdf";
  }
}

// Matchbox decorations: the picture (40 x 30 at 50, 50) with its box filled under it and
// stroked over it, as poppler and mupdf draw them. Each row names points and the colour seen.
TEST_F(ImageTest, MatchboxDecorationsAreDrawnAroundThePlacedObject) {
  // A plain RGB picture, 40 x 30, with no transparency.
  writePng(path("picture.png"), {PNG_COLOR_TYPE_RGB, 8});
  // A point in page coordinates with y growing upwards, as the cases show: the bottom edge at y 50
  // is probed at 49.
  struct Probe {
    double x, y;
    char seen;
  };
  struct Case {
    const char* matchbox;
    std::vector<Probe> probes;
    // Worked values: margin 10 grows 40 x 30 to 60 wide, and clipping to 50% leaves 20. Drawing
    // only some edges leaves the box at the picture's 40.
    double width;  // info_matchbox width
  } cases[] = {
      // Fill under the picture, border over it on the grown box (40..100 x 40..90).
      {"fillcolor=red strokecolor=blue borderwidth=4 margin=10",
       {{45, 65, 'r'}, {40, 65, 'b'}, {70, 40.5, 'b'}, {85, 55, 'y'}, {40.5, 40.5, 'b'}, {103, 65, 'w'}},
       60},
      // Round corners leave the corner point outside the outline.
      {"strokecolor=blue borderwidth=4 margin=10 round=8", {{40.5, 40.5, 'w'}, {40, 65, 'b'}, {99.5, 89.5, 'w'}}, 60},
      // Only the right and bottom edges.
      {"strokecolor=blue borderwidth=4 drawleft=false drawtop=false",
       {{48.5, 65, 'w'}, {91, 65, 'b'}, {70, 81, 'w'}, {70, 49, 'b'}},
       40},
      // Offsets move single edges; the matchbox is the moved rectangle.
      {"strokecolor=blue borderwidth=2 offsetleft=-20 offsettop=5", {{30, 65, 'b'}, {70, 85, 'b'}, {90, 65, 'b'}}, 60},
      // Clipping keeps the left half of the picture; the box is that half.
      {"clipping={0 0 50% 100%} strokecolor=blue borderwidth=2", {{55, 75, 'r'}, {85, 55, 'w'}, {70, 65, 'b'}}, 20},
  };
  // One page per case, so page i + 1 belongs to cases[i] in both renderers.
  const std::string out = path("decorated.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  int image = PDF_load_image(p, "auto", path("picture.png").c_str(), 0, "");
  std::vector<double> widths;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.matchbox);
    PDF_begin_page_ext(p, 200, 200, "");
    // The case text is spliced into a matchbox option list that always names the box m.
    // info_matchbox can then find it on every page.
    PDF_fit_image(p, image, 50, 50, (std::string("matchbox={name=m ") + c.matchbox + "}").c_str());
    ok("fit_image");
    // Asked before the page ends, because matchboxes belong to their page and a new page starts
    // with none.
    widths.push_back(PDF_info_matchbox(p, "m", 0, 1, "width"));
    PDF_end_page_ext(p, "");
  }
  PDF_end_document(p, "");
  ok("end_document");
  EXPECT_EQ(run("qpdf --check " + quote(out)).status, 0);
  ASSERT_EQ(run("mutool draw -q -r 72 -o " + quote(path("decorated-%d.ppm")) + " " + quote(out)).status, 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.matchbox);
    // Right and bottom edges only: the box stays 40 wide. Offsets: offsetleft = -20 moves the left
    // edge from 50 to 30, giving 90 - 30 = 60.
    EXPECT_NEAR(widths[i], c.width, 1e-6);
    const Image poppler = render(out, static_cast<int>(i + 1));
    const Image mupdf = readPpm(path("decorated-" + std::to_string(i + 1) + ".ppm"));
    for (const auto& probe : c.probes) {
      // Both renderers must agree at every probe. The stroke is centred on the box edge, so a
      // 4-point border on the edge at 100 still leaves 103 white.
      EXPECT_EQ(poppler.letter(probe.x, probe.y), probe.seen) << "poppler at " << probe.x << " " << probe.y;
      EXPECT_EQ(mupdf.letter(probe.x, probe.y), probe.seen) << "mupdf at " << probe.x << " " << probe.y;
    }
  }
  // Bad values name the suboption.
  ASSERT_EQ(PDF_begin_document(p, path("bad-box.pdf").c_str(), 0, ""), 1);
  // A fresh document, so the image handle has to be loaded again.
  image = PDF_load_image(p, "auto", path("picture.png").c_str(), 0, "");
  PDF_begin_page_ext(p, 200, 200, "");
  // A negative radius, a clipping rectangle with its corners reversed, an all-zero dash pattern,
  // and a boxheight pair are each expected to set an error number.
  for (const char* bad : {"matchbox={round=-1 strokecolor=red borderwidth=1}", "matchbox={clipping={10 0 5 30}}",
                          "matchbox={strokecolor=red borderwidth=1 dasharray={0 0}}", "matchbox={boxheight={1 2}}"}) {
    PDF_fit_image(p, image, 0, 0, bad);
    EXPECT_NE(PDF_get_errnum(p), 0) << bad;
  }
}

// PDF 1.4 has no 16-bit images: the readers narrow the samples as they decode, masks included;
// JPEG 2000 (PDF 1.5) is refused.
TEST_F(ImageTest, SixteenBitImagesAreNarrowedForPdf14) {
  // mask is true for the cases whose image gains a soft mask. The test itself only uses these
  // cases through the image count of 5 + 3.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
    const char* seen;
    bool mask;
  } cases[] = {
      {"png rgb 16",
       [](const std::string& f) {
         writePng(f, {PNG_COLOR_TYPE_RGB, 16});
       },
       "rgby", false},
      {"png rgba 16",
       [](const std::string& f) {
         writePng(f, {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, true});
       },
       "rgbw", true},
      {"png grey 16 colour key",
       [](const std::string& f) {
         writePng(f, {PNG_COLOR_TYPE_GRAY, 16, false, true});
       },
       "kdww", true},
      {"tiff rgb 16",
       [](const std::string& f) {
         writeTiff(f, {PHOTOMETRIC_RGB, 16, COMPRESSION_ADOBE_DEFLATE});
       },
       "rgby", false},
      {"tiff rgba 16 tiled",
       [](const std::string& f) {
         writeTiff(f, {PHOTOMETRIC_RGB, 16, COMPRESSION_LZW, true, false, true});
       },
       "rgbw", true},
  };
  const std::string out = path("narrow.pdf");
  // compatibility=1.4 is what forces narrowing. The same files in the gallery, at default
  // compatibility, keep 16 bits.
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, "compatibility=1.4"), 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string file = path("narrow" + std::to_string(i));
    cases[i].write(file);
    int image = PDF_load_image(p, "auto", file.c_str(), 0, "");
    ok("load_image");
    PDF_begin_page_ext(p, 160, 120, "");
    PDF_fit_image(p, image, 0, 0, "boxsize={160 120} fitmethod=entire");
    PDF_end_page_ext(p, "");
  }
  writePnm(path("n.ppm"), false);
  run("opj_compress -n 3 -i " + quote(path("n.ppm")) + " -o " + quote(path("n.jp2")));
  // errorpolicy=return makes the refusal a -1 result instead of an exception. Because it adds no
  // page, pages still line up with cases.
  EXPECT_EQ(PDF_load_image(p, "auto", path("n.jp2").c_str(), 0, "errorpolicy=return"), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("need PDF 1.5"), std::string::npos) << PDF_get_errmsg(p);
  PDF_end_document(p, "");
  ok("end_document");
  EXPECT_EQ(run("qpdf --check " + quote(out)).status, 0);
  std::istringstream rows(run("pdfimages -list " + quote(out)).output);
  int images = 0;
  for (std::string row; std::getline(rows, row);) {
    std::istringstream cols(row);
    std::vector<std::string> c{std::istream_iterator<std::string>(cols), {}};
    // This loop counts both image and smask rows, unlike the kinds test, so every soft mask must
    // be 8 bits as well.
    if (c.size() < 10 || !std::isdigit(static_cast<unsigned char>(c[0][0]))) continue;
    ++images;
    EXPECT_EQ(c[7], "8") << row;  // bits per component
  }
  EXPECT_EQ(images, 8);  // five images, three with a soft mask
  // Narrowing must not change what is seen, so page i + 1 still shows the case's quarters.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(quarters(render(out, static_cast<int>(i + 1))), cases[i].seen);
  }
}

// Loads one JPEG and places it six times over three pages. The listing must show a single image
// object in DCT form, and extracting it must return the input file byte for byte.
TEST_F(ImageTest, JpegBytesArriveUnchangedAndAreStoredOncePerDocument) {
  std::vector<std::string> files = {path("cmyk.jpg"), path("progressive.jpg")};
  writeJpeg(files[0], {JCS_CMYK});
  // Progressive, EXIF orientation 6 and an embedded ICC profile. Whatever the engine does with
  // orientation and profile must leave these bytes untouched.
  writeJpeg(files[1], {JCS_RGB, true, 6, iccProfile("RGB ")});
  // The corpus file is used only when present; otherwise two generated files are tested.
  const fs::path fish = corpusDir() / "img/pdfjs__fish_progressive.jpg";
  if (fs::exists(fish)) files.push_back(fish.string());
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    // The same output path is reused for each input. begin_document rewrites it, so every
    // pdfimages run sees only the current file's document.
    const std::string out = path("jpeg.pdf");
    ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
    int image = PDF_load_image(p, "auto", file.c_str(), 0, "");
    ok("load_image");
    for (int page = 0; page < 3; ++page) {
      PDF_begin_page_ext(p, 300, 300, "");
      PDF_fit_image(p, image, 10, 10, "boxsize={280 280} fitmethod=meet");
      // A second placement at half scale on the same page, giving two placements per page and six
      // in all.
      PDF_fit_image(p, image, 0, 0, "scale=0.5");
      PDF_end_page_ext(p, "");
    }
    PDF_end_document(p, "");
    ok("end_document");
    EXPECT_EQ(run("qpdf --check " + quote(out)).status, 0);
    // Six placements, one image object.
    auto list = run("pdfimages -list " + quote(out)).output;
    std::istringstream rows(list);
    std::set<std::string> objects;
    int placements = 0;
    for (std::string row; std::getline(rows, row);) {
      std::istringstream cols(row);
      std::vector<std::string> c{std::istream_iterator<std::string>(cols), {}};
      if (c.size() > 10 && std::isdigit(static_cast<unsigned char>(c[0][0]))) {
        ++placements;
        // Column 10 of pdfimages -list is the object number, so a set of one means every placement
        // refers to one stored object.
        objects.insert(c[10]);
        EXPECT_EQ(c[8], "jpeg") << row;
      }
    }
    EXPECT_EQ(placements, 6) << list;
    EXPECT_EQ(objects.size(), 1u) << list;
    // -f 1 -l 1 extracts page 1 only, and -j writes DCT images as .jpg. Page 1's two placements
    // give x-000.jpg and x-001.jpg.
    ASSERT_EQ(run("pdfimages -j -f 1 -l 1 " + quote(out) + " " + quote(path("x"))).status, 0);
    EXPECT_TRUE(readFile(path("x-000.jpg")) == readFile(file)) << "the JPEG data was changed";
    // Both extracted files are removed so the next input cannot be compared against a stale
    // x-000.jpg.
    fs::remove(path("x-000.jpg"));
    fs::remove(path("x-001.jpg"));
  }
}

// Checks the sizes info_image computes for fitting options, then matchbox answers under a
// transformed coordinate system, in several name scopes, and on a top-down page.
TEST_F(ImageTest, InfoImageAndMatchboxesGiveThePlacedSizes) {
  const std::string file = path("picture.png");
  writePng(file, {PNG_COLOR_TYPE_RGB, 8, false, false, "", 144});  // 40 x 30 pixels at 144 dpi: 20 x 15 points
  struct Case {
    const char* options;
    double width, height, x1, y1;  // info_image about (0, 0)
  } cases[] = {
      {"", 20, 15, 0, 0},
      {"dpi=72", 40, 30, 0, 0},
      {"dpi={72 36}", 40, 60, 0, 0},
      {"scale=2", 40, 30, 0, 0},
      {"scale={-1 1}", 20, 15, 20, 0},  // mirrored in place: the first corner is on the right
      {"boxsize={200 100} fitmethod=meet", 133.333333, 100, 0, 0},
      {"boxsize={200 100} fitmethod=meet position=center", 133.333333, 100, 33.333333, 0},
      {"boxsize={200 100} fitmethod=entire", 200, 100, 0, 0},
      {"boxsize={200 100} fitmethod=auto", 20, 15, 0, 0},
      {"boxsize={10 10} fitmethod=auto", 10, 7.5, 0, 0},
      {"boxsize={200 100} fitmethod=slice", 200, 150, 0, 0},
      {"orientate=west", 15, 20, 15, 0},
      {"rotate=90", 20, 15, 0, 0},
  };
  const std::string out = path("fits.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  int image = PDF_load_image(p, "png", file.c_str(), 0, "");
  ok("load_image");
  // resx reflects the pHYs resolution, which the default sizes above depend on.
  EXPECT_NEAR(PDF_info_image(p, image, "resx", ""), 144, 0.01);
  EXPECT_EQ(PDF_info_image(p, image, "imagewidth", ""), 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // pHYs holds dots per metre: 144 dpi is stored as 143.99.
    EXPECT_NEAR(PDF_info_image(p, image, "width", c.options), c.width, 3e-3);
    EXPECT_NEAR(PDF_info_image(p, image, "height", c.options), c.height, 3e-3);
    EXPECT_NEAR(PDF_info_image(p, image, "x1", c.options), c.x1, 3e-3);
    EXPECT_NEAR(PDF_info_image(p, image, "y1", c.options), c.y1, 3e-3);
  }
  ok("info_image");

  // Matchboxes are reported in the user coordinates in force when asked.
  PDF_begin_page_ext(p, 400, 300, "");
  // Save and restore bracket the transform so that later placements use the untransformed page
  // coordinates.
  PDF_save(p);
  PDF_translate(p, 100, 50);
  PDF_scale(p, 2, 2);
  // In scaled units the 20 x 15 picture meets 40 x 40 as 40 x 30. After restore that reads as 80 x
  // 60 at (100 + 2 * 10, 50 + 2 * 10) = (120, 70), top at 70 + 60 = 130.
  PDF_fit_image(p, image, 10, 10, "boxsize={40 40} fitmethod=meet matchbox={name=logo}");
  PDF_restore(p);
  // Slice is cut to its box: 60 x 30 shown of 60 x 45.
  PDF_fit_image(p, image, 200, 200, "boxsize={60 30} fitmethod=slice matchbox={name={cut box}}");
  // Natural size at (300, 20). This is the second box named logo, so index 2 has x1 = 300.
  PDF_fit_image(p, image, 300, 20, "matchbox={name=logo}");
  ok("fit_image");
  EXPECT_EQ(PDF_info_matchbox(p, "logo", 0, 1, "width"), 80);
  EXPECT_EQ(PDF_info_matchbox(p, "logo", 0, 1, "height"), 60);
  EXPECT_EQ(PDF_info_matchbox(p, "logo", 0, 1, "x1"), 120);
  EXPECT_EQ(PDF_info_matchbox(p, "logo", 0, 1, "y1"), 70);
  EXPECT_EQ(PDF_info_matchbox(p, "logo", 0, 1, "y3"), 130);
  EXPECT_EQ(PDF_info_matchbox(p, "logo", 0, 2, "x1"), 300);
  // Index 0 with "count" asks for the number of boxes under that name.
  EXPECT_EQ(PDF_info_matchbox(p, "logo", 0, 0, "count"), 2);
  EXPECT_EQ(PDF_info_matchbox(p, "cut box", 0, 1, "width"), 60);
  EXPECT_EQ(PDF_info_matchbox(p, "cut box", 0, 1, "height"), 30);
  // With "*" the count is 2, and index 2 is "cut box", so the two boxes named logo are counted
  // once there.
  EXPECT_EQ(PDF_info_matchbox(p, "*", 0, 0, "count"), 2);
  EXPECT_EQ(text(PDF_info_matchbox(p, "*", 0, 2, "name")), "cut box");
  // An empty name counts every box placed on the page, 3 in all. Index 3 is the second logo, so
  // boxes are numbered in placement order.
  EXPECT_EQ(PDF_info_matchbox(p, "", 0, 0, "count"), 3);
  EXPECT_EQ(PDF_info_matchbox(p, "", 0, 3, "x1"), 300);
  // Absent: -1 for name and path handles, 0 for the rest.
  EXPECT_EQ(PDF_info_matchbox(p, "nothing", 0, 1, "exists"), 0);
  EXPECT_EQ(PDF_info_matchbox(p, "nothing", 0, 1, "name"), -1);
  EXPECT_EQ(PDF_info_matchbox(p, "nothing", 0, 1, "width"), 0);
  // Index 3 is past the two logo boxes, so it answers as absent.
  EXPECT_EQ(PDF_info_matchbox(p, "logo", 0, 3, "exists"), 0);
  ok("info_matchbox");
  // An unknown keyword is reported through the error message, which is checked without calling ok.
  PDF_info_matchbox(p, "logo", 0, 1, "colour");
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("Unknown keyword 'colour'"), std::string::npos) << PDF_get_errmsg(p);
  PDF_end_page_ext(p, "");
  // A new page in top-down coordinates, with none of the previous page's boxes.
  PDF_begin_page_ext(p, 400, 300, "topdown");
  EXPECT_EQ(PDF_info_matchbox(p, "*", 0, 0, "count"), 0) << "matchboxes belong to their page";
  // Top-down: the box rises from the reference point towards smaller y, and the answers are in
  // top-down coordinates too.
  PDF_fit_image(p, image, 10, 100, "boxsize={40 40} fitmethod=meet matchbox={name=down}");
  // The 40 x 30 fitted picture sits at y 100 and reaches up the page to 100 - 30 = 70.
  EXPECT_EQ(PDF_info_matchbox(p, "down", 0, 1, "y1"), 100);
  EXPECT_EQ(PDF_info_matchbox(p, "down", 0, 1, "y3"), 70);
  EXPECT_EQ(PDF_info_matchbox(p, "down", 0, 1, "height"), 30);
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("end_document");
}

// The query functions answer in every scope but object: the generator evaluates expressions while
// a path is open (the later points of a line) as well as between pages. A placed object's
// boundingbox is a path of its corners.
TEST_F(ImageTest, QueriesAnswerWhileAPathIsOpenAndBoundingBoxesArePaths) {
  // The PDF card is 200 x 100 and the picture is 20 x 15 points, so the fitted sizes below are
  // easy to check.
  const std::string picture = path("picture.png"), card = path("card.pdf"), out = path("queries.pdf");
  writePng(picture, {PNG_COLOR_TYPE_RGB, 8, false, false, "", 144});  // 40 x 30 pixels, 20 x 15 points
  writeCard(card, 200, 100);
  // Before begin_document the engine is in object scope. The query returns -1 and says so in its
  // message.
  EXPECT_EQ(PDF_info_image(p, 0, "imagewidth", ""), -1);
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("must not be called in 'object' scope"), std::string::npos)
      << PDF_get_errmsg(p);

  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  PDF_set_option(p, "searchpath={/usr/share/fonts/truetype/dejavu}");
  const int image = PDF_load_image(p, "png", picture.c_str(), 0, "");
  // Opens the card as an imported page handle, used below for size and bounding-box queries.
  const int page = PDF_open_pdi_page(p, PDF_open_pdi_document(p, card.c_str(), 0, ""), 1, "");
  const int flow = PDF_create_textflow(p, "x", 0, "fontname=DejaVuSans encoding=unicode fontsize=10");
  ok("loading");
  PDF_begin_page_ext(p, 400, 300, "");
  PDF_fit_image(p, image, 10, 10, "matchbox={name=logo}");
  // "_stop" means the textflow placed all of its text, which leaves the flow handle valid for the
  // textwidth query below.
  EXPECT_EQ(std::string(PDF_fit_textflow(p, flow, 100, 100, 200, 200, "")), "_stop");
  // moveto opens a path. Every query up to lineto and stroke runs in that state.
  PDF_moveto(p, 0, 0);
  EXPECT_EQ(PDF_info_image(p, image, "imagewidth", ""), 40);
  EXPECT_EQ(PDF_info_pdi_page(p, page, "width", ""), 200);
  EXPECT_NEAR(PDF_info_matchbox(p, "logo", 0, 1, "width"), 20, 3e-3);  // 144 dpi is stored as 143.99
  EXPECT_GT(PDF_info_textflow(p, flow, "textwidth"), 0);
  ok("queries while a path is open");
  PDF_lineto(p, 1, 1);
  PDF_stroke(p);

  // The card met into 100 x 100 and centred: 100 x 50, from y 25 to 75 above the origin.
  const char* fit = "boxsize={100 100} fitmethod=meet position=center";
  // "boundingbox" answers with a path handle, not a number of points. It is converted to int below
  // for draw_path and delete_path.
  const double box = PDF_info_pdi_page(p, page, "boundingbox", fit);
  EXPECT_GE(box, 0);
  // Asking again with the same options returns the existing handle while it still exists.
  EXPECT_EQ(PDF_info_pdi_page(p, page, "boundingbox", fit), box) << "one path while the answer is the same";
  const double imageBox = PDF_info_image(p, image, "boundingbox", "");
  EXPECT_GE(imageBox, 0);
  EXPECT_NE(imageBox, box);
  PDF_setcolor(p, "fill", "rgb", 0, 0, 1, 0);
  // The 100 x 50 box drawn at (250, 150) fills x 250 to 350 and y 175 to 225. The probes below
  // check inside (300, 200), above, below and left of it.
  PDF_draw_path(p, static_cast<int>(box), 250, 150, "fill");
  PDF_delete_path(p, static_cast<int>(box));
  // After delete_path the same question must produce a new handle rather than the deleted one.
  EXPECT_NE(PDF_info_pdi_page(p, page, "boundingbox", fit), box) << "a deleted path is made anew";
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("end_document");
  Image shown = render(out);
  // at takes page coordinates. 170 and 230 fall just outside the 175 to 225 band, and 245 just
  // left of 250.
  EXPECT_EQ(shown.at(300, 200), 'b');
  EXPECT_EQ(shown.at(300, 170), 'w');
  EXPECT_EQ(shown.at(300, 230), 'w');
  EXPECT_EQ(shown.at(245, 200), 'w');
}

TEST_F(ImageTest, IccProfilesAreKeptAndSharedAndHandlesEndWithTheirDocument) {
  const std::string profile = iccProfile("RGB ");
  // All three RGB files embed the same profile bytes: an 8-bit PNG, a 16-bit PNG with alpha, and a
  // JPEG.
  writePng(path("a.png"), {PNG_COLOR_TYPE_RGB, 8, false, false, profile});
  writePng(path("c.png"), {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, true, profile});
  writeJpeg(path("b.jpg"), {JCS_RGB, false, 1, profile});
  writePng(path("grey.png"), {PNG_COLOR_TYPE_GRAY, 8, false, false, ""});
  const std::string out = path("icc.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  int a = PDF_load_image(p, "auto", path("a.png").c_str(), 0, "");
  int b = PDF_load_image(p, "auto", path("b.jpg").c_str(), 0, "");
  int c = PDF_load_image(p, "auto", path("c.png").c_str(), 0, "");
  int grey = PDF_load_image(p, "auto", path("grey.png").c_str(), 0, "");
  ok("load_image");
  EXPECT_GE(PDF_info_image(p, a, "iccprofile", ""), 0);
  // Equal handles for different files and formats mean the profile is stored once and shared.
  EXPECT_EQ(PDF_info_image(p, a, "iccprofile", ""), PDF_info_image(p, b, "iccprofile", ""));
  EXPECT_EQ(PDF_info_image(p, a, "iccprofile", ""), PDF_info_image(p, c, "iccprofile", ""));
  // The grey PNG carries no profile, so it reports -1.
  EXPECT_EQ(PDF_info_image(p, grey, "iccprofile", ""), -1);
  EXPECT_EQ(text(PDF_info_image(p, a, "filename", "")), path("a.png"));
  PDF_begin_page_ext(p, 100, 100, "");
  PDF_fit_image(p, a, 0, 0, "");
  PDF_fit_image(p, b, 50, 0, "");
  PDF_fit_image(p, c, 0, 50, "");
  // a was already placed before closing, so only the later placement of a is expected to fail.
  PDF_close_image(p, a);
  ok("close_image");
  PDF_fit_image(p, a, 0, 50, "");
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("no image with handle"), std::string::npos) << PDF_get_errmsg(p);
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("end_document");
  // Uncompressed, the profile appears twice: in the JPEG data, passed through, and once as the
  // ICCBased colour space of three components all three images share.
  ASSERT_EQ(run("qpdf --qdf --object-streams=disable " + quote(out) + " " + quote(path("icc.qdf"))).status, 0);
  const std::string qdf = readFile(path("icc.qdf"));
  size_t copies = 0;
  // The search restarts one byte after each match, so overlapping occurrences would also be
  // counted.
  for (size_t at = qdf.find(profile); at != std::string::npos; at = qdf.find(profile, at + 1)) ++copies;
  // Two copies: one inside the passed-through JPEG data, and one ICCBased stream shared by all
  // three images.
  EXPECT_EQ(copies, 2u);
  EXPECT_NE(qdf.find("/ICCBased"), std::string::npos);
  EXPECT_NE(qdf.find("/N 3"), std::string::npos);

  // The next document knows none of the handles.
  ASSERT_EQ(PDF_begin_document(p, path("next.pdf").c_str(), 0, ""), 1);
  // b was valid in the previous document. begin_document starts a fresh handle space, so it is
  // unknown now.
  PDF_info_image(p, b, "width", "");
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("no image with handle"), std::string::npos) << PDF_get_errmsg(p);
}

// Renders an SVG with librsvg onto white at one point per pixel, as the engine sizes it.
std::vector<unsigned char> librsvgRendering(const std::string& file, int width, int height) {
  // Returns an empty buffer if the file does not load. The caller's size assertion then fails
  // rather than reading garbage.
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_file(file.c_str(), &error);
  if (!handle) return {};
  // 72 dpi makes one SVG point one pixel, matching the engine's page rendered at one pixel per
  // point.
  rsvg_handle_set_dpi(handle, 72);
  // RGB24 has no alpha, so the surface is painted white first to match the white page background.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // The drawing is fitted to a viewport the size of the surface, so an SVG whose width and height
  // match the surface fills it.
  RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_surface_flush(surface);
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Rows can be wider than 4 x width bytes, so each row starts at y * stride rather than y * 4 *
  // width.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t px;
      // RGB24 stores each pixel as a native-endian 32-bit word. Copying it into a uint32_t and
      // shifting gives red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, whatever the
      // byte order.
      std::memcpy(&px, data + y * stride + 4 * x, 4);
      unsigned char* o = &rgb[3 * static_cast<size_t>(y * width + x)];
      o[0] = static_cast<unsigned char>(px >> 16), o[1] = static_cast<unsigned char>(px >> 8),
      o[2] = static_cast<unsigned char>(px);
    }
  // The context, surface and handle are released in that order after the pixels have been copied
  // out.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return rgb;
}

TEST_F(ImageTest, SvgStaysVectorAndLooksAsLibrsvgDrawsIt) {
  const std::string svg = path("drawing.svg");
  // A 200 x 120 drawing over a 100 x 60 viewBox, so every coordinate is doubled. It combines a
  // gradient, a circle with 0.8 opacity and a filled path.
  std::ofstream(svg) << R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="120" viewBox="0 0 100 60">
  <defs><linearGradient id="g"><stop offset="0" stop-color="#ff0000"/><stop offset="1" stop-color="#0000ff"/></linearGradient></defs>
  <rect x="5" y="5" width="40" height="25" fill="url(#g)"/>
  <circle cx="70" cy="30" r="20" fill="#00aa00" stroke="#000" stroke-width="2" opacity="0.8"/>
  <path d="M5 55 L45 35 L45 55 Z" fill="#ffcc00"/>
</svg>)svg";
  const std::string out = path("svg.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  int graphics = PDF_load_graphics(p, "auto", svg.c_str(), 0, "");
  ok("load_graphics");
  PDF_begin_page_ext(p, 200, 120, "");
  PDF_fit_graphics(p, graphics, 0, 0, "");
  PDF_end_page_ext(p, "");
  PDF_begin_page_ext(p, 400, 400, "topdown");
  // In top-down coordinates the reference point (0, 400) is the page's lower left. Meet scales 200
  // x 120 by 2 to 400 x 240, centred between y 80 and 320.
  PDF_fit_graphics(p, graphics, 0, 400, "boxsize={400 400} fitmethod=meet position=center matchbox={name=art}");
  EXPECT_EQ(PDF_info_matchbox(p, "art", 0, 1, "width"), 400);
  EXPECT_EQ(PDF_info_matchbox(p, "art", 0, 1, "height"), 240);
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("end_document");
  EXPECT_EQ(run("qpdf --check " + quote(out)).status, 0);
  auto list = run("pdfimages -list " + quote(out)).output;
  // The two lines are pdfimages' header and rule. Any image row would add a third, showing the
  // drawing was rasterised.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2) << "no image in the output:\n" << list;

  Image page = render(out, 1);
  // The reference is drawn at the first page's 200 x 120 size, so both buffers hold 200 x 120 x 3
  // samples.
  auto reference = librsvgRendering(svg, 200, 120);
  ASSERT_EQ(page.rgb.size(), reference.size());
  double difference = 0;
  // The unsigned samples are promoted to int before subtracting, so the absolute difference is
  // taken without wrapping.
  for (size_t i = 0; i < reference.size(); ++i) difference += std::abs(page.rgb[i] - reference[i]);
  EXPECT_LT(difference / static_cast<double>(reference.size()), 3.0) << "mean difference per sample";
  // Scaled to 400 x 240 and centred in the top-down page: the circle's centre is green.
  Image big = render(out, 2);
  // The circle centre (70, 30) in viewBox units becomes x = 70 x 4 = 280 and y = 80 + 30 x 4 = 200
  // on the 400-wide page. Its byte offset is 3 x (200 x 400 + 280).
  const unsigned char* centre = &big.rgb[3 * (static_cast<size_t>(200) * 400 + 280)];
  EXPECT_EQ(classify(centre), 'g');
}

TEST_F(ImageTest, SvgLoadsNoOutsideFile) {
  writePng(path("side.png"), {PNG_COLOR_TYPE_RGB, 8});
  const std::string svg = path("refs.svg");
  // Two image elements each cover the whole 100 x 100 drawing: one names the PNG relatively, the
  // other by absolute path.
  std::ofstream(svg)
      << R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="100">
  <image x="0" y="0" width="100" height="100" xlink:href="side.png"/>
  <image x="0" y="0" width="100" height="100" xlink:href=")" +
             path("side.png") + R"("/>
</svg>)";
  const std::string out = path("refs.pdf");
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, ""), 1);
  int graphics = PDF_load_graphics(p, "svg", svg.c_str(), 0, "");
  ok("load_graphics");
  PDF_begin_page_ext(p, 100, 100, "");
  PDF_fit_graphics(p, graphics, 0, 0, "");
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  ok("end_document");
  // Every quarter white means neither referenced picture was drawn.
  EXPECT_EQ(quarters(render(out)), "wwww");
}

TEST_F(ImageTest, BadFilesFailWithAMessageNamingTheFault) {
  writePng(path("whole.png"), {PNG_COLOR_TYPE_RGB_ALPHA, 8, true, true});
  writeJpeg(path("whole.jpg"), {JCS_RGB});
  writeGif(path("whole.gif"), false, false);
  writeTiff(path("whole.tif"), {});
  // Writes the first keep fraction of a file's bytes, rounded down. For example, 0.6 of a
  // 1000-byte file keeps 600 bytes.
  auto cut = [&](const std::string& from, const std::string& to, double keep) {
    std::string bytes = readFile(path(from));
    std::ofstream(path(to), std::ios::binary)
        << bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * keep));
  };
  cut("whole.png", "cut.png", 0.6);
  cut("whole.jpg", "cut.jpg", 0.7);
  cut("whole.gif", "cut.gif", 0.5);
  cut("whole.tif", "cut.tif", 0.3);
  writeBmp(path("whole.bmp"), {24});
  cut("whole.bmp", "cut.bmp", 0.8);
  writeBmp(path("whole-rle.bmp"), {8, 1});
  cut("whole-rle.bmp", "cut-rle.bmp", 0.9);
  writePnm(path("whole.ppm"), false);
  run("opj_compress -n 3 -i " + quote(path("whole.ppm")) + " -o " + quote(path("whole.jp2")));
  cut("whole.jp2", "cut.jp2", 0.6);
  {
    // A 12-bit frame header: the precision byte of SOF0 changed.
    std::string jpeg = readFile(path("whole.jpg"));
    // The first SOF0 marker is followed by a two-byte segment length. The byte after that, at
    // offset 4 from the marker, is the sample precision.
    const size_t sof = jpeg.find("\xFF\xC0");
    jpeg[sof + 4] = 12;
    std::ofstream(path("twelve.jpg"), std::ios::binary) << jpeg;
  }
  // 100 bytes of samples, far short of the 3600 that 40 x 30 x 3 at 8 bits need.
  std::ofstream(path("short.raw"), std::ios::binary) << std::string(100, '\x7F');
  std::ofstream(path("notes.txt")) << "just some text";
  // Only the BMP signature and zero bytes, with no usable header values.
  std::ofstream(path("picture.bmp")) << "BM" << std::string(60, '\0');
  // A PNG header declaring 60000 x 60000 pixels and nothing else.
  std::string huge = readFile(path("whole.png")).substr(0, 33);
  // The first 33 bytes are the 8-byte signature and the IHDR chunk. Bytes 16 to 19 and 20 to 23
  // hold its width and height as big-endian numbers, here 60000 each.
  huge[16] = 0, huge[17] = 0, huge[18] = '\xEA', huge[19] = '\x60';
  huge[20] = 0, huge[21] = 0, huge[22] = '\xEA', huge[23] = '\x60';
  std::ofstream(path("huge.png"), std::ios::binary) << huge;
  // Each entity repeats the previous one ten times, from 10 characters in a up to 10^8 in h.
  // Loading must stop with a message mentioning entities.
  std::ofstream(path("bomb.svg"))
      << R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;"><!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;"><!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">]><svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><text>&h;</text></svg>)";
  // 100000 points wide against the 14400-point limit named in the expected message.
  std::ofstream(path("wide.svg")) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="10"/>)";
  std::ofstream(path("broken.svg")) << "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect";

  struct Case {
    const char *function, *type, *file, *expected;
  } cases[] = {
      {"image", "auto", "cut.png", "damaged PNG data"},
      {"image", "auto", "cut.jpg", "truncated"},
      {"image", "auto", "cut.gif", "damaged GIF data"},
      {"image", "auto", "cut.tif", "damaged TIFF data"},
      {"image", "auto", "notes.txt", "not an image in a known format"},
      {"image", "auto", "picture.bmp", "damaged BMP data"},
      {"image", "auto", "cut.bmp", "damaged BMP data (the pixel data is truncated)"},
      {"image", "auto", "cut-rle.bmp", "damaged BMP data (the run-length data is truncated)"},
      {"image", "auto", "cut.jp2", "damaged JPEG 2000 data"},
      {"image", "auto", "twelve.jpg", "JPEG with 12 bits per sample is not supported"},
      {"image", "auto", "huge.png", "60000 x 60000 pixels exceeds the limit"},
      {"image", "png", "whole.jpg", "it is a jpeg image, not png"},
      {"image", "auto", "missing.png", "file not found"},
      {"graphics", "auto", "bomb.svg", "entity"},
      {"graphics", "auto", "wide.svg", "exceeds the limit of 14400 points"},
      {"graphics", "auto", "broken.svg", "damaged SVG data"},
      {"graphics", "auto", "missing.svg", "file not found"},
  };
  ASSERT_EQ(PDF_begin_document(p, path("bad.pdf").c_str(), 0, ""), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = path(c.file);
    // Graphics cases go through load_graphics, all others through load_image, both times with the
    // same type and path.
    const bool image = std::string(c.function) == "image";
    int handle = image ? PDF_load_image(p, c.type, file.c_str(), 0, "errorpolicy=return")
                       : PDF_load_graphics(p, c.type, file.c_str(), 0, "errorpolicy=return");
    EXPECT_EQ(handle, -1);
    // Under errorpolicy=return an expected failure leaves the error number at 0 and reports only
    // through the message.
    EXPECT_EQ(PDF_get_errnum(p), 0) << "an expected failure under errorpolicy=return";
    const std::string message = PDF_get_errmsg(p);
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    // The message must contain the case's bare file name, even though the call was given the full
    // path.
    EXPECT_NE(message.find(c.file), std::string::npos) << message;
    // The default policy raises it.
    image ? PDF_load_image(p, c.type, file.c_str(), 0, "") : PDF_load_graphics(p, c.type, file.c_str(), 0, "");
    // Without errorpolicy=return the same failure is raised, and that shows as a nonzero error
    // number.
    EXPECT_NE(PDF_get_errnum(p), 0);
  }
  // Each case pairs load options with the message they must produce. These are checked under
  // errorpolicy=return only.
  struct OptionCase {
    const char *type, *file, *options, *expected;
  } optionCases[] = {
      {"raw", "short.raw", "width=40 height=30 components=3 bpc=8",
       "the raw data has 100 bytes, 40 x 30 pixels need 3600"},
      {"raw", "short.raw", "height=30 components=3 bpc=8", "option 'width' is required for raw images"},
      {"raw", "short.raw", "width=4 height=5 components=2", "option 'components' must be 1, 3 or 4"},
      {"auto", "whole.png", "width=40", "option 'width' is only for raw and CCITT images"},
      {"raw", "short.raw", "width=4 height=5 K=-1", "option 'K' is only for CCITT images"},
      {"auto", "whole.png", "page=2", "only TIFF and JBIG2 images have pages"},
  };
  for (const auto& c : optionCases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(
        PDF_load_image(p, c.type, path(c.file).c_str(), 0, (std::string("errorpolicy=return ") + c.options).c_str()),
        -1);
    EXPECT_NE(std::string(PDF_get_errmsg(p)).find(c.expected), std::string::npos) << PDF_get_errmsg(p);
  }
  // An unknown type name is refused before the file's content matters.
  PDF_load_image(p, "bmp2", path("whole.png").c_str(), 0, "");
  EXPECT_NE(std::string(PDF_get_errmsg(p)).find("unknown image type 'bmp2'"), std::string::npos) << PDF_get_errmsg(p);
}

TEST_F(ImageTest, EveryCorpusImagePlacesOrFailsClearly) {
  // Maps each corpus image name, without its img/ prefix, to the sixth column of the manifest.
  // std::map also makes the load order sorted by name.
  std::map<std::string, std::string> expect;
  std::istringstream lines(readFile((corpusDir() / "MANIFEST.tsv").string()));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cols;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) cols.push_back(field);
    // rfind with start position 0 only matches at the beginning, so this is a prefix test for
    // img/. Lines with fewer than six columns are ignored.
    if (cols.size() > 5 && cols[0].rfind("img/", 0) == 0) expect[cols[0].substr(4)] = cols[5];
  }
  // An empty map means no manifest or no image rows, so the test is skipped rather than failed.
  if (expect.empty()) GTEST_SKIP() << "no image corpus at " << corpusDir();
  const std::string out = path("corpus.pdf");
  // errorpolicy=return on the document makes failures return -1 rather than raise. The calls below
  // repeat the option for each load.
  ASSERT_EQ(PDF_begin_document(p, out.c_str(), 0, "errorpolicy=return"), 1);
  int placed = 0;
  for (const auto& [name, expectation] : expect) {
    SCOPED_TRACE(name);
    const std::string file = (corpusDir() / "img" / name).string();
    if (!fs::exists(file)) continue;
    // Files ending in .svg are loaded as graphics, all others as images with type auto.
    const bool svg = name.size() > 4 && name.substr(name.size() - 4) == ".svg";
    int handle = svg ? PDF_load_graphics(p, "auto", file.c_str(), 0, "errorpolicy=return")
                     : PDF_load_image(p, "auto", file.c_str(), 0, "errorpolicy=return");
    if (handle >= 0) {
      // "error" in the manifest marks a file that must be refused, so placing it is a failure.
      EXPECT_NE(expectation, "error") << "should have been refused";
      PDF_begin_page_ext(p, 300, 300, "");
      svg ? PDF_fit_graphics(p, handle, 0, 0, "boxsize={300 300} fitmethod=meet")
          : PDF_fit_image(p, handle, 0, 0, "boxsize={300 300} fitmethod=meet");
      ok("fit");
      PDF_end_page_ext(p, "");
      ++placed;
    } else {
      // A refusal is acceptable for "error" and "bounded" rows. Either way the message must name
      // the file.
      EXPECT_TRUE(expectation == "error" || expectation == "bounded") << PDF_get_errmsg(p);
      EXPECT_NE(std::string(PDF_get_errmsg(p)).find(name), std::string::npos) << PDF_get_errmsg(p);
    }
  }
  PDF_end_document(p, "");
  ok("end_document");
  // At least eight corpus files must have been placed, one page each, and the resulting document
  // must pass qpdf's check.
  EXPECT_GE(placed, 8);
  auto check = run("qpdf --check " + quote(out));
  EXPECT_EQ(check.status, 0) << check.output;
}

}  // namespace
