#pragma once
// Wrappers over the recording function table for generator tests.
#include <memory>
#include <string>

#include "kj/pdflib/pdflib.hpp"
#include "recording_native.hpp"

namespace kj::testing {

// A fresh wrapper of the version `tag` over the recording table; the recorder starts empty
// after the wrapper's start-up calls.
inline std::unique_ptr<PdflibWrapper> recordingWrapper(const std::string& tag = "10_0_0") {
  recorder().reset();
  auto wrapper = std::make_unique<PdflibWrapper>(
      std::make_unique<_Pdflib>(tag, "/pkg", recordingResolver()), PdflibSearchFolders{"/f", "/s", "/w"},
      [] { return std::make_unique<PlopWrapper>(std::make_unique<_Plop>("/pkg", recordingResolver())); });
  recorder().calls.clear();
  return wrapper;
}

// One wrapper for tests that only need a controller to convert trees.
inline PdflibWrapper& sharedRecordingWrapper() {
  static auto wrapper = recordingWrapper();
  return *wrapper;
}

}  // namespace kj::testing
