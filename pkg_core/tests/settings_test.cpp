/*
 * Tests for loading kj::Settings: built-in defaults, then one settings file chosen by precedence,
 * then environment variables on top, plus the error messages and the rules for passwords and
 * per-logger levels. The fixture isolates each test: HOME points at a fresh temporary folder, the
 * variables the loader reads are unset, and the machine-wide file is redirected into that folder.
 * Each test writes files and sets variables through scoped helpers that undo themselves on exit.
 * Tests that change process-wide state (current settings, logger levels) restore it before they
 * end, so later tests start from defaults.
 */
#include "kj/core/settings.hpp"

#include <gtest/gtest.h>

#include "kj/testing/scoped.hpp"

namespace {

using kj::Settings;
using kj::SettingsError;
using kj::testing::ScopedEnv;
using kj::testing::TempDir;
using kj::testing::writeFile;

// Every KJ_ variable the loader reads is cleared, so the machine's environment cannot leak in.
class SettingsTest : public ::testing::Test {
 protected:
  // Declared first, so it is created before HOME points at it and destroyed only after every
  // ScopedEnv below has restored its variable.
  TempDir dir;
  // With HOME here, the user's file is looked for at dir/.config/kjrunner/settings.json, which the
  // file-precedence test writes.
  ScopedEnv home{"HOME", dir.path().string()};
  // Unset, so the user folder falls back to HOME/.config.
  ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv file{"KJ_SETTINGS", std::nullopt};
  ScopedEnv port{"KJ_BRIDGE_PORT", std::nullopt};
  ScopedEnv level{"KJ_LOG_LEVEL", std::nullopt};
  ScopedEnv root{"KJ_VOLUME_ROOT", std::nullopt};
  ScopedEnv password{"KJ_DB_PASSWORD", std::nullopt};
  // The machine's own file (an installed package's) must not leak in either.
  const std::filesystem::path systemFile = dir / "etc/kjrunner/settings.json";

  // The redirected system file does not exist until a test writes it, so by default no
  // machine-wide settings apply.
  SettingsTest() { Settings::setSystemSettingsFileForTesting(systemFile); }
  // Passing nullopt ends the override so it does not outlive this test.
  ~SettingsTest() override { Settings::setSystemSettingsFileForTesting(std::nullopt); }

  // Always writes dir/settings.json, so each call replaces what the previous call wrote; mode
  // becomes the permission bits, and the default 0600 lets only the owner read and write.
  std::filesystem::path settingsFile(const std::string& json, int mode = 0600) {
    auto path = dir / "settings.json";
    writeFile(path, json);
    std::filesystem::permissions(path, std::filesystem::perms(mode));
    return path;
  }

  // Yields the SettingsError's text so tests can compare whole messages; any other exception
  // escapes and fails the test, and no exception at all gives "no error".
  static std::string errorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const SettingsError& e) {
      return e.what();
    }
    return "no error";
  }
};

// With no file anywhere and every variable unset, each field keeps its built-in default.
TEST_F(SettingsTest, DefaultsWithoutAnyFile) {
  Settings s = Settings::load();
  EXPECT_EQ(s.bridgeAddress, "localhost");
  EXPECT_EQ(s.bridgePort, 10981);
  EXPECT_EQ(s.connectionString, "");
  EXPECT_EQ(s.passwordEnv, "KJ_DB_PASSWORD");
  EXPECT_EQ(s.customerId, 118);
  EXPECT_EQ(s.quantityFieldId, 2953);
  EXPECT_EQ(s.commandTimeoutSeconds, 120);
  EXPECT_EQ(s.logLevel, kj::LogLevel::INFO);
  EXPECT_EQ(s.monoSearchPath, "/usr/bin:/usr/local/bin");
  // Only the trailing slash is checked, not the folder itself.
  EXPECT_EQ(s.volumeRoot.back(), '/');
  // No password: no file supplied one, and KJ_DB_PASSWORD, the default passwordEnv, is unset.
  EXPECT_FALSE(s.password().has_value());
  EXPECT_FALSE(s.sourceFile().has_value());
}

