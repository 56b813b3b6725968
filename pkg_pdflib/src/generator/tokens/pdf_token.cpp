// Pdf: places one page of another PDF into a box of the current page.
#include <string>

#include "generator/tokens/token_support.hpp"
#include "kj/core/numbers.hpp"
#include "kj/pdflib/generator/tokens/frame_tokens.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj::tokens {

template <>
void Playable<TokenType::Pdf>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  // The save comes before any early return, so the restore in onEnd always has a save to match.
  pdf.save();
  const std::optional<std::string> located = run.locateOrReportMissing(resolveFilename(filename));
  // A missing file has already been reported by locateOrReportMissing, and nothing is placed.
  if (!located) return;
  const std::string& path = *located;
  AttributeValues values(run);
  const double boxX = values.getDouble(x);
  const double boxY = values.getDouble(y);
  const double boxWidth = values.getDouble(width);
  const double boxHeight = values.getDouble(height);
  // Absent options are taken as none: the box size alone then decides the fit.
  std::string fitOptions = options.asText() != nullptr ? *options.asText()
                           : options.isNull()          ? std::string()
                                                       : values.getOptions(options);
  // A boxsize is added only when the options name none. For example, a 200 by 100 box with
  // "fitmethod=meet" becomes a boxsize of those two numbers followed by "fitmethod=meet".
  if (!contains(fitOptions, "boxsize")) {
    fitOptions = "boxsize={" + numberText(boxWidth) + " " + numberText(boxHeight) + "} " + fitOptions;
  }
  // The whole list is evaluated again, including text that was taken as is above.
  fitOptions = values.getOptions(TokenValue(fitOptions));
  const double angle = values.getDouble(rotate);
  const double opacity = values.getDouble(alpha);
  const double factor = values.getDouble(scale);
  if (opacity != 1) pdf.set_gstate(pdf.create_gstate("opacityfill=" + numberText(opacity)));
  // Rotation and scaling act about the box's corner at x, y. The fit happens in the scaled system,
  // so a factor of 2 doubles the placed box.
  pdf.translate(boxX, boxY);
  pdf.rotate(angle);
  pdf.scale(factor, factor);

  DictData& dict = run.dictData();
  const int* cached = dict.pdiDocuments.find(path);
  // The document handle is cached per path in the same registry Mergepdf uses. The inmemory option
  // therefore applies only when this token is the first to open the file.
  const int document = cached != nullptr
                           ? *cached
                           : pdf.open_pdi_document(path, std::string("inmemory=") + (run.inMemory ? "true" : "false"));
  if (cached == nullptr) dict.pdiDocuments.set(path, document);  // -1 too: a bad file is tried once
  if (document == -1) return;
  // Unlike Mergepdf, the page handle is not cached: it is opened here and closed right after the
  // fit.
  const int pageHandle = pdf.open_pdi_page(document, pageNumberArgument(page, "page", path),
                                           pdiusebox.empty() ? "" : "pdiusebox=" + pdiusebox);
  if (pageHandle == -1) return;
  pdf.fit_pdi_page(pageHandle, fitOptions);
  pdf.close_pdi_page(pageHandle);
}

// This restore undoes the save that onBegin made, including when onBegin returned early.
template <>
void Playable<TokenType::Pdf>::onEnd() {
  controller().wrapper().restore();
}

}  // namespace kj::tokens
