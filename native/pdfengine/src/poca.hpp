// Object containers made through the C interface (poca_new and friends): dictionaries and arrays
// of PDF values that become PDF objects when a consuming option (blocks=) takes them.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kj::pdfengine {

// One value of a container: a PDF scalar, or a reference to another container that is written
// either inline (direct) or as an indirect object.
struct PocaItem {
  QPDFObjectHandle scalar;                // null when `container` or `streamData` is used
  std::optional<std::string> streamData;  // type=stream: the data of a stream made when written
  int container = -1;
  bool direct = true;
};

struct PocaContainer {
  bool dict = true;
  std::string usage;                                   // blocks, dpm, richmediaargs
  std::vector<std::pair<std::string, PocaItem>> keys;  // dict: in insertion order
  std::vector<PocaItem> items;                         // array
  bool frozen = false;                                 // taken by a consuming option
};

}  // namespace kj::pdfengine
