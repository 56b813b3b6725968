// Raster images in the output document: each load makes one image XObject, placed as often as
// asked; fitting, queries and closing. Handles end with the document.
#include "engine.hpp"
#include "placement.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace kj::pdfengine {

namespace {

const OptionTable& loadImageTable() {
  static const OptionTable table = {
      {"errorpolicy", OptionType::Keyword, kPolicies},
      {"page", OptionType::Integer},
      {"ignoremask", OptionType::Boolean},
      {"honoriccprofile", OptionType::Boolean},
      {"ignoreorientation", OptionType::Boolean},
  };
  return table;
}
const OptionTable& fitImageTable() {
  static const OptionTable table =
      fitOptionTable({{"dpi", OptionType::StringList, {}, 1, 2}, {"ignoreorientation", OptionType::Boolean}});
  return table;
}

const std::vector<std::string> kReadTypes = {"png", "jpeg", "gif", "tiff"};
const std::vector<std::string> kOtherTypes = {"bmp", "ccitt", "jbig2", "jpeg2000", "raw"};

std::string readFile(const std::string& path, const std::string& filename) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    fail(ErrorCode::FileIo, "Couldn't open image file '" + filename + "' for reading (file not found)", true, {path});
  auto size = fs::file_size(path, ec);
  if (ec)
    fail(ErrorCode::FileIo, "Couldn't open image file '" + filename + "' for reading (" + ec.message() + ")", true,
         {path});
  if (size > static_cast<uintmax_t>(kMaxImageFileBytes)) imageError(filename, "the file is larger than 1 GB");
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
    fail(ErrorCode::FileIo, "Couldn't read image file '" + filename + "'", true, {path});
  return bytes;
}

// The colour components an ICC profile describes (its header's data colour space), 0 if unknown.
int iccComponents(const std::string& profile) {
  if (profile.size() < 128) return 0;
  const std::string space = profile.substr(16, 4);
  return space == "GRAY" ? 1 : space == "RGB " ? 3 : space == "CMYK" ? 4 : 0;
}

const char* deviceSpace(int components) {
  return components == 1 ? "/DeviceGray" : components == 4 ? "/DeviceCMYK" : "/DeviceRGB";
}

// 16-bit samples need PDF 1.5; older documents get the high bytes.
void narrowTo8Bits(RasterImage& image) {
  auto narrow = [](std::string& samples) {
    for (size_t i = 0; 2 * i < samples.size(); ++i) samples[i] = samples[2 * i];
    samples.resize(samples.size() / 2);
  };
  if (image.bitsPerComponent == 16) {
    narrow(image.samples);
    image.bitsPerComponent = 8;
    for (int& v : image.colorKey) v >>= 8;
  }
  if (image.alphaBits == 16 && !image.alpha.empty()) {
    narrow(image.alpha);
    image.alphaBits = 8;
  }
}

// Colour keys on 16-bit samples are not applied alike by all readers: such an image gets a soft
// mask with the keyed pixels cleared instead.
void colourKeyToSoftMask(RasterImage& image) {
  const size_t n = static_cast<size_t>(image.width) * image.height, comps = static_cast<size_t>(image.components);
  const auto* s = reinterpret_cast<const unsigned char*>(image.samples.data());
  image.alpha.assign(n, static_cast<char>(255));
  for (size_t i = 0; i < n; ++i) {
    bool keyed = true;
    for (size_t c = 0; c < comps && keyed; ++c) {
      const int v = s[2 * (i * comps + c)] << 8 | s[2 * (i * comps + c) + 1];
      keyed = v >= image.colorKey[2 * c] && v <= image.colorKey[2 * c + 1];
    }
    if (keyed) image.alpha[i] = 0;
  }
  image.alphaBits = 8;
  image.colorKey.clear();
}

QPDFObjectHandle integerArray(const std::vector<int>& values) {
  QPDFObjectHandle array = QPDFObjectHandle::newArray();
  for (int v : values) array.appendItem(QPDFObjectHandle::newInteger(v));
  return array;
}

}  // namespace

LoadedImage& Engine::loadedImage(int handle) {
  if (doc_ && doc_->page && doc_->page->canvas == Canvas::Template && doc_->page->handle == handle)
    fail(ErrorCode::WrongScope, currentFunction + ": template " + std::to_string(handle) +
                                    " is still being drawn (PDF_end_template_ext first)");
  if (handle < 0 || handle >= static_cast<int>(images_.size()) || !images_[handle].open)
    fail(ErrorCode::BadHandle, currentFunction + ": no image with handle " + std::to_string(handle));
  return images_[handle];
}

int Engine::iccProfile(const std::string& profile, int components) {
  auto found = iccByContent_.find(profile);
  if (found != iccByContent_.end()) return found->second;
  QPDFObjectHandle stream = flateStream(doc_->pdf, profile);
  stream.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(components));
  stream.getDict().replaceKey("/Alternate", QPDFObjectHandle::newName(deviceSpace(components)));
  iccProfiles_.push_back(stream);
  int handle = static_cast<int>(iccProfiles_.size() - 1);
  iccByContent_.emplace(profile, handle);
  return handle;
}

