// SVG to vector PDF through librsvg and cairo. The handle gets no base file, so librsvg resolves
// no reference outside the document (files, network, XInclude); data: URLs still work. The XML
// parser keeps its safety limits (entity expansion, depth).
#include "svg.hpp"
#include "content.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <dlfcn.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <memory>
#include <string>
#include <type_traits>

namespace kj::pdfengine {

namespace {

// librsvg is loaded on the first SVG: it brings some thirty libraries (GIO, Pango, ICU, libxml2)
// that every other document, and every program holding the engine, would load for nothing.
struct Rsvg {
  decltype(&g_memory_input_stream_new_from_data) memoryStream = nullptr;
  decltype(&g_object_unref) unref = nullptr;
  decltype(&g_error_free) errorFree = nullptr;
  decltype(&rsvg_handle_new_from_stream_sync) newFromStream = nullptr;
  decltype(&rsvg_handle_set_dpi) setDpi = nullptr;
  decltype(&rsvg_handle_get_intrinsic_dimensions) dimensions = nullptr;
  decltype(&rsvg_handle_get_intrinsic_size_in_pixels) sizeInPixels = nullptr;
  decltype(&rsvg_handle_get_geometry_for_layer) geometry = nullptr;
  decltype(&rsvg_handle_render_document) render = nullptr;
  std::string failure;  // why it could not be loaded
};

constexpr const char* kRsvgLibrary = "librsvg-2.so.2";

Rsvg loadRsvg() {
  Rsvg r;
  void* library = ::dlopen(kRsvgLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    r.failure = std::string("SVG needs the library ") + kRsvgLibrary +
                " (Debian package librsvg2-2): " + (why != nullptr ? why : "it cannot be loaded");
    return r;
  }
  // The GLib functions come from librsvg's own dependencies, which the handle searches too.
  auto bind = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
    if (function == nullptr && r.failure.empty()) r.failure = std::string(kRsvgLibrary) + " has no function " + name;
  };
  bind(r.memoryStream, "g_memory_input_stream_new_from_data");
  bind(r.unref, "g_object_unref");
  bind(r.errorFree, "g_error_free");
  bind(r.newFromStream, "rsvg_handle_new_from_stream_sync");
  bind(r.setDpi, "rsvg_handle_set_dpi");
  bind(r.dimensions, "rsvg_handle_get_intrinsic_dimensions");
  bind(r.sizeInPixels, "rsvg_handle_get_intrinsic_size_in_pixels");
  bind(r.geometry, "rsvg_handle_get_geometry_for_layer");
  bind(r.render, "rsvg_handle_render_document");
  return r;  // the library stays loaded for the process
}

const Rsvg& rsvg() {
  static const Rsvg loaded = loadRsvg();
  return loaded;
}

[[noreturn]] void svgError(const std::string& filename, const std::string& reason) {
  fail(ErrorCode::GraphicsUnusable, "Couldn't load graphics '" + filename + "': " + reason, true, {filename});
}

struct GObjectUnref {
  void operator()(void* object) const { rsvg().unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { rsvg().errorFree(error); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string message(GError* error) { return error && error->message ? error->message : "unreadable"; }

}  // namespace

SvgDrawing renderSvg(const std::string& bytes, const std::string& filename) {
  const Rsvg& lib = rsvg();
  if (!lib.failure.empty()) svgError(filename, lib.failure);
  std::unique_ptr<GInputStream, GObjectUnref> stream(
      lib.memoryStream(bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  GError* rawError = nullptr;
  std::unique_ptr<RsvgHandle, GObjectUnref> handle(
      lib.newFromStream(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &rawError));
  std::unique_ptr<GError, ErrorFree> error(rawError);
  if (!handle) svgError(filename, "damaged SVG data (" + message(error.get()) + ")");
  // Lengths in absolute units come out in points: 1 in = 72, 1 mm = 72 / 25.4, 1 px = 1.
  lib.setDpi(handle.get(), 72);

  // The drawing's size: its width and height, else its viewBox, else what it paints.
  double width = 0, height = 0, left = 0, top = 0;
  bool byInk = false;  // measured by what it paints, in a viewport of 100 x 100
  gboolean hasWidth = false, hasHeight = false, hasViewBox = false;
  RsvgLength lengthW{}, lengthH{};
  RsvgRectangle viewBox{};
  lib.dimensions(handle.get(), &hasWidth, &lengthW, &hasHeight, &lengthH, &hasViewBox, &viewBox);
  if (!lib.sizeInPixels(handle.get(), &width, &height)) {
    if (hasViewBox) {
      width = viewBox.width;
      height = viewBox.height;
    } else {
      RsvgRectangle viewport{0, 0, 100, 100}, ink{}, logical{};
      if (!lib.geometry(handle.get(), nullptr, &viewport, &ink, &logical, &rawError)) {
        error.reset(rawError);
        svgError(filename, "its size cannot be determined (" + message(error.get()) + ")");
      }
      byInk = true;
      left = ink.x;
      top = ink.y;
      width = ink.width;
      height = ink.height;
    }
  }
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
    svgError(filename, "it has no size (no width and height, no viewBox, nothing drawn)");
  if (width > kMaxSvgSide || height > kMaxSvgSide)
    svgError(filename, "its size of " + num(width) + " x " + num(height) + " points exceeds the limit of " +
                           num(kMaxSvgSide) + " points per side");

  SvgDrawing drawing;
  drawing.width = width;
  drawing.height = height;
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_pdf_surface_create_for_stream(append, &drawing.pdf, width, height));
  std::unique_ptr<cairo_t, ContextDestroy> cr(cairo_create(surface.get()));
  cairo_translate(cr.get(), -left, -top);
  RsvgRectangle viewport = byInk ? RsvgRectangle{0, 0, 100, 100} : RsvgRectangle{0, 0, width, height};
  if (!lib.render(handle.get(), cr.get(), &viewport, &rawError)) {
    error.reset(rawError);
    svgError(filename, "it cannot be drawn (" + message(error.get()) + ")");
  }
  cr.reset();
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    svgError(filename,
             std::string("the drawing failed (") + cairo_status_to_string(cairo_surface_status(surface.get())) + ")");
  return drawing;
}

}  // namespace kj::pdfengine
