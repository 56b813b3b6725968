// Mutation fuzz driver for builds where libFuzzer cannot instrument the code under test (the
// engine with qpdf needs GCC): runs every seed, then random mutations of random seeds until the
// time is up. Used with the sanitizers, a memory error ends the run with the sanitizer's report;
// the input being run is always in the file named by -last= so that it can be kept.
//   driver -max_total_time=SECONDS [-seed=N] [-last=FILE] FOLDER...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Pieces of the formats our parsers read, spliced in by the mutations.
const char* const kPieces[] = {"obj",
                               "endobj",
                               "stream\n",
                               "endstream",
                               "<<",
                               ">>",
                               "[",
                               "]",
                               "/Length 0",
                               "/Length 99999999",
                               "/Filter /FlateDecode",
                               "/Type /Page",
                               "/Kids [",
                               "R",
                               "xref\n",
                               "trailer",
                               "startxref\n",
                               "%%EOF",
                               "-1",
                               "1e308",
                               "{",
                               "}",
                               "\"",
                               "\\u0000",
                               ":",
                               ",",
                               "null",
                               "4294967296"};

std::string mutate(std::string input, std::mt19937_64& random) {
  const int edits = 1 + static_cast<int>(random() % 8);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
    switch (random() % 6) {
      case 0:
        if (at < input.size()) input[at] = static_cast<char>(random());
        break;
      case 1:
        if (at < input.size()) input.erase(at, 1 + random() % std::min<std::size_t>(64, input.size() - at));
        break;
      case 2:
        input.insert(at, kPieces[random() % std::size(kPieces)]);
        break;
      case 3: {  // a piece of the input again elsewhere
        if (input.empty()) break;
        const std::size_t from = random() % input.size();
        const std::string piece = input.substr(from, 1 + random() % 256);
        input.insert(at, piece);
        break;
      }
      case 4:
        input.resize(at);
        break;  // cut short
      default:
        if (at < input.size()) input[at] = static_cast<char>('0' + random() % 10);
        break;
    }
  }
  return input;
}

void run(const std::string& input, const std::string& last) {
  if (!last.empty()) std::ofstream(last, std::ios::binary | std::ios::trunc) << input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  std::uint64_t seed = std::random_device{}();
  std::string last;
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("-max_total_time="))
      seconds = std::stod(arg.substr(16));
    else if (arg.starts_with("-seed="))
      seed = std::stoull(arg.substr(6));
    else if (arg.starts_with("-last="))
      last = arg.substr(6);
    else {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        seeds.push_back(text.str());
      }
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds\n");
    return 2;
  }
  std::printf("seed %llu, %zu seeds, %.0f s\n", static_cast<unsigned long long>(seed), seeds.size(), seconds);
  std::mt19937_64 random(seed);
  std::size_t runs = 0;
  for (const auto& input : seeds) run(input, last), ++runs;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    run(mutate(seeds[random() % seeds.size()], random), last);
    ++runs;
  }
  std::printf("ran %zu inputs without a finding\n", runs);
  return 0;
}
