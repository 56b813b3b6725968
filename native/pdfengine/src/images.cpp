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

// The table is built once, on first use, and shared by all later loadImage calls.
const OptionTable& loadImageTable() {
  static const OptionTable table = {
      {"errorpolicy", OptionType::Keyword, kPolicies},
      {"page", OptionType::Integer},
      {"ignoremask", OptionType::Boolean},
      {"honoriccprofile", OptionType::Boolean},
      {"ignoreorientation", OptionType::Boolean},
      // Raw and CCITT data carry no header: these describe it.
      {"width", OptionType::Integer},
      {"height", OptionType::Integer},
      {"components", OptionType::Integer},
      {"bpc", OptionType::Integer},
      {"k", OptionType::Integer},
      {"bitreverse", OptionType::Boolean},
      {"invert", OptionType::Boolean},
  };
  return table;
}
// Fit options plus `dpi` (one or two values) and `ignoreorientation`; infoImage parses with this
// table too.
const OptionTable& fitImageTable() {
  static const OptionTable table =
      fitOptionTable({{"dpi", OptionType::StringList, {}, 1, 2}, {"ignoreorientation", OptionType::Boolean}});
  return table;
}

// Type names loadImage accepts, besides "auto".
const std::vector<std::string> kTypes = {"bmp", "ccitt", "gif", "jbig2", "jpeg", "jpeg2000", "png", "raw", "tiff"};

// Raw samples or CCITT fax data, described by the load options.
RasterImage headerlessImage(const std::string& type, std::string bytes, const Options& options,
                            const std::string& function, const std::string& filename) {
  // Such data has no header, so width and height have no usable default.
  for (const char* key : {"width", "height"})
    if (!options.has(key))
      fail(ErrorCode::OptionConflict, function + ": option '" + key + "' is required for " + type + " images");
  RasterImage image;
  image.type = type;
  image.width = options.integer("width", 0);
  image.height = options.integer("height", 0);
  // Components and bpc default to 1, i.e. 1-bit grey (or a fax bitmap).
  image.components = options.integer("components", 1);
  image.bitsPerComponent = options.integer("bpc", 1);
  // The size check comes before the bpc and components values are validated, so it uses the values
  // as given.
  checkImageSize(image.width, image.height, image.components * image.bitsPerComponent / 8.0, filename);
  if (options.boolean("bitreverse", false))
    for (char& c : bytes) {
      auto v = static_cast<unsigned char>(c);
      // Reverses the bit order within each byte, e.g. 0x01 becomes 0x80 and 0xC0 becomes 0x03.
      v = static_cast<unsigned char>((v * 0x0202020202ULL & 0x010884422010ULL) % 1023);
      c = static_cast<char>(v);
    }
  // Explicit components or bpc values other than 1 are refused for CCITT data; otherwise both are
  // forced to 1.
  if (type == "ccitt") {
    if (options.has("components") && image.components != 1)
      fail(ErrorCode::ValueOutOfRange, function + ": CCITT images have one component");
    if (options.has("bpc") && image.bitsPerComponent != 1)
      fail(ErrorCode::ValueOutOfRange, function + ": CCITT images have 1 bit per component");
    image.components = 1;
    image.bitsPerComponent = 1;
    image.encoding = Encoding::Ccitt;
    // K defaults to 0. Columns and Rows come from the width and height options.
    image.decodeParms = {{"K", options.integer("k", 0)}, {"Columns", image.width}, {"Rows", image.height}};
    // White is 0 in fax data unless told otherwise.
    if (options.boolean("invert", false)) image.decodeParms["BlackIs1"] = 1;
    // Only emptiness is checked; the fax data itself is not decoded here.
    if (bytes.empty()) imageError(filename, "the CCITT data is empty");
    image.samples = std::move(bytes);
    return image;
  }
  // The remaining checks apply to raw samples only.
  if (image.components != 1 && image.components != 3 && image.components != 4)
    fail(ErrorCode::ValueOutOfRange, function + ": option 'components' must be 1, 3 or 4");
  const int bpc = image.bitsPerComponent;
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
    fail(ErrorCode::ValueOutOfRange, function + ": option 'bpc' must be 1, 2, 4, 8 or 16");
  // Packed row length in bytes. For example, width 10, 3 components at 4 bits: (120 + 7) / 8 = 15
  // bytes, and `needed` is 15 × height.
  const size_t rowBytes =
      (static_cast<size_t>(image.width) * static_cast<size_t>(image.components) * static_cast<size_t>(bpc) + 7) / 8;
  const size_t needed = rowBytes * static_cast<size_t>(image.height);
  if (bytes.size() < needed)
    imageError(filename, "the raw data has " + std::to_string(bytes.size()) + " bytes, " + std::to_string(image.width) +
                             " x " + std::to_string(image.height) + " pixels need " + std::to_string(needed));
  // Shorter data was refused above; surplus trailing bytes are cut off here.
  bytes.resize(needed);
  image.invert = options.boolean("invert", false);
  image.samples = std::move(bytes);
  return image;
}

