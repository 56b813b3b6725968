// Annotations of every type a page can draw: text notes and their popups, links (with URI and
// GoTo actions or a destination), free text, lines, squares, circles, polygons, polylines, text
// markup (highlight, underline, strikeout, squiggly), stamps, ink, carets and file attachments.
// Each gets an appearance stream, so that every reader draws it alike. Links between a note and
// its popup are made by name when the page ends, so either may be created first.
#include "annotation_shapes.hpp"
#include "engine.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace kj::pdfengine {

namespace {

// Each icon needs an entry in iconGlyphs and in the /Name table of the Text branch; both are
// looked up with at().
const std::vector<std::string> kNoteIcons = {"comment", "key", "note", "help", "newparagraph", "paragraph", "insert"};
const std::vector<std::string> kAttachmentIcons = {"graph", "paperclip", "pushpin", "tag"};

// 'activate' lists action handles as text. createAnnotation parses them and checks them against
// doc_->actions.
const OptionTable& actionListTable() {
  static const OptionTable table = {{"activate", OptionType::StringList, {}, 1, 64}};
  return table;
}
const OptionTable& attachmentTable() {
  static const OptionTable table = {
      {"filename", OptionType::String},
      {"description", OptionType::String},
      {"mimetype", OptionType::String},
  };
  return table;
}

// Every option that any annotation type accepts. typeOptions then narrows down which types may use
// each of them.
const OptionTable& annotationTable() {
  static const OptionTable table = {
      {"contents", OptionType::String},
      {"title", OptionType::String},
      {"name", OptionType::String},
      {"annotcolor", OptionType::String},
      {"iconname", OptionType::String},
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
      {"action", OptionType::OptionList, {}, 1, 1, &actionListTable()},
      {"destination", OptionType::OptionList, {}, 1, 1, &destinationTable()},
      {"highlight", OptionType::Keyword, {"none", "invert", "outline", "push"}},
      {"line", OptionType::FloatList, {}, 4, 4},
      {"polylinelist", OptionType::StringList, {}, 1, 4096},
      {"interiorcolor", OptionType::String},
      {"endingstyles", OptionType::KeywordList, lineEndingKeywords(), 2, 2},
      {"font", OptionType::Integer},
      {"fontsize", OptionType::Float},
      {"alignment", OptionType::Keyword, {"left", "center", "right"}},
      {"fillcolor", OptionType::String},
      {"attachment", OptionType::OptionList, {}, 1, 1, &attachmentTable()},
  };
  return table;
}

// The annotation types of ISO 32000 by their option spelling.
const std::map<std::string, std::string>& annotationTypes() {
  // 3D, Movie and RichMedia are known here only so that createAnnotation can refuse them with
  // NotAvailable.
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

// The options that belong to some types only; any other type refuses them rather than ignoring them.
const std::map<std::string, std::set<std::string>>& typeOptions() {
  // An option that is not a key of this map is open to every type. Example: 'line' on a Square
  // annotation fails with OptionConflict instead of being ignored.
  static const std::map<std::string, std::set<std::string>> owners = {
      {"action", {"Link"}},
      {"destination", {"Link"}},
      {"highlight", {"Link"}},
      {"line", {"Line"}},
      {"polylinelist", {"Polygon", "PolyLine", "Ink", "Highlight", "Underline", "StrikeOut", "Squiggly"}},
      {"interiorcolor", {"Square", "Circle", "Line", "Polygon", "PolyLine"}},
      {"endingstyles", {"Line", "PolyLine"}},
      {"font", {"FreeText", "Stamp"}},
      {"fontsize", {"FreeText", "Stamp"}},
      {"alignment", {"FreeText"}},
      {"fillcolor", {"FreeText"}},
      {"attachment", {"FileAttachment"}},
      {"iconname", {"Text", "Stamp", "FileAttachment"}},
      {"open", {"Text", "Popup"}},
      {"parentname", {"Popup"}},
      {"popup",
       {"Text", "FreeText", "Line", "Square", "Circle", "Polygon", "PolyLine", "Highlight", "Underline", "Squiggly",
        "StrikeOut", "Stamp", "Ink", "FileAttachment", "Caret"}},
  };
  return owners;
}

// Every type except Link and Popup counts as markup; markup annotations get /CreationDate unless
// 'createdate' is false.
bool isMarkup(const std::string& subtype) { return subtype != "Link" && subtype != "Popup"; }

// Annotation flags of ISO 32000 (table 165).
enum Flag { Hidden = 2, Print = 4, NoZoom = 8, NoRotate = 16, NoView = 32, ReadOnly = 64, Locked = 128 };

// The current time in UTC, formatted as a PDF date string ending in Z.
QPDFObjectHandle pdfDate() {
  char date[32];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(date, sizeof date, "D:%Y%m%d%H%M%SZ", &utc);
  return QPDFObjectHandle::newString(date);
}

// Each value is written with up to four decimals, with trailing zeros trimmed.
QPDFObjectHandle realArray(const std::vector<double>& values) {
  std::vector<QPDFObjectHandle> items;
  for (double v : values) items.push_back(QPDFObjectHandle::newReal(v, 4, true));
  return QPDFObjectHandle::newArray(items);
}

QPDFObjectHandle colorArray(const Color& color) {
  // Gray takes 1 component, Rgb takes 3, and any other space takes 4, copied from the start of
  // `values`.
  const size_t n = color.space == Color::Space::Gray ? 1 : color.space == Color::Space::Rgb ? 3 : 4;
  return realArray(std::vector<double>(color.values.begin(), color.values.begin() + static_cast<long>(n)));
}

// The glyph of each note icon in a 20 x 20 box, drawn in black over the icon's background.
const std::map<std::string, std::string>& iconGlyphs() {
  // The keys must match kNoteIcons, because noteContent looks the glyph up with at().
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

// The operators that draw a 20 x 20 icon box scaled to fit the rectangle and centred in it.
std::string iconBox(const Rect& rect) {
  // Example: a rectangle 0 0 40 20 gives scale 1 and offsets (40-20)/2 = 10 and 0, so "1 0 0 1 10
  // 0 cm". The 20 x 20 box is centred on the longer side.
  const double w = rect.urx - rect.llx, h = rect.ury - rect.lly, scale = std::min(w, h) / 20;
  return num(scale) + " 0 0 " + num(scale) + " " + num(rect.llx + (w - 20 * scale) / 2) + " " +
         num(rect.lly + (h - 20 * scale) / 2) + " cm ";
}

// The closed note as every reader shows it: the icon's box, a square in the annotation colour
// (unfilled without one) with a thin black border, and the icon's glyph on it.
std::string noteContent(const Rect& rect, const std::string& icon, const std::optional<Color>& color) {
  // The square is inset by 1 on each side of the 20 x 20 box. With a colour, B fills and strokes
  // it; without one, S strokes only its border. The glyph is then drawn in black on top.
  return "q " + iconBox(rect) + "0 G 0.6 w 1 1 18 18 re " + (color ? colorOperator(*color, true) + "B " : "S ") +
         "0 g 1.2 w 1 J 1 j " + iconGlyphs().at(icon) + " Q\n";
}

std::string pointText(Point p) { return num(p.x) + " " + num(p.y); }

std::string polylinePath(const std::vector<Point>& points) {
  std::string path;
  // The first point opens the subpath with m and the others add lines with l. No paint operator is
  // added, so the caller chooses how to close, stroke or fill.
  for (size_t i = 0; i < points.size(); ++i) path += pointText(points[i]) + (i == 0 ? " m " : " l ");
  return path;
}

// The form of an annotation's normal appearance. Its box is the annotation's rectangle on the
// page, so that the drawing is in page coordinates.
QPDFObjectHandle appearance(QPDF& pdf, const Rect& rect, const std::string& content, QPDFObjectHandle resources) {
  // The /BBox equals the annotation rectangle, so content drawn in page coordinates lands inside
  // the box.
  QPDFObjectHandle form = flateStream(pdf, content);
  QPDFObjectHandle dict = form.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/BBox", rectArray(rect));
  // A form without resources still gets an empty /Resources dictionary.
  dict.replaceKey("/Resources", resources.isInitialized() ? resources : QPDFObjectHandle::newDictionary());
  QPDFObjectHandle entries = QPDFObjectHandle::newDictionary();
  entries.replaceKey("/N", form);
  // Returned as the /AP dictionary, holding only the normal appearance /N.
  return entries;
}

}  // namespace

std::pair<std::string, QPDFObjectHandle> Engine::textAppearance(const Rect& box, const std::string& text,
                                                                const std::string& flowOptions,
                                                                const std::string& fitOptions, std::string& font) {
  // The text is set by the textflow engine on a drawing of its own, so that the appearance gets
  // the same fonts, line breaking and colours as any text on a page.
  PageState drawing;
  drawing.canvas = Canvas::Template;
  std::optional<PageState> page = std::move(doc_->page);
  doc_->page = std::move(drawing);
  int flow = -1;
  try {
    // begoptlistchar=none is appended after the caller's flow options.
    flow = createTextflow(text, flowOptions + " begoptlistchar=none");
    fitTextflow(flow, box.llx, box.lly, box.urx, box.ury, fitOptions);
    deleteTextflow(flow);
  } catch (...) {
    doc_->page = std::move(page);
    if (flow >= 0) deleteTextflow(flow);
    throw;
  }
  // The content and resources must be taken before the page is moved back into doc_->page.
  std::pair<std::string, QPDFObjectHandle> result = {doc_->page->content, resourcesOf(*doc_->page)};
  // The first entry of the drawing's fonts names the font resource that FreeText's /DA refers to.
  // When no font was used, `font` is left as it was.
  if (!doc_->page->fonts.empty()) font = doc_->page->fonts.begin()->first;
  doc_->page = std::move(page);
  return result;
}

void Engine::createAnnotation(double llx, double lly, double urx, double ury, const std::string& type,
                              const std::string& optlist) {
  // Annotations can only be made while a page is open. The checks run in this order: type, option
  // ownership, rectangle, then the type's own options.
  requireScope({Scope::Page});
  Options options = parseOptions(optlist, annotationTable());
  auto known = annotationTypes().find(toLower(type));
  if (known == annotationTypes().end())
    fail(ErrorCode::BadKeywordValue, currentFunction + ": unknown annotation type '" + type + "'");
  const std::string subtype = known->second;
  if (subtype == "3D" || subtype == "Movie" || subtype == "RichMedia")
    fail(ErrorCode::NotAvailable,
         currentFunction + ": annotations of type " + subtype +
             " are not available in this engine build (they embed 3D models or media that need "
             "players of their own)");
  // Every option with restricted owners is checked, whatever the subtype.
  for (auto& [option, owners] : typeOptions())
    if (options.has(option) && !owners.count(subtype))
      fail(ErrorCode::OptionConflict,
           currentFunction + ": option '" + option + "' is not for " + subtype + " annotations");
  for (double v : {llx, lly, urx, ury})
    if (!std::isfinite(v) || std::fabs(v) > kMaxContentNumber)
      fail(ErrorCode::BadArgument, currentFunction + ": the annotation rectangle is not finite");
  PageState& page = *doc_->page;

  // Default coordinates are those the page began with (on a top-down page its origin is the top
  // left corner); user coordinates follow every transformation since. Either way the rectangle
  // becomes the smallest axis-parallel box around the four corners on the page, and the points of
  // lines and polylines are mapped alike.
  Matrix toPage;
  // With user coordinates the current transformation maps points onto the page. On a top-down page
  // the matrix {1 0 0 -1 e f} flips y. Example: with mediabox 0 0 595 842, the point (100, 50)
  // lands at (100, 792). Otherwise toPage keeps its default value.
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
  auto onPage = [&](double x, double y) {
    auto p = toPage.apply(x, y);
    return Point{p[0], p[1]};
  };
  std::vector<double> xs, ys;
  // All four corners are mapped, not just two. After a rotation or flip the opposite corners no
  // longer give the lower-left and upper-right corners, so the box is taken from the minimum and
  // maximum of all four.
  for (auto [x, y] : {std::pair{llx, lly}, {urx, lly}, {urx, ury}, {llx, ury}}) {
    Point p = onPage(x, y);
    xs.push_back(p.x);
    ys.push_back(p.y);
  }
  Rect rect = toRect({*std::min_element(xs.begin(), xs.end()), *std::min_element(ys.begin(), ys.end()),
                      *std::max_element(xs.begin(), xs.end()), *std::max_element(ys.begin(), ys.end())});

  PageAnnotation record;
  record.name = options.string("name", "");
  // Names must be unique on a page because finishAnnotations resolves popup and parent links by
  // name. Unnamed annotations are not compared, so any number of them may exist.
  for (const PageAnnotation& other : page.annotations)
    if (!record.name.empty() && other.name == record.name)
      fail(ErrorCode::OptionConflict,
           currentFunction + ": an annotation named '" + record.name + "' is already on this page");
  // The names of the popup and the parent are only recorded here. They are resolved in
  // finishAnnotations, so either side may be created first.
  record.popup = options.string("popup", "");
  record.parentName = options.string("parentname", "");

  QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
  annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/" + subtype));
  annot.replaceKey("/Rect", rectArray(rect));
  if (!record.name.empty()) annot.replaceKey("/NM", QPDFObjectHandle::newUnicodeString(record.name));
  const std::string contents = options.string("contents", "");
  // The 65535-byte limit applies whether or not 'contents' was given, and also covers FreeText,
  // which sets this text as its appearance.
  if (contents.size() > 65535)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'contents' is longer than 65535 bytes");
  if (options.has("contents")) annot.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(contents));
  if (options.has("title")) {
    std::string title = options.string("title", "");
    if (title.size() > 255)
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'title' is longer than 255 bytes");
    annot.replaceKey("/T", QPDFObjectHandle::newUnicodeString(title));
  }
  if (options.has("subject"))
    annot.replaceKey("/Subj", QPDFObjectHandle::newUnicodeString(options.string("subject", "")));
  // Annotation colours are device colours (gray, rgb, cmyk), as /C and /IC can hold them.
  auto deviceColor = [&](const char* option) -> std::optional<Color> {
    if (!options.has(option) || toLower(options.string(option, "")) == "none") return std::nullopt;
    Color color = colorOption(options.string(option, ""));
    if (color.space != Color::Space::Gray && color.space != Color::Space::Rgb && color.space != Color::Space::Cmyk)
      fail(ErrorCode::BadKeywordValue,
           currentFunction + ": option '" + option + "' must be a gray, rgb or cmyk colour");
    return color;
  };
  std::optional<Color> annotColor = deviceColor("annotcolor");
  if (annotColor) annot.replaceKey("/C", colorArray(*annotColor));
  std::optional<Color> interior = deviceColor("interiorcolor");
  if (interior) annot.replaceKey("/IC", colorArray(*interior));
  if (options.has("open")) annot.replaceKey("/Open", QPDFObjectHandle::newBool(options.boolean("open", false)));

  // Border settings of the drawn types: width, dashes and the style.
  const double lineWidth = options.number("linewidth", subtype == "Stamp" ? 2 : 1);
  if (!(lineWidth >= 0) || !std::isfinite(lineWidth) || lineWidth > kMaxContentNumber)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'linewidth' must not be negative");
  std::string dash;
  if (options.has("dasharray")) {
    // Example: dasharray {3 2} gives the operators "[3 2] 0 d ".
    for (double d : options.numbers("dasharray")) {
      if (!(d >= 0) || !std::isfinite(d) || d > kMaxContentNumber)
        fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'dasharray' has a negative value");
      dash += (dash.empty() ? "[" : " ") + num(d);
    }
    dash += "] 0 d ";
  }
  // The style defaults to dashed when a dash array is given. The dashes are drawn only when the
  // style is dashed, though /BS still records /D.
  const std::string borderStyle = options.keyword("borderstyle", options.has("dasharray") ? "dashed" : "solid");
  // Only types that draw a border refuse beveled and inset. For the other types the style is just
  // recorded in /BS.
  const bool drawsBorder = subtype != "Text" && subtype != "Popup" && subtype != "FileAttachment" &&
                           subtype != "Caret" && subtype != "Highlight" && subtype != "Underline" &&
                           subtype != "StrikeOut" && subtype != "Squiggly";
  if (drawsBorder && (borderStyle == "beveled" || borderStyle == "inset"))
    fail(ErrorCode::NotAvailable,
         currentFunction + ": borderstyle " + borderStyle +
             " is not available in this engine build (solid, dashed and, for links, underline)");
  if (borderStyle == "underline" && drawsBorder && subtype != "Link")
    fail(ErrorCode::OptionConflict, currentFunction + ": borderstyle underline is for Link annotations");
  // Sets the stroke colour, the width, and the dash pattern when the style is dashed. The fill
  // colour is left to the caller.
  auto stroking = [&](const Color& color) {
    return colorOperator(color, false) + num(lineWidth) + " w " + (borderStyle == "dashed" ? dash : "");
  };
  const Color black{Color::Space::Gray};
  const Color drawn = annotColor.value_or(black);

  // The points of the polylinelist option, on the page; `size` points per list (0: any, at least 2).
  auto polylines = [&](size_t size) {
    std::vector<std::vector<Point>> lists;
    for (const std::string& list : options.strings("polylinelist")) {
      std::vector<double> values;
      for (auto& item : splitOptionElements(list, true)) {
        auto v = parseOptionNumber(item.text);
        if (!v || !std::isfinite(*v) || std::fabs(*v) > kMaxContentNumber)
          fail(ErrorCode::BadNumberValue,
               currentFunction + ": option 'polylinelist' has a bad value '" + item.text + "'");
        values.push_back(*v);
      }
      if (values.size() % 2 != 0 || values.size() < 4 || (size && values.size() != 2 * size))
        fail(ErrorCode::OptionValueCount,
             currentFunction + ": option 'polylinelist' needs lists of " +
                 (size ? std::to_string(size) + " points" : std::string("2 or more points")) + " (x y pairs), not '" +
                 list + "'");
      std::vector<Point> points;
      for (size_t i = 0; i < values.size(); i += 2) points.push_back(onPage(values[i], values[i + 1]));
      lists.push_back(std::move(points));
    }
    return lists;
  };
  auto pointArray = [](const std::vector<Point>& points) {
    std::vector<double> values;
    for (const Point& q : points) values.insert(values.end(), {q.x, q.y});
    return realArray(values);
  };
  // With no 'endingstyles' both ends are "none". /LE is written and the keywords are returned so
  // that the appearance draws the same endings.
  auto endings = [&]() {
    std::vector<std::string> styles = options.strings("endingstyles");
    if (styles.empty()) styles = {"none", "none"};
    annot.replaceKey("/LE", QPDFObjectHandle::newArray(
                                std::vector<QPDFObjectHandle>{QPDFObjectHandle::newName(lineEndingName(styles[0])),
                                                              QPDFObjectHandle::newName(lineEndingName(styles[1]))}));
    return styles;
  };

  std::string content;
  QPDFObjectHandle resources;
  if (subtype == "Text") {
    const std::string icon = toLower(options.string("iconname", "note"));
    if (std::find(kNoteIcons.begin(), kNoteIcons.end(), icon) == kNoteIcons.end())
      fail(ErrorCode::BadKeywordValue,
           currentFunction + ": unknown iconname '" + options.string("iconname", "") + "' for Text annotations");
    static const std::map<std::string, std::string> icons = {{"comment", "/Comment"},
                                                             {"key", "/Key"},
                                                             {"note", "/Note"},
                                                             {"help", "/Help"},
                                                             {"newparagraph", "/NewParagraph"},
                                                             {"paragraph", "/Paragraph"},
                                                             {"insert", "/Insert"}};
    annot.replaceKey("/Name", QPDFObjectHandle::newName(icons.at(icon)));
    // The note's look is drawn in the annotation's rectangle, with the colour from annotcolor when
    // one is given.
    content = noteContent(rect, icon, annotColor);
  } else if (subtype == "Popup") {
    // A popup is a window of the viewer, not part of the page. Its appearance draws nothing:
    // without one, some readers paint an open popup onto the page in a look of their own and
    // others do not.
  } else if (subtype == "Link") {
    // A link goes either through actions or straight to a destination, never both.
    if (options.has("action") && options.has("destination"))
      fail(ErrorCode::OptionConflict, currentFunction + ": options 'action' and 'destination' must not be combined");
    static const std::map<std::string, std::string> highlights = {
        {"none", "/N"}, {"invert", "/I"}, {"outline", "/O"}, {"push", "/P"}};
    // The fallback "invert" is never used, because /H is written only when 'highlight' is given.
    if (options.has("highlight"))
      annot.replaceKey("/H", QPDFObjectHandle::newName(highlights.at(options.keyword("highlight", "invert"))));
    if (options.has("action")) {
      Options actions = options.nested("action");
      if (!actions.has("activate"))
        fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'action' needs 'activate'");
      // Several actions run one after the other (/Next).
      std::vector<QPDFObjectHandle> chain;
      for (const std::string& item : actions.strings("activate")) {
        auto handle = parseOptionInteger(item);
        // A handle must be a whole number from 0 to the number of actions created so far minus 1.
        if (!handle || *handle < 0 || *handle >= static_cast<long long>(doc_->actions.size()))
          fail(ErrorCode::BadHandle, currentFunction + ": option 'action': no action with handle " + item);
        chain.push_back(doc_->actions[static_cast<size_t>(*handle)]);
      }
      // A single action is shared; a chain gets copies, linked by /Next, whose GoTo steps go
      // where their originals go.
      QPDFObjectHandle previous;
      for (size_t i = 0; i < chain.size(); ++i) {
        // A chain needs copies because /Next is written into each step; the original action can
        // stay shared with other links. The copy takes its keys now, before finishDestinations has
        // written /D, so each GoTo step gets its own pending destination aimed at the copy. The
        // bound `n` is fixed so that those added entries are not scanned again.
        QPDFObjectHandle step = chain.size() == 1 ? chain[i] : doc_->pdf.makeIndirectObject(chain[i].shallowCopy());
        if (chain.size() > 1)
          for (size_t k = 0, n = doc_->destinations.size(); k < n; ++k)
            if (doc_->destinations[k].target.getObjGen() == chain[i].getObjGen()) {
              PendingDestination copy = doc_->destinations[k];
              copy.target = step;
              doc_->destinations.push_back(copy);
            }
        // The first step becomes the link's /A, and each later step hangs from the previous one's
        // /Next.
        if (previous.isInitialized())
          previous.replaceKey("/Next", step);
        else
          annot.replaceKey("/A", step);
        previous = step;
      }
    }
    if (options.has("destination")) addDestination(annot, "/Dest", options.nested("destination"));
    // A link shows a border only when it has a colour (annotcolor) and a width.
    const bool border = annotColor && lineWidth > 0;
    annot.replaceKey("/Border", realArray({0, 0, border ? lineWidth : 0}));
    if (border) {
      const double in = lineWidth / 2;
      content =
          "q " + stroking(*annotColor) +
          (borderStyle == "underline"
               ? num(rect.llx) + " " + num(rect.lly + in) + " m " + num(rect.urx) + " " + num(rect.lly + in) + " l"
               : num(rect.llx + in) + " " + num(rect.lly + in) + " " + num(rect.urx - rect.llx - lineWidth) + " " +
                     num(rect.ury - rect.lly - lineWidth) + " re") +
          " S Q\n";
    }
  } else if (subtype == "Square" || subtype == "Circle") {
    // The shape is inset by half the line width so that its stroke stays inside the rectangle.
    const double in = lineWidth / 2;
    const Rect inner{rect.llx + in, rect.lly + in, rect.urx - in, rect.ury - in};
    const std::string path = subtype == "Square"
                                 ? num(inner.llx) + " " + num(inner.lly) + " " + num(inner.urx - inner.llx) + " " +
                                       num(inner.ury - inner.lly) + " re "
                                 : ellipsePath(inner);
    // With a width, B fills and strokes and S only strokes. Without a width, f only fills, and n
    // draws nothing when there is no interior either.
    const std::string paint = lineWidth > 0 ? (interior ? "B" : "S") : (interior ? "f" : "n");
    content = "q " + stroking(drawn) + (interior ? colorOperator(*interior, true) : "") + path + paint + " Q\n";
  } else if (subtype == "Line") {
    if (!options.has("line"))
      fail(ErrorCode::OptionWithoutValue, currentFunction + ": Line annotations need option 'line'");
    // The table holds exactly four numbers: x1 y1 x2 y2 in the annotation's coordinates.
    auto v = options.numbers("line");
    for (double value : v)
      if (!std::isfinite(value) || std::fabs(value) > kMaxContentNumber)
        fail(ErrorCode::BadArgument, currentFunction + ": option 'line' is not finite");
    const Point a = onPage(v[0], v[1]), b = onPage(v[2], v[3]);
    annot.replaceKey("/L", realArray({a.x, a.y, b.x, b.y}));
    const auto styles = endings();
    // The first ending is drawn at a, oriented by the direction from b to a, and the second at b,
    // oriented from a. The interior colour fills any closed ending.
    content = "q 1 j " + stroking(drawn) + pointText(a) + " m " + pointText(b) + " l S " +
              lineEnding(styles[0], b, a, lineWidth, interior) + lineEnding(styles[1], a, b, lineWidth, interior) +
              "Q\n";
  } else if (subtype == "Polygon" || subtype == "PolyLine") {
    if (!options.has("polylinelist"))
      fail(ErrorCode::OptionWithoutValue, currentFunction + ": " + subtype + " annotations need option 'polylinelist'");
    auto lists = polylines(0);
    // Polygon and PolyLine take exactly one list of points, while Ink takes any number of lists.
    if (lists.size() != 1)
      fail(ErrorCode::OptionValueCount,
           currentFunction + ": option 'polylinelist' of a " + subtype + " annotation holds one list of points");
    const std::vector<Point>& points = lists[0];
    annot.replaceKey("/Vertices", pointArray(points));
    if (subtype == "Polygon") {
      // With a width, b closes, fills and strokes, and s closes and strokes. Without a width, h f
      // closes and fills, and n leaves the path undrawn.
      const std::string paint = lineWidth > 0 ? (interior ? "b" : "s") : (interior ? "h f" : "n");
      content = "q 1 j " + stroking(drawn) + (interior ? colorOperator(*interior, true) : "") + polylinePath(points) +
                paint + " Q\n";
    } else {
      const auto styles = endings();
      // Each ending is oriented by its end point and the neighbour next to it, so the first
      // segment and the last one set the directions.
      content = "q 1 j " + stroking(drawn) + polylinePath(points) + "S " +
                lineEnding(styles[0], points[1], points[0], lineWidth, interior) +
                lineEnding(styles[1], points[points.size() - 2], points.back(), lineWidth, interior) + "Q\n";
    }
  } else if (subtype == "Ink") {
    if (!options.has("polylinelist"))
      fail(ErrorCode::OptionWithoutValue, currentFunction + ": Ink annotations need option 'polylinelist'");
    std::vector<QPDFObjectHandle> strokes;
    // Round caps and joins are used so that drawn strokes look like pen marks. Every list becomes
    // one stroke in /InkList and one subpath in the appearance.
    content = "q 1 J 1 j " + stroking(drawn);
    for (const auto& points : polylines(0)) {
      strokes.push_back(pointArray(points));
      content += polylinePath(points) + "S ";
    }
    content += "Q\n";
    annot.replaceKey("/InkList", QPDFObjectHandle::newArray(strokes));
  } else if (subtype == "Highlight" || subtype == "Underline" || subtype == "StrikeOut" || subtype == "Squiggly") {
    // Quadrilaterals with the corners lower left, lower right, upper right, upper left; without
    // any, the rectangle. QuadPoints lists them upper left, upper right, lower left, lower right,
    // the order readers take.
    std::vector<std::vector<Point>> quads =
        options.has("polylinelist")
            ? polylines(4)
            : std::vector<std::vector<Point>>{
                  {{rect.llx, rect.lly}, {rect.urx, rect.lly}, {rect.urx, rect.ury}, {rect.llx, rect.ury}}};
    std::vector<Point> quadPoints;
    // Highlight defaults to yellow and the other markup types to black. The colour is written to
    // /C when none was given, so that readers show the same colour as the appearance.
    const Color color = annotColor.value_or(subtype == "Highlight" ? Color{Color::Space::Rgb, {1, 1, 0}} : black);
    if (!annotColor) annot.replaceKey("/C", colorArray(color));
    content = "q ";
    if (subtype == "Highlight") {
      // Multiplied with what lies under it, so that the text stays readable.
      QPDFObjectHandle state = QPDFObjectHandle::newDictionary();
      state.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
      state.replaceKey("/BM", QPDFObjectHandle::newName("/Multiply"));
      QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
      states.replaceKey("/GSM", state);
      resources = QPDFObjectHandle::newDictionary();
      resources.replaceKey("/ExtGState", states);
      content += "/GSM gs " + colorOperator(color, true);
    } else {
      content += colorOperator(color, false) + "1 J ";
    }
    for (const auto& q : quads) {
      // Each quad's points are given lower left, lower right, upper right, upper left, and are
      // stored as q3 q2 q0 q1.
      quadPoints.insert(quadPoints.end(), {q[3], q[2], q[0], q[1]});
      // Height and `up` are measured along the left edge, so turned quads are drawn turned. A quad
      // with no height falls back to (0, 1). Example: height 14 gives thickness 1; the underline
      // is raised by 1, the strikeout sits at height 7, and the squiggle's amplitude is max(1,
      // 14/8) = 1.75.
      const double height = std::hypot(q[3].x - q[0].x, q[3].y - q[0].y);
      const Point up = height > 0 ? Point{(q[3].x - q[0].x) / height, (q[3].y - q[0].y) / height} : Point{0, 1};
      const double thickness = std::max(0.5, height / 14);
      auto lifted = [&](Point p, double by) { return Point{p.x + up.x * by, p.y + up.y * by}; };
      if (subtype == "Highlight") {
        content += polylinePath(q) + "h f ";
      } else if (subtype == "Underline") {
        content += num(thickness) + " w " + pointText(lifted(q[0], thickness)) + " m " +
                   pointText(lifted(q[1], thickness)) + " l S ";
      } else if (subtype == "StrikeOut") {
        content += num(thickness) + " w " + pointText(lifted(q[0], height / 2)) + " m " +
                   pointText(lifted(q[1], height / 2)) + " l S ";
      } else {
        content += num(thickness) + " w 1 j " +
                   squigglePath(lifted(q[0], thickness), lifted(q[1], thickness), std::max(1.0, height / 8));
      }
    }
    content += "Q\n";
    annot.replaceKey("/QuadPoints", pointArray(quadPoints));
  } else if (subtype == "Stamp" || subtype == "FreeText") {
    if (!options.has("font"))
      fail(ErrorCode::OptionWithoutValue,
           currentFunction + ": " + subtype + " annotations need option 'font' for their text");
    // The font handle is handed to the textflow as the font option.
    const int fontHandle = options.integer("font", -1);
    const double w = rect.urx - rect.llx, h = rect.ury - rect.lly;
    std::string text, flow, fit, label;
    Color textColor = black;
    // The text is inset by the line width plus 2 on each side.
    const double pad = lineWidth + 2;
    if (subtype == "Stamp") {
      const std::string icon = toLower(options.string("iconname", "draft"));
      label = stampLabel(icon);
      if (label.empty())
        fail(ErrorCode::BadKeywordValue,
             currentFunction + ": unknown iconname '" + options.string("iconname", "") + "' for Stamp annotations");
      // The stamp's name in PDF: the label's words joined, each capitalised ("NotApproved").
      std::string name = "/";
      bool start = true;
      // Spaces are dropped and each word keeps its first capital while the rest is lowercased.
      // Example: "NOT APPROVED" becomes "/NotApproved".
      for (char c : label) {
        if (c == ' ') {
          start = true;
          continue;
        }
        name += start ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        start = false;
      }
      annot.replaceKey("/Name", QPDFObjectHandle::newName(name));
      // The default colour is red 0.75; it sets the frame and the text, and is written to /C when
      // none was given.
      textColor = annotColor.value_or(Color{Color::Space::Rgb, {0.75, 0, 0}});
      if (!annotColor) annot.replaceKey("/C", colorArray(textColor));
      text = label;
      // The default font size is 0.7 of the inner height, but at least 1. Example: height 40 and
      // width 2 give pad 4 and font size (40 - 8) × 0.7 = 22.4.
      flow = "alignment=center fontsize=" + num(options.number("fontsize", std::max(1.0, (h - 2 * pad) * 0.7)));
      // The label is shrunk until it fits on one line of the stamp.
      fit = "verticalalign=center fitmethod=auto maxlines=1";
      content = "q " + stroking(textColor) + "1 j " + num(rect.llx + lineWidth / 2) + " " +
                num(rect.lly + lineWidth / 2) + " " + num(w - lineWidth) + " " + num(h - lineWidth) + " re S Q\n";
    } else {
      // FreeText shows the 'contents' string, which may be empty when the option is not given.
      text = contents;
      if (options.has("fillcolor")) {
        textColor = colorOption(options.string("fillcolor", ""));
        if (textColor.space != Color::Space::Gray && textColor.space != Color::Space::Rgb &&
            textColor.space != Color::Space::Cmyk)
          fail(ErrorCode::BadKeywordValue, currentFunction + ": option 'fillcolor' must be a gray, rgb or cmyk colour");
      }
      flow = "alignment=" + options.keyword("alignment", "left") + " fontsize=" + num(options.number("fontsize", 12));
      fit = "verticalalign=top";
      // annotcolor fills the box; a border is drawn when a linewidth is given.
      if (annotColor)
        content += "q " + colorOperator(*annotColor, true) + num(rect.llx) + " " + num(rect.lly) + " " + num(w) + " " +
                   num(h) + " re f Q\n";
      // The frame is drawn only when 'linewidth' is given explicitly; the default of 1 draws no
      // frame.
      if (options.has("linewidth") && lineWidth > 0)
        content += "q " + stroking(textColor) + num(rect.llx + lineWidth / 2) + " " + num(rect.lly + lineWidth / 2) +
                   " " + num(w - lineWidth) + " " + num(h - lineWidth) + " re S Q\n";
    }
    // The check comes after the frame operators are built but before any text is set. A box that
    // is not wider and taller than twice the pad leaves no room for text.
    if (w <= 2 * pad || h <= 2 * pad)
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": the " + subtype + " annotation is too small for its text");
    // The fill colour is rebuilt as a textflow option from its space keyword and operands.
    const std::string space = textColor.space == Color::Space::Gray  ? "gray"
                              : textColor.space == Color::Space::Rgb ? "rgb"
                                                                     : "cmyk";
    std::string values;
    for (double v : colorOperands(textColor)) values += " " + num(v);
    flow += " font=" + std::to_string(fontHandle) + " fillcolor={" + space + values + "}";
    std::string fontResource;
    auto [textContent, textResources] =
        textAppearance({rect.llx + pad, rect.lly + pad, rect.urx - pad, rect.ury - pad}, text, flow, fit, fontResource);
    content += textContent;
    resources = textResources;
    if (subtype == "FreeText") {
      // The default appearance that readers use when they edit the text.
      annot.replaceKey(
          "/DA", QPDFObjectHandle::newString("/" + fontResource + " " + num(options.number("fontsize", 12)) + " Tf " +
                                             colorOperator(textColor, true)));
      // /Q takes 0, 1 or 2 for left, centred or right alignment.
      static const std::map<std::string, int> quadding = {{"left", 0}, {"center", 1}, {"right", 2}};
      annot.replaceKey("/Q", QPDFObjectHandle::newInteger(quadding.at(options.keyword("alignment", "left"))));
    }
  } else if (subtype == "FileAttachment") {
    if (!options.has("attachment"))
      fail(ErrorCode::OptionWithoutValue, currentFunction + ": FileAttachment annotations need option 'attachment'");
    Options attachment = options.nested("attachment");
    if (!attachment.has("filename"))
      fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'attachment' needs 'filename'");
    annot.replaceKey("/FS", embeddedFile(attachment.string("filename", ""), attachment.string("description", ""),
                                         attachment.string("mimetype", "")));
    const std::string icon = toLower(options.string("iconname", "pushpin"));
    if (std::find(kAttachmentIcons.begin(), kAttachmentIcons.end(), icon) == kAttachmentIcons.end())
      fail(ErrorCode::BadKeywordValue, currentFunction + ": unknown iconname '" + options.string("iconname", "") +
                                           "' for FileAttachment annotations");
    static const std::map<std::string, std::string> icons = {
        {"graph", "/Graph"}, {"paperclip", "/Paperclip"}, {"pushpin", "/PushPin"}, {"tag", "/Tag"}};
    annot.replaceKey("/Name", QPDFObjectHandle::newName(icons.at(icon)));
    // Stroke and fill both use the drawn colour, since the tag glyph fills a dot while the other
    // glyphs only stroke.
    content = "q " + iconBox(rect) + colorOperator(drawn, false) + colorOperator(drawn, true) + "1.2 w 1 J 1 j " +
              attachmentGlyph(icon) + " Q\n";
  } else {  // Caret: a caret mark filling the rectangle
    // Two curves run from the lower corners to the top middle and are closed and filled.
    const double w = rect.urx - rect.llx, h = rect.ury - rect.lly;
    content = "q " + colorOperator(drawn, true) + num(rect.llx) + " " + num(rect.lly) + " m " + num(rect.llx + w / 2) +
              " " + num(rect.lly + h * 0.2) + " " + num(rect.llx + w / 2) + " " + num(rect.ury) + " " +
              num(rect.llx + w / 2) + " " + num(rect.ury) + " c " + num(rect.llx + w / 2) + " " +
              num(rect.lly + h * 0.2) + " " + num(rect.urx) + " " + num(rect.lly) + " " + num(rect.urx) + " " +
              num(rect.lly) + " c h f Q\n";
  }
  // Each type gets an appearance; Popup gets an empty content, which draws nothing.
  annot.replaceKey("/AP", appearance(doc_->pdf, rect, content, resources));
  // Markup annotations carry their creation date unless told not to.
  if (isMarkup(subtype) && options.boolean("createdate", true)) annot.replaceKey("/CreationDate", pdfDate());
  // The modification date is set on every type, markup or not.
  annot.replaceKey("/M", pdfDate());
  if (options.has("opacity")) {
    // Values outside 0..1, and NaN, are refused.
    double opacity = options.numberOrPercent("opacity", 1, 1);
    if (!(opacity >= 0 && opacity <= 1))
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'opacity' must lie in 0..1");
    annot.replaceKey("/CA", QPDFObjectHandle::newReal(opacity, 4, true));
  }
  int flags = 0;
  const std::string display = options.keyword("display", "visible");
  // visible sets Print, hidden sets Hidden only, noview sets NoView and Print, and noprint sets
  // none of these. Example: display=noprint zoom=false gives /F 8. /F is left out entirely when
  // the flags add up to 0.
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
  // /BS is written only when a border option was given. /W holds the line width, using its default
  // when only the style or dashes were set.
  if (options.has("borderstyle") || options.has("linewidth") || options.has("dasharray")) {
    static const std::map<std::string, std::string> styles = {
        {"solid", "/S"}, {"dashed", "/D"}, {"beveled", "/B"}, {"inset", "/I"}, {"underline", "/U"}};
    QPDFObjectHandle border = QPDFObjectHandle::newDictionary();
    border.replaceKey("/Type", QPDFObjectHandle::newName("/Border"));
    border.replaceKey("/W", QPDFObjectHandle::newReal(lineWidth, 4, true));
    border.replaceKey("/S", QPDFObjectHandle::newName(styles.at(borderStyle)));
    if (options.has("dasharray")) border.replaceKey("/D", realArray(options.numbers("dasharray")));
    annot.replaceKey("/BS", border);
  }
  if (options.has("layer")) {
    int layer = options.integer("layer", -1);
    // A layer handle is an index into doc_->layers, and its group becomes /OC.
    if (layer < 0 || layer >= static_cast<int>(doc_->layers.size()))
      fail(ErrorCode::BadHandle, currentFunction + ": option 'layer': no layer with handle " + std::to_string(layer));
    annot.replaceKey("/OC", doc_->layers[static_cast<size_t>(layer)].group);
  }
  // The annotation is made indirect and recorded with its names. /P, the popup links and the
  // page's /Annots are set when the page ends.
  record.object = doc_->pdf.makeIndirectObject(annot);
  page.annotations.push_back(std::move(record));
}

