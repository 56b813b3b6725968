// The engine object behind the C interface: one instance per PDF_new(). Its functions live in one
// source file per concern, named in the section comments below; the C interface (api.cpp) is the
// only way in.
#pragma once

#include "document.hpp"
#include "fonts.hpp"
#include "path_object.hpp"
#include "images.hpp"
#include "pdi.hpp"
#include "poca.hpp"

#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kj::pdfengine {

struct Textflow;
struct FitSettings;

// Path: a page, template or pattern whose path is under construction (from its first point until
// painted or clipped). Template and Pattern: between the begin and end of one, which draw as a
// page does.
enum class Scope { Object, Document, Page, Path, Template, Pattern };
const char* scopeName(Scope scope);

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- library object: errors, call log, returned strings, scopes (engine.cpp) -------------
  int major = 10;  // the library version this build answers as
  // Errors of the current call.
  int errnum = 0;
  std::string errmsg, apiname;
  std::string callPolicy;  // errorpolicy given to the current call
  std::string errorPolicy = "exception";
  std::string currentFunction;
  void logCall(const std::string& line);
  bool logging() const { return log_.is_open(); }
  // Strings returned through the C interface live until the next call.
  const char* keep(std::string text);
  void requireScope(std::initializer_list<Scope> allowed) const;
  Scope scope() const;
  // `optlist` parsed against `table` for the current function. Stacks send the same few lists
  // for every page, so a list seen before is parsed once: the results are kept by table,
  // function and text (a list that fails is parsed, and fails, each time).
  Options parseOptions(const std::string& optlist, const OptionTable& table);

  // --- settings, parameters, document info, search path (settings.cpp) ---------------------
  void setOption(const std::string& optlist);
  double getOption(const std::string& keyword, const std::string& optlist);
  std::string getString(int index, const std::string& optlist);
  void setInfo(const std::string& key, const std::string& value);
  void setParameter(const std::string& key, const std::string& value);
  std::string getParameter(const std::string& key, double modifier);
  // PDF_locate_resource: the file the engine reads for `filename`, "" when there is none.
  std::string locateResource(const std::string& filename, const std::string& optlist);

  // --- output document (document.cpp; writing in writer.cpp) --------------------------------
  int beginDocument(const std::string& filename, const std::string& optlist);
  void endDocument(const std::string& optlist);
  const std::string& buffer() const { return buffer_; }

  // --- pages (page.cpp) ----------------------------------------------------------------------
  void beginPage(double width, double height, const std::string& optlist);
  void endPage(const std::string& optlist);

  // --- graphics state and transformations (graphics.cpp) ------------------------------------
  void save();
  void restore();
  void concat(const Matrix& m);
  // Positive angles turn counter-clockwise as seen on the page, on top-down pages too.
  void rotate(double degrees);
  void skew(double alpha, double beta);
  int createGState(const std::string& optlist);
  void setGState(int gstate);
  void setLineWidth(double width);
  void setLineCap(int cap);
  void setLineJoin(int join);
  void setMiterLimit(double limit);
  void setGraphicsOption(const std::string& optlist);

  // --- colour (color.cpp) --------------------------------------------------------------------
  void setColor(const std::string& fstype, const std::string& colorspace, double c1, double c2, double c3, double c4);
  int makeSpotColor(const std::string& name);
  int createDeviceN(const std::string& optlist);  // devicen.cpp

  // --- templates (templates.cpp): handles of images, placed with fit_image ------------------
  int beginTemplate(double width, double height, const std::string& optlist);
  void endTemplate(double width, double height);

  // --- patterns and shadings (patterns.cpp) --------------------------------------------------
  int beginPattern(double width, double height, const std::string& optlist);
  void endPattern();
  // The start colour is the current fill colour; c1..c4 the end colour in its colour space.
  int shading(const std::string& type, double x0, double y0, double x1, double y1, double c1, double c2, double c3,
              double c4, const std::string& optlist);
  int shadingPattern(int shading, const std::string& optlist);
  void shfill(int shading);

  // --- path construction and painting (paths.cpp; path objects in path_objects.cpp) ---------
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  // Angles in degrees, counter-clockwise as seen on the page; `clockwise` runs the arc the other way.
  void arc(double x, double y, double r, double alpha, double beta, bool clockwise);
  void circle(double x, double y, double r);
  void ellipse(double x, double y, double rx, double ry);
  void closePath();
  enum class Paint { Stroke, ClosePathStroke, Fill, FillStroke, Clip };
  void paint(Paint how);
  void stroke() { paint(Paint::Stroke); }
  int addPathPoint(int path, double x, double y, const std::string& type, const std::string& optlist);
  void drawPath(int path, double x, double y, const std::string& optlist);
  double infoPath(int path, const std::string& keyword, const std::string& optlist);
  void deletePath(int path);

  // --- imported documents and pages, pCOS (pdi.cpp) -----------------------------------------
  int openPdiDocument(const std::string& filename, const std::string& optlist);
  void closePdiDocument(int doc);
  int openPdiPage(int doc, int pagenumber, const std::string& optlist);
  void closePdiPage(int page);
  void fitPdiPage(int page, double x, double y, const std::string& optlist);
  double infoPdiPage(int page, const std::string& keyword, const std::string& optlist);
  double pcosNumber(int doc, const std::string& path);
  std::string pcosString(int doc, const std::string& path);

  // --- fonts (font_loading.cpp, font_program.cpp, font_info.cpp, font_embedding.cpp) ---------
  int loadFont(const std::string& name, const std::string& encoding, const std::string& optlist);
  double infoFont(int font, const std::string& keyword, const std::string& optlist);

  // --- text on the page: text state, show_xy, drawing glyph runs (text_show.cpp) -------------
  void setFont(int font, double fontsize);
  void showXY(const std::string& text, double x, double y);

  // --- textflows (textflow.cpp; options in textflow_options.cpp, layout in textflow_layout.cpp)
  int createTextflow(const std::string& text, const std::string& optlist);
  std::string fitTextflow(int textflow, double llx, double lly, double urx, double ury, const std::string& optlist);
  double infoTextflow(int textflow, const std::string& keyword);
  void deleteTextflow(int textflow);

  // --- matchboxes of placed objects (matchbox.cpp) ---------------------------------------------
  double infoMatchbox(const std::string& boxname, int num, const std::string& keyword);

  // --- images and vector graphics (images.cpp, image_*.cpp; vector_graphics.cpp, svg.cpp) ---
  int loadImage(const std::string& type, const std::string& filename, const std::string& optlist);
  void fitImage(int image, double x, double y, const std::string& optlist);
  double infoImage(int image, const std::string& keyword, const std::string& optlist);
  void closeImage(int image);
  int loadGraphics(const std::string& type, const std::string& filename, const std::string& optlist);
  void fitGraphics(int graphics, double x, double y, const std::string& optlist);

  // --- blocks and object containers (poca.cpp; blocks of pages and their filling in blocks.cpp)
  int pocaNew(const std::string& optlist);
  void pocaInsert(int container, const std::string& optlist);
  void pocaRemove(int container, const std::string& optlist);
  void pocaDelete(int container, const std::string& optlist);
  // 1 when filled, -1 (expected failure) when the block is missing or of another type.
  int fillImageBlock(int page, const std::string& block, int image, const std::string& optlist);
  int fillPdfBlock(int page, const std::string& block, int contents, const std::string& optlist);
  // 1 when filled (or the textflow handle when the option textflowhandle is given), -1 as above.
  int fillTextBlock(int page, const std::string& block, const std::string& text, const std::string& optlist);

  // --- layers and annotations (layers.cpp, annotations.cpp) -----------------------------------
  int defineLayer(const std::string& name, const std::string& optlist);
  void beginLayer(int layer);
  void endLayer();
  void createAnnotation(double llx, double lly, double urx, double ury, const std::string& type,
                        const std::string& optlist);
  // URI and GoTo actions for links (actions.cpp); handles end with the document.
  int createAction(const std::string& type, const std::string& optlist);

  // --- PDF/X output (pdfx.cpp) -----------------------------------------------------------------
  // usage=iccbased (the default): a profile for ICC-based colours; usage=outputintent: PDF/X.
  int loadIccProfile(const std::string& name, const std::string& optlist);

 private:
  // library object
  std::vector<std::string> returned_;
  size_t returnedNext_ = 0;
  std::ofstream log_;
  std::unordered_map<std::string, Options> parsedOptions_;

  // settings
  // The file locateResource finds for `filename`, else `filename` unchanged.
  std::string locate(const std::string& filename) const;
  std::vector<std::string> searchPath_;
  std::vector<std::pair<std::string, std::string>> fontOutline_;
  std::string textformat_ = "auto";
  std::vector<std::pair<std::string, std::string>> pendingInfo_;
  double stringIndex(std::string text);  // keeps `text` for get_string and returns its index
  std::vector<std::string> strings_;     // answers of get_option and info_* fetched with get_string
  size_t stringsBase_ = 0;               // index of strings_[0]

  // graphics state: the line and colour settings that set_graphics_option, add_path_point and
  // draw_path share, applied to the page
  void applyAppearance(const Options& options);

  // colour
  Color colorOption(const std::string& text);  // {rgb 1 0 0}, #FF0000, pink, {spotname {Name} 1}, ...
  // A colour of `space` (the names of setcolor) from its numbers, a handle first where the space
  // has one. `exact`: as many numbers as the space needs (option lists); else extra ones are
  // ignored (setcolor's unused arguments).
  Color makeColor(const std::string& space, const std::vector<double>& values, bool exact);
  const Color& currentFill() const;  // of the page, template or pattern; outside them, of the document
  void applyColor(bool fill, const Color& color);
  const SpotColor& spotColor(int handle) const;
  int colorComponents(Color::Space space, int handle) const;
  QPDFObjectHandle colorSpaceObject(Color::Space space, int handle);
  std::string colorSpaceResource(Color::Space space, int handle);  // its name in /ColorSpace resources
  std::vector<double> colorOperands(const Color& color) const;     // the numbers of cs/scn
  int builtinSrgb();                                               // the ICC profile handle of sRGB

  // paths
  void appendToPath(const Segments& segments);  // adds to the open path (classic functions)
  std::vector<std::optional<PathObject>> paths_;
  // A path object's sub-path groups built at `scale` (pathref targets as they are now), and all
  // their segments at scale 1.
  std::vector<PathGroup> pathGroups(int path, double scale);
  Segments pathSegments(int path);
  // Where draw_path and info_path put a path: its bounding box (with bboxexpand), the fit of
  // that box at (x, y) and the matrix from path to user coordinates.
  struct PathPlacement {
    Rect box;
    FitRequest request;
    FitResult fit;
    Matrix place;
  };
  PathPlacement placePath(int path, double x, double y, const Options& options, bool topdown);

  // output document and pages
  void abandonDocument();
  void emit(const std::string& operators);  // appends to the current page's content
  std::unique_ptr<OutputDocument> doc_;
  std::string buffer_;

  // imported documents and pages
  PdiDocument& pdiDocument(int handle);
  PdiPage& pdiPage(int handle);
  ImportedForm& formFor(int pageHandle);
  // Page `pageIndex` of `pcos` as a Form XObject of the output whose BBox is the page box named
  // `boxName`; `where` names the page in errors.
  QPDFObjectHandle pageForm(const PcosDocument& pcos, int pageIndex, const std::string& boxName,
                            const std::string& where);
  FitRequest fitRequest(const PdiPage& page, double x, double y, const Options& options, bool topdown) const;
  std::vector<std::optional<PdiDocument>> pdiDocuments_;
  std::vector<PdiPage> pdiPages_;

  // fonts and text
  std::string findFontFile(const std::string& name, const std::string& style, int& faceIndex, bool& hostFont);
  Font& font(int handle);
  FontUse& fontUse(int handle);
  // The code that shows glyph `gid` of a font in a content stream (hex digits), recording its use.
  std::string glyphCode(int handle, FontUse& use, unsigned gid, const std::u32string& text);
  void finishFonts(OutputDocument& doc);
  // Writes a glyph run into the page; `upright` flips the text matrix on a top-down page.
  void emitGlyphRun(const GlyphRun& run, bool upright);
  // A run of a font whose style is simulated, drawn with a stroke and a shear; false for others.
  bool simulatedStyleRun(const GlyphRun& run, bool upright);
  bool simulatingStyle_ = false;
  std::vector<Font> fonts_;
  Textflow& textflow(int handle);
  // fit_textflow's wrap option: its shapes in the box coordinates of `placement`.
  void wrapSettings(const Options& wrap, FitSettings& settings, const Matrix& placement);
  std::vector<std::unique_ptr<Textflow>> textflows_;  // dropped at the end of a document

  // placing objects (placement.cpp) and their matchboxes (matchbox.cpp)
  std::string fitGState(const Options& options);  // "/GSn gs" for the gstate option, or ""
  // Draws `object` at the fit of `request`; `objectBox` maps the object's own space onto its
  // box [0,w]x[0,h]. Handles clip, matchbox, blind, showborder and adjustpage.
  void placeObject(const std::string& name, QPDFObjectHandle object, const Matrix& objectBox, const FitRequest& request,
                   const Options& options);
  // Records a rectangle (corners in current user coordinates) under `name` for info_matchbox.
  void addMatchbox(const std::string& name, const std::array<double, 8>& userCorners);
  // The fill (`underneath`: drawn before the object) or the border of a matchbox around `corners`.
  void drawMatchbox(const Options& matchbox, const std::array<double, 8>& corners, bool underneath);
  // A path object of the closed quadrilateral x1 y1 .. x4 y4 (the boundingbox and rectangle
  // answers of the info_* functions), one per distinct rectangle.
  double rectanglePath(const std::array<double, 8>& corners);
  std::map<std::array<double, 8>, int> rectanglePaths_;

  // images and vector graphics
  LoadedImage& loadedImage(int handle);
  LoadedGraphics& loadedGraphics(int handle);
  QPDFObjectHandle imageXObject(RasterImage& image, bool ignoreMask, bool honorIcc, int& iccHandle);
  int iccProfile(const std::string& profile, int components);  // shared ICC stream of the document
  int loadColorProfile(const std::string& name);               // checked by Little CMS; "sRGB" is built in
  FitRequest imageFitRequest(const LoadedImage& image, double x, double y, const Options& options, bool topdown,
                             Matrix& objectBox) const;
  void closeDocumentImages();  // at the end of a document
  std::vector<LoadedImage> images_;
  std::vector<LoadedGraphics> graphics_;
  std::vector<QPDFObjectHandle> iccProfiles_;
  std::map<std::string, int> iccByContent_;

  // blocks and object containers
  PocaContainer& pocaContainer(int handle);
  QPDFObjectHandle blockColor(const std::string& text);  // a colour option as a block colour array
  void pocaInsertParsed(int handle, const Options& options);
  // Marks the container and everything it holds as taken: they cannot change any more.
  void pocaFreeze(int handle);
  // The container as a PDF object of the output document.
  // `indirect` keeps the objects made for direct=false containers, `path` the direct nesting.
  QPDFObjectHandle pocaObject(int handle, std::map<int, QPDFObjectHandle>& indirect, std::vector<int>& path);
  // The /PieceInfo dictionary that stores the blocks of container `handle` on a page.
  QPDFObjectHandle blockPieceInfo(int handle);
  // The block `name` of an imported page, checked to be of `subtype`.
  QPDFObjectHandle blockOf(const PdiPage& page, const std::string& name, const std::string& subtype);
  // Merges the block's fit properties with `optlist` and calls `place` with the block's
  // rectangle, in the imported page's coordinates as that page was placed. False when the
  // block is to be ignored.
  // The contents to fill block `blockName` with: `given`, or (for -1 or Status static) the
  // block's default contents, loaded once per document; none when there are none to place.
  std::optional<int> blockContents(int pageHandle, const std::string& blockName, const std::string& subtype, int given);
  bool placeIntoBlock(int pageHandle, const std::string& blockName, const std::string& subtype,
                      const std::string& optlist, const OptionTable& table,
                      const std::function<void(const Options&, const Rect&)>& place);
  // Sets `text` as a single line into `box` (the coordinates the block's contents are drawn in)
  // by the textline fit options.
  void fitLineIntoBlock(const std::string& text, const std::string& createOptions, const Options& fit, const Rect& box);
  std::vector<std::optional<PocaContainer>> poca_;  // not tied to a document

  // PDF/X: an imported page is checked when it first becomes a form (`where` names it); the
  // document's own pages, its boxes and its identification when it ends.
  void checkPdfxImport(QPDFObjectHandle form, const std::string& where);
  void finishPdfx(OutputDocument& doc, const std::string& producer);

  // layers and annotations
  bool userCoordinates_ = false;  // global usercoordinates: annotation rectangles in user space
  // At the end of a page: popup and parent links by name, /P entries, the page's /Annots.
  void finishAnnotations(PageState& page, QPDFObjectHandle pageObject);
  // Sets `key` of `target` to the destination (page number and view) when the document ends.
  void addDestination(QPDFObjectHandle target, const std::string& key, const Options& destination);
  void finishDestinations(OutputDocument& doc);
  // `text` set by a textflow into `box` (page coordinates): the content and its resources; `font`
  // receives the resource name of the font.
  std::pair<std::string, QPDFObjectHandle> textAppearance(const Rect& box, const std::string& text,
                                                          const std::string& flowOptions, const std::string& fitOptions,
                                                          std::string& font);
  // The /Filespec dictionary of a file embedded in the document.
  QPDFObjectHandle embeddedFile(const std::string& filename, const std::string& description,
                                const std::string& mimetype);

  // patterns and templates: the page set aside when one began on it becomes current again
  void resumePage();
  const ShadingDef& shadingDef(int handle) const;
  // The /SMask dictionary of a softmask={template=h type=... backdropcolor=...} option.
  QPDFObjectHandle softMask(const Options& softmask);
};

}  // namespace kj::pdfengine
