/*
 * Carries what the tool says besides its results. A failure travels as an exception thrown by Fail
 * or FailFile, and FailureText words it for whoever catches it. Warnings and notes go through Say,
 * which writes to the calling thread's buffer or, without one, to standard error; notices about a
 * file may be kept in that thread's sink instead. Shown makes a name fit for such text, and Finish
 * settles the exit status once the output is flushed.
 */
#include "Messages.h"

#include <cstdint>
#include <cstdio>
#include <iostream>

#include "System.h"
#include "platform/NarrowText.h"
#include "text/Utf.h"

namespace protoreg::tool {

namespace {

// Each thread has its own pair of targets, so files worked on side by side do not mix their
// messages. Nothing here owns the targets: set the pointers back to null before a target goes
// away.
thread_local std::string* messageBuffer = nullptr;
thread_local std::vector<Notice>* noticeSink = nullptr;
// One switch for all threads, kept without a lock: Run sets it before RunFiles starts the work.
bool noticesShown = true;

void Say(const std::string& line) {
    if (messageBuffer != nullptr) {
        *messageBuffer += line;
    } else {
        std::cerr << line;
    }
}

}  // namespace

void Fail(int status, const std::string& message, const char* command, const char* cause) {
    throw Failure{status, cause, message, command};
}

void FailFile(const char* cause, const std::string& message) {
    throw Failure{kFileError, cause, message, nullptr};
}

std::string FailureText(const Failure& failure, bool hint) {
    std::string text = "protoreg: " + failure.message + '\n';
    // For the command "get" the hint reads "Try 'protoreg get --help'"; with a null command it
    // reads "Try 'protoreg --help'".
    if (hint && failure.status == kUsage) {
        text += "Try 'protoreg " +
                (failure.command != nullptr ? std::string(failure.command) + " " : "") +
                "--help' for more information.\n";
    }
    return text;
}

void Warn(const std::string& message) {
    if (noticesShown) {
        Say("protoreg: warning: " + message + '\n');
    }
}

void Note(const std::string& message) {
    if (noticesShown) {
        Say("protoreg: " + message + '\n');
    }
}

void SetMessageBuffer(std::string* buffer) {
    messageBuffer = buffer;
}

namespace {

void Tell(const std::string& path, Notice notice) {
    if (!noticesShown) {
        return;
    }
    // The sink comes before the message buffer and gets the notice without its path, so that the
    // same notice on several files can be recognised as one.
    if (noticeSink != nullptr) {
        noticeSink->push_back(std::move(notice));
    } else {
        Say(NoticeLine(notice, Shown(path)));
    }
}

}  // namespace

void NoteOn(const std::string& path, const std::string& message) {
    Tell(path, Notice{false, message});
}

void WarnOn(const std::string& path, const std::string& message) {
    Tell(path, Notice{true, message});
}

void SetNoticeSink(std::vector<Notice>* sink) {
    noticeSink = sink;
}

void SetNoticesShown(bool shown) {
    noticesShown = shown;
}

std::string NoticeLine(const Notice& notice, const std::string& about) {
    return std::string(notice.warning ? "protoreg: warning: " : "protoreg: ") + about + ": " +
           notice.message + '\n';
}

namespace {

// The code point of the UTF-8 character of `length` bytes at `at`.
std::uint32_t CodePointAt(const std::string& text, std::size_t at, std::size_t length) {
    // Where char is signed, 0xE2 would widen to 0xFFFFFFE2 without the cast to unsigned char. As
    // an example, E2 80 AE gives 0x2000 | 0 | 0x2E, which is U+202E.
    const auto byte = [&text, at](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + i]));
    };
    switch (length) {
        case 2:
            return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3:
            return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        case 4:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
        default:
            return byte(0);
    }
}

// Characters that drive a terminal or reorder what it shows rather than
// stand for themselves: the C1 controls, and the Unicode direction
// embeddings, overrides and isolates.
bool DrivesTheTerminal(std::uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string Shown(const std::string& name) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && platform::NarrowIsUtf8()) {
            // A whole UTF-8 character as it is, unless it drives the
            // terminal (then \uHHHH); any other byte escaped.
            if (const std::size_t length = text::Utf8SequenceLength(name, i); length > 0) {
                const std::uint32_t cp = CodePointAt(name, i, length);
                if (DrivesTheTerminal(cp)) {
                    shown += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4) {
                        shown += kHex[(cp >> shift) & 0xF];
                    }
                } else {
                    shown.append(name, i, length);
                }
                // The loop's own ++i steps over the last byte of the character.
                i += length - 1;
                continue;
            }
        } else if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        // What gets here is a C0 control, DEL or, where narrow text is UTF-8, a byte outside any
        // whole character. In other encodings, bytes from 0x80 up were already copied as they are.
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        }
    }
    return shown;
}

int Finish(int status) {
    std::cout.flush();
    // With the streams synchronised, std::cout passes its bytes to stdout, which has a buffer of
    // its own; so both are flushed, and ferror also catches a write that failed earlier.
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::cerr << "protoreg: cannot write the output: " << OutputErrorText() << '\n';
        return kFileError;
    }
    return status;
}

}  // namespace protoreg::tool
