/*
 * Holds the engine's call bookkeeping. It derives the current scope from the document and page
 * state, and refuses calls made in the wrong scope. It caches parsed option lists and keeps
 * returned C strings alive in a small ring. It also writes an optional call log.
 */
#include "engine.hpp"
#include "textflow.hpp"

#include <cstdint>

namespace kj::pdfengine {

const char* scopeName(Scope scope) {
  switch (scope) {
    case Scope::Object:
      return "object";
    case Scope::Document:
      return "document";
    case Scope::Page:
      return "page";
    case Scope::Path:
      return "path";
    case Scope::Template:
      return "template";
    case Scope::Pattern:
      return "pattern";
  }
  // Reached only for a value outside the listed enumerators.
  return "object";
}

Engine::Engine() = default;
Engine::~Engine() { abandonDocument(); }

void Engine::logCall(const std::string& line) {
  if (log_.is_open()) log_ << line << '\n' << std::flush;
}

const char* Engine::keep(std::string text) {
  // A small ring, so that a few strings fetched in a row stay valid together.
  if (returned_.size() < 10) returned_.resize(10);
  // With 10 slots, the eleventh string overwrites the first, so a caller may hold at most the last
  // ten results at once.
  std::string& slot = returned_[returnedNext_++ % returned_.size()];
  slot = std::move(text);
  return slot.c_str();
}

Options Engine::parseOptions(const std::string& optlist, const OptionTable& table) {
  // Distinct lists are few in a run; the bound only keeps a run of ever new lists in check.
  constexpr size_t kMaxParsedOptions = 4096;
  // The key joins the table's address, the calling function and the list text, so the same text
  // parsed for another function gets its own entry. Cached entries are returned as copies.
  std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(&table));
  key += '\n';
  key += currentFunction;
  key += '\n';
  key += optlist;
  if (auto found = parsedOptions_.find(key); found != parsedOptions_.end()) return found->second;
  Options options = Options::parse(optlist, table, currentFunction);
  // On reaching the bound the whole cache is emptied, not one entry.
  if (parsedOptions_.size() >= kMaxParsedOptions) parsedOptions_.clear();
  parsedOptions_.emplace(std::move(key), options);
  return options;
}

Scope Engine::scope() const {
  if (!doc_) return Scope::Object;
  if (!doc_->page) return Scope::Document;
  // An open path takes precedence over the canvas, so a path inside a template or pattern reports
  // path scope.
  if (doc_->page->pathOpen) return Scope::Path;
  switch (doc_->page->canvas) {
    case Canvas::Template:
      return Scope::Template;
    case Canvas::Pattern:
      return Scope::Pattern;
    case Canvas::Page:
      break;
  }
  return Scope::Page;
}

void Engine::requireScope(std::initializer_list<Scope> allowed) const {
  Scope now = scope();
  for (Scope s : allowed)
    if (s == now) return;
  fail(ErrorCode::WrongScope, currentFunction + " must not be called in '" + scopeName(now) + "' scope" +
                                  (now == Scope::Path ? " (a path is open: paint or clip it first)" : ""));
}

}  // namespace kj::pdfengine