QPDFObjectHandle Engine::imageXObject(RasterImage& image, bool ignoreMask, bool honorIcc, int& iccHandle) {
  QPDF& pdf = doc_->pdf;
  if (image.bitsPerComponent == 16 && !image.colorKey.empty() && image.alpha.empty()) colourKeyToSoftMask(image);
  if (doc_->compatibility == "1.4" && !image.dct) narrowTo8Bits(image);
  QPDFObjectHandle stream;
  if (image.dct) {
    stream = pdf.newStream();
    QPDFObjectHandle parms = QPDFObjectHandle::newNull();
    if (image.dctRgb) {  // stored as RGB without a marker saying so: tell the decoder
      parms = QPDFObjectHandle::newDictionary();
      parms.replaceKey("/ColorTransform", QPDFObjectHandle::newInteger(0));
    }
    stream.replaceStreamData(image.samples, QPDFObjectHandle::newName("/DCTDecode"), parms);
  } else {
    stream = flateStream(pdf, image.samples);
  }
  image.samples.clear();
  image.samples.shrink_to_fit();
  QPDFObjectHandle dict = stream.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(image.bitsPerComponent));

  // A profile that does not describe the image's colours would make readers fail: it is left out.
  const int colours = image.palette.empty() ? image.components : 3;
  iccHandle = -1;
  if (honorIcc && !image.iccProfile.empty() && iccComponents(image.iccProfile) == colours)
    iccHandle = iccProfile(image.iccProfile, colours);
  QPDFObjectHandle space = iccHandle >= 0 ? QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                                QPDFObjectHandle::newName("/ICCBased"), iccProfiles_[iccHandle]})
                                          : QPDFObjectHandle::newName(deviceSpace(colours));
  if (!image.palette.empty()) {
    const int entries = static_cast<int>(image.palette.size() / 3);
    space = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
        QPDFObjectHandle::newName("/Indexed"), space, QPDFObjectHandle::newInteger(entries - 1),
        QPDFObjectHandle::newString(image.palette.substr(0, static_cast<size_t>(entries) * 3))});
  }
  dict.replaceKey("/ColorSpace", space);
  if (image.invert) {
    std::vector<int> decode;
    for (int i = 0; i < image.components; ++i) decode.insert(decode.end(), {1, 0});
    dict.replaceKey("/Decode", integerArray(decode));
  }
  if (!ignoreMask && !image.alpha.empty()) {
    QPDFObjectHandle mask = flateStream(pdf, image.alpha);
    QPDFObjectHandle maskDict = mask.getDict();
    maskDict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    maskDict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    maskDict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
    maskDict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
    maskDict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(image.alphaBits));
    maskDict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    dict.replaceKey("/SMask", mask);
  } else if (!ignoreMask && !image.colorKey.empty()) {
    dict.replaceKey("/Mask", integerArray(image.colorKey));
  }
  image.alpha.clear();
  image.alpha.shrink_to_fit();
  return stream;
}

int Engine::loadImage(const std::string& type, const std::string& filename, const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern});
  Options options = Options::parse(optlist, loadImageTable(), currentFunction);
  callPolicy = options.keyword("errorpolicy", "");
  const std::string wanted = toLower(type);
  if (wanted != "auto" && std::find(kReadTypes.begin(), kReadTypes.end(), wanted) == kReadTypes.end() &&
      std::find(kOtherTypes.begin(), kOtherTypes.end(), wanted) == kOtherTypes.end())
    fail(ErrorCode::BadKeywordValue, currentFunction + ": unknown image type '" + type + "'");
  if (filename.empty()) fail(ErrorCode::FileIo, currentFunction + ": empty file name", true);
  const int page = options.integer("page", 1);
  if (page < 1) fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'page' must be at least 1");

  const std::string path = locate(filename);
  const std::string bytes = readFile(path, filename);
  const std::string found = detectImageType(bytes);
  if (found.empty()) imageError(filename, "it is not an image in a known format");
  if (std::find(kReadTypes.begin(), kReadTypes.end(), found) == kReadTypes.end())
    imageError(filename, "images of type " + found + " are not supported (PNG, JPEG, GIF and TIFF are)");
  if (wanted != "auto" && wanted != found) imageError(filename, "it is a " + found + " image, not " + wanted);
  if (page > 1 && found != "tiff")
    imageError(filename, "only TIFF images have pages (page " + std::to_string(page) + " asked)");

  RasterImage image = found == "jpeg"  ? readJpeg(bytes, filename)
                      : found == "png" ? readPng(bytes, filename)
                      : found == "gif" ? readGif(bytes, filename)
                                       : readTiff(bytes, filename, page);
  LoadedImage loaded;
  loaded.filename = path;
  loaded.ignoreOrientation = options.boolean("ignoreorientation", false);
  const bool ignoreMask = options.boolean("ignoremask", false);
  loaded.transparent = !ignoreMask && (!image.alpha.empty() || !image.colorKey.empty());
  loaded.xobject = imageXObject(image, ignoreMask, options.boolean("honoriccprofile", true), loaded.iccHandle);
  loaded.info = std::move(image);
  loaded.name = "Im" + std::to_string(images_.size());
  loaded.open = true;
  images_.push_back(std::move(loaded));
  return static_cast<int>(images_.size() - 1);
}

