#include "Progress.h"

#include <cmath>
#include <cstdio>

#include "System.h"

namespace protoreg::tool {

namespace {

constexpr std::chrono::milliseconds kRedrawEvery{200};

// "42 s", "3 min 05 s" or "2 h 07 min".
std::string Duration(double seconds) {
    const auto whole = static_cast<long long>(std::ceil(seconds));
    char text[32];
    if (whole < 60) {
        std::snprintf(text, sizeof text, "%lld s", whole);
    } else if (whole < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 3600, whole / 60 % 60);
    }
    return text;
}

// Draws `text` as the last line of standard error's terminal, in place of
// what the call before drew, cut to the terminal's width; the empty text
// clears it and leaves the cursor at the start of the line.
void DrawStatusLine(const std::string& text) {
    // Only the thread that writes the output draws; it remembers how long
    // the line it drew was, so that a shorter one covers it all.
    static std::size_t drawn = 0;
    const std::string shown = text.substr(0, TerminalWidth() - 1);
    std::string line = "\r" + shown;
    if (drawn > shown.size()) {
        line.append(drawn - shown.size(), ' ');
        line += "\r" + shown;
    }
    if (shown.empty()) {
        line += '\r';
    }
    drawn = shown.size();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

Progress::Progress(std::size_t total, bool shown)
    : total_(total), shown_(shown), start_(Clock::now()), lastDrawn_(start_ - kRedrawEvery) {}

std::string Progress::Text(std::size_t done, std::size_t total,
                           std::chrono::duration<double> elapsed) {
    std::string text =
        "protoreg: " + std::to_string(done) + " of " + std::to_string(total) + " files";
    const double seconds = elapsed.count();
    if (done > 0 && seconds > 0) {
        const double rate = static_cast<double>(done) / seconds;
        char perSecond[32];
        std::snprintf(perSecond, sizeof perSecond, ", %.0f/s", rate);
        text += perSecond;
        text += ", " + Duration(static_cast<double>(total - done) / rate) + " left";
    }
    return text;
}

void Progress::Update(std::size_t done) {
    const Clock::time_point now = Clock::now();
    if (!shown_ || now - lastDrawn_ < kRedrawEvery) {
        return;
    }
    DrawStatusLine(Text(done, total_, now - start_));
    drawn_ = true;
    lastDrawn_ = now;
}

void Progress::Clear() {
    if (drawn_) {
        DrawStatusLine("");
        drawn_ = false;
    }
}

}  // namespace protoreg::tool
