// Annotations: text notes (sticky notes) and the popups that show their text. Links between a
// note and its popup are made by name when the page ends, so either may be created first.
#include "engine.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>

namespace kj::pdfengine {

namespace {

const std::vector<std::string> kIconNames = {"comment", "key", "note", "help", "newparagraph", "paragraph", "insert"};

const OptionTable& annotationTable() {
  static const OptionTable table = {
      {"contents", OptionType::String},
      {"title", OptionType::String},
      {"name", OptionType::String},
      {"annotcolor", OptionType::String},
      {"iconname", OptionType::Keyword, kIconNames},
      {"open", OptionType::Boolean},
      {"popup", OptionType::String},
      {"parentname", OptionType::String},
      {"createdate", OptionType::Boolean},
      {"subject", OptionType::String},
      {"opacity", OptionType::Float, {}, 1, 1, nullptr, true},
      {"display", OptionType::Keyword, {"visible", "hidden", "noview", "noprint"}},
      {"locked", OptionType::Boolean},
      {"readonly", OptionType::Boolean},
      {"rotate", OptionType::Boolean},
      {"zoom", OptionType::Boolean},
      {"borderstyle", OptionType::Keyword, {"solid", "dashed", "beveled", "inset", "underline"}},
      {"linewidth", OptionType::Float},
      {"dasharray", OptionType::FloatList, {}, 1, 12},
      {"layer", OptionType::Integer},
      {"usercoordinates", OptionType::Boolean},
  };
  return table;
}

// The annotation types of ISO 32000 by their option spelling; the ones this engine makes.
const std::map<std::string, std::string>& annotationTypes() {
  static const std::map<std::string, std::string> types = {{"text", "Text"},
                                                           {"popup", "Popup"},
                                                           {"link", "Link"},
                                                           {"freetext", "FreeText"},
                                                           {"line", "Line"},
                                                           {"square", "Square"},
                                                           {"circle", "Circle"},
                                                           {"polygon", "Polygon"},
                                                           {"polyline", "PolyLine"},
                                                           {"highlight", "Highlight"},
                                                           {"underline", "Underline"},
                                                           {"squiggly", "Squiggly"},
                                                           {"strikeout", "StrikeOut"},
                                                           {"stamp", "Stamp"},
                                                           {"ink", "Ink"},
                                                           {"fileattachment", "FileAttachment"},
                                                           {"caret", "Caret"},
                                                           {"3d", "3D"},
                                                           {"movie", "Movie"},
                                                           {"richmedia", "RichMedia"}};
  return types;
}

// Annotation flags of ISO 32000 (table 165).
enum Flag { Hidden = 2, Print = 4, NoZoom = 8, NoRotate = 16, NoView = 32, ReadOnly = 64, Locked = 128 };

QPDFObjectHandle pdfDate() {
  char date[32];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(date, sizeof date, "D:%Y%m%d%H%M%SZ", &utc);
  return QPDFObjectHandle::newString(date);
}

// A circle of four Bezier curves, as path operators.
std::string circlePath(double x, double y, double r) {
  const double k = 0.5523 * r;
  return num(x + r) + " " + num(y) + " m " + num(x + r) + " " + num(y + k) + " " + num(x + k) + " " + num(y + r) + " " +
         num(x) + " " + num(y + r) + " c " + num(x - k) + " " + num(y + r) + " " + num(x - r) + " " + num(y + k) + " " +
         num(x - r) + " " + num(y) + " c " + num(x - r) + " " + num(y - k) + " " + num(x - k) + " " + num(y - r) + " " +
         num(x) + " " + num(y - r) + " c " + num(x + k) + " " + num(y - r) + " " + num(x + r) + " " + num(y - k) + " " +
         num(x + r) + " " + num(y) + " c h ";
}

// The glyph of each note icon in a 20 x 20 box, drawn in black over the icon's background.
const std::map<std::string, std::string>& iconGlyphs() {
  static const std::map<std::string, std::string> glyphs = {
      {"note", "6 14.5 m 14 14.5 l 6 11.5 m 14 11.5 l 6 8.5 m 14 8.5 l 6 5.5 m 11 5.5 l S"},
      {"comment", "5 15 m 15 15 l 15 8 l 10 8 l 7 5 l 7 8 l 5 8 l h S"},
      {"key", circlePath(6.5, 10, 2.5) + "9 10 m 16 10 l 16 7.5 l 13.5 10 m 13.5 7.5 l S"},
      {"help", "7 13 m 7 15 8.5 16 10 16 c 11.5 16 13 15 13 13 c 13 11.5 10 11 10 9 c 10 7.5 l S " +
                   circlePath(10, 5, 0.9) + "f"},
      {"paragraph",
       "10 16 m 7.8 16 6 14.7 6 13 c 6 11.3 7.8 10 10 10 c h f 10 4 m 10 16 l 13 4 m 13 16 l 9 16 m 15 16 l S"},
      {"newparagraph", "10 16 m 5 9 l 15 9 l h f 5 5 m 15 5 l S"},
      {"insert", "4 5 m 10 15 l 16 5 l S"},
  };
  return glyphs;
}

// The colour operator of a gray, rgb or cmyk colour; `fill` chooses g/rg/k over G/RG/K.
std::string colorOperator(const Color& color, bool fill) {
  const auto& v = color.values;
  switch (color.space) {
    case Color::Space::Gray:
      return num(v[0]) + (fill ? " g " : " G ");
    case Color::Space::Rgb:
      return num(v[0]) + " " + num(v[1]) + " " + num(v[2]) + (fill ? " rg " : " RG ");
    default:
      return num(v[0]) + " " + num(v[1]) + " " + num(v[2]) + " " + num(v[3]) + (fill ? " k " : " K ");
  }
}

// An annotation's normal appearance: a form of the rectangle's size holding `content`.
QPDFObjectHandle appearance(QPDF& pdf, const Rect& rect, const std::string& content) {
  QPDFObjectHandle form = flateStream(pdf, content);
  QPDFObjectHandle dict = form.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/BBox", rectArray({0, 0, rect.urx - rect.llx, rect.ury - rect.lly}));
  dict.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
  QPDFObjectHandle entries = QPDFObjectHandle::newDictionary();
  entries.replaceKey("/N", form);
  return entries;
}

// The closed note as every reader shows it: the icon's 20 x 20 box scaled to fit the
// rectangle and centred in it, a square in the annotation colour (unfilled without one) with a
// thin black border, and the icon's glyph on it.
std::string noteContent(const Rect& rect, const std::string& icon, const std::optional<Color>& color) {
  const double w = rect.urx - rect.llx, h = rect.ury - rect.lly, scale = std::min(w, h) / 20;
  return "q " + num(scale) + " 0 0 " + num(scale) + " " + num((w - 20 * scale) / 2) + " " + num((h - 20 * scale) / 2) +
         " cm 0 G 0.6 w 1 1 18 18 re " + (color ? colorOperator(*color, true) + "B " : "S ") + "0 g 1.2 w 1 J 1 j " +
         iconGlyphs().at(icon) + " Q\n";
}

}  // namespace

void Engine::createAnnotation(double llx, double lly, double urx, double ury, const std::string& type,
                              const std::string& optlist) {
  requireScope({Scope::Page});
  Options options = parseOptions(optlist, annotationTable());
  auto known = annotationTypes().find(toLower(type));
  if (known == annotationTypes().end())
    fail(ErrorCode::BadKeywordValue, currentFunction + ": unknown annotation type '" + type + "'");
  const std::string subtype = known->second;
  if (subtype != "Text" && subtype != "Popup")
    fail(ErrorCode::NotAvailable, currentFunction + ": annotations of type " + subtype +
                                      " are not available in this engine build (only Text and Popup)");
  for (double v : {llx, lly, urx, ury})
    if (!std::isfinite(v) || std::fabs(v) > kMaxContentNumber)
      fail(ErrorCode::BadArgument, currentFunction + ": the annotation rectangle is not finite");
  PageState& page = *doc_->page;

  // Default coordinates are those the page began with (on a top-down page its origin is the top
  // left corner); user coordinates follow every transformation since. Either way the rectangle
  // becomes the smallest axis-parallel box around the four corners on the page.
  Matrix toPage;
  if (options.boolean("usercoordinates", userCoordinates_)) {
    toPage = page.state.ctm;
  } else if (page.topdown) {
    auto media = page.boxes.find("mediabox");
    toPage = {1,
              0,
              0,
              -1,
              media != page.boxes.end() ? media->second.llx : 0,
              media != page.boxes.end() ? media->second.ury : page.height};
  }
  std::vector<double> xs, ys;
  for (auto [x, y] : {std::pair{llx, lly}, {urx, lly}, {urx, ury}, {llx, ury}}) {
    auto p = toPage.apply(x, y);
    xs.push_back(p[0]);
    ys.push_back(p[1]);
  }
  Rect rect = toRect({*std::min_element(xs.begin(), xs.end()), *std::min_element(ys.begin(), ys.end()),
                      *std::max_element(xs.begin(), xs.end()), *std::max_element(ys.begin(), ys.end())});

  PageAnnotation record;
  record.name = options.string("name", "");
  for (const PageAnnotation& other : page.annotations)
    if (!record.name.empty() && other.name == record.name)
      fail(ErrorCode::OptionConflict,
           currentFunction + ": an annotation named '" + record.name + "' is already on this page");
  if (options.has("popup") && subtype == "Popup")
    fail(ErrorCode::OptionConflict,
         currentFunction + ": option 'popup' belongs to the annotation a popup shows, not to the popup");
  if (options.has("parentname") && subtype != "Popup")
    fail(ErrorCode::OptionConflict, currentFunction + ": option 'parentname' is only for Popup annotations");
  record.popup = options.string("popup", "");
  record.parentName = options.string("parentname", "");

  QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
  annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/" + subtype));
  annot.replaceKey("/Rect", rectArray(rect));
  if (!record.name.empty()) annot.replaceKey("/NM", QPDFObjectHandle::newUnicodeString(record.name));
  if (options.has("contents")) {
    std::string contents = options.string("contents", "");
    if (contents.size() > 65535)
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'contents' is longer than 65535 bytes");
    annot.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(contents));
  }
  if (options.has("title")) {
    std::string title = options.string("title", "");
    if (title.size() > 255)
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'title' is longer than 255 bytes");
    annot.replaceKey("/T", QPDFObjectHandle::newUnicodeString(title));
  }
  if (options.has("subject"))
    annot.replaceKey("/Subj", QPDFObjectHandle::newUnicodeString(options.string("subject", "")));
  std::optional<Color> annotColor;
  if (options.has("annotcolor") && toLower(options.string("annotcolor", "")) != "none") {
    Color color = colorOption(options.string("annotcolor", ""));
    int components = color.space == Color::Space::Gray   ? 1
                     : color.space == Color::Space::Rgb  ? 3
                     : color.space == Color::Space::Cmyk ? 4
                                                         : 0;
    if (components == 0)
      fail(ErrorCode::BadKeywordValue, currentFunction + ": option 'annotcolor' must be a gray, rgb or cmyk colour");
    std::vector<QPDFObjectHandle> values;
    for (int i = 0; i < components; ++i) values.push_back(QPDFObjectHandle::newReal(color.values[i], 4, true));
    annot.replaceKey("/C", QPDFObjectHandle::newArray(values));
    annotColor = color;
  }
  if (options.has("open")) annot.replaceKey("/Open", QPDFObjectHandle::newBool(options.boolean("open", false)));
  if (subtype == "Text") {
    static const std::map<std::string, std::string> icons = {{"comment", "/Comment"},
                                                             {"key", "/Key"},
                                                             {"note", "/Note"},
                                                             {"help", "/Help"},
                                                             {"newparagraph", "/NewParagraph"},
                                                             {"paragraph", "/Paragraph"},
                                                             {"insert", "/Insert"}};
    const std::string icon = options.keyword("iconname", "note");
    annot.replaceKey("/Name", QPDFObjectHandle::newName(icons.at(icon)));
    annot.replaceKey("/AP", appearance(doc_->pdf, rect, noteContent(rect, icon, annotColor)));
    // Text notes are markup annotations: they carry their creation date unless told not to.
    if (options.boolean("createdate", true)) annot.replaceKey("/CreationDate", pdfDate());
  } else {
    // A popup is a window of the viewer, not part of the page. Its appearance draws nothing:
    // without one, some readers paint an open popup onto the page in a look of their own
    // and others do not.
    annot.replaceKey("/AP", appearance(doc_->pdf, rect, ""));
  }
  annot.replaceKey("/M", pdfDate());
  if (options.has("opacity")) {
    double opacity = options.numberOrPercent("opacity", 1, 1);
    if (!(opacity >= 0 && opacity <= 1))
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'opacity' must lie in 0..1");
    annot.replaceKey("/CA", QPDFObjectHandle::newReal(opacity, 4, true));
  }
  int flags = 0;
  const std::string display = options.keyword("display", "visible");
  if (display == "visible")
    flags |= Print;
  else if (display == "hidden")
    flags |= Hidden;
  else if (display == "noview")
    flags |= NoView | Print;
  if (!options.boolean("zoom", true)) flags |= NoZoom;
  if (!options.boolean("rotate", true)) flags |= NoRotate;
  if (options.boolean("readonly", false)) flags |= ReadOnly;
  if (options.boolean("locked", false)) flags |= Locked;
  if (flags != 0) annot.replaceKey("/F", QPDFObjectHandle::newInteger(flags));
  if (options.has("borderstyle") || options.has("linewidth") || options.has("dasharray")) {
    static const std::map<std::string, std::string> styles = {
        {"solid", "/S"}, {"dashed", "/D"}, {"beveled", "/B"}, {"inset", "/I"}, {"underline", "/U"}};
    QPDFObjectHandle border = QPDFObjectHandle::newDictionary();
    border.replaceKey("/Type", QPDFObjectHandle::newName("/Border"));
    double width = options.number("linewidth", 1);
    if (!(width >= 0) || !std::isfinite(width))
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'linewidth' must not be negative");
    border.replaceKey("/W", QPDFObjectHandle::newReal(width, 4, true));
    border.replaceKey("/S", QPDFObjectHandle::newName(styles.at(
                                options.keyword("borderstyle", options.has("dasharray") ? "dashed" : "solid"))));
    if (options.has("dasharray")) {
      std::vector<QPDFObjectHandle> dashes;
      for (double d : options.numbers("dasharray")) {
        if (!(d >= 0) || !std::isfinite(d))
          fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'dasharray' has a negative value");
        dashes.push_back(QPDFObjectHandle::newReal(d, 4, true));
      }
      border.replaceKey("/D", QPDFObjectHandle::newArray(dashes));
    }
    annot.replaceKey("/BS", border);
  }
  if (options.has("layer")) {
    int layer = options.integer("layer", -1);
    if (layer < 0 || layer >= static_cast<int>(doc_->layers.size()))
      fail(ErrorCode::BadHandle, currentFunction + ": option 'layer': no layer with handle " + std::to_string(layer));
    annot.replaceKey("/OC", doc_->layers[layer].group);
  }
  record.object = doc_->pdf.makeIndirectObject(annot);
  page.annotations.push_back(std::move(record));
}

