#pragma once
// The set-up the generator's token tests share: a home folder of their own, a listener that keeps
// the controller's messages, and a play of a token tree over the recording function table.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kj/pdflib/generator/generator_runner.hpp"
#include "kj/pdflib_tokens/token_tree_json.hpp"
#include "generator_home.hpp"
#include "recording_wrapper.hpp"

namespace kj::testing {

using Calls = std::vector<std::string>;
// Queued results of library functions by name (the recording table answers nothing else).
using Answers = std::map<std::string, std::deque<std::string>>;

// Keeps the controller's messages and ignores its other notifications.
struct MessageLog : IControllerListener {
  void controllerBeginDocument() override {}
  void controllerBeginPage() override {}
  void controllerEndPage() override {}
  void controllerEndDocument() override {}
  void controllerMessage(const std::string& message) override { texts.push_back(message); }
  std::vector<std::string> texts;
};

struct RecordedPlay {
  Answers answers;
  std::string tag = "10_0_0";
  IControllerListener* listener = nullptr;
};

// Plays `tree` over a fresh recording wrapper and returns the native calls after its start.
inline Calls playRecorded(std::shared_ptr<const data::Pdflib> tree, const RecordedPlay& how = {}) {
  auto wrapper = recordingWrapper(how.tag);
  for (const auto& [function, results] : how.answers) recorder().results[function] = results;
  GeneratorRunner().run(*wrapper, std::move(tree), {.controllerListener = how.listener});
  return recorder().calls;
}

// A tree of one document writing `filename`.
inline std::shared_ptr<data::Pdflib> documentTree(const std::string& filename, TokenChildren children,
                                                  data::PdflibAttributes root = {},
                                                  data::DocumentAttributes document = {}) {
  if (document.filename.empty()) document.filename = filename;
  return std::make_shared<data::Pdflib>(
      std::move(root), TokenChildren{std::make_shared<data::Document>(std::move(document), std::move(children))});
}

// The tree a JSON document of tokens describes.
inline std::shared_ptr<const data::Pdflib> jsonTree(const nlohmann::ordered_json& root) {
  return data::pdflibTreeFromJson(*tokenValueFromJson(root).asMap());
}

// The calls that start with `prefix`.
inline Calls only(const Calls& calls, const std::string& prefix) {
  Calls kept;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(kept),
               [&](const std::string& call) { return call.starts_with(prefix); });
  return kept;
}

}  // namespace kj::testing
