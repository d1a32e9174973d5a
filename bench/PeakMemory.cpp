// How much the resident set grows while LoadTypes or SaveTypes handle a large
// settings file of short lines ("General" in the middle). Each case runs in a
// child process of its own, which reports the growth of its peak resident
// set (getrusage's ru_maxrss) over what it held before the call.
//
//   protoreg_peak_memory [MEGABYTES]      (default 20)
#include <protoreg/MultiUser.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

long PeakResidentKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string ShortLines(long bytes) {
    std::string text;
    text.reserve(static_cast<std::size_t>(bytes) + 256);
    const auto fill = [&text](long until) {
        for (long n = 0; static_cast<long>(text.size()) < until; ++n) {
            if (n % 1000 == 0) {
                text += "[S" + std::to_string(n) + "]\n";
            }
            text += "k" + std::to_string(n % 100000) + "=v\n";
        }
    };
    fill(bytes / 2);
    text += "[General]\nAdditionalTypes=SapGui,KXWeb\nActiveTypes=SapGui\nType=Multi\n";
    fill(bytes);
    return text;
}

// Runs `body` in a child and returns the growth of its peak resident set,
// in bytes; -1 if the child failed.
template <typename Body>
long GrowthInChild(Body body) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const long before = PeakResidentKilobytes();
        body();
        const long growth = (PeakResidentKilobytes() - before) * 1024;
        const bool sent = ::write(channel[1], &growth, sizeof growth) == sizeof growth;
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    long growth = -1;
    if (child < 0 || ::read(channel[0], &growth, sizeof growth) != sizeof growth) {
        growth = -1;
    }
    ::close(channel[0]);
    int status = 0;
    if (child > 0) {
        ::waitpid(child, &status, 0);
    }
    return growth;
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 20;
    const long size = megabytes * 1024 * 1024;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("protoreg-peak-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "settings.ini").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << ShortLines(size);
    }
    const long fileSize = static_cast<long>(std::filesystem::file_size(path));

    const long load = GrowthInChild([&path] {
        CMultiUser user;
        user.LoadTypes(path.c_str());
    });
    const long save = GrowthInChild([&path] {
        CMultiUser user;
        user.SetType("SapGui", 1);
        user.SetType("Bench", 1);
        user.SaveTypes(path.c_str());
    });
    std::filesystem::remove_all(dir);

    const struct {
        const char* name;
        long growth;
        double goal;
    } rows[] = {{"LoadTypes", load, 1.5}, {"SaveTypes", save, 2.5}};
    std::printf("| Call | File | Peak RSS growth | Growth / file size | Goal | Met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    int failed = 0;
    for (const auto& row : rows) {
        const double ratio = static_cast<double>(row.growth) / static_cast<double>(fileSize);
        const bool met = row.growth >= 0 && ratio <= row.goal;
        failed += met ? 0 : 1;
        std::printf("| %s | %.1f MB of short lines | %.1f MB | %.2f | <= %g | %s |\n", row.name,
                    static_cast<double>(fileSize) / (1024.0 * 1024.0),
                    static_cast<double>(row.growth) / (1024.0 * 1024.0), ratio, row.goal,
                    met ? "yes" : "**no**");
    }
    return failed == 0 ? 0 : 1;
}
