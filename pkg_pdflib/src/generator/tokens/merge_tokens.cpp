// Mergepdf and Annotation. A merge appends chosen pages of another PDF, each on a page of its own
// that takes the imported page's size, copies the page's text annotations and plays the token's
// children on it as an overlay; the children are then removed, so that the ordinary playback
// does not play them again. An annotation adds a text note or a popup to the current page.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "generator/tokens/token_support.hpp"
#include "kj/core/error.hpp"
#include "kj/core/log.hpp"
#include "kj/core/numbers.hpp"
#include "kj/core/settings.hpp"
#include "kj/pdflib/generator/tokens/merge_tokens.hpp"
#include "kj/pdflib/generator/tokens/text_tokens.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj::tokens {

namespace {

spdlog::logger& mergeLog() {
  static auto logger = kj::logger("Mergepdf");
  return *logger;
}

// The orientation of every page of `path` by page number ("1" on), read through a PDF library
// object of its own, so that nothing of the document being written is touched.
std::map<std::string, PageOrientation> orientationsOf(const PdflibWrapper& writing, const std::string& path) {
  const std::string folder = writing.pdflib().folder();
  PdflibWrapper reader(std::make_unique<_Pdflib>(writing.pdflib().versionTag(), folder), PdflibSearchFolders::current(),
                       [folder] { return std::make_unique<PlopWrapper>(std::make_unique<_Plop>(folder)); });
  std::map<std::string, PageOrientation> orientations;
  const int document = reader.open_pdi_document(path, "");
  if (document == -1) return orientations;
  const int count = static_cast<int>(reader.pcos_get_number(document, "length:pages"));
  for (int i = 0; i < count; ++i) {
    const std::string box = "pages[" + std::to_string(i) + "]/MediaBox";
    auto corner = [&](int n) { return reader.pcos_get_number(document, box + "[" + std::to_string(n) + "]"); };
    const double width = corner(2) - corner(0);
    const double height = corner(3) - corner(1);
    orientations[std::to_string(i + 1)] = width > height   ? PageOrientation::landscape
                                          : width < height ? PageOrientation::portrait
                                                           : PageOrientation::unknown;
  }
  reader.close_pdi_document(document);
  reader.delete_();
  return orientations;
}

// A page list item as a page number; items are whole numbers, blanks around them aside.
int pageNumberOfItem(const std::string& item, const std::string& path) {
  std::size_t used = 0;
  long long number = 0;
  try {
    number = std::stoll(item, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || item.find_first_not_of(" \t", used) != std::string::npos) {
    throw std::invalid_argument("Mergepdf: page list item '" + item + "' for " + path + " is not a whole number");
  }
  return pageNumberArgument(number, "pages", path);
}

// The clone option of open_pdi_page that matches the merge options.
std::string cloneOption(const std::string& mergeOptions) {
  static const std::regex clone("cloneboxes(?:=true)?");
  if (contains(mergeOptions, "cloneboxes=false")) return "cloneboxes=false";
  if (std::regex_search(mergeOptions, clone)) return "cloneboxes=true";
  return "";
}

// `text` for the inside of a braced option list value: literal braces escaped, and backslashes
// before a brace (or before the closing brace) doubled, so that a note holding braces stays one
// value instead of breaking the list.
std::string bracedValue(const std::string& text) {
  std::string out;
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    const bool brace = c == '{' || c == '}';
    out.append(brace ? 2 * backslashes : backslashes, '\\');
    backslashes = 0;
    if (brace) out += '\\';
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out;
}

// "name=" and the name; braced when it is empty or holds separators or braces, which would
// otherwise break the option list (a note read from a PDF may have no name, or one with blanks).
std::string nameOption(const std::string& name) {
  if (!name.empty() && name.find_first_of(" \t\r\n={}\\") == std::string::npos) return "name=" + name;
  return "name={" + bracedValue(name) + "}";
}

bool isType(PdflibWrapper& pdf, int document, const std::string& path, const char* type) {
  std::string answer = pdf.pcos_get_string(document, "type:" + path);
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == type;
}

// Text annotation `index` of the source page's annotation array `annots`, created again on the
// current page. What is missing is logged and left empty (black for the colour).
void copyTextAnnotation(PdflibWrapper& pdf, int document, const std::string& annots, int index) {
  spdlog::logger& log = mergeLog();
  const std::string at = annots + "[" + std::to_string(index) + "]";
  // An entry that is no annotation dictionary (null, a dangling reference) has no subtype: it is
  // skipped, not the end of the merge.
  if (!isType(pdf, document, at + "/Subtype", "name") && !isType(pdf, document, at + "/Subtype", "string")) {
    log.error("No subtype found for annotation " + std::to_string(index));
    return;
  }
  const std::string subtype = pdf.pcos_get_string(document, at + "/Subtype");
  log.info("Subtype " + subtype);
  std::string lower = subtype;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower != "text") return;

  double rect[4] = {0, 0, 0, 0};
  if (isType(pdf, document, at + "/Rect", "array") && pdf.pcos_get_number(document, "length:" + at + "/Rect") == 4) {
    for (int i = 0; i < 4; ++i) rect[i] = pdf.pcos_get_number(document, at + "/Rect[" + std::to_string(i) + "]");
    log.info("\trect = " + numberText(rect[0]) + ", " + numberText(rect[1]) + ", " + numberText(rect[2]) + ", " +
             numberText(rect[3]));
  } else {
    log.info(at + "/Rect <not available>");
  }
  struct Text {
    const char* key;
    const char* label;
    const char* missing;
  };
  auto text = [&](const Text& field) {
    if (!isType(pdf, document, at + field.key, "string")) {
      log.error(std::string(field.missing) + std::to_string(index));
      return std::string();
    }
    std::string value = pdf.pcos_get_string(document, at + field.key);
    log.info(std::string("\t") + field.label + " = '" + value + "'");
    return value;
  };
  const std::string contents = text({"/Contents", "contents", "No contents found for annotation "});
  const std::string name = text({"/NM", "name", "No name found for annotation "});
  const std::string title = text({"/T", "title", "No title found for annotation "});
  double rgb[3] = {0, 0, 0};
  if (isType(pdf, document, at + "/C", "array") && pdf.pcos_get_number(document, "length:" + at + "/C") == 3) {
    for (int i = 0; i < 3; ++i) rgb[i] = pdf.pcos_get_number(document, at + "/C[" + std::to_string(i) + "]");
    log.info("\tcolor = '" + numberText(rgb[0]) + ", " + numberText(rgb[1]) + ", " + numberText(rgb[2]) + "'");
  } else {
    log.error("No color found for annotation " + std::to_string(index));
  }
  pdf.create_annotation(subtype,
                        "contents={" + bracedValue(contents) + "} " + nameOption(name) + " title={" +
                            bracedValue(title) + "} annotcolor={rgb " + numberText(rgb[0]) + " " + numberText(rgb[1]) +
                            " " + numberText(rgb[2]) + "}",
                        rect[0], rect[1], rect[2], rect[3]);
}

}  // namespace

