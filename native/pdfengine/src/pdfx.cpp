// PDF/X-4 output (ISO 15930-7): the output intent from a CMYK characterisation, the identification
// in the document info and the XMP metadata, and the checks the standard makes of every page and
// of every imported page (boxes, fonts, colour covered by the CMYK intent, transparency rules).
#include "engine.hpp"

#include "kj/pdfengine/press_check.hpp"

#include <lcms2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace kj::pdfengine {

namespace {

// Slack allowed when one box must lie inside another, so rounding in written coordinates does not
// fail the check.
constexpr double kBoxTolerance = 0.01;  // points

// Options of loadIccProfile. usage chooses between an ICCBased colour space and the document's
// output intent.
const OptionTable& loadIccProfileTable() {
  static const OptionTable table = {
      {"usage", OptionType::Keyword, {"iccbased", "outputintent"}},
      {"errorpolicy", OptionType::Keyword, kPolicies},
  };
  return table;
}

// The findings that break PDF/X-4 with a CMYK output intent; calibrated colour and Lab are
// device-independent and allowed.
bool breaksPdfx(PressIssue issue) {
  switch (issue) {
    case PressIssue::FontNotEmbedded:
    case PressIssue::DeviceRgb:
    case PressIssue::RgbAlternate:
    case PressIssue::RgbBlendingSpace:
    case PressIssue::TransferFunction:
    case PressIssue::BlendMode:
      return true;
    default:
      return false;
  }
}

// Joins the descriptions of findings that breakPdfx with "; ". It gives an empty string when none
// do, which the callers take as a pass.
std::string problemsOf(const PressCheck& check) {
  std::string text;
  for (const PressFinding& finding : check.findings()) {
    if (!breaksPdfx(finding.issue)) continue;
    text += (text.empty() ? "" : "; ") + describe(finding);
    if (finding.issue == PressIssue::DeviceRgb) text += " (not covered by the CMYK output intent)";
  }
  return text;
}

// Only the four characters shown are replaced. Every other byte is copied unchanged, so UTF-8 text
// passes through.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// "D:20231215103000Z" as XMP's "2023-12-15T10:30:00Z".
std::string xmpDate(const std::string& pdfDate) {
  // Reads fixed positions after the two-character prefix: year, month, day, hour, minute and
  // second.
  const std::string d = pdfDate.substr(2);
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" + d.substr(8, 2) + ":" + d.substr(10, 2) +
         ":" + d.substr(12, 2) + "Z";
}

// Writes 32 random hex digits grouped 8-4-4-4-12, prefixed with "uuid:". Each call gives a new
// value, so the DocumentID and InstanceID differ.
std::string uuid() {
  std::random_device random;
  std::uniform_int_distribution<int> hex(0, 15);
  std::string text;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
    text += "0123456789abcdef"[hex(random)];
  }
  return "uuid:" + text;
}

// Each edge of inner may overshoot the matching edge of outer by at most kBoxTolerance.
bool inside(const Rect& inner, const Rect& outer) {
  return inner.llx >= outer.llx - kBoxTolerance && inner.lly >= outer.lly - kBoxTolerance &&
         inner.urx <= outer.urx + kBoxTolerance && inner.ury <= outer.ury + kBoxTolerance;
}

// Reads only the object's own key, with no inheritance, and reorders corners. Unlike the reader's
// toBox, it keeps an empty box.
std::optional<Rect> boxOf(QPDFObjectHandle page, const char* key) {
  QPDFObjectHandle box = page.getKey(key);
  if (!box.isArray() || box.getArrayNItems() != 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    if (!box.getArrayItem(i).isNumber()) return std::nullopt;
    v[i] = box.getArrayItem(i).getNumericValue();
  }
  return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

}  // namespace

