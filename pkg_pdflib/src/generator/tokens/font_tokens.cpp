// Loadfont and Stylesheet: what a document declares once before its pages.
#include <optional>
#include <string>

#include "generator/tokens/token_support.hpp"
#include "kj/core/log.hpp"
#include "kj/core/strings.hpp"
#include "kj/pdflib/generator/tokens/frame_tokens.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj::tokens {

using StringExtension::trimAll;

namespace {

// The logger is created on the first call and then shared by every later Loadfont.
spdlog::logger& loadfontLog() {
  static auto logger = kj::logger("Loadfont");
  return *logger;
}

}  // namespace

template <>
void Playable<TokenType::Loadfont>::onBegin() {
  // The file is resolved in three steps: a file on the search path, else a face installed on the
  // system (only for a non-empty filename), else a missing-file report.
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  AttributeValues values(run);
  const std::string optionList = values.getOptions(options ? TokenValue(*options) : TokenValue());
  const std::string file = resolveFilename(filename);
  std::string path;
  if (run.canLocateFileResource(file)) {
    path = run.locateFileResource(file);
  } else if (auto face = filename.empty() ? std::nullopt : run.locateInstalledFace(file)) {
    // A font file that is nowhere on the search path may name a family installed on the system.
    loadfontLog().info("Font file {} not found; using the installed face {}", file, *face);
    path = *face;
  } else {
    // Nothing is registered under the name in this case, so later lookups of this font in dictData
    // find nothing.
    run.dispatchMissingFile(file);
    return;
  }
  // Both branches register the same {name}={path} pair. The newer call takes it as an option list,
  // so the pair gets one more level of braces.
  if (pdf.get_majorversion() < 10) {
    pdf.set_parameter("fontoutline", "{" + name + "}={" + path + "}");
  } else {
    pdf.set_option("fontoutline={{" + name + "}={" + path + "}}");
  }
  // load_font finds the outline registered above only when `name` matches exactly.
  const int handle = pdf.load_font(name, encoding, optionList);
  DictData& dict = run.dictData();
  dict.fonts.set(name, handle);
  dict.fontEncodings.set(name, encoding);
}

// Only CDATA children count, joined by one space, so "a{}" and "b{}" give "a{} b{}".
template <>
void Playable<TokenType::Stylesheet>::onBegin() {
  std::string text;
  bool first = true;
  for (const TokenPtr& child : children()) {
    if (child->type() != TokenType::CDATA) continue;
    text += (first ? "" : " ") + static_cast<const data::Cdata&>(*child).text;
    first = false;
  }
  // A stylesheet with no text returns here, which keeps any styleSheet set earlier.
  if (text.empty()) return;
  // Tabs and line breaks become spaces, so the stored sheet is a single line.
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  controller().dictData().styleSheet = trimAll(text);
}

}  // namespace kj::tokens
