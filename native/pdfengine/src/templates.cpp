// Templates: drawings made once between begin_template_ext and end_template_ext, stored as one
// Form XObject and placed like an image (fit_image with every fit option) as often as wanted;
// also the drawing of soft masks (create_gstate softmask={template=...}).
#include "engine.hpp"

#include <cmath>

namespace kj::pdfengine {

namespace {

// No options yet; the table refuses every option by name.
const OptionTable& templateTable() {
  static const OptionTable table = {};
  return table;
}

// Rejects a value that is not finite, is negative, is above kMaxContentNumber, or is 0 when
// zeroAllowed is false. The number is shown in the message only when it is finite and inside the
// limit. For example, -5 with zeroAllowed gives "must be 0 or positive, not -5", while 1e300 gives
// "(not a number)".
void checkSize(const std::string& function, const char* what, double value, bool zeroAllowed) {
  if (!std::isfinite(value) || value < 0 || (!zeroAllowed && value == 0) || value > kMaxContentNumber)
    fail(ErrorCode::ValueOutOfRange,
         function + ": the template " + what + " must be " + (zeroAllowed ? "0 or " : "") + "positive, not " +
             (std::isfinite(value) && std::fabs(value) <= kMaxContentNumber ? num(value) : "(not a number)"));
}

}  // namespace

// Registers a LoadedImage placeholder, then swaps the page being drawn for a template canvas. The
// placeholder's index in images_ is the handle that is returned. The placeholder stays closed
// until endTemplate fills in its xobject, so softMask refuses it until then.
int Engine::beginTemplate(double width, double height, const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page});
  parseOptions(optlist, templateTable());
  // A size of 0 is given at the end instead.
  checkSize(currentFunction, "width", width, true);
  checkSize(currentFunction, "height", height, true);
  LoadedImage image;
  image.isTemplate = true;
  image.info.type = "template";
  image.templateWidth = width;
  image.templateHeight = height;
  // The name is built from the index before push_back. With three images already loaded, the new
  // template is "Im3" and gets handle 3.
  image.name = "Im" + std::to_string(images_.size());
  images_.push_back(std::move(image));

  PageState drawing;
  drawing.canvas = Canvas::Template;
  drawing.width = width;
  drawing.height = height;
  drawing.handle = static_cast<int>(images_.size() - 1);
  // Moves the open page aside so that the template's content, resources and state start empty.
  // endTemplate's resumePage brings the page back.
  if (doc_->page) doc_->suspendedPage = std::move(*doc_->page);
  doc_->page = std::move(drawing);
  return doc_->page->handle;
}

void Engine::endTemplate(double width, double height) {
  requireScope({Scope::Template});
  PageState& drawing = *doc_->page;
  // Width and height of 0 for both keep the sizes given to beginTemplate. Otherwise both must be
  // strictly positive and replace those sizes. For example, begin(0,0) followed by end(100,50)
  // gives a 100 by 50 form.
  if (width != 0 || height != 0) {
    checkSize(currentFunction, "width", width, false);
    checkSize(currentFunction, "height", height, false);
    drawing.width = width;
    drawing.height = height;
  }
  // Catches a template whose size was 0 at begin and was not given at end either.
  if (drawing.width <= 0 || drawing.height <= 0)
    fail(ErrorCode::ValueOutOfRange,
         currentFunction + ": the template has no size (give it to PDF_begin_template_ext or PDF_end_template_ext)");
  // Each q still open gets its Q, so that the form's content is balanced before it is stored.
  while (!drawing.saved.empty()) {  // unbalanced save: close what is open
    drawing.content += "Q\n";
    drawing.saved.pop_back();
  }
  // The recorded content becomes a compressed Form XObject. Its BBox is the template size and its
  // resources are those collected while drawing it.
  QPDFObjectHandle form = flateStream(doc_->pdf, drawing.content);
  QPDFObjectHandle dict = form.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/BBox", rectArray({0, 0, drawing.width, drawing.height}));
  dict.replaceKey("/Resources", resourcesOf(drawing));
  LoadedImage& image = images_[static_cast<size_t>(drawing.handle)];
  image.xobject = form;
  image.templateWidth = drawing.width;
  image.templateHeight = drawing.height;
  // Only from here on does softMask accept this handle.
  image.open = true;
  resumePage();
}

QPDFObjectHandle Engine::softMask(const Options& softmask) {
  if (!softmask.has("template"))
    fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'softmask' needs 'template'");
  // A value that is missing or not an integer becomes -1, which fails the handle check below.
  const int handle = softmask.integer("template", -1);
  if (handle < 0 || handle >= static_cast<int>(images_.size()) || !images_[static_cast<size_t>(handle)].open ||
      !images_[static_cast<size_t>(handle)].isTemplate)
    fail(ErrorCode::BadHandle,
         currentFunction + ": option 'softmask': no template with handle " + std::to_string(handle));
  LoadedImage& image = images_[static_cast<size_t>(handle)];
  // Any type other than "luminosity" gives an alpha mask.
  const bool luminosity = softmask.keyword("type", "alpha") == "luminosity";
  // The mask is the template drawn as a transparency group: its own copy, so that placing the
  // template elsewhere is not changed by the group.
  QPDFObjectHandle group = image.xobject.copyStream();
  QPDFObjectHandle groupDict = QPDFObjectHandle::newDictionary();
  groupDict.replaceKey("/Type", QPDFObjectHandle::newName("/Group"));
  groupDict.replaceKey("/S", QPDFObjectHandle::newName("/Transparency"));
  QPDFObjectHandle mask = QPDFObjectHandle::newDictionary();
  mask.replaceKey("/Type", QPDFObjectHandle::newName("/Mask"));
  mask.replaceKey("/S", QPDFObjectHandle::newName(luminosity ? "/Luminosity" : "/Alpha"));
  // A backdrop colour is allowed only for luminosity masks. The group's colour space follows the
  // backdrop's space so that the /BC operands match it.
  if (softmask.has("backdropcolor")) {
    if (!luminosity)
      fail(ErrorCode::OptionConflict,
           currentFunction + ": option 'backdropcolor' is for soft masks of type luminosity");
    const Color backdrop = colorOption(softmask.string("backdropcolor", ""));
    if (backdrop.space != Color::Space::Gray && backdrop.space != Color::Space::Rgb &&
        backdrop.space != Color::Space::Cmyk)
      fail(ErrorCode::BadKeywordValue, currentFunction + ": option 'backdropcolor' must be a gray, rgb or cmyk colour");
    groupDict.replaceKey("/CS", colorSpaceObject(backdrop.space, -1));
    std::vector<QPDFObjectHandle> values;
    for (double v : colorOperands(backdrop)) values.push_back(QPDFObjectHandle::newReal(v, 6, true));
    mask.replaceKey("/BC", QPDFObjectHandle::newArray(values));
  } else if (luminosity) {
    groupDict.replaceKey("/CS", QPDFObjectHandle::newName("/DeviceGray"));
  }
  group.getDict().replaceKey("/Group", groupDict);
  mask.replaceKey("/G", group);
  return mask;
}

}  // namespace kj::pdfengine
