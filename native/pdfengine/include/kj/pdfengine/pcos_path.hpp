// The pCOS path language: read-only queries into a PDF document by path, e.g. "length:pages",
// "pages[0]/width", "/Info/Title", "type:pages[1]/annots[0]/Subtype". A path is evaluated on an
// open document by PcosDocument::number, string and type (pdf_reader.hpp, pcos_query.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kj::pdfengine {

// pCOS object types, numbered as the interface numbers them.
enum class PcosType {
  Null = 0,
  Boolean = 1,
  Number = 2,
  Name = 3,
  String = 4,
  Array = 5,
  Dict = 6,
  Stream = 7,
  FStream = 8
};
const char* pcosTypeName(PcosType type);

// Splits a pCOS path into its parts; exposed for the fuzz driver. Throws EngineError when malformed.
struct PcosStep {
  enum Kind { Key, Index, DotKey, DotVal } kind;
  std::string key;
  long index = 0;
};
struct PcosPath {
  std::string prefix;  // "", "length", "type", "pcosid"
  std::vector<PcosStep> steps;
  bool absolute = false;  // starts at the trailer
};
PcosPath parsePcosPath(std::string_view path);

// Raises the engine's error for a path that is malformed or cannot be evaluated, quoting it.
[[noreturn]] void badPcosPath(std::string_view path, const std::string& why);

std::string formatPcosNumber(double value);

}  // namespace kj::pdfengine