int Engine::loadIccProfile(const std::string& name, const std::string& optlist) {
  // Checked before anything else: the allowed scopes, then the options, whose errorpolicy applies
  // to this call.
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern});
  Options options = parseOptions(optlist, loadIccProfileTable());
  callPolicy = options.keyword("errorpolicy", "");
  // usage=iccbased, the default, just loads a colour profile. The checks below apply only to an
  // output intent.
  if (options.keyword("usage", "iccbased") == "iccbased") return loadColorProfile(name);
  if (scope() != Scope::Document)
    fail(ErrorCode::WrongScope, currentFunction + ": usage=outputintent must be given in 'document' scope");
  if (doc_->pdfx.empty())
    fail(ErrorCode::OptionConflict,
         currentFunction + ": usage=outputintent needs a PDF/X document (pdfx in PDF_begin_document)");
  if (doc_->outputIntent.isInitialized())
    fail(ErrorCode::OptionConflict, currentFunction + ": the document has an output intent already");
  const std::string path = locate(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(ErrorCode::FileIo, "Couldn't open ICC profile '" + name + "'", true, {path});
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  cmsHPROFILE profile = cmsOpenProfileFromMem(data.data(), static_cast<cmsUInt32Number>(data.size()));
  if (!profile) fail(ErrorCode::FileIo, "ICC profile '" + name + "' is damaged or not an ICC profile", true, {path});
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
  const cmsProfileClassSignature deviceClass = cmsGetDeviceClass(profile);
  // The English description names the output condition; when it is empty, the file's stem is used.
  char description[256] = "";
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description);
  cmsCloseProfile(profile);
  if (space != cmsSigCmykData || deviceClass != cmsSigOutputClass)
    fail(ErrorCode::BadArgument,
         "ICC profile '" + name + "' is not a CMYK printer profile; a PDF/X output intent needs one", true, {path});
  const std::string condition = description[0] ? description : fs::path(path).stem().string();

  // iccProfile stores the profile with four components. Its handle indexes iccProfiles_, which
  // supplies the /DestOutputProfile stream.
  int handle = iccProfile(data, 4);
  QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
  intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
  intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFX"));
  intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newUnicodeString("Custom"));
  intent.replaceKey("/OutputCondition", QPDFObjectHandle::newUnicodeString(condition));
  intent.replaceKey("/Info", QPDFObjectHandle::newUnicodeString(condition));
  intent.replaceKey("/RegistryName", QPDFObjectHandle::newUnicodeString("http://www.color.org"));
  intent.replaceKey("/DestOutputProfile", iccProfiles_[static_cast<size_t>(handle)]);
  // The intent is made indirect, and the catalog's /OutputIntents becomes a one-element array
  // holding it.
  doc_->outputIntent = doc_->pdf.makeIndirectObject(intent);
  doc_->pdf.getRoot().replaceKey("/OutputIntents",
                                 QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{doc_->outputIntent}));
  return handle;
}

