/*
 * Defines the single process-wide mutex returned by IToken::lock.
 */
#include "kj/pdflib_interfaces/itoken.hpp"

namespace kj {

std::mutex& IToken::lock() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace kj