// The environment wins over the file: the file's port 12000 becomes 13000 from KJ_BRIDGE_PORT,
// while keys the environment leaves alone keep their file values.
TEST_F(SettingsTest, FileThenEnvironmentOverride) {
  auto path = settingsFile(R"({"bridgePort": 12000, "volumeRoot": "/srv/ps/", "customerId": 7, "logLevel": "finest"})");
  ScopedEnv envPort("KJ_BRIDGE_PORT", "13000");
  Settings s = Settings::load(path);
  EXPECT_EQ(s.bridgePort, 13000);
  EXPECT_EQ(s.volumeRoot, "/srv/ps/");
  EXPECT_EQ(s.customerId, 7);
  // The file's lowercase "finest" is accepted, so level names match without regard to case.
  EXPECT_EQ(s.logLevel, kj::LogLevel::FINEST);
  EXPECT_EQ(s.sourceFile(), path);
}

// Precedence from lowest to highest: the machine's file, the user's file
// (XDG_CONFIG_HOME/kjrunner, else HOME/.config/kjrunner), the KJ_SETTINGS variable, then a path
// passed to load or chooseFile.
TEST_F(SettingsTest, FileIsFoundThroughVariableOrUserConfigFolder) {
  using Origin = Settings::FileChoice::Origin;
  // Nothing has been written yet, so no file is chosen.
  EXPECT_FALSE(Settings::chooseFile().has_value());
  // The machine's file applies while the user has none; the user's then replaces it whole.
  writeFile(systemFile, R"({"bridgeAddress": "from-system", "customerId": 9})");
  EXPECT_EQ(Settings::load().bridgeAddress, "from-system");
  EXPECT_EQ(Settings::chooseFile()->origin, Origin::system);
  writeFile(dir / ".config/kjrunner/settings.json", R"({"bridgeAddress": "from-user"})");
  Settings user = Settings::load();
  EXPECT_EQ(user.bridgeAddress, "from-user");
  // customerId is back at the default 118, not the system file's 9: the chosen file is not merged
  // with the others.
  EXPECT_EQ(user.customerId, 118);
  EXPECT_EQ(user.sourceFile(), dir / ".config/kjrunner/settings.json");
  EXPECT_EQ(Settings::chooseFile()->origin, Origin::user);
  {
    // XDG_CONFIG_HOME, when set, takes the place of HOME/.config; the block's end unsets it again.
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "xdg").string());
    writeFile(dir / "xdg/kjrunner/settings.json", R"({"bridgeAddress": "from-xdg"})");
    EXPECT_EQ(Settings::load().bridgeAddress, "from-xdg");
  }
  auto path = settingsFile(R"({"bridgeAddress": "from-variable"})");
  ScopedEnv variable("KJ_SETTINGS", path.string());
  EXPECT_EQ(Settings::load().bridgeAddress, "from-variable");
  EXPECT_EQ(Settings::chooseFile()->origin, Origin::variable);
  // An explicit path beats KJ_SETTINGS, which is still set here.
  EXPECT_EQ(Settings::load(settingsFile(R"({"bridgeAddress": "explicit"})")).bridgeAddress, "explicit");
  // A given path is chosen with origin option even though x.json was never written; a missing file
  // is only reported when load reads it.
  EXPECT_EQ(Settings::chooseFile(dir / "x.json")->origin, Origin::option);
}

TEST_F(SettingsTest, AFolderThatCannotBeLookedIntoIsAnErrorNotDefaults) {
  // A symlink that points at itself makes every lookup inside it fail with too many levels of
  // links.
  std::filesystem::create_directory_symlink(dir / "loop", dir / "loop");
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "loop").string());
  // The loader stops with the system's error text instead of falling back to defaults.
  EXPECT_EQ(errorOf([] { Settings::load(); }), "Cannot look for settings file " +
                                                   (dir / "loop/kjrunner/settings.json").string() +
                                                   ": Too many levels of symbolic links");
}

