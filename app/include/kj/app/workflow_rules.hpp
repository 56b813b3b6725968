#pragma once
// The pure rules of the order workflow: the SQL texts of the order lookup, the checks of names
// that come from the operator or the database, the sorting of cards into stacks and the counts
// report. HomeState runs them; tests call them directly.
#include <array>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kj/app/count_results.hpp"
#include "kj/app/make_pdf_file.hpp"  // StackEntry
#include "kj/app/workflow_error.hpp"
#include "kj/core/settings.hpp"
#include "kj/sql/sql_result.hpp"

namespace kj::workflow {

// The week as a quoted SQL literal: single quotes doubled.
std::string quotedLiteral(std::string_view text);
// `<column> LIKE <pattern> ESCAPE '\'` for the store type; the week's own wildcards (%, _, [)
// and backslashes are escaped so they match literally. Where the pattern lets anything follow a
// week that ends in a digit, a following digit is excluded ("2023 week 5" is not "2023 week 50").
std::string likeCondition(std::string_view column, std::string_view week, StoreType storeType);

struct LookupIds {
  long long customerId = 118;
  long long quantityFieldId = 2953;
};
// The card selection (MediaID, FolderPath, MediaFilename, oplage) of a store type, optionally
// of one card kind folder ("004", "005", "006").
std::string mediaQuery(std::string_view week, const LookupIds& ids);
std::string orderQuery(std::string_view week, const LookupIds& ids);
// Two statements: the MediaID selection, then its row count under countName.
std::string countQuery(std::string_view week, const LookupIds& ids, StoreType storeType, std::string_view kind,
                       std::string_view countName);
// One row with the column "Sum": the quantities added up as integers.
std::string sumQuery(std::string_view week, const LookupIds& ids, StoreType storeType, std::string_view kind);

// Why the week text cannot name a folder, or nullopt when it can. Every name a run makes of it,
// temporary ones included, must fit the file system's 255 bytes.
std::optional<std::string> weekProblem(std::string_view week);
// The hidden folder an order folder `name` is copied into by the process `pid` before it takes
// its name: ".<name>.<pid>.kj-partial".
std::string copyFolderName(std::string_view name, long pid);
// The file that locks a week's run in the Downloads folder: ".<week>.kj-lock".
std::string lockFileName(std::string_view week);
// Why the order folder `root` (a plain relative path) may not be copied into the Downloads
// folder: it is or lies inside the week's stacks folder, it is the report or the lock file, its
// name leaves no room for its copy's temporary name, or it holds or lies inside another order
// folder of the week (`otherRoots`; an identical one is the same copy). nullopt when it may.
std::optional<std::string> destinationProblem(std::string_view root, std::string_view week,
                                              const std::vector<std::string>& otherRoots);
// A text from the database as one line of a status message: line breaks, tabs and other control
// characters written as \n, \r, \t and \xNN, so that no value can start a line of its own.
std::string printable(std::string_view text);
// Why a path from the database may not be used below a root folder (absolute, a ".." segment,
// nothing but "." segments), or nullopt when it is a plain relative path.
std::optional<std::string> relativePathProblem(std::string_view path);

// Why the folder `folder` may not be read as part of `root`: it resolves outside root, or a
// symbolic link below it leads outside root (also one whose target is missing). nullopt when
// everything below it stays inside. Links are looked at, never followed out of root.
std::optional<std::string> linkOutsideProblem(const std::filesystem::path& folder, const std::filesystem::path& root);

// True when `path`, with every link resolved, lies inside one of the (existing) folders.
bool leadsInside(const std::filesystem::path& path, std::initializer_list<std::filesystem::path> folders);

// True when an OrderName of `orderRows` contains `text` (case-sensitive).
bool orderExist(const SqlRows& orderRows, std::string_view text);
// The order folder (OrderRootFolder of `orderRows`) a card path lies in, the longest where they
// nest; a card outside every order folder is named by its own first folder.
std::string orderFolderOf(const SqlRows& orderRows, const std::string& cardPath);

// The quantity text as a decimal integer ("12", "-1", " 7" is refused), at most maxQuantity (the
// setting of that name); throws WorkflowError.
long long parseQuantity(const SqlValue& value, std::string_view cardPath,
                        long long maxQuantity = Settings{}.maxQuantity);

// The seven working lists.
struct StackCards {
  using List = std::vector<StackEntry> StackCards::*;
  std::vector<StackEntry> vastLaagOtcCards, kjSchapkaartCards, kjOtcCards, kjWobblerCards, aspKjSchapkaartCards,
      aspKjOtcCards, aspKjWobblerCards;
  // Cards a list would have held but whose quantity is 0 (or less): each with its list, so the
  // stack's summary can say they were left out.
  std::vector<std::pair<List, std::string>> withoutCopies;
  // The cards of `list` left out for having no copies.
  int withoutCopiesIn(List list) const;
};
// Sorts media rows into the lists: the VAST_LAAG test, then the first matching rule.
StackCards sortCards(const SqlRows& mediaRows, long long maxQuantity = Settings{}.maxQuantity);

// Condition order name, list, stack folder below the week folder, file name suffix, page, trim.
struct StackSpec {
  const char* orderName;
  std::vector<StackEntry> StackCards::*cards;
  const char* folder;
  const char* fileSuffix;
  std::array<double, 2> pageSize;
  std::array<double, 4> trimBox;
};
extern const std::array<StackSpec, 7> stackSpecs;

}  // namespace kj::workflow
