// The whole stack builder for one stack: token tree, JSON conversion, validation, play through
// the wrapper and the engine, write. Cards are taken from a Downloads folder made for the run.
//   kj_bench_stack_builder PAGES CARD.pdf [CARD.pdf ...] OUT.pdf
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "kj/app/make_pdf_file.hpp"
#include "kj/core/log.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PAGES CARD.pdf [CARD.pdf ...] OUT.pdf\n", argv[0]);
    return 2;
  }
  try {
    kj::setLogLevel(kj::LogLevel::SEVERE);
    const int pages = std::atoi(argv[1]);
    const fs::path out = fs::absolute(argv[argc - 1]);
    // A home of its own, so the cards sit where the builder looks for them.
    const fs::path home = out.parent_path() / (out.stem().string() + ".home");
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Downloads" / "cards");
    setenv("HOME", home.c_str(), 1);
    std::vector<std::string> cards;
    for (int i = 2; i < argc - 1; ++i) {
      const std::string name = "card" + std::to_string(i - 1) + ".pdf";
      fs::copy_file(argv[i], home / "Downloads" / "cards" / name, fs::copy_options::overwrite_existing);
      cards.push_back("cards/" + name);
    }
    std::vector<kj::StackEntry> entries;
    entries.reserve(static_cast<std::size_t>(pages));
    for (int i = 0; i < pages; ++i) entries.emplace_back(cards[static_cast<std::size_t>(i) % cards.size()], "1");
    kj::PdflibWrapper wrapper;
    kj::MakePdfFile(std::move(entries), out.filename().string(), out.parent_path().string(), {140, 88}, {5, 5, 135, 83})
        .run(wrapper);
    fs::remove_all(home);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
