// Library settings: options and parameters, document info, the search path, the call log.
#include "engine.hpp"

#include <cctype>
#include <filesystem>
#include <optional>
#include <unistd.h>

#include "kj/fontmatch.hpp"

namespace fs = std::filesystem;

namespace kj::pdfengine {

namespace {

// Suboptions of the nested "logging" option; of these, setOption reads only disable, filename and
// remove.
const OptionTable& loggingTable() {
  static const OptionTable table = {
      {"filename", OptionType::String},         {"remove", OptionType::Boolean},
      {"enable", OptionType::Boolean},          {"disable", OptionType::Boolean},
      {"flush", OptionType::Boolean},           {"includepid", OptionType::Boolean},
      {"includetid", OptionType::Boolean},      {"includeoid", OptionType::Boolean},
      {"removeonsuccess", OptionType::Boolean}, {"stringlimit", OptionType::Integer},
      {"classes", OptionType::String},
  };
  return table;
}
// One keyword list shared by the textformat, hypertextformat and stringformat options.
const std::vector<std::string> kTextFormats = {"bytes", "utf8", "utf16", "utf16le", "utf16be", "auto"};
const OptionTable& setOptionTable() {
  static const OptionTable table = {
      {"searchpath", OptionType::StringList},
      {"fontoutline", OptionType::NamePairs},
      {"textformat", OptionType::Keyword, kTextFormats},
      {"hypertextformat", OptionType::Keyword, kTextFormats},
      {"stringformat", OptionType::Keyword, kTextFormats},
      {"hypertextencoding", OptionType::String},
      {"errorpolicy", OptionType::Keyword, kPolicies},
      {"logging", OptionType::OptionList, {}, 1, 1, &loggingTable()},
      {"license", OptionType::String},
      {"licensefile", OptionType::String},
      {"compress", OptionType::Integer},
      {"usehostfonts", OptionType::Boolean},
      {"avoiddemostamp", OptionType::Boolean},
      {"charref", OptionType::Boolean},
      {"escapesequence", OptionType::Boolean},
      {"kerning", OptionType::Boolean},
      {"usercoordinates", OptionType::Boolean},
      {"filenamehandling", OptionType::Keyword, {"ascii", "basicascii", "honorlang", "legacy", "unicode"}},
      {"iccprofilegray", OptionType::Integer},
      {"iccprofilergb", OptionType::Integer},
      {"iccprofilecmyk", OptionType::Integer},
  };
  return table;
}
const OptionTable& getOptionTable() {
  static const OptionTable table = {{"resourcenumber", OptionType::Integer}, {"textstate", OptionType::Boolean}};
  return table;
}
const OptionTable& getStringTable() {
  static const OptionTable table = {{"version", OptionType::Boolean}};
  return table;
}

}  // namespace

// Options are applied in the order below, each only when present; if a later one fails, the ones
// before it stay applied.
void Engine::setOption(const std::string& optlist) {
  Options options = parseOptions(optlist, setOptionTable());
  // Entries are appended and never deduplicated; the resource search tries the last one first.
  if (options.has("searchpath")) {
    auto entries = options.strings("searchpath");
    if (entries.size() == 1 && entries[0].empty())
      searchPath_.clear();  // searchpath={{}} empties the list
    else
      for (auto& entry : entries) searchPath_.push_back(entry);
  }
  for (auto& [name, file] : options.pairs("fontoutline")) {
    // Dropping an older pair of the same name keeps one entry per name, now at the end, which
    // changes the resourcenumber that getOption uses for the others.
    std::erase_if(fontOutline_, [&](auto& pair) { return pair.first == name; });
    fontOutline_.emplace_back(name, file);
  }
  if (options.has("textformat")) textformat_ = options.keyword("textformat", "auto");
  // Both options write textformat_; given together, stringformat wins because it is applied
  // second.
  if (options.has("stringformat")) textformat_ = options.keyword("stringformat", "auto");
  if (options.has("errorpolicy")) errorPolicy = options.keyword("errorpolicy", "exception");
  if (options.has("usercoordinates")) userCoordinates_ = options.boolean("usercoordinates", false);
  // The component count is both the check and the slot: iccprofilergb=2 needs profile 2 to have 3
  // components and stores 2 in iccDefaults[3].
  for (auto [key, components] : {std::pair{"iccprofilegray", 1}, {"iccprofilergb", 3}, {"iccprofilecmyk", 4}}) {
    if (!options.has(key)) continue;
    // The profiles are those of the document: they end with it.
    if (!doc_) fail(ErrorCode::WrongScope, currentFunction + ": option '" + key + "' needs a document");
    const int handle = options.integer(key, -1);
    // The range check must come before colorComponents, which would otherwise be asked about a
    // profile that does not exist.
    if (handle < 0 || handle >= static_cast<int>(iccProfiles_.size()))
      fail(ErrorCode::BadHandle,
           currentFunction + ": option '" + key + "': no ICC profile with handle " + std::to_string(handle));
    if (colorComponents(Color::Space::IccBased, handle) != components)
      fail(ErrorCode::OptionConflict, currentFunction + ": option '" + key + "': ICC profile " +
                                          std::to_string(handle) + " has " +
                                          std::to_string(colorComponents(Color::Space::IccBased, handle)) +
                                          " colour components, not " + std::to_string(components));
    doc_->iccDefaults[static_cast<size_t>(components)] = handle;
  }
  if (options.has("logging")) {
    Options logging = options.nested("logging");
    // disable only closes the log; any other logging option list reopens it, by default at
    // /tmp/PDFlib.log.
    if (logging.boolean("disable", false)) {
      log_.close();
    } else {
      std::string file = logging.string("filename", "/tmp/PDFlib.log");
      // Closing first lets a second logging option switch files; remove=true truncates, otherwise
      // lines are appended, and each opening writes a header line.
      log_.close();
      if (file == "stdout") file = "/dev/stdout";
      if (file == "stderr") file = "/dev/stderr";
      log_.open(file, logging.boolean("remove", false) ? std::ios::trunc : std::ios::app);
      if (!log_) fail(ErrorCode::FileIo, "Couldn't open log file '" + file + "' for writing", false, {file});
      log_ << "[engine " << major << ".0.0 call log, pid " << getpid() << "]\n" << std::flush;
    }
  }
}

// Keeps the last 64 strings, and stringsBase_ counts those dropped, so an index stays absolute:
// the 65th string drops index 0, sets stringsBase_ to 1 and gets index 64.
double Engine::stringIndex(std::string text) {
  strings_.push_back(std::move(text));
  if (strings_.size() > 64) {
    strings_.erase(strings_.begin());
    ++stringsBase_;
  }
  return static_cast<double>(stringsBase_ + strings_.size() - 1);
}

// Numeric results are returned directly; string results come back as an index that getString
// resolves, and -1 marks a resourcenumber out of range.
double Engine::getOption(const std::string& keyword, const std::string& optlist) {
  Options options = parseOptions(optlist, getOptionTable());
  const std::string key = toLower(keyword);
  if (key == "searchpath" || key == "fontoutline") {
    // resourcenumber counts from 1 in the order of the list, so 1 is the first entry added.
    int n = options.integer("resourcenumber", 1);
    if (key == "searchpath") {
      if (n < 1 || n > static_cast<int>(searchPath_.size())) return -1;
      return stringIndex(searchPath_[static_cast<size_t>(n - 1)]);
    }
    if (n < 1 || n > static_cast<int>(fontOutline_.size())) return -1;
    return stringIndex(fontOutline_[static_cast<size_t>(n - 1)].first + "=" +
                       fontOutline_[static_cast<size_t>(n - 1)].second);
  }
  if (key == "scope") return stringIndex(scopeName(scope()));
  if (key == "errorpolicy") return stringIndex(errorPolicy);
  if (key == "textformat") return stringIndex(textformat_);
  if (key == "major") return major;
  if (key == "minor" || key == "revision") return 0;
  // Outside a page this gives 0 rather than a scope error.
  if (key == "topdown") return doc_ && doc_->page && doc_->page->topdown ? 1 : 0;
  if (key == "pagewidth" || key == "pageheight") {
    requireScope({Scope::Page, Scope::Path});
    auto& page = *doc_->page;
    auto it = page.boxes.find("mediabox");
    // The mediabox is preferred; without one the page's own width and height serve, with the
    // origin at 0, 0.
    Rect media = it != page.boxes.end() ? it->second : Rect{0, 0, page.width, page.height};
    return key == "pagewidth" ? media.urx - media.llx : media.ury - media.lly;
  }
  // Exactly five characters, so "ctm_a" to "ctm_f" match and index a, b, c, d, e, f as 0 to 5,
  // while "ctm_ab" is unknown.
  if (key.size() == 5 && key.rfind("ctm_", 0) == 0 && key[4] >= 'a' && key[4] <= 'f') {
    requireScope({Scope::Page, Scope::Template, Scope::Pattern, Scope::Path});
    const Matrix& m = doc_->page->state.ctm;
    const double values[] = {m.a, m.b, m.c, m.d, m.e, m.f};
    return values[key[4] - 'a'];
  }
  fail(ErrorCode::UnknownOption, currentFunction + ": Unknown keyword '" + keyword + "'");
}

std::string Engine::getString(int index, const std::string& optlist) {
  Options options = parseOptions(optlist, getStringTable());
  // Index -1 with version=true yields the version; any other index must lie in the window that
  // stringIndex keeps.
  if (index == -1 && options.boolean("version", false)) return std::to_string(major) + ".0.0";
  if (index < static_cast<int>(stringsBase_) || index >= static_cast<int>(stringsBase_ + strings_.size()))
    fail(ErrorCode::BadArgument, currentFunction + ": no string with index " + std::to_string(index));
  // Subtracting stringsBase_ turns the absolute index back into a position in strings_.
  return strings_[static_cast<size_t>(index) - stringsBase_];  // index >= stringsBase_, checked above
}

void Engine::setInfo(const std::string& key, const std::string& value) {
  if (key.empty()) fail(ErrorCode::BadArgument, currentFunction + ": empty info key");
  // These keys are refused because the engine sets them itself.
  if (key == "Producer" || key == "CreationDate" || key == "ModDate")
    fail(ErrorCode::BadArgument, currentFunction + ": the info key '" + key + "' is set by the engine");
  if (key == "Trapped" && value != "True" && value != "False" && value != "Unknown")
    fail(ErrorCode::BadArgument, currentFunction + ": Trapped must be True, False or Unknown, not '" + value + "'");
  auto& target = doc_ ? doc_->info : pendingInfo_;  // in object scope it applies to the next document
  // A repeated key replaces the earlier value and moves to the end of the list.
  std::erase_if(target, [&](auto& entry) { return entry.first == key; });
  target.emplace_back(key, value);
}

// Each accepted parameter is rewritten as an option list and passed to setOption, so both paths
// share one set of rules.
void Engine::setParameter(const std::string& key, const std::string& value) {
  std::string k = toLower(key);
  if (k == "searchpath" || k == "fontoutline" || k == "textformat" || k == "errorpolicy" || k == "stringformat" ||
      k == "hypertextformat" || k == "license" || k == "licensefile" || k == "logging") {
    // Parameters carry one bare value; brace it so that blanks and '=' survive.
    std::string escaped;
    for (char c : value) {
      // Braces in the value are escaped so that they cannot close the braces added around it.
      if (c == '{' || c == '}') escaped.push_back('\\');
      escaped.push_back(c);
    }
    // The extra braces make the value one list entry, so a folder name with blanks stays whole.
    if (k == "searchpath") escaped = "{" + escaped + "}";
    if (k == "fontoutline") {
      auto eq = value.find('=');
      if (eq == std::string::npos)
        fail(ErrorCode::BadArgument, currentFunction + ": FontOutline needs name=file, not '" + value + "'");
      // The split is at the first '=', and it uses the raw value: "Foo=foo.ttf" becomes
      // {Foo}={foo.ttf}.
      escaped = "{" + value.substr(0, eq) + "}={" + value.substr(eq + 1) + "}";
    }
    // For example, textformat utf8 becomes "textformat={utf8}".
    setOption(k + "={" + escaped + "}");
    return;
  }
  fail(ErrorCode::UnknownOption, currentFunction + ": Unknown parameter '" + key + "'");
}

std::string Engine::getParameter(const std::string& key, double modifier) {
  std::string k = toLower(key);
  // The modifier is the index that getOption returned.
  if (k == "string") return getString(static_cast<int>(modifier), "");
  if (k == "searchpath") {
    int n = static_cast<int>(modifier);
    // Counts from 1 like resourcenumber, but returns an empty string instead of -1 when out of
    // range.
    return n >= 1 && n <= static_cast<int>(searchPath_.size()) ? searchPath_[static_cast<size_t>(n - 1)] : "";
  }
  if (k == "scope") return scopeName(scope());
  if (k == "errorpolicy") return errorPolicy;
  if (k == "textformat") return textformat_;
  if (k == "version") return std::to_string(major) + ".0.0";
  fail(ErrorCode::UnknownOption, currentFunction + ": Unknown parameter '" + key + "'");
}

namespace {

// Whether a file that is not a folder is at `path`; a path that cannot be tested is an error.
bool isFileResource(const fs::path& path) {
  // fs::status follows symbolic links; a missing path, or one whose parent is a file, counts as
  // absent, and any other error such as a denied permission throws.
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
    throw EngineError(ErrorCode::FileIo, "Cannot test the file " + path.string() + ": " + error.message());
  return fs::exists(status) && !fs::is_directory(status);
}

// The file `filename` names, else the first below the search path, the entry set last first.
std::optional<std::string> findResourceFile(const std::string& filename, const std::vector<std::string>& searchPath) {
  // An empty name is never found, so locate returns it unchanged and locateResource returns an
  // empty string.
  if (filename.empty()) return std::nullopt;
  // The name as given is tried first, relative to the working folder or as an absolute path.
  if (isFileResource(filename)) return filename;
  // Searching in reverse means the folder added last wins; with an absolute filename the join
  // yields that same path each time.
  for (auto it = searchPath.rbegin(); it != searchPath.rend(); ++it) {
    const fs::path candidate = fs::path(*it) / filename;
    if (isFileResource(candidate)) return candidate.string();
  }
  return std::nullopt;
}

// The file of an installed face for a font file name ("Arial.ttf" on a system with Arial or a
// face metric-compatible with it).
std::optional<std::string> installedFace(const std::string& filename) {
  const fs::path path(filename);
  // The extension is lowercased before the test, so "fonts/Arial.TTF" passes and its stem "Arial"
  // is what findFace is asked for.
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".ttf" && extension != ".otf" && extension != ".ttc" && extension != ".pfb" && extension != ".pfa" &&
      extension != ".t1") {
    return std::nullopt;
  }
  auto face = fontmatch::findFace(path.stem().string());
  if (!face) return std::nullopt;
  return face->file;
}

const OptionTable& locateResourceTable() {
  static const OptionTable table = {{"fontface", OptionType::Boolean}};
  return table;
}

}  // namespace

std::string Engine::locate(const std::string& filename) const {
  // Falls back to the name unchanged, unlike locateResource, which returns an empty string.
  return findResourceFile(filename, searchPath_).value_or(filename);
}

std::string Engine::locateResource(const std::string& filename, const std::string& optlist) {
  const Options options = parseOptions(optlist, locateResourceTable());
  if (auto file = findResourceFile(filename, searchPath_)) return *file;
  // An installed face is tried only when fontface is true, and only after the name and the search
  // path have failed.
  if (options.boolean("fontface", false)) {
    if (auto face = installedFace(filename)) {
      logCall("  '" + filename + "' is the installed face " + *face);
      return *face;
    }
  }
  return "";
}

}  // namespace kj::pdfengine
