#pragma once
// What a run leaves the operator to read: the week's counts report, written to
// "<week>_KJ_Aantallen.txt" before any stacked PDF, and the summary of the stacks it wrote.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kj/app/count_results.hpp"

namespace kj {

class PdfInspector;
class StepReporter;

// One stacked PDF a "maak stacks" run wrote.
struct StackSummary {
  std::filesystem::path file;
  int cards = 0;             // distinct card files
  int copies = 0;            // card copies, one page each
  std::optional<int> pages;  // read back from the file; none when it could not be read
  std::uintmax_t bytes = 0;  // file size
  int withoutCopies = 0;     // cards of the stack left out for a quantity of 0
  // "2023 week 50_kj_wobblers.pdf: 3 kaarten, 302 exemplaren, 302 pagina's, 1,2 MB", followed by
  // "; 1 kaart met aantal 0 overgeslagen" when cards were left out
  std::string line() const;
};

// "Totaal: 916 pagina's in 7 bestanden, 1,2 MB" (pages that could not be read back are left out).
std::string stacksTotalLine(const std::vector<StackSummary>& stacks);

namespace workflow {

// The counts report, a line each: per store type (ASPKJ, KJ, VAST LAAG) and card kind the item
// count (rows received) and the sum ("null" when absent) of its results. A store type whose
// results are only queried for its orders reads 0 and 0 where neither was queried.
std::vector<std::string> reportLines(const CountResults& results);

// The lines joined with line feeds, without one after the last.
std::string joinLines(const std::vector<std::string>& lines);

// Writes the report text to `file` through a ".partial" file beside it that is renamed over it
// once written and synced, so that a failed write never leaves half a report; throws
// WorkflowError naming the file.
void writeReport(const std::filesystem::path& file, const std::string& text);

// "1 kaart", "3 kaarten".
std::string counted(long long n, const char* one, const char* many);
// "820 kB", "1,2 MB".
std::string sizeText(std::uintmax_t bytes);

// The end of a "maak stacks" run in the status box: the closing line, a summary line per stack
// (its size and, through `inspector` when there is one, its pages read back filled in), the
// press sheet lines, and the card warnings of the run, the first ten repeated.
void reportStacksMade(std::vector<StackSummary>& stacks, const std::vector<std::string>& sheetLines,
                      PdfInspector* inspector, StepReporter& reporter);

}  // namespace workflow
}  // namespace kj