// Confirms that the path is a regular file, reads its size, refuses files over the size limit,
// then reads the whole file into memory.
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
  // The ICC header is 128 bytes long, and the data colour space signature sits at bytes 16–19.
  if (profile.size() < 128) return 0;
  const std::string space = profile.substr(16, 4);
  // The RGB signature includes a trailing space. Any space other than GRAY, RGB or CMYK counts as
  // unknown.
  return space == "GRAY" ? 1 : space == "RGB " ? 3 : space == "CMYK" ? 4 : 0;
}

const char* deviceSpace(int components) {
  // Anything other than 1 or 4 components maps to RGB.
  return components == 1 ? "/DeviceGray" : components == 4 ? "/DeviceCMYK" : "/DeviceRGB";
}

// 16-bit samples need PDF 1.5; older documents get the high bytes.
void narrowTo8Bits(RasterImage& image) {
  auto narrow = [](std::string& samples) {
    // Keeps every even byte, which is the high byte of a big-endian sample. For example, bytes 12
    // 34 56 78 become 12 56.
    for (size_t i = 0; 2 * i < samples.size(); ++i) samples[i] = samples[2 * i];
    samples.resize(samples.size() / 2);
  };
  if (image.bitsPerComponent == 16) {
    narrow(image.samples);
    image.bitsPerComponent = 8;
    // Colour key bounds are scaled the same way, e.g. 0x1234 becomes 0x12.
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
  // Expects 16-bit big-endian samples, interleaved, `comps` per pixel; `colorKey` holds a min and
  // a max for each component.
  const size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height),
               comps = static_cast<size_t>(image.components);
  const auto* s = reinterpret_cast<const unsigned char*>(image.samples.data());
  image.alpha.assign(n, static_cast<char>(255));
  for (size_t i = 0; i < n; ++i) {
    bool keyed = true;
    for (size_t c = 0; c < comps && keyed; ++c) {
      const int v = s[2 * (i * comps + c)] << 8 | s[2 * (i * comps + c) + 1];
      // A pixel is keyed only if every component lies within its [min, max] range.
      keyed = v >= image.colorKey[2 * c] && v <= image.colorKey[2 * c + 1];
    }
    if (keyed) image.alpha[i] = 0;
  }
  image.alphaBits = 8;
  // Clearing the key keeps imageXObject from also writing a /Mask.
  image.colorKey.clear();
}

QPDFObjectHandle integerArray(const std::vector<int>& values) {
  QPDFObjectHandle array = QPDFObjectHandle::newArray();
  for (int v : values) array.appendItem(QPDFObjectHandle::newInteger(v));
  return array;
}

}  // namespace

