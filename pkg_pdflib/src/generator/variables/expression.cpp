/*
 * Turns expression text into a compact parsed form and evaluates it against a map of named values.
 * The Lexer cuts the whole text into tokens with 1-based columns, ending with one End token. The
 * Parser then appends nodes to a Program by recursive descent and precedence climbing, children
 * before parents, while DepthGuard bounds the recursion and add bounds the tree depth.
 * Expression::parse keeps the finished Program behind a pointer to const. Each evaluate call
 * builds a short-lived Evaluator that walks the nodes from root and looks identifiers up in the
 * caller's context. Every failure is an ExpressionError with a column, and formatExpressionValue
 * gives the log text of a result.
 */
#include "generator/variables/expression.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

namespace kj {

namespace {

// eval dispatches on these kinds: Literal and Identifier are leaves, Negate, Not and BitNot go to
// unaryOf, And, Or, IfNull and Conditional each have their own path, and every other kind falls
// into binaryOf, so a new kind with special evaluation needs its own case there.
enum class NodeKind : std::uint8_t {
  Literal,
  Identifier,
  Negate,
  Not,
  BitNot,
  Multiply,
  Divide,
  Modulo,
  IntDivide,
  Add,
  Subtract,
  ShiftLeft,
  ShiftRight,
  BitAnd,
  BitXor,
  BitOr,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  Equal,
  NotEqual,
  And,
  Or,
  IfNull,
  Conditional,
};

// Binding strength of the binary operators, loosest first; the conditional is looser still.
enum Precedence : int {
  // Zero sits below every real binary level and marks the unary-only and "=" entries; parseBinary
  // rejects these through their empty binary kind before it compares any precedence.
  kNotBinary = 0,
  kIfNull,
  kOr,
  kAnd,
  kEquality,
  kRelational,
  kBitOr,
  kBitXor,
  kBitAnd,
  kShift,
  kAdditive,
  kMultiplicative,
};

// A symbol may carry a binary kind, a unary kind, both ("-"), or neither ("="), and the parser
// checks whichever one the token's position calls for.
struct OperatorSpec {
  std::string_view symbol;
  int precedence;
  std::optional<NodeKind> binary;
  std::optional<NodeKind> unary;
};

// Every operator the lexer knows, longer symbols first so that the longest match wins.
constexpr std::array kOperators{
    OperatorSpec{"~/", kMultiplicative, NodeKind::IntDivide, {}},
    OperatorSpec{"<<", kShift, NodeKind::ShiftLeft, {}},
    OperatorSpec{">>", kShift, NodeKind::ShiftRight, {}},
    OperatorSpec{"<=", kRelational, NodeKind::LessEqual, {}},
    OperatorSpec{">=", kRelational, NodeKind::GreaterEqual, {}},
    OperatorSpec{"==", kEquality, NodeKind::Equal, {}},
    OperatorSpec{"!=", kEquality, NodeKind::NotEqual, {}},
    OperatorSpec{"&&", kAnd, NodeKind::And, {}},
    OperatorSpec{"||", kOr, NodeKind::Or, {}},
    OperatorSpec{"??", kIfNull, NodeKind::IfNull, {}},
    OperatorSpec{"*", kMultiplicative, NodeKind::Multiply, {}},
    OperatorSpec{"/", kMultiplicative, NodeKind::Divide, {}},
    OperatorSpec{"%", kMultiplicative, NodeKind::Modulo, {}},
    OperatorSpec{"+", kAdditive, NodeKind::Add, {}},
    OperatorSpec{"-", kAdditive, NodeKind::Subtract, NodeKind::Negate},
    OperatorSpec{"<", kRelational, NodeKind::Less, {}},
    OperatorSpec{">", kRelational, NodeKind::Greater, {}},
    OperatorSpec{"&", kBitAnd, NodeKind::BitAnd, {}},
    OperatorSpec{"^", kBitXor, NodeKind::BitXor, {}},
    OperatorSpec{"|", kBitOr, NodeKind::BitOr, {}},
    OperatorSpec{"!", kNotBinary, {}, NodeKind::Not},
    OperatorSpec{"~", kNotBinary, {}, NodeKind::BitNot},
    // Not part of the language; lexed so that "a = b" is reported as an unknown operator.
    OperatorSpec{"=", kNotBinary, {}, {}},
};

// Takes the first table entry whose binary or unary kind matches, so Subtract and Negate both
// print as "-"; "?" only appears for kinds with no operator, which fail never reports.
std::string_view symbolOf(NodeKind kind) {
  if (kind == NodeKind::Conditional) return "?:";
  for (const auto& spec : kOperators) {
    if (spec.binary == kind || spec.unary == kind) return spec.symbol;
  }
  return "?";
}

std::string unknownOperator(std::string_view symbol) {
  return "Unknown operator " + std::string(symbol) + " in expression";
}

std::string unknownUnaryOperator(std::string_view symbol) {
  return "Unknown unary operator " + std::string(symbol) + " in expression";
}

std::string atColumn(std::size_t column) { return " at column " + std::to_string(column); }

// ---------------------------------------------------------------------------------------------
// Lexer

enum class TokenType : std::uint8_t { Number, Identifier, Operator, Question, Colon, Open, Close, End };

// An integer literal, or a double one (written with a dot or an exponent). Kept apart from
// ExpressionValue so that tokens and nodes stay trivially copyable.
struct NumberLiteral {
  // Chooses which of the two fields value() reads; the other stays zero.
  bool isInteger = false;
  std::int64_t integer = 0;
  double real = 0;

