#include "Messages.h"

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "System.h"

namespace protoreg::tool {

void Fail(int status, const std::string& message, const char* command) {
    std::cerr << "protoreg: " << message << '\n';
    if (status == kUsage) {
        std::cerr << "Try 'protoreg " << (command != nullptr ? std::string(command) + " " : "")
                  << "--help' for more information.\n";
    }
    throw Failure{status};
}

void Warn(const std::string& message) {
    std::cerr << "protoreg: warning: " << message << '\n';
}

int Finish(int status) {
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::cerr << "protoreg: cannot write the output: " << ErrorText(errno != 0 ? errno : EIO)
                  << '\n';
        return kFileError;
    }
    return status;
}

}  // namespace protoreg::tool