void Engine::finishAnnotations(PageState& page, QPDFObjectHandle pageObject) {
  if (page.annotations.empty()) return;
  auto named = [&](const std::string& name) -> PageAnnotation* {
    for (PageAnnotation& a : page.annotations)
      if (a.name == name) return &a;
    return nullptr;
  };
  std::vector<QPDFObjectHandle> annots;
  for (PageAnnotation& a : page.annotations) {
    if (!a.popup.empty()) {
      PageAnnotation* popup = named(a.popup);
      if (!popup || popup->object.getKey("/Subtype").getName() != "/Popup")
        fail(ErrorCode::OptionConflict, currentFunction + ": annotation '" + a.name + "' names the popup '" + a.popup +
                                            "', which is no Popup annotation of this page");
      a.object.replaceKey("/Popup", popup->object);
      if (!popup->object.hasKey("/Parent")) popup->object.replaceKey("/Parent", a.object);
    }
    if (!a.parentName.empty()) {
      PageAnnotation* parent = named(a.parentName);
      if (!parent || parent == &a)
        fail(ErrorCode::OptionConflict, currentFunction + ": popup '" + a.name + "' names the parent '" + a.parentName +
                                            "', which is no other annotation of this page");
      a.object.replaceKey("/Parent", parent->object);
      if (!parent->object.hasKey("/Popup")) parent->object.replaceKey("/Popup", a.object);
    }
    a.object.replaceKey("/P", pageObject);
    annots.push_back(a.object);
  }
  pageObject.replaceKey("/Annots", QPDFObjectHandle::newArray(annots));
}

}  // namespace kj::pdfengine
