/*
 * Plays a token tree depth first, and cleans and resolves the file names that tokens refer to.
 * doPlay calls onBegin on each token before its children and onEnd after them, sets each child's
 * parent only while it is being played, and empties the document entries of pages already played.
 * File names are cut after an "@", given backslash forms, percent-decoded and unescaped;
 * resolveAgainstBasePath also puts a leading "." under a base path and can force a .pdf extension.
 */
#include "kj/pdflib/generator/mixins/token_player.hpp"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kj {

TokenPlayer& asPlayer(IToken& token) {
  // Throws logic_error, naming the token type, for tokens that are not TokenPlayers.
  if (auto* player = dynamic_cast<TokenPlayer*>(&token)) return *player;
  throw std::logic_error(toString(token.type()) + " is not a playable token");
}

void TokenPlayer::doPlay() {
  struct Frame {
    IToken* token;
    TokenPlayer* player;
    std::size_t next;
  };
  onBegin();
  // An explicit stack replaces recursion; next is the index of the next child to enter.
  std::vector<Frame> stack{{&self(), this, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const TokenChildren& children = top.token->children();
    if (top.next < children.size()) {
      IToken& child = *children[top.next++];
      TokenPlayer& player = asPlayer(child);
      // The parent is set before onBegin, so onBegin already sees it.
      child.setParent(top.token);
      player.onBegin();
      stack.push_back({&child, &player, 0});
      continue;
    }
    top.player->onEnd();
    IToken* finished = top.token;
    stack.pop_back();
    // The root keeps its parent, and its entry is never reset.
    if (stack.empty()) break;
    finished->setParent(nullptr);
    // A played page of a document is not needed again (its page is written): its entry is left
    // empty, so a stack holds only the pages to come. An empty entry of a document is such a page.
    if (finished->type() == TokenType::Page && stack.back().token->type() == TokenType::Document) {
      // next - 1 is the index of the page just finished, because next was advanced when that page
      // was entered.
      const_cast<TokenChildren&>(stack.back().token->children())[stack.back().next - 1].reset();
    }
  }
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts lead bytes below 0x80, 0xC2–0xDF, 0xE0–0xEF and 0xF0–0xF4, each followed by zero to
// three bytes of the form 10xxxxxx; a sequence cut off at the end fails.
bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto lead = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    if (lead < 0x80)
      extra = 0;
    else if (lead >= 0xC2 && lead <= 0xDF)
      extra = 1;
    else if (lead >= 0xE0 && lead <= 0xEF)
      extra = 2;
    else if (lead >= 0xF0 && lead <= 0xF4)
      extra = 3;
    else
      return false;
    if (i + extra >= s.size() && extra > 0) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// RFC 3986 percent-decoding of a URI component into UTF-8; nothing when a "%" is not followed
// by two hexadecimal digits or the bytes are not UTF-8.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: "a%4" fails, while "a%41" gives "a" followed by the
    // byte 0x41.
    if (i + 2 >= s.size()) return std::nullopt;
    int high = hexDigit(s[i + 1]);
    int low = hexDigit(s[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

std::string TokenPlayer::doCleanFilename(std::string_view input) {
  std::string name(input);
  // Everything up to and including the first "@" is dropped.
  if (auto at = name.find('@'); at != std::string::npos) name = name.substr(at + 1);
  // In a name that starts with a backslash, every "/" becomes "\".
  if (name.starts_with('\\')) replaceAll(name, "/", "\\");
  // A single leading backslash in a name that contains "$" is doubled; a name that already starts
  // with two is left as it is.
  if (name.starts_with('\\') && name.find('$') != std::string::npos && !name.starts_with("\\\\")) {
    name.insert(0, 1, '\\');
  }
  std::optional<std::string> decoded = percentDecode(name);
  // When decoding fails, the name is returned with the changes above but still encoded and
  // escaped.
  if (!decoded) return name;
  // "%" is listed twice: a name such as "\%%" loses both escapes.
  for (char escaped : std::string_view("+%&,:;=?@<>#%$")) {
    // Escapes are removed after decoding, so "a%5C%26b" decodes to "a\&b" and then becomes "a&b".
    const char pair[] = {'\\', escaped, '\0'};
    replaceAll(*decoded, pair, std::string(1, escaped));
  }
  return *decoded;
}

bool forcesPdfExtension(TokenType kind) {
  switch (kind) {
    case TokenType::Loadmasterpage:
    case TokenType::Mergepdf:
    case TokenType::Pdf:
    case TokenType::Templateblock:
      return true;
    default:
      return false;
  }
}

// Example: the name "./a.docx" with the base "/in/" gives "/in/a.docx", without a doubled slash,
// and then "/in/a.pdf" when pdfExtension is set.
std::string resolveAgainstBasePath(std::string_view name, std::string_view basePath, bool pdfExtension) {
  std::string resolved(name);
  if (resolved.starts_with('.') && !basePath.empty()) {
    std::string_view rest = name.substr(1);
    if (rest.starts_with('/') && basePath.ends_with('/')) rest.remove_prefix(1);
    resolved = std::string(basePath) + std::string(rest);
  }
  if (pdfExtension) {
    // Only the text from the last dot on is replaced; a name without a dot is left as it is.
    if (auto dot = resolved.rfind('.'); dot != std::string::npos) resolved = resolved.substr(0, dot) + ".pdf";
  }
  return TokenPlayer::doCleanFilename(resolved);
}

// Rounds half up: page 3 of 8 gives 37.5 + 0.5, floored to 38. pagePosition keeps count at least
// 1.
int PagePosition::percentage() const { return static_cast<int>(std::floor(100.0 / count * number + 0.5)); }

}  // namespace kj
