#include "kj/app/home_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "kj/app/impose.hpp"
#include "kj/app/pdf_stack_writer.hpp"
#include "kj/app/press_preflight.hpp"
#include "kj/app/workflow_rules.hpp"
#include "kj/core/files.hpp"
#include "kj/core/interrupt.hpp"
#include "kj/core/log.hpp"
#include "kj/core/paths.hpp"
#include "kj/core/process.hpp"
#include "kj/core/run_lock.hpp"
#include "kj/local_services/sql_query_service.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/sql/sql_connection.hpp"

namespace kj {
namespace fs = std::filesystem;
using workflow::StoreType;

namespace {

void throwOnBadWeek(const std::string& week) {
  if (const auto problem = workflow::weekProblem(week)) throw WorkflowError(*problem);
}

using workflow::printable;

// What a failed child said, for the error message: its exit status and the last line of its
// standard error.
std::string childFailure(const std::string& command, const ProcessResult& result) {
  std::string text = result.stderrText;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::size_t lastLine = text.rfind('\n');
  if (lastLine != std::string::npos) text.erase(0, lastLine + 1);
  const std::string status = result.exitCode < 0 ? "ended by signal " + std::to_string(-result.exitCode)
                                                 : "exit status " + std::to_string(result.exitCode);
  return command + " " + status + (text.empty() ? "" : ": " + text);
}

// A finished child's output goes to ours, as the operator's console shows it.
void passOutputOn(const ProcessResult& result) {
  std::cout << result.stdoutText << std::flush;
  std::cerr << result.stderrText << std::flush;
}

// Warnings repeated in the summary at the end of a run; the rest are counted.
constexpr std::size_t summaryWarnings = 10;

std::string counted(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string sizeText(std::uintmax_t bytes) {
  if (bytes >= 1000 * 1000) return decimalText(static_cast<double>(bytes) / 1e6) + " MB";
  return decimalText(static_cast<double>(bytes) / 1e3) + " kB";
}

// What a stop leaves, as the stop signal of a command leaves it.
constexpr const char* stoppedText =
    "Gestopt: wat half af was is verwijderd, wat klaar was is bewaard, en de bridge is gestopt.";

// "2023 week 50 (vervangen 2026-12-15 19.30.12)": the local time of the move, in a name that
// every file system takes.
std::string replacedName(const std::string& week) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
  return week + " (vervangen " + stamp + ")";
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

}  // namespace

std::string StackSummary::line() const {
  return file.filename().string() + ": " + counted(cards, "kaart", "kaarten") + ", " +
         counted(copies, "exemplaar", "exemplaren") + ", " +
         (pages ? counted(*pages, "pagina", "pagina's") : std::string("pagina's onbekend")) + ", " + sizeText(bytes) +
         (withoutCopies > 0 ? "; " + counted(withoutCopies, "kaart", "kaarten") + " met aantal 0 overgeslagen" : "");
}

std::string stacksTotalLine(const std::vector<StackSummary>& stacks) {
  long long pages = 0;
  std::uintmax_t bytes = 0;
  for (const StackSummary& stack : stacks) {
    pages += stack.pages.value_or(0);
    bytes += stack.bytes;
  }
  return "Totaal: " + counted(pages, "pagina", "pagina's") + " in " +
         counted(static_cast<long long>(stacks.size()), "bestand", "bestanden") + ", " + sizeText(bytes);
}

HomeState::HomeState(Settings settings)
    : downloadsPath(Paths::instance().downloads().string()),
      _settings(std::move(settings)),
      _stackWriter(std::make_shared<PdfStackWriter>()),
      _wrapperFactory([] { return std::make_unique<PdflibWrapper>(); }) {}

HomeState::~HomeState() = default;

namespace {

// What the operator is shown goes into the log too, a line each.
void logStatus(std::string_view text) {
  static const auto log = logger(statusLoggerName);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) log->info("{}", text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

void HomeState::setStatus(const std::string& text) {
  statusText = text;
  logStatus(text);
  if (_observer) _observer->statusSet(text);
}

void HomeState::appendStatus(const std::string& text) {
  statusText += text;
  logStatus(text);
  if (_observer) _observer->statusAppended(text);
}

void HomeState::reportProgress(const std::string& what, int n, int of) {
  if (_observer) _observer->progress(what, n, of);
}

void HomeState::reportOverall(int done, int total, const std::string& text) {
  if (_observer) _observer->overallProgress(done, total, text);
}

void HomeState::requestStop() {
  _stopRequested = true;
  terminateAllChildren();
}

void HomeState::throwIfStopped() const {
  if (_stopRequested) throw WorkflowStopped(stoppedText);
}

void HomeState::warn(const std::string& line) {
  _warnings.push_back(line);
  appendStatus("\n" + line);
}

std::string HomeState::orderFolderOf(const std::string& cardPath) const {
  std::string best;
  for (const SqlRow& row : orderRows) {
    const auto it = row.find("OrderRootFolder");
    if (it == row.end()) continue;
    const std::string root = it->second.toString();
    if (!root.empty() && cardPath.starts_with(root + "/") && root.size() > best.size()) best = root;
  }
  // A card outside every order folder is named by its own first folder.
  return best.empty() ? cardPath.substr(0, cardPath.find('/')) : best;
}

void HomeState::preflight(const workflow::StackCards& cards) {
  const auto log = logger("Workflow");
  const auto started = std::chrono::steady_clock::now();
  if (!_inspector) {
    try {
      _inspector = std::make_shared<PcosInspector>();
    } catch (const std::exception& e) {
      warn(std::string("Let op: de kaarten zijn niet gecontroleerd: ") + e.what());
      return;
    }
  }
  std::set<std::string> reported;
  std::map<std::string, CardPressReport> pressReports;  // by card file: a card of two stacks is read once
  int checked = 0;
  for (const auto& spec : workflow::stackSpecs) {
    if (!orderExist(spec.orderName)) continue;
    const StackSize size{spec.pageSize, spec.trimBox, stackBleedMm};
    std::set<std::string> seen;
    std::set<std::string> spotColours;
    for (const StackEntry& entry : cards.*spec.cards) {
      if (!seen.insert(entry.first).second) continue;
      throwIfStopped();
      const fs::path file = FileExtension::withParent(entry.first, downloadsPath);
      // A missing card stops its stack with its own message.
      if (!fs::is_regular_file(file)) continue;
      ++checked;
      std::vector<std::string> findings;
      try {
        findings = cardFindings(_inspector->cardBoxes(file), size);
      } catch (const std::exception& e) {
        findings = {std::string("kan niet gelezen worden: ") + e.what()};
      }
      auto press = pressReports.find(file.string());
      if (press == pressReports.end()) {
        CardPressReport report;
        try {
          report = pressReport(file);
        } catch (const std::exception& e) {
          // A card that cannot be read is reported by the size check above.
          log->error("Press check of {}: {}", file.string(), e.what());
        }
        press = pressReports.emplace(file.string(), std::move(report)).first;
      }
      findings.insert(findings.end(), press->second.findings.begin(), press->second.findings.end());
      spotColours.insert(press->second.spotColours.begin(), press->second.spotColours.end());
      for (const std::string& finding : findings) {
        const std::string line = "Let op: kaart \"" + printable(file.filename().string()) + "\" (order " +
                                 printable(orderFolderOf(entry.first)) + ") " + finding + ".";
        // A card of both store types goes to two stacks of one size: one warning.
        if (reported.insert(line).second) warn(line);
      }
    }
    if (!spotColours.empty()) {
      const std::string line = spotColourLine(weekMap + spec.fileSuffix, spotColours);
      if (reported.insert(line).second) warn(line);
    }
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log->info("Preflight: {} cards in {} ms, {} warnings", checked, elapsed.count(), reported.size());
}

bool HomeState::orderExist(const std::string& text) const {
  for (const SqlRow& row : orderRows) {
    const auto it = row.find("OrderName");
    if (it != row.end() && it->second.toString().find(text) != std::string::npos) return true;
  }
  return false;
}

void HomeState::makedir(const std::string& path) {
  const ProcessResult result = runProcess("mkdir", {path});
  passOutputOn(result);
  // mkdir also fails on a folder that is already there, which is fine; anything else (no space,
  // no permission, no parent) ends the step before a file is written into a folder that is not there.
  std::error_code ignored;
  if (result.exitCode != 0 && !fs::is_directory(fs::symlink_status(path, ignored))) {
    throw WorkflowError("Cannot create the folder " + path + ": " + childFailure("mkdir", result));
  }
}

void HomeState::copyOrderFolder(const std::string& source, const std::string& destination) {
  // The copy goes into a hidden folder beside the destination and takes the destination's name
  // only when cp has succeeded: a copy cut short (a full disk) never looks like a complete order.
  const fs::path target(destination);
  // It carries our process id, so that no other run's clean-up takes it for a leftover.
  const fs::path staging = target.parent_path() / workflow::copyFolderName(target.filename().string(), ::getpid());
  const interrupt::PartialWork inProgress({target});  // also removes a staging folder left by a killed run
  // An earlier copy is moved aside while the new one takes its name; not named like a partial,
  // so a stop between the two renames keeps it, and the next copy puts it back first.
  const fs::path earlier = target.parent_path() / (".kj-earlier-" + target.filename().string());
  std::error_code ignored;
  if (fs::exists(fs::symlink_status(earlier, ignored))) {
    if (fs::exists(fs::symlink_status(target, ignored)))
      fs::remove_all(earlier, ignored);
    else
      fs::rename(earlier, target, ignored);
  }
  makedir(staging.string());
  // "/." copies the folder's contents into the folder that mkdir made, with GNU and BSD cp
  // alike; without it GNU cp would nest a second folder of the same name inside.
  const ProcessResult copied = runProcess("cp", {"-rp", source + "/.", staging.string()});
  passOutputOn(copied);
  if (copied.exitCode != 0) {
    fs::remove_all(staging, ignored);
    throw WorkflowError("Copy of the order folder " + source + " failed, " + destination +
                        " was left as it was: " + childFailure("cp", copied));
  }
  // An earlier copy of the order is replaced whole, and only once the new one is complete.
  std::error_code error;
  const bool hadEarlier = fs::exists(fs::symlink_status(target, ignored));
  if (hadEarlier) fs::rename(target, earlier, error);
  if (!error) fs::rename(staging, target, error);
  if (error) {
    if (hadEarlier && !fs::exists(fs::symlink_status(target, ignored))) fs::rename(earlier, target, ignored);
    fs::remove_all(staging, ignored);
    throw WorkflowError("Cannot put the copied order folder in place as " + destination + ": " + error.message());
  }
  fs::remove_all(earlier, ignored);
}

void HomeState::_doWriteTxt(const std::string& text) {
  const fs::path file = _localFile();
  // Written beside the report and renamed over it, so a failed write never leaves half a report.
  const fs::path partial = file.string() + ".partial";
  const auto fail = [&](int error) {
    ::unlink(partial.c_str());
    throw WorkflowError("Cannot write the counts report " + file.string() + ": " + std::strerror(error));
  };
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw WorkflowError("Cannot write the counts report " + file.string() + ": " + std::strerror(errno));
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      ::close(fd);
      fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // A full disk may only show when the data reaches it.
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    fail(error);
  }
  if (::close(fd) != 0) fail(errno);
  if (::rename(partial.c_str(), file.c_str()) != 0) fail(errno);
}

std::shared_ptr<RunLock> HomeState::lockWeek(const std::string& week) const {
  return RunLock::acquire(fs::path(downloadsPath) / workflow::lockFileName(week),
                          "the week \"" + week + "\" in " + downloadsPath);
}

fs::path HomeState::_localFile() const {
  return FileExtension::withParent(weekMap + "_KJ_Aantallen.txt", Paths::instance().downloads());
}

namespace {

// Clears a stop request when the operation it was meant for ends.
class StopRequestScope {
 public:
  explicit StopRequestScope(std::atomic<bool>& flag) : _flag(flag) {}
  ~StopRequestScope() { _flag = false; }
  StopRequestScope(const StopRequestScope&) = delete;
  StopRequestScope& operator=(const StopRequestScope&) = delete;

 private:
  std::atomic<bool>& _flag;
};

}  // namespace

void HomeState::_ON_Query() {
  const StopRequestScope scope(_stopRequested);
  try {
    runQuery();
  } catch (...) {
    // A step that failed because a stop ended its child or the bridge was stopped.
    throwIfStopped();
    throw;
  }
}

void HomeState::_ON_MakeStacks(bool replace) {
  const StopRequestScope scope(_stopRequested);
  try {
    runMakeStacks(replace);
  } catch (...) {
    throwIfStopped();
    throw;
  }
}

void HomeState::runQuery() {
  const std::string week = weekMap;
  throwOnBadWeek(week);
  const auto lock = lockWeek(week);
  logger("Workflow")->info("haal de bestanden op: week \"{}\"", week);
  const workflow::LookupIds ids{_settings.customerId, _settings.quantityFieldId};

  std::vector<std::string> statusLines;
  setStatus("de orders worden opgehaald!");

  SqlConnectionOptions options;
  options.address = _settings.bridgeAddress;
  options.port = _settings.bridgePort;
  options.connectionString = _settings.connectionString;
  options.password = _settings.password().value_or("");
  options.bridgeToken = SqlQueryService::instance().bridgeToken(options.port);
  options.timeout = std::chrono::seconds(_settings.commandTimeoutSeconds);
  SqlConnection connection(options);
  if (!connection.open()) throw WorkflowError("The SQL bridge did not open the database connection.");

  // Card rows whose path would lead outside the Downloads folder are refused here, once.
  SqlRows cards = connection.query(workflow::mediaQuery(week, ids));
  mediaRows.clear();
  for (SqlRow& row : cards) {
    const std::string path = row["FolderPath"].toString() + row["MediaFilename"].toString();
    if (const auto problem = workflow::relativePathProblem(path)) {
      const std::string message = "Kaart geweigerd: \"" + printable(path) + "\": " + *problem + ".";
      logger("Workflow")->error("{}", message);
      statusLines.push_back(message);
      continue;
    }
    mediaRows.push_back(std::move(row));
  }
  orderRows = connection.query(workflow::orderQuery(week, ids));
  // A week without orders has nothing to copy and nothing to stack: said so, not reported as
  // done, and no count of an earlier week stays behind.
  if (orderRows.empty()) {
    for (SqlRows* counts : {&aspKjSchapkaartCount, &kjSchapkaartCount, &aspKjOtcCount, &kjOtcCount, &aspKjWobblerCount,
                            &kjWobblerCount, &vastLaagOtcCount, &aspKjSchapkaartSum, &kjSchapkaartSum, &aspKjOtcSum,
                            &kjOtcSum, &aspKjWobblerSum, &kjWobblerSum, &vastLaagOtcSum}) {
      counts->clear();
    }
    connection.close();
    throw NoOrdersError("Geen orders gevonden voor week \"" + week + "\": er is niets opgehaald of geschreven.");
  }

  struct CountStep {
    SqlRows HomeState::*field;
    StoreType storeType;
    const char* kind;
    const char* countName;  // null: the sum query
  };
  static const CountStep countSteps[] = {
      {&HomeState::aspKjSchapkaartCount, StoreType::aspKj, "004", "TotalSchapkaartAspKJ"},
      {&HomeState::kjSchapkaartCount, StoreType::kj, "004", "TotalSchapkaartKJ"},
      {&HomeState::aspKjOtcCount, StoreType::aspKj, "005", "TotalOtcSchapkaartAspKJ"},
      {&HomeState::kjOtcCount, StoreType::kj, "005", "TotalOtcSchapkaartKJ"},
      {&HomeState::aspKjWobblerCount, StoreType::aspKj, "006", "TotalWobblersAspKJ"},
      {&HomeState::kjWobblerCount, StoreType::kj, "006", "TotalWobblersKJ"},
      {&HomeState::aspKjSchapkaartSum, StoreType::aspKj, "004", nullptr},
      {&HomeState::kjSchapkaartSum, StoreType::kj, "004", nullptr},
      {&HomeState::aspKjOtcSum, StoreType::aspKj, "005", nullptr},
      {&HomeState::kjOtcSum, StoreType::kj, "005", nullptr},
      {&HomeState::aspKjWobblerSum, StoreType::aspKj, "006", nullptr},
      {&HomeState::kjWobblerSum, StoreType::kj, "006", nullptr},
  };
  const auto run = [&](const CountStep& step) {
    throwIfStopped();
    this->*step.field =
        connection.query(step.countName ? workflow::countQuery(week, ids, step.storeType, step.kind, step.countName)
                                        : workflow::sumQuery(week, ids, step.storeType, step.kind));
  };
  for (const CountStep& step : countSteps) run(step);
  if (orderExist("VAST_LAAG")) {
    run({&HomeState::vastLaagOtcCount, StoreType::vastLaag, "005", "TotalOtcVastLaag"});
    run({&HomeState::vastLaagOtcSum, StoreType::vastLaag, "005", nullptr});
  } else {
    vastLaagOtcCount.clear();
    vastLaagOtcSum.clear();
  }

  const std::string volumeRoot = _settings.volumeRoot;
  std::vector<std::string> roots;
  for (SqlRow& row : orderRows) roots.push_back(row["OrderRootFolder"].toString());
  const int orderCount = static_cast<int>(orderRows.size());
  for (int i = 0; i < orderCount; ++i) {
    throwIfStopped();
    reportProgress("order", i + 1, orderCount);
    const std::string& root = roots[static_cast<std::size_t>(i)];
    reportOverall(i, orderCount,
                  "order " + std::to_string(i + 1) + " van " + std::to_string(orderCount) + ": " + printable(root));
    // The names are plain, they do not overlap the week's own files or each other, and what
    // they lead to on the volume stays on it too.
    std::optional<std::string> problem = workflow::relativePathProblem(root);
    if (!problem) problem = workflow::destinationProblem(root, week, roots);
    if (!problem) problem = workflow::linkOutsideProblem(volumeRoot + root, volumeRoot);
    if (problem) {
      const std::string message = "Orderfolder geweigerd: \"" + printable(root) + "\": " + *problem + ".";
      logger("Workflow")->error("{}", message);
      statusLines.push_back(message);
      continue;
    }
    statusLines.push_back(printable(root));
    logger("Workflow")->info("copy {} -> {}", printable(volumeRoot + root), printable(downloadsPath + "/" + root));
    copyOrderFolder(volumeRoot + root, downloadsPath + "/" + root);
    if (!canMakeStacks) {
      canMakeStacks = true;
      if (_observer) _observer->canMakeStacksChanged(true);
    }
  }

  reportOverall(orderCount, orderCount, "");
  statusLines.push_back("Bestanden staan in de Download map!");
  statusLines.push_back("Je kan maak stacks klikken!");
  setStatus(joinLines(statusLines));
  connection.close();
}

fs::path HomeState::moveWeekAside(const fs::path& weekFolder) {
  fs::path aside = weekFolder.parent_path() / replacedName(weekFolder.filename().string());
  for (int n = 2; fs::exists(fs::symlink_status(aside)); ++n) {
    aside = weekFolder.parent_path() / (replacedName(weekFolder.filename().string()) + " " + std::to_string(n));
  }
  std::error_code error;
  fs::rename(weekFolder, aside, error);
  if (error) {
    throw WorkflowError("Kan de map " + weekFolder.string() + " niet opzij zetten naar " + aside.string() + ": " +
                        error.message() + ". Er is niets veranderd.");
  }
  logger("Workflow")->info("moved {} -> {}", weekFolder.string(), aside.string());
  // The report of the earlier run goes with its stacks.
  const fs::path report = _localFile();
  if (fs::exists(fs::symlink_status(report, error))) {
    fs::rename(report, aside / report.filename(), error);
    if (error) {
      throw WorkflowError("Kan het rapport " + report.string() + " niet bij de oude stacks in " + aside.string() +
                          " zetten: " + error.message() + ".");
    }
  }
  return aside;
}

void HomeState::runMakeStacks(bool replace) {
  const std::string week = weekMap;
  throwOnBadWeek(week);
  if (!_stackWriter) throw WorkflowError("No stack writer: the stacked PDFs cannot be made.");
  const auto lock = lockWeek(week);
  logger("Workflow")->info("maak stacks: week \"{}\"{}", week, replace ? ", vervangen" : "");
  // Without orders there is no stack to make, and an empty week folder and report would look
  // like a finished week.
  if (orderRows.empty()) {
    throw NoOrdersError("Geen orders voor week \"" + week + "\": haal eerst de bestanden op. Er is niets geschreven.");
  }

  setStatus("Stacks worden gemaakt.\nEven geduld!");

  const std::string weekFolder = downloadsPath + "/" + week;
  _movedAside.reset();
  if (replace && fs::exists(fs::symlink_status(weekFolder))) {
    _movedAside = moveWeekAside(weekFolder);
    appendStatus("\nDe vorige map van deze week is opzij gezet: " + weekFolder + " staat nu in " +
                 _movedAside->string() + " (met het vorige rapport).");
  } else if (!replace) {
    // Refused before a folder or the report is touched; the earlier stacks stay as they are.
    for (const auto& spec : workflow::stackSpecs) {
      const std::string output = weekFolder + "/" + spec.folder + "/" + week + spec.fileSuffix;
      if (!orderExist(spec.orderName) || !fs::exists(fs::symlink_status(output))) continue;
      throw WeekExistsError("File " + output + " should not exist.\nDeze week is al (deels) gemaakt in " + weekFolder +
                            ". Kies \"opnieuw maken\" (kjrunner run --replace) om die map opzij te zetten en de "
                            "stacks opnieuw te maken; er gaat niets verloren.");
    }
  }
  makedir(weekFolder);
  for (const char* storeType : {"KJ", "ASPKJ", "VAST_LAAG"}) {
    if (!orderExist(storeType)) continue;
    makedir(weekFolder + "/" + storeType);
    for (const auto& spec : workflow::stackSpecs) {
      const std::string folder = spec.folder;
      if (folder.rfind(std::string(storeType) + "/", 0) == 0) makedir(weekFolder + "/" + folder);
    }
  }

  const workflow::StackCards cards = workflow::sortCards(mediaRows, _settings.maxQuantity);
  _doWriteTxt(joinLines(
      workflow::reportLines({&aspKjSchapkaartCount, &aspKjSchapkaartSum, &aspKjOtcCount, &aspKjOtcSum,
                             &aspKjWobblerCount, &aspKjWobblerSum, &kjSchapkaartCount, &kjSchapkaartSum, &kjOtcCount,
                             &kjOtcSum, &kjWobblerCount, &kjWobblerSum, &vastLaagOtcCount, &vastLaagOtcSum})));

  _warnings.clear();
  preflight(cards);

  // Press sheets beside each stack, when the settings ask for them.
  std::optional<SheetSize> sheetSize;
  if (_settings.pressSheets) {
    try {
      sheetSize = parseSheetSize(_settings.pressSheetSize);
    } catch (const std::invalid_argument& e) {
      throw WorkflowError(std::string("Setting pressSheetSize: ") + e.what());
    }
  }
  std::vector<std::string> sheetLines;
  const auto writeSheets = [&](const StackJob& job, const fs::path& stack) {
    ImposeOptions options;
    options.sheet = *sheetSize;
    options.iccProfile = _settings.iccProfile;
    options.onSheet = [this](int sheet, int of) { reportProgress("page", sheet, of); };
    options.pageName = [&job, this](int page) {
      const std::string& card = job.entries.at(static_cast<std::size_t>(page - 1)).first;
      return "page " + std::to_string(page) + " (card \"" + fs::path(card).filename().string() + "\", order " +
             orderFolderOf(card) + ")";
    };
    // A wrapper of its own: a failure part-way leaves its document begun.
    std::unique_ptr<PdflibWrapper> sheetsWrapper = _wrapperFactory();
    const fs::path output = sheetsPathFor(stack);
    ImposeResult result;
    try {
      result = imposeStack(stack, output, options, *sheetsWrapper);
    } catch (const std::exception& e) {
      throw WorkflowError(e.what());
    }
    sheetsWrapper->delete_();
    std::error_code ec;
    sheetLines.push_back(output.filename().string() + ": " + counted(result.sheets, "vel", "vellen") + " " +
                         _settings.pressSheetSize + ", " + std::to_string(result.layout.places()) + " per vel" +
                         (result.layout.turned ? " (gedraaid)" : "") + ", " + sizeText(fs::file_size(output, ec)));
  };

  std::vector<StackSummary> written;
  std::unique_ptr<PdflibWrapper> wrapper = _wrapperFactory();
  const int stackCount = static_cast<int>(workflow::stackSpecs.size());
  // One measure for the whole run: the pages of every stack to be written.
  int totalPages = 0;
  for (const auto& spec : workflow::stackSpecs) {
    if (orderExist(spec.orderName)) totalPages += static_cast<int>((cards.*spec.cards).size());
  }
  int pagesBefore = 0;
  for (int i = 0; i < stackCount; ++i) {
    throwIfStopped();
    const auto& spec = workflow::stackSpecs[static_cast<std::size_t>(i)];
    reportProgress("stack", i + 1, stackCount);
    if (!orderExist(spec.orderName)) continue;
    const std::string stackText =
        "stack " + std::to_string(i + 1) + " van " + std::to_string(stackCount) + ": " + week + spec.fileSuffix;
    StackJob job{cards.*spec.cards,
                 week + spec.fileSuffix,
                 weekFolder + "/" + spec.folder,
                 spec.pageSize,
                 spec.trimBox,
                 [this, &pagesBefore, totalPages, &stackText](int page, int of) {
                   throwIfStopped();
                   reportProgress("page", page, of);
                   reportOverall(pagesBefore + page, totalPages,
                                 stackText + ", pagina " + std::to_string(page) + " van " + std::to_string(of));
                 }};
    const int withoutCopies = cards.withoutCopiesIn(spec.cards);
    // A document without pages is refused by the library and would end the whole week.
    if (job.entries.empty()) {
      appendStatus("\nGeen kaarten voor " + job.fileName + ": deze stack is overgeslagen" +
                   (withoutCopies > 0 ? " (" + counted(withoutCopies, "kaart", "kaarten") + " met aantal 0)." : "."));
      continue;
    }
    logger("Workflow")
        ->info("{} ({})", stackText, counted(static_cast<long long>(job.entries.size()), "pagina", "pagina's"));
    reportOverall(pagesBefore, totalPages,
                  stackText + ", " + counted(static_cast<long long>(job.entries.size()), "pagina", "pagina's"));
    const std::string output = job.folder + "/" + job.fileName;
    if (fs::exists(fs::symlink_status(output))) throw WorkflowError("File " + output + " should not exist.");
    if (sheetSize && fs::exists(fs::symlink_status(sheetsPathFor(output)))) {
      throw WorkflowError("File " + sheetsPathFor(output).string() + " should not exist.");
    }
    // A missing card would only be noted by the generator and leave blank pages in a press
    // file that looks complete.
    std::vector<std::string> missing;
    std::set<std::string> checked;
    for (const auto& entry : job.entries) {
      if (!checked.insert(entry.first).second) continue;
      const fs::path card = FileExtension::withParent(entry.first, downloadsPath);
      if (!fs::is_regular_file(card)) {
        missing.push_back(entry.first);
      } else if (!workflow::leadsInside(card, {downloadsPath, _settings.volumeRoot})) {
        throw WorkflowError("Stack " + job.fileName + " not written: card " + printable(entry.first) +
                            " is a link that leads outside the Downloads folder and the media volume.");
      }
    }
    if (!missing.empty()) {
      std::string names;
      for (const auto& name : missing) names += "\n  " + printable(name);
      throw WorkflowError("Stack " + job.fileName + " not written: card files missing in " + downloadsPath + ":" +
                          names);
    }
    _stackWriter->write(job, *wrapper);
    pagesBefore += static_cast<int>(job.entries.size());
    if (sheetSize) writeSheets(job, output);
    std::set<std::string> distinct;
    for (const auto& entry : job.entries) distinct.insert(entry.first);
    written.push_back(
        {output, static_cast<int>(distinct.size()), static_cast<int>(job.entries.size()), {}, 0, withoutCopies});
  }
  wrapper->delete_();
  wrapper.reset();

  appendStatus("\nStacks zijn klaar en staan in de download map!");
  for (StackSummary& stack : written) {
    std::error_code ec;
    stack.bytes = fs::file_size(stack.file, ec);
    try {
      if (_inspector) stack.pages = _inspector->pageCount(stack.file);
    } catch (const std::exception& e) {
      logger("Workflow")->error("Cannot count the pages of {}: {}", stack.file.string(), e.what());
    }
    appendStatus("\n" + stack.line());
  }
  for (const std::string& line : sheetLines) appendStatus("\n" + line);
  if (!_warnings.empty()) {
    std::string summary =
        "\nLet op: " + counted(static_cast<long long>(_warnings.size()), "waarschuwing", "waarschuwingen") +
        " bij de kaarten:";
    const std::string prefix = "Let op: ";
    for (std::size_t i = 0; i < std::min(_warnings.size(), summaryWarnings); ++i) {
      summary += "\n  " + (_warnings[i].starts_with(prefix) ? _warnings[i].substr(prefix.size()) : _warnings[i]);
    }
    if (_warnings.size() > summaryWarnings)
      summary += "\n  ... en nog " + std::to_string(_warnings.size() - summaryWarnings);
    appendStatus(summary);
  }
  if (_observer) _observer->stacksMade(written);
}

}  // namespace kj
