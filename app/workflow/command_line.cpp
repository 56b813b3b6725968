#include "kj/app/command_line.hpp"

#include <filesystem>
#include <iostream>
#include <optional>

#include "kj/app/demo.hpp"
#include "kj/app/home_state.hpp"
#include "kj/app/workflow_rules.hpp"
#include "kj/core/paths.hpp"
#include "kj/core/process.hpp"
#include "kj/core/settings.hpp"
#include "kj/local_services/local_services.hpp"
#include "kj/local_services/sql_query_service.hpp"
#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/pdflib/pdflib.hpp"
#include "kj/pdflib_tokens/token_json_file.hpp"
#include "kj/pdflib_tokens/token_tree_json.hpp"

namespace kj {
namespace fs = std::filesystem;
namespace {

constexpr const char* demoWeek = "2023 week 50";
// play wrote its documents, but at least one has blank places where a file was missing.
constexpr int exitWrittenWithMissingFiles = 3;

constexpr const char* usage =
    "usage: kjrunner fetch --week WEEK [--settings FILE]   order lookup and transfer\n"
    "       kjrunner run   --week WEEK [--settings FILE]   lookup and transfer, then the report and stacks\n"
    "       kjrunner play  TREE.json [--settings FILE]     play a token tree kept as JSON; prints the files written\n"
    "       kjrunner demo  [DIR] [--settings FILE]         build the demo in DIR (default ./kj-demo) and run its week\n"
    "exit status: 0 done, 1 error, 2 wrong usage, 3 play wrote a document with files missing\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Arguments {
  std::string command;
  std::optional<std::string> week;
  std::optional<fs::path> settingsFile;
  std::vector<std::string> positional;
};

Arguments parse(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no command given");
  Arguments parsed{args[0], {}, {}, {}};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--week" || arg == "--settings") {
      if (i + 1 == args.size()) throw UsageError(arg + " needs a value");
      if (arg == "--week") parsed.week = args[++i];
      else parsed.settingsFile = args[++i];
    } else if (arg.rfind("--", 0) == 0) {
      throw UsageError("unknown option " + arg);
    } else {
      parsed.positional.push_back(arg);
    }
  }
  return parsed;
}

// Prints what the workflow reports, as the window's status box and progress bar show it.
class ConsoleObserver final : public HomeObserver {
 public:
  explicit ConsoleObserver(std::ostream& out) : _out(out) {}
  void statusSet(const std::string& text) override { _out << text << std::endl; }
  void statusAppended(const std::string& text) override {
    _out << (text.starts_with('\n') ? text.substr(1) : text) << std::endl;
  }
  void progress(const std::string& what, int n, int of) override {
    // A stack has hundreds of pages: every hundredth and the last are enough on a console.
    if (what == "page" && n != of && n % 100 != 0) return;
    _out << "[" << what << " " << n << " of " << of << "]" << std::endl;
  }
  void canMakeStacksChanged(bool) override {}

 private:
  std::ostream& _out;
};

// The bridge runs for as long as the command, as it does for the window.
class BridgeRun {
 public:
  BridgeRun() { SqlQueryService::instance().start(); }
  ~BridgeRun() { SqlQueryService::instance().stop(); }
  BridgeRun(const BridgeRun&) = delete;
  BridgeRun& operator=(const BridgeRun&) = delete;
};

int workflowCommand(const Arguments& arguments, bool makeStacks, std::ostream& out, std::ostream& err) {
  if (!arguments.week) throw UsageError(arguments.command + " needs --week WEEK");
  if (!arguments.positional.empty()) throw UsageError("unexpected argument " + arguments.positional.front());
  // Refused before the services are checked and the bridge is started.
  if (const auto problem = workflow::weekProblem(*arguments.week)) throw WorkflowError(*problem);
  try {
    LocalServices::require({LocalService::sqlQuery, LocalService::dorazirivMount});
  } catch (const LocalServiceNotPresentException& missing) {
    err << missing.message() << std::endl;
    return 1;
  }
  HomeState state(Settings::current());
  ConsoleObserver observer(out);
  state.setObserver(&observer);
  state._ON_WeekMapChanged(*arguments.week);
  BridgeRun bridge;
  state._ON_Query();
  if (makeStacks) state._ON_MakeStacks();
  return 0;
}