QPDFObjectHandle Engine::embeddedFile(const std::string& filename, const std::string& description,
                                      const std::string& mimetype) {
  namespace fs = std::filesystem;
  // The name is resolved by locate, must be a regular file, and may be at most kMaxImageFileBytes.
  // The whole file is read into memory and written as a compressed stream.
  if (filename.empty()) fail(ErrorCode::BadArgument, currentFunction + ": the attachment's file name is empty");
  const std::string path = locate(filename);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    fail(ErrorCode::FileIo, "Couldn't open attachment file '" + filename + "' for reading (file not found)", true);
  const auto size = fs::file_size(path, ec);
  if (ec || size > static_cast<uintmax_t>(kMaxImageFileBytes))
    fail(ErrorCode::FileIo,
         "Couldn't read attachment file '" + filename + "' (" + (ec ? ec.message() : "larger than 1 GB") + ")", true);
  std::ifstream in(path, std::ios::binary);
  std::string data(static_cast<size_t>(size), '\0');
  if (!in || !in.read(data.data(), static_cast<std::streamsize>(data.size())))
    fail(ErrorCode::FileIo, "Couldn't read attachment file '" + filename + "'", true);
  QPDFObjectHandle stream = flateStream(doc_->pdf, data);
  QPDFObjectHandle dict = stream.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
  // The MIME type is used as given for the name of /Subtype.
  if (!mimetype.empty()) dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/" + mimetype));
  QPDFObjectHandle params = QPDFObjectHandle::newDictionary();
  // /Size holds the length of the file as read, not the compressed length.
  params.replaceKey("/Size", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
  params.replaceKey("/ModDate", pdfDate());
  dict.replaceKey("/Params", params);
  // The file is named by its last part only: the folders it came from are no business of the
  // reader of the document.
  const std::string shown = fs::path(filename).filename().string();
  QPDFObjectHandle spec = QPDFObjectHandle::newDictionary();
  spec.replaceKey("/Type", QPDFObjectHandle::newName("/Filespec"));
  spec.replaceKey("/F", QPDFObjectHandle::newUnicodeString(shown));
  spec.replaceKey("/UF", QPDFObjectHandle::newUnicodeString(shown));
  QPDFObjectHandle files = QPDFObjectHandle::newDictionary();
  files.replaceKey("/F", stream);
  // /F and /UF both point to the same stream.
  files.replaceKey("/UF", stream);
  spec.replaceKey("/EF", files);
  if (!description.empty()) spec.replaceKey("/Desc", QPDFObjectHandle::newUnicodeString(description));
  return doc_->pdf.makeIndirectObject(spec);
}

void Engine::finishAnnotations(PageState& page, QPDFObjectHandle pageObject) {
  // A page without annotations gets no /Annots key.
  if (page.annotations.empty()) return;
  // Returns the first annotation with that name. Lookups only happen for names that are not empty,
  // and those are unique on a page.
  auto named = [&](const std::string& name) -> PageAnnotation* {
    for (PageAnnotation& a : page.annotations)
      if (a.name == name) return &a;
    return nullptr;
  };
  std::vector<QPDFObjectHandle> annots;
  for (PageAnnotation& a : page.annotations) {
    if (!a.popup.empty()) {
      PageAnnotation* popup = named(a.popup);
      // The named annotation must be a Popup on this page. It gets /Parent from the first
      // annotation in creation order that names it, unless it set its own parent.
      if (!popup || popup->object.getKey("/Subtype").getName() != "/Popup")
        fail(ErrorCode::OptionConflict, currentFunction + ": annotation '" + a.name + "' names the popup '" + a.popup +
                                            "', which is no Popup annotation of this page");
      a.object.replaceKey("/Popup", popup->object);
      if (!popup->object.hasKey("/Parent")) popup->object.replaceKey("/Parent", a.object);
    }
    if (!a.parentName.empty()) {
      PageAnnotation* parent = named(a.parentName);
      // The parent may be any other annotation on this page, but not the popup itself. It gets
      // /Popup back only when it named no popup of its own.
      if (!parent || parent == &a)
        fail(ErrorCode::OptionConflict, currentFunction + ": popup '" + a.name + "' names the parent '" + a.parentName +
                                            "', which is no other annotation of this page");
      a.object.replaceKey("/Parent", parent->object);
      if (!parent->object.hasKey("/Popup")) parent->object.replaceKey("/Popup", a.object);
    }
    a.object.replaceKey("/P", pageObject);
    annots.push_back(a.object);
  }
  // The page's /Annots lists the annotations in the order they were created, replacing any earlier
  // value.
  pageObject.replaceKey("/Annots", QPDFObjectHandle::newArray(annots));
}

}  // namespace kj::pdfengine
