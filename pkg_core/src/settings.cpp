/*
 * Settings are built in layers: defaults() gives platform paths, load() reads one chosen JSON file
 * over them, and environment variables override both, so a later layer wins key by key. The fields
 * table ties each JSON key to a Settings member through a pointer-to-member variant. assign()
 * picks a reader from the member's type, and each reader takes either a JSON value from the file
 * or raw text from a variable. The password is handled apart from the table. current() and
 * setCurrent() share one process-wide copy under a mutex.
 */
#include "kj/core/settings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kj {

namespace {

// The password is not a row of the fields table, so no KJ_ variable is derived for it; readFile
// catches this key before the table lookup, and password() reads the variable named by
// passwordEnv.
constexpr std::string_view passwordKey = "password";

// One row per key: the JSON key, the member it sets and its allowed range for integers.
// Environment variable names are derived from the key (bridgePort -> KJ_BRIDGE_PORT).
using LevelMap = std::map<std::string, LogLevel>;
using Member = std::variant<std::string Settings::*, int Settings::*, long long Settings::*, LogLevel Settings::*,
                            LevelMap Settings::*, bool Settings::*>;
// min and max are only read by readInteger. The int defaults keep every int member's value inside
// int before the cast in assign, and the long long rows widen them to the full range.
struct Field {
  std::string_view key;
  Member member;
  long long min = std::numeric_limits<int>::min();
  long long max = std::numeric_limits<int>::max();
};

// Adding a key takes only a row here: the member's type picks the reader, and the environment name
// is derived from the key.
const Field fields[]{
    {"bridgeAddress", &Settings::bridgeAddress},
    {"bridgePort", &Settings::bridgePort, 1, 65535},
    {"connectionString", &Settings::connectionString},
    {"passwordEnv", &Settings::passwordEnv},
    {"customerId", &Settings::customerId, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()},
    {"quantityFieldId", &Settings::quantityFieldId, std::numeric_limits<long long>::min(),
     std::numeric_limits<long long>::max()},
    {"volumeRoot", &Settings::volumeRoot},
    {"mountDirectory", &Settings::mountDirectory},
    {"monoSearchPath", &Settings::monoSearchPath},
    {"systemFontsFolder", &Settings::systemFontsFolder},
    {"commandTimeoutSeconds", &Settings::commandTimeoutSeconds, 1, 24 * 3600},
    {"maxQuantity", &Settings::maxQuantity, 1, 1000000},
    {"maxTokenFileMegabytes", &Settings::maxTokenFileMegabytes, 1, 4096},
    {"maxMergedPages", &Settings::maxMergedPages, 1, 10000000},
    {"pdfCreator", &Settings::pdfCreator},
    {"pdfKeywords", &Settings::pdfKeywords},
    {"logLevel", &Settings::logLevel},
    {"loggerLevels", &Settings::loggerLevels},
    {"pressSheets", &Settings::pressSheets},
    {"pressSheetSize", &Settings::pressSheetSize},
    {"iccProfile", &Settings::iccProfile},
    {"stacksPdfx", &Settings::stacksPdfx},
};

// Each capital letter gets an underscore before it, lower-case letters are raised and other
// characters are kept, so maxTokenFileMegabytes becomes KJ_MAX_TOKEN_FILE_MEGABYTES.
std::string envName(std::string_view key) {
  std::string name = "KJ_";
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      name += '_';
      name += c;
    } else {
      name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
  }
  return name;
}

// An empty variable counts as unset, so setting one to "" cannot clear a value; the file's or the
// default value stays.
std::optional<std::string> env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// A value as read from the file (JSON) or the environment (text), with the place it came from
// for error messages.
struct Source {
  std::string where;  // "settings file /x/settings.json, key 'bridgePort'" or "environment variable KJ_BRIDGE_PORT"
  // A file value sets json and leaves text empty, and a variable sets text only; the readers test
  // text first and otherwise dereference json.
  const nlohmann::json* json = nullptr;
  std::optional<std::string> text;
  std::filesystem::path file;  // empty for a variable
  std::string key;             // the key or the variable's name
};

// The message names the place and the expected form, and it does not include the value that was
// read.
[[noreturn]] void badValue(const Source& source, std::string_view expected) {
  throw SettingsError("Invalid " + source.where + ": expected " + std::string(expected), source.file, source.key);
}

