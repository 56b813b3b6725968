// Layers, graphics states and annotations through the C interface: the optional content written
// (read back with qpdf and pCOS), what poppler draws of hidden and visible layers, and the
// annotations a viewer finds, with the errors for misuse.
#include "pdfengine.h"
#include "engine_fixture.hpp"
#include "test_support.hpp"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace kjtest;

namespace {

class LayersAnnotations : public kjtest::EngineFixture {
 protected:
  LayersAnnotations() : EngineFixture("layers") {}
  // A document of one 200 x 200 page drawn by `body`; errors fail the test.
  std::string write(const std::string& name, const std::function<void()>& body, const char* documentOptions = "",
                    const char* pageOptions = "") {
    std::string out = dir + "/" + name;
    EXPECT_EQ(PDF_begin_document(p, out.c_str(), 0, documentOptions), 1) << error();
    PDF_begin_page_ext(p, 200, 200, pageOptions);
    body();
    EXPECT_EQ(PDF_get_errnum(p), 0) << error();
    PDF_end_page_ext(p, "");
    PDF_end_document(p, "");
    EXPECT_EQ(PDF_get_errnum(p), 0) << error();
    auto check = run("qpdf --check " + quote(out));
    EXPECT_EQ(check.status, 0) << check.output;
    return out;
  }
  // The message of the error `body` raises on an open page (the document is then dropped).
  std::string failure(const std::function<void()>& body) {
    PDF_delete(p);
    p = PDF_new();
    EXPECT_EQ(PDF_begin_document(p, "", 0, ""), 1);
    PDF_begin_page_ext(p, 200, 200, "");
    body();
    return PDF_get_errnum(p) != 0 ? error() : "";
  }
  void square(double x, double y, const char* rgb) {
    PDF_setcolor(p, "fill", "rgb", rgb[0] == '1', rgb[1] == '1', rgb[2] == '1', 0);
    PDF_moveto(p, x, y);
    PDF_lineto(p, x + 50, y);
    PDF_lineto(p, x + 50, y + 50);
    PDF_lineto(p, x, y + 50);
    PDF_fill(p);
  }
};

// Two layers, the second hidden by default: each square is in its layer's marked content, the
// catalog lists both groups for the layers panel, and poppler draws only the visible one. With
// the second layer visible by default both are drawn.
TEST_F(LayersAnnotations, LayersAreOptionalContentThatViewersShowAndHide) {
  auto draw = [&](const char* secondOptions) {
    return [this, secondOptions] {
      int shapes = PDF_define_layer(p, "Shapes", 0, "intent=design initialprintstate=false");
      int hidden = PDF_define_layer(p, "Notes", 0, secondOptions);
      ASSERT_EQ(shapes, 0) << error();
      ASSERT_EQ(hidden, 1) << error();
      PDF_begin_layer(p, shapes);
      square(20, 20, "100");
      PDF_begin_layer(p, hidden);  // switching needs no end_layer
      square(120, 120, "001");
      PDF_end_layer(p);
      square(20, 120, "010");  // on no layer
    };
  };
  const std::string file = write("layers.pdf", draw("defaultstate=false onpanel=true"), "openmode=layers");
  const std::string shown = write("shown.pdf", draw(""));

  QPDF pdf;
  pdf.processFile(file.c_str());
  QPDFObjectHandle root = pdf.getRoot();
  EXPECT_EQ(root.getKey("/PageMode").getName(), "/UseOC");
  QPDFObjectHandle oc = root.getKey("/OCProperties");
  ASSERT_EQ(oc.getKey("/OCGs").getArrayNItems(), 2);
  QPDFObjectHandle shapes = oc.getKey("/OCGs").getArrayItem(0), notes = oc.getKey("/OCGs").getArrayItem(1);
  EXPECT_EQ(shapes.getKey("/Name").getUTF8Value(), "Shapes");
  EXPECT_EQ(shapes.getKey("/Intent").getName(), "/Design");
  EXPECT_EQ(shapes.getKey("/Usage").getKey("/Print").getKey("/PrintState").getName(), "/OFF");
  QPDFObjectHandle config = oc.getKey("/D");
  EXPECT_EQ(config.getKey("/Order").getArrayNItems(), 2);
  ASSERT_EQ(config.getKey("/OFF").getArrayNItems(), 1);
  EXPECT_EQ(config.getKey("/OFF").getArrayItem(0).getObjGen(), notes.getObjGen());
  EXPECT_EQ(config.getKey("/AS").getArrayItem(0).getKey("/Event").getName(), "/Print");
  auto page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
  EXPECT_TRUE(page.getAttribute("/Resources", false).getKey("/Properties").getKey("/OC1").isDictionary());

  Image hiddenImage = render(file), shownImage = render(shown);
  EXPECT_EQ(hiddenImage.at(45, 45), 'r');
  EXPECT_EQ(hiddenImage.at(145, 145), 'w') << "the hidden layer is drawn";
  EXPECT_EQ(hiddenImage.letter(45, 145), 'g');
  EXPECT_EQ(shownImage.at(145, 145), 'b');
}

TEST_F(LayersAnnotations, LayerOptionsBecomeUsageEntries) {
  const std::string file = write("usage.pdf", [&] {
    int layer = PDF_define_layer(
        p, "Marks", 0,
        "printsubtype={subtype=PrintersMarks printstate=true} creatorinfo={creator={KJ} subtype=Technical} "
        "language={lang=nl preferred=true} pageelement=BG zoom={0.5 4} onpanel=false");
    ASSERT_GE(layer, 0) << error();
    PDF_begin_layer(p, layer);
    square(0, 0, "000");
    PDF_end_layer(p);
  });
  QPDF pdf;
  pdf.processFile(file.c_str());
  QPDFObjectHandle oc = pdf.getRoot().getKey("/OCProperties");
  QPDFObjectHandle usage = oc.getKey("/OCGs").getArrayItem(0).getKey("/Usage");
  EXPECT_EQ(usage.getKey("/Print").getKey("/Subtype").getName(), "/PrintersMarks");
  EXPECT_EQ(usage.getKey("/Print").getKey("/PrintState").getName(), "/ON");
  EXPECT_EQ(usage.getKey("/CreatorInfo").getKey("/Subtype").getName(), "/Technical");
  EXPECT_EQ(usage.getKey("/Language").getKey("/Lang").getUTF8Value(), "nl");
  EXPECT_EQ(usage.getKey("/PageElement").getKey("/Subtype").getName(), "/BG");
  EXPECT_EQ(usage.getKey("/Zoom").getKey("/max").getNumericValue(), 4);
  EXPECT_EQ(oc.getKey("/D").getKey("/Order").getArrayNItems(), 0) << "onpanel=false keeps it off the panel";
}

TEST_F(LayersAnnotations, LayerMisuseIsNamed) {
  struct Case {
    const char* what;
    std::function<void(PDF*)> body;
    const char* message;
  };
  const Case cases[] = {
      {"unknown handle", [](PDF* q) { PDF_begin_layer(q, 3); }, "no layer with handle 3"},
      {"bad option", [](PDF* q) { PDF_define_layer(q, "A", 0, "intent=print"); }, "intent"},
      {"empty name", [](PDF* q) { PDF_define_layer(q, "", 0, ""); }, "layer name is empty"},
      {"open at page end",
       [](PDF* q) {
         PDF_begin_layer(q, PDF_define_layer(q, "A", 0, ""));
         PDF_end_page_ext(q, "");
       },
       "a layer is still active"},
  };
  for (const Case& c : cases)
    EXPECT_NE(failure([&] { c.body(p); }).find(c.message), std::string::npos) << c.what << ": " << error();

  PDF_delete(p);
  p = PDF_new();
  PDF_begin_document(p, "", 0, "compatibility=1.4");
  PDF_define_layer(p, "A", 0, "");
  EXPECT_NE(error().find("PDF 1.5"), std::string::npos) << error();
}

// Every option of create_gstate lands in the ExtGState under its PDF key; a soft mask names the
// template it needs.
TEST_F(LayersAnnotations, GraphicsStateOptionsBecomeExtGStateKeys) {
  const std::string file = write("gstate.pdf", [&] {
    int gs = PDF_create_gstate(p,
                               "opacityfill=50% opacitystroke=0.25 blendmode=Multiply overprintfill=true "
                               "overprintstroke=true overprintmode=1 alphaisshape=true textknockout=false "
                               "renderingintent=Perceptual smoothness=0.1 strokeadjust=true softmask=none "
                               "flatness=2 linecap=round linejoin=bevel linewidth=3 miterlimit=5");
    ASSERT_GE(gs, 0) << error();
    PDF_set_gstate(p, gs);
    square(10, 10, "100");
  });
  QPDF pdf;
  pdf.processFile(file.c_str());
  auto page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
  QPDFObjectHandle states = page.getAttribute("/Resources", false).getKey("/ExtGState");
  ASSERT_EQ(states.getKeys().size(), 1u);
  QPDFObjectHandle gs = states.getKey(*states.getKeys().begin());
  EXPECT_EQ(gs.getKey("/ca").getNumericValue(), 0.5);
  EXPECT_EQ(gs.getKey("/CA").getNumericValue(), 0.25);
  EXPECT_EQ(gs.getKey("/BM").getName(), "/Multiply");
  EXPECT_TRUE(gs.getKey("/op").getBoolValue());
  EXPECT_TRUE(gs.getKey("/OP").getBoolValue());
  EXPECT_EQ(gs.getKey("/OPM").getIntValue(), 1);
  EXPECT_TRUE(gs.getKey("/AIS").getBoolValue());
  EXPECT_FALSE(gs.getKey("/TK").getBoolValue());
  EXPECT_EQ(gs.getKey("/RI").getName(), "/Perceptual");
  EXPECT_TRUE(gs.getKey("/SA").getBoolValue());
  EXPECT_EQ(gs.getKey("/SMask").getName(), "/None");
  EXPECT_EQ(gs.getKey("/LC").getIntValue(), 1);
  EXPECT_EQ(gs.getKey("/LJ").getIntValue(), 2);
  EXPECT_EQ(gs.getKey("/LW").getNumericValue(), 3);
  // Half-opaque red over white renders pink.
  Image image = render(file);
  const unsigned char* c = image.pixel(30, 30);
  ASSERT_NE(c, nullptr);
  EXPECT_GT(c[1], 100);
  EXPECT_LT(c[1], 160);

  EXPECT_NE(
      failure([&] { PDF_create_gstate(p, "softmask={template=1 type=alpha}"); }).find("no template with handle 1"),
      std::string::npos);
  EXPECT_NE(failure([&] { PDF_create_gstate(p, "opacityfill=2"); }).find("opacityfill"), std::string::npos);
  EXPECT_NE(failure([&] { PDF_create_gstate(p, "blendmode=Glow"); }).find("blendmode"), std::string::npos);
}

// A spot colour made from a tint of another is that ink at that tint: it prints on the base
// colour's separation, at half strength for a 50 % tint.
TEST_F(LayersAnnotations, ASpotColourMadeFromATintOfAnotherIsThatInkAtThatTint) {
  const std::string file = write("tint.pdf", [&] {
    PDF_setcolor(p, "fill", "cmyk", 0, 0.2, 0.9, 0.1);
    int gold = PDF_makespotcolor(p, "Gold", 0);
    PDF_setcolor(p, "fill", "spot", gold, 0.5, 0, 0);
    int half = PDF_makespotcolor(p, "Gold50", 0);
    ASSERT_GE(half, 0) << error();
    EXPECT_EQ(PDF_makespotcolor(p, "Gold50", 0), half);
    PDF_setcolor(p, "fill", "spot", half, 0.5, 0, 0);
    PDF_moveto(p, 0, 0);
    PDF_lineto(p, 10, 0);
    PDF_lineto(p, 10, 10);
    PDF_fill(p);
  });
  QPDF pdf;
  pdf.processFile(file.c_str());
  auto page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
  QPDFObjectHandle spaces = page.getAttribute("/Resources", false).getKey("/ColorSpace");
  ASSERT_EQ(spaces.getKeys().size(), 1u) << "one separation for both";
  EXPECT_EQ(spaces.getKey(*spaces.getKeys().begin()).getArrayItem(1).getName(), "/Gold");
  Pl_Buffer buffer("content");
  page.pipeContents(&buffer);
  auto data = buffer.getBufferSharedPointer();
  const std::string content(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  EXPECT_NE(content.find("0.25 scn"), std::string::npos) << content;
}

// A text note and its popup, linked by name whichever comes first, read back through pCOS as the
// merge reads them; a top-down page's rectangle is turned into default coordinates.
TEST_F(LayersAnnotations, TextAndPopupAnnotationsReadBackThroughPcos) {
  const std::string file = write(
      "annots.pdf",
      [&] {
        PDF_create_annotation(p, 10, 20, 60, 50, "Popup", "name=p1 parentname=a1 open=true");
        PDF_create_annotation(
            p, 10, 20, 30, 40, "Text",
            "contents={Line one\nLine two} name=a1 title={Ærø} annotcolor={rgb 1 0.5 0} iconname=comment");
      },
      "", "topdown=true");
  int doc = PDF_open_pdi_document(p, file.c_str(), 0, "");
  ASSERT_GE(doc, 0) << error();
  EXPECT_EQ(PDF_pcos_get_number(p, doc, "length:pages[0]/annots"), 2);
  EXPECT_EQ(std::string(PDF_pcos_get_string(p, doc, "pages[0]/annots[1]/Subtype")), "Text");
  EXPECT_EQ(std::string(PDF_pcos_get_string(p, doc, "type:pages[0]/annots[1]/Rect")), "array");
  // Top-down: y 20..40 from the top of a 200 point page is 160..180 from the bottom.
  EXPECT_EQ(PDF_pcos_get_number(p, doc, "pages[0]/annots[1]/Rect[1]"), 160);
  EXPECT_EQ(PDF_pcos_get_number(p, doc, "pages[0]/annots[1]/Rect[3]"), 180);
  EXPECT_EQ(std::string(PDF_pcos_get_string(p, doc, "pages[0]/annots[1]/Contents")), "Line one\nLine two");
  EXPECT_EQ(std::string(PDF_pcos_get_string(p, doc, "pages[0]/annots[1]/NM")), "a1");
  EXPECT_EQ(std::string(PDF_pcos_get_string(p, doc, "pages[0]/annots[1]/T")), "Ærø");
  EXPECT_EQ(PDF_pcos_get_number(p, doc, "length:pages[0]/annots[1]/C"), 3);
  EXPECT_EQ(PDF_pcos_get_number(p, doc, "pages[0]/annots[1]/C[1]"), 0.5);
  EXPECT_EQ(std::string(PDF_pcos_get_string(p, doc, "pages[0]/annots[1]/Popup/NM")), "p1");
  EXPECT_EQ(std::string(PDF_pcos_get_string(p, doc, "pages[0]/annots[0]/Parent/NM")), "a1");
  EXPECT_EQ(std::string(PDF_pcos_get_string(p, doc, "type:pages[0]/annots[0]/Contents")), "null");
  EXPECT_EQ(PDF_get_errnum(p), 0) << error();

  // poppler draws the note's icon in its rectangle, and nothing there when told to hide
  // annotations.
  Image shown = render(file), hidden = render(file, 1, "-hide-annotations");
  EXPECT_NE(shown.at(20, 170), 'w');
  EXPECT_EQ(hidden.at(20, 170), 'w');
}

// Notes carry their look and popups an empty one (a popup is a window of the viewer), so poppler,
// MuPDF and Ghostscript draw the same page: each icon on its colour, nothing where the open
// popup lies. None of them warns about the file.
TEST_F(LayersAnnotations, EveryReaderDrawsTheNotesAlike) {
  struct Note {
    const char *icon, *color;
    char seen;  // the colour letter inside the icon's square, near its corner
  };
  const Note notes[] = {
      {"note", "{rgb 1 1 0}", 'y'},  {"comment", "{rgb 0 0 1}", 'b'},      {"key", "none", 'w'},
      {"help", "{gray 0.5}", 'd'},   {"paragraph", "{cmyk 0 1 0 0}", 'm'}, {"newparagraph", "{rgb 1 0 0}", 'r'},
      {"insert", "{rgb 0 1 0}", 'g'}};
  const std::string file = write("notes.pdf", [&] {
    double x = 5;
    for (const Note& n : notes) {
      PDF_create_annotation(
          p, x, 150, x + 25, 175, "Text",
          (std::string("iconname=") + n.icon + " annotcolor=" + n.color + " contents={a note}").c_str());
      x += 27;
    }
    PDF_create_annotation(p, 20, 20, 60, 60, "Text",
                          "name=a1 contents={Hello} title=KJ annotcolor={rgb 1 1 0} popup=p1");
    PDF_create_annotation(p, 70, 20, 190, 120, "Popup", "name=p1 parentname=a1 open=true");
  });
  for (const char* tool : {"mutool", "gs"})
    if (run(std::string("command -v ") + tool).status != 0)
      GTEST_SKIP() << tool << " missing (mupdf-tools, ghostscript)";
  const std::string mupdfOut = dir + "/mupdf.ppm", gsOut = dir + "/gs.ppm";
  auto mupdf = run("mutool draw -q -r 72 -o " + quote(mupdfOut) + " " + quote(file));
  auto gs =
      run("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 -sOutputFile=" + quote(gsOut) + " " + quote(file));
  EXPECT_EQ(mupdf.status, 0);
  EXPECT_EQ(gs.status, 0);
  EXPECT_EQ(gs.output, "");
  // This MuPDF build says once that it has no colour management; about the file it says nothing.
  EXPECT_EQ(mupdf.output.find("warning: ICC support is not available") == 0
                ? mupdf.output.substr(mupdf.output.find('\n') + 1)
                : mupdf.output,
            "");
  const std::pair<const char*, Image> readers[] = {
      {"poppler", render(file)}, {"mupdf", readPpm(mupdfOut)}, {"gs", readPpm(gsOut)}};
  for (const auto& [reader, page] : readers) {
    SCOPED_TRACE(reader);
    ASSERT_EQ(page.width, 200);
    double x = 5;
    for (const Note& n : notes) {
      EXPECT_EQ(page.letter(x + 4, 154), n.seen) << n.icon;
      x += 27;
    }
    EXPECT_EQ(page.letter(24, 24), 'y') << "the note that the popup belongs to";
    for (double px : {80.0, 130.0, 185.0})
      for (double py : {25.0, 70.0, 115.0}) EXPECT_EQ(page.letter(px, py), 'w') << "popup at " << px << " " << py;
    // Over the whole page the readers differ only along the edges of strokes, which each
    // smooths in its own way (into '?' or a grey): about 1.3 % of the points.
    int differing = 0, points = 0;
    for (double py = 0.5; py < 200; py += 1)
      for (double px = 0.5; px < 200; px += 1, ++points) {
        const char ours = page.letter(px, py), poppler = readers[0].second.letter(px, py);
        differing += ours != poppler && ours != '?' && poppler != '?';
      }
    EXPECT_LT(differing, points / 50) << differing << " of " << points << " points differ from poppler's page";
  }
}

TEST_F(LayersAnnotations, AnnotationMisuseIsNamed) {
  struct Case {
    const char* what;
    std::function<void(PDF*)> body;
    const char* message;
  };
  const Case cases[] = {
      {"unknown type", [](PDF* q) { PDF_create_annotation(q, 0, 0, 1, 1, "Sticker", ""); },
       "unknown annotation type 'Sticker'"},
      {"type not built", [](PDF* q) { PDF_create_annotation(q, 0, 0, 1, 1, "RichMedia", ""); },
       "RichMedia are not available"},
      {"same name twice",
       [](PDF* q) {
         PDF_create_annotation(q, 0, 0, 1, 1, "Text", "name=a");
         PDF_create_annotation(q, 0, 0, 1, 1, "Text", "name=a");
       },
       "already on this page"},
      {"popup of nothing",
       [](PDF* q) {
         PDF_create_annotation(q, 0, 0, 1, 1, "Popup", "name=p parentname=missing");
         PDF_end_page_ext(q, "");
       },
       "names the parent 'missing'"},
      {"bad colour", [](PDF* q) { PDF_create_annotation(q, 0, 0, 1, 1, "Text", "annotcolor={rgb 2 0 0}"); },
       "outside 0..1"},
      {"outside a page",
       [](PDF* q) {
         PDF_end_page_ext(q, "");
         PDF_create_annotation(q, 0, 0, 1, 1, "Text", "");
       },
       "scope"},
  };
  for (const Case& c : cases)
    EXPECT_NE(failure([&] { c.body(p); }).find(c.message), std::string::npos) << c.what << ": " << error();
}

}  // namespace
