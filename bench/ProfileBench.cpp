// Loading and saving cost one linear scan of the file: the time per line
// should stay flat as the file grows, also for lines the parser has to search
// to their end (no '=', no ']', no NUL).
#include <benchmark/benchmark.h>

#include <string>

#include "profile/ProfileEdit.h"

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

void BM_ScanAndFind(benchmark::State& state) {
    const std::string text = MakeProfile(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            protoreg::profile::FindProfileValue(text, "ExtraKeys", "AdditionalTypes"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}
BENCHMARK(BM_ScanAndFind)->RangeMultiplier(10)->Range(1'000, 100'000);

void BM_EditProfile(benchmark::State& state) {
    const std::string text = MakeProfile(state.range(0));
    const std::vector<protoreg::profile::ProfileEntry> entries{
        {"AdditionalTypes", "A,B"}, {"ActiveTypes", "A"}, {"Key0", "changed"}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(protoreg::profile::EditProfile(text, "General", entries));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EditProfile)->RangeMultiplier(10)->Range(1'000, 100'000);

}  // namespace
