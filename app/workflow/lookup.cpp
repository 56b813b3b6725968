/*
 * Builds SQL connection settings from the application settings, then reads card media rows and
 * count or sum result sets for one week through that connection. readCards keeps only rows whose
 * joined path passes the relative-path check. readCounts fills each result field named in
 * countResultSpecs in turn.
 */
#include "kj/app/lookup.hpp"

#include "kj/app/step_reporter.hpp"
#include "kj/core/log.hpp"
#include "kj/local_services/sql_query_service.hpp"

namespace kj::workflow {

SqlConnectionOptions connectionOptions(const Settings& settings) {
  SqlConnectionOptions options;
  options.address = settings.bridgeAddress;
  options.port = settings.bridgePort;
  options.connectionString = settings.connectionString;
  // A missing password becomes an empty string rather than an error.
  options.password = settings.password().value_or("");
  options.bridgeToken = SqlQueryService::instance().bridgeToken(options.port);
  options.timeout = std::chrono::seconds(settings.commandTimeoutSeconds);
  return options;
}

void readCards(SqlConnection& connection, std::string_view week, const LookupIds& ids, SqlRows& mediaRows,
               std::vector<std::string>& statusLines) {
  SqlRows cards = connection.query(mediaQuery(week, ids));
  mediaRows.clear();
  // A rejected row is logged and listed in statusLines but left out of mediaRows; an accepted row
  // is moved into mediaRows, so `cards` keeps only moved-from rows.
  for (SqlRow& row : cards) {
    const std::string path = row["FolderPath"].toString() + row["MediaFilename"].toString();
    if (const auto problem = relativePathProblem(path)) {
      const std::string message = "Kaart geweigerd: \"" + printable(path) + "\": " + *problem + ".";
      logger("Workflow")->error("{}", message);
      statusLines.push_back(message);
      continue;
    }
    mediaRows.push_back(std::move(row));
  }
}

void readCounts(SqlConnection& connection, std::string_view week, const LookupIds& ids, const SqlRows& orderRows,
                const StepReporter& reporter, CountResults& results) {
  for (const CountResultSpec& spec : countResultSpecs) {
    // spec.field points to a member of CountResults, so each spec writes its own result set.
    SqlRows& rows = results.*spec.field;
    // A spec tied to an order yields an empty set, with no query, when orderExist finds no such
    // order in orderRows.
    if (spec.onlyWithOrder != nullptr && !orderExist(orderRows, spec.onlyWithOrder)) {
      rows.clear();
      continue;
    }
    // A stop is checked only before a query that is actually sent, not for skipped specs.
    reporter.throwIfStopped();
    rows = connection.query(spec.isCount() ? countQuery(week, ids, spec.storeType, spec.kind, spec.countName)
                                           : sumQuery(week, ids, spec.storeType, spec.kind));
  }
}

}  // namespace kj::workflow
