// PDF/X-4 through the C interface: what a conforming document holds (output intent, version,
// identification in the info and the XMP metadata), and the clear error for each thing the
// standard refuses, with nothing written then.
#include "pdfengine.h"
#include "engine_fixture.hpp"
#include "test_support.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace kjtest;

namespace {

const std::string cmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const std::string rgbProfile = "/usr/share/color/icc/ghostscript/default_rgb.icc";

class Pdfx : public kjtest::EngineFixture {
 protected:
  Pdfx() : EngineFixture("pdfx") {}
  // Skips rather than fails when either ICC profile file is absent, before the engine fixture is
  // set up.
  void SetUp() override {
    if (!fs::exists(cmykProfile) || !fs::exists(rgbProfile))
      GTEST_SKIP() << "Ghostscript's ICC profiles (libgs-common) are missing";
    EngineFixture::SetUp();
  }

  // A PDF/X-4 document of one 200 x 200 page with a TrimBox (unless pageOptions say otherwise)
  // drawn by `body`. Returns the first error, or "" when the file was written.
  std::string write(const std::string& out, const std::function<void()>& body, bool outputIntent = true,
                    const char* pageOptions = "trimbox={10 10 190 190}") {
    // Stops at the first failing step, so the returned message is the first error recorded; a
    // begin result other than 1 counts as failure.
    if (PDF_begin_document(p, out.c_str(), 0, "pdfx=PDF/X-4") != 1) return error();
    PDF_set_info(p, "Creator", "pdfx test");
    if (outputIntent && PDF_load_iccprofile(p, cmykProfile.c_str(), 0, "usage=outputintent") < 0) return error();
    // Checked separately because an error can be recorded without a failing return value.
    if (PDF_get_errnum(p) != 0) return error();
    PDF_begin_page_ext(p, 200, 200, pageOptions);
    body();
    // Checked after the drawing callback and before the page is ended, so an error raised while
    // drawing is returned as the first error.
    if (PDF_get_errnum(p) != 0) return error();
    PDF_end_page_ext(p, "");
    PDF_end_document(p, "");
    // Errors found while ending the page or the document are also reported here.
    return PDF_get_errnum(p) != 0 ? error() : "";
  }
  // Fills a closed path through three points with CMYK values 0, 1, 1, 0.
  void cmykSquare() {
    PDF_setcolor(p, "fill", "cmyk", 0, 1, 1, 0);
    PDF_moveto(p, 20, 20);
    PDF_lineto(p, 120, 20);
    PDF_lineto(p, 120, 120);
    PDF_closepath(p);
    PDF_fill(p);
  }
};

TEST_F(Pdfx, ConformingDocumentCarriesIntentVersionAndIdentification) {
  const std::string out = dir + "/x4.pdf";
  // Draws CMYK shapes and embedded-font text, and expects the document to be written with no
  // error.
  ASSERT_EQ(write(out,
                  [&] {
                    cmykSquare();
                    int font = PDF_load_font(p, "DejaVu Sans", 0, "unicode", "embedding=true");
                    PDF_setfont(p, font, 12);
                    PDF_show_xy(p, "Vel 1", 20, 150);
                  }),
            "");
  auto check = run("qpdf --check " + quote(out));
  // qpdf --check must exit 0 on the written file.
  EXPECT_EQ(check.status, 0) << check.output;

  QPDF pdf;
  pdf.processFile(out.c_str());
  EXPECT_EQ(pdf.getPDFVersion(), "1.6");
  QPDFObjectHandle intents = pdf.getRoot().getKey("/OutputIntents");
  ASSERT_TRUE(intents.isArray());
  ASSERT_EQ(intents.getArrayNItems(), 1);
  QPDFObjectHandle intent = intents.getArrayItem(0);
  EXPECT_EQ(intent.getKey("/S").getName(), "/GTS_PDFX");
  // The destination profile stream has /N 4, the four components of a CMYK profile.
  EXPECT_EQ(intent.getKey("/DestOutputProfile").getDict().getKey("/N").getIntValue(), 4);
  EXPECT_FALSE(intent.getKey("/OutputConditionIdentifier").getUTF8Value().empty());

  QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
  EXPECT_EQ(info.getKey("/GTS_PDFXVersion").getUTF8Value(), "PDF/X-4");
  EXPECT_EQ(info.getKey("/Trapped").getName(), "/False");
  // The test never sets a title, yet it expects "x4", the stem of the output file name.
  EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "x4");
  auto metadata = pdf.getRoot().getKey("/Metadata").getStreamData();
  const std::string xmp(reinterpret_cast<const char*>(metadata->getBuffer()), metadata->getSize());
  EXPECT_NE(xmp.find("<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>"), std::string::npos) << xmp;
  EXPECT_NE(xmp.find("<pdf:Trapped>False</pdf:Trapped>"), std::string::npos);
  EXPECT_NE(xmp.find("<xmp:CreatorTool>pdfx test</xmp:CreatorTool>"), std::string::npos);
  // The XMP dates are the info dates.
  const std::string created = info.getKey("/CreationDate").getUTF8Value();  // D:YYYYMMDDHHMMSSZ
  // Slices the info date after "D:" into year, month, day, hour, minute and second, and joins them
  // in XMP form with a trailing Z.
  const std::string xmpDate = created.substr(2, 4) + "-" + created.substr(6, 2) + "-" + created.substr(8, 2) + "T" +
                              created.substr(10, 2) + ":" + created.substr(12, 2) + ":" + created.substr(14, 2) + "Z";
  EXPECT_NE(xmp.find("<xmp:CreateDate>" + xmpDate + "</xmp:CreateDate>"), std::string::npos) << xmp;
  // The identifier of the trailer.
  EXPECT_TRUE(pdf.getTrailer().getKey("/ID").isArray());
}