FitRequest Engine::imageFitRequest(const LoadedImage& image, double x, double y, const Options& options, bool topdown,
                                   Matrix& objectBox) const {
  const RasterImage& info = image.info;
  if (image.isTemplate) {
    // A template's own space is already points: it is placed as drawn, without dpi or orientation.
    if (options.has("dpi") || options.has("ignoreorientation"))
      fail(ErrorCode::OptionConflict, currentFunction +
                                          ": options 'dpi' and 'ignoreorientation' are for raster images, not "
                                          "templates");
    objectBox = Matrix{};
    return fitRequestFor(image.templateWidth, image.templateHeight, x, y, options, topdown, currentFunction);
  }
  double rx = info.resX, ry = info.resY;
  if (rx < 0 && ry < 0) {  // only the pixel aspect ratio is known
    ry = 72 * ry / rx;
    rx = 72;
  }
  if (options.has("dpi")) {
    auto values = options.strings("dpi");
    std::vector<double> dpi;
    for (auto& value : values) {
      if (toLower(value) == "internal") {
        dpi.push_back(0);
        continue;
      }
      auto number = parseOptionNumber(value);
      if (!number || *number < 0)
        fail(ErrorCode::BadNumberValue, currentFunction + ": option 'dpi' has bad value '" + value + "'");
      dpi.push_back(*number);
    }
    if (dpi.size() == 1) dpi.push_back(dpi[0]);
    if (dpi[0] > 0) rx = dpi[0];
    if (dpi[1] > 0) ry = dpi[1];
  }
  if (!(rx > 0)) rx = 72;
  if (!(ry > 0)) ry = 72;
  const double w = info.width * 72.0 / rx, h = info.height * 72.0 / ry;
  const int orientation = image.ignoreOrientation || options.boolean("ignoreorientation", false) ? 1 : info.orientation;
  const bool turned = orientation >= 5;
  const double shownW = turned ? h : w, shownH = turned ? w : h;
  objectBox = orientationMatrix(orientation, shownW, shownH);
  return fitRequestFor(shownW, shownH, x, y, options, topdown, currentFunction);
}

void Engine::fitImage(int handle, double x, double y, const std::string& optlist) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  Options options = Options::parse(optlist, fitImageTable(), currentFunction);
  LoadedImage& image = loadedImage(handle);
  Matrix objectBox;
  FitRequest request = imageFitRequest(image, x, y, options, doc_->page->topdown, objectBox);
  placeObject(image.name, image.xobject, objectBox, request, options);
}

double Engine::infoImage(int handle, const std::string& keyword, const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  Options options = Options::parse(optlist, fitImageTable(), currentFunction);
  LoadedImage& image = loadedImage(handle);
  const RasterImage& info = image.info;
  const std::string key = toLower(keyword);
  Matrix objectBox;
  FitRequest request = imageFitRequest(image, 0, 0, options, false, objectBox);
  FitResult fit = computeFit(request);
  if (auto answer = fitKeyword(key, request, fit)) return *answer;
  if (key == "imagewidth") return image.isTemplate ? image.templateWidth : info.width;
  if (key == "imageheight") return image.isTemplate ? image.templateHeight : info.height;
  if (key == "filename" && image.isTemplate) return -1;
  if (key == "resx") return info.resX;
  if (key == "resy") return info.resY;
  if (key == "orientation") return info.orientation;
  if (key == "imagetype") return stringIndex(info.type);
  if (key == "filename") return stringIndex(image.filename);
  if (key == "transparent") return image.transparent ? 1 : 0;
  if (key == "iccprofile") return image.iccHandle;
  if (key == "strips") return info.strips;
  if (key == "boundingbox") return rectanglePath(fit.corners);
  // No separate mask images or clipping paths are made from an image, and the query-only and
  // PDF/VT keywords do not apply: their documented "none" values.
  if (key == "imagemask" || key == "clippingpath") return -1;
  if (key == "infomode" || key == "checkcolorspace" || key == "xid") return 0;
  fail(ErrorCode::UnknownOption, currentFunction + ": Unknown keyword '" + keyword + "'");
}

void Engine::closeImage(int handle) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern});
  LoadedImage& image = loadedImage(handle);
  if (doc_->page && doc_->page->canvas == Canvas::Template && doc_->page->handle == handle)
    fail(ErrorCode::WrongScope, currentFunction + ": template " + std::to_string(handle) + " is still being drawn");
  // What has been placed stays in the document; only the handle ends.
  image.open = false;
  image.xobject = QPDFObjectHandle();
}

void Engine::closeDocumentImages() {
  for (auto& image : images_) {
    image.open = false;
    image.xobject = QPDFObjectHandle();
  }
  for (auto& graphics : graphics_) {
    graphics.open = false;
    graphics.form = QPDFObjectHandle();
  }
  iccProfiles_.clear();
  iccByContent_.clear();
}

}  // namespace kj::pdfengine
