// How much the resident set grows while LoadTypes or SaveTypes handle a large
// settings file of short lines ("General" in the middle), and while
// LoadTypes reads one list of millions of names that fills the whole file.
// Each case runs in a child process of its own, which reports the growth of
// its peak resident set (getrusage's ru_maxrss) over what it held before the
// call.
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

// A file whose "General" holds one list of `count` names of seven bytes, and
// the least memory that list takes once loaded: one std::string per name,
// each short enough to be held inside it.
constexpr long kNamesInOneList = 2'600'000;

std::string OneLongList(long count) {
    std::string text = "[General]\nAdditionalTypes=";
    text.reserve(static_cast<std::size_t>(count) * 8 + 64);
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (long n = 0; n < count; ++n) {
        char name[] = "T000000,";
        for (long rest = n, at = 6; at > 0 && rest > 0; rest /= 36, --at) {
            name[at] = kDigits[rest % 36];
        }
        text.append(name, n + 1 < count ? 8 : 7);
    }
    return text + "\nActiveTypes=T000000\n";
}

long ListMinimum(long count) {
    static_assert(sizeof("T000000") - 1 < sizeof(std::string), "names held in place");
    return count * static_cast<long>(sizeof(std::string));
}

// Writes the file in a child process of its own, so that the memory the text
// took is no part of the processes that measure: a heap that held it would
// serve later allocations from pages already counted.
template <typename Make>
void WriteInChild(const std::string& path, Make make) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::ofstream out(path, std::ios::binary);
        out << make();
        ::_exit(out ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
    }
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

// One line of the table: a call, the file it handled, the growth of the peak
// resident set, and the goal for the growth over `base`.
struct Row {
    const char* name;
    const char* shape;
    long file;
    long growth;
    long base;
    double goal;
};

// Prints the table; false when a goal is missed.
template <std::size_t N>
bool PrintRows(const Row (&rows)[N]) {
    const double mb = 1024.0 * 1024.0;
    std::printf("| Call | File | Peak RSS growth | Growth / base | Base | Goal | Met |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    bool allMet = true;
    for (const Row& row : rows) {
        const double ratio = static_cast<double>(row.growth) / static_cast<double>(row.base);
        const bool met = row.growth >= 0 && ratio <= row.goal;
        allMet = allMet && met;
        std::printf("| %s | %.1f MB of %s | %.1f MB | %.2f | %s | <= %g | %s |\n", row.name,
                    static_cast<double>(row.file) / mb, row.shape,
                    static_cast<double>(row.growth) / mb, ratio,
                    row.base == row.file ? "file" : "file + list minimum", row.goal,
                    met ? "yes" : "**no**");
    }
    return allMet;
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 20;
    const long size = megabytes * 1024 * 1024;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("protoreg-peak-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "settings.ini").string();
    const std::string listPath = (dir / "one-list.ini").string();
    WriteInChild(path, [size] { return ShortLines(size); });
    WriteInChild(listPath, [] { return OneLongList(kNamesInOneList); });
    const long fileSize = static_cast<long>(std::filesystem::file_size(path));
    const long listFileSize = static_cast<long>(std::filesystem::file_size(listPath));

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
    const long list = GrowthInChild([&listPath] {
        CMultiUser user;
        user.LoadTypes(listPath.c_str());
        if (user.multiTypes.size() != static_cast<std::size_t>(kNamesInOneList)) {
            ::_exit(1);
        }
    });
    std::filesystem::remove_all(dir);

    char oneList[64];
    std::snprintf(oneList, sizeof oneList, "one list of %.1f million names",
                  static_cast<double>(kNamesInOneList) / 1e6);
    const Row rows[] = {
        {"LoadTypes", "short lines", fileSize, load, fileSize, 1.5},
        {"SaveTypes", "short lines", fileSize, save, fileSize, 2.5},
        {"LoadTypes", oneList, listFileSize, list, listFileSize + ListMinimum(kNamesInOneList),
         1.25},
    };
    return PrintRows(rows) ? 0 : 1;
}
