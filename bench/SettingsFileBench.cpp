// LoadTypes and SaveTypes beside the plainest code doing the same I/O (the
// floors) and beside the INI libraries a user would otherwise pick, on files
// of 4 KB, 1 MB and 10 MB with "General" in the middle. bench/ratios.py turns
// the medians of one run into the table in bench/README.md.
#include <SimpleIni.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ini.h>
#include <protoreg/MultiUser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr long kSizes[] = {4 * 1024, 1024 * 1024, 10 * 1024 * 1024};

// A settings file of about `size` bytes: sections of ordinary keys, with
// "General" in the middle and "ExtraKeys" at the end.
std::string MakeSettings(long size) {
    std::string text = "; settings written for the benchmark\n";
    const std::string general =
        "[General]\nType=Multi\nAdditionalTypes=SapGui,KXWeb,Citrix,HTTP\n"
        "ActiveTypes=SapGui,KXWeb\nGenerateTypes=SapGui\nRecordedProtocols=SapGui,HTTP\n\n";
    const auto fill = [&text](long until) {
        for (long section = 0; static_cast<long>(text.size()) < until; ++section) {
            text += "[Section" + std::to_string(section) + "]\n";
            for (int key = 0; key < 8; ++key) {
                text += "Key" + std::to_string(key) + "=value " + std::to_string(section) + "\n";
            }
            text += "\n";
        }
    };
    fill(size / 2);
    text += general;
    fill(size - 40);
    text += "[ExtraKeys]\nAdditionalTypes=SapGui,Citrix\n";
    return text;
}

class Directory {
  public:
    Directory() {
        char pattern[] = "/tmp/protoreg-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~Directory() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

const Directory& BenchDirectory() {
    static const Directory directory;
    return directory;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        throw std::runtime_error("cannot write " + path);
    }
    std::fclose(file);
}

// The settings file of one size, made once.
const std::string& SettingsPath(long size) {
    static std::string paths[std::size(kSizes)];
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        if (kSizes[i] == size) {
            if (paths[i].empty()) {
                paths[i] = BenchDirectory().path() + "/settings-" + std::to_string(size) + ".ini";
                WriteFile(paths[i], MakeSettings(size));
            }
            return paths[i];
        }
    }
    throw std::invalid_argument("no such size");
}

