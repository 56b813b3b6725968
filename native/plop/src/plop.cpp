// The exported PLOP functions. Documents are read with the PDF engine's pCOS evaluator; every
// function catches its exceptions at the boundary, records them as the object's error and
// returns its failure value.
#include "plop.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kj/pdfengine/c_boundary.hpp"
#include "kj/pdfengine/error.hpp"
#include "kj/pdfengine/options.hpp"
#include "kj/pdfengine/pdf_reader.hpp"

namespace {

using kj::pdfengine::EngineError;
using kj::pdfengine::ErrorCode;
using kj::pdfengine::Options;
using kj::pdfengine::OptionTable;
using kj::pdfengine::OptionType;
using kj::pdfengine::PcosDocument;

constexpr const char* kVersion = "5.4.2";

}  // namespace

// Handles are indexes into documents; closing resets the slot instead of erasing it, so no handle
// number is ever reused and later handles keep their index.
struct PLOP_s {
  std::vector<std::shared_ptr<PcosDocument>> documents;  // a closed handle keeps its empty slot
  int errnum = 0;
  std::string errmsg;
  std::string apiname;
  std::string returned;  // the last string handed out

  // Rejects negative, out-of-range and closed handles alike: with two documents open and handle 0
  // closed, document(0) throws BadHandle while document(1) still works.
  PcosDocument& document(int doc, const char* function) {
    if (doc < 0 || static_cast<size_t>(doc) >= documents.size() || !documents[static_cast<size_t>(doc)]) {
      throw EngineError(ErrorCode::BadHandle,
                        std::string(function) + ": invalid document handle " + std::to_string(doc));
    }
    return *documents[static_cast<size_t>(doc)];
  }
};

namespace {

const OptionTable& openTable() {
  static const OptionTable table = {{"password", OptionType::String}};
  return table;
}

const OptionTable& closeTable() {
  static const OptionTable table = {};
  return table;
}

// Clears the error fields first, so the getters describe only the most recent call. Any exception
// is turned into errnum, errmsg and apiname, and the failure value is returned. A null object
// returns failure without recording anything.
template <class R, class Body>
R call(PLOP* plop, const char* name, R failure, Body&& body) {
  if (plop == nullptr) return failure;
  plop->errnum = 0;
  plop->errmsg.clear();
  plop->apiname.clear();
  try {
    return body(*plop);
  } catch (...) {
    auto error = kj::pdfengine::currentBoundaryError(name);
    plop->errnum = error.number;
    plop->errmsg = std::move(error.message);
    plop->apiname = name;
  }
  return failure;
}

std::string text(const char* value, int len) { return kj::pdfengine::cText(value, len); }
using kj::pdfengine::formatPath;

}  // namespace

PLOP* PLOP_new(void) {
  try {
    return new PLOP_s();
  } catch (...) {
    return nullptr;
  }
}

void PLOP_delete(PLOP* plop) { delete plop; }

int PLOP_open_document(PLOP* plop, const char* filename, int len, const char* optlist) {
  // The new handle is the index of the slot just pushed: the first open returns 0, the next 1. If
  // the open throws, nothing is pushed.
  return call(plop, "PLOP_open_document", -1, [&](PLOP_s& p) {
    Options options = Options::parse(optlist != nullptr ? optlist : "", openTable(), "PLOP_open_document");
    std::string name = text(filename, len);
    if (name.empty()) throw EngineError(ErrorCode::FileIo, "PLOP_open_document: empty file name", true);
    p.documents.push_back(PcosDocument::open(name, options.string("password", "")));
    return static_cast<int>(p.documents.size() - 1);
  });
}

void PLOP_close_document(PLOP* plop, int doc, const char* optlist) {
  call(plop, "PLOP_close_document", 0, [&](PLOP_s& p) {
    Options::parse(optlist != nullptr ? optlist : "", closeTable(), "PLOP_close_document");
    // Validates the handle first, so an unknown or already closed handle raises BadHandle rather
    // than resetting a slot.
    p.document(doc, "PLOP_close_document");
    p.documents[static_cast<size_t>(doc)].reset();
    return 0;
  });
}

double PLOP_pcos_get_number(PLOP* plop, int doc, const char* path, ...) {
  va_list args;
  va_start(args, path);
  // The variadic arguments are formatted into the full path before call, because va_start and
  // va_end must pair within this function.
  std::string full = formatPath(path, args);
  va_end(args);
  return call(plop, "PLOP_pcos_get_number", -1.0, [&](PLOP_s& p) {
    try {
      return p.document(doc, "PLOP_pcos_get_number").number(full);
    } catch (EngineError& e) {
      e.addPrefix("PLOP_pcos_get_number: ");
      throw;
    }
  });
}

const char* PLOP_pcos_get_string(PLOP* plop, int doc, const char* path, ...) {
  va_list args;
  va_start(args, path);
  std::string full = formatPath(path, args);
  va_end(args);
  return call(plop, "PLOP_pcos_get_string", "", [&](PLOP_s& p) {
    try {
      // The result is kept in p.returned so the pointer handed back outlives this call. The next
      // successful get_string overwrites it. On failure the literal "" is returned and p.returned
      // is left alone.
      p.returned = p.document(doc, "PLOP_pcos_get_string").string(full);
    } catch (EngineError& e) {
      e.addPrefix("PLOP_pcos_get_string: ");
      throw;
    }
    return p.returned.c_str();
  });
}

// The object is ignored, so this works even on a null pointer.
const char* PLOP_get_version(PLOP*) { return kVersion; }

// A null object reads as no error: 0 and empty strings.
int PLOP_get_errnum(PLOP* plop) { return plop != nullptr ? plop->errnum : 0; }
const char* PLOP_get_errmsg(PLOP* plop) { return plop != nullptr ? plop->errmsg.c_str() : ""; }
const char* PLOP_get_apiname(PLOP* plop) { return plop != nullptr ? plop->apiname.c_str() : ""; }
