// Parsing and rendering list text must stay linear in the text's length:
// compare the time per name across the ranges (it should stay flat).
#include <benchmark/benchmark.h>

#include <string>

#include "registry/ListText.h"

namespace {

// Joins the names with commas and puts none at either end: 3 gives
// "Protocol0,Protocol1,Protocol2", and 0 gives an empty text.
std::string MakeText(long names) {
    std::string text;
    for (long i = 0; i < names; ++i) {
        if (i != 0) {
            text += ',';
        }
        text += "Protocol" + std::to_string(i);
    }
    return text;
}

void BM_ParseListText(benchmark::State& state) {
    const std::string text = MakeText(state.range(0));
    // One list serves the whole loop, so each parse after the first is handed the list that the
    // previous one filled.
    protoreg::registry::TypeList list;
    for (auto _ : state) {
        protoreg::registry::ParseListText(text, list);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}
// The steps between the two ends are powers of ten: 2,000, 10,000, 100,000 and 200,000 names.
BENCHMARK(BM_ParseListText)->RangeMultiplier(10)->Range(2'000, 200'000);

void BM_RenderListText(benchmark::State& state) {
    protoreg::registry::TypeList list;
    // Parsed ahead of the timed loop, so that only rendering is measured.
    protoreg::registry::ParseListText(MakeText(state.range(0)), list);
    for (auto _ : state) {
        std::string text = protoreg::registry::RenderListText(list);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RenderListText)->RangeMultiplier(10)->Range(2'000, 200'000);

}  // namespace
