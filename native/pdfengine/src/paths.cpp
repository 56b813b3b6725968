// Path construction and painting.
#include "engine.hpp"

#include <cmath>

namespace kj::pdfengine {

// A path must begin with a moveto; lineto, closepath and stroke need one that is open.
void Engine::moveTo(double x, double y) {
    requireScope({Scope::Page});
    if (!std::isfinite(x) || !std::isfinite(y)) fail(errnum::argument, currentFunction + ": point is not finite");
    doc_->page->pathOpen = true;
    emit(num(x) + " " + num(y) + " m\n");
}

void Engine::lineTo(double x, double y) {
    requireScope({Scope::Page});
    if (!doc_->page->pathOpen) fail(errnum::scope + 11, currentFunction + ": no current point (call moveto first)");
    if (!std::isfinite(x) || !std::isfinite(y)) fail(errnum::argument, currentFunction + ": point is not finite");
    emit(num(x) + " " + num(y) + " l\n");
}

void Engine::closePath() {
    requireScope({Scope::Page});
    if (!doc_->page->pathOpen) fail(errnum::scope + 11, currentFunction + ": no current point (call moveto first)");
    emit("h\n");
}

void Engine::stroke() {
    requireScope({Scope::Page});
    if (!doc_->page->pathOpen) fail(errnum::scope + 11, currentFunction + ": no path to stroke");
    doc_->page->pathOpen = false;
    emit("S\n");
}

} // namespace kj::pdfengine