// Handles are indexes into `images_`, which also holds templates. Closed entries stay in place, so
// a handle is never reused. A template cannot be used while it is still being drawn.
LoadedImage& Engine::loadedImage(int handle) {
  if (doc_ && doc_->page && doc_->page->canvas == Canvas::Template && doc_->page->handle == handle)
    fail(ErrorCode::WrongScope, currentFunction + ": template " + std::to_string(handle) +
                                    " is still being drawn (PDF_end_template_ext first)");
  if (handle < 0 || handle >= static_cast<int>(images_.size()) || !images_[static_cast<size_t>(handle)].open)
    fail(ErrorCode::BadHandle, currentFunction + ": no image with handle " + std::to_string(handle));
  return images_[static_cast<size_t>(handle)];
}

// Profiles are deduplicated by their bytes: the same profile gives the same handle and stream. /N
// and /Alternate are set from the first request.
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

// Builds the image stream and its masks from `image`. It empties the samples and alpha, so the
// caller keeps only the metadata. `iccHandle` returns the profile used, or -1.
QPDFObjectHandle Engine::imageXObject(RasterImage& image, bool ignoreMask, bool honorIcc, int& iccHandle) {
  QPDF& pdf = doc_->pdf;
  if (image.encoding == Encoding::Raw) {
    // The soft mask has to be built while the samples are still 16 bits, so this step comes before
    // narrowing for PDF 1.4.
    if (image.bitsPerComponent == 16 && !image.colorKey.empty() && image.alpha.empty()) colourKeyToSoftMask(image);
    if (doc_->compatibility == "1.4") narrowTo8Bits(image);
  }
  // Flate-encoded data has already been compressed by the readers and is stored with its filter
  // name only; any other data is compressed by flateStream.
  auto packed = [&](const std::string& data) {
    if (image.encoding != Encoding::Flate) return flateStream(pdf, data);
    QPDFObjectHandle s = pdf.newStream();
    s.replaceStreamData(data, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    return s;
  };
  QPDFObjectHandle stream;
  if (image.encoding == Encoding::Dct) {
    stream = pdf.newStream();
    QPDFObjectHandle parms = QPDFObjectHandle::newNull();
    if (image.dctRgb) {  // stored as RGB without a marker saying so: tell the decoder
      parms = QPDFObjectHandle::newDictionary();
      parms.replaceKey("/ColorTransform", QPDFObjectHandle::newInteger(0));
    }
    stream.replaceStreamData(image.samples, QPDFObjectHandle::newName("/DCTDecode"), parms);
  } else if (image.encoding == Encoding::Jpx) {
    stream = pdf.newStream();
    stream.replaceStreamData(image.samples, QPDFObjectHandle::newName("/JPXDecode"), QPDFObjectHandle::newNull());
  } else if (image.encoding == Encoding::Ccitt) {
    stream = pdf.newStream();
    QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
    for (auto& [key, value] : image.decodeParms) parms.replaceKey("/" + key, QPDFObjectHandle::newInteger(value));
    if (image.decodeParms.count("BlackIs1")) parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(true));
    if (image.decodeParms.count("EncodedByteAlign"))
      parms.replaceKey("/EncodedByteAlign", QPDFObjectHandle::newBool(true));
    stream.replaceStreamData(image.samples, QPDFObjectHandle::newName("/CCITTFaxDecode"), parms);
  } else if (image.encoding == Encoding::Jbig2) {
    stream = pdf.newStream();
    QPDFObjectHandle parms = QPDFObjectHandle::newNull();
    // JBIG2 globals go into a separate stream that the image's decode parameters refer to.
    if (!image.jbig2Globals.empty()) {
      parms = QPDFObjectHandle::newDictionary();
      parms.replaceKey("/JBIG2Globals", pdf.newStream(image.jbig2Globals));
    }
    stream.replaceStreamData(image.samples, QPDFObjectHandle::newName("/JBIG2Decode"), parms);
  } else {
    stream = packed(image.samples);
  }
  // The stream holds the encoded data, so the samples are released here.
  image.samples.clear();
  image.samples.shrink_to_fit();
  QPDFObjectHandle dict = stream.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
  // Returns before /BitsPerComponent and /ColorSpace are written, and no mask from `alpha` or
  // `colorKey` is added on this path.
  if (image.jpxOwnColour) {
    // Palette, sYCC and the like: the reader takes colour and depth from the file's own boxes.
    if (image.smaskInData) dict.replaceKey("/SMaskInData", QPDFObjectHandle::newInteger(1));
    return stream;
  }
  if (image.smaskInData) dict.replaceKey("/SMaskInData", QPDFObjectHandle::newInteger(1));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(image.bitsPerComponent));

  // A profile that does not describe the image's colours would make readers fail: it is left out.
  const int colours = image.palette.empty() ? image.components : 3;
  iccHandle = -1;
  // For example, a CMYK profile on an RGB image is left out, and the image falls back to
  // /DeviceRGB.
  if (honorIcc && !image.iccProfile.empty() && iccComponents(image.iccProfile) == colours)
    iccHandle = iccProfile(image.iccProfile, colours);
  QPDFObjectHandle space =
      iccHandle >= 0 ? QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                           QPDFObjectHandle::newName("/ICCBased"), iccProfiles_[static_cast<size_t>(iccHandle)]})
                     : QPDFObjectHandle::newName(deviceSpace(colours));
  // The highest index is entries − 1, and the lookup string is cut to whole RGB triples.
  if (!image.palette.empty()) {
    const int entries = static_cast<int>(image.palette.size() / 3);
    space = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
        QPDFObjectHandle::newName("/Indexed"), space, QPDFObjectHandle::newInteger(entries - 1),
        QPDFObjectHandle::newString(image.palette.substr(0, static_cast<size_t>(entries) * 3))});
  }
  dict.replaceKey("/ColorSpace", space);
  if (image.invert) {
    std::vector<int> decode;
    // One [1 0] pair per component. For example, 3 components give [1 0 1 0 1 0].
    for (int i = 0; i < image.components; ++i) decode.insert(decode.end(), {1, 0});
    dict.replaceKey("/Decode", integerArray(decode));
  }
  // A soft mask takes precedence over a colour key; `ignoreMask` drops both.
  if (!ignoreMask && !image.alpha.empty()) {
    QPDFObjectHandle mask = packed(image.alpha);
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
  // The alpha is released whether or not it was used.
  image.alpha.clear();
  image.alpha.shrink_to_fit();
  return stream;
}

