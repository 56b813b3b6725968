// The root token: prepares the library for the run and plays the documents one after the other.
#include <filesystem>
#include <string>

#include "kj/core/log.hpp"
#include "kj/core/paths.hpp"
#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/generator/tokens/playable_tokens.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj::tokens {

namespace {

spdlog::logger& log() {
  static auto logger = kj::logger("Pdflib");
  return *logger;
}

void _initLogging(Pdflib& root) {
  if (!root.logging) return;
  std::string file = (Paths::instance().downloads() / "pdflib.log").string();
  root.controller().wrapper().set_option("logging={filename=" + file + " remove}");
}

void _initBasePath(Pdflib& root) {
  root.controller().dictData().basePath =
      !root.basepath.empty() ? root.basepath : std::filesystem::current_path().string();
}

void _initSearchPath(Pdflib& root) {
  PdflibWrapper& wrapper = root.controller().wrapper();
  if (!root.searchpath.empty()) {
    std::size_t start = 0;
    while (true) {
      std::size_t comma = root.searchpath.find(',', start);
      wrapper.set_option("searchpath={" + root.searchpath.substr(start, comma - start) + "}");
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (!root.basepath.empty()) wrapper.set_option("searchpath={" + root.basepath + "}");
  if (root.verbose) {
    std::string list;
    for (const std::string& path : root.controller().getSearchPaths()) {
      list += (list.empty() ? "" : ", ") + path;
    }
    log().info("SearchPaths=[" + list + "]");
  }
}

}  // namespace

template <>
void Playable<TokenType::Pdflib>::onBegin() {
  _initLogging(*this);
  _initBasePath(*this);
  _initSearchPath(*this);
}

// The abort statuses are asked after each document has been played completely, so a stop never
// leaves a document half written.
template <>
void Playable<TokenType::Pdflib>::doPlay() {
  onBegin();
  for (const TokenPtr& child : children()) {
    child->setParent(this);
    asPlayer(*child).doPlay();
    child->setParent(nullptr);
    if (controller().abort()) break;
  }
  onEnd();
}

}  // namespace kj::tokens
