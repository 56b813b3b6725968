// Layers: optional content groups, the marked-content sequences that put page content on them, and
// the document's optional content properties that viewers show in their layers panel.
#include "engine.hpp"

namespace kj::pdfengine {

namespace {

// Nested options of 'printsubtype'; defineLayer writes them as /Subtype and /PrintState into the
// layer's /Print usage dictionary.
const OptionTable& printSubtypeTable() {
  static const OptionTable table = {
      {"subtype", OptionType::Keyword, {"trapping", "printersmarks", "watermark"}},
      {"printstate", OptionType::Boolean},
  };
  return table;
}
// Nested options of 'creatorinfo'; defineLayer refuses the option unless both entries are given.
const OptionTable& creatorInfoTable() {
  static const OptionTable table = {
      {"creator", OptionType::String},
      {"subtype", OptionType::Keyword, {"artwork", "technical"}},
  };
  return table;
}
// Nested options of 'language'; 'lang' is required and 'preferred' becomes /Preferred ON or OFF,
// OFF when absent.
const OptionTable& languageTable() {
  static const OptionTable table = {
      {"lang", OptionType::String},
      {"preferred", OptionType::Boolean},
  };
  return table;
}
// Options of defineLayer. The nested tables are function-local statics, so the pointers taken to
// them stay valid for the whole run.
const OptionTable& defineLayerTable() {
  static const OptionTable table = {
      {"defaultstate", OptionType::Boolean},
      {"initialviewstate", OptionType::Boolean},
      {"initialprintstate", OptionType::Boolean},
      {"initialexportstate", OptionType::Boolean},
      {"intent", OptionType::Keyword, {"view", "design"}},
      {"onpanel", OptionType::Boolean},
      // Pages here list only the layers they use, so a layer is never on a page that does
      // not use it: the option is accepted and already in effect.
      {"removeunused", OptionType::Boolean},
      {"printsubtype", OptionType::OptionList, {}, 1, 1, &printSubtypeTable()},
      {"creatorinfo", OptionType::OptionList, {}, 1, 1, &creatorInfoTable()},
      {"language", OptionType::OptionList, {}, 1, 1, &languageTable()},
      {"pageelement", OptionType::Keyword, {"hf", "fg", "bg", "l"}},
      {"zoom", OptionType::FloatList, {}, 1, 2},
  };
  return table;
}

// Adds the leading slash, so callers pass bare names such as "OCG" or "ON".
QPDFObjectHandle name(const std::string& text) { return QPDFObjectHandle::newName("/" + text); }
QPDFObjectHandle onOff(bool on) { return name(on ? "ON" : "OFF"); }

// The PDF spelling of a keyword ("printersmarks" -> PrintersMarks).
std::string pdfKeyword(const std::string& keyword) {
  // Holds every keyword the option tables above accept, so at() finds each keyword that parsing
  // lets through.
  static const std::map<std::string, std::string> names = {{"trapping", "Trapping"},
                                                           {"printersmarks", "PrintersMarks"},
                                                           {"watermark", "Watermark"},
                                                           {"artwork", "Artwork"},
                                                           {"technical", "Technical"},
                                                           {"hf", "HF"},
                                                           {"fg", "FG"},
                                                           {"bg", "BG"},
                                                           {"l", "L"},
                                                           {"view", "View"},
                                                           {"design", "Design"}};
  return names.at(keyword);
}

}  // namespace

// Builds the optional content group dictionary, stores it with its visibility and usage events in
// doc_->layers, and returns its index as the handle; finishLayers later turns the collected
// definitions into /OCProperties.
int Engine::defineLayer(const std::string& layerName, const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
  Options options = parseOptions(optlist, defineLayerTable());
  if (doc_->compatibility == "1.4")
    fail(ErrorCode::OptionConflict,
         currentFunction + ": layers need PDF 1.5 or later, the document is written as PDF 1.4");
  if (layerName.empty()) fail(ErrorCode::BadArgument, currentFunction + ": the layer name is empty");

  LayerDefinition layer;
  // The default state decides whether finishLayers lists the group under /ON or /OFF of the
  // default configuration.
  layer.visible = options.boolean("defaultstate", true);
  layer.onPanel = options.boolean("onpanel", true);
  QPDFObjectHandle group = QPDFObjectHandle::newDictionary();
  group.replaceKey("/Type", name("OCG"));
  group.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(layerName));
  group.replaceKey("/Intent", name(pdfKeyword(options.keyword("intent", "view"))));

