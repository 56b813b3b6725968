#include "kj/core/tracer.hpp"

#include <unordered_map>

namespace kj {

std::string callerName(std::string_view signature) {
  // Cut the parameter list, then any return type before the qualified name. Template argument
  // lists may contain blanks and parentheses, so scan with a nesting depth.
  int depth = 0;
  std::size_t end = signature.size();
  for (std::size_t i = 0; i < signature.size(); ++i) {
    char c = signature[i];
    if (c == '<')
      ++depth;
    else if (c == '>')
      --depth;
    else if (c == '(' && depth == 0) {
      end = i;
      break;
    }
  }
  std::string_view qualified = signature.substr(0, end);
  depth = 0;
  std::size_t start = 0;
  for (std::size_t i = qualified.size(); i-- > 0;) {
    char c = qualified[i];
    if (c == '>')
      ++depth;
    else if (c == '<')
      --depth;
    else if (c == ' ' && depth == 0) {
      start = i + 1;
      break;
    }
  }
  qualified = qualified.substr(start);
  std::size_t last = qualified.rfind("::");
  if (last == std::string_view::npos) return std::string(qualified);
  std::string_view method = qualified.substr(last + 2);
  std::string_view scope = qualified.substr(0, last);
  std::size_t prev = scope.rfind("::");
  std::string_view cls = prev == std::string_view::npos ? scope : scope.substr(prev + 2);
  return std::string(cls) + "." + std::string(method);
}

namespace {

// callerName of a compiler function signature, worked out once per signature: a signature text
// is a constant that lives as long as the program.
const std::string& cachedCallerName(const char* signature) {
  thread_local std::unordered_map<const char*, std::string> names;
  auto found = names.find(signature);
  if (found == names.end()) found = names.emplace(signature, callerName(signature)).first;
  return found->second;
}

}  // namespace

void trace(spdlog::logger& log, std::optional<std::string_view> message, std::source_location where) {
  if (!accepts(log, LogLevel::INFO)) return;
  std::string line = cachedCallerName(where.function_name());
  if (message) {
    line += "(";
    line += *message;
    line += ")";
  }
  log.info("{}", line);
}

void finest(spdlog::logger& log, std::string_view text, std::source_location where) {
  if (!accepts(log, LogLevel::FINEST)) return;
  log.trace("{}({})", cachedCallerName(where.function_name()), text);
}

}  // namespace kj
