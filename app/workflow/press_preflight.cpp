/*
 * Checks the first page of a card PDF for press problems and turns each finding into a Dutch
 * phrase for a report, also keeping the spot colours found. findingText maps each issue to its
 * phrase and gives an empty phrase for issues left to PDF/X. pressReport drops empty and repeated
 * phrases. spotColourLine builds a warning naming the spot colours a stack uses.
 */
#include "kj/app/press_preflight.hpp"

#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>
#include <stdexcept>

#include "kj/app/card_preflight.hpp"  // decimalText
#include "kj/core/error.hpp"
#include "kj/pdfengine/pdf_reader.hpp"
#include "kj/pdfengine/press_check.hpp"

namespace kj {

namespace {

using pdfengine::PressIssue;

// The Dutch sentence end of a finding; empty for findings the preflight leaves to PDF/X.
std::string findingText(const pdfengine::PressFinding& finding, const pdfengine::PressCheckOptions& limits) {
  switch (finding.issue) {
    case PressIssue::FontNotEmbedded:
      return "heeft een lettertype dat niet ingesloten is: " + finding.detail;
    case PressIssue::DeviceRgb:
    case PressIssue::CalibratedRgb:
    case PressIssue::RgbBlendingSpace:
      return "bevat RGB-kleur (de pers drukt CMYK)";
    case PressIssue::Lab:
      return "bevat Lab-kleur (de pers drukt CMYK)";
    case PressIssue::LowResolution:
      // The resolution is rounded down, so 299.7 ppi shows as 299.
      return "heeft een afbeelding van " + std::to_string(std::lround(std::floor(finding.value))) +
             " ppi op de geplaatste grootte (minimaal " + std::to_string(std::lround(limits.minImagePpi)) + " ppi)";
    case PressIssue::ThinLine: {
      // finding.value is in points; multiplying by 25.4 / 72 gives millimetres.
      const double millimetres = finding.value * 25.4 / 72;
      // Two decimals: a hairline of 0,05 mm must not read as 0,1.
      const long long hundredths = std::llround(std::floor(millimetres * 100));
      // Single-digit hundredths get a leading zero: 5 gives "0,05", and 1234 gives "12,34".
      const std::string text = std::to_string(hundredths / 100) + "," + (hundredths % 100 < 10 ? "0" : "") +
                               std::to_string(hundredths % 100);
      return "heeft een lijn van " + text + " mm (dunner dan " + millimetreText(limits.minLineWidth) + " mm)";
    }
    default:
      return "";
  }
}

}  // namespace

CardPressReport pressReport(const std::filesystem::path& card) {
  const auto document = pdfengine::PcosDocument::open(card.string());
  // Only page 0 is checked, so a card's other pages never reach the report.
  if (document->pageCount() < 1) throw Error(ErrorCategory::BadInput, "has no pages", card);
  const pdfengine::PressCheckOptions limits;
  pdfengine::PressCheck check(limits);
  check.checkPage(document->page(0));
  CardPressReport report;
  for (const auto& finding : check.findings()) {
    std::string text = findingText(finding, limits);
    // RGB found more than one way is one warning.
    if (!text.empty() && std::find(report.findings.begin(), report.findings.end(), text) == report.findings.end()) {
      report.findings.push_back(std::move(text));
    }
  }
  report.spotColours = check.spotColours();
  return report;
}

std::string spotColourLine(const std::string& stackFile, const std::set<std::string>& spotColours) {
  std::string names;
  // Names are joined with ", " in the set's sorted order; exactly one name takes the singular
  // "steunkleur".
  for (const auto& name : spotColours) names += (names.empty() ? "" : ", ") + name;
  return "Let op: stack \"" + stackFile + "\" gebruikt " + (spotColours.size() == 1 ? "steunkleur " : "steunkleuren ") +
         names + ".";
}

}  // namespace kj
