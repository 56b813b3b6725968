#include "engine.hpp"

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <zlib.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kj::pdfengine {

const char *scopeName(Scope scope) {
    switch (scope) {
    case Scope::Object: return "object";
    case Scope::Document: return "document";
    case Scope::Page: return "page";
    }
    return "object";
}

namespace {

// Locale-proof number text for content streams: up to six decimals, no trailing zeros.
std::string num(double value) {
    if (std::fabs(value) < 5e-7) return "0";
    char buffer[64];
    auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    std::string text(buffer, res.ptr);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

std::string matrixText(const Matrix &m) {
    return num(m.a) + " " + num(m.b) + " " + num(m.c) + " " + num(m.d) + " " + num(m.e) + " " + num(m.f) + " cm\n";
}

QPDFObjectHandle rectArray(const Rect &r) {
    return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
        QPDFObjectHandle::newReal(r.llx, 4), QPDFObjectHandle::newReal(r.lly, 4), QPDFObjectHandle::newReal(r.urx, 4),
        QPDFObjectHandle::newReal(r.ury, 4)});
}

Rect toRect(const std::vector<double> &v) { return {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])}; }

// Symbolic page sizes ("a4.width") accepted wherever a page dimension is.
const std::map<std::string, std::pair<double, double>> &pageFormats() {
    static const std::map<std::string, std::pair<double, double>> formats = {
        {"a0", {2380, 3368}}, {"a1", {1684, 2380}}, {"a2", {1190, 1684}},   {"a3", {842, 1190}},
        {"a4", {595, 842}},   {"a5", {421, 595}},   {"a6", {297, 421}},     {"b5", {501, 709}},
        {"letter", {612, 792}}, {"legal", {612, 1008}}, {"ledger", {1224, 792}}, {"11x17", {792, 1224}}};
    return formats;
}

std::vector<std::string> pageFormatKeywords() {
    std::vector<std::string> words;
    for (auto &[name, size] : pageFormats()) {
        words.push_back(name + ".width");
        words.push_back(name + ".height");
    }
    return words;
}

double pageDimension(const Options &options, const std::string &key, double fallback) {
    if (!options.has(key)) return fallback;
    std::string text = options.string(key, "");
    auto number = parseOptionNumber(text);
    if (number) return *number;
    std::string word = toLower(text);
    auto dot = word.find('.');
    auto &size = pageFormats().at(word.substr(0, dot));
    return word.substr(dot + 1) == "width" ? size.first : size.second;
}

// Streams are stored compressed from the start: the writer then copies them as they are instead
// of compressing them again each time its linearization pass visits them.
QPDFObjectHandle flateStream(QPDF &pdf, const std::string &data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(data.data()),
                  static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return pdf.newStream(data);
    packed.resize(size);
    QPDFObjectHandle stream = pdf.newStream();
    stream.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    return stream;
}

const std::vector<std::string> kBoxKeys = {"mediabox", "cropbox", "bleedbox", "trimbox", "artbox"};
const std::vector<std::string> kPdfBoxKeys = {"/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"};

OptionTable pageTable() {
    OptionTable table = {
        {"topdown", OptionType::Boolean},
        {"rotate", OptionType::Keyword, {"0", "90", "180", "270"}},
        {"width", OptionType::Float, pageFormatKeywords()},
        {"height", OptionType::Float, pageFormatKeywords()},
    };
    for (auto &key : kBoxKeys) table.push_back({key.c_str(), OptionType::FloatList, {}, 4, 4});
    return table;
}

const OptionTable &beginPageTable() {
    static const OptionTable table = pageTable();
    return table;
}

const OptionTable &endPageTable() {
    static const OptionTable table = [] {
        OptionTable t;
        for (auto &spec : pageTable())
            if (std::string(spec.name) != "topdown") t.push_back(spec);
        return t;
    }();
    return table;
}

const OptionTable &loggingTable() {
    static const OptionTable table = {
        {"filename", OptionType::String}, {"remove", OptionType::Boolean},  {"enable", OptionType::Boolean},
        {"disable", OptionType::Boolean}, {"flush", OptionType::Boolean},   {"includepid", OptionType::Boolean},
        {"includetid", OptionType::Boolean}, {"includeoid", OptionType::Boolean}, {"removeonsuccess", OptionType::Boolean},
        {"stringlimit", OptionType::Integer}, {"classes", OptionType::String},
    };
    return table;
}

const std::vector<std::string> kPolicies = {"legacy", "return", "exception"};
const std::vector<std::string> kTextFormats = {"bytes", "utf8", "utf16", "utf16le", "utf16be", "auto"};

const OptionTable &setOptionTable() {
    static const OptionTable table = {
        {"searchpath", OptionType::StringList},
        {"fontoutline", OptionType::NamePairs},
        {"textformat", OptionType::Keyword, kTextFormats},
        {"hypertextformat", OptionType::Keyword, kTextFormats},
        {"stringformat", OptionType::Keyword, kTextFormats},
        {"hypertextencoding", OptionType::String},
        {"errorpolicy", OptionType::Keyword, kPolicies},
        {"logging", OptionType::OptionList, {}, 1, 1, &loggingTable()},
        {"license", OptionType::String},
        {"licensefile", OptionType::String},
        {"compress", OptionType::Integer},
        {"usehostfonts", OptionType::Boolean},
        {"avoiddemostamp", OptionType::Boolean},
        {"charref", OptionType::Boolean},
        {"escapesequence", OptionType::Boolean},
        {"kerning", OptionType::Boolean},
        {"usercoordinates", OptionType::Boolean},
        {"filenamehandling", OptionType::Keyword, {"ascii", "basicascii", "honorlang", "legacy", "unicode"}},
    };
    return table;
}

const OptionTable &getOptionTable() {
    static const OptionTable table = {{"resourcenumber", OptionType::Integer}, {"textstate", OptionType::Boolean}};
    return table;
}

const OptionTable &getStringTable() {
    static const OptionTable table = {{"version", OptionType::Boolean}};
    return table;
}

