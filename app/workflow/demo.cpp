/*
 * Builds a self-contained demo folder from a demo SQLite database: a home with Documents and
 * Downloads, a volume tree holding each folder and order root the database names, one card PDF per
 * media row joined to its folder, and a settings file pointing at all of it. build reads the
 * database through the sqlite3 command line tool and checks each relative path with the workflow
 * rules before creating it. writeCardPdf draws each card with cairo in RGB, then rewrites the file
 * in place with qpdf so that each rg/RG colour operator becomes CMYK. freeLoopbackPort asks the
 * kernel for an unused loopback TCP port.
 */
#include "kj/app/demo.hpp"

#include <arpa/inet.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "kj/app/home_state.hpp"
#include "kj/app/workflow_rules.hpp"
#include "kj/core/error.hpp"
#include "kj/core/paths.hpp"
#include "kj/core/process.hpp"
#include "kj/local_services/sql_query_service.hpp"
#include <nlohmann/json.hpp>

namespace kj::demo {
namespace fs = std::filesystem;
namespace {

constexpr double pointsPerMm = 2.834645669291339;
// A card is its stack's page: the trim size with this much artwork around it.
constexpr double bleedMm = 5.0;
// The media database's user field that records a card's print format ("140x88", in mm).
constexpr int cardFormatFieldId = 2954;

// A kind is looked up by its folder name; the label is printed in the band, and the size is used
// when the database records no format.
struct CardKind {
  const char* folder;
  const char* label;
  double widthMm, heightMm;
};
constexpr std::array<CardKind, 3> cardKinds{{
    {"004", "Schapkaart", 140, 88},
    {"005", "OTC Schapkaart", 90, 88},
    {"006", "Wobbler", 110, 110},
}};

// "110x110" -> {110, 110}; throws naming the text when it is not two positive numbers.
std::array<double, 2> parseFormat(const std::string& text) {
  // The whole text must be consumed: "140x88" passes, "140x88mm" fails because the trailing 'm'
  // can still be read into rest, and "-5x88" fails the width check. >> skips whitespace, so "140 x
  // 88" also passes.
  double width = 0, height = 0;
  char separator = 0, rest = 0;
  std::istringstream in(text);
  // The classic locale keeps '.' as the decimal point whatever the global locale, so "148.5x105"
  // reads the same everywhere.
  in.imbue(std::locale::classic());
  if (!(in >> width >> separator >> height) || separator != 'x' || (in >> rest) || width <= 0 || height <= 0) {
    throw Error(ErrorCategory::BadRequest, "Card format \"" + text + "\" is not WIDTHxHEIGHT in mm", {}, text);
  }
  return {width, height};
}

struct Rgb {
  double r, g, b;
};

// The brand colour of the store type a folder path belongs to.
Rgb storeColour(const std::string& folderPath) {
  // Longer names are tested first because a path containing KJ_ASPKJ also contains ASPKJ and KJ; a
  // path matching none gets grey.
  if (folderPath.find("KJ_ASPKJ") != std::string::npos) return {0.42, 0.22, 0.55};
  if (folderPath.find("ASPKJ") != std::string::npos) return {0.05, 0.36, 0.62};
  if (folderPath.find("VAST_LAAG") != std::string::npos) return {0.10, 0.50, 0.30};
  if (folderPath.find("KJ") != std::string::npos) return {0.80, 0.12, 0.20};
  return {0.35, 0.35, 0.35};
}

// Longest names are tested first, as in storeColour; with no match the result is empty and the
// band text starts with the two spaces before the label.
std::string storeName(const std::string& folderPath) {
  for (const char* name : {"KJ_ASPKJ", "VAST_LAAG", "ASPKJ", "KJ"}) {
    if (folderPath.find(name) != std::string::npos) return name;
  }
  return "";
}

// "KJ_W50_Schap_Paracetamol_500mg_20st.pdf" -> "Paracetamol 500mg 20st".
std::string cardTitle(const std::string& fileName) {
  // stem drops the directory and only the last extension.
  std::string name = fs::path(fileName).stem().string();
  // Markers are tried in this list order, and only the first one found cuts the name; with no
  // marker the whole stem is kept, e.g. "Promo_A" becomes "Promo A".
  for (const char* marker : {"_Schap_", "_OTC_", "_Wobbler_"}) {
    if (const auto at = name.find(marker); at != std::string::npos) {
      name = name.substr(at + std::string(marker).size());
      break;
    }
  }
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

// Shows text centred at x, scaled down until it fits maxWidth.
void centredText(cairo_t* cr, const std::string& text, double x, double y, double size, double maxWidth) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  // The advance scales about linearly with font size: size 10 with a 200 pt advance and maxWidth
  // 150 is set to 7.5, then measured again so the centring uses the new width.
  if (extents.x_advance > maxWidth) {
    cairo_set_font_size(cr, size * maxWidth / extents.x_advance);
    cairo_text_extents(cr, text.c_str(), &extents);
  }
  // Centring uses x_advance, the pen movement, with y as the baseline.
  cairo_move_to(cr, x - extents.x_advance / 2, y);
  cairo_show_text(cr, text.c_str());
}

// Cairo draws in RGB; a print shop's card comes in CMYK. Every "r g b rg" (and RG) of a content
// stream becomes the same colour as "c m y k k" (and K), black taken out of the three.
class CmykColours final : public QPDFObjectHandle::TokenFilter {
 public:
  // Numbers and the spaces between them are held back until the next other token shows whether
  // they are operands of rg or RG; any other token flushes them.
  void handleToken(QPDFTokenizer::Token const& token) override {
    const auto type = token.getType();
    if (type == QPDFTokenizer::tt_integer || type == QPDFTokenizer::tt_real || type == QPDFTokenizer::tt_space) {
      _pending.push_back(token);
      return;
    }
    std::vector<double> numbers;
    std::size_t firstNumber = _pending.size();
    // Walks back from the newest held token, skipping spaces, and collects at most the last three
    // numbers in their original order. firstNumber ends at the index of the earliest of them, so
    // the held tokens before it are not operands.
    for (std::size_t i = _pending.size(); i-- > 0 && numbers.size() < 3;) {
      if (_pending[i].getType() == QPDFTokenizer::tt_space) continue;
      numbers.insert(numbers.begin(), std::stod(_pending[i].getValue()));
      firstNumber = i;
    }
    const std::string word = type == QPDFTokenizer::tt_word ? token.getValue() : "";
    if ((word == "rg" || word == "RG") && numbers.size() == 3) {
      // Held tokens before the three operands are written unchanged; the operands, the spaces
      // among them and the operator are replaced by the text built below.
      for (std::size_t i = 0; i < firstNumber; ++i) writeToken(_pending[i]);
      // Worked values: rgb 1 0 0 gives c 0, m 1, y 1, k 0, written as "0 1 1 0 k"; mid grey 0.5
      // 0.5 0.5 gives k 0.5 and "0 0 0 0.5 k".
      const double c = 1 - numbers[0], m = 1 - numbers[1], y = 1 - numbers[2];
      const double k = std::min({c, m, y});
      // For pure black k is 1 and each part would divide by zero, so the parts are 0 and the
      // result is "0 0 0 1 k".
      const auto part = [k](double v) { return k >= 1 ? 0.0 : (v - k) / (1 - k); };
      std::ostringstream text;
      // Numbers go out with a '.' decimal point and at most six significant digits, the stream
      // default.
      text.imbue(std::locale::classic());
      text << part(c) << " " << part(m) << " " << part(y) << " " << k << (word == "rg" ? " k" : " K");
      write(text.str());
    } else {
      // Any other operator, or rg with fewer than three numbers before it, passes through exactly
      // as read.
      for (const auto& pending : _pending) writeToken(pending);
      writeToken(token);
    }
    _pending.clear();
  }
  // Numbers still held at the end of a stream are written unchanged, so none are lost.
  void handleEOF() override {
    for (const auto& pending : _pending) writeToken(pending);
    _pending.clear();
  }

