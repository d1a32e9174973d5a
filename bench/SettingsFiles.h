// What the settings-file benchmarks share: the files of each size, in a
// directory of their own, the floors (the plainest code doing the same I/O),
// and the pairing of two sides of a goal.
#ifndef PROTOREG_BENCH_SETTINGSFILES_H
#define PROTOREG_BENCH_SETTINGSFILES_H

#include <benchmark/benchmark.h>
#include <protoreg/MultiUser.h>

#include <chrono>
#include <string>

namespace protoreg::bench {

// The sizes measured: 4 KB, 1 MB and 10 MB.
inline constexpr long kSizes[] = {4 * 1024, 1024 * 1024, 10 * 1024 * 1024};

// A settings file of about `size` bytes: sections of ordinary keys, with
// "General" in the middle and "ExtraKeys" at the end.
std::string MakeSettings(long size);
// The settings file of one size, made once.
const std::string& SettingsPath(long size);
// A fresh copy, named after `name`, for benchmarks that write.
std::string WritableCopy(long size, const char* name);
// The directory the files are in.
const std::string& BenchDirectoryPath();

void SetBytes(benchmark::State& state);
// Registers each size as an argument.
void Sizes(benchmark::internal::Benchmark* benchmark);

// The read floor: open, fstat, read to the end, close, into memory reused
// from call to call.
void ReadFloor(const std::string& path);
// A LoadTypes of `path` into a fresh object.
void LoadTypes(const std::string& path);
// The durable-replace floor: `bytes` through a temporary file, write, fsync,
// rename, and a flush of the directory.
void DurableReplace(const std::string& path, const std::string& bytes);
// Two states of the lists that differ in one key, so that every save writes.
void Alternate(CMultiUser& user, long iteration);

// Each iteration runs both sides of a goal, in alternating order, so that the
// drift of a shared machine (its disk above all) falls on both alike. The
// counter "ratio" is the first side's total time over the second's.

// Each iteration runs both sides of a goal, in alternating order (see
// above); "ratio" is the first side's total time over the second's.
template <typename First, typename Second>
void Paired(benchmark::State& state, First first, Second second) {
    double firstSeconds = 0;
    double secondSeconds = 0;
    long iteration = 0;
    for (auto _ : state) {
        const auto time = [](auto& run) {
            const auto start = std::chrono::steady_clock::now();
            run();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        double a = 0;
        double b = 0;
        if (iteration++ % 2 == 0) {
            a = time(first);
            b = time(second);
        } else {
            b = time(second);
            a = time(first);
        }
        firstSeconds += a;
        secondSeconds += b;
        state.SetIterationTime(a + b);
    }
    state.counters["ratio"] = firstSeconds / secondSeconds;
}

}  // namespace protoreg::bench

#endif  // PROTOREG_BENCH_SETTINGSFILES_H