  ExpressionValue value() const { return isInteger ? ExpressionValue{integer} : ExpressionValue{real}; }
};

struct Token {
  TokenType type;
  // Views into the text being lexed, so tokens live no longer than that string.
  std::string_view text;
  // For End this is the text length plus one, one past the last character.
  std::size_t column;  // 1-based
  // Set only for Operator tokens; the parser dereferences it only after checking the type.
  const OperatorSpec* op = nullptr;
  NumberLiteral number{};
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentifierPart(char c) { return isIdentifierStart(c) || isDigit(c); }
// ASCII whitespace only; any other byte reaches next() and fails there.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Printable ASCII is quoted; any other byte is shown in hex, e.g. a tab (9) gives kHex[0] and
// kHex[9], "byte 0x09", so no control or non-ASCII byte lands in the message.
std::string quoteChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xf];
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : _text(text) {}

  // Always ends with exactly one End token, which the parser uses as a sentinel so peek never
  // reads past the vector.
  std::vector<Token> tokens() {
    std::vector<Token> result;
    while (true) {
      while (_pos < _text.size() && isSpace(_text[_pos])) ++_pos;
      if (_pos == _text.size()) {
        result.push_back({TokenType::End, {}, _pos + 1});
        return result;
      }
      result.push_back(next());
    }
  }

 private:
  Token next() {
    const std::size_t start = _pos;
    const char c = _text[_pos];
    // ".5" starts a number, but a lone "." does not; it falls through to the operator table and is
    // reported as an unexpected character.
    if (isDigit(c) || (c == '.' && _pos + 1 < _text.size() && isDigit(_text[_pos + 1]))) return number();
    if (isIdentifierStart(c)) {
      while (_pos < _text.size() && isIdentifierPart(_text[_pos])) ++_pos;
      return {TokenType::Identifier, _text.substr(start, _pos - start), start + 1};
    }
    static constexpr std::array<std::pair<char, TokenType>, 4> kPunctuation{
        {{'?', TokenType::Question}, {':', TokenType::Colon}, {'(', TokenType::Open}, {')', TokenType::Close}}};
    // "??" is an operator; a single "?" opens a conditional.
    if (_text.substr(_pos, 2) != "??") {
      // Checked before the operator table, so '?', ':', '(' and ')' never become Operator tokens.
      for (const auto& [ch, type] : kPunctuation) {
        if (c == ch) {
          ++_pos;
          return {type, _text.substr(start, 1), start + 1};
        }
      }
    }
    // The first match in table order wins, and two-character symbols are listed first: "a<=b"
    // gives "<=", not "<" followed by "=".
    for (const auto& spec : kOperators) {
      if (_text.substr(_pos, spec.symbol.size()) == spec.symbol) {
        _pos += spec.symbol.size();
        return {TokenType::Operator, spec.symbol, start + 1, &spec};
      }
    }
    throw ExpressionError("Unexpected character " + quoteChar(c) + atColumn(start + 1) + " of expression", start + 1);
  }

