// Helpers for tests that drive the engine through its C interface only: synthetic card PDFs,
// running the independent checkers (qpdf, pdfinfo, pdftoppm) and reading their answers.
#pragma once

#include <array>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kjtest {

struct CommandResult {
  int status = -1;
  std::string output;
};

inline CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string quote(const std::string& path) { return "'" + path + "'"; }

// A one-page PDF of w x h points: red all over, with a blue square in the lower left corner so
// that turns and mirrors show. `extra` goes into the page dictionary (boxes, /Rotate).
inline void writeCard(const std::string& path, double w, double h, const std::string& extra = "",
                      const std::string& info = "") {
  double s = std::min(w, h) / 4;
  std::ostringstream content;
  content << "1 0 0 rg 0 0 " << w << " " << h << " re f 0 0 1 rg 0 0 " << s << " " << s << " re f";
  std::string stream = content.str();
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
          "] /Contents 4 0 R /Resources << >> " + extra + " >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
  };
  if (!info.empty()) objects.push_back(info);
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" +
         (info.empty() ? "" : " /Info 5 0 R") + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << pdf;
}

// A colour as a letter: r g b y c m for saturated colours, k d l w for greys (black, dark,
// light, white), ? for anything else.
inline char classify(const unsigned char* c) {
  auto high = [](int v) { return v > 120; };  // poppler's cyan + magenta is a dark blue
  auto low = [](int v) { return v < 100; };
  const int r = c[0], g = c[1], b = c[2];
  if (std::abs(r - g) < 30 && std::abs(g - b) < 30) return r < 45 ? 'k' : r < 130 ? 'd' : r < 215 ? 'l' : 'w';
  if (high(r) && low(g) && low(b)) return 'r';
  if (low(r) && high(g) && low(b)) return 'g';
  if (low(r) && low(g) && high(b)) return 'b';
  if (high(r) && high(g) && low(b)) return 'y';
  if (low(r) && high(g) && high(b)) return 'c';
  if (high(r) && low(g) && high(b)) return 'm';
  return '?';
}

// A rendering at 72 dpi: one pixel per point.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // The colour at page point (x, y), origin lower left: 'r', 'b', 'w' or '?'.
  char at(double x, double y) const {
    int px = static_cast<int>(x), py = height - 1 - static_cast<int>(y);
    if (px < 0 || py < 0 || px >= width || py >= height) return 'x';
    const unsigned char* c = &rgb[3 * static_cast<size_t>(py * width + px)];
    if (c[0] > 200 && c[1] < 60 && c[2] < 60) return 'r';
    if (c[0] < 60 && c[1] < 60 && c[2] > 200) return 'b';
    if (c[0] > 230 && c[1] > 230 && c[2] > 230) return 'w';
    return '?';
  }
  // The pixel at page point (x, y), origin lower left; null outside.
  const unsigned char* pixel(double x, double y) const {
    int px = static_cast<int>(x), py = height - 1 - static_cast<int>(y);
    if (px < 0 || py < 0 || px >= width || py >= height) return nullptr;
    return &rgb[3 * static_cast<size_t>(py * width + px)];
  }
  // The colour letter of classify() at page point (x, y); 'x' outside.
  char letter(double x, double y) const {
    const unsigned char* c = pixel(x, y);
    return c ? classify(c) : 'x';
  }
};

// A binary PPM (P6, 8 bits) as written by pdftoppm, mutool and Ghostscript; removed after reading.
inline Image readPpm(const std::string& file) {
  Image image;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> std::ws;
  while (in.peek() == '#') in.ignore(1 << 16, '\n');  // a comment line (Ghostscript writes one)
  in >> image.width >> image.height >> maxValue;
  in.get();
  image.rgb.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
  std::filesystem::remove(file);
  return image;
}

// `flags` go to pdftoppm as they are (e.g. "-hide-annotations").
inline Image render(const std::string& pdf, int page = 1, const std::string& flags = "") {
  std::string prefix = pdf + ".render";
  auto result = run("pdftoppm -r 72 -singlefile " + flags + " -f " + std::to_string(page) + " -l " +
                    std::to_string(page) + " " + quote(pdf) + " " + quote(prefix));
  if (result.status != 0) return Image{};
  return readPpm(prefix + ".ppm");
}

// pdfinfo aligns its columns; tests compare with single blanks.
inline std::string squeeze(std::string text) {
  std::string out;
  for (char c : text)
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out.push_back(c);
  return out;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kjtest