const OptionTable &beginDocumentTable() {
    static const OptionTable table = {
        {"compatibility", OptionType::Keyword, {"1.4", "1.5", "1.6", "1.7", "1.7ext3", "1.7ext8", "2.0"}},
        {"optimize", OptionType::Boolean},
        {"linearize", OptionType::Boolean},
        {"objectstreams", OptionType::KeywordList,
         {"bookmarks", "docinfo", "dpartarrays", "dpartdicts", "fields", "names", "pages", "poca", "tags", "xref", "none",
          "other", "nobookmarks", "nodocinfo", "nodpartarrays", "nodpartdicts", "nofields", "nonames", "nopages",
          "nopoca", "notags", "noxref"},
         1, 32},
        {"openmode", OptionType::Keyword, {"none", "bookmarks", "thumbnails", "fullscreen", "layers", "attachments"}},
        {"tempdirname", OptionType::String},
        {"inmemory", OptionType::Boolean},
        {"removefragments", OptionType::Boolean},
        {"errorpolicy", OptionType::Keyword, kPolicies},
    };
    return table;
}

const OptionTable &endDocumentTable() {
    static const OptionTable table = {
        {"openmode", OptionType::Keyword, {"none", "bookmarks", "thumbnails", "fullscreen", "layers", "attachments"}}};
    return table;
}

const OptionTable &openPdiDocumentTable() {
    static const OptionTable table = {
        {"password", OptionType::String},
        {"requiredmode", OptionType::Keyword, {"minimum", "restricted", "full"}},
        {"infomode", OptionType::Boolean},
        {"inmemory", OptionType::Boolean},
        {"repair", OptionType::Keyword, {"auto", "force", "none"}},
        {"shrug", OptionType::Boolean},
        {"errorpolicy", OptionType::Keyword, kPolicies},
    };
    return table;
}

const std::vector<std::string> kBoxNames = {"media", "crop", "bleed", "trim", "art"};

const OptionTable &openPdiPageTable() {
    static const OptionTable table = {
        {"pdiusebox", OptionType::Keyword, kBoxNames},
        {"cloneboxes", OptionType::Boolean},
        {"errorpolicy", OptionType::Keyword, kPolicies},
    };
    return table;
}

const std::vector<std::string> kFitMethods = {"nofit", "clip", "meet", "slice", "entire", "auto"};
const std::vector<std::string> kOrientations = {"north", "west", "south", "east"};

// Matchbox decorations (fill, border) need the painting functions; for now a matchbox records
// the placed rectangle under its name.
const OptionTable &matchboxTable() {
    static const OptionTable table = {{"name", OptionType::String}};
    return table;
}

const OptionTable &fitTable() {
    static const OptionTable table = {
        {"boxsize", OptionType::FloatList, {}, 2, 2},
        {"fitmethod", OptionType::Keyword, kFitMethods},
        {"position", OptionType::Position, {}, 1, 2},
        {"orientate", OptionType::Keyword, kOrientations},
        {"rotate", OptionType::Float},
        {"scale", OptionType::FloatList, {}, 1, 2},
        {"adjustpage", OptionType::Boolean},
        {"cloneboxes", OptionType::Boolean},
        {"blind", OptionType::Boolean},
        {"showborder", OptionType::Boolean},
        {"gstate", OptionType::Integer},
        {"matchbox", OptionType::OptionList, {}, 1, 1, &matchboxTable()},
    };
    return table;
}

const OptionTable &gstateTable() {
    static const OptionTable table = {
        {"opacityfill", OptionType::Float, {}, 1, 1, nullptr, true},
        {"opacitystroke", OptionType::Float, {}, 1, 1, nullptr, true},
        {"blendmode", OptionType::Keyword,
         {"normal", "multiply", "screen", "overlay", "darken", "lighten", "colordodge", "colorburn", "hardlight",
          "softlight", "difference", "exclusion", "hue", "saturation", "color", "luminosity", "none"}},
        {"overprintfill", OptionType::Boolean},
        {"overprintstroke", OptionType::Boolean},
        {"overprintmode", OptionType::Keyword, {"0", "1"}},
        {"alphaisshape", OptionType::Boolean},
        {"textknockout", OptionType::Boolean},
        {"strokeadjust", OptionType::Boolean},
        {"renderingintent", OptionType::Keyword,
         {"auto", "absolutecolorimetric", "relativecolorimetric", "saturation", "perceptual"}},
        {"smoothness", OptionType::Float},
        {"flatness", OptionType::Float},
        {"linewidth", OptionType::Float},
        {"linecap", OptionType::Keyword, {"0", "1", "2", "butt", "round", "projecting"}},
        {"linejoin", OptionType::Keyword, {"0", "1", "2", "miter", "round", "bevel"}},
        {"miterlimit", OptionType::Float},
    };
    return table;
}

const OptionTable &loadFontTable() {
    static const OptionTable table = {
        {"embedding", OptionType::Boolean},   {"subsetting", OptionType::Boolean},
        {"kerning", OptionType::Boolean},     {"errorpolicy", OptionType::Keyword, kPolicies},
        {"fontstyle", OptionType::Keyword, {"normal", "bold", "italic", "bolditalic"}},
        {"autosubsetting", OptionType::Boolean}, {"unicodemap", OptionType::Boolean},
        {"vertical", OptionType::Boolean},    {"keepnative", OptionType::Boolean},
        {"readfeatures", OptionType::Boolean}, {"readshaping", OptionType::Boolean},
    };
    return table;
}

[[noreturn]] void fail(int number, const std::string &message, bool expected = false) {
    throw EngineError(number, message, expected);
}

std::string pdfName(const std::string &keyword) {
    // Blend modes are written in their PDF spelling.
    static const std::map<std::string, std::string> names = {
        {"normal", "/Normal"},         {"multiply", "/Multiply"},     {"screen", "/Screen"},
        {"overlay", "/Overlay"},       {"darken", "/Darken"},         {"lighten", "/Lighten"},
        {"colordodge", "/ColorDodge"}, {"colorburn", "/ColorBurn"},   {"hardlight", "/HardLight"},
        {"softlight", "/SoftLight"},   {"difference", "/Difference"}, {"exclusion", "/Exclusion"},
        {"hue", "/Hue"},               {"saturation", "/Saturation"}, {"color", "/Color"},
        {"luminosity", "/Luminosity"}, {"none", "/Normal"},           {"auto", "/RelativeColorimetric"},
        {"absolutecolorimetric", "/AbsoluteColorimetric"}, {"relativecolorimetric", "/RelativeColorimetric"},
        {"perceptual", "/Perceptual"}};
    return names.at(keyword);
}

} // namespace

Engine::Engine() = default;
Engine::~Engine() { abandonDocument(); }

void Engine::logCall(const std::string &line) {
    if (log_.is_open()) log_ << line << '\n' << std::flush;
}

const char *Engine::keep(std::string text) {
    // A small ring, so that a few strings fetched in a row stay valid together.
    if (returned_.size() < 10) returned_.resize(10);
    std::string &slot = returned_[returnedNext_++ % returned_.size()];
    slot = std::move(text);
    return slot.c_str();
}