  // digits [. digits] [e [+-] digits], or . digits [...]; a letter, digit or dot right after it is
  // an error rather than the start of the next token ("10mm", "1.2.3").
  Token number() {
    const std::size_t start = _pos;
    bool isDouble = false;
    bool wellFormed = true;
    const auto digits = [this] {
      const std::size_t from = _pos;
      while (_pos < _text.size() && isDigit(_text[_pos])) ++_pos;
      return _pos > from;
    };
    // May match nothing, as for ".5", where the dot comes next.
    digits();
    if (_pos < _text.size() && _text[_pos] == '.') {
      ++_pos;
      isDouble = true;
      // A dot with no digits after it, as in "1.", makes the literal malformed.
      wellFormed = digits();
    }
    // Skipped once the literal is already malformed, so "1.e5" is reported as a whole rather than
    // parsed further.
    if (wellFormed && _pos < _text.size() && (_text[_pos] == 'e' || _text[_pos] == 'E')) {
      ++_pos;
      isDouble = true;
      if (_pos < _text.size() && (_text[_pos] == '+' || _text[_pos] == '-')) ++_pos;
      wellFormed = digits();
    }
    // Takes the trailing letters, digits and dots into the literal, so the message names all of
    // it, e.g. "Malformed number '10mm'".
    while (_pos < _text.size() && (isIdentifierPart(_text[_pos]) || _text[_pos] == '.')) {
      ++_pos;
      wellFormed = false;
    }
    const std::string_view literal = _text.substr(start, _pos - start);
    const std::size_t column = start + 1;
    if (!wellFormed) {
      throw ExpressionError("Malformed number '" + std::string(literal) + "'" + atColumn(column), column);
    }
    Token token{TokenType::Number, literal, column};
    const char* first = literal.data();
    const char* last = first + literal.size();
    std::from_chars_result parsed{};
    // The dot and exponent checks above fix the literal's shape, so from_chars consumes all of it
    // unless the value is out of range, e.g. "1e400".
    if (isDouble) {
      parsed = std::from_chars(first, last, token.number.real);
    } else {
      token.number.isInteger = true;
      // "9223372036854775808" does not fit and fails below; a negative literal is Negate applied
      // to a positive one, so the int64 minimum cannot be written as a literal.
      parsed = std::from_chars(first, last, token.number.integer);
    }
    if (parsed.ec != std::errc{} || parsed.ptr != last) {
      throw ExpressionError("Number '" + std::string(literal) + "'" + atColumn(column) + " is out of range", column);
    }
    return token;
  }

  std::string_view _text;
  std::size_t _pos = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parsed form: a flat node array, children before parents, so that copies and destruction never
// recurse.

struct Expression::Program {
  // Unused child slots stay -1; depth is one more than the deepest child, so a leaf has depth 1.
  struct Node {
    NodeKind kind;
    std::uint32_t column;
    std::uint32_t depth;
    std::int32_t a = -1;     // operand, left operand or condition
    std::int32_t b = -1;     // right operand or "then" branch
    std::int32_t c = -1;     // "else" branch
    std::uint32_t name = 0;  // index into identifiers for Identifier nodes
    NumberLiteral literal{};
  };

  // The tokens view this copy while parsing; text() returns it afterwards.
  std::string text;
  std::vector<Node> nodes;
  // Each name once, in order of first appearance, as nameIndex keeps it.
  std::vector<std::string> identifiers;
  std::int32_t root = -1;
};

namespace {

using Program = Expression::Program;
using Node = Program::Node;

std::string tooDeep(std::size_t column) {
  return "Expression is nested too deeply" + atColumn(column) + " (more than " + std::to_string(Expression::maxDepth) +
         " levels)";
}

std::string describeToken(const Token& token) {
  if (token.type == TokenType::End) return "end of expression";
  return "'" + std::string(token.text) + "'" + atColumn(token.column);
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, Program& program) : _tokens(std::move(tokens)), _program(program) {}

  // An empty text is refused with column 0. Anything left after a complete expression is an error:
  // a stray ')' gets its own message, and something like "a : b" gives "Unexpected ':' at column
  // 3".
  std::int32_t parseAll() {
    if (peek().type == TokenType::End) throw ExpressionError("Empty expression", 0);
    const std::int32_t root = parseConditional();
    const Token& rest = peek();
    if (rest.type == TokenType::Close) {
      throw ExpressionError("Unmatched ')'" + atColumn(rest.column), rest.column);
    }
    if (rest.type != TokenType::End) {
      throw ExpressionError("Unexpected " + describeToken(rest), rest.column);
    }
    return root;
  }

