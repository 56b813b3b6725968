#pragma once
// Playback of a token and its subtree: a begin step, the children in order (each with its parent
// link set while it plays), an end step. Also the file name rules every token shares.
#include <string>
#include <string_view>

#include "kj/pdflib_interfaces/itoken.hpp"

namespace kj {

class TokenPlayer {
 public:
  virtual ~TokenPlayer() = default;

  // The tree node this player plays.
  virtual IToken& self() = 0;

  // Plays this token and its subtree. The walk keeps its own stack, so trees read from files
  // can be of any depth. An error stops the walk where it happened: no further steps run and
  // the parent links on the failing path stay set.
  virtual void doPlay();
  virtual void onBegin() {}
  virtual void onEnd() {}

  // Strips a "prefix@", turns a backslashed name with "/" into a backslashed one, gives a
  // "\...$..." share name its second backslash, percent-decodes (a failed decoding keeps the
  // name) and removes backslash escapes.
  static std::string doCleanFilename(std::string_view name);
};

// The player side of a token of the tree; an error naming the kind when it is a data token.
TokenPlayer& asPlayer(IToken& token);

// Whether a kind's file names always end in ".pdf" (Loadmasterpage, Mergepdf, Pdf,
// Templateblock).
bool forcesPdfExtension(TokenType kind);

// A file name attribute resolved against the base path: "./x" and ".x" are taken relative to
// basePath when it is set; with pdfExtension the part from the last "." on becomes ".pdf"; the
// result is cleaned with doCleanFilename.
std::string resolveAgainstBasePath(std::string_view name, std::string_view basePath, bool pdfExtension);

// Where a page stands among the Page siblings under its parent: number from 1, count at least 1
// (ScriptController::pagePosition).
struct PagePosition {
  int number = 1;
  int count = 1;
  // 100 / count * number, rounded half up.
  int percentage() const;
};

}  // namespace kj
