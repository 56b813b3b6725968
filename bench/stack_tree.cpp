// Writes the token tree of one print stack as JSON, built by the stack document builder exactly
// as the workflow builds it, so that `kjrunner play` can play it. The cards are taken in turn.
//   kj_bench_stack_tree PAGES OUT.pdf TREE.json DOCUMENT-OPTIONS CARD.pdf [CARD.pdf ...]
// The card paths are relative to $HOME/Downloads (the builder's rule); DOCUMENT-OPTIONS may be
// empty, which keeps the Document's default options (linearized, object streams).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kj/app/make_pdf_file.hpp"
#include "kj/pdflib_tokens/token_json_file.hpp"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s PAGES OUT.pdf TREE.json DOCUMENT-OPTIONS CARD.pdf [CARD.pdf ...]\n", argv[0]);
    return 2;
  }
  try {
    const int pages = std::atoi(argv[1]);
    if (pages < 1) throw std::invalid_argument(std::string("not a page count: ") + argv[1]);
    const std::filesystem::path out = std::filesystem::absolute(argv[2]);
    const std::string documentOptions = argv[4];
    std::vector<kj::StackEntry> entries;
    entries.reserve(static_cast<std::size_t>(pages));
    for (int i = 0; i < pages; ++i) entries.emplace_back(argv[5 + i % (argc - 5)], "1");
    // Schapkaart: 140 x 88 mm with a 5 mm trim margin.
    const kj::MakePdfFile stack(std::move(entries), out.filename().string(), out.parent_path().string(), {140, 88},
                                {5, 5, 135, 83});
    kj::TokenMap tree = stack.buildTree()->toJson();
    if (!documentOptions.empty()) {
      // Pdflib > Document, the one document of the stack ("children" is the last key).
      kj::TokenMap& document = *(*tree.entries().back().value.asList())[0].asMap();
      document.set("options", documentOptions);
    }
    kj::data::writeTokenJsonFile(argv[3], tree);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
