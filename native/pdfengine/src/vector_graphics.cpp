// Vector graphics (SVG) in the output document: each load renders the drawing to vector PDF once
// and imports it as a Form XObject, placed as often as asked. Handles end with the document.
#include "engine.hpp"
#include "placement.hpp"
#include "svg.hpp"

#include <filesystem>
#include <fstream>

namespace kj::pdfengine {

namespace {

const OptionTable& loadGraphicsTable() {
  static const OptionTable table = {{"errorpolicy", OptionType::Keyword, kPolicies}};
  return table;
}
const OptionTable& fitGraphicsTable() {
  static const OptionTable table = fitOptionTable();
  return table;
}

// SVG files are text; anything near this size is not a drawing for a print card.
constexpr uintmax_t kMaxSvgFileBytes = uintmax_t{64} << 20;

}  // namespace

LoadedGraphics& Engine::loadedGraphics(int handle) {
  if (handle < 0 || handle >= static_cast<int>(graphics_.size()) || !graphics_[static_cast<size_t>(handle)].open)
    fail(ErrorCode::BadHandle, currentFunction + ": no graphics with handle " + std::to_string(handle));
  return graphics_[static_cast<size_t>(handle)];
}

int Engine::loadGraphics(const std::string& type, const std::string& filename, const std::string& optlist) {
  requireScope({Scope::Document, Scope::Page, Scope::Template, Scope::Pattern});
  Options options = Options::parse(optlist, loadGraphicsTable(), currentFunction);
  callPolicy = options.keyword("errorpolicy", "");
  const std::string wanted = toLower(type);
  if (wanted != "auto" && wanted != "svg")
    fail(ErrorCode::BadKeywordValue, currentFunction + ": unknown graphics type '" + type + "'");
  if (filename.empty()) fail(ErrorCode::FileIo, currentFunction + ": empty file name", true);

  namespace fs = std::filesystem;
  const std::string path = locate(filename);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    fail(ErrorCode::FileIo, "Couldn't open graphics file '" + filename + "' for reading (file not found)", true,
         {path});
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxSvgFileBytes)
    fail(ErrorCode::GraphicsUnusable, "Couldn't load graphics '" + filename + "': the file is larger than 64 MB", true,
         {path});
  std::string bytes(static_cast<size_t>(size), '\0');
  std::ifstream in(path, std::ios::binary);
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
    fail(ErrorCode::FileIo, "Couldn't read graphics file '" + filename + "'", true, {path});

  SvgDrawing drawing = renderSvg(bytes, filename);
  auto source = PcosDocument::openMemory(filename, std::move(drawing.pdf));
  LoadedGraphics loaded;
  loaded.filename = path;
  loaded.form = pageForm(*source, 0, "media", "the drawing of '" + filename + "'");
  doc_->sources.push_back(source);
  loaded.width = drawing.width;
  loaded.height = drawing.height;
  loaded.name = "Gr" + std::to_string(graphics_.size());
  loaded.open = true;
  graphics_.push_back(std::move(loaded));
  return static_cast<int>(graphics_.size() - 1);
}

void Engine::fitGraphics(int handle, double x, double y, const std::string& optlist) {
  requireScope({Scope::Page, Scope::Template, Scope::Pattern});
  Options options = Options::parse(optlist, fitGraphicsTable(), currentFunction);
  LoadedGraphics& graphics = loadedGraphics(handle);
  FitRequest request =
      fitRequestFor(graphics.width, graphics.height, x, y, options, doc_->page->topdown, currentFunction);
  // The form's box is [0 0 width height]: it needs no mapping of its own.
  placeObject(graphics.name, graphics.form, Matrix{}, request, options);
}

}  // namespace kj::pdfengine