// Checks the scope, options and type before reading the file. It then detects the format, decodes
// the image, builds the XObject and returns the new handle.
int Engine::loadImage(const std::string& type, const std::string& filename, const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern});
  Options options = Options::parse(optlist, loadImageTable(), currentFunction);
  callPolicy = options.keyword("errorpolicy", "");
  const std::string wanted = toLower(type);
  if (wanted != "auto" && std::find(kTypes.begin(), kTypes.end(), wanted) == kTypes.end())
    fail(ErrorCode::BadKeywordValue, currentFunction + ": unknown image type '" + type + "'");
  if (filename.empty()) fail(ErrorCode::FileIo, currentFunction + ": empty file name", true);
  const int page = options.integer("page", 1);
  if (page < 1) fail(ErrorCode::ValueOutOfRange, currentFunction + ": option 'page' must be at least 1");
  // Raw and CCITT data cannot be detected, so for them the requested type is taken as the found
  // type.
  const bool headerless = wanted == "raw" || wanted == "ccitt";
  for (const char* key : {"width", "height", "components", "bpc", "k", "bitreverse"})
    if (options.has(key) && !headerless)
      fail(ErrorCode::OptionConflict, currentFunction + ": option '" + key + "' is only for raw and CCITT images");
  // This catches K with raw data, which the loop above lets through.
  if (options.has("k") && wanted != "ccitt")
    fail(ErrorCode::OptionConflict, currentFunction + ": option 'K' is only for CCITT images");
  if (options.has("invert") && !headerless)
    fail(ErrorCode::OptionConflict, currentFunction + ": option 'invert' is only for raw and CCITT images");

  const std::string path = locate(filename);
  std::string bytes = readFile(path, filename);
  const std::string found = headerless ? wanted : detectImageType(bytes);
  if (found.empty()) imageError(filename, "it is not an image in a known format");
  // An explicit type must match what the bytes actually are.
  if (wanted != "auto" && wanted != found) imageError(filename, "it is a " + found + " image, not " + wanted);
  // Only the TIFF and JBIG2 readers take a page number.
  if (page > 1 && found != "tiff" && found != "jbig2")
    imageError(filename, "only TIFF and JBIG2 images have pages (page " + std::to_string(page) + " asked)");
  if (found == "jpeg2000" && doc_->compatibility == "1.4")
    imageError(filename, "JPEG 2000 images need PDF 1.5 or later (the document is PDF 1.4)");

  ImageReadOptions read;
  // For PDF 1.4 documents, the readers narrow 16-bit samples to 8 bits while they decode.
  read.narrow16 = doc_->compatibility == "1.4";
  // The bytes are moved only into headerlessImage; the other readers read them in place.
  RasterImage image = found == "jpeg"       ? readJpeg(bytes, filename, read)
                      : found == "png"      ? readPng(bytes, filename, read)
                      : found == "gif"      ? readGif(bytes, filename)
                      : found == "bmp"      ? readBmp(bytes, filename)
                      : found == "jpeg2000" ? readJpx(bytes, filename)
                      : found == "jbig2"    ? readJbig2(bytes, filename, page)
                      : headerless ? headerlessImage(found, std::move(bytes), options, currentFunction, filename)
                                   : readTiff(bytes, filename, page, read);
  LoadedImage loaded;
  loaded.filename = path;
  loaded.ignoreOrientation = options.boolean("ignoreorientation", false);
  const bool ignoreMask = options.boolean("ignoremask", false);
  // Must be computed before imageXObject, which clears `alpha`.
  loaded.transparent = !ignoreMask && (!image.alpha.empty() || !image.colorKey.empty());
  loaded.xobject = imageXObject(image, ignoreMask, options.boolean("honoriccprofile", true), loaded.iccHandle);
  loaded.info = std::move(image);
  // `images_` only grows, so the index makes a unique resource name.
  loaded.name = "Im" + std::to_string(images_.size());
  loaded.open = true;
  images_.push_back(std::move(loaded));
  return static_cast<int>(images_.size() - 1);
}

