/*
 * Prepares a week's stack folder and checks the downloaded cards against the stacks they go into.
 * makeRoomForStacks either renames an existing week folder, and the earlier report, to a dated
 * sibling when replacing, or refuses with WeekExistsError when any ordered stack's output file
 * already exists. makeStackFolders creates the week folder and the subfolders of each store type
 * that has orders. checkCards reads each card's boxes and press report through one inspector,
 * which it creates on first use and hands back, and reports each distinct warning line once per
 * call.
 */
#include "kj/app/assembly.hpp"

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "kj/app/card_preflight.hpp"
#include "kj/app/press_preflight.hpp"
#include "kj/app/step_reporter.hpp"
#include "kj/app/transfer.hpp"
#include "kj/app/workflow_error.hpp"
#include "kj/app/workflow_rules.hpp"
#include "kj/core/files.hpp"
#include "kj/core/log.hpp"

namespace kj::workflow {
namespace fs = std::filesystem;

namespace {

// "2023 week 50 (vervangen 2026-12-15 19.30.12)": the local time of the move, in a name that
// every file system takes.
std::string replacedName(const std::string& week) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  // The stamp takes 19 characters, so 32 bytes leave room.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
  return week + " (vervangen " + stamp + ")";
}

// Moves the week's folder and report aside; returns where they went.
fs::path moveWeekAside(const fs::path& weekFolder, const fs::path& report) {
  fs::path aside = weekFolder.parent_path() / replacedName(weekFolder.filename().string());
  // symlink_status makes a dangling link count as taken; each retry rebuilds the name with the
  // current time and appends a number, e.g. "2023 week 50 (vervangen 2026-12-15 19.30.12) 2", then
  // " 3".
  for (int n = 2; fs::exists(fs::symlink_status(aside)); ++n) {
    aside = weekFolder.parent_path() / (replacedName(weekFolder.filename().string()) + " " + std::to_string(n));
  }
  std::error_code error;
  // The error-code overload lets a failed rename become a WorkflowError; at that point nothing has
  // moved yet.
  fs::rename(weekFolder, aside, error);
  if (error) {
    throw WorkflowError("Kan de map " + weekFolder.string() + " niet opzij zetten naar " + aside.string() + ": " +
                        error.message() + ". Er is niets veranderd.");
  }
  logger("Workflow")->info("moved {} -> {}", weekFolder.string(), aside.string());
  // The report of the earlier run goes with its stacks.
  if (fs::exists(fs::symlink_status(report, error))) {
    // By now the week folder has already moved, so this message does not say that nothing changed.
    fs::rename(report, aside / report.filename(), error);
    if (error) {
      throw WorkflowError("Kan het rapport " + report.string() + " niet bij de oude stacks in " + aside.string() +
                          " zetten: " + error.message() + ".");
    }
  }
  return aside;
}

}  // namespace

std::optional<fs::path> makeRoomForStacks(const StackRun& run, const fs::path& reportFile, bool replace,
                                          StepReporter& reporter) {
  const std::string& weekFolder = run.weekFolder;
  // With replace set but no folder present, this falls through and returns nullopt just as a fresh
  // week does.
  if (replace && fs::exists(fs::symlink_status(weekFolder))) {
    fs::path aside = moveWeekAside(weekFolder, reportFile);
    reporter.appendStatus("\nDe vorige map van deze week is opzij gezet: " + weekFolder + " staat nu in " +
                          aside.string() + " (met het vorige rapport).");
    return aside;
  }
  if (!replace) {
    // Refused before a folder or the report is touched; the earlier stacks stay as they are.
    for (const auto& spec : stackSpecs) {
      const std::string output = weekFolder + "/" + spec.folder + "/" + run.week + spec.fileSuffix;
      // Only stacks whose order exists are checked; the first existing output throws, so no later
      // spec is looked at.
      if (!orderExist(run.orderRows, spec.orderName) || !fs::exists(fs::symlink_status(output))) continue;
      throw WeekExistsError("File " + output + " should not exist.\nDeze week is al (deels) gemaakt in " + weekFolder +
                            ". Kies \"opnieuw maken\" (kjrunner run --replace) om die map opzij te zetten en de "
                            "stacks opnieuw te maken; er gaat niets verloren.");
    }
  }
  // nullopt means nothing was moved aside.
  return std::nullopt;
}