Scope Engine::scope() const {
    if (!doc_) return Scope::Object;
    return doc_->page ? Scope::Page : Scope::Document;
}

void Engine::requireScope(std::initializer_list<Scope> allowed) const {
    Scope now = scope();
    for (Scope s : allowed)
        if (s == now) return;
    fail(errnum::scope, currentFunction + " must not be called in '" + scopeName(now) + "' scope");
}

// --- settings -------------------------------------------------------------------------------

void Engine::setOption(const std::string &optlist) {
    Options options = Options::parse(optlist, setOptionTable(), currentFunction);
    if (options.has("searchpath")) {
        auto entries = options.strings("searchpath");
        if (entries.size() == 1 && entries[0].empty()) searchPath_.clear(); // searchpath={{}} empties the list
        else
            for (auto &entry : entries) searchPath_.push_back(entry);
    }
    for (auto &[name, file] : options.pairs("fontoutline")) {
        std::erase_if(fontOutline_, [&](auto &pair) { return pair.first == name; });
        fontOutline_.emplace_back(name, file);
    }
    if (options.has("textformat")) textformat_ = options.keyword("textformat", "auto");
    if (options.has("stringformat")) textformat_ = options.keyword("stringformat", "auto");
    if (options.has("errorpolicy")) errorPolicy = options.keyword("errorpolicy", "exception");
    if (options.has("logging")) {
        Options logging = options.nested("logging");
        if (logging.boolean("disable", false)) {
            log_.close();
        } else {
            std::string file = logging.string("filename", "/tmp/PDFlib.log");
            log_.close();
            if (file == "stdout") file = "/dev/stdout";
            if (file == "stderr") file = "/dev/stderr";
            log_.open(file, logging.boolean("remove", false) ? std::ios::trunc : std::ios::app);
            if (!log_) fail(errnum::io, "Couldn't open log file '" + file + "' for writing");
            log_ << "[engine " << major << ".0.0 call log, pid " << getpid() << "]\n" << std::flush;
        }
    }
}

double Engine::getOption(const std::string &keyword, const std::string &optlist) {
    Options options = Options::parse(optlist, getOptionTable(), currentFunction);
    const std::string key = toLower(keyword);
    auto stringIndex = [&](std::string text) {
        strings_.push_back(std::move(text));
        if (strings_.size() > 64) {
            strings_.erase(strings_.begin());
            ++stringsBase_;
        }
        return static_cast<double>(stringsBase_ + strings_.size() - 1);
    };
    if (key == "searchpath" || key == "fontoutline") {
        int n = options.integer("resourcenumber", 1);
        if (key == "searchpath") {
            if (n < 1 || n > static_cast<int>(searchPath_.size())) return -1;
            return stringIndex(searchPath_[n - 1]);
        }
        if (n < 1 || n > static_cast<int>(fontOutline_.size())) return -1;
        return stringIndex(fontOutline_[n - 1].first + "=" + fontOutline_[n - 1].second);
    }
    if (key == "scope") return stringIndex(scopeName(scope()));
    if (key == "errorpolicy") return stringIndex(errorPolicy);
    if (key == "textformat") return stringIndex(textformat_);
    if (key == "major") return major;
    if (key == "minor" || key == "revision") return 0;
    if (key == "topdown") return doc_ && doc_->page && doc_->page->topdown ? 1 : 0;
    if (key == "pagewidth" || key == "pageheight") {
        requireScope({Scope::Page});
        auto &page = *doc_->page;
        auto it = page.boxes.find("mediabox");
        Rect media = it != page.boxes.end() ? it->second : Rect{0, 0, page.width, page.height};
        return key == "pagewidth" ? media.urx - media.llx : media.ury - media.lly;
    }
    if (key.size() == 5 && key.rfind("ctm_", 0) == 0 && key[4] >= 'a' && key[4] <= 'f') {
        requireScope({Scope::Page});
        const Matrix &m = doc_->page->state.ctm;
        const double values[] = {m.a, m.b, m.c, m.d, m.e, m.f};
        return values[key[4] - 'a'];
    }
    fail(errnum::unknownOption, currentFunction + ": Unknown keyword '" + keyword + "'");
}

std::string Engine::getString(int index, const std::string &optlist) {
    Options options = Options::parse(optlist, getStringTable(), currentFunction);
    if (index == -1 && options.boolean("version", false)) return std::to_string(major) + ".0.0";
    if (index < static_cast<int>(stringsBase_) || index >= static_cast<int>(stringsBase_ + strings_.size()))
        fail(errnum::argument, currentFunction + ": no string with index " + std::to_string(index));
    return strings_[index - stringsBase_];
}

void Engine::setInfo(const std::string &key, const std::string &value) {
    if (key.empty()) fail(errnum::argument, currentFunction + ": empty info key");
    if (key == "Producer" || key == "CreationDate" || key == "ModDate")
        fail(errnum::argument, currentFunction + ": the info key '" + key + "' is set by the engine");
    if (key == "Trapped" && value != "True" && value != "False" && value != "Unknown")
        fail(errnum::argument, currentFunction + ": Trapped must be True, False or Unknown, not '" + value + "'");
    auto &target = doc_ ? doc_->info : pendingInfo_; // in object scope it applies to the next document
    std::erase_if(target, [&](auto &entry) { return entry.first == key; });
    target.emplace_back(key, value);
}

void Engine::setParameter(const std::string &key, const std::string &value) {
    std::string k = toLower(key);
    if (k == "searchpath" || k == "fontoutline" || k == "textformat" || k == "errorpolicy" || k == "stringformat" ||
        k == "hypertextformat" || k == "license" || k == "licensefile" || k == "logging") {
        // Parameters carry one bare value; brace it so that blanks and '=' survive.
        std::string escaped;
        for (char c : value) {
            if (c == '{' || c == '}') escaped.push_back('\\');
            escaped.push_back(c);
        }
        if (k == "searchpath") escaped = "{" + escaped + "}";
        if (k == "fontoutline") {
            auto eq = value.find('=');
            if (eq == std::string::npos) fail(errnum::argument, currentFunction + ": FontOutline needs name=file, not '" + value + "'");
            escaped = "{" + value.substr(0, eq) + "}={" + value.substr(eq + 1) + "}";
        }
        setOption(k + "={" + escaped + "}");
        return;
    }
    fail(errnum::unknownOption, currentFunction + ": Unknown parameter '" + key + "'");
}