TEST_F(SettingsTest, ErrorsNameTheFileTheKeyOrTheVariable) {
  auto path = (dir / "settings.json").string();
  struct Case {
    std::string json;
    std::string message;
  };
  // Each case rewrites the same file; ranges are checked as well as types, and a key given twice
  // is refused rather than one value winning. The truncated input is 17 bytes, so byte 18 is where
  // the parser ran out of text.
  for (const auto& c :
       {Case{R"({"bridgePort": 1, "colour": "red"})", "Unknown key 'colour' in settings file " + path},
        Case{R"({"bridgePort": "ten"})", "Invalid settings file " + path + ", key 'bridgePort': expected an integer"},
        Case{R"({"bridgePort": 70000})",
             "Invalid settings file " + path + ", key 'bridgePort': expected an integer from 1 to 65535"},
        Case{R"({"logLevel": "DEBUG"})",
             "Invalid settings file " + path + ", key 'logLevel': expected FINEST, INFO or SEVERE"},
        Case{R"({"loggerLevels": "INFO"})",
             "Invalid settings file " + path +
                 ", key 'loggerLevels': expected an object of logger names with FINEST, INFO or SEVERE"},
        Case{R"({"loggerLevels": {"SqlConnection": "LOUD"}})",
             "Invalid settings file " + path +
                 ", key 'loggerLevels': expected logger names with FINEST, INFO or SEVERE (\"SqlConnection\" has "
                 "\"LOUD\")"},
        Case{R"([1, 2])", "Settings file " + path + " must hold a JSON object"},
        Case{R"({"bridgePort": 1, "volumeRoot": "/a/", "bridgePort": 2})",
             "Key 'bridgePort' appears twice in settings file " + path},
        Case{R"({"maxQuantity": 0})",
             "Invalid settings file " + path + ", key 'maxQuantity': expected an integer from 1 to 1000000"},
        Case{R"({"maxTokenFileMegabytes": 5000})",
             "Invalid settings file " + path + ", key 'maxTokenFileMegabytes': expected an integer from 1 to 4096"},
        Case{R"({"bridgePort": 1,)", "Settings file " + path + " is not valid JSON (error at byte 18)"}}) {
    settingsFile(c.json);
    // Streaming the JSON into the failure message shows which case broke.
    EXPECT_EQ(errorOf([&] { Settings::load(path); }), c.message) << c.json;
  }
  // The file and the key travel with the error, for callers that point at them.
  settingsFile(R"({"bridgePort": "ten"})");
  try {
    Settings::load(path);
    ADD_FAILURE() << "loaded";
  } catch (const SettingsError& e) {
    // Besides its text, the error carries the file and the offending key as fields, under the
    // BadInput category.
    EXPECT_EQ(e.category(), kj::ErrorCategory::BadInput);
    EXPECT_EQ(e.file(), path);
    EXPECT_EQ(e.object(), "bridgePort");
  }
  // A missing file is an error, not defaults, and the message says where the path came from:
  // --settings for a path given to load, the variable's name for KJ_SETTINGS.
  EXPECT_EQ(errorOf([&] { Settings::load(dir / "missing.json"); }),
            "Settings file not found: " + (dir / "missing.json").string() + " (given by --settings)");
  {
    ScopedEnv variable("KJ_SETTINGS", "/no/such/settings.json");
    EXPECT_EQ(errorOf([] { Settings::load(); }),
              "Settings file not found: /no/such/settings.json (given by KJ_SETTINGS)");
  }
  {
    // An entry without =LEVEL is rejected.
    ScopedEnv levels("KJ_LOGGER_LEVELS", "PdflibWrapper");
    EXPECT_EQ(errorOf([] { Settings::load(); }),
              "Invalid environment variable KJ_LOGGER_LEVELS: expected Name=LEVEL pairs separated by commas");
  }
  // Trailing characters are not ignored: 10981x fails instead of reading as 10981.
  ScopedEnv badPort("KJ_BRIDGE_PORT", "10981x");
  EXPECT_EQ(errorOf([] { Settings::load(); }), "Invalid environment variable KJ_BRIDGE_PORT: expected an integer");
}

