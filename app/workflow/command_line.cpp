#include "kj/app/command_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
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
#include "kj/core/run_lock.hpp"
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
    "4 play wrote a document with files missing (each printed as a warning),\n"
    "5 another run is working on the same week in the same Downloads folder (its process id is printed),\n"
    "6 the week has no orders (nothing was copied or written),\n"
    "128 + n stopped by signal n (SIGTERM, SIGINT, SIGHUP): partial files removed, finished ones kept.\n"
    "Log levels: SEVERE errors only; INFO adds every step, status line and copy, and with -v the\n"
    "library wrappers' call traces; FINEST adds those traces and the wrappers' pCOS reads.\n"
    "The log is kept in $XDG_STATE_HOME/kjrunner/kjrunner.log (~/.local/state/kjrunner/kjrunner.log).";

// Where the settings come from, and the file this run reads (the help shows both).
std::string settingsHelpText(const std::optional<std::string>& settingsFile) {
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  const auto shown = [&home](const fs::path& file) {
    const std::string text = file.string();
    return !home.empty() && text.starts_with(home + "/") ? "~" + text.substr(home.size()) : text;
  };
  using Origin = Settings::FileChoice::Origin;
  std::string read = "none, the built-in values apply";
  std::optional<Settings::FileChoice> choice;
  try {
    choice = Settings::chooseFile(settingsFile ? std::optional<fs::path>(*settingsFile) : std::nullopt);
  } catch (const SettingsError& e) {
    read = e.what();
  }
  if (choice) {
    const char* why = "the machine's";
    switch (choice->origin) {
      case Origin::option:
        why = "given by --settings";
        break;
      case Origin::variable:
        why = "named by KJ_SETTINGS";
        break;
      case Origin::user:
        why = "the user's";
        break;
      case Origin::system:
        break;
    }
    read = shown(choice->file) + " (" + why + ")";
  }
  return "Settings are read from one JSON file: --settings FILE, else $KJ_SETTINGS, else the user's\n" +
         shown(Settings::userSettingsFile()) + ", else the machine's " + Settings::systemSettingsFile().string() +
         ";\nKJ_ environment variables (KJ_BRIDGE_PORT, ...) override single keys.\n"
         "Settings file read now: " +
         read + "\n";
}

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
  command
      .add_option("--settings", options.settingsFile,
                  "settings file (JSON); else $KJ_SETTINGS, the user's or the machine's")
      ->type_name("FILE");
  command.add_flag("-v,--verbose", options.verbose, "print log lines on stderr, wrapper traces included");
  command.add_option("--log-level", options.logLevel, "every logger at FINEST, INFO or SEVERE, printed on stderr")
      ->type_name("LEVEL")
      ->transform(CLI::IsMember({"FINEST", "INFO", "SEVERE"}, CLI::ignore_case));
}

// The levels of this run: the settings', -v turning on every logger kept quieter than logLevel
// (the wrappers' call traces), --log-level putting every logger at its level.
void applyLogOptions(Settings& settings, const CommonOptions& options) {
  if (options.logLevel) {
    settings.logLevel = *parseLogLevel(*options.logLevel);
    settings.loggerLevels.clear();
  } else if (options.verbose) {
    std::erase_if(settings.loggerLevels, [&](const auto& own) { return own.second > settings.logLevel; });
  }
  applyLogLevel(settings);
}

