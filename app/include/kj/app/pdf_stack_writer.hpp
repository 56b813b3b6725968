#pragma once
// The stack writer of the order workflow: each stack job becomes one stacked print PDF.
#include "kj/app/home_state.hpp"

namespace kj {

class PdfStackWriter final : public StackWriter {
 public:
  void write(const StackJob& job, PdflibWrapper& wrapper) override;
};

}  // namespace kj
