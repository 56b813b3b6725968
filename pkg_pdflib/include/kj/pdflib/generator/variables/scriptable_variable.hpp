#pragma once
// Turns an attribute value into a number or an option list when its token is played. Values
// may be numbers, numeric texts, arithmetic expressions over named values (page size, unit
// factors, metrics the library reports for fonts, images, textflows, matchboxes and the master
// and template pages) or functions of the controller and those values.
//
// The named values (the context) are built lazily, once per ScriptableVariable: a plain number
// never queries the library, and an expression queries only the families its text names.
#include <optional>
#include <string>
#include <string_view>

#include "generator/variables/expression.hpp"
#include "kj/pdflib_enums/token_value.hpp"

namespace kj {

class ScriptController;

class ScriptableVariable {
 public:
  explicit ScriptableVariable(ScriptController& controller) : _controller(&controller) {}

  // null -> 0; numbers and numeric texts as they are; other texts as expressions; functions
  // called with the controller and the full context. Rounded to six decimals.
  double getDouble(const TokenValue& value);
  // null -> ""; texts with white space trimmed and inner runs collapsed; functions must give
  // a text.
  std::string getOptions(const TokenValue& value);
  // The fixed variables and every query family.
  const ExpressionContext& getContext();
  // The value of an expression, or nothing when it evaluates to nothing. Syntax and evaluation
  // errors throw ExpressionError; a text or boolean result throws std::runtime_error.
  std::optional<double> _tryDoubleExpression(std::string_view text);

  // The query families; each adds its names to map.
  void _queryPage(ExpressionContext& map);
  void _queryFonts(ExpressionContext& map);
  void _queryImages(ExpressionContext& map);
  void _queryTextflows(ExpressionContext& map);
  void _queryMatchboxes(ExpressionContext& map);
  void _queryMasterpage(ExpressionContext& map);
  void _queryTemplatepage(ExpressionContext& map);

  static constexpr double point = 0.35277777777777775;      // millimetres per point
  static constexpr double pointsPerMm = 2.834645669291339;  // points per millimetre

 private:
  void _addFixed(ExpressionContext& map);
  TokenMap _contextAsTokenMap();

  ScriptController* _controller;
  ExpressionContext _variables;
};

}  // namespace kj
