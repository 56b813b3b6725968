// Imported documents and pages: opening, turning a page into a Form XObject once per output
// document, fitting it onto the page, and pCOS queries.
#include "engine.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstdint>

namespace kj::pdfengine {

namespace {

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

} // namespace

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
    requireScope({Scope::Document, Scope::Page, Scope::Path});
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
    requireScope({Scope::Document, Scope::Page, Scope::Path});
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
    requireScope({Scope::Document, Scope::Page, Scope::Path});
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

} // namespace kj::pdfengine
