/*
 * Converts between narrow text and UTF-8: on Windows by way of UTF-16, elsewhere by checking or
 * copying the bytes. The Windows conversions call the system twice, first to measure the result
 * and then to fill a string of that length. NarrowToWide and WideToNarrow give nothing for text
 * they cannot convert exactly, and NarrowToUtf8 builds on the former; Utf8ToNarrow substitutes
 * instead.
 */
#include "platform/NarrowText.h"

#include "text/Utf.h"

#if defined(_WIN32)
#include <windows.h>

#include <limits>
#endif

namespace protoreg::platform {

#if defined(_WIN32)

bool NarrowIsUtf8() {
    return ::GetACP() == CP_UTF8;
}

std::optional<std::wstring> NarrowToWide(std::string_view narrow) {
    // The system call fails for a length of 0, so empty text is answered here and not mistaken for
    // a failed conversion.
    if (narrow.empty()) {
        return std::wstring();
    }
    // The call takes its length as an int, and a negative one such as -1 would make it look for a
    // terminating null.
    if (narrow.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    const int size = static_cast<int>(narrow.size());
    // The code page by its number: where it is UTF-8 (a program's manifest
    // can make it so), invalid bytes fail as they do for CP_UTF8.
    const UINT page = ::GetACP();
    const int length =
        ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, narrow.data(), size, nullptr, 0);
    if (length <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, narrow.data(), size, wide.data(), length);
    return wide;
}

std::optional<std::string> WideToNarrow(std::wstring_view wide) {
    if (wide.empty()) {
        return std::string();
    }
    if (wide.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    const int size = static_cast<int>(wide.size());
    const bool utf8 = NarrowIsUtf8();
    const UINT page = utf8 ? CP_UTF8 : CP_ACP;
    // UTF-8 converts every character (an unpaired surrogate fails), and takes
    // neither of the flags that catch a lossy conversion.
    BOOL lossy = FALSE;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    // For UTF-8 this pointer must be null or the call fails; `lossy` then stays FALSE, and invalid
    // units show as a length of 0.
    BOOL* const lost = utf8 ? nullptr : &lossy;
    const int length =
        ::WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0, nullptr, lost);
    if (length <= 0 || lossy) {
        return std::nullopt;
    }
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(page, flags, wide.data(), size, narrow.data(), length, nullptr, lost);
    return narrow;
}

std::optional<std::string> NarrowToUtf8(std::string_view narrow) {
    const std::optional<std::wstring> wide = NarrowToWide(narrow);
    if (!wide) {
        return std::nullopt;
    }
    // wchar_t is 16 bits wide on Windows, so the same units can be viewed as char16_t.
    return text::Utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide->data()), wide->size()));
}

std::string Utf8ToNarrow(std::string_view utf8) {
    const std::u16string units = text::Utf8ToUtf16(utf8);
    if (units.empty() || units.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::string();
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(units.data());
    const int size = static_cast<int>(units.size());
    // Flags of 0 allow the best-fit characters that WideToNarrow refuses.
    const int length = ::WideCharToMultiByte(CP_ACP, 0, wide, size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide, size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

#else

bool NarrowIsUtf8() {
    return true;
}

std::optional<std::string> NarrowToUtf8(std::string_view narrow) {
    // Valid bytes are returned unchanged, since both encodings are the same here.
    if (!text::IsGeneralizedUtf8(narrow)) {
        return std::nullopt;
    }
    return std::string(narrow);
}

std::string Utf8ToNarrow(std::string_view utf8) {
    return std::string(utf8);
}

#endif

}  // namespace protoreg::platform
