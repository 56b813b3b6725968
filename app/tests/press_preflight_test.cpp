// The press part of the card preflight: one small card per warning, drawn by hand in PDF so that
// each holds exactly the thing the press must be warned about, and a clean CMYK card.
#include "kj/app/press_preflight.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "kj/testing/scoped.hpp"

namespace kj {
namespace {

using ::testing::ElementsAreArray;

// A one-page PDF (100 x 100 pt) with `content`, the page's `resources` and more objects
// numbered from 5 on.
void writeCard(const std::filesystem::path& file, const std::string& content, const std::string& resources,
               const std::vector<std::string>& more = {}) {
  // Objects 1 to 4 are the catalog, the page tree, the page and its content stream. Object i+1
  // sits at index i, so an entry of `more` at index k becomes object 5+k, and a resource reference
  // such as "5 0 R" reaches more[0].
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources " + resources + " >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  // The extra objects are appended after the page's content stream, so their numbers start at 5.
  objects.insert(objects.end(), more.begin(), more.end());
  std::string pdf = "%PDF-1.6\n";
  std::vector<std::size_t> offsets;
  // Each object's byte offset is taken before it is written, because the xref table points at the
  // start of its "N 0 obj" line.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table counts one more than the objects, for the free entry 0 with generation 65535 that
  // leads every xref.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // Each xref entry is 20 bytes: a 10-digit offset, a 5-digit generation, the "n" flag, a blank
    // and a line feed.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  // Binary mode keeps the bytes exactly as counted, so the recorded offsets stay valid.
  std::ofstream(file, std::ios::binary) << pdf;
}

// A DeviceCMYK image with 8 bits per component has 4 bytes per pixel, so a 10 x 10 image has a
// length of 400, filled with one repeated byte.
std::string image(int width, int height) {
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
         " /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Length " + std::to_string(width * height * 4) +
         " >>\nstream\n" + std::string(static_cast<std::size_t>(width * height * 4), '\x40') + "\nendstream";
}

// A named separation whose tint transform goes to CMYK; its name is what the spot colour case
// expects in spotColours.
const std::string separation =
    "[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.2 0.9 0.1] /N 1 >>]";

TEST(PressPreflight, EachCardGivesExactlyItsWarnings) {
  kj::testing::TempDir dir;
  struct Case {
    const char* name;
    std::string content, resources;
    std::vector<std::string> more;
    std::vector<std::string> findings;
    std::set<std::string> spots;
  };
  // The ppi is the pixels over the placed size in inches. 10 px drawn at 72 pt (1 in) give 10 ppi,
  // and at 3.6 pt (0.05 in) they give 200 ppi. A 0.1 pt line is 0.035 mm, reported as 0,03 mm.
  // Under a 10x scale it is 1 pt, about 0.35 mm, so it gives no warning. The form's stream is 22
  // bytes, matching its /Length.
  for (const Case& c : std::initializer_list<Case>{
           {"clean CMYK", "0 0 0 1 k 0 0 50 50 re f 0.5 w 0 0 m 90 90 l S", "<< >>", {}, {}, {}},
           {"font not embedded",
            "BT /F1 12 Tf 10 10 Td (Hi) Tj ET",
            "<< /Font << /F1 5 0 R >> >>",
            {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
            {"heeft een lettertype dat niet ingesloten is: Helvetica"},
            {}},
           {"RGB fill", "1 0 0 rg 0 0 50 50 re f", "<< >>", {}, {"bevat RGB-kleur (de pers drukt CMYK)"}, {}},
           {"RGB inside a placed form",
            "q 0.5 0 0 0.5 0 0 cm /Fm1 Do Q",
            "<< /XObject << /Fm1 5 0 R >> >>",
            {"<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << >> /Length 22 >>\nstream\n"
             "0 0 1 RG 0 0 m 9 9 l S\nendstream"},
            {"bevat RGB-kleur (de pers drukt CMYK)"},
            {}},
           {"Lab",
            "/L cs 50 0 0 sc 0 0 50 50 re f",
            "<< /ColorSpace << /L [/Lab << /WhitePoint [0.9505 1 1.089] >>] >> >>",
            {},
            {"bevat Lab-kleur (de pers drukt CMYK)"},
            {}},
           {"image of 10 ppi",
            "q 72 0 0 72 0 0 cm /Im1 Do Q",
            "<< /XObject << /Im1 5 0 R >> >>",
            {image(10, 10)},
            {"heeft een afbeelding van 10 ppi op de geplaatste grootte (minimaal 200 ppi)"},
            {}},
           {"image of 200 ppi",
            "q 3.6 0 0 3.6 0 0 cm /Im1 Do Q",
            "<< /XObject << /Im1 5 0 R >> >>",
            {image(10, 10)},
            {},
            {}},
           {"hairline", "0.1 w 0 0 m 90 90 l S", "<< >>", {}, {"heeft een lijn van 0,03 mm (dunner dan 0,1 mm)"}, {}},
           {"thin line scaled up", "q 10 0 0 10 0 0 cm 0.1 w 0 0 m 9 9 l S Q", "<< >>", {}, {}, {}},
           {"spot colour",
            "/CS1 cs 1 sc 0 0 50 50 re f",
            "<< /ColorSpace << /CS1 " + separation + " >> >>",
            {},
            {},
            {"Gold"}},
       }) {
    // Each case writes its own file named after the case.
    const auto file = dir / (std::string(c.name) + ".pdf");
    writeCard(file, c.content, c.resources, c.more);
    const CardPressReport report = pressReport(file);
    // ElementsAreArray checks both the order and the count, so a stray extra warning fails the
    // case.
    EXPECT_THAT(report.findings, ElementsAreArray(c.findings)) << c.name;
    EXPECT_EQ(report.spotColours, c.spots) << c.name;
  }
  // A file that is not a PDF makes pressReport throw rather than return an empty report.
  std::ofstream(dir / "not a pdf.pdf") << "hello";
  EXPECT_THROW(pressReport(dir / "not a pdf.pdf"), std::exception);
}

// Two colours give the plural "steunkleuren" with a comma-separated list, and one gives the
// singular.
TEST(PressPreflight, SpotColourLineNamesTheStack) {
  EXPECT_EQ(spotColourLine("w50_kj.pdf", {"Gold", "HKS 14"}),
            "Let op: stack \"w50_kj.pdf\" gebruikt steunkleuren Gold, HKS 14.");
  EXPECT_EQ(spotColourLine("w50_kj.pdf", {"Gold"}), "Let op: stack \"w50_kj.pdf\" gebruikt steunkleur Gold.");
}

}  // namespace
}  // namespace kj
