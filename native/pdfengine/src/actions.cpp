// Actions (create_action) and destinations: where a link goes. A destination names a page of the
// output document by number; the page may not exist yet when it is named, so destinations are
// resolved when the document ends.
#include "engine.hpp"

#include <cmath>

namespace kj::pdfengine {

namespace {

// Options that create_action accepts: 'url' as a string and 'destination' as a nested option list
// that is checked against destinationTable, the same table that link annotations use.
const OptionTable& actionTable() {
  static const OptionTable table = {
      {"url", OptionType::String},
      {"destination", OptionType::OptionList, {}, 1, 1, &destinationTable()},
  };
  return table;
}

// The ISO 32000 action types by their option spelling.
const std::map<std::string, std::string>& actionTypes() {
  // Keys are lower case because createAction lowercases the type before the lookup, so "GoTo",
  // "goto" and "GOTO" all match. Every ISO type is listed so that a known but unsupported type
  // gets NotAvailable instead of BadKeywordValue.
  static const std::map<std::string, std::string> types = {{"goto", "GoTo"},
                                                           {"gotor", "GoToR"},
                                                           {"goto3dview", "GoTo3DView"},
                                                           {"hide", "Hide"},
                                                           {"importdata", "ImportData"},
                                                           {"javascript", "JavaScript"},
                                                           {"launch", "Launch"},
                                                           {"movie", "Movie"},
                                                           {"named", "Named"},
                                                           {"resetform", "ResetForm"},
                                                           {"setocgstate", "SetOCGState"},
                                                           {"submitform", "SubmitForm"},
                                                           {"trans", "Trans"},
                                                           {"uri", "URI"}};
  return types;
}

}  // namespace

// Shared by create_action and by the 'destination' option of link annotations. Each coordinate is
// optional here; addDestination decides which ones a view type uses and which it requires.
const OptionTable& destinationTable() {
  static const OptionTable table = {
      {"page", OptionType::Integer},
      {"type",
       OptionType::Keyword,
       {"fixed", "fitwindow", "fitwidth", "fitheight", "fitrect", "fitvisible", "fitvisiblewidth", "fitvisibleheight"}},
      {"left", OptionType::Float},
      {"top", OptionType::Float},
      {"right", OptionType::Float},
      {"bottom", OptionType::Float},
      {"zoom", OptionType::Float, {}, 1, 1, nullptr, true},
  };
  return table;
}

// Checks the options and builds the view part of the destination array (everything after the page)
// right away. Only the page reference waits for finishDestinations. Example: page=3 type=fitwidth
// top=700 is stored as view [/FitH 700] and later becomes [<page 3> /FitH 700] under `key` in
// `target`.
void Engine::addDestination(QPDFObjectHandle target, const std::string& key, const Options& destination) {
  if (!destination.has("page"))
    fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'destination' needs 'page'");
  // The fallback 0 is never used, because 'page' was required just above.
  const int page = destination.integer("page", 0);
  if (page < 1)
    fail(ErrorCode::ValueOutOfRange, currentFunction + ": destination page " + std::to_string(page) + " is below 1");
  const std::string type = destination.keyword("type", "fixed");
  // A coordinate that is not given becomes null, which leaves that value as the viewer has it. A
  // given value must be finite and within kMaxContentNumber, and is written with up to six
  // decimals.
  auto value = [&](const char* name) {
    if (!destination.has(name)) return QPDFObjectHandle::newNull();  // unchanged by the viewer
    const double v = destination.number(name, 0);
    if (!std::isfinite(v) || std::fabs(v) > kMaxContentNumber)
      fail(ErrorCode::ValueOutOfRange, currentFunction + ": destination option '" + name + "' is not finite");
    return QPDFObjectHandle::newReal(v, 6, true);
  };
  std::vector<QPDFObjectHandle> view;
  if (type == "fixed") {
    QPDFObjectHandle zoom = QPDFObjectHandle::newNull();
    if (destination.has("zoom")) {
      // The check is written as !(z > 0) so that a NaN zoom is refused as well. A missing zoom
      // stays null and so keeps the viewer's current zoom.
      const double z = destination.numberOrPercent("zoom", 1, 1);
      if (!(z > 0) || !std::isfinite(z))
        fail(ErrorCode::ValueOutOfRange, currentFunction + ": destination zoom must be positive");
      zoom = QPDFObjectHandle::newReal(z, 6, true);
    }
    view = {QPDFObjectHandle::newName("/XYZ"), value("left"), value("top"), zoom};
  } else if (type == "fitwindow") {
    view = {QPDFObjectHandle::newName("/Fit")};
  } else if (type == "fitwidth") {
    view = {QPDFObjectHandle::newName("/FitH"), value("top")};
  } else if (type == "fitheight") {
    view = {QPDFObjectHandle::newName("/FitV"), value("left")};
  } else if (type == "fitrect") {
    // A fit rectangle is meaningless with a side missing, so all four coordinates are required.
    // /FitR lists them in the order left, bottom, right, top.
    for (const char* name : {"left", "bottom", "right", "top"})
      if (!destination.has(name))
        fail(ErrorCode::OptionWithoutValue, currentFunction + ": destination type fitrect needs '" + name + "'");
    view = {QPDFObjectHandle::newName("/FitR"), value("left"), value("bottom"), value("right"), value("top")};
  } else if (type == "fitvisible") {
    view = {QPDFObjectHandle::newName("/FitB")};
  } else if (type == "fitvisiblewidth") {
    view = {QPDFObjectHandle::newName("/FitBH"), value("top")};
  } else {
    view = {QPDFObjectHandle::newName("/FitBV"), value("left")};
  }
  // Only the target object and its key are kept. The array is written into that object once the
  // document's pages are known.
  doc_->destinations.push_back({target, key, page, view});
}

void Engine::finishDestinations(OutputDocument& doc) {
  // Pages are numbered from 1 in the order of the output document's /Kids array. addDestination
  // guarantees page >= 1, so only the upper bound is checked here. Example: page 3 in a document
  // of 2 pages fails with "only 2 pages"; page 2 takes pages[1].
  std::vector<QPDFObjectHandle> pages = doc.kids.getArrayAsVector();
  for (PendingDestination& d : doc.destinations) {
    if (d.page > static_cast<int>(pages.size()))
      fail(ErrorCode::BadArgument, "A link goes to page " + std::to_string(d.page) + ", but the document has only " +
                                       std::to_string(pages.size()) + " page" + (pages.size() == 1 ? "" : "s"));
    std::vector<QPDFObjectHandle> array = {pages[static_cast<size_t>(d.page - 1)]};
    array.insert(array.end(), d.view.begin(), d.view.end());
    // `target` is an indirect action or annotation dictionary, so replacing the key changes the
    // object that is written out.
    d.target.replaceKey(d.key, QPDFObjectHandle::newArray(array));
  }
}

// Returns the action's handle: its index in doc_->actions, counted from 0. Annotations refer to
// actions through these handles in the 'activate' list of their 'action' option.
int Engine::createAction(const std::string& type, const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  Options options = parseOptions(optlist, actionTable());
  auto known = actionTypes().find(toLower(type));
  if (known == actionTypes().end())
    fail(ErrorCode::BadKeywordValue, currentFunction + ": unknown action type '" + type + "'");
  const std::string subtype = known->second;
  if (subtype == "Launch")
    fail(ErrorCode::NotAvailable,
         currentFunction +
             ": Launch actions are not available in this engine build: they would start programs "
             "or open files on the reader's machine");
  // Any type other than Launch, URI or GoTo ends here, so past this check subtype is either URI or
  // GoTo.
  if (subtype != "URI" && subtype != "GoTo")
    fail(ErrorCode::NotAvailable, currentFunction + ": actions of type " + subtype +
                                      " are not available in this engine build (only URI and GoTo)");
  QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
  action.replaceKey("/Type", QPDFObjectHandle::newName("/Action"));
  action.replaceKey("/S", QPDFObjectHandle::newName("/" + subtype));
  // The action is made indirect before its keys are filled. A GoTo action's pending destination
  // holds this handle, and link annotations match destinations to actions by object number, which
  // needs an indirect object.
  action = doc_->pdf.makeIndirectObject(action);
  if (subtype == "URI") {
    if (options.has("destination"))
      fail(ErrorCode::OptionConflict, currentFunction + ": option 'destination' is for GoTo actions");
    if (!options.has("url")) fail(ErrorCode::OptionWithoutValue, currentFunction + ": a URI action needs option 'url'");
    const std::string url = options.string("url", "");
    // ISO 32000 keeps URIs in 7-bit ASCII; other bytes must be percent-encoded by the caller.
    for (const char ch : url)
      if (const auto c = static_cast<unsigned char>(ch); c < 0x20 || c > 0x7E)
        fail(ErrorCode::BadArgument, currentFunction + ": option 'url' must be 7-bit ASCII without control characters");
    action.replaceKey("/URI", QPDFObjectHandle::newString(url));
  } else {
    if (options.has("url")) fail(ErrorCode::OptionConflict, currentFunction + ": option 'url' is for URI actions");
    if (!options.has("destination"))
      fail(ErrorCode::OptionWithoutValue, currentFunction + ": a GoTo action needs option 'destination'");
    addDestination(action, "/D", options.nested("destination"));
  }
  doc_->actions.push_back(action);
  return static_cast<int>(doc_->actions.size() - 1);
}

}  // namespace kj::pdfengine