 private:
  // Counts every recursive step of the descent (a parenthesis costs two, an operator of higher
  // precedence one) so that hostile nesting fails cleanly long before the stack runs out.
  class DepthGuard {
   public:
    // Increments on entry and decrements in the destructor, so the count stays correct when a
    // deeper call throws; the error names the column where the deeper nesting starts.
    DepthGuard(Parser& parser, const Token& at) : _parser(parser) {
      if (++_parser._depth > Expression::maxDepth) {
        throw ExpressionError(tooDeep(at.column), at.column);
      }
    }
    ~DepthGuard() { --_parser._depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Parser& _parser;
  };

  // Never runs past the vector, because the End token is consumed only by parsePrimary, which then
  // throws.
  const Token& peek() const { return _tokens[_pos]; }
  const Token& take() { return _tokens[_pos++]; }

  // Bounds the tree as well as the recursion. A chain like "a+a+...+a" is built in a loop with
  // flat recursion, but each '+' adds a level: k operators give depth k+1, so 256 operators exceed
  // maxDepth and fail. This also limits eval's recursion.
  std::int32_t add(Node node, std::initializer_list<std::int32_t> children) {
    std::uint32_t depth = 0;
    for (const std::int32_t child : children)
      depth = std::max(depth, _program.nodes[static_cast<std::size_t>(child)].depth);
    node.depth = depth + 1;
    if (node.depth > Expression::maxDepth) {
      throw ExpressionError(tooDeep(node.column), node.column);
    }
    _program.nodes.push_back(node);
    return static_cast<std::int32_t>(_program.nodes.size() - 1);
  }

  // Fits because parse refuses texts of INT32_MAX bytes or more.
  static std::uint32_t column32(const Token& token) { return static_cast<std::uint32_t>(token.column); }

  // condition ? then : else, right-associative; the condition is any "??" expression.
  std::int32_t parseConditional() {
    const DepthGuard guard(*this, peek());
    const std::int32_t condition = parseBinary(kIfNull);
    // Without a '?' no node is added; the condition's own index is returned.
    if (peek().type != TokenType::Question) return condition;
    const Token& question = take();
    // A full conditional is allowed between '?' and ':', so "a ? b ? c : d : e" nests inside the
    // then branch.
    const std::int32_t then = parseConditional();
    if (peek().type != TokenType::Colon) {
      throw ExpressionError(
          "Expected ':' of the conditional" + atColumn(question.column) + ", found " + describeToken(peek()),
          peek().column);
    }
    take();
    // Recursing for the else branch gives right associativity: "a ? b : c ? d : e" is a ? b : (c ?
    // d : e).
    const std::int32_t otherwise = parseConditional();
    Node node{NodeKind::Conditional, column32(question), 0, condition, then, otherwise};
    return add(node, {condition, then, otherwise});
  }

  // Precedence climbing; every binary operator is left-associative.
  std::int32_t parseBinary(int minPrecedence) {
    const DepthGuard guard(*this, peek());
    std::int32_t left = parseUnary();
    while (true) {
      const Token& token = peek();
      // A value right after a value is an error rather than the end of the operand; '?', ':', ')'
      // and End end it and go back to the caller.
      switch (token.type) {
        case TokenType::Operator:
          break;
        case TokenType::Number:
        case TokenType::Identifier:
        case TokenType::Open:
          throw ExpressionError("Expected an operator before " + describeToken(token), token.column);
        default:
          return left;
      }
      const OperatorSpec& spec = *token.op;
      // A unary-only or unknown symbol in binary position fails at any precedence, e.g. "a ! b"
      // gives "Unknown operator ! in expression".
      if (!spec.binary) throw ExpressionError(unknownOperator(spec.symbol), token.column);
      // A looser operator is left for the caller, who will take it at its own level.
      if (spec.precedence < minPrecedence) return left;
      take();
      // Raising the minimum by one gives left associativity. "8 - 3 - 2": the inner call gets 3
      // and stops at the second '-' (10 < 11), this loop builds 8-3, then takes "- 2", giving
      // (8-3)-2 = 3.
      const std::int32_t right = parseBinary(spec.precedence + 1);
      Node node{*spec.binary, column32(token), 0, left, right};
      left = add(node, {left, right});
    }
  }