// A password in a file is accepted only when nobody but the owner can read that file, and the
// password never appears in an error.
TEST_F(SettingsTest, PasswordOnlyFromOwnerOnlyFileOrEnvironment) {
  const std::string secret = "s3cr\"et";
  const std::string json =
      R"({"password": "s3cr\"et", "connectionString": "DATA SOURCE=tcp:db;DATABASE=doraziriv;UID=kj"})";

  // 0644 lets group and others read it; the refusal names the file but not the password.
  std::string refused = errorOf([&] { Settings::load(settingsFile(json, 0644)); });
  EXPECT_NE(refused.find("holds a password but can be read by other users"), std::string::npos) << refused;
  EXPECT_NE(refused.find((dir / "settings.json").string()), std::string::npos);
  EXPECT_EQ(refused.find("s3cr"), std::string::npos);
  // 0640 is refused too: group read access alone is enough.
  EXPECT_NE(errorOf([&] { Settings::load(settingsFile(json, 0640)); }), "no error");

  Settings fromFile = Settings::load(settingsFile(json, 0600));
  EXPECT_EQ(fromFile.password(), secret);
  {
    ScopedEnv env("KJ_DB_PASSWORD", "from-env");
    // password() reads the environment on each call, so a variable set after loading still wins
    // over the file's value.
    EXPECT_EQ(fromFile.password(), "from-env");
  }
  // A readable file without a password is fine, and the password then comes from the named variable.
  Settings named = Settings::load(settingsFile(R"({"passwordEnv": "KJ_TEST_PW"})", 0644));
  ScopedEnv env("KJ_TEST_PW", "pw2");
  EXPECT_EQ(named.password(), "pw2");
  // A broken file never quotes its content.
  std::string broken = errorOf([&] { Settings::load(settingsFile(R"({"password": "s3cret-leak)", 0600)); });
  EXPECT_EQ(broken.find("s3cret"), std::string::npos) << broken;
}

// The wrappers' call traces stay out of the log unless a file or the environment turns them on;
// a logger without a level of its own follows logLevel.
TEST_F(SettingsTest, LoggerLevelsMergeOverTheQuietWrapperDefaults) {
  // With no file or variable, the two wrapper loggers default to SEVERE and no other logger has a
  // level of its own.
  EXPECT_EQ(Settings::load().loggerLevels,
            (std::map<std::string, kj::LogLevel>{{"PdflibWrapper", kj::LogLevel::SEVERE},
                                                 {"PlopWrapper", kj::LogLevel::SEVERE}}));
  auto path = settingsFile(R"({"loggerLevels": {"PdflibWrapper": "info", "SqlConnection": "FINEST"}})");
  ScopedEnv env("KJ_LOGGER_LEVELS", "PlopWrapper=INFO,Paths=SEVERE");
  const Settings s = Settings::load(path);
  // Layers merge by logger name (defaults, then file, then KJ_LOGGER_LEVELS): the file raises one
  // wrapper to INFO, the variable the other, and each layer adds new names.
  EXPECT_EQ(s.loggerLevels, (std::map<std::string, kj::LogLevel>{{"Paths", kj::LogLevel::SEVERE},
                                                                 {"PdflibWrapper", kj::LogLevel::INFO},
                                                                 {"PlopWrapper", kj::LogLevel::INFO},
                                                                 {"SqlConnection", kj::LogLevel::FINEST}}));
  // Under the defaults a wrapper logger drops INFO, while a logger that is not listed follows
  // logLevel INFO.
  kj::applyLogLevel(Settings::defaults());
  EXPECT_FALSE(kj::accepts(*kj::logger("PdflibWrapper"), kj::LogLevel::INFO));
  EXPECT_TRUE(kj::accepts(*kj::logger("PdflibWrapper"), kj::LogLevel::SEVERE));
  EXPECT_TRUE(kj::accepts(*kj::logger("SettingsTestOther"), kj::LogLevel::INFO));
  kj::applyLogLevel(s);
  EXPECT_TRUE(kj::accepts(*kj::logger("PdflibWrapper"), kj::LogLevel::INFO));
  EXPECT_TRUE(kj::accepts(*kj::logger("SqlConnection"), kj::LogLevel::FINEST));
  // Paths has its own SEVERE level, so it refuses INFO even though logLevel is INFO.
  EXPECT_FALSE(kj::accepts(*kj::logger("Paths"), kj::LogLevel::INFO));
  // Clears the per-logger levels so later tests do not inherit them.
  kj::setLoggerLevels({});
}

// current() is process-wide; the test sets it, checks that it feeds applyLogLevel, then restores
// the defaults.
TEST_F(SettingsTest, CurrentSettingsAndLogLevel) {
  Settings s = Settings::defaults();
  s.bridgePort = 11111;
  s.logLevel = kj::LogLevel::SEVERE;
  Settings::setCurrent(s);
  EXPECT_EQ(Settings::current().bridgePort, 11111);
  kj::applyLogLevel(Settings::current());
  EXPECT_EQ(kj::logLevel(), kj::LogLevel::SEVERE);
  // Putting the defaults back returns the global level to INFO for the tests that follow.
  Settings::setCurrent(Settings::defaults());
  kj::applyLogLevel(Settings::current());
  EXPECT_EQ(kj::logLevel(), kj::LogLevel::INFO);
}

}  // namespace