 private:
  std::vector<QPDFTokenizer::Token> _pending;
};

// Each page content and each form XObject gets its own filter instance because a filter holds
// tokens between calls; qpdf applies the filters as the writer writes the streams.
void convertToCmyk(const fs::path& file) {
  QPDF pdf;
  pdf.processFile(file.c_str());
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    page.addContentTokenFilter(std::make_shared<CmykColours>());
    for (auto& [name, xobject] : page.getFormXObjects()) xobject.addTokenFilter(std::make_shared<CmykColours>());
    // The page blends in the press's colour space.
    QPDFObjectHandle group = page.getObjectHandle().getKey("/Group");
    // Only an existing /Group dictionary is changed; a page without one stays without.
    if (group.isDictionary()) group.replaceKey("/CS", QPDFObjectHandle::newName("/DeviceCMYK"));
  }
  // The output goes to a sibling file that is then renamed over the original, so the card is
  // replaced only after the whole converted PDF has been written.
  const fs::path converted = file.string() + ".cmyk";
  QPDFWriter writer(pdf, converted.c_str());
  writer.write();
  fs::rename(converted, file);
}

// A non-zero exit of sqlite3 throws with its stderr. Each output line is one row, each tab starts
// a new field, and a NULL comes out as an empty field.
std::vector<std::vector<std::string>> sqliteRows(const fs::path& database, const std::string& sql) {
  const ProcessResult result =
      runProcess("sqlite3", {"-batch", "-noheader", "-separator", "\t", database.string(), sql});
  if (result.exitCode != 0)
    throw Error(ErrorCategory::Io, "sqlite3 failed on " + database.string() + ": " + result.stderrText, database);
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(result.stdoutText);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // A line "a<TAB>b<TAB>" yields "a", "b" and an empty last field; a line with no tab yields one
    // field.
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    rows.push_back(std::move(fields));
  }
  return rows;
}

