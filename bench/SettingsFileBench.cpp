// LoadTypes and SaveTypes, and their floors, on settings files of 4 KB,
// 1 MB and 10 MB with "General" in the middle. bench/ratios.py turns the
// medians of one run into the tables in bench/README.md.
#include <benchmark/benchmark.h>
#include <protoreg/MultiUser.h>

#include <string>

#include "SettingsFiles.h"

namespace {

using namespace protoreg::bench;

void BM_ReadFloor(benchmark::State& state) {
    const std::string& path = SettingsPath(state.range(0));
    for (auto _ : state) {
        ReadFloor(path);
    }
    SetBytes(state);
}

void BM_LoadTypes(benchmark::State& state) {
    const std::string& path = SettingsPath(state.range(0));
    for (auto _ : state) {
        LoadTypes(path);
    }
    SetBytes(state);
}

void BM_DurableReplaceFloor(benchmark::State& state) {
    const std::string path = WritableCopy(state.range(0), "floor");
    const std::string bytes = MakeSettings(state.range(0));
    for (auto _ : state) {
        DurableReplace(path, bytes);
    }
    SetBytes(state);
}

void BM_SaveTypes(benchmark::State& state) {
    const std::string path = WritableCopy(state.range(0), "save");
    CMultiUser user;
    user.LoadTypes(path.c_str());
    long iteration = 0;
    for (auto _ : state) {
        Alternate(user, iteration++);
        user.SaveTypes(path.c_str());
    }
    SetBytes(state);
}

BENCHMARK(BM_ReadFloor)->Apply(Sizes);
BENCHMARK(BM_LoadTypes)->Apply(Sizes);
BENCHMARK(BM_DurableReplaceFloor)->Apply(Sizes)->UseRealTime();
BENCHMARK(BM_SaveTypes)->Apply(Sizes)->UseRealTime();

}  // namespace
