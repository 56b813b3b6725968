// The exported C functions. Each one is a single call through `call`, which resets the error
// record, writes the call log, catches every exception at the boundary and returns the failure
// value. Built once per library flavour (KJ_PDFENGINE_MAJOR 10 or 8).
#include "pdfengine.h"

#include "engine.hpp"
#include "kj/pdfengine/c_boundary.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <type_traits>

#ifndef KJ_PDFENGINE_MAJOR
#error "KJ_PDFENGINE_MAJOR must be 10 or 8"
#endif

// Opaque object behind every PDF* handle. It holds one Engine, so each exported call works on that
// engine's state, and the handle owns it until PDF_delete.
struct PDF_s {
  kj::pdfengine::Engine engine;
};

namespace {

using kj::pdfengine::Engine;
using kj::pdfengine::EngineError;
using kj::pdfengine::ErrorCode;
using kj::pdfengine::Matrix;

// Renders a string argument for the call log. A null pointer shows as NULL. Text longer than 200
// characters is cut to its first 200 plus "...", so a 500-character option list logs as 203
// characters inside the quotes.
std::string describe(const char* value) {
  if (!value) return "NULL";
  std::string text(value);
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  return "\"" + text + "\"";
}
// With "%g", 12.0 logs as 12 and 0.0000001 as 1e-07. The 32-byte buffer is enough for any %g
// rendering of a double.
std::string describe(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}
std::string describe(int value) { return std::to_string(value); }

// Builds "name(arg, arg)" for the call log by passing each argument through the describe overload
// of its type. So every logged argument must convert to const char*, double or int. Example:
// callText("PDF_setfont", 3, 12.0) gives PDF_setfont(3, 12).
template <class... Args>
std::string callText(const char* name, const Args&... args) {
  std::string text = std::string(name) + "(";
  bool first = true;
  ((text += (first ? "" : ", ") + describe(args), first = false), ...);
  return text + ")";
}

// Stores a failure in the fields that PDF_get_errnum, PDF_get_errmsg and PDF_get_apiname read
// back. An errorpolicy given to the failing call itself (callPolicy) takes precedence over the
// engine-wide errorPolicy.
void record(Engine& e, const char* name, int number, const std::string& message, bool expected) {
  const std::string& policy = e.callPolicy.empty() ? e.errorPolicy : e.callPolicy;
  e.apiname = name;
  e.errmsg = message;
  // An expected failure under errorpolicy=return (or legacy) is reported by the return value
  // alone; everything else is raised.
  e.errnum = expected && policy != "exception" ? 0 : number;
  // The log line always carries the real error number, even when errnum is left at 0 for an
  // expected failure.
  e.logCall(std::string("  error ") + std::to_string(number) + ": " + message);
}

// Every exported function except PDF_new, PDF_delete and the error getters runs through here. A
// null handle returns failure at once, with no log and no state change. Otherwise the previous
// call's error record and callPolicy are cleared first, so errnum after a call describes that call
// only. The body's value is returned on success, and an exception of any type becomes a recorded
// error plus the failure value.
template <class R, class Body, class... Args>
R call(PDF* p, const char* name, R failure, Body&& body, const Args&... args) {
  if (!p) return failure;
  Engine& e = p->engine;
  e.errnum = 0;
  e.errmsg.clear();
  e.apiname.clear();
  e.callPolicy.clear();
  // Engine methods prefix their messages with currentFunction, so it must be set before the body
  // runs.
  e.currentFunction = name;
  // The argument text is built only while logging is on, so formatting costs nothing otherwise.
  if (e.logging()) e.logCall(callText(name, args...));
  try {
    // A void body still has to yield an R. For such bodies the failure value is also what success
    // returns, which callVoid relies on.
    if constexpr (std::is_void_v<decltype(body(e))>) {
      body(e);
      return failure;
    } else {
      return body(e);
    }
  } catch (...) {
    // currentBoundaryError turns the exception in flight into a number, a message and an expected
    // flag. It is called inside the catch block, where that exception is current.
    auto error = kj::pdfengine::currentBoundaryError(name);
    record(e, name, error.number, error.message, error.expected);
  }
  return failure;
}

// Gives call a result type for exported functions that return nothing.
struct Void {};
// Adapts a void body to call's value-returning form. The Void that comes back is discarded.
template <class Body, class... Args>
void callVoid(PDF* p, const char* name, Body&& body, const Args&... args) {
  call(
      p, name, Void{},
      [&](Engine& e) {
        body(e);
        return Void{};
      },
      args...);
}

// Functions of later parts of the engine are exported but refuse to work.
template <class R>
R unavailable(PDF* p, const char* name, R failure) {
  // The body always throws NotAvailable, so the refusal is logged and recorded like any failure.
  // The caller gets the failure value, for example -1 from PDF_poca_new in a version 8 build.
  return call(p, name, failure, [&](Engine&) -> R {
    throw EngineError(ErrorCode::NotAvailable, std::string(name) + " is not available in this engine build");
  });
}
// The failure value 0 is never seen by a caller. maybe_unused covers version 10 builds, where
// nothing calls this.
[[maybe_unused]] void unavailableVoid(PDF* p, const char* name) { unavailable(p, name, 0); }

// Every C string argument goes through cText. len is passed through from the exported function's
// own length parameter, and is 0 for arguments that have none.
std::string text(const char* value, int len = 0) { return kj::pdfengine::cText(value, len); }
using kj::pdfengine::formatPath;

}  // namespace