std::string Engine::getParameter(const std::string &key, double modifier) {
    std::string k = toLower(key);
    if (k == "string") return getString(static_cast<int>(modifier), "");
    if (k == "searchpath") {
        int n = static_cast<int>(modifier);
        return n >= 1 && n <= static_cast<int>(searchPath_.size()) ? searchPath_[n - 1] : "";
    }
    if (k == "scope") return scopeName(scope());
    if (k == "errorpolicy") return errorPolicy;
    if (k == "textformat") return textformat_;
    if (k == "version") return std::to_string(major) + ".0.0";
    fail(errnum::unknownOption, currentFunction + ": Unknown parameter '" + key + "'");
}

std::string Engine::locate(const std::string &filename) const {
    std::error_code ec;
    if (fs::exists(filename, ec) || (!filename.empty() && filename[0] == '/')) return filename;
    // Entries set later are searched first.
    for (auto it = searchPath_.rbegin(); it != searchPath_.rend(); ++it) {
        fs::path candidate = fs::path(*it) / filename;
        if (fs::exists(candidate, ec)) return candidate.string();
    }
    return filename;
}

// --- output document ------------------------------------------------------------------------

int Engine::beginDocument(const std::string &filename, const std::string &optlist) {
    requireScope({Scope::Object});
    Options options = Options::parse(optlist, beginDocumentTable(), currentFunction);
    callPolicy = options.keyword("errorpolicy", "");
    auto doc = std::make_unique<OutputDocument>();
    doc->filename = filename;
    doc->tempDir = options.string("tempdirname", "");
    doc->linearize = options.boolean("linearize", false);
    doc->compatibility = options.keyword("compatibility", "1.7");
    doc->openmode = options.keyword("openmode", "");
    if (options.has("objectstreams")) {
        auto categories = options.strings("objectstreams");
        doc->objectStreams = std::find(categories.begin(), categories.end(), "none") == categories.end();
    }
    if (!filename.empty()) {
        fs::path target = fs::absolute(filename);
        fs::path folder = target.parent_path();
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            fail(errnum::io, "Couldn't open PDF file '" + filename + "' for writing (folder '" + folder.string() + "' doesn't exist)", true);
        if (access(folder.c_str(), W_OK) != 0)
            fail(errnum::io, "Couldn't open PDF file '" + filename + "' for writing (folder '" + folder.string() + "' is not writable)", true);
        if (fs::is_directory(target, ec))
            fail(errnum::io, "Couldn't open PDF file '" + filename + "' for writing (it is a folder)", true);
        if (!doc->tempDir.empty() && !fs::is_directory(doc->tempDir, ec))
            fail(errnum::io, "Temporary folder '" + doc->tempDir + "' doesn't exist", true);
        doc->filename = target.string();
    }
    doc->pdf.emptyPDF();
    doc->pages = doc->pdf.getRoot().getKey("/Pages");
    doc->kids = doc->pages.getKey("/Kids");
    doc->info = std::move(pendingInfo_);
    pendingInfo_.clear();
    buffer_.clear();
    doc_ = std::move(doc);
    return 1;
}

void Engine::abandonDocument() {
    doc_.reset();
    for (auto &page : pdiPages_) page.open = false;
}

void Engine::writeDocument(OutputDocument &doc) {
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    for (auto &[key, value] : doc.info)
        info.replaceKey("/" + key, key == "Trapped" ? QPDFObjectHandle::newName("/" + value) : QPDFObjectHandle::newUnicodeString(value));
    info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString("KJ pdfengine " + std::to_string(major) + ".0.0"));
    char date[32];
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(date, sizeof date, "D:%Y%m%d%H%M%SZ", &utc);
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(date));
    doc.pdf.getTrailer().replaceKey("/Info", doc.pdf.makeIndirectObject(info));
    static const std::map<std::string, std::string> modes = {
        {"none", "/UseNone"},    {"bookmarks", "/UseOutlines"}, {"thumbnails", "/UseThumbs"},
        {"fullscreen", "/FullScreen"}, {"layers", "/UseOC"},    {"attachments", "/UseAttachments"}};
    if (!doc.openmode.empty()) doc.pdf.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName(modes.at(doc.openmode)));
    doc.pages.replaceKey("/Count", QPDFObjectHandle::newInteger(doc.pageCount));

    auto configure = [&](QPDFWriter &writer) {
        std::string version = doc.compatibility.substr(0, 3);
        int extension = doc.compatibility.size() > 3 ? std::stoi(doc.compatibility.substr(6)) : 0;
        writer.setMinimumPDFVersion(version, extension);
        writer.setObjectStreamMode(doc.objectStreams ? qpdf_o_generate : qpdf_o_disable);
        writer.setLinearization(doc.linearize);
        if (doc.linearize && !doc.tempDir.empty()) {
            // qpdf keeps linearization in memory; the first pass file is only wanted for debugging.
        }
    };
    if (doc.filename.empty()) {
        QPDFWriter writer(doc.pdf);
        writer.setOutputMemory();
        configure(writer);
        writer.write();
        auto data = writer.getBufferSharedPointer();
        buffer_.assign(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
        return;
    }
    // Write beside the target (or into tempdirname) and rename only when complete, so that the
    // final name never holds a partial file.
    fs::path target = doc.filename;
    fs::path folder = doc.tempDir.empty() ? target.parent_path() : fs::path(doc.tempDir);
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) fail(errnum::io, "Couldn't create a temporary file in '" + folder.string() + "' (" + std::strerror(errno) + ")");
    close(fd);
    fs::path temp(name.data());
    try {
        {
            QPDFWriter writer(doc.pdf, temp.c_str());
            configure(writer);
            writer.write();
        }
        std::error_code ec;
        fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                        ec);
        fs::rename(temp, target, ec);
        if (ec == std::errc::cross_device_link) {
            // tempdirname on another file system: copy next to the target, then rename there.
            fs::path near = target.parent_path() / ("." + target.filename().string() + ".part");
            fs::copy_file(temp, near, fs::copy_options::overwrite_existing);
            fs::remove(temp);
            temp = near;
            fs::rename(temp, target, ec);
        }
        if (ec) throw std::runtime_error(ec.message());
    } catch (const EngineError &) {
        std::error_code ignore;
        fs::remove(temp, ignore);
        throw;
    } catch (const std::exception &e) {
        std::error_code ignore;
        fs::remove(temp, ignore);
        fail(errnum::io, "Couldn't write PDF file '" + doc.filename + "' (" + e.what() + ")");
    }
}