// A fresh copy for benchmarks that write.
std::string WritableCopy(long size, const char* name) {
    const std::string path =
        BenchDirectory().path() + "/" + name + "-" + std::to_string(size) + ".ini";
    WriteFile(path, MakeSettings(size));
    return path;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- Load ------------------------------------------------------------------

// The read floor: open, fstat, read to the end, close: the system calls
// alone, into memory that is reused from call to call (mapped and touched
// once, before the first call), so that nothing else is measured.
void ReadFloor(const std::string& path) {
    static std::vector<char> buffer = [] {
        std::vector<char> memory(static_cast<std::size_t>(kSizes[std::size(kSizes) - 1]) + 4096);
        benchmark::DoNotOptimize(memory.data());
        return memory;
    }();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = std::min(static_cast<std::size_t>(st.st_size), buffer.size());
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::read(fd, buffer.data() + got, size - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
}

void BM_ReadFloor(benchmark::State& state) {
    const std::string& path = SettingsPath(state.range(0));
    for (auto _ : state) {
        ReadFloor(path);
    }
    SetBytes(state);
}

void LoadTypes(const std::string& path) {
    CMultiUser user;
    user.LoadTypes(path.c_str());
    benchmark::DoNotOptimize(user.multiTypes.data());
}

void BM_LoadTypes(benchmark::State& state) {
    const std::string& path = SettingsPath(state.range(0));
    for (auto _ : state) {
        LoadTypes(path);
    }
    SetBytes(state);
}

// inih parsing the same file for the same six values.
struct InihValues {
    std::string values[6];
};

int InihHandler(void* user, const char* section, const char* name, const char* value) {
    static const char* const kWanted[6][2] = {
        {"General", "AdditionalTypes"},
        {"General", "ActiveTypes"},
        {"General", "GenerateTypes"},
        {"General", "RecordedProtocols"},
        {"General", "Type"},
        {"ExtraKeys", "AdditionalTypes"},
    };
    auto* found = static_cast<InihValues*>(user);
    for (int i = 0; i < 6; ++i) {
        if (::strcasecmp(section, kWanted[i][0]) == 0 && ::strcasecmp(name, kWanted[i][1]) == 0) {
            found->values[i] = value;
        }
    }
    return 1;
}

void Inih(const std::string& path) {
    InihValues values;
    ::ini_parse(path.c_str(), InihHandler, &values);
    benchmark::DoNotOptimize(values.values[0].data());
}

void BM_Inih(benchmark::State& state) {
    const std::string& path = SettingsPath(state.range(0));
    for (auto _ : state) {
        Inih(path);
    }
    SetBytes(state);
}

const char* const kSimpleIniKeys[6][2] = {
    {"General", "AdditionalTypes"},   {"General", "ActiveTypes"}, {"General", "GenerateTypes"},
    {"General", "RecordedProtocols"}, {"General", "Type"},        {"ExtraKeys", "AdditionalTypes"},
};

// SimpleIni loading the file and getting the six values.
void BM_SimpleIniLoad(benchmark::State& state) {
    const std::string& path = SettingsPath(state.range(0));
    for (auto _ : state) {
        CSimpleIniA ini;
        ini.LoadFile(path.c_str());
        for (const auto& key : kSimpleIniKeys) {
            benchmark::DoNotOptimize(ini.GetValue(key[0], key[1], ""));
        }
    }
    SetBytes(state);
}

// ---- Save ------------------------------------------------------------------

// Two states of the lists that differ in one key, so that every save writes.
void Alternate(CMultiUser& user, long iteration) {
    user.SetType("Bench", iteration % 2 == 0 ? 1 : 0);
}

// The durable-replace floor: the same bytes a save writes, through a
// temporary file, write, fsync, rename, and a flush of the directory.
void DurableReplace(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), path.c_str());
    const int dir = ::open(BenchDirectory().path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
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

// SimpleIni: load, set the four values, save.
void BM_SimpleIniSave(benchmark::State& state) {
    const std::string path = WritableCopy(state.range(0), "simpleini");
    CMultiUser user;
    user.LoadTypes(path.c_str());
    long iteration = 0;
    for (auto _ : state) {
        Alternate(user, iteration++);
        CSimpleIniA ini;
        ini.LoadFile(path.c_str());
        ini.SetValue("General", "AdditionalTypes", user.GetMultiTypes().c_str());
        ini.SetValue("General", "ActiveTypes", user.GetActiveTypes().c_str());
        ini.SetValue("General", "GenerateTypes", user.GetGenerateTypes().c_str());
        ini.SetValue("General", "RecordedProtocols", user.GetRecordedProtocols().c_str());
        ini.SaveFile(path.c_str());
    }
    SetBytes(state);
}

// ---- Goals, measured in pairs -----------------------------------------------
// Each iteration runs both sides of a goal, in alternating order, so that the
// drift of a shared machine (its disk above all) falls on both alike. The
// counter "ratio" is the first side's total time over the second's.

using Clock = std::chrono::steady_clock;

template <typename First, typename Second>
void Paired(benchmark::State& state, First first, Second second) {
    double firstSeconds = 0;
    double secondSeconds = 0;
    long iteration = 0;
    for (auto _ : state) {
        const auto time = [](auto& run) {
            const auto start = Clock::now();
            run();
            return std::chrono::duration<double>(Clock::now() - start).count();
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

// LoadTypes over the read floor.
void BM_GoalLoadOverReadFloor(benchmark::State& state) {
    const std::string& path = SettingsPath(state.range(0));
    Paired(
        state, [&path] { LoadTypes(path); }, [&path] { ReadFloor(path); });
}

// inih over LoadTypes, for the same six values.
void BM_GoalInihOverLoad(benchmark::State& state) {
    const std::string& path = SettingsPath(state.range(0));
    Paired(
        state, [&path] { Inih(path); }, [&path] { LoadTypes(path); });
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

void Sizes(benchmark::internal::Benchmark* benchmark) {
    for (const long size : kSizes) {
        benchmark->Arg(size);
    }
}

BENCHMARK(BM_ReadFloor)->Apply(Sizes);
BENCHMARK(BM_LoadTypes)->Apply(Sizes);
BENCHMARK(BM_Inih)->Apply(Sizes);
BENCHMARK(BM_SimpleIniLoad)->Apply(Sizes);
BENCHMARK(BM_DurableReplaceFloor)->Apply(Sizes)->UseRealTime();
BENCHMARK(BM_SaveTypes)->Apply(Sizes)->UseRealTime();
BENCHMARK(BM_SimpleIniSave)->Apply(Sizes)->UseRealTime();
BENCHMARK(BM_GoalLoadOverReadFloor)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_GoalInihOverLoad)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_GoalSaveOverFloor)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_GoalUnchangedSaveOverLoad)->Apply(Sizes)->UseManualTime();

}  // namespace
