// The INI libraries a user would otherwise pick, on the same files: inih
// parsing them for the six values LoadTypes reads, and SimpleIni loading
// them, and loading, setting the four values and saving.
#include <SimpleIni.h>
#include <benchmark/benchmark.h>
#include <ini.h>
#include <protoreg/MultiUser.h>
#include <strings.h>

#include <string>

#include "SettingsFiles.h"

namespace {

using namespace protoreg::bench;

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

// inih over LoadTypes, for the same six values.
void BM_GoalInihOverLoad(benchmark::State& state) {
    const std::string& path = SettingsPath(state.range(0));
    Paired(
        state, [&path] { Inih(path); }, [&path] { LoadTypes(path); });
}

BENCHMARK(BM_Inih)->Apply(Sizes);
BENCHMARK(BM_SimpleIniLoad)->Apply(Sizes);
BENCHMARK(BM_SimpleIniSave)->Apply(Sizes)->UseRealTime();
BENCHMARK(BM_GoalInihOverLoad)->Apply(Sizes)->UseManualTime();

}  // namespace
