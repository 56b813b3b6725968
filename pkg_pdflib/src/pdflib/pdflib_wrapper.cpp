/*
 * Wraps one native PDFlib object behind methods named after the library's calls. Most methods go
 * through _native, which passes the object handle first and then turns any pending library error
 * into PdflibException. Version differences are handled here: below version 9 some options become
 * parameters and graphics options become setter calls. Below version 10 a PlopWrapper is created,
 * and pCOS queries on imported documents go to it through a map from PDI document to PLOP
 * document. delete_ releases the native object, the PLOP side and the bindings, and later calls
 * through the bindings throw.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <type_traits>

#include "kj/core/log.hpp"
#include "kj/core/numbers.hpp"
#include "kj/core/paths.hpp"
#include "kj/core/settings.hpp"
#include "kj/core/tracer.hpp"
#include "kj/pdflib/extensions.hpp"
#include "pdflib/native_call.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/pdflib/errors.hpp"

namespace kj {

namespace {

std::string lowerCase(std::string text) {
  // Casting to unsigned char first keeps tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The options a version-8 library takes only as parameters.
bool isParameterOnly(const std::string& key) {
  // The comparison ignores case, so "TextFormat" matches as well.
  std::string k = lowerCase(key);
  return k == "textformat" || k == "errorpolicy" || k == "fontoutline";
}

}  // namespace

PdflibSearchFolders PdflibSearchFolders::current() {
  // User fonts, system fonts and the working folder, in this order, head the search path list.
  return {Paths::instance().fonts().string(), Settings::current().systemFontsFolder,
          std::filesystem::current_path().string()};
}

PdflibWrapper::PdflibWrapper() : PdflibWrapper(buildVersionTag(), PdflibSearchFolders::current()) {}

PdflibWrapper::PdflibWrapper(const std::string& versionTag, const PdflibSearchFolders& folders)
    : PdflibWrapper(std::make_unique<_Pdflib>(versionTag), folders) {}

PdflibWrapper::PdflibWrapper(std::unique_ptr<_Pdflib> pdflib, const PdflibSearchFolders& folders,
                             const PlopFactory& makePlop)
    : _log(logger("PdflibWrapper")), _pdflib(std::move(pdflib)) {
  // PDF_new takes no handle, so it is called directly without the error check.
  _handle = entry<PdfFunction::PDF_new>(_pdflib->bindings())();
  if (_handle == nullptr) throw Error(ErrorCategory::Internal, "PDF_new could not create a PDFlib object");
  try {
    _configure(folders);
    // Only libraries below version 10 get a PLOP wrapper, and makePlop, when given, replaces the
    // default one.
    if (_pdflib->major() < 10) {
      _plopWrapper = makePlop ? makePlop() : std::make_unique<PlopWrapper>();
    }
  } catch (...) {
    // No destructor runs for a half-built wrapper: release the native object here.
    entry<PdfFunction::PDF_delete>(_pdflib->bindings())(_handle);
    throw;
  }
  // Logged only after configuration and PLOP setup have succeeded.
  _log->info("PDFlib {} (wrapper)", get_version());
}

PdflibWrapper::~PdflibWrapper() {
  // A null handle means delete_ has already run.
  if (_handle == nullptr) return;
  try {
    // Exceptions are logged rather than rethrown, because a destructor must not throw.
    delete_();
  } catch (const std::exception& e) {
    _log->error("PDFlib object not released: {}", e.what());
  }
}

void PdflibWrapper::_configure(const PdflibSearchFolders& folders) {
  const std::string& cwd = folders.workingFolder;
  // All six folders are passed to the library on every call, and _storeSearchPath keeps only the
  // recorded list free of duplicates.
  const std::string paths[] = {
      folders.userFonts, folders.systemFonts, cwd, "../pkg_pdflib/bin/fonts", _pdflib->folder() + "/bin/fonts",
      cwd + "/bin/fonts"};
  // Version 10 takes everything as options, with each path in double braces, while older versions
  // take textformat, searchpath and errorpolicy as parameters.
  if (_pdflib->major() >= 10) {
    set_option("textformat=utf8");
    for (const std::string& path : paths) set_option("searchpath={{" + _storeSearchPath(path) + "}}");
    set_option("errorpolicy=exception");
  } else {
    set_parameter("textformat", "utf8");
    for (const std::string& path : paths) set_parameter("searchpath", _storeSearchPath(path));
    set_parameter("errorpolicy", "exception");
  }
}

const std::string& PdflibWrapper::_storeSearchPath(const std::string& path) {
  // A linear check that keeps paths in the order they first appear.
  if (std::find(_searchPaths.begin(), _searchPaths.end(), path) == _searchPaths.end()) {
    _searchPaths.push_back(path);
  }
  // Returns its argument, so a caller can record and pass the path in one expression.
  return path;
}

template <PdfFunction F, class... Args>
auto PdflibWrapper::_native(Args... args) {
  // The check runs after every call, void ones included, so a failure surfaces at the call that
  // caused it.
  return detail::checkedCall(
      entry<F>(_pdflib->bindings()), [this] { _checkError(); }, _handle, args...);
}

void PdflibWrapper::_checkError() {
  // The message and API name are read only when PDF_get_errnum reports a non-zero number.
  detail::throwPendingError<PdfFunction::PDF_get_errnum, PdfFunction::PDF_get_errmsg, PdfFunction::PDF_get_apiname>(
      _pdflib->bindings(), _handle);
}

// ---- life cycle and configuration

void PdflibWrapper::delete_() {
  if (accepts(*_log, LogLevel::INFO)) _log->info("PdflibWrapper.delete");
  PDF* handle = _handle;
  // The native object is released first, while the bindings are still open.
  entry<PdfFunction::PDF_delete>(_pdflib->bindings())(handle);
  // Cached pCOS answers belong to the released object, so they are dropped.
  _pcos.clear();
  // From here on every call through bindings() throws logic_error, so this wrapper cannot be used
  // again.
  _pdflib->close();
  _handle = nullptr;
  if (_plopWrapper) {
    // The PLOP wrapper is moved out before its delete_, so _plopWrapper is already empty if that
    // call throws.
    std::unique_ptr<PlopWrapper> plop = std::move(_plopWrapper);
    _plopDocuments.clear();
    plop->delete_();
  }
}

void PdflibWrapper::set_option(const std::string& optlist) {
  trace(*_log, optlist);
  // Counts every settings call, whichever native function it ends in.
  ++_settingsChanges;
  // Example on version 8: "stringformat={utf8}" becomes key textformat with the braces stripped to
  // utf8, and calls PDF_set_parameter("textformat","utf8"). Other keys, and lists without '=', go
  // to PDF_set_option unchanged.
  if (_pdflib->major() < 9) {
    std::size_t equals = optlist.find('=');
    if (equals != std::string::npos) {
      std::string key = optlist.substr(0, equals);
      std::string value = optlist.substr(equals + 1);
      if (lowerCase(key) == "stringformat") key = "textformat";
      if (!value.empty() && value.front() == '{') {
        std::size_t close = value.rfind('}');
        // Drops the first '{' and everything from the last '}', and with no closing brace keeps
        // the rest after '{'.
        value = value.substr(1, close == std::string::npos || close == 0 ? std::string::npos : close - 1);
      }
      if (isParameterOnly(key)) {
        _native<PdfFunction::PDF_set_parameter>(key.c_str(), value.c_str());
        return;
      }
    }
  }
  _native<PdfFunction::PDF_set_option>(optlist.c_str());
}

void PdflibWrapper::set_parameter(const std::string& key, const std::string& value) {
  trace(*_log);
  ++_settingsChanges;
  _native<PdfFunction::PDF_set_parameter>(key.c_str(), value.c_str());
}

double PdflibWrapper::get_option(const std::string& keyword, const std::string& optlist) {
  trace(*_log);
  return _native<PdfFunction::PDF_get_option>(keyword.c_str(), optlist.c_str());
}

std::string PdflibWrapper::get_parameter(const std::string& key, double modifier) {
  trace(*_log);
  // Above version 9 the value is fetched as a string index through get_option, and a negative
  // index gives an empty text.
  if (get_majorversion() > 9) {
    double index = get_option(key, "");
    return index >= 0 ? get_string(static_cast<int>(index)) : std::string();
  }
  return _native<PdfFunction::PDF_get_parameter>(key.c_str(), modifier);
}

std::string PdflibWrapper::get_string(int index) {
  trace(*_log);
  // Version 8 reads strings as the "string" parameter with the index as modifier, and later
  // versions call PDF_get_string.
  if (_pdflib->major() < 9) return get_parameter("string", index);
  return _native<PdfFunction::PDF_get_string>(index, "");
}

std::string PdflibWrapper::locate_resource(const std::string& filename, const std::string& optlist) {
  trace(*_log);
  return _native<PdfFunction::PDF_locate_resource>(filename.c_str(), 0, optlist.c_str());
}

int PdflibWrapper::get_majorversion() {
  trace(*_log);
  // Version 10 and later answer from the tag without a native call, while earlier versions ask the
  // library, which takes no handle, and then check for an error.
  if (_pdflib->major() >= 10) return _pdflib->major();
  int major = entry<PdfFunction::PDF_get_majorversion>(_pdflib->bindings())();
  _checkError();
  return major;
}

int PdflibWrapper::get_minorversion() {
  trace(*_log);
  // Version 10 and later always report minor 0 here, whereas get_version uses the tag's minor.
  if (_pdflib->major() >= 10) return 0;
  int minor = entry<PdfFunction::PDF_get_minorversion>(_pdflib->bindings())();
  _checkError();
  return minor;
}

int PdflibWrapper::get_revision() {
  trace(*_log);
  // Read from the tag for every version, with no native call.
  return _pdflib->revision();
}

std::string PdflibWrapper::get_version() {
  trace(*_log);
  return std::to_string(_pdflib->major()) + "." + std::to_string(_pdflib->minor()) + "." +
         std::to_string(_pdflib->revision());
}

void PdflibWrapper::set_info(const std::string& key, const std::string& value) {
  trace(*_log);
  _native<PdfFunction::PDF_set_info>(key.c_str(), value.c_str());
}

// ---- documents, pages, layers

int PdflibWrapper::begin_document(const std::string& filename, const std::string& optlist) {
  trace(*_log);
  if (_handle == nullptr) std::cout << "begin document handle is null" << std::endl;
  // The 0 is the file name's length argument, so the library reads the name up to its terminating
  // null.
  return _native<PdfFunction::PDF_begin_document>(filename.c_str(), 0, optlist.c_str());
}

void PdflibWrapper::end_document() {
  trace(*_log);
  _native<PdfFunction::PDF_end_document>("");
}

void PdflibWrapper::begin_page_ext(const std::string& optlist, double width, double height) {
  trace(*_log);
  _native<PdfFunction::PDF_begin_page_ext>(width, height, optlist.c_str());
}

void PdflibWrapper::end_page_ext(const std::string& optlist) {
  trace(*_log);
  _native<PdfFunction::PDF_end_page_ext>(optlist.c_str());
}

int PdflibWrapper::define_layer(const std::string& name, const std::string& optlist) {
  trace(*_log);
  return _native<PdfFunction::PDF_define_layer>(name.c_str(), 0, optlist.c_str());
}

void PdflibWrapper::begin_layer(int layer) {
  trace(*_log);
  _native<PdfFunction::PDF_begin_layer>(layer);
}

void PdflibWrapper::end_layer() {
  trace(*_log);
  _native<PdfFunction::PDF_end_layer>();
}

int PdflibWrapper::poca_new(const std::string& optlist) {
  trace(*_log);
  // Below version 9 no container is created, so -1 is returned and the insert and delete calls do
  // nothing.
  if (get_majorversion() < 9) return -1;
  return _native<PdfFunction::PDF_poca_new>(optlist.c_str());
}

void PdflibWrapper::poca_insert(int container, const std::string& optlist) {
  trace(*_log);
  if (get_majorversion() < 9) return;
  _native<PdfFunction::PDF_poca_insert>(container, optlist.c_str());
}

void PdflibWrapper::poca_delete(int container, const std::string& optlist) {
  trace(*_log);
  if (get_majorversion() < 9) return;
  _native<PdfFunction::PDF_poca_delete>(container, optlist.c_str());
}

void PdflibWrapper::create_annotation(const std::string& type, const std::string& optlist, double llx, double lly,
                                      double urx, double ury) {
  trace(*_log);
  _native<PdfFunction::PDF_create_annotation>(llx, lly, urx, ury, type.c_str(), optlist.c_str());
}

// ---- imported documents and pCOS

int PdflibWrapper::open_pdi_document(const std::string& filename, const std::string& optlist) {
  trace(*_log);
  int doc = _native<PdfFunction::PDF_open_pdi_document>(filename.c_str(), 0, optlist.c_str());
  // With PLOP in use, the same file is also opened in PLOP and its document number recorded for
  // pCOS queries; a negative PDI result records nothing.
  if (_plopWrapper && doc >= 0) _plopDocuments[doc] = _plopWrapper->open_document(filename);
  return doc;
}

void PdflibWrapper::close_pdi_document(int doc) {
  trace(*_log);
  // pCOS answers for the document are forgotten before the document is closed.
  _pcos.forget(doc);
  _native<PdfFunction::PDF_close_pdi_document>(doc);
  if (_plopWrapper) {
    auto mapped = _plopDocuments.find(doc);
    if (mapped != _plopDocuments.end()) {
      int plopDoc = mapped->second;
      _plopDocuments.erase(mapped);
      // The mapping is erased before the PLOP close, so a throwing close leaves no entry behind.
      _plopWrapper->close_document(plopDoc);
    }
  }
}

// Throws invalid_argument when no PLOP document was recorded for this PDI document by
// open_pdi_document.
int PdflibWrapper::_plopDocument(int doc) const {
  auto mapped = _plopDocuments.find(doc);
  if (mapped == _plopDocuments.end()) {
    throw std::invalid_argument("No PLOP document is open for PDI document " + std::to_string(doc));
  }
  return mapped->second;
}

int PdflibWrapper::open_pdi_page(int doc, int pagenumber, const std::string& optlist) {
  trace(*_log);
  return _native<PdfFunction::PDF_open_pdi_page>(doc, pagenumber, optlist.c_str());
}

void PdflibWrapper::close_pdi_page(int page) {
  trace(*_log);
  _native<PdfFunction::PDF_close_pdi_page>(page);
}

void PdflibWrapper::fit_pdi_page(int page, const std::string& optlist) {
  trace(*_log);
  // Fitted at 0,0, so placement comes entirely from the option list.
  _native<PdfFunction::PDF_fit_pdi_page>(page, 0.0, 0.0, optlist.c_str());
}

double PdflibWrapper::info_pdi_page(int page, const std::string& keyword, const std::string& optlist) {
  trace(*_log);
  return _native<PdfFunction::PDF_info_pdi_page>(page, keyword.c_str(), optlist.c_str());
}

// pCOS paths go as the argument of "%s": a path read from a document must not act as a format.
std::string PdflibWrapper::pcos_get_string(int doc, const std::string& path) {
  trace(*_log);
  if (_plopWrapper) {
    if (accepts(*_log, LogLevel::FINEST)) finest(*_log, "pdflib->plop->pcos_get_string(" + path + ")");
    // With PLOP in use the query goes to the mapped PLOP document and bypasses _pcos.
    return _plopWrapper->pcos_get_string(_plopDocument(doc), path);
  }
  if (accepts(*_log, LogLevel::FINEST)) finest(*_log, "pdflib->pcos_get_string(" + path + ")");
  // The native call is handed over as a callback, so _pcos decides whether it runs for this
  // document and path.
  return _pcos.string(doc, path, [&] { return _native<PdfFunction::PDF_pcos_get_string>(doc, "%s", path.c_str()); });
}

double PdflibWrapper::pcos_get_number(int doc, const std::string& path) {
  trace(*_log);
  if (_plopWrapper) {
    if (accepts(*_log, LogLevel::FINEST)) finest(*_log, "pdflib->plop->pcos_get_number(" + path + ")");
    return _plopWrapper->pcos_get_number(_plopDocument(doc), path);
  }
  if (accepts(*_log, LogLevel::FINEST)) finest(*_log, "pdflib->pcos_get_number(" + path + ")");
  // Same routing as pcos_get_string, with the number answer kept through _pcos.
  return _pcos.number(doc, path, [&] { return _native<PdfFunction::PDF_pcos_get_number>(doc, "%s", path.c_str()); });
}

int PdflibWrapper::fill_imageblock(int page, const std::string& blockname, int image, const std::string& optlist) {
  trace(*_log);
  return _native<PdfFunction::PDF_fill_imageblock>(page, blockname.c_str(), image, optlist.c_str());
}

int PdflibWrapper::fill_pdfblock(int page, const std::string& blockname, int contents, const std::string& optlist) {
  trace(*_log);
  return _native<PdfFunction::PDF_fill_pdfblock>(page, blockname.c_str(), contents, optlist.c_str());
}

// ---- text, fonts, images, graphics

int PdflibWrapper::load_font(const std::string& fontname, const std::string& encoding, const std::string& optlist) {
  trace(*_log);
  return _native<PdfFunction::PDF_load_font>(fontname.c_str(), 0, encoding.c_str(), optlist.c_str());
}

double PdflibWrapper::info_font(int font, const std::string& keyword, const std::string& optlist) {
  trace(*_log);
  return _native<PdfFunction::PDF_info_font>(font, keyword.c_str(), optlist.c_str());
}

void PdflibWrapper::setfont(int font, double fontsize) {
  trace(*_log);
  _native<PdfFunction::PDF_setfont>(font, fontsize);
}

void PdflibWrapper::show_xy(const std::string& text, double x, double y) {
  trace(*_log);
  _native<PdfFunction::PDF_show_xy>(text.c_str(), x, y);
}

int PdflibWrapper::create_textflow(const std::string& text, const std::string& optlist) {
  trace(*_log);
  return _native<PdfFunction::PDF_create_textflow>(text.c_str(), 0, optlist.c_str());
}

std::string PdflibWrapper::fit_textflow(int textflow, const std::string& optlist, double llx, double lly, double urx,
                                        double ury) {
  trace(*_log);
  // Returns the text the library gives as the outcome of the fit.
  return _native<PdfFunction::PDF_fit_textflow>(textflow, llx, lly, urx, ury, optlist.c_str());
}

double PdflibWrapper::info_textflow(int textflow, const std::string& keyword) {
  trace(*_log);
  return _native<PdfFunction::PDF_info_textflow>(textflow, keyword.c_str());
}

double PdflibWrapper::info_matchbox(const std::string& boxname, int num, const std::string& keyword) {
  trace(*_log);
  // The 0 is the length of boxname, so the library reads the name up to its terminating null.
  return _native<PdfFunction::PDF_info_matchbox>(boxname.c_str(), 0, num, keyword.c_str());
}

int PdflibWrapper::load_image(const std::string& filename) {
  trace(*_log);
  // Image type "auto" with an empty option list, so the library determines the image format
  // itself.
  return _native<PdfFunction::PDF_load_image>("auto", filename.c_str(), 0, "");
}

double PdflibWrapper::info_image(int image, const std::string& keyword, const std::string& optlist) {
  trace(*_log);
  return _native<PdfFunction::PDF_info_image>(image, keyword.c_str(), optlist.c_str());
}

void PdflibWrapper::fit_image(int image, const std::string& optlist) {
  trace(*_log);
  _native<PdfFunction::PDF_fit_image>(image, 0.0, 0.0, optlist.c_str());
}

int PdflibWrapper::load_graphics(const std::string& filename) {
  trace(*_log);
  // Graphics type "auto" with an empty option list, as in load_image.
  return _native<PdfFunction::PDF_load_graphics>("auto", filename.c_str(), 0, "");
}

void PdflibWrapper::fit_graphics(int graphics, const std::string& optlist) {
  trace(*_log);
  _native<PdfFunction::PDF_fit_graphics>(graphics, 0.0, 0.0, optlist.c_str());
}

int PdflibWrapper::load_iccprofile(const std::string& profilename, const std::string& optlist) {
  trace(*_log);
  return _native<PdfFunction::PDF_load_iccprofile>(profilename.c_str(), 0, optlist.c_str());
}

int PdflibWrapper::makespotcolor(const std::string& spotname) {
  trace(*_log);
  return _native<PdfFunction::PDF_makespotcolor>(spotname.c_str(), 0);
}

void PdflibWrapper::setcolor(const std::string& fstype, const std::string& colorspace, double c1, double c2, double c3,
                             double c4) {
  trace(*_log);
  _native<PdfFunction::PDF_setcolor>(fstype.c_str(), colorspace.c_str(), c1, c2, c3, c4);
}

int PdflibWrapper::create_gstate(const std::string& optlist) {
  trace(*_log);
  return _native<PdfFunction::PDF_create_gstate>(optlist.c_str());
}

void PdflibWrapper::set_gstate(int gstate) {
  trace(*_log);
  _native<PdfFunction::PDF_set_gstate>(gstate);
}

// ---- coordinates, paths and painting

void PdflibWrapper::save() {
  trace(*_log);
  _native<PdfFunction::PDF_save>();
}

void PdflibWrapper::restore() {
  trace(*_log);
  _native<PdfFunction::PDF_restore>();
}

void PdflibWrapper::translate(double tx, double ty) {
  trace(*_log);
  _native<PdfFunction::PDF_translate>(tx, ty);
}

void PdflibWrapper::scale(double sx, double sy) {
  trace(*_log);
  _native<PdfFunction::PDF_scale>(sx, sy);
}

void PdflibWrapper::rotate(double phi) {
  trace(*_log);
  _native<PdfFunction::PDF_rotate>(phi);
}

void PdflibWrapper::skew(double alpha, double beta) {
  trace(*_log);
  _native<PdfFunction::PDF_skew>(alpha, beta);
}

void PdflibWrapper::setlinewidth(double width) {
  trace(*_log);
  _native<PdfFunction::PDF_setlinewidth>(width);
}

void PdflibWrapper::setlinejoin(int linejoin) {
  trace(*_log);
  // Below version 9 the dedicated setter is called, and later versions set the value through
  // PDF_set_graphics_option, so 1 gives "linejoin=1".
  if (_pdflib->major() < 9) return _native<PdfFunction::PDF_setlinejoin>(linejoin);
  _native<PdfFunction::PDF_set_graphics_option>(("linejoin=" + std::to_string(linejoin)).c_str());
}

void PdflibWrapper::setlinecap(int linecap) {
  trace(*_log);
  if (_pdflib->major() < 9) return _native<PdfFunction::PDF_setlinecap>(linecap);
  _native<PdfFunction::PDF_set_graphics_option>(("linecap=" + std::to_string(linecap)).c_str());
}

void PdflibWrapper::setmiterlimit(double miter) {
  trace(*_log);
  if (_pdflib->major() < 9) return _native<PdfFunction::PDF_setmiterlimit>(miter);
  // The miter limit is formatted with numberText before it goes into the option text.
  _native<PdfFunction::PDF_set_graphics_option>(("miterlimit=" + numberText(miter)).c_str());
}

void PdflibWrapper::moveto(double x, double y) {
  trace(*_log);
  _native<PdfFunction::PDF_moveto>(x, y);
}

void PdflibWrapper::lineto(double x, double y) {
  trace(*_log);
  _native<PdfFunction::PDF_lineto>(x, y);
}

void PdflibWrapper::arc(double x, double y, double r, double alpha, double beta) {
  trace(*_log);
  _native<PdfFunction::PDF_arc>(x, y, r, alpha, beta);
}

void PdflibWrapper::arcn(double x, double y, double r, double alpha, double beta) {
  trace(*_log);
  _native<PdfFunction::PDF_arcn>(x, y, r, alpha, beta);
}

void PdflibWrapper::circle(double x, double y, double r) {
  trace(*_log);
  _native<PdfFunction::PDF_circle>(x, y, r);
}

void PdflibWrapper::ellipse(double x, double y, double rx, double ry) {
  trace(*_log);
  _native<PdfFunction::PDF_ellipse>(x, y, rx, ry);
}

void PdflibWrapper::closepath() {
  trace(*_log);
  _native<PdfFunction::PDF_closepath>();
}

void PdflibWrapper::stroke() {
  trace(*_log);
  _native<PdfFunction::PDF_stroke>();
}

void PdflibWrapper::fill() {
  trace(*_log);
  _native<PdfFunction::PDF_fill>();
}

void PdflibWrapper::fill_stroke() {
  trace(*_log);
  _native<PdfFunction::PDF_fill_stroke>();
}

void PdflibWrapper::closepath_stroke() {
  trace(*_log);
  _native<PdfFunction::PDF_closepath_stroke>();
}

void PdflibWrapper::clip() {
  trace(*_log);
  _native<PdfFunction::PDF_clip>();
}

int PdflibWrapper::add_path_point(int path, const std::string& type, const std::string& optlist, double x, double y) {
  trace(*_log);
  // The native call takes the coordinates before the type and the options, which reverses this
  // method's parameter order.
  return _native<PdfFunction::PDF_add_path_point>(path, x, y, type.c_str(), optlist.c_str());
}

void PdflibWrapper::draw_path(int path, const std::string& optlist, double x, double y) {
  trace(*_log);
  _native<PdfFunction::PDF_draw_path>(path, x, y, optlist.c_str());
}

void PdflibWrapper::delete_path(int path) {
  trace(*_log);
  _native<PdfFunction::PDF_delete_path>(path);
}

}  // namespace kj
