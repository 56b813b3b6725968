// The counts report and the summary of a "maak stacks" run.
#include "kj/app/report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kj/app/card_preflight.hpp"
#include "kj/app/step_reporter.hpp"
#include "kj/app/workflow_error.hpp"
#include "kj/core/log.hpp"

namespace kj {
namespace fs = std::filesystem;

// The page part reads "pagina's onbekend" when pages is unset. The skipped note is added only when
// withoutCopies is above zero. Each count goes through counted, so 1 gives the singular word and
// any other number the plural.
std::string StackSummary::line() const {
  using workflow::counted;
  return file.filename().string() + ": " + counted(cards, "kaart", "kaarten") + ", " +
         counted(copies, "exemplaar", "exemplaren") + ", " +
         (pages ? counted(*pages, "pagina", "pagina's") : std::string("pagina's onbekend")) + ", " +
         workflow::sizeText(bytes) +
         (withoutCopies > 0 ? "; " + counted(withoutCopies, "kaart", "kaarten") + " met aantal 0 overgeslagen" : "");
}

// A stack whose pages were never counted adds 0 to the page total. The file count is
// stacks.size(), so it includes those stacks too.
std::string stacksTotalLine(const std::vector<StackSummary>& stacks) {
  long long pages = 0;
  std::uintmax_t bytes = 0;
  for (const StackSummary& stack : stacks) {
    pages += stack.pages.value_or(0);
    bytes += stack.bytes;
  }
  return "Totaal: " + workflow::counted(pages, "pagina", "pagina's") + " in " +
         workflow::counted(static_cast<long long>(stacks.size()), "bestand", "bestanden") + ", " +
         workflow::sizeText(bytes);
}

namespace workflow {
namespace {

// The report's blocks, in order, and how its lines name them.
struct ReportSection {
  StoreType storeType;
  const char* heading;
  const char* label;
};
// The array's order is the order of the report's blocks. storeType picks the count specs for a
// block, and label starts each line name, as in "Kj Wobbler items: 3".
constexpr ReportSection reportSections[] = {
    {StoreType::aspKj, "//ASPA ------------------------", "AspKj"},
    {StoreType::kj, "//KJ --------------------------", "Kj"},
    {StoreType::vastLaag, "//VAST LAAG --------------------------", "VAST LAAG"},
};
constexpr const char* sectionEnd = "-------------------------------";

struct CardKindName {
  std::string_view kind;
  const char* name;
};
// Only these three kinds have report names. cardKindName throws logic_error for any other kind, so
// a count spec with a new kind needs an entry here.
constexpr CardKindName cardKindNames[] = {{"004", "Schapkaart"}, {"005", "OTC Schapkaart"}, {"006", "Wobbler"}};

const char* cardKindName(std::string_view kind) {
  for (const CardKindName& entry : cardKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  throw std::logic_error("No report name for the card kind " + std::string(kind));
}

// The sum result that goes with a count result.
const CountResultSpec& sumOf(const CountResultSpec& count) {
  // This is a linear search for the non-count spec with the same store type and kind. It throws if
  // there is none, so every count spec needs a matching sum spec.
  for (const CountResultSpec& spec : countResultSpecs) {
    if (!spec.isCount() && spec.storeType == count.storeType && std::string_view(spec.kind) == count.kind) return spec;
  }
  throw std::logic_error("No sum result for the count " + std::string(count.countName));
}

// The count shown is the number of rows the query returned, not a value read from a column.
std::string countText(const SqlRows& rows) { return std::to_string(rows.size()); }

// The column "Sum" of the first row, as text; "null" when there is none.
std::string sumText(const SqlRows& rows) {
  // Only the first row is read. No rows, or a first row without a "Sum" column, both give the text
  // "null".
  if (rows.empty()) return "null";
  const auto it = rows.front().find("Sum");
  return it == rows.front().end() ? std::string("null") : it->second.toString();
}

}  // namespace

// For each section in array order, the lines are: a " " line (except before the first section),
// the heading, then two lines per count spec of that store type in countResultSpecs order, with "
// " lines between kinds, and finally sectionEnd. results.*count.field reads the CountResults
// member the spec points to.
std::vector<std::string> reportLines(const CountResults& results) {
  std::vector<std::string> lines;
  for (const ReportSection& section : reportSections) {
    // Comparing the element's address with the array's start tells whether this is the first
    // section.
    if (&section != reportSections) lines.emplace_back(" ");
    lines.emplace_back(section.heading);
    bool firstKind = true;
    for (const CountResultSpec& count : countResultSpecs) {
      if (!count.isCount() || count.storeType != section.storeType) continue;
      const CountResultSpec& sum = sumOf(count);
      const SqlRows& countRows = results.*count.field;
      const SqlRows& sumRows = results.*sum.field;
      // Results queried only for a store type's orders were not queried when both are empty.
      const bool notQueried = count.onlyWithOrder != nullptr && countRows.empty() && sumRows.empty();
      const std::string name = std::string(section.label) + " " + cardKindName(count.kind);
      if (!firstKind) lines.emplace_back(" ");
      firstKind = false;
      // A result that was not queried shows 0 on both lines, where an empty sum would otherwise
      // show "null".
      lines.push_back(name + " items: " + (notQueried ? std::string("0") : countText(countRows)));
      lines.push_back(name + " vel: " + (notQueried ? std::string("0") : sumText(sumRows)));
    }
    lines.emplace_back(sectionEnd);
  }
  return lines;
}

// Lines are joined with "\n" between them and no newline at the end; an empty vector gives an
// empty string.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

void writeReport(const fs::path& file, const std::string& text) {
  const fs::path partial = file.string() + ".partial";
  const auto fail = [&](int error) {
    ::unlink(partial.c_str());
    throw WorkflowError("Cannot write the counts report " + file.string() + ": " + std::strerror(error));
  };
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw WorkflowError("Cannot write the counts report " + file.string() + ": " + std::strerror(errno));
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // EINTR is retried above. A write that returns 0 is treated as ENOSPC, so the loop cannot spin
    // without making progress.
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      ::close(fd);
      fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // A full disk may only show when the data reaches it.
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    fail(error);
  }
  // close can report a write error held back until then; the rename is attempted only if close
  // succeeds.
  if (::close(fd) != 0) fail(errno);
  if (::rename(partial.c_str(), file.c_str()) != 0) fail(errno);
}

// Only n == 1 takes the singular, so 0 gives "0 kaarten".
std::string counted(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string sizeText(std::uintmax_t bytes) {
  // Units are decimal. 1,000,000 bytes and up are shown as MB; anything less, such as 999,999
  // bytes, is shown as 999.999 kB before decimalText formats it.
  if (bytes >= 1000 * 1000) return decimalText(static_cast<double>(bytes) / 1e6) + " MB";
  return decimalText(static_cast<double>(bytes) / 1e3) + " kB";
}

namespace {

// Warnings repeated in the summary at the end of a run; the rest are counted.
constexpr std::size_t summaryWarnings = 10;

}  // namespace

// The status gets, in this order: the ready line, one line per stack after its bytes and pages are
// filled in, the sheet lines, and then the warning summary if there were warnings.
void reportStacksMade(std::vector<StackSummary>& stacks, const std::vector<std::string>& sheetLines,
                      PdfInspector* inspector, StepReporter& reporter) {
  reporter.appendStatus("\nStacks zijn klaar en staan in de download map!");
  for (StackSummary& stack : stacks) {
    std::error_code ec;
    stack.bytes = fs::file_size(stack.file, ec);
    try {
      // With no inspector, or when the page count throws (which is only logged), pages keeps its
      // earlier value, and line() shows it as unknown if it is unset.
      if (inspector) stack.pages = inspector->pageCount(stack.file);
    } catch (const std::exception& e) {
      logger("Workflow")->error("Cannot count the pages of {}: {}", stack.file.string(), e.what());
    }
    reporter.appendStatus("\n" + stack.line());
  }
  for (const std::string& line : sheetLines) reporter.appendStatus("\n" + line);
  const std::vector<std::string>& warnings = reporter.warnings();
  if (warnings.empty()) return;
  std::string summary =
      "\nLet op: " + counted(static_cast<long long>(warnings.size()), "waarschuwing", "waarschuwingen") +
      " bij de kaarten:";
  const std::string prefix = "Let op: ";
  // At most summaryWarnings warnings are shown, with a leading "Let op: " removed because the
  // heading already carries it. For example, 13 warnings give 10 lines and "... en nog 3".
  for (std::size_t i = 0; i < std::min(warnings.size(), summaryWarnings); ++i) {
    summary += "\n  " + (warnings[i].starts_with(prefix) ? warnings[i].substr(prefix.size()) : warnings[i]);
  }
  if (warnings.size() > summaryWarnings)
    summary += "\n  ... en nog " + std::to_string(warnings.size() - summaryWarnings);
  reporter.appendStatus(summary);
}

}  // namespace workflow
}  // namespace kj