// Templates are placed at their own size in points. Raster images get their size from their
// resolution and an optional dpi override, and orientations 5–8 swap width and height before
// fitting.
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
  // For example, resX −1 and resY −2 give rx 72 and ry 144.
  if (rx < 0 && ry < 0) {  // only the pixel aspect ratio is known
    ry = 72 * ry / rx;
    rx = 72;
  }
  if (options.has("dpi")) {
    auto values = options.strings("dpi");
    std::vector<double> dpi;
    for (auto& value : values) {
      // "internal" keeps the image's own resolution for that axis.
      if (toLower(value) == "internal") {
        dpi.push_back(0);
        continue;
      }
      auto number = parseOptionNumber(value);
      if (!number || *number < 0)
        fail(ErrorCode::BadNumberValue, currentFunction + ": option 'dpi' has bad value '" + value + "'");
      dpi.push_back(*number);
    }
    // A single value applies to both axes.
    if (dpi.size() == 1) dpi.push_back(dpi[0]);
    if (dpi[0] > 0) rx = dpi[0];
    if (dpi[1] > 0) ry = dpi[1];
  }
  // A missing or zero resolution means 72 dpi, so one pixel becomes one point.
  if (!(rx > 0)) rx = 72;
  if (!(ry > 0)) ry = 72;
  // For example, 300 pixels at 150 dpi give 144 points.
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

// Keywords about fitting are answered first from a fit at the origin; the rest are image
// properties. String answers are returned as string indexes.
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
  // A template has no file, so it answers −1 here before the filename lookup below.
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
  // Dropping the handle object ends only this reference to the XObject, not the object already in
  // the document.
  image.xobject = QPDFObjectHandle();
}

// Ends every image and graphics handle along with the document. ICC profile handles are reset too,
// so the next document starts without shared profiles.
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
