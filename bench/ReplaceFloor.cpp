// The durable-replace floor of a run over many files: for each file listed,
// the plainest code that puts new bytes in its place durably, as a save
// does: a temporary file beside it (open, write, fsync, close), renamed over
// it, then the directory flushed (open, fsync, close). batch.py times it
// beside the tool on the same files.
//
//   protoreg_replace_floor LIST BYTES
//
// LIST holds one path a line; BYTES is the file whose contents each file gets.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool DurableReplace(const std::string& path, const std::string& bytes) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string temporary = path + ".floor-tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        return false;
    }
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = dirFd >= 0 && ::fsync(dirFd) == 0;
    ::close(dirFd);
    return flushed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: protoreg_replace_floor LIST BYTES\n");
        return 2;
    }
    std::ifstream contents(argv[2], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(contents)),
                            std::istreambuf_iterator<char>());
    std::ifstream list(argv[1]);
    int failed = 0;
    for (std::string path; std::getline(list, path);) {
        if (!path.empty() && !DurableReplace(path, bytes)) {
            std::perror(path.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
