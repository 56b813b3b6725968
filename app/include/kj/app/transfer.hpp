#pragma once
// Order transfer, the second step of "haal de bestanden op": every order folder of the week is
// copied from the media volume into the Downloads folder with the commands "mkdir" and "cp",
// whose output is passed on to ours.
#include <functional>
#include <string>
#include <vector>

#include "kj/sql/sql_result.hpp"

namespace kj {

class StepReporter;

namespace workflow {

// Runs "mkdir <path>" (one level) and passes its output on to ours. A folder that is already
// there is fine; any other failure throws WorkflowError.
void makeFolder(const std::string& path);

// Copies the order folder `source` to `destination` with "cp -rp", through a hidden folder
// beside it that is renamed into place once cp has succeeded; throws WorkflowError when cp
// fails, leaving an earlier copy as it was.
void copyOrderFolder(const std::string& source, const std::string& destination);

// Where the transfer of one week reads and writes.
struct TransferPlan {
  std::string week;
  std::string volumeRoot;     // the order folders' root on the media volume, ending in "/"
  std::string downloadsPath;  // where the copies go
};

// Copies the OrderRootFolder of every row of `orderRows`, in order. A folder whose name or
// links would reach outside its place is refused with a status line and passed over; the
// others are named in `statusLines` and copied, each followed by `onCopied`. Progress goes to
// `reporter`, which is also asked before each folder whether to stop.
void copyOrderFolders(const SqlRows& orderRows, const TransferPlan& plan, StepReporter& reporter,
                      std::vector<std::string>& statusLines, const std::function<void()>& onCopied);

}  // namespace workflow
}  // namespace kj
