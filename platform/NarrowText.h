// The host's narrow encoding: the encoding of the text the registry holds and
// of the path a caller passes. It is UTF-8 on POSIX systems and the ANSI code
// page on Windows, as the platform's own narrow profile functions use.
// Values of a UTF-16 profile file cross between it and UTF-8 here.
#ifndef PROTOREG_PLATFORM_NARROWTEXT_H
#define PROTOREG_PLATFORM_NARROWTEXT_H

#include <optional>
#include <string>
#include <string_view>

namespace protoreg::platform {

// True where the narrow encoding is UTF-8 on every system this build runs
// on: known when the program is built. On Windows it is the process's ANSI
// code page, which a program's manifest can make UTF-8, so that only
// NarrowIsUtf8() can tell, when the program runs.
#if defined(_WIN32)
constexpr bool kNarrowIsAlwaysUtf8 = false;
#else
constexpr bool kNarrowIsAlwaysUtf8 = true;
#endif

// Whether narrow text is UTF-8 in this process.
bool NarrowIsUtf8();

// Narrow text as UTF-8, or nothing when it has no exact UTF-8 form (on POSIX:
// when it is not generalised UTF-8; an unpaired surrogate, as Utf8ToNarrow
// gives it from a UTF-16 file, converts back to the same unit).
std::optional<std::string> NarrowToUtf8(std::string_view narrow);

// UTF-8 text (unpaired surrogates allowed) in the narrow encoding. On Windows,
// characters the code page lacks become its default character, as the
// platform's narrow profile functions give them.
std::string Utf8ToNarrow(std::string_view utf8);

#if defined(_WIN32)
// The one conversion between narrow text and the system's UTF-16, for
// paths, command lines and values alike: narrow text as UTF-16, or nothing
// where a byte has no character in the narrow encoding; and UTF-16 as
// narrow text, or nothing where a character has no exact form in it (no
// best-fit substitute, no default character).
std::optional<std::wstring> NarrowToWide(std::string_view narrow);
std::optional<std::string> WideToNarrow(std::wstring_view wide);
#endif

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_NARROWTEXT_H
