// The engine object behind the C interface: one instance per PDF_new(). Its functions live in one
// source file per concern, named in the section comments below; the C interface (api.cpp) is the
// only way in.
#pragma once

#include "document.hpp"
#include "fonts.hpp"
#include "pdi.hpp"

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kj::pdfengine {

enum class Scope { Object, Document, Page };
const char *scopeName(Scope scope);

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // --- library object: errors, call log, returned strings, scopes (engine.cpp) -------------
    int major = 10; // the library version this build answers as
    // Errors of the current call.
    int errnum = 0;
    std::string errmsg, apiname;
    std::string callPolicy; // errorpolicy given to the current call
    std::string errorPolicy = "exception";
    std::string currentFunction;
    void logCall(const std::string &line);
    bool logging() const { return log_.is_open(); }
    // Strings returned through the C interface live until the next call.
    const char *keep(std::string text);
    void requireScope(std::initializer_list<Scope> allowed) const;
    Scope scope() const;
    // `optlist` parsed against `table` for the current function. Stacks send the same few lists
    // for every page, so a list seen before is parsed once: the results are kept by table,
    // function and text (a list that fails is parsed, and fails, each time).
    Options parseOptions(const std::string &optlist, const OptionTable &table);

    // --- settings, parameters, document info, search path (settings.cpp) ---------------------
    void setOption(const std::string &optlist);
    double getOption(const std::string &keyword, const std::string &optlist);
    std::string getString(int index, const std::string &optlist);
    void setInfo(const std::string &key, const std::string &value);
    void setParameter(const std::string &key, const std::string &value);
    std::string getParameter(const std::string &key, double modifier);

    // --- output document (document.cpp; writing in writer.cpp) --------------------------------
    int beginDocument(const std::string &filename, const std::string &optlist);
    void endDocument(const std::string &optlist);
    const std::string &buffer() const { return buffer_; }

    // --- pages (page.cpp) ----------------------------------------------------------------------
    void beginPage(double width, double height, const std::string &optlist);
    void endPage(const std::string &optlist);

    // --- graphics state and transformations (graphics.cpp) ------------------------------------
    void save();
    void restore();
    void concat(const Matrix &m);
    int createGState(const std::string &optlist);
    void setGState(int gstate);
    void setLineWidth(double width);

    // --- colour (color.cpp) --------------------------------------------------------------------
    void setColor(const std::string &fstype, const std::string &colorspace, double c1, double c2, double c3, double c4);

    // --- path construction and painting (paths.cpp) -------------------------------------------
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void closePath();
    void stroke();

    // --- imported documents and pages, pCOS (pdi.cpp) -----------------------------------------
    int openPdiDocument(const std::string &filename, const std::string &optlist);
    void closePdiDocument(int doc);
    int openPdiPage(int doc, int pagenumber, const std::string &optlist);
    void closePdiPage(int page);
    void fitPdiPage(int page, double x, double y, const std::string &optlist);
    double infoPdiPage(int page, const std::string &keyword, const std::string &optlist);
    double pcosNumber(int doc, const std::string &path);
    std::string pcosString(int doc, const std::string &path);

    // --- fonts and text (fonts.cpp) -----------------------------------------------------------
    int loadFont(const std::string &name, const std::string &encoding, const std::string &optlist);

    // --- images and vector graphics -----------------------------------------------------------

    // --- blocks and object containers ---------------------------------------------------------

    // --- layers and annotations ---------------------------------------------------------------

private:
    // library object
    std::vector<std::string> returned_;
    size_t returnedNext_ = 0;
    std::ofstream log_;
    std::unordered_map<std::string, Options> parsedOptions_;

    // settings
    std::string locate(const std::string &filename) const;
    std::vector<std::string> searchPath_;
    std::vector<std::pair<std::string, std::string>> fontOutline_;
    std::string textformat_ = "auto";
    std::vector<std::pair<std::string, std::string>> pendingInfo_;
    std::vector<std::string> strings_; // answers of get_option fetched with get_string
    size_t stringsBase_ = 0;           // index of strings_[0]

    // output document and pages
    void abandonDocument();
    void emit(const std::string &operators); // appends to the current page's content
    std::unique_ptr<OutputDocument> doc_;
    std::string buffer_;

    // imported documents and pages
    PdiDocument &pdiDocument(int handle);
    PdiPage &pdiPage(int handle);
    ImportedForm &formFor(int pageHandle);
    FitRequest fitRequest(const PdiPage &page, double x, double y, const Options &options, bool topdown) const;
    std::vector<std::optional<PdiDocument>> pdiDocuments_;
    std::vector<PdiPage> pdiPages_;

    // fonts and text
    std::vector<Font> fonts_;

    // images and vector graphics

    // blocks and object containers

    // layers and annotations
};

} // namespace kj::pdfengine