void Engine::endDocument(const std::string &optlist) {
    requireScope({Scope::Document});
    Options options = Options::parse(optlist, endDocumentTable(), currentFunction);
    if (options.has("openmode")) doc_->openmode = options.keyword("openmode", "");
    if (doc_->pageCount == 0) {
        abandonDocument();
        fail(errnum::scope + 50, "Document doesn't contain any pages; nothing was written");
    }
    std::unique_ptr<OutputDocument> doc = std::move(doc_);
    abandonDocument();
    writeDocument(*doc);
}

void Engine::beginPage(double width, double height, const std::string &optlist) {
    requireScope({Scope::Document});
    Options options = Options::parse(optlist, beginPageTable(), currentFunction);
    PageState page;
    page.width = pageDimension(options, "width", width);
    page.height = pageDimension(options, "height", height);
    page.topdown = options.boolean("topdown", false);
    if (page.topdown && options.has("mediabox"))
        fail(errnum::combination, currentFunction + ": options 'topdown' and 'mediabox' must not be combined");
    for (auto &key : kBoxKeys)
        if (options.has(key)) page.boxes[key] = toRect(options.numbers(key));
    if (options.has("rotate")) page.rotate = std::stoi(options.keyword("rotate", "0"));
    if (page.topdown) {
        page.state.ctm = {1, 0, 0, -1, 0, page.height};
        page.content = "1 0 0 -1 0 " + num(page.height) + " cm\n";
    }
    doc_->page = std::move(page);
}

void Engine::endPage(const std::string &optlist) {
    requireScope({Scope::Page});
    Options options = Options::parse(optlist, endPageTable(), currentFunction);
    PageState &page = *doc_->page;
    page.width = pageDimension(options, "width", page.width);
    page.height = pageDimension(options, "height", page.height);
    for (auto &key : kBoxKeys)
        if (options.has(key)) page.boxes[key] = toRect(options.numbers(key));
    if (options.has("rotate")) page.rotate = std::stoi(options.keyword("rotate", "0"));
    Rect media = page.boxes.count("mediabox") ? page.boxes["mediabox"] : Rect{0, 0, page.width, page.height};
    if (media.urx - media.llx <= 0 || media.ury - media.lly <= 0)
        fail(errnum::argument, currentFunction + ": page size " + num(media.urx - media.llx) + " x " +
                                   num(media.ury - media.lly) + " is not positive");
    page.boxes["mediabox"] = media;
    while (!page.saved.empty()) { // unbalanced save: close what is open
        page.content += "Q\n";
        page.saved.pop_back();
    }

    QPDF &pdf = doc_->pdf;
    auto shared = doc_->sharedContent.find(page.content);
    if (shared == doc_->sharedContent.end()) {
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        auto addCategory = [&](const char *key, const std::map<std::string, QPDFObjectHandle> &entries) {
            if (entries.empty()) return;
            QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
            for (auto &[name, object] : entries) dict.replaceKey("/" + name, object);
            resources.replaceKey(key, dict);
        };
        addCategory("/XObject", page.xobjects);
        addCategory("/ExtGState", page.extgstates);
        QPDFObjectHandle stream = flateStream(pdf, page.content);
        shared = doc_->sharedContent.emplace(page.content, std::make_pair(stream, pdf.makeIndirectObject(resources))).first;
    }
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    dict.replaceKey("/Parent", doc_->pages);
    for (size_t i = 0; i < kBoxKeys.size(); ++i)
        if (page.boxes.count(kBoxKeys[i])) {
            // Pages of a stack share their box arrays: a reference is shorter than four numbers.
            const Rect &r = page.boxes[kBoxKeys[i]];
            std::string key = num(r.llx) + " " + num(r.lly) + " " + num(r.urx) + " " + num(r.ury);
            auto box = doc_->boxes.find(key);
            if (box == doc_->boxes.end()) box = doc_->boxes.emplace(key, pdf.makeIndirectObject(rectArray(r))).first;
            dict.replaceKey(kPdfBoxKeys[i], box->second);
        }
    if (page.rotate && *page.rotate != 0) dict.replaceKey("/Rotate", QPDFObjectHandle::newInteger(*page.rotate));
    dict.replaceKey("/Contents", shared->second.first);
    dict.replaceKey("/Resources", shared->second.second);
    doc_->kids.appendItem(pdf.makeIndirectObject(dict));
    ++doc_->pageCount;
    doc_->page.reset();
}

// --- graphics state -------------------------------------------------------------------------

void Engine::emit(const std::string &operators) { doc_->page->content += operators; }

void Engine::save() {
    requireScope({Scope::Page});
    doc_->page->saved.push_back(doc_->page->state);
    emit("q\n");
}

void Engine::restore() {
    requireScope({Scope::Page});
    auto &page = *doc_->page;
    if (page.saved.empty()) fail(errnum::scope + 10, currentFunction + ": restore without a matching save");
    page.state = page.saved.back();
    page.saved.pop_back();
    emit("Q\n");
}

void Engine::concat(const Matrix &m) {
    requireScope({Scope::Page});
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        if (!std::isfinite(v)) fail(errnum::argument, currentFunction + ": transformation is not finite");
    if (!m.inverse()) fail(errnum::argument, currentFunction + ": transformation would make the coordinate system degenerate");
    doc_->page->state.ctm = doc_->page->state.ctm * m;
    emit(matrixText(m));
}

void Engine::setColor(const std::string &fstype, const std::string &colorspace, double c1, double c2, double c3, double c4) {
    requireScope({Scope::Page, Scope::Document});
    std::string type = toLower(fstype);
    if (type != "fill" && type != "stroke" && type != "fillstroke" && type != "both")
        fail(errnum::argument, currentFunction + ": fstype must be fill, stroke or fillstroke, not '" + fstype + "'");
    std::string space = toLower(colorspace);
    struct Space {
        int components;
        const char *fillOp, *strokeOp;
    };
    static const std::map<std::string, Space> spaces = {{"gray", {1, "g", "G"}}, {"rgb", {3, "rg", "RG"}}, {"cmyk", {4, "k", "K"}}};
    auto it = spaces.find(space);
    if (it == spaces.end())
        fail(errnum::unavailable, currentFunction + ": colour space '" + colorspace + "' is not available in this engine build");
    const double values[] = {c1, c2, c3, c4};
    std::string operands;
    for (int i = 0; i < it->second.components; ++i) {
        if (!(values[i] >= 0 && values[i] <= 1))
            fail(errnum::valueRange, currentFunction + ": colour value " + num(values[i]) + " is outside 0..1");
        operands += num(values[i]) + " ";
    }
    if (scope() == Scope::Document) return; // remembered by the library only for spot colours, which come later
    if (type != "stroke") emit(operands + it->second.fillOp + "\n");
    if (type != "fill") emit(operands + it->second.strokeOp + "\n");
}

