// Fuzz entry point for token files as `kjrunner play` reads them: the bytes become a file, which
// is read into a token map and then into a validated data tree. Any input must end in a tree or
// in one of the reader's own errors, never a crash, a hang or a runaway allocation.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kj/pdflib_tokens/token_json.hpp"
#include "kj/pdflib_tokens/token_json_file.hpp"
#include "kj/pdflib_tokens/token_tree_json.hpp"
#include "kj/pdflib_tokens/token_validation.hpp"

namespace {

// One scratch file per process, written anew for every input.
const std::string& scratchFile() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("kj_token_fuzz_" + std::to_string(::getpid()) + ".json")).string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratchFile();
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
  } else {
    return 0;
  }
  try {
    const auto tree = kj::data::pdflibTreeFromJson(kj::data::readTokenJsonFile(path));
    (void)tree;
  } catch (const kj::data::TokenFileError&) {
  } catch (const kj::data::TokenFormatError&) {
  } catch (const kj::TokenValidationError&) {
  }
  return 0;
}
