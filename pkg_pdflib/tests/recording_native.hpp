#pragma once
// A recording function table for both native libraries: every entry point logs its call as text
// ("PDF_set_option(textformat=utf8)") and returns a scripted result (0, 0.0 or "" by default; an
// unscripted PDF_locate_resource finds a file under its name as given, as with no search path).
// Errors can be raised on a named function; they behave like the engine's: readable through
// *_get_errnum/errmsg/apiname until the next call.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "kj/pdflib/native_library.hpp"

namespace kj::testing {

struct Recorder {
  std::vector<std::string> calls;
  // Results returned by the next calls of a function, in order, as text.
  std::map<std::string, std::deque<std::string>> results;
  // The next call of `raiseOn` records this error.
  std::string raiseOn;
  int raiseErrnum = 0;
  std::string raiseMessage;

  // State the fakes keep between calls.
  int errnum = 0;
  std::string errmsg;
  std::string apiname;
  std::string returned;

  void reset() { *this = Recorder(); }
  // Calls recorded so far whose text begins with `prefix`.
  std::vector<std::string> callsOf(const std::string& prefix) const;
  std::size_t count(const std::string& prefix) const { return callsOf(prefix).size(); }
};

Recorder& recorder();

// Resolves PDF_* and PLOP_* names to the recording fakes.
SymbolResolver recordingResolver();

}  // namespace kj::testing