int Engine::createGState(const std::string &optlist) {
    requireScope({Scope::Document, Scope::Page});
    Options options = Options::parse(optlist, gstateTable(), currentFunction);
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
    auto unit = [&](const char *key, const char *pdfKey) {
        if (!options.has(key)) return;
        double v = options.numberOrPercent(key, 1, 1);
        if (!(v >= 0 && v <= 1)) fail(errnum::valueRange, currentFunction + ": option '" + std::string(key) + "' must lie in 0..1");
        dict.replaceKey(pdfKey, QPDFObjectHandle::newReal(v, 4));
    };
    unit("opacityfill", "/ca");
    unit("opacitystroke", "/CA");
    unit("smoothness", "/SM");
    if (options.has("blendmode")) dict.replaceKey("/BM", QPDFObjectHandle::newName(pdfName(options.keyword("blendmode", "none"))));
    if (options.has("overprintfill")) dict.replaceKey("/op", QPDFObjectHandle::newBool(options.boolean("overprintfill", false)));
    if (options.has("overprintstroke")) dict.replaceKey("/OP", QPDFObjectHandle::newBool(options.boolean("overprintstroke", false)));
    if (options.has("overprintmode")) dict.replaceKey("/OPM", QPDFObjectHandle::newInteger(std::stoi(options.keyword("overprintmode", "0"))));
    if (options.has("alphaisshape")) dict.replaceKey("/AIS", QPDFObjectHandle::newBool(options.boolean("alphaisshape", false)));
    if (options.has("textknockout")) dict.replaceKey("/TK", QPDFObjectHandle::newBool(options.boolean("textknockout", true)));
    if (options.has("strokeadjust")) dict.replaceKey("/SA", QPDFObjectHandle::newBool(options.boolean("strokeadjust", false)));
    if (options.has("renderingintent")) dict.replaceKey("/RI", QPDFObjectHandle::newName(pdfName(options.keyword("renderingintent", "auto"))));
    for (auto [key, pdfKey] : {std::pair{"flatness", "/FL"}, {"linewidth", "/LW"}, {"miterlimit", "/ML"}})
        if (options.has(key)) {
            double v = options.number(key, 1);
            if (!(v >= 0)) fail(errnum::valueRange, currentFunction + ": option '" + std::string(key) + "' must not be negative");
            dict.replaceKey(pdfKey, QPDFObjectHandle::newReal(v, 4));
        }
    auto lineStyle = [&](const char *key, const char *pdfKey, std::vector<std::string> words) {
        if (!options.has(key)) return;
        std::string v = options.keyword(key, "0");
        int n = std::isdigit((unsigned char)v[0]) ? std::stoi(v) : static_cast<int>(std::find(words.begin(), words.end(), v) - words.begin());
        dict.replaceKey(pdfKey, QPDFObjectHandle::newInteger(n));
    };
    lineStyle("linecap", "/LC", {"butt", "round", "projecting"});
    lineStyle("linejoin", "/LJ", {"miter", "round", "bevel"});
    int handle = static_cast<int>(doc_->gstates.size());
    doc_->gstates.emplace_back(doc_->pdf.makeIndirectObject(dict), "GS" + std::to_string(handle));
    return handle;
}

void Engine::setGState(int gstate) {
    requireScope({Scope::Page});
    if (gstate < 0 || gstate >= static_cast<int>(doc_->gstates.size()))
        fail(errnum::handle, currentFunction + ": no graphics state with handle " + std::to_string(gstate));
    auto &[object, name] = doc_->gstates[gstate];
    doc_->page->extgstates[name] = object;
    emit("/" + name + " gs\n");
}

void Engine::setLineWidth(double width) {
    requireScope({Scope::Page});
    if (!(width > 0) || !std::isfinite(width)) fail(errnum::valueRange, currentFunction + ": line width must be positive");
    emit(num(width) + " w\n");
}

// --- paths ----------------------------------------------------------------------------------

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

// --- imported documents ---------------------------------------------------------------------

PdiDocument &Engine::pdiDocument(int handle) {
    if (handle < 0 || handle >= static_cast<int>(pdiDocuments_.size()) || !pdiDocuments_[handle])
        fail(errnum::handle, currentFunction + ": no imported document with handle " + std::to_string(handle));
    return *pdiDocuments_[handle];
}

PdiPage &Engine::pdiPage(int handle) {
    if (handle < 0 || handle >= static_cast<int>(pdiPages_.size()) || !pdiPages_[handle].open)
        fail(errnum::handle, currentFunction + ": no imported page with handle " + std::to_string(handle));
    return pdiPages_[handle];
}

int Engine::openPdiDocument(const std::string &filename, const std::string &optlist) {
    Options options = Options::parse(optlist, openPdiDocumentTable(), currentFunction);
    callPolicy = options.keyword("errorpolicy", "");
    if (filename.empty()) fail(errnum::io, currentFunction + ": empty file name", true);
    std::string path = locate(filename);
    // repair=none refuses a damaged file; auto and force both let qpdf reconstruct it.
    bool repair = options.keyword("repair", "auto") != "none";
    PdiDocument doc{PcosDocument::open(path, options.string("password", ""), repair), path, options.boolean("infomode", false)};
    pdiDocuments_.push_back(std::move(doc));
    return static_cast<int>(pdiDocuments_.size() - 1);
}

void Engine::closePdiDocument(int handle) {
    pdiDocument(handle);
    // Pages already placed keep their source alive until the output is written.
    pdiDocuments_[handle].reset();
    for (auto &page : pdiPages_)
        if (page.document == handle) page.open = false;
}

int Engine::openPdiPage(int doc, int pagenumber, const std::string &optlist) {
    requireScope({Scope::Document, Scope::Page});
    Options options = Options::parse(optlist, openPdiPageTable(), currentFunction);
    callPolicy = options.keyword("errorpolicy", "");
    PdiDocument &source = pdiDocument(doc);
    if (source.infomode)
        fail(errnum::pdi + 12, currentFunction + ": '" + source.filename + "' was opened with infomode, for queries only");
    if (options.has("pdiusebox") && options.boolean("cloneboxes", false))
        fail(errnum::combination, currentFunction + ": options 'pdiusebox' and 'cloneboxes' must not be combined");
    if (pagenumber < 1 || pagenumber > source.source->pageCount())
        fail(errnum::pdi + 10, "Page " + std::to_string(pagenumber) + " of '" + source.filename + "' doesn't exist (it has " +
                                   std::to_string(source.source->pageCount()) + " pages)",
             true);
    PdiPage page{doc, pagenumber - 1, options.boolean("cloneboxes", false) ? "clone" : options.keyword("pdiusebox", "crop"), true};
    pdiPages_.push_back(page);
    int handle = static_cast<int>(pdiPages_.size() - 1);
    try {
        formFor(handle);
    } catch (...) {
        pdiPages_[handle].open = false;
        throw;
    }
    return handle;
}

