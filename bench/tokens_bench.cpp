// Converting and validating token trees of 1,000 and 10,000 pages: the time per page must stay
// flat (linear growth). Each page holds one placed PDF card, as the stacked print PDFs do.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "kj/pdflib/generator/controller/script_controller.hpp"
#include "kj/pdflib/pdflib.hpp"

namespace {

using namespace kj;

// Builds Pdflib > Document > (Fonts with one Loadfont, then one Page per page); each Page places
// one card, i % 3 cycling card0, card1, card2, card0, and so on.
std::shared_ptr<data::Pdflib> stackOfPages(std::int64_t pages) {
  TokenChildren documentChildren{std::make_shared<data::Fonts>(
      data::FontsAttributes{}, TokenChildren{std::make_shared<data::Loadfont>(
                                   data::LoadfontAttributes{.name = "DejaVuSans", .filename = "DejaVuSans.ttf"})})};
  for (std::int64_t i = 0; i < pages; ++i) {
    documentChildren.push_back(std::make_shared<data::Page>(
        data::PageAttributes{
            .width = 226.77, .height = "page_width * 1.5", .options = nullptr, .trimbox = "8.5 8.5 218.27 331.65"},
        TokenChildren{std::make_shared<data::Pdf>(data::PdfAttributes{
            .filename = "./cards/card" + std::to_string(i % 3) + ".pdf", .options = "fitmethod=meet"})}));
  }
  return std::make_shared<data::Pdflib>(
      data::PdflibAttributes{}, TokenChildren{std::make_shared<data::Document>(
                                    data::DocumentAttributes{.filename = "stack.pdf"}, std::move(documentChildren))});
}

PdflibWrapper& wrapper() {
  const std::string tmp = std::filesystem::temp_directory_path().string();
  // Static, so the wrapper is built once per process on the first call; `tmp` is recomputed on
  // each call but only the first one uses it.
  static PdflibWrapper instance(std::make_unique<_Pdflib>("10_0_0", KJ_PDFLIB_PACKAGE),
                                PdflibSearchFolders{tmp, tmp, tmp});
  return instance;
}

void BM_ToJson(benchmark::State& state) {
  // The tree is built outside the timed loop, so each iteration times only the conversion of the
  // whole tree.
  auto root = stackOfPages(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(root->toJson());
  // Passing the page count lets Complexity(oN) fit the time against it; a flat time per page shows
  // as linear growth.
  state.SetComplexityN(state.range(0));
}

void BM_FromJson(benchmark::State& state) {
  auto root = stackOfPages(state.range(0));
  TokenMap map = root->toJson();
  ScriptController controller(wrapper(), root);
  // The controller's factory is active only around the loop and reset afterwards, because the
  // controller is destroyed when this function returns.
  TokenFactory::setActiveFactory(&controller.tokenFactory());
  for (auto _ : state) benchmark::DoNotOptimize(tokens::Pdflib::fromJson(controller, map));
  TokenFactory::setActiveFactory(nullptr);
  state.SetComplexityN(state.range(0));
}

void BM_Validate(benchmark::State& state) {
  auto root = stackOfPages(state.range(0));
  // doValidate gives an lvalue, so its address is what DoNotOptimize receives.
  for (auto _ : state) benchmark::DoNotOptimize(&root->doValidate());
  state.SetComplexityN(state.range(0));
}

// The controller's whole step: write, read back, validate (and drop the playable tree).
void BM_ConvertAndValidate(benchmark::State& state) {
  // The tree is built once; each iteration runs the controller's whole step on that same tree.
  ScriptController controller(wrapper(), stackOfPages(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(controller.toPlayableTree());
  state.SetComplexityN(state.range(0));
}

// Each benchmark runs at 1,000 and 10,000 pages, reported in milliseconds.
BENCHMARK(BM_ToJson)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_FromJson)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_Validate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_ConvertAndValidate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