// A variable's text is taken as it stands, but a JSON value must be a string: 5 for a text key is
// rejected, not converted.
std::string readText(const Source& source) {
  if (source.text) return *source.text;
  if (!source.json->is_string()) badValue(source, "a text");
  return source.json->get<std::string>();
}

long long readInteger(const Source& source, const Field& field) {
  long long value = 0;
  if (source.text) {
    const std::string& t = *source.text;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The whole text must be consumed, so "80 " and "80x" fail. A number too large for long long
    // sets ec and fails as well.
    if (ec != std::errc() || end != t.data() + t.size()) badValue(source, "an integer");
  } else if (source.json->is_number_integer()) {
    // A JSON float such as 3.0 is not is_number_integer and is rejected.
    value = source.json->get<long long>();
  } else {
    badValue(source, "an integer");
  }
  // Both sources are checked against the row's range, so bridgePort 70000 fails with "an integer
  // from 1 to 65535".
  if (value < field.min || value > field.max) {
    badValue(source, "an integer from " + std::to_string(field.min) + " to " + std::to_string(field.max));
  }
  return value;
}

// Logger names with their levels: a JSON object of texts, or "Name=LEVEL,Name=LEVEL".
LevelMap readLevels(const Source& source) {
  constexpr std::string_view expected = "logger names with FINEST, INFO or SEVERE";
  std::vector<std::pair<std::string, std::string>> pairs;
  if (source.text) {
    std::string_view rest = *source.text;
    while (!rest.empty()) {
      const std::string_view item = rest.substr(0, rest.find(','));
      // The min covers the last item, which has no comma after it: for "A=INFO", item.size()+1 is
      // 7, rest holds 6, and rest becomes empty.
      rest.remove_prefix(std::min(rest.size(), item.size() + 1));
      const auto equals = item.find('=');
      // equals at 0 means an empty name. An empty item, as between two commas, has no '=' and
      // fails here. "A=" passes and fails later at parseLogLevel.
      if (equals == 0 || equals == std::string_view::npos) badValue(source, "Name=LEVEL pairs separated by commas");
      pairs.emplace_back(item.substr(0, equals), item.substr(equals + 1));
    }
  } else {
    if (!source.json->is_object()) badValue(source, "an object of " + std::string(expected));
    for (const auto& [name, value] : source.json->items()) {
      if (!value.is_string()) badValue(source, std::string(expected) + " (\"" + name + "\" is not a text)");
      pairs.emplace_back(name, value.get<std::string>());
    }
  }
  LevelMap levels;
  for (const auto& [name, text] : pairs) {
    const auto level = parseLogLevel(text);
    // An empty name can only come from a JSON key "" here. A name given twice in the text keeps
    // its last level.
    if (name.empty() || !level) badValue(source, std::string(expected) + " (\"" + name + "\" has \"" + text + "\")");
    levels[name] = *level;
  }
  return levels;
}

bool readBoolean(const Source& source) {
  if (source.text) {
    // Only the exact lower-case words are accepted from a variable; "1" or "TRUE" fails.
    if (*source.text == "true") return true;
    if (*source.text == "false") return false;
  } else if (source.json->is_boolean()) {
    return source.json->get<bool>();
  }
  badValue(source, "true or false");
}

void assign(Settings& settings, const Field& field, const Source& source) {
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(settings.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          settings.*member = readText(source);
        } else if constexpr (std::is_same_v<T, bool>) {
          settings.*member = readBoolean(source);
        } else if constexpr (std::is_same_v<T, LogLevel>) {
          auto level = parseLogLevel(readText(source));
          if (!level) badValue(source, "FINEST, INFO or SEVERE");
          settings.*member = *level;
        } else if constexpr (std::is_same_v<T, LevelMap>) {
          // Levels are merged into the map rather than replacing it, so a logger set in the file
          // keeps its level unless the environment names the same logger.
          for (const auto& [name, level] : readLevels(source)) (settings.*member)[name] = level;
        } else {
          // This branch covers both the int and the long long members.
          settings.*member = static_cast<T>(readInteger(source, field));
        }
      },
      field.member);
}