void Engine::closePdiPage(int page) {
    requireScope({Scope::Document, Scope::Page});
    pdiPage(page).open = false;
}

ImportedForm &Engine::formFor(int pageHandle) {
    PdiPage &page = pdiPage(pageHandle);
    PdiDocument &source = pdiDocument(page.document);
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(source.source.get())) + ":" + std::to_string(page.pageIndex) + ":" + page.box;
    auto found = doc_->forms.find(key);
    if (found != doc_->forms.end()) return found->second;
    const PcosDocument &pcos = *source.source;
    QPDFObjectHandle pageObject = pcos.page(page.pageIndex);
    const std::string where = "page " + std::to_string(page.pageIndex + 1) + " of '" + source.filename + "'";
    try {
        // The content is decoded now, so that a damaged page fails here and not when the
        // whole output document is written.
        std::string content;
        ContentSink sink(content);
        QPDFPageObjectHelper(pageObject).pipeContents(&sink);
        PcosBox box = pcos.box(page.pageIndex, page.box == "clone" ? "media" : page.box);
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        dict.replaceKey("/BBox", rectArray({box.llx, box.lly, box.urx, box.ury}));
        QPDFObjectHandle resources = pcos.inherited(page.pageIndex, "/Resources");
        dict.replaceKey("/Resources", resources.isDictionary() ? doc_->pdf.copyForeignObject(resources.isIndirect() ? resources : pcos.qpdf()->makeIndirectObject(resources))
                                                               : QPDFObjectHandle::newDictionary());
        QPDFObjectHandle group = pageObject.getKey("/Group");
        if (group.isDictionary())
            dict.replaceKey("/Group", doc_->pdf.copyForeignObject(group.isIndirect() ? group : pcos.qpdf()->makeIndirectObject(group)));
        QPDFObjectHandle form = flateStream(doc_->pdf, content);
        for (auto &entry : dict.getKeys()) form.getDict().replaceKey(entry, dict.getKey(entry));
        std::string name = "Fm" + std::to_string(doc_->forms.size());
        doc_->sources.push_back(source.source);
        return doc_->forms.emplace(key, ImportedForm{form, name}).first->second;
    } catch (const EngineError &) {
        throw;
    } catch (const std::exception &e) {
        fail(errnum::pdi + 20, "Couldn't import " + where + " (" + e.what() + ")", true);
    }
}

namespace {
// Maps the chosen page box, as displayed with the page's /Rotate, onto [0,w]x[0,h].
Matrix normalisation(const PcosBox &b, int rotate) {
    switch (rotate) {
    case 90: return {0, -1, 1, 0, -b.lly, b.urx};
    case 180: return {-1, 0, 0, -1, b.urx, b.ury};
    case 270: return {0, 1, -1, 0, b.ury, -b.llx};
    default: return {1, 0, 0, 1, -b.llx, -b.lly};
    }
}
} // namespace

FitRequest Engine::fitRequest(const PdiPage &page, double x, double y, const Options &options, bool topdown) const {
    const PcosDocument &pcos = *pdiDocuments_[page.document]->source;
    PcosBox box = pcos.box(page.pageIndex, page.box == "clone" ? "crop" : page.box);
    bool sideways = pcos.rotation(page.pageIndex) % 180 != 0;
    FitRequest r;
    r.objectWidth = sideways ? box.height() : box.width();
    r.objectHeight = sideways ? box.width() : box.height();
    r.x = x;
    r.y = y;
    auto boxsize = options.numbers("boxsize");
    if (boxsize.size() == 2) {
        r.boxWidth = boxsize[0];
        r.boxHeight = boxsize[1];
    }
    r.fitmethod = options.keyword("fitmethod", "nofit");
    auto position = options.position("position", {0, 0});
    r.positionX = position.first;
    r.positionY = position.second;
    static const std::map<std::string, int> turns = {{"north", 0}, {"west", 90}, {"south", 180}, {"east", 270}};
    r.orientate = turns.at(options.keyword("orientate", "north"));
    r.rotate = options.number("rotate", 0);
    auto scale = options.numbers("scale");
    if (!scale.empty()) {
        r.scaleX = scale[0];
        r.scaleY = scale.size() > 1 ? scale[1] : scale[0];
        if (r.scaleX == 0 || r.scaleY == 0) fail(errnum::valueRange, currentFunction + ": option 'scale' must not be 0");
    }
    r.topdown = topdown;
    return r;
}