  std::int32_t parseUnary() {
    const Token& token = peek();
    // Unary operators bind tighter than every binary one: "-a * b" is (-a) * b.
    if (token.type != TokenType::Operator) return parsePrimary();
    if (!token.op->unary) throw ExpressionError(unknownUnaryOperator(token.op->symbol), token.column);
    // Guarded only after the symbol is accepted, so each stacked unary operator costs one level;
    // "+5" fails as an unknown unary operator.
    const DepthGuard guard(*this, token);
    take();
    const std::int32_t operand = parseUnary();
    Node node{*token.op->unary, column32(token), 0, operand};
    return add(node, {operand});
  }

  std::int32_t parsePrimary() {
    // Taken unconditionally; every branch either uses the token or throws.
    const Token& token = take();
    switch (token.type) {
      case TokenType::Number: {
        Node node{NodeKind::Literal, column32(token), 0};
        node.literal = token.number;
        return add(node, {});
      }
      case TokenType::Identifier: {
        Node node{NodeKind::Identifier, column32(token), 0};
        node.name = nameIndex(token.text);
        return add(node, {});
      }
      // Parentheses add no node, so they cost recursion depth (two guards) but no tree depth.
      case TokenType::Open: {
        const std::int32_t inner = parseConditional();
        if (peek().type != TokenType::Close) {
          throw ExpressionError("Missing ')' for '('" + atColumn(token.column) + ", found " + describeToken(peek()),
                                peek().column);
        }
        take();
        return inner;
      }
      // E.g. "a +" fails here with the column one past the end.
      case TokenType::End:
        throw ExpressionError("Expression ends where a value is expected", token.column);
      default:
        throw ExpressionError("Expected a value, found " + describeToken(token), token.column);
    }
  }

  // A linear search keeps the list free of duplicates and in first-appearance order, which
  // identifiers() exposes.
  std::uint32_t nameIndex(std::string_view name) {
    auto& names = _program.identifiers;
    const auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end()) return static_cast<std::uint32_t>(found - names.begin());
    names.emplace_back(name);
    return static_cast<std::uint32_t>(names.size() - 1);
  }

  std::vector<Token> _tokens;
  std::size_t _pos = 0;
  // Current recursion count, raised and lowered only by DepthGuard.
  std::size_t _depth = 0;
  Program& _program;
};

// ---------------------------------------------------------------------------------------------
// Evaluation

bool isNothing(const ExpressionValue& v) { return std::holds_alternative<std::monostate>(v); }
bool isNumber(const ExpressionValue& v) {
  return std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v);
}
// Callers check isNumber first; an int64 above 2^53 may round in the conversion.
double asDouble(const ExpressionValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return std::get<double>(v);
}

// Indexed by variant position, so the names must stay in the order of ExpressionValue's
// alternatives.
std::string_view typeName(const ExpressionValue& v) {
  static constexpr std::array<std::string_view, std::variant_size_v<ExpressionValue>> kNames{
      "nothing", "a boolean", "an integer", "a double", "a text"};
  return kNames[v.index()];
}

bool equals(const ExpressionValue& l, const ExpressionValue& r) {
  const auto* li = std::get_if<std::int64_t>(&l);
  const auto* ri = std::get_if<std::int64_t>(&r);
  if (li && ri) return *li == *ri;
  // Mixed integer and double compare as doubles: 1 == 1.0 is true.
  if (isNumber(l) && isNumber(r)) return asDouble(l) == asDouble(r);
  // Different alternatives are never equal here, so 1 == true is false; nothing equals nothing,
  // and texts compare by content.
  return l == r;
}

// 2^63, the first whole double outside the int64 range.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Holds only references and lives for one evaluate call; the context is not copied.
class Evaluator {
 public:
  Evaluator(const Program& program, const ExpressionContext& context) : _program(program), _context(context) {}

  // The recursion runs through eval and the small *Of steps only; the operators themselves are
  // applied in separate frames, so each level of nesting costs little stack.
  ExpressionValue eval(std::int32_t index) const {
    // Recursion depth follows node depth, which parsing caps at maxDepth.
    const Node& node = _program.nodes[static_cast<std::size_t>(index)];
    switch (node.kind) {
      case NodeKind::Literal:
        return node.literal.value();
      case NodeKind::Identifier:
        return lookup(node);
      case NodeKind::Negate:
      case NodeKind::Not:
      case NodeKind::BitNot:
        return unaryOf(node);
      case NodeKind::And:
      case NodeKind::Or:
        return logicalOf(node);
      case NodeKind::IfNull:
        return ifNullOf(node);
      case NodeKind::Conditional:
        return conditionalOf(node);
      default:
        return binaryOf(node);
    }
  }

