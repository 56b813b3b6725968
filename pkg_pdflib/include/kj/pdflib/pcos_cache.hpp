#pragma once
// pCOS answers kept per document and path: the generator asks the same paths of a document
// many times, and a document does not change while it is open.
#include <map>
#include <string>

namespace kj {

class PcosCache {
 public:
  // The answer for `path` in `doc`, read with read() the first time only.
  template <class Read>
  const std::string& string(int doc, const std::string& path, Read&& read) {
    return lookup(_strings[doc], path, read);
  }
  template <class Read>
  double number(int doc, const std::string& path, Read&& read) {
    return lookup(_numbers[doc], path, read);
  }
  // A closed document's handle may be given to the next document opened.
  void forget(int doc) {
    _strings.erase(doc);
    _numbers.erase(doc);
  }
  void clear() {
    _strings.clear();
    _numbers.clear();
  }

 private:
  template <class Value, class Read>
  static const Value& lookup(std::map<std::string, Value>& answers, const std::string& path, Read& read) {
    auto found = answers.find(path);
    if (found == answers.end()) found = answers.emplace(path, read()).first;
    return found->second;
  }

  std::map<int, std::map<std::string, std::string>> _strings;
  std::map<int, std::map<std::string, double>> _numbers;
};

}  // namespace kj