  QPDFObjectHandle usage = QPDFObjectHandle::newDictionary();
  // Creates a usage category on first use, so options that share a category, such as
  // 'initialprintstate' and 'printsubtype' for /Print, write into one dictionary.
  auto category = [&](const std::string& key) {
    if (!usage.hasKey(key)) usage.replaceKey(key, QPDFObjectHandle::newDictionary());
    return usage.getKey(key);
  };
  // The initial states are usage entries that the default configuration applies (its /AS).
  struct Event {
    const char *option, *category, *stateKey, *event;
  };
  // Each initial state sets its state key and records its event name; finishLayers groups the
  // groups by event into the /AS entries that apply these states.
  for (const Event& e : {Event{"initialviewstate", "/View", "/ViewState", "View"},
                         Event{"initialprintstate", "/Print", "/PrintState", "Print"},
                         Event{"initialexportstate", "/Export", "/ExportState", "Export"}}) {
    if (!options.has(e.option)) continue;
    category(e.category).replaceKey(e.stateKey, onOff(options.boolean(e.option, true)));
    layer.usage.push_back(e.event);
  }
  if (options.has("printsubtype")) {
    Options print = options.nested("printsubtype");
    QPDFObjectHandle dict = category("/Print");
    if (print.has("subtype")) dict.replaceKey("/Subtype", name(pdfKeyword(print.keyword("subtype", "trapping"))));
    // When 'initialprintstate' was also given, this value replaces its /PrintState because it runs
    // later, and the find keeps "Print" from being recorded twice.
    if (print.has("printstate")) {
      dict.replaceKey("/PrintState", onOff(print.boolean("printstate", true)));
      if (std::find(layer.usage.begin(), layer.usage.end(), "Print") == layer.usage.end())
        layer.usage.push_back("Print");
    }
  }
  if (options.has("creatorinfo")) {
    Options creator = options.nested("creatorinfo");
    // Both entries are checked here because the table cannot make a nested option mandatory.
    if (!creator.has("creator") || !creator.has("subtype"))
      fail(ErrorCode::OptionWithoutValue,
           currentFunction + ": option 'creatorinfo' needs both 'creator' and 'subtype'");
    QPDFObjectHandle dict = category("/CreatorInfo");
    dict.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(creator.string("creator", "")));
    dict.replaceKey("/Subtype", name(pdfKeyword(creator.keyword("subtype", "artwork"))));
  }
  if (options.has("language")) {
    Options language = options.nested("language");
    if (!language.has("lang"))
      fail(ErrorCode::OptionWithoutValue, currentFunction + ": option 'language' needs 'lang'");
    QPDFObjectHandle dict = category("/Language");
    dict.replaceKey("/Lang", QPDFObjectHandle::newUnicodeString(language.string("lang", "")));
    dict.replaceKey("/Preferred", onOff(language.boolean("preferred", false)));
  }
  if (options.has("pageelement"))
    category("/PageElement").replaceKey("/Subtype", name(pdfKeyword(options.keyword("pageelement", "l"))));
  if (options.has("zoom")) {
    std::vector<double> zoom = options.numbers("zoom");
    // One number is only the maximum: {2} gives min 0, max 2; {0.5 4} gives min 0.5, max 4. The
    // negated comparisons also reject NaN.
    double min = zoom.size() == 2 ? zoom[0] : 0, max = zoom.back();
    if (!(min >= 0) || !(max >= min))
      fail(ErrorCode::ValueOutOfRange,
           currentFunction + ": option 'zoom' needs 0 <= min <= max, not {" + num(min) + " " + num(max) + "}");
    QPDFObjectHandle dict = category("/Zoom");
    // /min is written only above zero. The values are reals with four decimals and trailing zeros
    // trimmed.
    if (min > 0) dict.replaceKey("/min", QPDFObjectHandle::newReal(min, 4, true));
    dict.replaceKey("/max", QPDFObjectHandle::newReal(max, 4, true));
  }
  // /Usage is added only when some option created a category.
  if (!usage.getKeys().empty()) group.replaceKey("/Usage", usage);

  // The handle is taken before the push, so it equals the layer's index; the resource names follow
  // it: OC0, OC1, ...
  const int handle = static_cast<int>(doc_->layers.size());
  // An indirect object, so page property resources and the /OCGs array of /OCProperties refer to
  // the same group.
  layer.group = doc_->pdf.makeIndirectObject(group);
  layer.resource = "OC" + std::to_string(handle);
  doc_->layers.push_back(std::move(layer));
  return handle;
}