 private:
  // The transparent comparator finds the std::string key; a missing name yields nothing rather
  // than an error.
  [[gnu::noinline]] ExpressionValue lookup(const Node& node) const {
    const auto found = _context.find(_program.identifiers[node.name]);
    return found == _context.end() ? ExpressionValue{} : found->second;
  }

  [[gnu::noinline]] ExpressionValue unaryOf(const Node& node) const { return unary(node, eval(node.a)); }

  // Short-circuits on the left value. "false && x" returns false without evaluating or
  // type-checking x, and "true || missing" is true; a result is always a bool.
  [[gnu::noinline]] ExpressionValue logicalOf(const Node& node) const {
    const bool left = requireBool(node, node.a, eval(node.a));
    if (left == (node.kind == NodeKind::Or)) return left;
    return requireBool(node, node.b, eval(node.b));
  }

  [[gnu::noinline]] ExpressionValue ifNullOf(const Node& node) const {
    ExpressionValue left = eval(node.a);
    return isNothing(left) ? eval(node.b) : left;
  }

  // Only the chosen branch is evaluated, and the two branches may yield different types.
  [[gnu::noinline]] ExpressionValue conditionalOf(const Node& node) const {
    return requireBool(node, node.a, eval(node.a)) ? eval(node.b) : eval(node.c);
  }

  // Both operands are always evaluated, left first.
  [[gnu::noinline]] ExpressionValue binaryOf(const Node& node) const {
    const ExpressionValue left = eval(node.a);
    return binary(node, left, eval(node.b));
  }

  // Builds messages like "Operator ~/ at column 5 divides by zero".
  [[noreturn]] void fail(const Node& node, const std::string& what) const {
    throw ExpressionError("Operator " + std::string(symbolOf(node.kind)) + atColumn(node.column) + " " + what,
                          node.column);
  }

  // "(page_widht is not in the context)" helps more than "nothing" alone.
  [[noreturn]] void failNothing(const Node& node, std::int32_t operand) const {
    const Node& source = _program.nodes[static_cast<std::size_t>(operand)];
    std::string why = "cannot be applied to nothing";
    // Names the identifier only when the operand is itself an identifier; a nothing that comes
    // from a larger sub-expression gets the plain message.
    if (source.kind == NodeKind::Identifier) {
      why += " (" + _program.identifiers[source.name] + " is not in the context)";
    }
    fail(node, why);
  }

  [[noreturn]] void failTypes(const Node& node, const ExpressionValue& l, const ExpressionValue& r) const {
    fail(node, "cannot be applied to " + std::string(typeName(l)) + " and " + std::string(typeName(r)));
  }

  // No truthiness: 0, 1 and texts are rejected like any other non-boolean.
  [[gnu::noinline]] bool requireBool(const Node& node, std::int32_t operand, const ExpressionValue& v) const {
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (isNothing(v)) failNothing(node, operand);
    fail(node, "needs a boolean, not " + std::string(typeName(v)));
  }

  [[gnu::noinline]] ExpressionValue unary(const Node& node, const ExpressionValue& v) const {
    if (isNothing(v)) failNothing(node, node.a);
    const auto* i = std::get_if<std::int64_t>(&v);
    switch (node.kind) {
      case NodeKind::Negate:
        if (i) {
          // Negating the int64 minimum has no int64 result; that value can come from the context
          // or a computation, never from a literal.
          if (*i == std::numeric_limits<std::int64_t>::min()) fail(node, "overflows the integer range");
          return -*i;
        }
        if (const auto* d = std::get_if<double>(&v)) return -*d;
        break;
      case NodeKind::Not:
        if (const auto* b = std::get_if<bool>(&v)) return !*b;
        break;
      default:  // BitNot
        if (i) return ~*i;
        break;
    }
    fail(node, "cannot be applied to " + std::string(typeName(v)));
  }

