// The reader guard: before qpdf opens a PDF file in the engine's process, a small probe program
// (kj_pdfprobe) opens it the same way and decodes its first pages. qpdf 11.3 can take minutes or
// exhaust the stack on crafted files; in the probe that costs only the probe.
#pragma once

#include <cstddef>
#include <string>

namespace kj::pdfengine {

inline constexpr int kProbeSeconds = 15;
inline constexpr size_t kProbePages = 20;
inline constexpr size_t kProbeContentLimit = size_t{256} << 20;  // decoded content of one page
inline constexpr const char* kProbeProgram = "kj_pdfprobe";

// Raises the engine's error for the file when the probe did not get through it in time or died
// on it. The verdict is remembered for the rest of the process per file identity (device, inode,
// size, modification time) and password, so a card placed on many pages is probed once.
void guardOpen(const std::string& filename, const std::string& password);
// The same with the given probe program (tests use stand-ins for it).
void guardOpenWith(const std::string& program, const std::string& filename, const std::string& password);

// Where the probe program is: beside the library (or program) holding the engine, else the copy
// staged by the build. Empty when neither exists.
std::string probeProgramPath();

}  // namespace kj::pdfengine
