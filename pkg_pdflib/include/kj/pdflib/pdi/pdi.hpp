#pragma once
// Imported PDF documents, their pages and the blocks on those pages, read through pCOS paths of
// the wrapper: PdiScope (a state in which documents may be imported), PdiDocument, PdiPage,
// PdiBlock with BlockDim and BlockProps.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kj/pdflib/vo/box.hpp"
#include "kj/pdflib_enums/enums.hpp"
#include "kj/pdflib_enums/token_value.hpp"

namespace kj {

class PdflibWrapper;
class PdiDocument;

// Makes sure documents can be imported: outside any output document it opens an in-memory one
// with a page of 1 by 1 point; inside one it borrows that (documentHandle -2).
class PdiScope {
 public:
  explicit PdiScope(PdflibWrapper& wrapper) : _wrapper(&wrapper) {}
  // False only when beginning the temporary document failed.
  bool doOpen();
  // Ends the temporary document; a borrowed scope is left as it is.
  void doClose();
  std::shared_ptr<PdiDocument> getDocument() const;
  int documentHandle() const { return _documentHandle; }
  // The library's current scope: 0 object (no document), 1 page, 2 document, 3 any other scope;
  // no value when the library names a scope this binding does not know.
  static std::optional<double> getScope(PdflibWrapper& wrapper);

 private:
  PdflibWrapper* _wrapper;
  int _documentHandle = -1;
};

class PdiDocument {
 public:
  explicit PdiDocument(PdflibWrapper& wrapper) : _wrapper(&wrapper) {}
  // True when the library opened `file`; "File not found: " + file before any native call.
  bool doOpen(const std::string& file);
  void doClose();
  int getPageCount();
  int handle() const { return _handle; }
  PdflibWrapper& wrapper() const { return *_wrapper; }

 private:
  PdflibWrapper* _wrapper;
  int _handle = -1;
};

class PdiPage {
 public:
  PdiPage(std::shared_ptr<PdiDocument> document, int pageIndex)
      : _document(std::move(document)), _pageIndex(pageIndex) {}
  double getHeight() { return _number("/height"); }
  PdiDocument& document() const { return *_document; }
  int pageIndex() const { return _pageIndex; }

 private:
  double _number(const std::string& suffix);
  std::shared_ptr<PdiDocument> _document;
  int _pageIndex;
  std::map<std::string, double> _numberCache;
};

// The rectangle and names of a block: keys llx, lly, urx, ury, Name, Field, Width, Height.
using BlockDim = TokenMap;

// All properties of one block, in the order they were read. Geometry value objects are kept in
// their text form.
class BlockProps {
 public:
  void set(const std::string& key, TokenValue value) { _map.set(key, std::move(value)); }
  const TokenValue* find(const std::string& key) const { return _map.find(key); }
  const TokenMap& map() const { return _map; }
  // "<key=value key={value} ... >": the keys whose values may hold blanks are braced.
  std::string toString() const;
  bool operator==(const BlockProps&) const = default;

 private:
  TokenMap _map;
};

// The text form of a property value: numbers in their shortest form with a decimal place,
// lists as "[a, b]".
std::string blockValueText(const TokenValue& value);

class PdiBlock {
 public:
  PdiBlock(int index, std::shared_ptr<PdiPage> page) : _page(std::move(page)), _index(index) {}
  // A block whose properties were read before: it reads nothing more.
  PdiBlock(int index, BlockProps props) : _index(index), _blockProps(std::move(props)) {}

  const BlockDim& getBlockDim();
  // Built once; an error (a value naming no enumeration value, "Unknown type ...") leaves
  // nothing cached.
  const BlockProps& getBlockProps();

  int index() const { return _index; }
  std::string getName() { return _pcos_get_string("/Name"); }
  std::string getField() { return _pcos_get_string("/Custom/field"); }
  double getLLX() { return _pcos_get_number("/rect[0]"); }
  double getLLY() { return _pcos_get_number("/rect[1]"); }
  double getURX() { return _pcos_get_number("/rect[2]"); }
  double getURY() { return _pcos_get_number("/rect[3]"); }
  // Measured from the page's top edge.
  double getX();
  double getY();
  double getWidth();
  double getHeight();
  BoxPosition getPosition() { return {getX(), getY()}; }
  BoxSize getSize() { return {getWidth(), getHeight()}; }
  BoxPlacement getPlacement() { return BoxPlacement::fromObjects(getPosition(), getSize()); }
  double getHorizontalFitPositionValue();
  double getVerticalFitPositionValue();
  HorizontalFitPosition getHorizontalFitPosition();
  VerticalFitPosition getVerticalFitPosition();
  FitPosition getFitPosition();
  ColorSpace getFillColorSpace() { return _colorSpace("/fillcolor"); }
  ColorSpace getStrokeColorSpace() { return _colorSpace("/strokecolor"); }
  FirstLineDistance getFirstLineDistanceValueDescription();
  LastLineDistance getLastLineDistanceValueDescription();
  OptionType getMaxLinesType() { return _optionType("/maxlines", false); }
  bool getTextflow() { return _flag("/textflow"); }
  bool getKerning() { return _flag("/kerning"); }
  std::string getTabAlignmentCharacter();

 private:
  std::string _path(const std::string& suffix) const;
  std::string _pcos_get_string(const std::string& suffix);
  double _pcos_get_number(const std::string& suffix);
  std::string _pcos_get_type(const std::string& suffix);
  int _pcos_get_length(const std::string& suffix);
  bool _flag(const std::string& suffix);
  ColorSpace _colorSpace(const std::string& suffix);
  double _colorValue(const std::string& suffix);
  OptionType _optionType(const std::string& suffix, bool autoWhenEmpty);
  template <Enumeration E>
  E _enum(const std::string& suffix, E fallback);

  std::shared_ptr<PdiPage> _page;
  int _index;
  std::map<std::string, double> _numberCache;
  std::map<std::string, std::string> _stringCache;
  std::map<std::string, std::string> _typeCache;
  std::map<std::string, int> _lengthCache;
  std::optional<BlockDim> _blockDim;
  std::optional<BlockProps> _blockProps;
};

}  // namespace kj
