#include "kj/app/command_line.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>

#include "kj/app/demo.hpp"
#include "kj/app/home_state.hpp"
#include "kj/app/impose.hpp"
#include "kj/app/output_capture.hpp"
#include "kj/app/terminal.hpp"
#include "kj/app/workflow_rules.hpp"
#include "kj/core/interrupt.hpp"
#include "kj/core/log.hpp"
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

constexpr const char* exitStatusText =
    "Exit status: 0 done, 1 stopped at an error (printed on standard error), 2 wrong command line,\n"
    "3 the Mono runtime with the SQL bridge or the media volume is missing,\n"
    "4 play wrote a document with files missing (each printed as a warning).\n"
    "The log is kept in $XDG_STATE_HOME/kjrunner/kjrunner.log (~/.local/state/kjrunner/kjrunner.log).";

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string_view withoutLineFeed(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The options every command takes, the window included.
struct CommonOptions {
  std::optional<std::string> settingsFile;
  bool verbose = false;
  std::optional<std::string> logLevel;
};

void addCommonOptions(CLI::App& command, CommonOptions& options) {
  command.add_option("--settings", options.settingsFile, "the settings file (JSON) instead of $KJ_SETTINGS or the user's")
      ->type_name("FILE");
  command.add_flag("-v,--verbose", options.verbose, "also print the log lines on standard error");
  command.add_option("--log-level", options.logLevel, "FINEST, INFO or SEVERE for this run, printed on standard error too")
      ->type_name("LEVEL")
      ->transform(CLI::IsMember({"FINEST", "INFO", "SEVERE"}, CLI::ignore_case));
}

// What one command prints, and the log lines echoed when asked: a Terminal over the standard
// output and error that the process had at the start. With `capture` set, everything else that
// is written to them meanwhile (the "QUERY: " echo, the bridge, "mkdir" and "cp") goes through
// the terminal too, and into the log file.
class CommandOutput {
 public:
  CommandOutput(bool capture, bool verbose)
      : _terminal([this](std::string_view text) { _capture ? _capture->writeOut(text) : writeAll(STDOUT_FILENO, text); },
                  [this](std::string_view text) { _capture ? _capture->writeErr(text) : writeAll(STDERR_FILENO, text); },
                  detectOutputStyle(STDOUT_FILENO), terminalWidth(STDOUT_FILENO), sameScreen()) {
    if (!capture) return;
    const auto console = logger(consoleLoggerName);
    _capture.emplace(
        [this, console, verbose](std::string_view line) {
          console->info("{}", line);
          // On a terminal the bridge's and the tools' chatter passes through the progress line.
          if (_terminal.style() == OutputStyle::terminal && !verbose) _terminal.activity(line);
          else _terminal.line(line);
        },
        [this, console](std::string_view line) {
          console->info("{}", line);
          _terminal.errorLine(line);
        });
    // A stop ends the process at once: its line cannot wait for the capture to pass it on.
    interrupt::setStopMessageDescriptor(_capture->originalErr());
  }
  ~CommandOutput() {
    interrupt::setStopMessageDescriptor(-1);
    _capture.reset();  // delivers the last captured lines first
    _terminal.finish();
  }
  CommandOutput(const CommandOutput&) = delete;
  CommandOutput& operator=(const CommandOutput&) = delete;

  Terminal& terminal() { return _terminal; }

 private:
  static bool sameScreen() {
    return ::isatty(STDERR_FILENO) == 1 && detectOutputStyle(STDOUT_FILENO) == OutputStyle::terminal;
  }

  std::optional<OutputCapture> _capture;
  Terminal _terminal;
};

// Log lines go to the log file; with `echo` also there. A log file that cannot be opened is
// reported once and the run goes on without it.
void setUpLog(std::function<void(std::string_view)> echo, const std::function<void(std::string_view)>& warn) {
  LogOutput output{.file = defaultLogFile(), .echo = std::move(echo)};
  try {
    configureLogOutput(output);
  } catch (const std::exception& e) {
    output.file.reset();
    configureLogOutput(output);
    warn(std::string(e.what()) + "; this run keeps no log");
  }
}

// Shows what the workflow reports, as the window's status box and progress bar show it.
class TerminalObserver final : public HomeObserver {
 public:
  explicit TerminalObserver(Terminal& terminal) : _terminal(terminal) {}
  void statusSet(const std::string& text) override { _terminal.line(text); }
  void statusAppended(const std::string& text) override {
    _terminal.line(text.starts_with('\n') ? std::string_view(text).substr(1) : std::string_view(text));
  }
  void progress(const std::string& what, int n, int of) override { _terminal.progress(what, n, of); }
  void canMakeStacksChanged(bool) override {}

 private:
  Terminal& _terminal;
};

// The bridge runs for as long as the command, as it does for the window.
class BridgeRun {
 public:
  BridgeRun() { SqlQueryService::instance().start(); }
  ~BridgeRun() { SqlQueryService::instance().stop(); }
  BridgeRun(const BridgeRun&) = delete;
  BridgeRun& operator=(const BridgeRun&) = delete;
};

ExitCode workflowCommand(const std::string& week, bool makeStacks, Terminal& terminal) {
  // Refused before the services are checked and the bridge is started.
  if (const auto problem = workflow::weekProblem(week)) throw WorkflowError(*problem);
  LocalServices::require({LocalService::sqlQuery, LocalService::dorazirivMount});
  HomeState state(Settings::current());
  TerminalObserver observer(terminal);
  state.setObserver(&observer);
  state._ON_WeekMapChanged(week);
  BridgeRun bridge;
  state._ON_Query();
  if (makeStacks) state._ON_MakeStacks();
  return ExitCode::ok;
}

// Prints every notification of a generator run as a warning and counts the documents that
// were finished after one (a missing file leaves its place on the page blank).
class WarningPrinter final : public IControllerListener {
 public:
  explicit WarningPrinter(Terminal& terminal) : _terminal(terminal) {}
  void controllerBeginDocument() override { _warned = false; }
  void controllerBeginPage() override {}
  void controllerEndPage() override {}
  void controllerEndDocument() override {
    if (_warned) ++documentsWithWarnings;
  }
  void controllerMessage(const std::string& message) override {
    _terminal.warning(message);
    _warned = true;
  }
  int documentsWithWarnings = 0;

 private:
  Terminal& _terminal;
  bool _warned = false;
};

// Plays a token tree kept in a JSON file with the shipped native library and prints the files
// of the documents it wrote.
ExitCode playCommand(const std::string& treeFile, Terminal& terminal) {
  auto root = data::pdflibTreeFromJson(data::readTokenJsonFile(treeFile));
  PdflibWrapper wrapper;
  WarningPrinter warnings(terminal);
  const auto files = GeneratorRunner().run(wrapper, root, {.controllerListener = &warnings});
  wrapper.delete_();
  for (const auto& file : files) terminal.line(file.string());
  if (warnings.documentsWithWarnings > 0) {
    terminal.errorLine("kjrunner: " + std::to_string(warnings.documentsWithWarnings) + " document(s) written with missing files");
    return ExitCode::writtenWithMissingFiles;
  }
  return ExitCode::ok;
}

struct ImposeArguments {
  std::string stack;
  std::string sheet = "SRA3";
  double gapMm = 0;
  bool marks = true;
  bool pdfx = true;
  std::string output;
};

// Writes the press sheets of one stack file; needs neither the bridge nor the media volume.
ExitCode imposeCommand(const ImposeArguments& arguments, Terminal& terminal) {
  ImposeOptions options;
  try {
    options.sheet = parseSheetSize(arguments.sheet);
  } catch (const std::invalid_argument& e) {
    throw WorkflowError(std::string("--sheet: ") + e.what());
  }
  options.gapMm = arguments.gapMm;
  options.marks = arguments.marks;
  options.pdfx = arguments.pdfx;
  options.iccProfile = Settings::current().iccProfile;
  options.onSheet = [&terminal](int sheet, int of) { terminal.progress("page", sheet, of); };
  const fs::path stack = arguments.stack;
  const fs::path output = arguments.output.empty() ? sheetsPathFor(stack) : fs::path(arguments.output);
  PdflibWrapper wrapper;
  const ImposeResult result = imposeStack(stack, output, options, wrapper);
  wrapper.delete_();
  const SheetLayout& layout = result.layout;
  terminal.line(output.string() + ": " + std::to_string(result.sheets) + (result.sheets == 1 ? " vel " : " vellen ") +
                arguments.sheet + ", " + std::to_string(layout.columns) + " × " + std::to_string(layout.rows) +
                " per vel" + (layout.turned ? " (gedraaid)" : "") + ", " + std::to_string(result.pages) + " pagina's");
  return ExitCode::ok;
}

ExitCode demoCommand(const fs::path& root, Terminal& terminal) {
  const demo::DemoFolder folder = demo::build(root, demo::stagedDatabase(), demo::freeLoopbackPort(), Settings::current().monoSearchPath);
  terminal.line("Demo built in " + folder.root.string() + " (" + std::to_string(folder.cardCount) + " card PDFs)");

  // The week runs in a child of our own with the demo's settings, home and log folder, exactly
  // as an operator's run would; it writes to our terminal itself, progress line and all.
  auto environment = currentEnvironment();
  const fs::path stateFolder = folder.home / ".local/state";
  environment["HOME"] = folder.home.string();
  environment["XDG_STATE_HOME"] = stateFolder.string();
  environment.erase("KJ_SETTINGS");
  flushLog();
  auto child = ChildProcess::start((executableFolder() / "kjrunner").string(),
                                   {"run", "--week", demoWeek, "--settings", folder.settingsFile.string()},
                                   ProcessOptions{.environment = environment, .inheritOutput = true});
  const int code = child->wait();
  // Where the results are, also after a failure part-way (the report comes before the stacks).
  const fs::path downloads = folder.home / "Downloads";
  const fs::path report = downloads / (std::string(demoWeek) + "_KJ_Aantallen.txt");
  if (fs::exists(report)) terminal.line("Report: " + report.string());
  if (fs::exists(downloads / demoWeek)) terminal.line("Stacks: " + (downloads / demoWeek).string());
  const fs::path log = stateFolder / "kjrunner/kjrunner.log";
  if (fs::exists(log)) terminal.line("Log:    " + log.string());
  if (code != 0) {
    terminal.errorLine("The demo week failed (exit status " + std::to_string(code) + ")");
    return ExitCode::failed;
  }
  return ExitCode::ok;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, const WindowLauncher& window) {
  CLI::App app{"KJ Runner makes the weekly stacked print PDFs of the KJ shelf cards.\n"
               "Without a command it opens the window.",
               "kjrunner"};
  app.set_version_flag("--version", std::string("kjrunner ") + KJ_VERSION);
  app.footer(exitStatusText);
  app.require_subcommand(0, 1);
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "kjrunner: " + std::string(e.what()) + "\nRun kjrunner --help (or kjrunner COMMAND --help) for the usage.\n";
  });
  CommonOptions common;
  addCommonOptions(app, common);

  std::string week;
  std::string treeFile;
  std::string demoFolder = "kj-demo";
  CLI::App* fetch = app.add_subcommand("fetch", "order lookup and transfer: copy the week's order folders to Downloads");
  CLI::App* run = app.add_subcommand("run", "lookup and transfer, then the counts report and the stacked PDFs");
  for (CLI::App* command : {fetch, run}) {
    command->add_option("--week", week, "the week's folder name, e.g. \"2023 week 50\"")->type_name("WEEK")->required();
  }
  CLI::App* play = app.add_subcommand("play", "play a token tree kept as JSON; prints the files it wrote");
  play->add_option("TREE.json", treeFile, "the token tree file")->type_name("")->required();
  CLI::App* demo = app.add_subcommand("demo", "build the self-contained demo in DIR and run its week");
  demo->add_option("DIR", demoFolder, "the demo folder, new or empty")->type_name("")->capture_default_str();
  ImposeArguments imposeArguments;
  CLI::App* impose = app.add_subcommand("impose", "press sheets of a stack: cut-and-stack order, crop marks, PDF/X-4");
  impose->add_option("STACK.pdf", imposeArguments.stack, "the stacked PDF")->type_name("")->required();
  impose->add_option("--sheet", imposeArguments.sheet, "SRA3, SRA4, A3, A4 or WIDTHxHEIGHT in mm")
      ->type_name("SIZE")
      ->capture_default_str();
  impose->add_option("--gap", imposeArguments.gapMm, "room between the bleeds of neighbouring cards, in mm")
      ->type_name("MM")
      ->check(CLI::Range(0.0, 100.0))
      ->capture_default_str();
  impose->add_flag("--marks,!--no-marks", imposeArguments.marks, "crop marks (default) or none");
  impose->add_flag("--pdfx,!--no-pdfx", imposeArguments.pdfx,
                   "PDF/X-4 with the settings' CMYK profile as output intent (default), or plain PDF");
  impose->add_option("-o,--output", imposeArguments.output, "the sheets file (default: STACK_vellen.pdf beside the stack)")
      ->type_name("OUT.pdf");
  for (CLI::App* command : {fetch, run, play, demo, impose}) {
    addCommonOptions(*command, common);
    command->footer(exitStatusText);
  }

  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(std::move(reversed));
  } catch (const CLI::ParseError& e) {
    // Help and the version go to standard output with status 0; mistakes to standard error.
    return app.exit(e, std::cout, std::cerr) == 0 ? 0 : static_cast<int>(ExitCode::usage);
  }

  try {
    Settings settings = Settings::load(common.settingsFile ? std::optional<fs::path>(*common.settingsFile) : std::nullopt);
    if (common.logLevel) settings.logLevel = *parseLogLevel(*common.logLevel);
    applyLogLevel(settings);
    Settings::setCurrent(settings);
  } catch (const std::exception& e) {
    std::cerr << "kjrunner: " << e.what() << std::endl;
    return static_cast<int>(ExitCode::failed);
  }
  const bool echo = common.verbose || common.logLevel.has_value();

  if (app.get_subcommands().empty()) {
    setUpLog(echo ? [](std::string_view line) { writeAll(STDERR_FILENO, line); } : std::function<void(std::string_view)>{},
             [](std::string_view text) { std::cerr << "kjrunner: " << text << std::endl; });
    return window ? window() : static_cast<int>(ExitCode::usage);
  }

  const CLI::App* command = app.get_subcommands().front();
  const std::string name = command->get_name();
  CommandOutput output(/*capture=*/command != demo, common.verbose);
  Terminal& terminal = output.terminal();
  setUpLog(echo ? [&terminal](std::string_view line) { terminal.errorLine(withoutLineFeed(line)); }
                : std::function<void(std::string_view)>{},
           [&terminal](std::string_view text) { terminal.warning(text); });
  const auto log = logger("kjrunner");
  log->info("kjrunner {} started", name);
  ExitCode code = ExitCode::failed;
  try {
    if (command == fetch || command == run) code = workflowCommand(week, command == run, terminal);
    else if (command == play) code = playCommand(treeFile, terminal);
    else if (command == impose) code = imposeCommand(imposeArguments, terminal);
    else code = demoCommand(demoFolder, terminal);
  } catch (const LocalServiceNotPresentException& missing) {
    log->error("kjrunner {}: a required service is missing: {}", name, missing.message());
    terminal.finish();
    terminal.errorLine(missing.message());
    code = ExitCode::serviceMissing;
  } catch (const std::exception& e) {
    log->error("kjrunner {} failed: {}", name, e.what());
    terminal.finish();
    terminal.errorLine(e.what());
    code = ExitCode::failed;
  }
  if (code == ExitCode::ok) log->info("kjrunner {} done", name);
  // The echo must not outlive the terminal it writes to.
  setUpLog({}, [](std::string_view) {});
  flushLog();
  return static_cast<int>(code);
}

}  // namespace kj
