// The goals, each measured in pairs: each iteration runs both sides, in
// alternating order, so that the drift of a shared machine (its disk above
// all) falls on both alike.
#include <benchmark/benchmark.h>
#include <protoreg/MultiUser.h>

#include <string>

#include "SettingsFiles.h"

namespace {

using namespace protoreg::bench;

// LoadTypes over the read floor.
void BM_GoalLoadOverReadFloor(benchmark::State& state) {
    const std::string& path = SettingsPath(state.range(0));
    Paired(
        state, [&path] { LoadTypes(path); }, [&path] { ReadFloor(path); });
}

// SaveTypes over the durable-replace floor writing the same bytes.
void BM_GoalSaveOverFloor(benchmark::State& state) {
    const std::string path = WritableCopy(state.range(0), "paired-save");
    const std::string floorPath = WritableCopy(state.range(0), "paired-floor");
    CMultiUser user;
    user.LoadTypes(path.c_str());
    const std::string bytes = MakeSettings(state.range(0));
    long iteration = 0;
    Paired(
        state,
        [&] {
            Alternate(user, iteration++);
            user.SaveTypes(path.c_str());
        },
        [&] { DurableReplace(floorPath, bytes); });
}

// A SaveTypes that changes nothing over a LoadTypes of the same file: it
// needs to read no more than the load.
void BM_GoalUnchangedSaveOverLoad(benchmark::State& state) {
    const std::string path = WritableCopy(state.range(0), "unchanged-save");
    CMultiUser user;
    user.LoadTypes(path.c_str());
    user.SaveTypes(path.c_str());  // the values as a save writes them
    Paired(
        state, [&] { user.SaveTypes(path.c_str()); }, [&path] { LoadTypes(path); });
}

BENCHMARK(BM_GoalLoadOverReadFloor)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_GoalSaveOverFloor)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_GoalUnchangedSaveOverLoad)->Apply(Sizes)->UseManualTime();

}  // namespace