bool readableByOthers(const std::filesystem::path& file) {
  struct stat info {};
  // A file that cannot be examined counts as readable by others, so its password is refused.
  if (::stat(file.c_str(), &info) != 0) return true;
  return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::mutex g_currentMutex;  // guards g_current and g_systemFileForTesting
// Empty until current() fills it with defaults() or setCurrent() stores a value.
std::optional<Settings> g_current;
std::optional<std::filesystem::path> g_systemFileForTesting;

}  // namespace

struct SettingsLoader {
  static void readFile(Settings& settings, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw SettingsError("Cannot read settings file " + file.string(), file);
    std::ostringstream content;
    content << in.rdbuf();
    nlohmann::json root;
    // The JSON reader keeps the last of two equal keys; a settings file that says a thing twice
    // is a mistake to point out, not to settle silently.
    std::vector<std::set<std::string>> keysOfOpenObjects;
    std::optional<std::string> duplicate;
    const auto noteKeys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
      using Event = nlohmann::json::parse_event_t;
      if (event == Event::object_start) keysOfOpenObjects.emplace_back();
      if (event == Event::object_end && !keysOfOpenObjects.empty()) keysOfOpenObjects.pop_back();
      if (event == Event::key && !keysOfOpenObjects.empty() &&
          !keysOfOpenObjects.back().insert(parsed.get<std::string>()).second && !duplicate) {
        duplicate = parsed.get<std::string>();
      }
      // Returning true keeps every value, so the callback only watches and never filters the
      // parse.
      return true;
    };
    try {
      root = nlohmann::json::parse(content.str(), noteKeys);
    } catch (const nlohmann::json::parse_error& e) {
      // The parser's own text may quote the file's content (a password), so only the position is given.
      throw SettingsError(
          "Settings file " + file.string() + " is not valid JSON (error at byte " + std::to_string(e.byte) + ")", file);
    }
    if (!root.is_object()) throw SettingsError("Settings file " + file.string() + " must hold a JSON object", file);
    // The object check comes first, so a root that is not an object is reported even when it also
    // repeats a key.
    if (duplicate)
      throw SettingsError("Key '" + *duplicate + "' appears twice in settings file " + file.string(), file);
    for (const auto& [key, value] : root.items()) {
      if (key == passwordKey) {
        // Permissions are checked only when the file really holds a password.
        if (readableByOthers(file)) {
          throw SettingsError("Settings file " + file.string() +
                                  " holds a password but can be read by other users; make it readable by its "
                                  "owner alone (chmod 600) or pass the password in the environment variable " +
                                  settings.passwordEnv,
                              file);
        }
        if (!value.is_string())
          throw SettingsError("Invalid settings file " + file.string() + ", key 'password': expected a text", file);
        // Stored apart from the public members; password() prefers the environment variable over
        // it.
        settings._filePassword = value.get<std::string>();
        continue;
      }
      const std::string& name = key;  // clang 14 cannot capture a structured binding
      auto field = std::find_if(std::begin(fields), std::end(fields), [&](const Field& f) { return f.key == name; });
      // Unknown keys fail the load instead of being ignored, so a misspelt key is reported.
      if (field == std::end(fields))
        throw SettingsError("Unknown key '" + key + "' in settings file " + file.string(), file, key);
      assign(settings, *field,
             Source{"settings file " + file.string() + ", key '" + key + "'", &value, std::nullopt, file, key});
    }
    // Recorded only once every key has been read without error.
    settings._sourceFile = file;
  }

  static void readEnvironment(Settings& settings) {
    for (const Field& field : fields) {
      const std::string name = envName(field.key);
      // Runs after the file, so a variable overrides the file's value for the same field.
      if (auto value = env(name))
        assign(settings, field, Source{"environment variable " + name, nullptr, value, {}, name});
    }
  }
};