// What one command prints, and the log lines echoed when asked: a Terminal over the standard
// output and error that the process had at the start. With `capture` set, everything else that
// is written to them meanwhile (the "QUERY: " echo, the bridge, "mkdir" and "cp") goes through
// the terminal too, and into the log file.
class CommandOutput {
 public:
  CommandOutput(bool capture, bool verbose)
      : _terminal(
            [this](std::string_view text) { _capture ? _capture->writeOut(text) : writeAll(STDOUT_FILENO, text); },
            [this](std::string_view text) { _capture ? _capture->writeErr(text) : writeAll(STDERR_FILENO, text); },
            detectOutputStyle(STDOUT_FILENO), terminalWidth(STDOUT_FILENO), sameScreen()) {
    if (!capture) return;
    const auto console = logger(consoleLoggerName);
    _capture.emplace(
        [this, console, verbose](std::string_view line) {
          console->info("{}", line);
          // On a terminal the bridge's and the tools' chatter passes through the progress line.
          if (_terminal.style() == OutputStyle::terminal && !verbose)
            _terminal.activity(line);
          else
            _terminal.line(line);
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

ExitCode workflowCommand(const std::string& week, bool makeStacks, bool replace, Terminal& terminal) {
  // Refused before the services are checked and the bridge is started.
  if (const auto problem = workflow::weekProblem(week)) throw WorkflowError(*problem);
  LocalServices::require({LocalService::sqlQuery, LocalService::dorazirivMount});
  HomeState state(Settings::current());
  TerminalObserver observer(terminal);
  state.setObserver(&observer);
  state._ON_WeekMapChanged(week);
  // Held from the lookup to the last stack, before the bridge starts.
  const auto lock = state.lockWeek(week);
  BridgeRun bridge;
  try {
    state._ON_Query();
    if (makeStacks) state._ON_MakeStacks(replace);
  } catch (const NoOrdersError& e) {
    logger("kjrunner")->error("{}", e.what());
    terminal.finish();
    terminal.errorLine(e.what());
    return ExitCode::noOrders;
  }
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
  // Read straight into playable tokens: no JSON form and no data tree of the whole file is held.
  const auto limit = static_cast<std::uintmax_t>(Settings::current().maxTokenFileMegabytes) << 20;
  TokenPtr tree = data::readTokenTreeFile(treeFile, tokens::makeUnplayedToken, limit);
  data::requirePdflibRoot(*tree);
  auto root = std::static_pointer_cast<tokens::Pdflib>(std::move(tree));
  PdflibWrapper wrapper;
  WarningPrinter warnings(terminal);
  const auto files = GeneratorRunner().run(wrapper, std::move(root), {.controllerListener = &warnings});
  wrapper.delete_();
  for (const auto& file : files) terminal.line(file.string());
  if (warnings.documentsWithWarnings > 0) {
    terminal.errorLine("kjrunner: " + std::to_string(warnings.documentsWithWarnings) +
                       " document(s) written with missing files");
    return ExitCode::writtenWithMissingFiles;
  }
  return ExitCode::ok;
}

// A word as the shell reads it back: in single quotes, any single quote closed and escaped.
std::string shellWord(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string demoWindowCommand(const demo::DemoFolder& folder) {
  const fs::path program = executableFolder() / "kjrunner";
  return "HOME=" + shellWord(folder.home.string()) +
         " XDG_STATE_HOME=" + shellWord((folder.home / ".local/state").string()) + " " + shellWord(program.string()) +
         " --settings " + shellWord(folder.settingsFile.string());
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
  const demo::DemoFolder folder =
      demo::build(root, demo::stagedDatabase(), demo::freeLoopbackPort(), Settings::current().monoSearchPath);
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
  // The window on the same data: the demo's home, log folder and settings.
  terminal.line("Window: " + demoWindowCommand(folder));
  return ExitCode::ok;
}

// The window's session in the log as a command's is: what it and its children print (the
// "QUERY: " echo, the bridge, "mkdir", "cp", the errors) still reaches the console, and the log
// keeps it.
int windowWithLog(bool echo, const WindowLauncher& window) {
  // The console as it was before the capture, for what passes through it.
  const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  setUpLog(echo ? [err](std::string_view line) { writeAll(err, line); } : std::function<void(std::string_view)>{},
           [](std::string_view text) { std::cerr << "kjrunner: " << text << std::endl; });
  std::optional<OutputCapture> capture;
  const auto console = logger(consoleLoggerName);
  const auto passOn = [console](int fd) {
    return [console, fd](std::string_view line) {
      console->info("{}", line);
      writeAll(fd, std::string(line) + "\n");
    };
  };
  if (out >= 0 && err >= 0) {
    try {
      capture.emplace(passOn(out), passOn(err));
    } catch (const std::exception& e) {
      std::cerr << "kjrunner: " << e.what() << "; the window's output is not logged" << std::endl;
    }
  }
  interrupt::setStopMessageDescriptor(err);
  const auto log = logger("kjrunner");
  log->info("kjrunner window started");
  const int code = window();
  log->info("kjrunner window closed (exit status {})", code);
  interrupt::setStopMessageDescriptor(-1);
  capture.reset();
  setUpLog({}, [](std::string_view) {});
  flushLog();
  for (int fd : {out, err}) {
    if (fd >= 0) ::close(fd);
  }
  return code;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, const WindowLauncher& window, const WindowHandOver& handOver) {
  CLI::App app{
      "KJ Runner makes the weekly stacked print PDFs of the KJ shelf cards.\n"
      "Without a command it opens the window.",
      "kjrunner"};
  app.set_version_flag("--version", std::string("kjrunner ") + KJ_VERSION);
  CommonOptions common;
  const auto settingsHelp = [&common] { return settingsHelpText(common.settingsFile); };
  app.footer(exitStatusText);
  app.footer(settingsHelp);
  app.require_subcommand(0, 1);
  addCommonOptions(app, common);

  std::optional<std::string> week;
  bool replace = false;
  std::string treeFile;
  std::string demoFolder = "kj-demo";
  CLI::App* fetch =
      app.add_subcommand("fetch", "order lookup and transfer: copy the week's order folders to Downloads");
  CLI::App* run = app.add_subcommand("run", "lookup and transfer, then the counts report and the stacked PDFs");
  for (CLI::App* command : {fetch, run}) {
    // Required, but checked after the parse: an unknown option (a mistyped --week) is named first.
    command->add_option("--week", week, "the week's folder name, e.g. \"2023 week 50\" (required)")->type_name("WEEK");
  }
  run->add_flag("--replace", replace, "first move an existing week folder aside (dated)");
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
  impose
      ->add_option("-o,--output", imposeArguments.output,
                   "the sheets file (default: STACK_vellen.pdf beside the stack)")
      ->type_name("OUT.pdf");
  for (CLI::App* command : {fetch, run, play, demo, impose}) {
    addCommonOptions(*command, common);
    command->footer(exitStatusText);
    command->footer(settingsHelp);
  }

  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(std::move(reversed));
    for (CLI::App* command : {fetch, run}) {
      if (command->parsed() && !week) throw CLI::RequiredError("--week");
    }
  } catch (const CLI::ParseError& e) {
    // Help and the version go to standard output with status 0.
    if (e.get_exit_code() == 0) return app.exit(e, std::cout, std::cerr);
    // A mistake: named, then the usage of the command it was made in.
    const CLI::App* usage = &app;
    for (const CLI::App* command : {fetch, run, play, demo}) {
      if (command->parsed()) usage = command;
    }
    std::string message = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
      // Named in the order they were typed.
      message = "unknown option or argument:";
      for (const std::string& extra : usage->remaining()) message += " " + extra;
    }
    std::cerr << "kjrunner: " << message << "\n\n" << usage->help(usage == &app ? "" : "kjrunner") << std::flush;
    return static_cast<int>(ExitCode::usage);
  }

  if (app.get_subcommands().empty() && handOver) return handOver();

  try {
    Settings settings =
        Settings::load(common.settingsFile ? std::optional<fs::path>(*common.settingsFile) : std::nullopt);
    applyLogOptions(settings, common);
    Settings::setCurrent(settings);
  } catch (const std::exception& e) {
    std::cerr << "kjrunner: " << e.what() << std::endl;
    return static_cast<int>(ExitCode::failed);
  }
  const bool echo = common.verbose || common.logLevel.has_value();

  // A stop by signal is the last line of the log, written out before the process ends.
  interrupt::onStop([](int signal) {
    logger("kjrunner")->error("stopped by signal {}; partial files removed", signal);
    flushLog();
  });

  if (app.get_subcommands().empty()) {
    if (!window) return static_cast<int>(ExitCode::usage);
    return windowWithLog(echo, window);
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
    if (command == fetch || command == run)
      code = workflowCommand(*week, command == run, replace, terminal);
    else if (command == play)
      code = playCommand(treeFile, terminal);
    else if (command == impose)
      code = imposeCommand(imposeArguments, terminal);
    else
      code = demoCommand(demoFolder, terminal);
  } catch (const LocalServiceNotPresentException& missing) {
    log->error("kjrunner {}: a required service is missing: {}", name, missing.message());
    terminal.finish();
    terminal.errorLine(missing.message());
    code = ExitCode::serviceMissing;
  } catch (const RunLockBusy& busy) {
    log->error("kjrunner {}: {}", name, busy.what());
    terminal.finish();
    terminal.errorLine(busy.what());
    code = ExitCode::busy;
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