int Engine::loadColorProfile(const std::string& name) {
  // "srgb" in any letter case picks the built-in profile without reading a file.
  if (toLower(name) == "srgb") return builtinSrgb();
  const std::string path = locate(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(ErrorCode::FileIo, "Couldn't open ICC profile '" + name + "'", true);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  cmsHPROFILE profile = cmsOpenProfileFromMem(data.data(), static_cast<cmsUInt32Number>(data.size()));
  if (!profile) fail(ErrorCode::FileIo, "ICC profile '" + name + "' is damaged or not an ICC profile", true);
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
  const cmsProfileClassSignature deviceClass = cmsGetDeviceClass(profile);
  cmsCloseProfile(profile);
  // An ICCBased colour space takes the profile of a device or a colour space, converting from
  // gray, RGB or CMYK values.
  const int components = space == cmsSigGrayData ? 1 : space == cmsSigRgbData ? 3 : space == cmsSigCmykData ? 4 : 0;
  if (components == 0)
    fail(ErrorCode::BadArgument, "ICC profile '" + name + "' describes no gray, RGB or CMYK colours", true);
  if (deviceClass != cmsSigInputClass && deviceClass != cmsSigDisplayClass && deviceClass != cmsSigOutputClass &&
      deviceClass != cmsSigColorSpaceClass)
    fail(ErrorCode::BadArgument,
         "ICC profile '" + name + "' is a link, abstract or named colour profile, which cannot describe colours", true);
  return iccProfile(data, components);
}

void Engine::checkPdfxImport(QPDFObjectHandle form, const std::string& where) {
  // Placement checks are switched off; the form is checked for content that breaks PDF/X-4. A
  // failure raises PdfxViolation naming where.
  PressCheck check(PressCheckOptions{.placements = false});
  check.checkForm(form);
  const std::string problems = problemsOf(check);
  if (!problems.empty()) fail(ErrorCode::PdfxViolation, "PDF/X-4: " + where + " cannot be placed: " + problems, true);
}

void Engine::finishPdfx(OutputDocument& doc, const std::string& producer) {
  if (!doc.outputIntent.isInitialized())
    fail(ErrorCode::PdfxViolation,
         "PDF/X-4 needs an output intent: load a CMYK profile with PDF_load_iccprofile and usage=outputintent", false,
         {doc.filename});
  // Imported pages were checked when they were opened.
  PressCheck check(PressCheckOptions{.placements = false});
  // Forms of imported pages are skipped, so only content written by this engine is checked here.
  for (auto& [key, form] : doc.forms) check.skip(form.form);
  std::vector<QPDFObjectHandle> pages = doc.kids.getArrayAsVector();
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string where = "page " + std::to_string(i + 1);
    const ErrorContext in{doc.filename, static_cast<int>(i + 1)};
    QPDFObjectHandle page = pages[i];
    const auto media = boxOf(page, "/MediaBox");
    const auto bleed = boxOf(page, "/BleedBox");
    const auto trim = boxOf(page, "/TrimBox");
    const auto art = boxOf(page, "/ArtBox");
    // Exactly one of TrimBox and ArtBox must be present, and that box is the finished size.
    if (!trim && !art)
      fail(ErrorCode::PdfxViolation, "PDF/X-4: " + where + " has neither a TrimBox nor an ArtBox", false, in);
    if (trim && art)
      fail(ErrorCode::PdfxViolation, "PDF/X-4: " + where + " has both a TrimBox and an ArtBox", false, in);
    const Rect& finished = trim ? *trim : *art;
    // Each containment is checked only when both boxes are present on the page.
    if (media && bleed && !inside(*bleed, *media))
      fail(ErrorCode::PdfxViolation, "PDF/X-4: the BleedBox of " + where + " reaches outside its MediaBox", false, in);
    if (media && !inside(finished, *media))
      fail(ErrorCode::PdfxViolation,
           std::string("PDF/X-4: the ") + (trim ? "TrimBox" : "ArtBox") + " of " + where +
               " reaches outside its MediaBox",
           false, in);
    if (bleed && !inside(finished, *bleed))
      fail(ErrorCode::PdfxViolation,
           std::string("PDF/X-4: the ") + (trim ? "TrimBox" : "ArtBox") + " of " + where +
               " reaches outside its BleedBox",
           false, in);
    // Annotations other than printer's marks lie wholly outside the printed area.
    const Rect printed = bleed ? *bleed : finished;
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (annots.isArray())
      for (auto& annot : annots.getArrayAsVector()) {
        const std::string subtype =
            annot.isDictionary() && annot.getKey("/Subtype").isName() ? annot.getKey("/Subtype").getName() : "";
        auto rect = annot.isDictionary() ? boxOf(annot, "/Rect") : std::nullopt;
        // Printer's marks, trap networks and annotations without a usable Rect are exempt.
        if (subtype == "/PrinterMark" || subtype == "/TrapNet" || !rect) continue;
        // Overlap is strict, so an annotation that only touches the printed area's edge passes.
        if (rect->llx < printed.urx && rect->urx > printed.llx && rect->lly < printed.ury && rect->ury > printed.lly)
          fail(ErrorCode::PdfxViolation,
               "PDF/X-4: a " + subtype.substr(1) + " annotation of " + where + " lies inside the " +
                   (bleed ? "BleedBox" : "TrimBox"),
               false, {doc.filename, static_cast<int>(i + 1), objectName(annot)});
      }
    // Findings of the page's own content are checked after the boxes and annotations.
    check.checkWrittenPage(page);
    const std::string problems = problemsOf(check);
    if (!problems.empty()) fail(ErrorCode::PdfxViolation, "PDF/X-4: " + where + ": " + problems, false, in);
  }
  // Optional content configurations are named.
  QPDFObjectHandle config = doc.pdf.getRoot().getKey("/OCProperties");
  // Only a default configuration without a /Name gets "Default".
  if (config.isDictionary() && config.getKey("/D").isDictionary() && !config.getKey("/D").hasKey("/Name"))
    config.getKey("/D").replaceKey("/Name", QPDFObjectHandle::newUnicodeString("Default"));

  // Identification: the document info and the XMP metadata say the same.
  std::string title = fs::path(doc.filename).stem().string(), creator, trapped = "False";
  bool hasTitle = false;
  for (auto& [key, value] : doc.info) {
    // For Creator and Trapped the last entry wins; for the title, the last non-empty one does.
    if (key == "Title" && !value.empty()) title = value, hasTitle = true;
    if (key == "Creator") creator = value;
    if (key == "Trapped") trapped = value;
  }
  // Only the exact words True and False pass.
  if (trapped != "True" && trapped != "False")
    fail(ErrorCode::PdfxViolation, "PDF/X-4: document info Trapped must be True or False, not '" + trapped + "'", false,
         {doc.filename});
  if (!hasTitle) doc.info.emplace_back("Title", title.empty() ? "Untitled" : title);
  // Earlier Trapped and GTS_PDFXVersion entries are dropped, so each is written once with the
  // checked value.
  doc.info.erase(std::remove_if(doc.info.begin(), doc.info.end(),
                                [](auto& e) { return e.first == "Trapped" || e.first == "GTS_PDFXVersion"; }),
                 doc.info.end());
  doc.info.emplace_back("Trapped", trapped);
  doc.info.emplace_back("GTS_PDFXVersion", doc.pdfx);
  doc.compatibility = "1.6";
  // The creation date is filled in if missing, and the same date serves as the XMP create, modify
  // and metadata dates.
  if (doc.created.empty()) doc.created = pdfDateNow();
  const std::string date = xmpDate(doc.created);
  std::ostringstream xmp;
  xmp << "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      << "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
         "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\""
      << " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\""
      << " xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\">\n"
      << "<xmp:CreateDate>" << date << "</xmp:CreateDate>\n<xmp:ModifyDate>" << date << "</xmp:ModifyDate>\n"
      << "<xmp:MetadataDate>" << date << "</xmp:MetadataDate>\n";
  if (!creator.empty()) xmp << "<xmp:CreatorTool>" << xmlEscaped(creator) << "</xmp:CreatorTool>\n";
  xmp << "<pdf:Producer>" << xmlEscaped(producer) << "</pdf:Producer>\n<pdf:Trapped>" << trapped << "</pdf:Trapped>\n"
      << "<dc:format>application/pdf</dc:format>\n"
      << "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">"
      << xmlEscaped(hasTitle ? title : (title.empty() ? "Untitled" : title)) << "</rdf:li></rdf:Alt></dc:title>\n"
      << "<xmpMM:DocumentID>" << uuid() << "</xmpMM:DocumentID>\n<xmpMM:InstanceID>" << uuid()
      << "</xmpMM:InstanceID>\n"
      << "<xmpMM:VersionID>1</xmpMM:VersionID>\n<xmpMM:RenditionClass>default</xmpMM:RenditionClass>\n"
      << "<pdfxid:GTS_PDFXVersion>" << doc.pdfx << "</pdfxid:GTS_PDFXVersion>\n"
      << "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  // The XMP packet becomes the catalog's /Metadata stream, replacing whatever it held.
  QPDFObjectHandle metadata = QPDFObjectHandle::newStream(&doc.pdf, xmp.str());
  metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
  metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  doc.pdf.getRoot().replaceKey("/Metadata", metadata);
}

}  // namespace kj::pdfengine