void Engine::fitPdiPage(int handle, double x, double y, const std::string &optlist) {
    requireScope({Scope::Page});
    Options options = Options::parse(optlist, fitTable(), currentFunction);
    PdiPage &page = pdiPage(handle);
    PageState &out = *doc_->page;
    ImportedForm &form = formFor(handle);
    const PcosDocument &pcos = *pdiDocuments_[page.document]->source;
    const bool clone = page.box == "clone";
    if (options.boolean("cloneboxes", false) != clone)
        fail(errnum::combination, currentFunction + ": option 'cloneboxes' must be given to PDF_open_pdi_page and PDF_fit_pdi_page alike");
    if (options.boolean("adjustpage", false) && out.topdown)
        fail(errnum::combination, currentFunction + ": option 'adjustpage' is not allowed on a topdown page");
    if (options.boolean("blind", false)) return;
    out.xobjects[form.name] = form.form;
    // A graphics state given to the fit applies to the placed page only.
    std::string ops = "q\n";
    if (options.has("gstate")) {
        int gstate = options.integer("gstate", -1);
        if (gstate < 0 || gstate >= static_cast<int>(doc_->gstates.size()))
            fail(errnum::handle, currentFunction + ": no graphics state with handle " + std::to_string(gstate));
        auto &[object, name] = doc_->gstates[gstate];
        out.extgstates[name] = object;
        ops += "/" + name + " gs\n";
    }

    if (clone) {
        if (out.topdown) fail(errnum::combination, currentFunction + ": option 'cloneboxes' is not allowed on a topdown page");
        // The output page becomes a copy of the imported one: its boxes, its rotation, its content
        // in default coordinates.
        out.boxes.clear();
        for (size_t i = 0; i < kBoxKeys.size(); ++i) {
            auto value = pcos.inherited(page.pageIndex, kPdfBoxKeys[i]);
            if (!value.isNull() || i == 0) {
                PcosBox b = pcos.box(page.pageIndex, kBoxKeys[i].substr(0, kBoxKeys[i].size() - 3));
                out.boxes[kBoxKeys[i]] = {b.llx, b.lly, b.urx, b.ury};
            }
        }
        out.rotate = pcos.rotation(page.pageIndex);
        Matrix back = out.state.ctm.inverse().value_or(Matrix{});
        emit(ops + matrixText(back) + "/" + form.name + " Do\nQ\n");
        return;
    }

    FitRequest request = fitRequest(page, x, y, options, out.topdown);
    FitResult fit = computeFit(request);
    PcosBox box = pcos.box(page.pageIndex, page.box);
    Matrix placement = fit.objectToUser * normalisation(box, pcos.rotation(page.pageIndex));
    if (fit.clipFrame) {
        const double corners[4][2] = {{0, 0}, {request.boxWidth, 0}, {request.boxWidth, request.boxHeight}, {0, request.boxHeight}};
        for (int i = 0; i < 4; ++i) {
            auto p = fit.clipFrame->apply(corners[i][0], corners[i][1]);
            ops += num(p[0]) + " " + num(p[1]) + (i == 0 ? " m\n" : " l\n");
        }
        ops += "h W n\n";
    }
    ops += matrixText(placement) + "/" + form.name + " Do\nQ\n";
    emit(ops);
    if (options.has("matchbox")) {
        std::string name = options.nested("matchbox").string("name", "");
        if (!name.empty()) out.matchboxes.emplace_back(name, fit.corners);
    }

    if (options.boolean("adjustpage", false)) {
        // The page grows (or shrinks) to the placed object's upper right corner plus (x, y).
        double maxX = -1e300, maxY = -1e300;
        for (int i = 0; i < 4; ++i) {
            auto p = out.state.ctm.apply(fit.corners[2 * i], fit.corners[2 * i + 1]);
            maxX = std::max(maxX, p[0]);
            maxY = std::max(maxY, p[1]);
        }
        out.boxes.clear();
        out.boxes["mediabox"] = {0, 0, maxX + x, maxY + y};
        out.width = maxX + x;
        out.height = maxY + y;
    }
}

double Engine::infoPdiPage(int handle, const std::string &keyword, const std::string &optlist) {
    requireScope({Scope::Document, Scope::Page});
    Options options = Options::parse(optlist, fitTable(), currentFunction);
    PdiPage &page = pdiPage(handle);
    const PcosDocument &pcos = *pdiDocuments_[page.document]->source;
    const std::string key = toLower(keyword);
    FitRequest request = fitRequest(page, 0, 0, options, false);
    if (page.box == "clone") request = FitRequest{request.objectWidth, request.objectHeight};
    FitResult fit = computeFit(request);
    static const char *cornerKeys[] = {"x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4"};
    for (int i = 0; i < 8; ++i)
        if (key == cornerKeys[i]) return fit.corners[i];
    if (key == "width") return fit.width;
    if (key == "height") return fit.height;
    if (key == "objectwidth") return request.orientate % 180 ? request.objectHeight : request.objectWidth;
    if (key == "objectheight") return request.orientate % 180 ? request.objectWidth : request.objectHeight;
    if (key == "fitscalex") return fit.fitScaleX;
    if (key == "fitscaley") return fit.fitScaleY;
    if (key == "pagewidth" || key == "pageheight") {
        // The page as displayed: its CropBox (else MediaBox) with /Rotate applied.
        PcosBox box = pcos.box(page.pageIndex, "crop");
        bool sideways = pcos.rotation(page.pageIndex) % 180 != 0;
        return (key == "pagewidth") != sideways ? box.width() : box.height();
    }
    if (key == "rotate") return page.box == "clone" ? pcos.rotation(page.pageIndex) : 0;
    if (key == "mirroringx") return request.scaleX < 0 ? -1 : 1;
    if (key == "mirroringy") return request.scaleY < 0 ? -1 : 1;
    if (key == "boundingbox") return -1; // path objects arrive with the paths and painting functions
    if (key == "fittingpossible") return 1;
    if (key == "topleveltagcount") return 0;
    fail(errnum::unknownOption, currentFunction + ": Unknown keyword '" + keyword + "'");
}

double Engine::pcosNumber(int doc, const std::string &path) {
    try {
        return pdiDocument(doc).source->number(path);
    } catch (const EngineError &e) {
        fail(e.errnum(), currentFunction + ": " + e.what());
    }
}

std::string Engine::pcosString(int doc, const std::string &path) {
    try {
        return pdiDocument(doc).source->string(path);
    } catch (const EngineError &e) {
        fail(e.errnum(), currentFunction + ": " + e.what());
    }
}

// --- fonts ----------------------------------------------------------------------------------

int Engine::loadFont(const std::string &name, const std::string &encoding, const std::string &optlist) {
    Options options = Options::parse(optlist, loadFontTable(), currentFunction);
    callPolicy = options.keyword("errorpolicy", "");
    if (name.empty()) fail(errnum::argument, currentFunction + ": empty font name");
    // The font file comes from a FontOutline entry, else from a file named after the font.
    std::vector<std::string> candidates;
    for (auto &[alias, file] : fontOutline_)
        if (alias == name) candidates.push_back(file);
    if (candidates.empty())
        for (const char *ext : {"", ".ttf", ".otf", ".TTF", ".OTF"}) candidates.push_back(name + ext);
    std::string found;
    for (auto &candidate : candidates) {
        std::string path = locate(candidate);
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) {
            found = path;
            break;
        }
    }
    if (found.empty()) fail(2500, "Font '" + name + "' not found (no font file '" + candidates.front() + "' on the search path)", true);
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) fail(2500, "Font engine could not start");
    FT_Face face = nullptr;
    int error = FT_New_Face(library, found.c_str(), 0, &face);
    bool sfnt = error == 0 && FT_IS_SFNT(face);
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!sfnt)
        fail(2502, "Font file '" + found + "' for font '" + name + "' is not a TrueType or OpenType font", true);
    fonts_.push_back({name, found, encoding});
    return static_cast<int>(fonts_.size() - 1);
}

} // namespace kj::pdfengine
