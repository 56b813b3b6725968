#pragma once
// Installation settings: built-in defaults, then a JSON settings file, then environment
// variables (KJ_ + the key in upper snake case, e.g. KJ_BRIDGE_PORT). The database password is
// read only from the environment variable named by passwordEnv or from an owner-only file, and
// is never logged or shown.
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "kj/core/error.hpp"
#include "kj/core/log.hpp"

namespace kj {

struct Settings {
  std::string bridgeAddress = "localhost";
  int bridgePort = 10981;
  std::string connectionString;  // without a PWD part
  std::string passwordEnv = "KJ_DB_PASSWORD";
  long long customerId = 118;
  long long quantityFieldId = 2953;
  std::string volumeRoot;         // platform default, see defaults()
  std::string mountDirectory;     // platform default
  std::string monoSearchPath;     // platform default, folders separated by ":"
  std::string systemFontsFolder;  // platform default
  int commandTimeoutSeconds = 120;
  long long maxQuantity = 10000;         // most copies (oplage) of one card in a stack
  int maxTokenFileMegabytes = 256;       // largest token file (JSON) that is read
  long long maxMergedPages = 100000;     // most pages one merge of a PDF may add
  std::string pdfCreator = "KJ Runner";  // "Creator" of every generated PDF
  std::string pdfKeywords;               // "Keywords" of every generated PDF
  bool pressSheets = false;              // "maak stacks" also writes each stack's press sheets
  std::string pressSheetSize = "SRA3";   // SRA3, SRA4, A3, A4 or WIDTHxHEIGHT in mm
  std::string iccProfile;                // CMYK profile of the PDF/X output intent; platform default
  bool stacksPdfx = false;               // the stacks too are written as PDF/X-4
  LogLevel logLevel = LogLevel::INFO;
  // Loggers with a level of their own instead of logLevel. The wrappers trace every library
  // call at INFO (thousands of lines per stack), so by default they log only SEVERE lines. In
  // the file a JSON object ({"PdflibWrapper": "INFO"}), in the environment "Name=LEVEL,...";
  // either is merged over these defaults.
  std::map<std::string, LogLevel> loggerLevels{{"PdflibWrapper", LogLevel::SEVERE}, {"PlopWrapper", LogLevel::SEVERE}};

  // The built-in values of this platform (macOS paths on macOS, their Linux equivalents on Linux).
  static Settings defaults();
  // defaults(), then the one file chooseFile() picks, then the environment. Throws SettingsError.
  static Settings load(const std::optional<std::filesystem::path>& settingsFile = std::nullopt);
  // ~/.config/kjrunner/settings.json ($XDG_CONFIG_HOME when set) or the macOS Application Support one.
  static std::filesystem::path userSettingsFile();
  // The machine's file, for every user without one of their own: /etc/kjrunner/settings.json
  // (/Library/Application Support/kjrunner/settings.json on macOS).
  static std::filesystem::path systemSettingsFile();
  // Points systemSettingsFile() elsewhere (tests); std::nullopt restores the real one.
  static void setSystemSettingsFileForTesting(std::optional<std::filesystem::path> file);

  // The settings file load() reads and what chose it; none when the built-in values apply.
  struct FileChoice {
    enum class Origin { option, variable, user, system };
    std::filesystem::path file;
    Origin origin;
  };
  // The explicit file (--settings), else $KJ_SETTINGS (both must exist when load() reads them),
  // else the user's file when it exists, else the machine's file when it exists. The user's file
  // replaces the machine's whole, it is not merged with it.
  static std::optional<FileChoice> chooseFile(const std::optional<std::filesystem::path>& settingsFile = std::nullopt);

  // A copy of the process-wide settings that services read; defaults() until setCurrent is called.
  static Settings current();
  static void setCurrent(Settings settings);

  // The password: the environment variable named by passwordEnv when set, else the settings
  // file's "password", else none.
  std::optional<std::string> password() const;
  // The file the values came from, if any.
  const std::optional<std::filesystem::path>& sourceFile() const { return _sourceFile; }

 private:
  friend struct SettingsLoader;
  std::optional<std::string> _filePassword;
  std::optional<std::filesystem::path> _sourceFile;
};

// Sets the process-wide log level from settings.logLevel and the loggers' own levels from
// settings.loggerLevels.
void applyLogLevel(const Settings& settings);

}  // namespace kj
