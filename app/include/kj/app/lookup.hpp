#pragma once
// Order lookup, the first step of "haal de bestanden op": the week's cards, its orders and the
// count and sum results, asked of the media database through the SQL bridge. Each result is
// stored as soon as it has arrived, so a failing query leaves the results before it in place.
#include <string>
#include <string_view>
#include <vector>

#include "kj/app/count_results.hpp"
#include "kj/app/workflow_rules.hpp"
#include "kj/core/settings.hpp"
#include "kj/sql/sql_connection.hpp"

namespace kj {

class StepReporter;

namespace workflow {

// The bridge connection the settings name, with the password of their environment variable or
// file and the token of the bridge this process started.
SqlConnectionOptions connectionOptions(const Settings& settings);

// The week's card rows into `mediaRows`. A row whose path would lead outside the Downloads
// folder is left out here, once: its refusal goes to the log and to `statusLines`.
void readCards(SqlConnection& connection, std::string_view week, const LookupIds& ids, SqlRows& mediaRows,
               std::vector<std::string>& statusLines);

// The count and sum queries of countResultSpecs, in that order, into `results`. A result that
// is only queried for an order name no row of `orderRows` has is emptied instead, so that no
// result of an earlier week stays behind. A stop is looked for before each query.
void readCounts(SqlConnection& connection, std::string_view week, const LookupIds& ids, const SqlRows& orderRows,
                const StepReporter& reporter, CountResults& results);

}  // namespace workflow
}  // namespace kj
