// Makespotcolor, Makelayer, Makegraphicsstate and Layer: a document's named resources, defined
// once before the pages that use them, and the layer that content is drawn on. A second
// definition of a name replaces the registry entry; the first resource stays in the PDF.
#include <stdexcept>
#include <string>

#include "generator/tokens/token_support.hpp"
#include "kj/core/error.hpp"
#include "kj/pdflib/generator/tokens/resource_tokens.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace kj::tokens {

// A spot colour takes the current fill colour as its alternate: a CMYK colour, or a tint of a
// spot colour defined before (the same ink at that tint). The fill colour stays as set.
template <>
void Playable<TokenType::Makespotcolor>::onBegin() {
  ScriptController& run = controller();
  PdflibWrapper& pdf = run.wrapper();
  Registry<int>& spots = run.dictData().spotColors;
  if (!spot.empty()) {
    // An unknown base is passed as -1, which the library refuses naming the handle.
    const int* base = spots.find(spot);
    pdf.setcolor("fill", "spot", base != nullptr ? *base : -1, alpha, 0, 0);
  } else {
    AttributeValues values(run);
    auto component = [&values](const std::string& text) {
      return text.empty() ? 0.0 : values.getDouble(TokenValue(text));
    };
    pdf.setcolor("fill", "cmyk", component(c), component(m), component(y), component(k));
  }
  spots.set(name, pdf.makespotcolor(name));
}

template <>
void Playable<TokenType::Makelayer>::onBegin() {
  ScriptController& run = controller();
  const std::string optionList = ScriptableVariable(run).getOptions(options);
  run.dictData().layers.set(name, run.wrapper().define_layer(name, optionList));
}

template <>
void Playable<TokenType::Makegraphicsstate>::onBegin() {
  ScriptController& run = controller();
  const std::string optionList = ScriptableVariable(run).getOptions(options);
  run.dictData().graphicsStates.set(name, run.wrapper().create_gstate(optionList));
}

template <>
void Playable<TokenType::Layer>::onBegin() {
  ScriptController& run = controller();
  const int* layer = run.dictData().layers.find(name);
  if (layer == nullptr) throw Error(ErrorCategory::Missing, "Layer '" + name + "' not defined", {}, name);
  run.wrapper().begin_layer(*layer);
}

template <>
void Playable<TokenType::Layer>::onEnd() {
  controller().wrapper().end_layer();
}

}  // namespace kj::tokens