void makeStackFolders(const StackRun& run) {
  makeFolder(run.weekFolder);
  for (const char* storeType : {"KJ", "ASPKJ", "VAST_LAAG"}) {
    if (!orderExist(run.orderRows, storeType)) continue;
    makeFolder(run.weekFolder + "/" + storeType);
    for (const auto& spec : stackSpecs) {
      const std::string folder = spec.folder;
      // A prefix test anchored at position 0: a spec folder "KJ/..." matches "KJ/" but "ASPKJ/..."
      // does not.
      if (folder.rfind(std::string(storeType) + "/", 0) == 0) makeFolder(run.weekFolder + "/" + folder);
    }
  }
}

void checkCards(const StackCards& cards, const StackRun& run, std::shared_ptr<PdfInspector>& inspector,
                StepReporter& reporter) {
  const auto log = logger("Workflow");
  const auto started = std::chrono::steady_clock::now();
  // The inspector lives in the caller's shared_ptr, so later calls reuse it; if it cannot be
  // created, every card check of this call is skipped with one warning.
  if (!inspector) {
    try {
      inspector = std::make_shared<PcosInspector>();
    } catch (const std::exception& e) {
      reporter.warn(std::string("Let op: de kaarten zijn niet gecontroleerd: ") + e.what());
      return;
    }
  }
  // Shared by all stacks, so an identical line from two stacks is warned once.
  std::set<std::string> reported;
  std::map<std::string, CardPressReport> pressReports;  // by card file: a card of two stacks is read once
  int checked = 0;
  for (const auto& spec : stackSpecs) {
    if (!orderExist(run.orderRows, spec.orderName)) continue;
    const StackSize size{spec.pageSize, spec.trimBox, stackBleedMm};
    // Per stack: a card listed twice in one stack is checked once.
    std::set<std::string> seen;
    std::set<std::string> spotColours;
    for (const StackEntry& entry : cards.*spec.cards) {
      if (!seen.insert(entry.first).second) continue;
      reporter.throwIfStopped();
      const fs::path file = FileExtension::withParent(entry.first, run.downloadsPath);
      // A missing card stops its stack with its own message.
      if (!fs::is_regular_file(file)) continue;
      ++checked;
      std::vector<std::string> findings;
      try {
        // A card whose boxes cannot be read yields one finding carrying the exception text instead
        // of size findings.
        findings = cardFindings(inspector->cardBoxes(file), size);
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
        // A failed press check still stores an empty report, so the same file is not read again
        // for another stack.
        press = pressReports.emplace(file.string(), std::move(report)).first;
      }
      findings.insert(findings.end(), press->second.findings.begin(), press->second.findings.end());
      spotColours.insert(press->second.spotColours.begin(), press->second.spotColours.end());
      for (const std::string& finding : findings) {
        const std::string line = "Let op: kaart \"" + printable(file.filename().string()) + "\" (order " +
                                 printable(orderFolderOf(run.orderRows, entry.first)) + ") " + finding + ".";
        // A card of both store types goes to two stacks of one size: one warning.
        if (reported.insert(line).second) reporter.warn(line);
      }
    }
    // Spot colours are gathered over the whole stack and reported in one line naming the stack
    // file.
    if (!spotColours.empty()) {
      const std::string line = spotColourLine(run.week + spec.fileSuffix, spotColours);
      if (reported.insert(line).second) reporter.warn(line);
    }
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log->info("Preflight: {} cards in {} ms, {} warnings", checked, elapsed.count(), reported.size());
}

}  // namespace kj::workflow