// Starts a marked-content sequence tagged with the layer; later page content belongs to it until
// endLayer or the next beginLayer.
void Engine::beginLayer(int layer) {
  requireScope({Scope::Page});
  // Handles are indices into doc_->layers, which this code only ever appends to.
  if (layer < 0 || layer >= static_cast<int>(doc_->layers.size()))
    fail(ErrorCode::BadHandle, currentFunction + ": no layer with handle " + std::to_string(layer));
  PageState& page = *doc_->page;
  // Another active layer ends first: layers do not nest.
  if (page.activeLayer >= 0) emit("EMC\n");
  const LayerDefinition& definition = doc_->layers[static_cast<size_t>(layer)];
  // Only layers begun on a page enter its properties, so each page lists just the layers it uses.
  page.properties[definition.resource] = definition.group;
  emit("/OC /" + definition.resource + " BDC\n");
  page.activeLayer = layer;
}

// Does nothing without an active layer, so an extra end_layer emits no unbalanced EMC.
void Engine::endLayer() {
  requireScope({Scope::Page});
  PageState& page = *doc_->page;
  if (page.activeLayer < 0) return;  // no layer active: nothing to end
  emit("EMC\n");
  page.activeLayer = -1;
}

// Writes /OCProperties from every layer defined so far; groups defined after this call would be
// missing from it.
void finishLayers(OutputDocument& doc) {
  if (doc.layers.empty()) return;
  std::vector<QPDFObjectHandle> all, order, on, off;
  std::map<std::string, std::vector<QPDFObjectHandle>> byEvent;
  for (const LayerDefinition& layer : doc.layers) {
    all.push_back(layer.group);
    // A layer with onpanel false is left out of /Order, which hides it from the panel, but it
    // stays in /OCGs and in /ON or /OFF.
    if (layer.onPanel) order.push_back(layer.group);
    (layer.visible ? on : off).push_back(layer.group);
    for (const std::string& event : layer.usage) byEvent[event].push_back(layer.group);
  }
  QPDFObjectHandle config = QPDFObjectHandle::newDictionary();
  config.replaceKey("/Name", QPDFObjectHandle::newUnicodeString("Default"));
  // With base state ON, the /OFF list is what hides layers; it is written only when some layer has
  // defaultstate false.
  config.replaceKey("/BaseState", name("ON"));
  config.replaceKey("/ON", QPDFObjectHandle::newArray(on));
  if (!off.empty()) config.replaceKey("/OFF", QPDFObjectHandle::newArray(off));
  config.replaceKey("/Order", QPDFObjectHandle::newArray(order));
  if (!byEvent.empty()) {
    std::vector<QPDFObjectHandle> applications;
    // std::map iterates in key order, so the /AS entries come out as Export, Print, View whatever
    // order the layers used.
    for (auto& [event, groups] : byEvent) {
      QPDFObjectHandle application = QPDFObjectHandle::newDictionary();
      application.replaceKey("/Event", name(event));
      application.replaceKey("/OCGs", QPDFObjectHandle::newArray(groups));
      // The category name matches the usage key defineLayer wrote (/View, /Print, /Export), so the
      // application reads the state stored there.
      application.replaceKey("/Category", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{name(event)}));
      applications.push_back(application);
    }
    config.replaceKey("/AS", QPDFObjectHandle::newArray(applications));
  }
  QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
  properties.replaceKey("/OCGs", QPDFObjectHandle::newArray(all));
  properties.replaceKey("/D", config);
  doc.pdf.getRoot().replaceKey("/OCProperties", properties);
}

}  // namespace kj::pdfengine
