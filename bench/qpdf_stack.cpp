// The floor for a print stack: a minimal writer on qpdf that does only what the stack needs.
// Each card becomes one Form XObject (first page, bounding box = crop box) with one shared
// compressed content stream and one shared resource dictionary that fit it "meet" into the page; every
// page is a small dictionary pointing at the three shared boxes (media, trim, bleed) and at its
// card's pair. The page tree is one /Pages node whose Kids array is filled directly: adding the
// pages one by one through qpdf's page helper costs more than writing the whole file.
//   kj_bench_qpdf_stack PAGES OUT.pdf plain|linearized CARD.pdf [CARD.pdf ...]
// "plain" writes object streams without linearization, "linearized" both.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

// Schapkaart: 140 x 88 mm with a 5 mm trim margin and 3 mm bleed, in points.
constexpr double kWidth = 396.85039370078744;
constexpr double kHeight = 249.4488188976378;
const char* const kTrimBox = "[14.173228346456694 14.173228346456694 382.6771653543307 235.27559055118112]";
const char* const kBleedBox = "[5.669291338582678 5.669291338582678 391.18110236220474 243.77952755905514]";

struct Card {
  std::unique_ptr<QPDF> source;  // kept open: copied objects read their streams from it at write time
  QPDFObjectHandle resources;
  QPDFObjectHandle contents;
};

Card placeCard(QPDF& out, const char* file) {
  Card card{std::make_unique<QPDF>(), {}, {}};
  card.source->processFile(file);
  QPDFPageObjectHelper page = QPDFPageDocumentHelper(*card.source).getAllPages().at(0);
  QPDFObjectHandle::Rectangle box = page.getCropBox(false).getArrayAsRectangle();
  QPDFObjectHandle form = page.getFormXObjectForPage();
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::newFromRectangle(box));
  // The form's data comes from a provider that joins the page's content streams each time it
  // is read; read it once, so the writer does not join them again for every page.
  form.replaceStreamData(form.getRawStreamData(), form.getDict().getKey("/Filter"),
                         form.getDict().getKey("/DecodeParms"));
  form = out.copyForeignObject(form);
  const double w = box.urx - box.llx;
  const double h = box.ury - box.lly;
  const double s = std::min(kWidth / w, kHeight / h);
  const std::string content = "q " + std::to_string(s) + " 0 0 " + std::to_string(s) + " " +
                              std::to_string(-box.llx * s) + " " + std::to_string(-box.lly * s) + " cm /Fm0 Do Q";
  // Compressed once here, as a writer of real files does; the writer then passes it through.
  Pl_Buffer buffer("content");
  Pl_Flate flate("flate", &buffer, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(content.data()), content.size());
  flate.finish();
  card.contents = out.newStream();
  card.contents.replaceStreamData(buffer.getBufferSharedPointer(), QPDFObjectHandle::newName("/FlateDecode"),
                                  QPDFObjectHandle::newNull());
  card.resources = out.makeIndirectObject(QPDFObjectHandle::parse("<< /XObject << >> >>"));
  card.resources.getKey("/XObject").replaceKey("/Fm0", form);
  return card;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s PAGES OUT.pdf plain|linearized CARD.pdf [CARD.pdf ...]\n", argv[0]);
    return 2;
  }
  try {
    const int pages = std::atoi(argv[1]);
    if (pages < 1) throw std::invalid_argument(std::string("not a page count: ") + argv[1]);
    const std::string mode = argv[3];
    if (mode != "plain" && mode != "linearized") throw std::invalid_argument("mode must be plain or linearized");
    QPDF out;
    out.emptyPDF();
    std::vector<Card> cards;
    for (int i = 4; i < argc; ++i) cards.push_back(placeCard(out, argv[i]));
    QPDFObjectHandle mediaBox = out.makeIndirectObject(QPDFObjectHandle::newFromRectangle({0, 0, kWidth, kHeight}));
    QPDFObjectHandle trimBox = out.makeIndirectObject(QPDFObjectHandle::parse(kTrimBox));
    QPDFObjectHandle bleedBox = out.makeIndirectObject(QPDFObjectHandle::parse(kBleedBox));
    QPDFObjectHandle tree = out.getRoot().getKey("/Pages");
    std::vector<QPDFObjectHandle> kids;
    kids.reserve(static_cast<std::size_t>(pages));
    for (int i = 0; i < pages; ++i) {
      const Card& card = cards[static_cast<std::size_t>(i) % cards.size()];
      QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
      page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
      page.replaceKey("/Parent", tree);
      page.replaceKey("/MediaBox", mediaBox);
      page.replaceKey("/TrimBox", trimBox);
      page.replaceKey("/BleedBox", bleedBox);
      page.replaceKey("/Resources", card.resources);
      page.replaceKey("/Contents", card.contents);
      kids.push_back(out.makeIndirectObject(page));
    }
    tree.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(pages));
    QPDFWriter writer(out, argv[2]);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setLinearization(mode == "linearized");
    writer.write();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
