#pragma once
// The count and sum results of the order lookup: the fields that hold them and what each one
// queries come from one list, count_results.def, which the lookup, the clearing of an earlier
// week's results and the counts report all walk.
#include <array>

#include "kj/sql/sql_result.hpp"

namespace kj::workflow {

// Store types as folder path patterns below the week.
enum class StoreType { week, kj, aspKj, vastLaag };

// One field per result, named as in count_results.def.
struct CountResults {
#define KJ_COUNT_RESULT(field, storeType, kind, countName, onlyWithOrder) SqlRows field;
#include "kj/app/count_results.def"
#undef KJ_COUNT_RESULT
};

struct CountResultSpec {
  SqlRows CountResults::*field;
  StoreType storeType;
  const char* kind;           // card kind folder: "004", "005" or "006"
  const char* countName;      // the row count's name; nullptr for the sum query
  const char* onlyWithOrder;  // queried only when an order name contains it; nullptr: always
  bool isCount() const { return countName != nullptr; }
};

inline constexpr std::array countResultSpecs{
#define KJ_COUNT_RESULT(field, storeType, kind, countName, onlyWithOrder) \
  CountResultSpec{&CountResults::field, StoreType::storeType, kind, countName, onlyWithOrder},
#include "kj/app/count_results.def"
#undef KJ_COUNT_RESULT
};

// Every result emptied, so that none of an earlier week stays behind.
inline void clearCountResults(CountResults& results) {
  for (const CountResultSpec& spec : countResultSpecs) (results.*spec.field).clear();
}

}  // namespace kj::workflow
