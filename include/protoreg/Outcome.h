// What the last LoadTypes or SaveTypes of this thread did, as a
// std::error_code: header-only, over what the library leaves where the
// system's own calls leave their outcome (errno on POSIX systems, the last
// error on Windows; see each method in MultiUser.h for the causes it gives).
//
//     user.SaveTypes(path);
//     if (const std::error_code failed = protoreg::LastOutcome()) {
//         report(failed.message());
//     }
//
// Read it right after the call: any later call that reports through errno
// (or the last error) replaces it.
#ifndef PROTOREG_OUTCOME_H
#define PROTOREG_OUTCOME_H

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#endif

namespace protoreg {

// Empty (false) where the call did what was asked; otherwise its cause, in
// the generic category on POSIX systems (errno values) and in the system
// category on Windows (ERROR_* codes), whose message() is the system's own
// words.
inline std::error_code LastOutcome() {
#if defined(_WIN32)
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
#else
    return std::error_code(errno, std::generic_category());
#endif
}

}  // namespace protoreg

#endif  // PROTOREG_OUTCOME_H