// Prints every notification of a generator run as a warning and counts the documents that
// were finished after one (a missing file leaves its place on the page blank).
class WarningPrinter final : public IControllerListener {
 public:
  explicit WarningPrinter(std::ostream& err) : _err(err) {}
  void controllerBeginDocument() override { _warned = false; }
  void controllerBeginPage() override {}
  void controllerEndPage() override {}
  void controllerEndDocument() override {
    if (_warned) ++documentsWithWarnings;
  }
  void controllerMessage(const std::string& message) override {
    _err << "warning: " << message << std::endl;
    _warned = true;
  }
  int documentsWithWarnings = 0;

 private:
  std::ostream& _err;
  bool _warned = false;
};

// Plays a token tree kept in a JSON file with the shipped native library and prints the files
// of the documents it wrote.
int playCommand(const Arguments& arguments, std::ostream& out, std::ostream& err) {
  if (arguments.week) throw UsageError("play takes no week");
  if (arguments.positional.size() != 1) throw UsageError("play needs one token tree file");
  auto root = data::pdflibTreeFromJson(data::readTokenJsonFile(arguments.positional[0]));
  PdflibWrapper wrapper;
  WarningPrinter warnings(err);
  const auto files = GeneratorRunner().run(wrapper, root, {.controllerListener = &warnings});
  wrapper.delete_();
  for (const auto& file : files) out << file.string() << std::endl;
  if (warnings.documentsWithWarnings > 0) {
    err << "kjrunner: " << warnings.documentsWithWarnings << " document(s) written with missing files" << std::endl;
    return exitWrittenWithMissingFiles;
  }
  return 0;
}

int demoCommand(const Arguments& arguments, std::ostream& out, std::ostream& err) {
  if (arguments.positional.size() > 1) throw UsageError("demo takes one folder");
  if (arguments.week) throw UsageError("demo runs its own week");
  const fs::path root = arguments.positional.empty() ? fs::path("kj-demo") : fs::path(arguments.positional[0]);
  const demo::DemoFolder folder = demo::build(root, demo::stagedDatabase(), demo::freeLoopbackPort(), Settings::current().monoSearchPath);
  out << "Demo built in " << folder.root.string() << " (" << folder.cardCount << " card PDFs)" << std::endl;

  // The week runs in a child of our own with the demo's settings and home folder, exactly as an
  // operator's run would.
  auto environment = currentEnvironment();
  environment["HOME"] = folder.home.string();
  environment.erase("KJ_SETTINGS");
  const auto forward = [](std::ostream& stream) {
    return [&stream](std::string_view text) { stream << text << std::flush; };
  };
  auto child = ChildProcess::start((executableFolder() / "kjrunner").string(),
                                   {"run", "--week", demoWeek, "--settings", folder.settingsFile.string()},
                                   ProcessOptions{std::nullopt, environment}, forward(out), forward(err));
  const int code = child->wait();
  // Where the results are, also after a failure part-way (the report comes before the stacks).
  const fs::path downloads = folder.home / "Downloads";
  const fs::path report = downloads / (std::string(demoWeek) + "_KJ_Aantallen.txt");
  if (fs::exists(report)) out << "Report: " << report.string() << std::endl;
  if (fs::exists(downloads / demoWeek)) out << "Stacks: " << (downloads / demoWeek).string() << std::endl;
  if (code != 0) {
    err << "The demo week failed (exit code " << code << ")" << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    const Arguments arguments = parse(args);
    Settings settings = Settings::load(arguments.settingsFile);
    applyLogLevel(settings);
    Settings::setCurrent(settings);
    if (arguments.command == "fetch") return workflowCommand(arguments, false, out, err);
    if (arguments.command == "run") return workflowCommand(arguments, true, out, err);
    if (arguments.command == "play") return playCommand(arguments, out, err);
    if (arguments.command == "demo") return demoCommand(arguments, out, err);
    throw UsageError("unknown command " + arguments.command);
  } catch (const UsageError& e) {
    err << "kjrunner: " << e.what() << "\n" << usage;
    return 2;
  } catch (const std::exception& e) {
    err << e.what() << std::endl;
    return 1;
  }
}

int runCommandLine(const std::vector<std::string>& args) { return runCommandLine(args, std::cout, std::cerr); }

}  // namespace kj