template <>
void Playable<TokenType::Mergepdf>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  // A missing file: the children stay and are played by the ordinary playback on whatever page is current.
  const std::optional<std::string> located = run.locateOrReportMissing(resolveFilename(filename));
  if (!located) return;
  const std::string& path = *located;
  AttributeValues values(run);
  const std::string openOptions = values.getOptions(options);
  const std::string mergeOptions = values.getOptions(mergeoptions);
  std::map<std::string, PageOrientation> orientations;
  if (orientation != PageOrientation::unknown) orientations = orientationsOf(pdf, path);

  DictData& dict = run.dictData();
  const int* cached = dict.pdiDocuments.find(path);
  const int document = cached != nullptr ? *cached : pdf.open_pdi_document(path, openOptions);
  if (cached == nullptr) dict.pdiDocuments.set(path, document);
  if (document == -1) throw Error(ErrorCategory::Io, "Mergepdf: " + path + " cannot be opened as a PDF document", path);

  std::string list;
  if (allpages) {
    const int count = static_cast<int>(pdf.pcos_get_number(document, "length:pages"));
    for (int n = 1; n <= count; ++n) list += (n > 1 ? "," : "") + std::to_string(n);
  } else {
    list = pages;
  }
  if (list.empty()) list = std::to_string(page);
  // Every merged page stays in memory until the document is written: a page list is bounded.
  const auto listed = static_cast<long long>(std::count(list.begin(), list.end(), ',')) + 1;
  if (const long long limit = Settings::current().maxMergedPages; listed > limit) {
    throw Error(ErrorCategory::BadInput,
                "Mergepdf: the page list for " + path + " names " + std::to_string(listed) +
                    " pages, more than the limit of " + std::to_string(limit) + " (setting maxMergedPages)",
                path);
  }

  // The children are played on every merged page; kept alive here, as they leave the token below.
  const TokenChildren overlay = children();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    run.dispatchControllerBeginPage();
    std::string suffix;
    if (auto found = orientations.find(item);
        found != orientations.end() && found->second != PageOrientation::unknown && found->second != orientation) {
      suffix = orientation == PageOrientation::portrait ? " orientate=north" : " orientate=west";
    }
    const int number = pageNumberOfItem(item, path);
    const std::string key = item + ":" + path + ":" + mergeOptions;
    const int* open = dict.pdiPages.find(key);
    const int pageHandle = open != nullptr ? *open : pdf.open_pdi_page(document, number, cloneOption(mergeOptions));
    if (open == nullptr) dict.pdiPages.set(key, pageHandle);
    pdf.begin_page_ext("", 10, 10);
    run.topDown = false;  // the merged page has no options: its overlay is drawn bottom-up
    pdf.fit_pdi_page(pageHandle, mergeOptions + suffix);
    const std::string annots = "pages[" + std::to_string(number - 1) + "]/annots";
    const int annotationCount = static_cast<int>(pdf.pcos_get_number(document, "length:" + annots));
    for (int j = 0; j < annotationCount; ++j) copyTextAnnotation(pdf, document, annots, j);
    for (const TokenPtr& child : overlay) asPlayer(*child).doPlay();
    pdf.end_page_ext("");
    run.dispatchControllerEndPage();
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (!overlay.empty()) takeChildren();
}

template <>
void Playable<TokenType::Annotation>::onEnd() {
  ScriptController& run = controller();
  AttributeValues values(run);
  const double left = values.getDouble(llx);
  const double bottom = values.getDouble(lly);
  const double right = values.getDouble(urx);
  const double top = values.getDouble(ury);
  const std::string extra = values.getOptions(options);
  std::string optionList;
  switch (annotationType) {
    case AnnotationType::Text:
      optionList = "contents={" + bracedValue(text::cdataText(*this, "\n")) + "} " + nameOption(name) + " title={" +
                   bracedValue(title) + "} " + extra;
      break;
    case AnnotationType::Popup:
      optionList = nameOption(name) + " " + extra;
      break;
    default:
      throw Error(ErrorCategory::Internal, "Unhandled annotation type " + toString(annotationType));
  }
  run.wrapper().create_annotation(std::string(enumName(annotationType)), optionList, left, bottom, right, top);
}

}  // namespace kj::tokens
