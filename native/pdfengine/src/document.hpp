// The output document: the qpdf object model being filled, its settings for writing, and what
// its pages share.
#pragma once

#include "fonts.hpp"
#include "page.hpp"
#include "kj/pdfengine/pdf_reader.hpp"

#include <memory>
#include <unordered_map>

namespace kj::pdfengine {

struct ImportedForm {
  QPDFObjectHandle form;
  std::string name;
};

// One define_layer call: an optional content group and the settings of the default configuration.
struct LayerDefinition {
  QPDFObjectHandle group;
  std::string resource;  // its name in the pages' /Properties
  bool visible = true;   // defaultstate
  bool onPanel = true;
  std::vector<std::string> usage;  // View, Print, Export: the events whose state the group sets
};

// A link's destination whose page may not exist yet: `target`'s `key` becomes
// [page view...] when the document ends.
struct PendingDestination {
  QPDFObjectHandle target;
  std::string key;
  int page = 0;
  std::vector<QPDFObjectHandle> view;
};

// The options of a destination (page, type, left, top, ...), shared by actions and links.
const OptionTable& destinationTable();

struct OutputDocument {
  std::string filename;  // empty: in memory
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
  std::map<std::string, std::string> formKeys;  // imported page (source, number, box) -> its key in forms
  std::vector<std::shared_ptr<PcosDocument>> sources;
  // Pages with the same content share one stream and one resource dictionary.
  std::unordered_map<std::string, std::pair<QPDFObjectHandle, QPDFObjectHandle>> sharedContent;
  std::vector<std::pair<QPDFObjectHandle, std::string>> gstates;  // handle -> object and name
  std::map<std::string, int> gstateByContent;                     // dictionary text -> first handle
  std::map<std::string, QPDFObjectHandle> boxes;                  // shared page box arrays
  std::map<int, FontUse> fontUse;                                 // font handle -> what this document used
  std::vector<SpotColor> spots;                                   // handle -> spot colour
  std::vector<DeviceNColor> deviceN;                              // handle -> DeviceN colour space
  std::vector<PatternDef> patterns;                               // handle -> pattern
  std::vector<ShadingDef> shadings;                               // handle -> shading
  QPDFObjectHandle labSpace;                                      // the D50 Lab colour space, once used
  std::map<int, QPDFObjectHandle> iccSpaces;                      // ICC profile handle -> [/ICCBased profile]
  // The profiles of iccbasedgray, iccbasedrgb and iccbasedcmyk (set_option iccprofilegray ...):
  // ICC profile handles by component count 1, 3, 4; -1 unset.
  std::array<int, 5> iccDefaults{-1, -1, -1, -1, -1};
  // The page set aside while a pattern or template begun on it is drawn.
  std::optional<PageState> suspendedPage;
  Color documentFill;                     // the fill colour set outside pages: the alternate of spot colours made there
  std::vector<LayerDefinition> layers;    // handle -> optional content group
  std::vector<QPDFObjectHandle> actions;  // handle -> action dictionary
  std::vector<PendingDestination> destinations;
  std::map<std::string, int> defaultContents;  // default contents of blocks -> image or imported page handle
  // PDF/X: the conformance level ("PDF/X-4"; empty for none) and the output intent loaded.
  std::string pdfx;
  QPDFObjectHandle outputIntent;
  std::string created;  // creation date of the document info ("D:...Z"); now when empty
};

// The current time as a PDF date in UTC ("D:20231215103000Z").
std::string pdfDateNow();

// The /OCProperties of the catalog for the layers defined (nothing without layers).
void finishLayers(OutputDocument& doc);

// Writes `doc` to its file (through a temporary file renamed when complete) or, for an in-memory
// document, into `buffer`. `producer` is the Producer entry of the document info.
void writeDocument(OutputDocument& doc, const std::string& producer, std::string& buffer);

}  // namespace kj::pdfengine