// A folder below the volume root named by the database; names leading outside are refused.
fs::path below(const fs::path& root, const std::string& relative) {
  // relativePathProblem decides which names are refused; the error keeps both the root and the
  // rejected text.
  if (const auto problem = workflow::relativePathProblem(relative)) {
    throw Error(ErrorCategory::BadInput, "Demo database names \"" + relative + "\": " + *problem, root, relative);
  }
  return root / relative;
}

}  // namespace

// The kind must be one of the folder names in cardKinds, or BadInput is thrown. The page is
// exactly the card size, and the bleed is an inset inside it that keeps the text and the ring away
// from the edges.
void writeCardPdf(const fs::path& file, const std::string& kind, const std::string& folderPath,
                  const std::string& format) {
  const auto found =
      std::find_if(cardKinds.begin(), cardKinds.end(), [&](const CardKind& k) { return kind == k.folder; });
  if (found == cardKinds.end())
    throw Error(ErrorCategory::BadInput, "Unknown card kind folder \"" + kind + "\"", {}, kind);
  // An empty format falls back to the kind's size; any other text must parse, so a malformed
  // database value throws BadRequest.
  const std::array<double, 2> sizeMm =
      format.empty() ? std::array<double, 2>{found->widthMm, found->heightMm} : parseFormat(format);
  const double bleed = bleedMm * pointsPerMm;
  // A 140x88 mm Schapkaart gives 396.85 by 249.45 pt, with a bleed of 14.17 pt.
  const double width = sizeMm[0] * pointsPerMm;
  const double height = sizeMm[1] * pointsPerMm;

  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), width, height);
  cairo_t* cr = cairo_create(surface);
  const Rgb colour = storeColour(folderPath);
  const bool wobbler = std::string(found->folder) == "006";

  // Paper, then the brand band running into the bleed at the top.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // The band is the bleed plus 24% of the height: 14.17 + 59.87 = 74.04 pt for 140x88.
  const double band = bleed + height * 0.24;
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  // The ring is stroked before the band is filled, so the band covers its top. Its centre line
  // lies 2 mm inside the bleed, and the 3 mm stroke spreads half to each side.
  if (wobbler) {
    cairo_arc(cr, width / 2, height / 2, width / 2 - bleed - 2 * pointsPerMm, 0, 2 * 3.141592653589793);
    cairo_set_line_width(cr, 3 * pointsPerMm);
    cairo_stroke(cr);
  }
  cairo_rectangle(cr, 0, 0, width, band);
  cairo_fill(cr);

  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  // Text may span the card less the bleed on both sides and 4 mm margins: 396.85 - 28.35 - 22.68 =
  // 345.82 pt for 140x88.
  const double textWidth = width - 2 * bleed - 8 * pointsPerMm;
  cairo_set_source_rgb(cr, 1, 1, 1);
  centredText(cr, storeName(folderPath) + "  " + found->label, width / 2, band - height * 0.07, height * 0.09,
              textWidth);

  const std::string fileName = file.filename().string();
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  // On the round wobbler the title and file name get 80% and 70% of that width, and the file name
  // sits at 70% height inside the ring instead of 5 mm above the bleed.
  centredText(cr, cardTitle(fileName), width / 2, height * 0.56, height * 0.11, textWidth * (wobbler ? 0.8 : 1));
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
  centredText(cr, fileName, width / 2, wobbler ? height * 0.7 : height - bleed - 5 * pointsPerMm, height * 0.045,
              textWidth * (wobbler ? 0.7 : 1));

  // The context is destroyed first; finishing the surface writes the PDF, so its status is read
  // only afterwards, and the surface is released before any throw.
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw Error(ErrorCategory::Io, "Cannot write card " + file.string() + ": " + cairo_status_to_string(status), file);
  }
  // The CMYK pass reopens the file cairo has just written.
  convertToCmyk(file);
}