extern "C" {

// Not routed through call, because there is no engine yet to hold an error record. A failed
// allocation or construction is reported only by the null return.
PDF* PDF_new(void) {
  try {
    PDF* p = new PDF_s;
    // The engine records which flavour the library was built as.
    p->engine.major = KJ_PDFENGINE_MAJOR;
    return p;
  } catch (...) {
    return nullptr;
  }
}

// Deleting a null pointer does nothing, so a null handle is accepted. Like the error getters, this
// is neither logged nor recorded.
void PDF_delete(PDF* p) { delete p; }

void PDF_set_option(PDF* p, const char* optlist) {
  callVoid(
      p, "PDF_set_option", [&](Engine& e) { e.setOption(text(optlist)); }, optlist);
}

double PDF_get_option(PDF* p, const char* keyword, const char* optlist) {
  // -1.0 is the failure value a caller sees when the option cannot be read or the handle is null.
  return call(
      p, "PDF_get_option", -1.0, [&](Engine& e) { return e.getOption(text(keyword), text(optlist)); }, keyword,
      optlist);
}

const char* PDF_get_string(PDF* p, int idx, const char* optlist) {
  // String results are passed to e.keep, and the pointer it returns is what the caller receives.
  // On any failure the caller gets the empty literal instead.
  return call(
      p, "PDF_get_string", "", [&](Engine& e) { return e.keep(e.getString(idx, text(optlist))); }, idx, optlist);
}

const char* PDF_locate_resource(PDF* p, const char* filename, int len, const char* optlist) {
  return call(
      p, "PDF_locate_resource", "",
      [&](Engine& e) { return e.keep(e.locateResource(text(filename, len), text(optlist))); }, filename, optlist);
}

void PDF_set_info(PDF* p, const char* key, const char* value) {
  callVoid(
      p, "PDF_set_info", [&](Engine& e) { e.setInfo(text(key), text(value)); }, key, value);
}

#if KJ_PDFENGINE_MAJOR < 10
// Only in version 8 builds do set_parameter, get_parameter and the two version queries exist.
// Version 10 builds export none of them.
void PDF_set_parameter(PDF* p, const char* key, const char* value) {
  callVoid(
      p, "PDF_set_parameter", [&](Engine& e) { e.setParameter(text(key), text(value)); }, key, value);
}

const char* PDF_get_parameter(PDF* p, const char* key, double modifier) {
  return call(
      p, "PDF_get_parameter", "", [&](Engine& e) { return e.keep(e.getParameter(text(key), modifier)); }, key,
      modifier);
}

int PDF_get_majorversion(void) { return KJ_PDFENGINE_MAJOR; }
// The minor version reported is always 0.
int PDF_get_minorversion(void) { return 0; }
#endif

// The three getters read the fields filled by record. They do not go through call, so reading them
// clears nothing. With a null handle they give 0 and "".
int PDF_get_errnum(PDF* p) { return p ? p->engine.errnum : 0; }
// The pointer comes from the engine's std::string. The next call that goes through call clears
// that string, which can invalidate the pointer, so the message must be copied before then.
const char* PDF_get_errmsg(PDF* p) { return p ? p->engine.errmsg.c_str() : ""; }
const char* PDF_get_apiname(PDF* p) { return p ? p->engine.apiname.c_str() : ""; }

int PDF_begin_document(PDF* p, const char* filename, int len, const char* optlist) {
  // Integer-returning functions use -1 as their failure value throughout this file.
  return call(
      p, "PDF_begin_document", -1, [&](Engine& e) { return e.beginDocument(text(filename, len), text(optlist)); },
      filename, optlist);
}

void PDF_end_document(PDF* p, const char* optlist) {
  callVoid(
      p, "PDF_end_document", [&](Engine& e) { e.endDocument(text(optlist)); }, optlist);
}

const char* PDF_get_buffer(PDF* p, long* size) {
  // size is zeroed before anything else, so it reads 0 on every failure path, including a null
  // handle that never reaches the body.
  if (size) *size = 0;
  return call(p, "PDF_get_buffer", static_cast<const char*>(nullptr), [&](Engine& e) {
    // The buffer is only handed out in Object scope. There, an empty buffer is reported as a scope
    // error rather than returned as a zero-length document.
    e.requireScope({kj::pdfengine::Scope::Object});
    if (e.buffer().empty())
      throw EngineError(ErrorCode::WrongScope,
                        "PDF_get_buffer: no in-memory document (begun with an empty file name) has been finished");
    if (size) *size = static_cast<long>(e.buffer().size());
    // The returned pointer and size refer to the engine's own buffer.
    return e.buffer().data();
  });
}

void PDF_begin_page_ext(PDF* p, double width, double height, const char* optlist) {
  callVoid(
      p, "PDF_begin_page_ext", [&](Engine& e) { e.beginPage(width, height, text(optlist)); }, width, height, optlist);
}

void PDF_end_page_ext(PDF* p, const char* optlist) {
  callVoid(
      p, "PDF_end_page_ext", [&](Engine& e) { e.endPage(text(optlist)); }, optlist);
}

int PDF_define_layer(PDF* p, const char* name, int len, const char* optlist) {
  return call(
      p, "PDF_define_layer", -1, [&](Engine& e) { return e.defineLayer(text(name, len), text(optlist)); }, name,
      optlist);
}

void PDF_begin_layer(PDF* p, int layer) {
  callVoid(
      p, "PDF_begin_layer", [&](Engine& e) { e.beginLayer(layer); }, layer);
}

void PDF_end_layer(PDF* p) {
  callVoid(p, "PDF_end_layer", [&](Engine& e) { e.endLayer(); });
}

void PDF_create_annotation(PDF* p, double llx, double lly, double urx, double ury, const char* type,
                           const char* optlist) {
  callVoid(
      p, "PDF_create_annotation", [&](Engine& e) { e.createAnnotation(llx, lly, urx, ury, text(type), text(optlist)); },
      llx, lly, urx, ury, type, optlist);
}

int PDF_create_action(PDF* p, const char* type, const char* optlist) {
  return call(
      p, "PDF_create_action", -1, [&](Engine& e) { return e.createAction(text(type), text(optlist)); }, type, optlist);
}

#if KJ_PDFENGINE_MAJOR >= 10
// Version 10 builds forward the four container functions to the engine. Version 8 builds export
// the same signatures, which fail with NotAvailable.
int PDF_poca_new(PDF* p, const char* optlist) {
  return call(
      p, "PDF_poca_new", -1, [&](Engine& e) { return e.pocaNew(text(optlist)); }, optlist);
}
void PDF_poca_insert(PDF* p, int container, const char* optlist) {
  callVoid(
      p, "PDF_poca_insert", [&](Engine& e) { e.pocaInsert(container, text(optlist)); }, container, optlist);
}
void PDF_poca_delete(PDF* p, int container, const char* optlist) {
  callVoid(
      p, "PDF_poca_delete", [&](Engine& e) { e.pocaDelete(container, text(optlist)); }, container, optlist);
}
void PDF_poca_remove(PDF* p, int container, const char* optlist) {
  callVoid(
      p, "PDF_poca_remove", [&](Engine& e) { e.pocaRemove(container, text(optlist)); }, container, optlist);
}
#else
// Version 8 has no object creation interface.
int PDF_poca_new(PDF* p, const char*) { return unavailable(p, "PDF_poca_new", -1); }
// The arguments are unnamed and ignored; only the refusal is logged and recorded.
void PDF_poca_insert(PDF* p, int, const char*) { unavailableVoid(p, "PDF_poca_insert"); }
void PDF_poca_delete(PDF* p, int, const char*) { unavailableVoid(p, "PDF_poca_delete"); }
void PDF_poca_remove(PDF* p, int, const char*) { unavailableVoid(p, "PDF_poca_remove"); }
#endif

int PDF_open_pdi_document(PDF* p, const char* filename, int len, const char* optlist) {
  return call(
      p, "PDF_open_pdi_document", -1, [&](Engine& e) { return e.openPdiDocument(text(filename, len), text(optlist)); },
      filename, optlist);
}

void PDF_close_pdi_document(PDF* p, int doc) {
  callVoid(
      p, "PDF_close_pdi_document", [&](Engine& e) { e.closePdiDocument(doc); }, doc);
}

int PDF_open_pdi_page(PDF* p, int doc, int pagenumber, const char* optlist) {
  return call(
      p, "PDF_open_pdi_page", -1, [&](Engine& e) { return e.openPdiPage(doc, pagenumber, text(optlist)); }, doc,
      pagenumber, optlist);
}

void PDF_close_pdi_page(PDF* p, int page) {
  callVoid(
      p, "PDF_close_pdi_page", [&](Engine& e) { e.closePdiPage(page); }, page);
}

void PDF_fit_pdi_page(PDF* p, int page, double x, double y, const char* optlist) {
  callVoid(
      p, "PDF_fit_pdi_page", [&](Engine& e) { e.fitPdiPage(page, x, y, text(optlist)); }, page, x, y, optlist);
}

double PDF_info_pdi_page(PDF* p, int page, const char* keyword, const char* optlist) {
  return call(
      p, "PDF_info_pdi_page", -1.0, [&](Engine& e) { return e.infoPdiPage(page, text(keyword), text(optlist)); }, page,
      keyword, optlist);
}

// The path is expanded with the variadic arguments before call, because a va_list cannot be
// carried into the lambda. The log therefore shows the expanded path, not the format string.
double PDF_pcos_get_number(PDF* p, int doc, const char* path, ...) {
  va_list args;
  va_start(args, path);
  std::string full = formatPath(path, args);
  va_end(args);
  return call(
      p, "PDF_pcos_get_number", -1.0, [&](Engine& e) { return e.pcosNumber(doc, full); }, doc, full.c_str());
}

const char* PDF_pcos_get_string(PDF* p, int doc, const char* path, ...) {
  va_list args;
  va_start(args, path);
  std::string full = formatPath(path, args);
  va_end(args);
  // Like the other string getters, the result passes through e.keep, and "" is returned on
  // failure.
  return call(
      p, "PDF_pcos_get_string", "", [&](Engine& e) { return e.keep(e.pcosString(doc, full)); }, doc, full.c_str());
}

int PDF_fill_imageblock(PDF* p, int page, const char* blockname, int image, const char* optlist) {
  return call(
      p, "PDF_fill_imageblock", -1,
      [&](Engine& e) { return e.fillImageBlock(page, text(blockname), image, text(optlist)); }, page, blockname, image,
      optlist);
}
int PDF_fill_pdfblock(PDF* p, int page, const char* blockname, int contents, const char* optlist) {
  return call(
      p, "PDF_fill_pdfblock", -1,
      [&](Engine& e) { return e.fillPdfBlock(page, text(blockname), contents, text(optlist)); }, page, blockname,
      contents, optlist);
}
int PDF_fill_textblock(PDF* p, int page, const char* blockname, const char* contents, int len, const char* optlist) {
  return call(
      p, "PDF_fill_textblock", -1,
      [&](Engine& e) { return e.fillTextBlock(page, text(blockname), text(contents, len), text(optlist)); }, page,
      blockname, contents, optlist);
}

int PDF_load_font(PDF* p, const char* fontname, int len, const char* encoding, const char* optlist) {
  return call(
      p, "PDF_load_font", -1, [&](Engine& e) { return e.loadFont(text(fontname, len), text(encoding), text(optlist)); },
      fontname, encoding, optlist);
}

double PDF_info_font(PDF* p, int font, const char* keyword, const char* optlist) {
  return call(
      p, "PDF_info_font", -1.0, [&](Engine& e) { return e.infoFont(font, text(keyword), text(optlist)); }, font,
      keyword, optlist);
}

void PDF_setfont(PDF* p, int font, double fontsize) {
  callVoid(
      p, "PDF_setfont", [&](Engine& e) { e.setFont(font, fontsize); }, font, fontsize);
}

void PDF_show_xy(PDF* p, const char* str, double x, double y) {
  callVoid(
      p, "PDF_show_xy", [&](Engine& e) { e.showXY(text(str), x, y); }, str, x, y);
}
int PDF_create_textflow(PDF* p, const char* str, int len, const char* optlist) {
  return call(
      p, "PDF_create_textflow", -1, [&](Engine& e) { return e.createTextflow(text(str, len), text(optlist)); }, str,
      optlist);
}

const char* PDF_fit_textflow(PDF* p, int textflow, double llx, double lly, double urx, double ury,
                             const char* optlist) {
  // This function's failure value is "_error" rather than "" as for the other string results.
  return call(
      p, "PDF_fit_textflow", "_error",
      [&](Engine& e) { return e.keep(e.fitTextflow(textflow, llx, lly, urx, ury, text(optlist))); }, textflow, llx, lly,
      urx, ury, optlist);
}

double PDF_info_textflow(PDF* p, int textflow, const char* keyword) {
  return call(
      p, "PDF_info_textflow", -1.0, [&](Engine& e) { return e.infoTextflow(textflow, text(keyword)); }, textflow,
      keyword);
}

void PDF_delete_textflow(PDF* p, int textflow) {
  callVoid(
      p, "PDF_delete_textflow", [&](Engine& e) { e.deleteTextflow(textflow); }, textflow);
}

double PDF_info_matchbox(PDF* p, const char* boxname, int len, int num, const char* keyword) {
  // len applies to boxname only. The log shows boxname, num and keyword.
  return call(
      p, "PDF_info_matchbox", -1.0, [&](Engine& e) { return e.infoMatchbox(text(boxname, len), num, text(keyword)); },
      boxname, num, keyword);
}

int PDF_load_image(PDF* p, const char* imagetype, const char* filename, int len, const char* optlist) {
  return call(
      p, "PDF_load_image", -1,
      [&](Engine& e) { return e.loadImage(text(imagetype), text(filename, len), text(optlist)); }, imagetype, filename,
      optlist);
}

double PDF_info_image(PDF* p, int image, const char* keyword, const char* optlist) {
  return call(
      p, "PDF_info_image", -1.0, [&](Engine& e) { return e.infoImage(image, text(keyword), text(optlist)); }, image,
      keyword, optlist);
}

void PDF_fit_image(PDF* p, int image, double x, double y, const char* optlist) {
  callVoid(
      p, "PDF_fit_image", [&](Engine& e) { e.fitImage(image, x, y, text(optlist)); }, image, x, y, optlist);
}

void PDF_close_image(PDF* p, int image) {
  callVoid(
      p, "PDF_close_image", [&](Engine& e) { e.closeImage(image); }, image);
}

int PDF_begin_template_ext(PDF* p, double width, double height, const char* optlist) {
  return call(
      p, "PDF_begin_template_ext", -1, [&](Engine& e) { return e.beginTemplate(width, height, text(optlist)); }, width,
      height, optlist);
}

void PDF_end_template_ext(PDF* p, double width, double height) {
  callVoid(
      p, "PDF_end_template_ext", [&](Engine& e) { e.endTemplate(width, height); }, width, height);
}

int PDF_load_graphics(PDF* p, const char* type, const char* filename, int len, const char* optlist) {
  return call(
      p, "PDF_load_graphics", -1,
      [&](Engine& e) { return e.loadGraphics(text(type), text(filename, len), text(optlist)); }, type, filename,
      optlist);
}

void PDF_fit_graphics(PDF* p, int graphics, double x, double y, const char* optlist) {
  callVoid(
      p, "PDF_fit_graphics", [&](Engine& e) { e.fitGraphics(graphics, x, y, text(optlist)); }, graphics, x, y, optlist);
}

int PDF_load_iccprofile(PDF* p, const char* profilename, int len, const char* optlist) {
  return call(
      p, "PDF_load_iccprofile", -1, [&](Engine& e) { return e.loadIccProfile(text(profilename, len), text(optlist)); },
      profilename, optlist);
}

int PDF_create_devicen(PDF* p, const char* optlist) {
  return call(
      p, "PDF_create_devicen", -1, [&](Engine& e) { return e.createDeviceN(text(optlist)); }, optlist);
}

int PDF_begin_pattern_ext(PDF* p, double width, double height, const char* optlist) {
  return call(
      p, "PDF_begin_pattern_ext", -1, [&](Engine& e) { return e.beginPattern(width, height, text(optlist)); }, width,
      height, optlist);
}

void PDF_end_pattern(PDF* p) {
  callVoid(p, "PDF_end_pattern", [&](Engine& e) { e.endPattern(); });
}

int PDF_shading(PDF* p, const char* shtype, double x0, double y0, double x1, double y1, double c1, double c2, double c3,
                double c4, const char* optlist) {
  return call(
      p, "PDF_shading", -1,
      [&](Engine& e) { return e.shading(text(shtype), x0, y0, x1, y1, c1, c2, c3, c4, text(optlist)); }, shtype, x0, y0,
      x1, y1, c1, c2, c3, c4, optlist);
}

int PDF_shading_pattern(PDF* p, int shading, const char* optlist) {
  return call(
      p, "PDF_shading_pattern", -1, [&](Engine& e) { return e.shadingPattern(shading, text(optlist)); }, shading,
      optlist);
}

void PDF_shfill(PDF* p, int shading) {
  callVoid(
      p, "PDF_shfill", [&](Engine& e) { e.shfill(shading); }, shading);
}

int PDF_makespotcolor(PDF* p, const char* spotname, int reserved) {
  // reserved appears only in the call log and is not passed to the engine.
  return call(
      p, "PDF_makespotcolor", -1, [&](Engine& e) { return e.makeSpotColor(text(spotname)); }, spotname, reserved);
}

void PDF_setcolor(PDF* p, const char* fstype, const char* colorspace, double c1, double c2, double c3, double c4) {
  callVoid(
      p, "PDF_setcolor", [&](Engine& e) { e.setColor(text(fstype), text(colorspace), c1, c2, c3, c4); }, fstype,
      colorspace, c1, c2, c3, c4);
}

int PDF_create_gstate(PDF* p, const char* optlist) {
  return call(
      p, "PDF_create_gstate", -1, [&](Engine& e) { return e.createGState(text(optlist)); }, optlist);
}

void PDF_set_gstate(PDF* p, int gstate) {
  callVoid(
      p, "PDF_set_gstate", [&](Engine& e) { e.setGState(gstate); }, gstate);
}

void PDF_setlinewidth(PDF* p, double width) {
  callVoid(
      p, "PDF_setlinewidth", [&](Engine& e) { e.setLineWidth(width); }, width);
}

#if KJ_PDFENGINE_MAJOR < 10
// Version 8 builds have separate setters for line cap, line join and miter limit. Version 10
// builds export PDF_set_graphics_option in their place.
void PDF_setlinecap(PDF* p, int linecap) {
  callVoid(
      p, "PDF_setlinecap", [&](Engine& e) { e.setLineCap(linecap); }, linecap);
}
void PDF_setlinejoin(PDF* p, int linejoin) {
  callVoid(
      p, "PDF_setlinejoin", [&](Engine& e) { e.setLineJoin(linejoin); }, linejoin);
}
void PDF_setmiterlimit(PDF* p, double miter) {
  callVoid(
      p, "PDF_setmiterlimit", [&](Engine& e) { e.setMiterLimit(miter); }, miter);
}
#else
void PDF_set_graphics_option(PDF* p, const char* optlist) {
  callVoid(
      p, "PDF_set_graphics_option", [&](Engine& e) { e.setGraphicsOption(text(optlist)); }, optlist);
}
#endif

void PDF_save(PDF* p) {
  callVoid(p, "PDF_save", [&](Engine& e) { e.save(); });
}

void PDF_restore(PDF* p) {
  callVoid(p, "PDF_restore", [&](Engine& e) { e.restore(); });
}

void PDF_translate(PDF* p, double tx, double ty) {
  // Translation and scaling are built here as matrices and concatenated, whereas rotation and skew
  // go to dedicated engine methods.
  callVoid(
      p, "PDF_translate", [&](Engine& e) { e.concat(Matrix::translate(tx, ty)); }, tx, ty);
}

void PDF_scale(PDF* p, double sx, double sy) {
  callVoid(
      p, "PDF_scale", [&](Engine& e) { e.concat(Matrix::scale(sx, sy)); }, sx, sy);
}

void PDF_rotate(PDF* p, double phi) {
  callVoid(
      p, "PDF_rotate", [&](Engine& e) { e.rotate(phi); }, phi);
}

void PDF_skew(PDF* p, double alpha, double beta) {
  callVoid(
      p, "PDF_skew", [&](Engine& e) { e.skew(alpha, beta); }, alpha, beta);
}

void PDF_moveto(PDF* p, double x, double y) {
  callVoid(
      p, "PDF_moveto", [&](Engine& e) { e.moveTo(x, y); }, x, y);
}
void PDF_lineto(PDF* p, double x, double y) {
  callVoid(
      p, "PDF_lineto", [&](Engine& e) { e.lineTo(x, y); }, x, y);
}
void PDF_arc(PDF* p, double x, double y, double r, double alpha, double beta) {
  // arc and arcn share one engine method. Its last argument is false here and true for PDF_arcn.
  callVoid(
      p, "PDF_arc", [&](Engine& e) { e.arc(x, y, r, alpha, beta, false); }, x, y, r, alpha, beta);
}
void PDF_arcn(PDF* p, double x, double y, double r, double alpha, double beta) {
  callVoid(
      p, "PDF_arcn", [&](Engine& e) { e.arc(x, y, r, alpha, beta, true); }, x, y, r, alpha, beta);
}
void PDF_circle(PDF* p, double x, double y, double r) {
  callVoid(
      p, "PDF_circle", [&](Engine& e) { e.circle(x, y, r); }, x, y, r);
}
void PDF_ellipse(PDF* p, double x, double y, double rx, double ry) {
  callVoid(
      p, "PDF_ellipse", [&](Engine& e) { e.ellipse(x, y, rx, ry); }, x, y, rx, ry);
}
void PDF_closepath(PDF* p) {
  callVoid(p, "PDF_closepath", [&](Engine& e) { e.closePath(); });
}
void PDF_stroke(PDF* p) {
  callVoid(p, "PDF_stroke", [&](Engine& e) { e.stroke(); });
}
void PDF_fill(PDF* p) {
  // Filling, fill-and-stroke, closepath-stroke and clipping all go through paint with a different
  // Paint value. Plain stroke and closepath have methods of their own.
  callVoid(p, "PDF_fill", [&](Engine& e) { e.paint(Engine::Paint::Fill); });
}
void PDF_fill_stroke(PDF* p) {
  callVoid(p, "PDF_fill_stroke", [&](Engine& e) { e.paint(Engine::Paint::FillStroke); });
}
void PDF_closepath_stroke(PDF* p) {
  callVoid(p, "PDF_closepath_stroke", [&](Engine& e) { e.paint(Engine::Paint::ClosePathStroke); });
}
void PDF_clip(PDF* p) {
  callVoid(p, "PDF_clip", [&](Engine& e) { e.paint(Engine::Paint::Clip); });
}
int PDF_add_path_point(PDF* p, int path, double x, double y, const char* type, const char* optlist) {
  // Returns the path handle from the engine, or -1 on failure.
  return call(
      p, "PDF_add_path_point", -1, [&](Engine& e) { return e.addPathPoint(path, x, y, text(type), text(optlist)); },
      path, x, y, type, optlist);
}
void PDF_draw_path(PDF* p, int path, double x, double y, const char* optlist) {
  callVoid(
      p, "PDF_draw_path", [&](Engine& e) { e.drawPath(path, x, y, text(optlist)); }, path, x, y, optlist);
}
double PDF_info_path(PDF* p, int path, const char* keyword, const char* optlist) {
  return call(
      p, "PDF_info_path", -1.0, [&](Engine& e) { return e.infoPath(path, text(keyword), text(optlist)); }, path,
      keyword, optlist);
}
void PDF_delete_path(PDF* p, int path) {
  // Deleting a path is a void call, so a bad handle is visible only through the error getters.
  callVoid(
      p, "PDF_delete_path", [&](Engine& e) { e.deletePath(path); }, path);
}

}  // extern "C"
