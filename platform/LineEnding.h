// The system's own line ending: what a new line of a settings file ends with
// when the file has no line break of its own yet, as the platform's profile
// functions write it.
#ifndef PROTOREG_PLATFORM_LINEENDING_H
#define PROTOREG_PLATFORM_LINEENDING_H

#include <string_view>

namespace protoreg::platform {

#if defined(_WIN32)
constexpr std::string_view kNativeLineEnding = "\r\n";
#else
constexpr std::string_view kNativeLineEnding = "\n";
#endif

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_LINEENDING_H
