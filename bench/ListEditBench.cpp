// An edit of M names on lists of N names must cost N + M, never N * M: the
// tool, run as its own program, enables or removes M names on a settings file
// whose multi and active lists hold N, from its command line or from a steps
// file of M one-name lines. Compare the time per name (items_per_second, N
// + M items a run) across the sizes: it should stay flat as both grow
// tenfold. Each run starts from the same file, written back untimed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "SettingsFiles.h"

extern char** environ;

namespace {

using protoreg::bench::BenchDirectoryPath;

void WriteText(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        throw std::runtime_error("cannot write " + path);
    }
    std::fclose(file);
}

// Runs the tool with `args`, its input and output /dev/null (an edit of new
// names writes a note for each); its exit status, or -1.
int RunTool(const std::vector<std::string>& args) {
    std::vector<std::string> words = {PROTOREG_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::string Known(long i) {
    return "Protocol" + std::to_string(i);
}
std::string New(long i) {
    return "New" + std::to_string(i);
}

// The multi and active lists hold `n` names; the generate list one of them.
std::string MakeSettings(long n) {
    std::string names;
    for (long i = 0; i < n; ++i) {
        names += (i == 0 ? "" : ",") + Known(i);
    }
    return "[General]\nAdditionalTypes=" + names + "\nActiveTypes=" + names +
           "\nGenerateTypes=" + Known(0) + "\nRecordedProtocols=R\n";
}

// The `i`th of `m` known names, spread over the list (never the generate
// list's, whose removal the tool refuses).
std::string Spread(long i, long n, long m) {
    return Known(i * (n / m) + 1);
}

// Times runs of the tool with `args` on a fresh copy of the settings of
// state.range(0) names.
void TimeEdits(benchmark::State& state, const std::string& path, std::vector<std::string> args) {
    const long n = state.range(0);
    const long m = state.range(1);
    const std::string settings = MakeSettings(n);
    args.insert(args.begin() + 1, path);
    for (auto _ : state) {
        WriteText(path, settings);
        const auto start = std::chrono::steady_clock::now();
        const int status = RunTool(args);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != 0) {
            state.SkipWithError("the tool failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * (n + m));
}

std::string PathFor(const char* name) {
    return BenchDirectoryPath() + "/" + name + ".ini";
}

// enable of M new names: each appended to both lists, with a note.
void BM_ListEditEnable(benchmark::State& state) {
    std::vector<std::string> args = {"enable"};
    for (long i = 0; i < state.range(1); ++i) {
        args.push_back(New(i));
    }
    TimeEdits(state, PathFor("enable"), args);
}

// remove multi of M known names: each taken out of every list.
void BM_ListEditRemove(benchmark::State& state) {
    std::vector<std::string> args = {"remove", "multi"};
    for (long i = 0; i < state.range(1); ++i) {
        args.push_back(Spread(i, state.range(0), state.range(1)));
    }
    TimeEdits(state, PathFor("remove"), args);
}

// edit --steps with M one-name lines, enable and remove multi in turn.
void BM_ListEditStepsFile(benchmark::State& state) {
    const std::string stepsPath = BenchDirectoryPath() + "/steps.txt";
    std::string steps;
    for (long i = 0; i < state.range(1); ++i) {
        steps += i % 2 == 0 ? "enable " + New(i) + "\n"
                            : "remove multi " + Spread(i, state.range(0), state.range(1)) + "\n";
    }
    WriteText(stepsPath, steps);
    TimeEdits(state, PathFor("steps"), {"edit", "--steps", stepsPath});
}

// N names, M = N / 10 of them edited.
void EditSizes(benchmark::internal::Benchmark* benchmark) {
    for (const long n : {2'000L, 20'000L, 200'000L}) {
        benchmark->Args({n, n / 10});
    }
    benchmark->ArgNames({"N", "M"})->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ListEditEnable)->Apply(EditSizes);
BENCHMARK(BM_ListEditRemove)->Apply(EditSizes);
BENCHMARK(BM_ListEditStepsFile)->Apply(EditSizes);

}  // namespace
