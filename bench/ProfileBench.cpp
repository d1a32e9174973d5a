// Loading and saving cost one linear scan of the file: the time per line
// should stay flat as the file grows, also for lines the parser has to search
// to their end (no '=', no ']', no NUL).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/ProfileDocument.h"

namespace {

std::string MakeProfile(long lines) {
    std::string text = "[General]\r\nType=Multi\r\n";
    for (long i = 0; i < lines; ++i) {
        switch (i % 4) {
            case 0:
                text += "Key" + std::to_string(i) + " = value " + std::to_string(i) + "\r\n";
                break;
            case 1:
                text += "; a comment line without anything special in it\r\n";
                break;
            case 2:
                text += "[unclosed header line number " + std::to_string(i) + "\r\n";
                break;
            default:
                text += "a key line without an equals sign " + std::to_string(i) + "\r\n";
                break;
        }
    }
    return text + "[ExtraKeys]\r\nAdditionalTypes=A,B\r\n";
}

void BM_ParseAndFind(benchmark::State& state) {
    const std::string text = MakeProfile(state.range(0));
    for (auto _ : state) {
        const protoreg::platform::ProfileDocument document(text);
        benchmark::DoNotOptimize(document.Find("ExtraKeys", "AdditionalTypes"));
        benchmark::DoNotOptimize(document.Find("General", "Type"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}
BENCHMARK(BM_ParseAndFind)->RangeMultiplier(10)->Range(1'000, 100'000);

void BM_WithValues(benchmark::State& state) {
    const protoreg::platform::ProfileDocument document(MakeProfile(state.range(0)));
    const std::vector<protoreg::platform::ProfileEntry> entries{
        {"AdditionalTypes", "A,B"}, {"ActiveTypes", "A"}, {"Key0", "changed"}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(document.WithValues("General", entries));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WithValues)->RangeMultiplier(10)->Range(1'000, 100'000);

}  // namespace