  // Equality is handled first, so it alone accepts nothing; every operator after that requires
  // both operands to be present.
  [[gnu::noinline]] ExpressionValue binary(const Node& node, const ExpressionValue& l, const ExpressionValue& r) const {
    if (node.kind == NodeKind::Equal) return equals(l, r);
    if (node.kind == NodeKind::NotEqual) return !equals(l, r);
    if (isNothing(l)) failNothing(node, node.a);
    if (isNothing(r)) failNothing(node, node.b);
    const auto* li = std::get_if<std::int64_t>(&l);
    const auto* ri = std::get_if<std::int64_t>(&r);
    if (li && ri) return integers(node, *li, *ri);
    // Any integer meeting a double goes the double way: "1 + 2.5" gives 3.5.
    if (isNumber(l) && isNumber(r)) return doubles(node, l, r, asDouble(l), asDouble(r));
    // Texts join only with '+'; "a" + 1 fails with "cannot be applied to a text and an integer",
    // and comparing texts with '<' fails as well.
    if (node.kind == NodeKind::Add) {
      const auto* ls = std::get_if<std::string>(&l);
      const auto* rs = std::get_if<std::string>(&r);
      if (ls && rs) return *ls + *rs;
    }
    failTypes(node, l, r);
  }

  ExpressionValue integers(const Node& node, std::int64_t l, std::int64_t r) const {
    std::int64_t result = 0;
    switch (node.kind) {
      case NodeKind::Add:
        if (__builtin_add_overflow(l, r, &result)) fail(node, "overflows the integer range");
        return result;
      case NodeKind::Subtract:
        if (__builtin_sub_overflow(l, r, &result)) fail(node, "overflows the integer range");
        return result;
      case NodeKind::Multiply:
        if (__builtin_mul_overflow(l, r, &result)) fail(node, "overflows the integer range");
        return result;
      case NodeKind::Divide:
        // Always a double result: "7 / 2" is 3.5, and a zero divisor gives an infinity or NaN
        // rather than an error.
        return static_cast<double>(l) / static_cast<double>(r);
      case NodeKind::Modulo: {
        if (r == 0) fail(node, "divides by zero");
        if (r == -1) return std::int64_t{0};  // INT64_MIN % -1 would trap
        // Euclidean: never negative, whatever the signs.
        const std::int64_t m = l % r;
        if (m >= 0) return m;
        // Worked signs: -7 % 3 gives m = -1, then -1 + 3 = 2; -7 % -3 gives -1 - (-3) = 2; 7 % -3
        // keeps 1.
        return r > 0 ? m + r : m - r;
      }
      case NodeKind::IntDivide:
        if (r == 0) fail(node, "divides by zero");
        if (l == std::numeric_limits<std::int64_t>::min() && r == -1) fail(node, "overflows the integer range");
        // E.g. -7 ~/ 2 is -3.
        return l / r;  // truncates toward zero
      case NodeKind::ShiftLeft:
        if (r < 0) fail(node, "needs a non-negative shift count");
        // A C++ shift by 64 or more bits is undefined, so counts past the width are answered here:
        // every bit has left.
        if (r >= 64) return std::int64_t{0};
        // Shift the bit pattern: bits moved out are dropped, as for any 64-bit shift.
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(l) << r);
      case NodeKind::ShiftRight:
        if (r < 0) fail(node, "needs a non-negative shift count");
        // Every bit becomes the sign bit, giving -1 or 0.
        if (r >= 64) return std::int64_t{l < 0 ? -1 : 0};
        return l >> r;  // arithmetic shift
      case NodeKind::BitAnd:
        return l & r;
      case NodeKind::BitXor:
        return l ^ r;
      case NodeKind::BitOr:
        return l | r;
      case NodeKind::Less:
        return l < r;
      case NodeKind::LessEqual:
        return l <= r;
      case NodeKind::Greater:
        return l > r;
      case NodeKind::GreaterEqual:
        return l >= r;
      default:
        fail(node, "is not an arithmetic operator");
    }
  }