// On Apple systems iccProfile is left as Settings declares it; the settings have to name a
// profile.
Settings Settings::defaults() {
  Settings s;
#if defined(__APPLE__)
  s.volumeRoot = "/Volumes/media/Printshop/PS_KJ/";
  s.mountDirectory = "/Volumes/media";
  s.monoSearchPath = "/usr/local/bin:/Library/Frameworks/Mono.framework/Versions/Current/Commands/";
  s.systemFontsFolder = "/Library/Fonts";
  // No CMYK profile comes with the system: the settings name one for PDF/X output.
#else
  s.volumeRoot = "/mnt/media/Printshop/PS_KJ/";
  s.mountDirectory = "/mnt/media";
  s.monoSearchPath = "/usr/bin:/usr/local/bin";
  s.systemFontsFolder = "/usr/share/fonts";
  // Ghostscript's CMYK characterisation (Debian package libgs-common).
  s.iccProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
#endif
  return s;
}

std::filesystem::path Settings::userSettingsFile() {
  // With HOME unset, the path is taken relative to the working directory.
  const std::string home = env("HOME").value_or(".");
#if defined(__APPLE__)
  return std::filesystem::path(home) / "Library/Application Support/kjrunner/settings.json";
#else
  auto config = env("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when absolute; a relative value falls back to HOME/.config.
  std::filesystem::path base =
      config && config->front() == '/' ? std::filesystem::path(*config) : std::filesystem::path(home) / ".config";
  return base / "kjrunner/settings.json";
#endif
}

std::filesystem::path Settings::systemSettingsFile() {
  // Taken because a test override may be set while another thread reads.
  std::lock_guard lock(g_currentMutex);
  if (g_systemFileForTesting) return *g_systemFileForTesting;
#if defined(__APPLE__)
  return "/Library/Application Support/kjrunner/settings.json";
#else
  return "/etc/kjrunner/settings.json";
#endif
}

void Settings::setSystemSettingsFileForTesting(std::optional<std::filesystem::path> file) {
  std::lock_guard lock(g_currentMutex);
  g_systemFileForTesting = std::move(file);
}

std::optional<Settings::FileChoice> Settings::chooseFile(const std::optional<std::filesystem::path>& settingsFile) {
  using Origin = FileChoice::Origin;
  // Precedence: the explicit option, then KJ_SETTINGS, then whichever of the user and the system
  // file exists first. Named files are returned without checking that they exist.
  if (settingsFile) return FileChoice{*settingsFile, Origin::option};
  if (auto fromEnv = env("KJ_SETTINGS")) return FileChoice{*fromEnv, Origin::variable};
  for (auto [file, origin] :
       {std::pair{userSettingsFile(), Origin::user}, std::pair{systemSettingsFile(), Origin::system}}) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) return FileChoice{file, origin};
    // A folder that may not be looked into is not the same as no file: say so.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      throw SettingsError("Cannot look for settings file " + file.string() + ": " + ec.message(), file);
    }
  }
  return std::nullopt;
}

Settings Settings::load(const std::optional<std::filesystem::path>& settingsFile) {
  Settings settings = defaults();
  if (auto choice = chooseFile(settingsFile)) {
    const bool named = choice->origin == FileChoice::Origin::option || choice->origin == FileChoice::Origin::variable;
    std::error_code ec;
    // Only named files are checked here, since a discovered file has already been seen to exist; a
    // named folder is rejected as not found.
    if (named && !std::filesystem::is_regular_file(choice->file, ec)) {
      throw SettingsError("Settings file not found: " + choice->file.string() + " (given by " +
                              (choice->origin == FileChoice::Origin::option ? "--settings" : "KJ_SETTINGS") + ")",
                          choice->file);
    }
    SettingsLoader::readFile(settings, choice->file);
  }
  // Applied even when no file was found.
  SettingsLoader::readEnvironment(settings);
  return settings;
}

Settings Settings::current() {
  std::lock_guard lock(g_currentMutex);
  if (!g_current) g_current = defaults();
  // Returns a copy, and defaults() rather than load() when nothing was set.
  return *g_current;
}

void Settings::setCurrent(Settings settings) {
  std::lock_guard lock(g_currentMutex);
  g_current = std::move(settings);
}

std::optional<std::string> Settings::password() const {
  // An empty variable falls back to the file's password.
  if (auto fromEnv = env(passwordEnv)) return fromEnv;
  return _filePassword;
}

void applyLogLevel(const Settings& settings) {
  setLoggerLevels(settings.loggerLevels);
  setLogLevel(settings.logLevel);
}

}  // namespace kj
