// Plain fuzz driver for builds without libFuzzer: replays every file of the seed folders given on
// the command line, then a fixed number of deterministic mutations of each seed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// The fuzz target linked into this program; each input is handed over once and its return value is
// ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void runOne(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

int main(int argc, char** argv) {
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path dir(argv[i]);
    // Any argument that is not a folder ends the run with status 2 before any input is replayed.
    if (!std::filesystem::is_directory(dir)) {
      std::fprintf(stderr, "not a folder: %s\n", argv[i]);
      return 2;
    }
    for (auto& entry : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      seeds.push_back(text.str());
    }
  }
  // A fixed seed, so the same seed files in the same order give the same mutations on every run.
  std::mt19937 random(12345);
  static const char alphabet[] = "{}[]=\\/ #.:%0123456789abcrx-";
  size_t runs = 0;
  for (const auto& seed : seeds) {
    runOne(seed);
    ++runs;
    for (int round = 0; round < 2000; ++round) {
      std::string mutated = seed;
      // Each mutation makes one to four edits, each chosen at random among the three below.
      int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        // `at` may equal the size, so an insert can append at the end; erase and overwrite skip
        // that position.
        size_t at = mutated.empty() ? 0 : random() % (mutated.size() + 1);
        switch (random() % 3) {
          case 0:
            mutated.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]);
            break;
          case 1:
            if (at < mutated.size()) mutated.erase(at, 1);
            break;
          default:
            if (at < mutated.size()) mutated[at] = static_cast<char>(random() % 256);
            break;
        }
      }
      runOne(mutated);
      ++runs;
    }
  }
  // Each seed counts once plus its 2000 mutations: 3 seeds give 6003 runs.
  std::printf("replayed %zu inputs from %zu seeds without a crash\n", runs, seeds.size());
  return 0;
}