  // lv and rv are used only to name the operand types in the error message.
  ExpressionValue doubles(const Node& node, const ExpressionValue& lv, const ExpressionValue& rv, double l,
                          double r) const {
    switch (node.kind) {
      case NodeKind::Add:
        return l + r;
      case NodeKind::Subtract:
        return l - r;
      case NodeKind::Multiply:
        return l * r;
      case NodeKind::Divide:
        return l / r;
      case NodeKind::Modulo: {
        // A zero divisor gives NaN here, unlike the integer case, which fails.
        if (r == 0) return std::numeric_limits<double>::quiet_NaN();
        const double m = std::fmod(l, r);
        // fmod takes the sign of l, e.g. -7.5 % 2 gives -1.5, then 0.5; a NaN remainder fails the
        // m < 0 test and is returned as is.
        if (!(m < 0)) return m;
        return r > 0 ? m + r : m - r;
      }
      case NodeKind::IntDivide: {
        // E.g. 7.5 ~/ 2 gives 3, an integer; 1.0 ~/ 0 gives an infinity, which the next check
        // rejects with "gives Infinity, which is not an integer".
        const double q = std::trunc(l / r);
        if (!std::isfinite(q)) fail(node, "gives " + formatExpressionValue(q) + ", which is not an integer");
        // -2^63 itself is exactly representable and allowed; 2^63 is not.
        if (q < -kTwoTo63 || q >= kTwoTo63) fail(node, "overflows the integer range");
        return static_cast<std::int64_t>(q);
      }
      case NodeKind::Less:
        return l < r;
      case NodeKind::LessEqual:
        return l <= r;
      case NodeKind::Greater:
        return l > r;
      case NodeKind::GreaterEqual:
        return l >= r;
      default:  // shifts and bitwise operators
        fail(node, "needs integers, not " + std::string(typeName(lv)) + " and " + std::string(typeName(rv)));
    }
  }

  const Program& _program;
  const ExpressionContext& _context;
};

// Shortest round-trip digits, laid out as the system prints doubles: plain notation with at least
// one decimal between 1e-7 and 1e21, exponent notation outside.
std::string formatDouble(double value) {
  // NaN, the infinities and zeros (keeping the sign of -0.0) are spelled out first, since the
  // digit layout below needs a nonzero finite value.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  std::array<char, 64> buffer{};
  const auto written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value), std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponentText = scientific.substr(e + 1);
  // Skips '+' because from_chars does not accept a leading plus sign for integers.
  std::from_chars(exponentText.data() + (exponentText[0] == '+' ? 1 : 0), exponentText.data() + exponentText.size(),
                  exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // position of the decimal point relative to the digits
  std::string out = value < 0 ? "-" : "";
  // 1234.5 prints as "1.2345e+03": digits "12345", k = 5, n = 4, so the second branch gives
  // "1234.5". 100 gives digits "1", n = 3, hence "100.0"; 0.00012 gives n = -3, hence "0.00012";
  // 1e21 gives n = 22, hence "1e+21"; 1e-7 gives n = -6, hence "1e-7".
  if (k <= n && n <= 21) {
    out += digits + std::string(static_cast<std::size_t>(n - k), '0') + ".0";
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += (n - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(n - 1));
  }
  return out;
}

}  // namespace

std::string formatExpressionValue(const ExpressionValue& value) {
  struct Formatter {
    // Texts are returned unquoted, so the text "null" and nothing print alike.
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return formatDouble(d); }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(Formatter{}, value);
}

ExpressionError::ExpressionError(const std::string& message, std::size_t column)
    : std::runtime_error(message), _column(column) {}

Expression::Expression(std::shared_ptr<const Program> program) : _program(std::move(program)) {}

// Lexing finishes before parsing starts, so a bad character or malformed number anywhere is
// reported before any syntax error.
Expression Expression::parse(std::string_view text) {
  // Node indices and columns are 32-bit.
  if (text.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw ExpressionError("Expression of " + std::to_string(text.size()) + " bytes is too long", 0);
  }
  auto program = std::make_shared<Program>();
  // Stored before lexing because the tokens and error texts refer to this copy; it is kept for
  // text().
  program->text = std::string(text);
  Parser parser(Lexer(program->text).tokens(), *program);
  program->root = parser.parseAll();
  // From here on the Program is reached only through a pointer to const and is shared by copies of
  // the Expression.
  return Expression(std::move(program));
}

ExpressionValue Expression::evaluate(const ExpressionContext& context) const {
  // A fresh Evaluator per call; calls share only the const Program and read the caller's context.
  return Evaluator(*_program, context).eval(_program->root);
}

const std::vector<std::string>& Expression::identifiers() const noexcept { return _program->identifiers; }

const std::string& Expression::text() const noexcept { return _program->text; }

}  // namespace kj
