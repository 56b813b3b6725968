/*
 * Holds the rules a run checks and the SQL text it builds: LIKE conditions and queries that select
 * a week's cards and orders, checks on week names and order folder paths against file-name limits,
 * overlaps and links, quantity parsing, sorting media rows into the lists of StackCards, and the
 * stackSpecs table that names those lists. Literals are put into the SQL through quotedLiteral,
 * with LIKE wildcards escaped by likePattern. sortCards fills the lists that stackSpecs point to
 * by member pointer, and that table decides the stacks' order, folders, file names and page boxes.
 */
#include "kj/app/workflow_rules.hpp"

#include <algorithm>

#include <charconv>

namespace kj::workflow {
namespace {

// Longest name made from the week: the report "<week>_KJ_Aantallen.txt" and the stack files.
constexpr std::string_view longestWeekSuffix = "_aspkj_otcschapkaarten.pdf";
// This is the byte limit for one path component, which is what every length check here measures
// against.
constexpr std::size_t maxFileNameBytes = 255;
// A process id has at most 7 digits (the kernel's highest pid_max is 4194304).
constexpr std::size_t maxProcessIdDigits = 7;
// The PDF engine writes a stack as "." + name + "." + pid + ".XXXXXX" before renaming it.
constexpr std::size_t engineTemporaryExtra = 1 + 1 + maxProcessIdDigits + 7;
// An order folder is copied into "." + name + "." + pid + ".kj-partial".
constexpr std::string_view copySuffix = ".kj-partial";
// 1+1+7+11 = 20 bytes, so an order folder's last name may have at most 235 bytes. For a week, 255
// minus 26 for the suffix and 16 for the engine's extra leaves 213 bytes.
constexpr std::size_t copyTemporaryExtra = 1 + 1 + maxProcessIdDigits + copySuffix.size();

// Paths are compared part by part, so "a/b" lies inside "a" but "ab" does not. An empty folder
// contains every path.
bool isInsideOrSame(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// The order folder's path below Downloads, without "." segments and trailing slashes.
std::filesystem::path plainDestination(std::string_view root) {
  // Empty and "." parts are dropped after normalising, so "./A//B/" becomes "A/B" and "./" becomes
  // empty.
  std::filesystem::path plain;
  for (const auto& part : std::filesystem::path(root).lexically_normal()) {
    if (!part.empty() && part != ".") plain /= part;
  }
  return plain;
}

// Wildcard characters are escaped with a backslash, which matches the ESCAPE '\' that
// likeCondition adds. For week "W", the patterns are "W%", "WKJ%", "W%ASPKJ%" and "WVAST%";
// "2023_5" turns into "2023\_5".
std::string likePattern(std::string_view week, StoreType storeType) {
  std::string pattern;
  for (char c : week) {
    // % and _ are wildcards on both databases, [ opens a character range on SQL Server.
    if (c == '%' || c == '_' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  switch (storeType) {
    case StoreType::week:
      return pattern + "%";
    case StoreType::kj:
      return pattern + "KJ%";
    case StoreType::aspKj:
      return pattern + "%ASPKJ%";
    case StoreType::vastLaag:
      return pattern + "VAST%";
  }
  return pattern;
}

// FROM and WHERE of the card selection.
std::string cardSelection(std::string_view week, const LookupIds& ids, StoreType storeType, std::string_view kind) {
  // The customer id and quantity field id are numbers and go into the SQL as they are; an empty
  // kind leaves out the folder-name filter.
  std::string sql =
      " FROM Media"
      " LEFT JOIN Userfielditems ON Media.MediaID = Userfielditems.UserfielditemMediaID"
      " LEFT JOIN Folders ON Media.MediaFolderID = Folders.FolderID"
      " WHERE Media.MediaCustomerID = " +
      std::to_string(ids.customerId) + " AND Media.MediaFolderID IN (SELECT FolderID FROM Folders WHERE " +
      likeCondition("FolderPath", week, storeType) +
      ") AND Userfielditems.UserfielditemUserfieldID = " + std::to_string(ids.quantityFieldId);
  if (!kind.empty()) sql += " AND Folders.FolderName = " + quotedLiteral(kind);
  return sql;
}

}  // namespace

// Each single quote is doubled, so it's becomes 'it''s'.
std::string quotedLiteral(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

std::string likeCondition(std::string_view column, std::string_view week, StoreType storeType) {
  const std::string col(column);
  std::string condition = col + " LIKE " + quotedLiteral(likePattern(week, storeType)) + " ESCAPE '\\'";
  // "2023 week 5" must not take the orders of "2023 week 50": a week that ends in a digit may
  // not be followed by one. Ten NOT LIKEs, because SQLite's LIKE has no character ranges.
  const bool followedByAnything = storeType == StoreType::week || storeType == StoreType::aspKj;
  // Only the week and aspKj patterns allow any character straight after the week; kj and vastLaag
  // require letters there. For "2023 week 5", ten NOT LIKEs leave out "2023 week 50%" through
  // "2023 week 59%".
  if (followedByAnything && !week.empty() && week.back() >= '0' && week.back() <= '9') {
    for (char digit = '0'; digit <= '9'; ++digit) {
      condition += " AND " + col + " NOT LIKE " +
                   quotedLiteral(likePattern(std::string(week) + digit, StoreType::week)) + " ESCAPE '\\'";
    }
    condition = "(" + condition + ")";
  }
  return condition;
}

// The quantity column is named oplage, which is the column sortCards reads.
std::string mediaQuery(std::string_view week, const LookupIds& ids) {
  return "SELECT Media.MediaID, Folders.FolderPath, Media.MediaFilename, Userfielditems.UserfielditemValue AS oplage" +
         cardSelection(week, ids, StoreType::week, "");
}

std::string orderQuery(std::string_view week, const LookupIds& ids) {
  return "SELECT OrderID, OrderCollectionID, OrderNumber, OrderName, OrderRootFolder FROM Orders"
         " WHERE OrderCustomerID = " +
         std::to_string(ids.customerId) + " AND " + likeCondition("OrderNumber", week, StoreType::week);
}

std::string countQuery(std::string_view week, const LookupIds& ids, StoreType storeType, std::string_view kind,
                       std::string_view countName) {
  // The text holds two statements: the selected rows, then their count under countName.
  const std::string selection = "SELECT Media.MediaID" + cardSelection(week, ids, storeType, kind);
  return selection + "; SELECT COUNT(*) AS " + std::string(countName) + " FROM (" + selection + ") AS counted";
}

// The value is aliased as [Sum], which is the column name sumText looks up.
std::string sumQuery(std::string_view week, const LookupIds& ids, StoreType storeType, std::string_view kind) {
  return "SELECT SUM(CAST(Userfielditems.UserfielditemValue AS INT)) AS [Sum]" +
         cardSelection(week, ids, storeType, kind);
}

// The checks run in order and the first problem found is returned; nullopt means the week is
// acceptable.
std::optional<std::string> weekProblem(std::string_view week) {
  const std::string quoted = "\"" + std::string(week) + "\"";
  if (week.empty()) return "The week is empty: type a week such as \"2023 week 50\".";
  if (week == "." || week == "..") return "The week " + quoted + " cannot be a folder name.";
  if (week.find('/') != std::string_view::npos) return "The week " + quoted + " cannot hold \"/\": it names a folder.";
  if (week.find('\0') != std::string_view::npos) return "The week cannot hold a NUL character.";
  // The engine's temporary name of the longest stack file is the longest name a run makes.
  if (week.size() + longestWeekSuffix.size() + engineTemporaryExtra > maxFileNameBytes) {
    // With the current suffix, this message gives 213 bytes for the week.
    return "The week " + quoted + " is too long: the names of its files may be at most " +
           std::to_string(maxFileNameBytes) + " bytes, which leaves " +
           std::to_string(maxFileNameBytes - longestWeekSuffix.size() - engineTemporaryExtra) + " bytes for the week.";
  }
  return std::nullopt;
}

// For example, name "A" with pid 123 gives ".A.123.kj-partial".
std::string copyFolderName(std::string_view name, long pid) {
  return "." + std::string(name) + "." + std::to_string(pid) + std::string(copySuffix);
}

std::string lockFileName(std::string_view week) { return "." + std::string(week) + ".kj-lock"; }

// Returns the first problem found: no folder named, inside the week's folder, the same as the
// report or lock file, a name too long for the staging copy, or nesting with another root.
std::optional<std::string> destinationProblem(std::string_view root, std::string_view week,
                                              const std::vector<std::string>& otherRoots) {
  namespace fs = std::filesystem;
  const fs::path destination = plainDestination(root);
  if (destination.empty()) return "it names no folder";
  const std::string weekText(week);
  if (isInsideOrSame(destination, fs::path(weekText)))
    return "it is or lies inside the week's stacks folder \"" + weekText + "\"";
  for (const std::string& own : {weekText + "_KJ_Aantallen.txt", lockFileName(week)}) {
    if (destination == fs::path(own)) return "it is the run's own file \"" + own + "\"";
  }
  if (destination.filename().string().size() + copyTemporaryExtra > maxFileNameBytes) {
    return "its last folder name is longer than the " + std::to_string(maxFileNameBytes - copyTemporaryExtra) +
           " bytes its copy's temporary name leaves";
  }
  for (const std::string& other : otherRoots) {
    const fs::path otherDestination = plainDestination(other);
    // A root identical to this one, this root itself included, is skipped, so duplicates are not
    // refused here.
    if (otherDestination.empty() || otherDestination == destination) continue;
    if (isInsideOrSame(destination, otherDestination))
      return "it lies inside the order folder \"" + printable(other) + "\"";
    if (isInsideOrSame(otherDestination, destination)) return "it holds the order folder \"" + printable(other) + "\"";
  }
  return std::nullopt;
}

// Unlike the terminal's blanking, this escapes control bytes so they can still be read. Newline,
// CR and tab get letter escapes, other bytes become two hex digits (0x01 gives "\x01"), and bytes
// of 0x80 and above pass through.
std::string printable(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Returns the first problem: a NUL, a leading "/", a ".." segment, or no named segment at all (as
// for "", "." or "./").
std::optional<std::string> relativePathProblem(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return "it holds a NUL character";
  if (!path.empty() && path.front() == '/') return "it is an absolute path";
  bool named = false;
  std::size_t start = 0;
  // Using "<=" lets the segment after the last slash be checked as well, so "a/.." is caught.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") return "it holds a \"..\" segment";
    if (!segment.empty() && segment != ".") named = true;
    start = end + 1;
  }
  if (!named) return "it names no folder or file";
  return std::nullopt;
}

namespace {

// The root itself gives "." and counts as inside; a path that lies elsewhere starts with "..", and
// a path with no relative path gives an empty result.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& root) {
  const std::filesystem::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

// Both paths are fully resolved and the folder must lie inside the root. Every error is returned
// as a problem text and none is thrown.
std::optional<std::string> linkOutsideProblem(const std::filesystem::path& folder, const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path realRoot = fs::canonical(root, error);
  if (error) return "its root " + root.string() + " cannot be resolved: " + error.message();
  const fs::path realFolder = fs::canonical(folder, error);
  if (error) return "it cannot be resolved: " + error.message();
  if (!isInside(realFolder, realRoot)) return "it leads to " + realFolder.string() + ", outside " + realRoot.string();
  // With directory_options::none, linked folders are checked but not entered.
  fs::recursive_directory_iterator it(realFolder, fs::directory_options::none, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_symlink(error)) continue;
    const fs::path target = fs::weakly_canonical(it->path(), error);
    if (error) break;
    // A link must resolve inside the root and lead to something that exists.
    if (!isInside(target, realRoot) || !fs::exists(target)) {
      return "its symbolic link " + it->path().lexically_relative(realFolder).string() + " leads to " +
             target.string() + (fs::exists(target) ? ", outside " + realRoot.string() : ", which does not exist");
    }
  }
  if (error) return "it cannot be read: " + error.message();
  return std::nullopt;
}

// Returns false if the path cannot be resolved. A folder that cannot be resolved is skipped;
// canonical sets or clears error on each call.
bool leadsInside(const std::filesystem::path& path, std::initializer_list<std::filesystem::path> folders) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  if (error) return false;
  for (const auto& folder : folders) {
    const std::filesystem::path realFolder = std::filesystem::canonical(folder, error);
    if (!error && isInside(real, realFolder)) return true;
  }
  return false;
}

// The text is matched as a substring of OrderName, so "KJ" also matches a name that contains
// "ASPKJ".
bool orderExist(const SqlRows& orderRows, std::string_view text) {
  for (const SqlRow& row : orderRows) {
    const auto it = row.find("OrderName");
    if (it != row.end() && it->second.toString().find(text) != std::string::npos) return true;
  }
  return false;
}

std::string orderFolderOf(const SqlRows& orderRows, const std::string& cardPath) {
  std::string best;
  for (const SqlRow& row : orderRows) {
    const auto it = row.find("OrderRootFolder");
    if (it == row.end()) continue;
    const std::string root = it->second.toString();
    // The longest root that is followed by "/" in the card path wins.
    if (!root.empty() && cardPath.starts_with(root + "/") && root.size() > best.size()) best = root;
  }
  // Without a matching root, the first path segment is used, or the whole path if it has no "/".
  return best.empty() ? cardPath.substr(0, cardPath.find('/')) : best;
}

// A value the SQL layer gives as an integer is used directly. Otherwise the whole text must be a
// decimal integer, with an optional "+" or "-"; a negative number is returned as it is. A null
// value, empty text or text that does not parse all throw.
long long parseQuantity(const SqlValue& value, std::string_view cardPath, long long maxQuantity) {
  std::optional<long long> number = value.integer();
  const auto text = value.string();
  if (!number && text && !text->empty()) {
    const char* begin = text->data();
    const char* end = begin + text->size();
    if (*begin == '+') ++begin;  // a leading plus is part of a decimal integer; from_chars refuses it
    long long n = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, n);
    // Trailing characters make the parse fail: "12a" is refused, not read as 12.
    if (ec == std::errc() && ptr == end && begin != end) number = n;
  }
  // Every copy is a page held in memory until the stack is written: a typing error of a few
  // zeros would run until memory is exhausted.
  if (number && *number > maxQuantity) {
    // The limit applies only above maxQuantity, so 0 and negative numbers pass through to the
    // caller.
    throw WorkflowError("Quantity (oplage) " + std::to_string(*number) + " of card " + std::string(cardPath) +
                        " is above the limit of " + std::to_string(maxQuantity) + " copies (setting maxQuantity).");
  }
  if (number) return *number;
  throw WorkflowError("Invalid quantity (oplage) " + (text ? "\"" + *text + "\"" : value.toString()) + " of card " +
                      std::string(cardPath) + ": expected a whole number.");
}

// Each copy adds one entry holding the path and the quantity text, so a quantity of 3 gives three
// pages. A row may go both to the vast laag list and to one rule's lists.
StackCards sortCards(const SqlRows& mediaRows, long long maxQuantity) {
  struct Rule {
    const char* folder;
    const char* kind;
    std::vector<StackEntry> StackCards::*first;
    std::vector<StackEntry> StackCards::*second;  // null: one list only
  };
  // Order matters: a path that contains "KJ_ASPKJ" also contains "ASPKJ" and "KJ", so the combined
  // rules must come first. The break lets only the first matching rule apply.
  static const Rule rules[] = {
      {"KJ_ASPKJ", "004", &StackCards::kjSchapkaartCards, &StackCards::aspKjSchapkaartCards},
      {"KJ_ASPKJ", "005", &StackCards::kjOtcCards, &StackCards::aspKjOtcCards},
      {"KJ_ASPKJ", "006", &StackCards::kjWobblerCards, &StackCards::aspKjWobblerCards},
      {"ASPKJ", "004", &StackCards::aspKjSchapkaartCards, nullptr},
      {"ASPKJ", "005", &StackCards::aspKjOtcCards, nullptr},
      {"ASPKJ", "006", &StackCards::aspKjWobblerCards, nullptr},
      {"KJ", "004", &StackCards::kjSchapkaartCards, nullptr},
      {"KJ", "005", &StackCards::kjOtcCards, nullptr},
      {"KJ", "006", &StackCards::kjWobblerCards, nullptr},
  };
  const auto text = [](const SqlRow& row, const char* column) {
    const auto it = row.find(column);
    return it == row.end() ? std::string("null") : it->second.toString();
  };
  StackCards cards;
  for (const SqlRow& row : mediaRows) {
    const std::string p = text(row, "FolderPath");
    const std::string cardPath = p + text(row, "MediaFilename");
    const auto oplage = row.find("oplage");
    const SqlValue quantity = oplage == row.end() ? SqlValue() : oplage->second;
    const std::string quantityText = quantity.toString();
    const auto contains = [&p](const char* part) { return p.find(part) != std::string::npos; };
    const auto add = [&](std::vector<StackEntry>& list) { list.emplace_back(cardPath, quantityText); };

    // A card without copies adds no page; it is noted for its stack's summary.
    const auto noCopies = [&](StackCards::List list) {
      if (parseQuantity(quantity, cardPath, maxQuantity) > 0) return false;
      cards.withoutCopies.emplace_back(list, cardPath);
      return true;
    };
    // parseQuantity throws on an invalid quantity, so a single bad row stops sorting for the whole
    // run.
    if (contains("VAST_LAAG") && contains("005") && !noCopies(&StackCards::vastLaagOtcCards)) {
      for (long long i = 0, n = parseQuantity(quantity, cardPath, maxQuantity); i < n; ++i) add(cards.vastLaagOtcCards);
    }
    for (const Rule& rule : rules) {
      if (!contains(rule.folder) || !contains(rule.kind)) continue;
      // A card with no copies for a rule with two lists is noted against both lists.
      if (noCopies(rule.first)) {
        if (rule.second) noCopies(rule.second);
        break;
      }
      for (long long i = 0, n = parseQuantity(quantity, cardPath, maxQuantity); i < n; ++i) {
        add(cards.*rule.first);
        if (rule.second) add(cards.*rule.second);
      }
      break;
    }
  }
  return cards;
}

// Counts the cards with no copies that were noted against the given list.
int StackCards::withoutCopiesIn(List list) const {
  return static_cast<int>(std::count_if(withoutCopies.begin(), withoutCopies.end(),
                                        [list](const auto& card) { return card.first == list; }));
}

// The array's order is the order in which the stacks are written and numbered. Each spec gives a
// substring of the order name, a list, a folder below the week, a file suffix, a page size and a
// trim box.
const std::array<StackSpec, 7> stackSpecs{{
    {"ASPKJ",
     &StackCards::aspKjSchapkaartCards,
     "ASPKJ/Schapkaart",
     "_aspkj_schapkaarten.pdf",
     {140, 88},
     {5, 5, 135, 83}},
    {"ASPKJ",
     &StackCards::aspKjOtcCards,
     "ASPKJ/OTC Schapkaart",
     "_aspkj_otcschapkaarten.pdf",
     {90, 88},
     {5, 5, 85, 83}},
    {"ASPKJ", &StackCards::aspKjWobblerCards, "ASPKJ/Wobbler", "_aspkj_wobblers.pdf", {110, 110}, {5, 5, 105, 105}},
    {"KJ", &StackCards::kjSchapkaartCards, "KJ/Schapkaart", "_kj_schapkaarten.pdf", {140, 88}, {5, 5, 135, 83}},
    {"KJ", &StackCards::kjOtcCards, "KJ/OTC Schapkaart", "_kj_otcschapkaarten.pdf", {90, 88}, {5, 5, 85, 83}},
    {"KJ", &StackCards::kjWobblerCards, "KJ/Wobbler", "_kj_wobblers.pdf", {110, 110}, {5, 5, 105, 105}},
    {"VAST_LAAG",
     &StackCards::vastLaagOtcCards,
     "VAST_LAAG/OTC Schapkaart",
     "_vastlaag_otckaarten.pdf",
     {90, 88},
     {5, 5, 85, 83}},
}};

}  // namespace kj::workflow
