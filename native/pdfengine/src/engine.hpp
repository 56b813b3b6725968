// The engine object behind the C interface: settings, the output document, imported documents
// and pages, graphics state. One instance per PDF_new().
#pragma once

#include "kj/pdfengine/fit.hpp"
#include "kj/pdfengine/options.hpp"
#include "kj/pdfengine/pcos.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kj::pdfengine {

enum class Scope { Object, Document, Page };
const char *scopeName(Scope scope);

struct Rect {
    double llx = 0, lly = 0, urx = 0, ury = 0;
};

struct GraphicsState {
    Matrix ctm;
};

struct PageState {
    double width = 0, height = 0;
    bool topdown = false;
    std::map<std::string, Rect> boxes; // mediabox, cropbox, bleedbox, trimbox, artbox
    std::optional<int> rotate;
    std::string content;
    std::map<std::string, QPDFObjectHandle> xobjects, extgstates;
    GraphicsState state;
    std::vector<GraphicsState> saved;
    bool pathOpen = false; // a path has been started with moveto and not yet painted
    // Named rectangles of placed objects (x1 y1 .. x4 y4 in user coordinates), for info_matchbox.
    std::vector<std::pair<std::string, std::array<double, 8>>> matchboxes;
};

struct ImportedForm {
    QPDFObjectHandle form;
    std::string name;
};

struct OutputDocument {
    std::string filename; // empty: in memory
    std::string tempDir;
    bool linearize = false;
    bool objectStreams = true;
    std::string compatibility = "1.7";
    std::string openmode;
    QPDF pdf;
    QPDFObjectHandle pages, kids;
    std::vector<std::pair<std::string, std::string>> info;
    std::optional<PageState> page;
    int pageCount = 0;
    // One form per imported page, box and document; the source stays alive until written.
    std::map<std::string, ImportedForm> forms;
    std::vector<std::shared_ptr<PcosDocument>> sources;
    // Pages with the same content share one stream and one resource dictionary.
    std::unordered_map<std::string, std::pair<QPDFObjectHandle, QPDFObjectHandle>> sharedContent;
    std::vector<std::pair<QPDFObjectHandle, std::string>> gstates; // handle -> object and name
    std::map<std::string, QPDFObjectHandle> boxes;                  // shared page box arrays
};

struct PdiDocument {
    std::shared_ptr<PcosDocument> source;
    std::string filename;
    bool infomode = false; // opened for pCOS queries only
};

struct PdiPage {
    int document = -1;
    int pageIndex = 0;
    std::string box; // media, crop, bleed, trim, art; "clone" with cloneboxes
    bool open = false;
};

struct Font {
    std::string name, filename, encoding;
};

class Engine {
public:
    Engine();
    ~Engine();

    int major = 10; // the library version this build answers as

    // Errors of the current call.
    int errnum = 0;
    std::string errmsg, apiname;
    std::string callPolicy; // errorpolicy given to the current call
    std::string errorPolicy = "exception";
    void logCall(const std::string &line);
    bool logging() const { return log_.is_open(); }
    // Strings returned through the C interface live until the next call.
    const char *keep(std::string text);
    std::string currentFunction;

    void setOption(const std::string &optlist);
    double getOption(const std::string &keyword, const std::string &optlist);
    std::string getString(int index, const std::string &optlist);
    void setInfo(const std::string &key, const std::string &value);
    void setParameter(const std::string &key, const std::string &value);
    std::string getParameter(const std::string &key, double modifier);

    int beginDocument(const std::string &filename, const std::string &optlist);
    void endDocument(const std::string &optlist);
    const std::string &buffer() const { return buffer_; }
    void beginPage(double width, double height, const std::string &optlist);
    void endPage(const std::string &optlist);

    int openPdiDocument(const std::string &filename, const std::string &optlist);
    void closePdiDocument(int doc);
    int openPdiPage(int doc, int pagenumber, const std::string &optlist);
    void closePdiPage(int page);
    void fitPdiPage(int page, double x, double y, const std::string &optlist);
    double infoPdiPage(int page, const std::string &keyword, const std::string &optlist);
    double pcosNumber(int doc, const std::string &path);
    std::string pcosString(int doc, const std::string &path);

    int loadFont(const std::string &name, const std::string &encoding, const std::string &optlist);

    void save();
    void restore();
    void concat(const Matrix &m);
    void setColor(const std::string &fstype, const std::string &colorspace, double c1, double c2, double c3, double c4);
    int createGState(const std::string &optlist);
    void setGState(int gstate);
    void setLineWidth(double width);
    // Classic path construction: lines only, painted by stroking.
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void closePath();
    void stroke();

    void requireScope(std::initializer_list<Scope> allowed) const;
    Scope scope() const;

private:
    std::string locate(const std::string &filename) const;
    PdiDocument &pdiDocument(int handle);
    PdiPage &pdiPage(int handle);
    void emit(const std::string &operators);
    ImportedForm &formFor(int pageHandle);
    FitRequest fitRequest(const PdiPage &page, double x, double y, const Options &options, bool topdown) const;
    void abandonDocument();
    void writeDocument(OutputDocument &doc);

    std::vector<std::string> searchPath_;
    std::vector<std::pair<std::string, std::string>> fontOutline_;
    std::string textformat_ = "auto";
    std::vector<std::pair<std::string, std::string>> pendingInfo_;
    std::unique_ptr<OutputDocument> doc_;
    std::string buffer_;
    std::vector<std::optional<PdiDocument>> pdiDocuments_;
    std::vector<PdiPage> pdiPages_;
    std::vector<Font> fonts_;
    std::vector<std::string> strings_;
    size_t stringsBase_ = 0; // index of strings_[0]
    std::vector<std::string> returned_;
    size_t returnedNext_ = 0;
    std::ofstream log_;
};

} // namespace kj::pdfengine
