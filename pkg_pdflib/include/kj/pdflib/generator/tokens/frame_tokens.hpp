#pragma once
// The steps of the tokens that frame a PDF (document, page, master pages), declare its fonts and
// style sheet, and place pages of other PDFs. playable_tokens.hpp includes this at its end, so
// every translation unit sees these specialisations before the generic members are used.
#include <filesystem>
#include <string>

#include "kj/pdflib/generator/tokens/playable_tokens.hpp"

namespace kj::tokens {

template <>
void Playable<TokenType::Document>::onBegin();
template <>
void Playable<TokenType::Document>::onEnd();
template <>
void Playable<TokenType::Page>::onBegin();
template <>
void Playable<TokenType::Page>::onEnd();
template <>
void Playable<TokenType::Loadmasterpage>::onBegin();
template <>
void Playable<TokenType::Loadfont>::onBegin();
template <>
void Playable<TokenType::Stylesheet>::onBegin();
template <>
void Playable<TokenType::Pdf>::onBegin();
template <>
void Playable<TokenType::Pdf>::onEnd();

namespace frame {
// The file names a Document works with; all resolved by the base-path rule.
std::string documentFilename(Playable<TokenType::Document>& document);
std::string intermediateFilename(Playable<TokenType::Document>& document);
std::string tempDirname(Playable<TokenType::Document>& document);
// The grid over the current page, from the root's grid size.
void drawGrid(Playable<TokenType::Page>& page);
}  // namespace frame

}  // namespace kj::tokens
