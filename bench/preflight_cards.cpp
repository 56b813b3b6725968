// Reads the boxes of every PDF below a folder as the card preflight does (our pCOS reader) and
// prints the milliseconds per card; preflight_compare.sh runs it beside pdfinfo -box.
#include <chrono>
#include <filesystem>
#include <iostream>

#include "kj/app/card_preflight.hpp"
#include "kj/core/log.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kj_preflight_cards FOLDER" << std::endl;
    return 2;
  }
  kj::setLogLevel(kj::LogLevel::SEVERE);
  const auto started = std::chrono::steady_clock::now();
  kj::PcosInspector inspector;
  const auto loaded = std::chrono::steady_clock::now();
  int cards = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (entry.path().extension() != ".pdf") continue;
    inspector.cardBoxes(entry.path());
    ++cards;
  }
  const auto done = std::chrono::steady_clock::now();
  const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
  std::cout << cards << " cards, reader loaded in " << ms(started, loaded) << " ms, "
            << (cards ? ms(loaded, done) / cards : 0.0) << " ms per card" << std::endl;
  return 0;
}