TEST_F(Pdfx, EachBrokenRuleIsAClearErrorAndNothingIsWritten) {
  const std::string rgbCard = dir + "/rgb card.pdf";
  // The file name contains a space, and the error for the imported page must still name it in
  // full.
  writeCard(rgbCard, 100, 100);  // drawn in DeviceRGB
  struct Case {
    const char* name;
    std::function<std::string(const std::string& out)> make;
    const char* message;
  };
  // The error of beginning a document with `options`, "" when it begins.
  auto begun = [&](const std::string& out, const char* options) {
    PDF_begin_document(p, out.c_str(), 0, options);
    return PDF_get_errnum(p) != 0 ? error() : std::string();
  };
  const std::vector<Case> cases = {
      {"no output intent",
       [&](const std::string& out) {
         return write(
             out, [&] { cmykSquare(); }, false);
       },
       "PDF/X-4 needs an output intent"},
      {"no TrimBox or ArtBox",
       [&](const std::string& out) {
         return write(
             out, [&] { cmykSquare(); }, true, "");
       },
       "PDF/X-4: page 1 has neither a TrimBox nor an ArtBox"},
      {"TrimBox outside the BleedBox",
       [&](const std::string& out) {
         return write(
             out, [&] { cmykSquare(); }, true, "trimbox={10 10 190 190} bleedbox={20 20 180 180}");
       },
       "the TrimBox of page 1 reaches outside its BleedBox"},
      {"RGB colour drawn on the page",
       [&](const std::string& out) {
         return write(out, [&] {
           PDF_setcolor(p, "fill", "rgb", 1, 0, 0, 0);
           PDF_moveto(p, 20, 20);
           PDF_lineto(p, 60, 60);
           PDF_stroke(p);
         });
       },
       "PDF/X-4: page 1: it uses DeviceRGB colour (not covered by the CMYK output intent)"},
      {"an imported page in RGB",
       [&](const std::string& out) {
         return write(out, [&] {
           int doc = PDF_open_pdi_document(p, rgbCard.c_str(), 0, "");
           // The page is opened only if the import returned a handle of 0 or more.
           if (doc >= 0) PDF_open_pdi_page(p, doc, 1, "");
         });
       },
       "PDF/X-4: page 1 of '"},
      {"an RGB profile as the output intent",
       [&](const std::string& out) {
         if (PDF_begin_document(p, out.c_str(), 0, "pdfx=PDF/X-4") != 1) return error();
         PDF_load_iccprofile(p, rgbProfile.c_str(), 0, "usage=outputintent");
         return PDF_get_errnum(p) != 0 ? error() : std::string();
       },
       "is not a CMYK printer profile"},
      {"an output intent without pdfx",
       [&](const std::string& out) {
         if (PDF_begin_document(p, out.c_str(), 0, "") != 1) return error();
         PDF_load_iccprofile(p, cmykProfile.c_str(), 0, "usage=outputintent");
         return PDF_get_errnum(p) != 0 ? error() : std::string();
       },
       "usage=outputintent needs a PDF/X document"},
      {"another PDF/X level",
       [&](const std::string& out) {
         // Only PDF/X-4 is an accepted pdfx keyword, so the begin call itself reports the bad
         // keyword.
         PDF_begin_document(p, out.c_str(), 0, "pdfx=PDF/X-1a:2003");
         return PDF_get_errnum(p) != 0 ? error() : std::string();
       },
       "Option 'pdfx' has bad keyword 'PDF/X-1a:2003'"},
      {"PDF/A", [&](const std::string& out) { return begun(out, "pdfa=PDF/A-2b"); },
       "PDF_begin_document: conformance level pdfa=PDF/A-2b is not available"},
      {"PDF/UA", [&](const std::string& out) { return begun(out, "pdfua=PDF/UA-1"); },
       "conformance level pdfua=PDF/UA-1 is not available"},
      {"PDF/VT", [&](const std::string& out) { return begun(out, "pdfx=PDF/X-4 pdfvt=PDF/VT-1"); },
       "conformance level pdfvt=PDF/VT-1 is not available"},
  };
  for (const Case& c : cases) {
    // A fresh handle for each case, so an error from one case cannot carry into the next.
    PDF_delete(p);
    p = PDF_new();
    const std::string out = dir + "/" + c.name + ".pdf";
    const std::string message = c.make(out);
    // Substring match: several expected messages are fragments of the full error text.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    // No case may leave an output file behind.
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
  // The imported page's error names the file.
  PDF_delete(p);
  p = PDF_new();
  const std::string message = write(dir + "/named.pdf", [&] {
    int doc = PDF_open_pdi_document(p, rgbCard.c_str(), 0, "");
    PDF_open_pdi_page(p, doc, 1, "");
  });
  // The full error names the imported file and its page as well as the DeviceRGB reason.
  EXPECT_NE(message.find("page 1 of '" + rgbCard + "' cannot be placed: it uses DeviceRGB colour"), std::string::npos)
      << message;
}

}  // namespace
