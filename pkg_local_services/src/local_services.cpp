/*
 * Maps each LocalService value to the singleton that checks it, and checks a list of them in one
 * go. A table of function pointers indexed by the enum is shared by serviceFor, require and
 * resetForTesting, so its order must follow KJ_LOCAL_SERVICE_VALUES.
 */
#include "kj/local_services/local_services.hpp"

#include <unordered_set>

#include "kj/local_services/doraziriv_mount_service.hpp"
#include "kj/local_services/sql_query_service.hpp"
#include "kj/local_services/tool_services.hpp"

namespace kj::LocalServices {
namespace {

struct Entry {
  AbstractService& (*instance)();
  void (*reset)();
};

template <class T>
constexpr Entry entry() {
  // Captureless lambdas convert to plain function pointers, so one array can hold instance() for
  // every service type.
  return Entry{[]() -> AbstractService& { return T::instance(); }, &T::resetForTesting};
}

// Indexed by LocalService.
const std::array<Entry, localServiceNames.size()> services{
    entry<BrewService>(),
    entry<CrashService>(),
    entry<ExifService>(),
    entry<FileToPreviewService>(),
    entry<FileToThumbnailService>(),
    entry<FontInfoService>(),
    entry<ImageInfoService>(),
    entry<ImagesToMovieService>(),
    entry<DorazirivMountService>(),
    entry<PdfCustomColorsService>(),
    entry<PdfInfoService>(),
    entry<PdfToJpgService>(),
    entry<PdfToJpgService>(),
    entry<PdfToTextService>(),
    entry<PngOptimizeService>(),
    entry<RemoveBackgroundService>(),
    entry<SpreadsheetService>(),
    entry<SqlQueryService>(),
};

// Each distinct line once, at its first position; a trailing line feed yields a last empty line.
std::string uniqueLines(const std::string& text) {
  std::unordered_set<std::string> seen;
  std::string result;
  bool first = true;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Example: two hints A and B give "A\n\nB\n\n", split into A, empty, B, empty, empty; the
    // later empty lines are duplicates, so the result is "A\n\nB".
    if (seen.insert(line).second) {
      if (!first) result += '\n';
      result += line;
      first = false;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}

}  // namespace

// Index 12, pdfToPng, holds PdfToJpgService again, so both values reach one instance.
AbstractService& serviceFor(LocalService service) { return services.at(static_cast<std::size_t>(service)).instance(); }

bool require(const std::vector<LocalService>& list) {
  std::string hints;
  for (LocalService service : list) {
    try {
      // The result is ignored: a service answering false without throwing adds no hint, so require
      // can still return true.
      serviceFor(service).isPresent();
    } catch (const LocalServiceNotPresentException& e) {
      hints += e.message();
      hints += "\n\n";
    }
  }
  if (hints.empty()) return true;
  throw LocalServiceNotPresentException(uniqueLines(hints));
}

void resetForTesting() {
  // PdfToJpgService is reset twice, once for each value it serves.
  for (const Entry& e : services) e.reset();
}

}  // namespace kj::LocalServices