// Refuses a non-empty existing root, so nothing from an earlier demo is mixed in. The source
// database must be a regular file, and its copy inside the root is what every query reads and what
// the settings name.
DemoFolder build(const fs::path& root, const fs::path& database, int bridgePort, const std::string& monoSearchPath) {
  if (fs::exists(root) && !fs::is_empty(root)) {
    throw Error(ErrorCategory::BadRequest,
                "Demo folder " + root.string() + " already exists and is not empty: remove it or name another", root);
  }
  if (!fs::is_regular_file(database))
    throw Error(ErrorCategory::Missing, "Demo database missing: " + database.string(), database);
  DemoFolder demo;
  // Made absolute and normalised, so the paths written to settings.json hold from any working
  // directory.
  demo.root = fs::absolute(root).lexically_normal();
  demo.database = demo.root / "kj_demo.sqlite";
  demo.home = demo.root / "home";
  demo.volume = demo.root / "volume";
  demo.volumeRoot = demo.volume / "Printshop" / "PS_KJ";
  demo.settingsFile = demo.root / "settings.json";
  fs::create_directories(demo.home / "Documents");
  fs::create_directories(demo.home / "Downloads");
  fs::create_directories(demo.volumeRoot);
  fs::copy_file(database, demo.database);

  // Folders and order roots are created before the cards, so those directories exist even when no
  // media lies in them.
  for (const auto& row : sqliteRows(demo.database, "SELECT FolderPath FROM Folders ORDER BY FolderID")) {
    fs::create_directories(below(demo.volumeRoot, row.at(0)));
  }
  for (const auto& row : sqliteRows(demo.database, "SELECT OrderRootFolder FROM Orders ORDER BY OrderID")) {
    fs::create_directories(below(demo.volumeRoot, row.at(0)));
  }
  // Each card is drawn in the format the database records for it, as the designers exported it.
  for (const auto& row :
       sqliteRows(demo.database,
                  "SELECT Folders.FolderPath, Folders.FolderName, Media.MediaFilename,"
                  " (SELECT UserfielditemValue FROM Userfielditems WHERE UserfielditemMediaID ="
                  " Media.MediaID AND UserfielditemUserfieldID = " +
                      std::to_string(cardFormatFieldId) +
                      ") FROM Media JOIN Folders ON Media.MediaFolderID = Folders.FolderID ORDER BY MediaID")) {
    // FolderPath and MediaFilename are joined as strings, not as path parts, so the folder path's
    // own trailing separator places the file in its folder. FolderName picks the kind and
    // FolderPath the colour and store name; a NULL format prints as an empty string and falls back
    // to the kind's size.
    writeCardPdf(below(demo.volumeRoot, row.at(0) + row.at(2)), row.at(1), row.at(0), row.size() > 3 ? row.at(3) : "");
    ++demo.cardCount;
  }

  // volumeRoot gets a trailing '/', and mountDirectory is the volume folder above Printshop.
  const nlohmann::json settings = {
      {"bridgePort", bridgePort},
      {"connectionString", "Data Source=" + demo.database.string()},
      {"volumeRoot", demo.volumeRoot.string() + "/"},
      {"mountDirectory", demo.volume.string()},
      {"monoSearchPath", monoSearchPath},
  };
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its permissions are narrowed to owner read and write.
  std::ofstream(demo.settingsFile) << settings.dump(2) << "\n";
  fs::permissions(demo.settingsFile, fs::perms::owner_read | fs::perms::owner_write);
  return demo;
}

fs::path stagedDatabase() { return SqlQueryService::instance()._findBinFolder() + "/demo/kj_demo.sqlite"; }

int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw Error(ErrorCategory::Io, "Cannot open a socket to find a free port");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  // port stays -1 if bind or getsockname failed. The socket is closed either way, so the port
  // returned is free but not reserved.
  if (port < 0) throw Error(ErrorCategory::Io, "Cannot find a free loopback port");
  return port;
}

}  // namespace kj::demo
