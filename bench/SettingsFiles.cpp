/*
 * Generates settings files in a temporary directory and runs the operations that the benchmarks
 * time on them. The directory is made when a path is first asked for and removed at process exit.
 * Files for reading are written once and shared; those for writing are written anew on each
 * request, so a benchmark that saves leaves the shared input alone.
 */
#include "SettingsFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace protoreg::bench {

namespace {

class Directory {
  public:
    Directory() {
        char pattern[] = "/tmp/protoreg-bench-XXXXXX";
        // mkdtemp writes the name it chose into the array itself, so the path is taken only after
        // it succeeds.
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~Directory() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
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

}  // namespace

const std::string& BenchDirectoryPath() {
    return BenchDirectory().path();
}

std::string MakeSettings(long size) {
    std::string text = "; settings written for the benchmark\n";
    const std::string general =
        "[General]\nType=Multi\nAdditionalTypes=SapGui,KXWeb,Citrix,HTTP\n"
        "ActiveTypes=SapGui,KXWeb\nGenerateTypes=SapGui\nRecordedProtocols=SapGui,HTTP\n\n";
    const auto fill = [&text](long until) {
        // Numbering restarts at 0 in each call, so section names from before "General" come again
        // after it.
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
    // Whole sections are added until the length is reached, and the tail below takes 42 bytes: a
    // size of 4096 fills to at least 4056 and ends at 4098 or more.
    fill(size - 40);
    text += "[ExtraKeys]\nAdditionalTypes=SapGui,Citrix\n";
    return text;
}

const std::string& SettingsPath(long size) {
    static std::string paths[std::size(kSizes)];
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        if (kSizes[i] == size) {
            if (paths[i].empty()) {
                paths[i] = BenchDirectoryPath() + "/settings-" + std::to_string(size) + ".ini";
                WriteFile(paths[i], MakeSettings(size));
            }
            return paths[i];
        }
    }
    throw std::invalid_argument("no such size");
}

// The same name and size give the same path, and its contents are reset; a benchmark that needs
// two files at once has to pass two names.
std::string WritableCopy(long size, const char* name) {
    const std::string path =
        BenchDirectoryPath() + "/" + name + "-" + std::to_string(size) + ".ini";
    WriteFile(path, MakeSettings(size));
    return path;
}

void SetBytes(benchmark::State& state) {
    // Counts the nominal size, which the file slightly exceeds.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    for (const long size : kSizes) {
        benchmark->Arg(size);
    }
}

// The system calls alone, into memory that is reused from call to call
// (mapped and touched once, before the first call), so that nothing else is
// measured.
void ReadFloor(const std::string& path) {
    static std::vector<char> buffer = [] {
        // Relies on the last of kSizes being the largest; the extra 4096 bytes hold what a
        // generated file has beyond its nominal size.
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

void LoadTypes(const std::string& path) {
    CMultiUser user;
    user.LoadTypes(path.c_str());
    benchmark::DoNotOptimize(user.multiTypes.data());
}

void Alternate(CMultiUser& user, long iteration) {
    user.SetType("Bench", iteration % 2 == 0 ? 1 : 0);
}

void DurableReplace(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".tmp";
    // O_EXCL needs the temporary name to be free, which the rename below sees to for the next
    // call.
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
    // Flushing the directory makes the rename itself durable; it is the benchmark directory, so
    // the path has to lie directly in it.
    const int dir = ::open(BenchDirectoryPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
}

}  // namespace protoreg::bench
