#include "kj/app/transfer.hpp"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "kj/app/step_reporter.hpp"
#include "kj/app/workflow_error.hpp"
#include "kj/app/workflow_rules.hpp"
#include "kj/core/interrupt.hpp"
#include "kj/core/log.hpp"
#include "kj/core/process.hpp"

namespace kj::workflow {
namespace fs = std::filesystem;

namespace {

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

}  // namespace

void makeFolder(const std::string& path) {
  const ProcessResult result = runProcess("mkdir", {path});
  passOutputOn(result);
  // mkdir also fails on a folder that is already there, which is fine; anything else (no space,
  // no permission, no parent) ends the step before a file is written into a folder that is not there.
  std::error_code ignored;
  if (result.exitCode != 0 && !fs::is_directory(fs::symlink_status(path, ignored))) {
    throw WorkflowError("Cannot create the folder " + path + ": " + childFailure("mkdir", result));
  }
}

void copyOrderFolder(const std::string& source, const std::string& destination) {
  // The copy goes into a hidden folder beside the destination and takes the destination's name
  // only when cp has succeeded: a copy cut short (a full disk) never looks like a complete order.
  const fs::path target(destination);
  // It carries our process id, so that no other run's clean-up takes it for a leftover.
  const fs::path staging = target.parent_path() / copyFolderName(target.filename().string(), ::getpid());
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
  makeFolder(staging.string());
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

void copyOrderFolders(const SqlRows& orderRows, const TransferPlan& plan, StepReporter& reporter,
                      std::vector<std::string>& statusLines, const std::function<void()>& onCopied) {
  const std::string& volumeRoot = plan.volumeRoot;
  std::vector<std::string> roots;
  for (const SqlRow& row : orderRows) {
    const auto it = row.find("OrderRootFolder");
    roots.push_back(it == row.end() ? SqlValue().toString() : it->second.toString());
  }
  const int orderCount = static_cast<int>(orderRows.size());
  for (int i = 0; i < orderCount; ++i) {
    reporter.throwIfStopped();
    reporter.progress("order", i + 1, orderCount);
    const std::string& root = roots[static_cast<std::size_t>(i)];
    reporter.overall(i, orderCount,
                     "order " + std::to_string(i + 1) + " van " + std::to_string(orderCount) + ": " + printable(root));
    // The names are plain, they do not overlap the week's own files or each other, and what
    // they lead to on the volume stays on it too.
    std::optional<std::string> problem = relativePathProblem(root);
    if (!problem) problem = destinationProblem(root, plan.week, roots);
    if (!problem) problem = linkOutsideProblem(volumeRoot + root, volumeRoot);
    if (problem) {
      const std::string message = "Orderfolder geweigerd: \"" + printable(root) + "\": " + *problem + ".";
      logger("Workflow")->error("{}", message);
      statusLines.push_back(message);
      continue;
    }
    statusLines.push_back(printable(root));
    logger("Workflow")->info("copy {} -> {}", printable(volumeRoot + root), printable(plan.downloadsPath + "/" + root));
    copyOrderFolder(volumeRoot + root, plan.downloadsPath + "/" + root);
    onCopied();
  }
  reporter.overall(orderCount, orderCount, "");
}

}  // namespace kj::workflow
